/*
 * Unit tests drive a Depacketizer with encrypted datagrams built by test helpers and a clock the
 * test controls, and record what it hands out through its frame sink and packet observer. Each
 * test feeds packets with known payloads through on_packet and then checks the order and bytes of
 * delivered frames and the depacketizer's counters. The tests cover header checks, decryption
 * failures, keyframe gating, withholding behind an unfinished keyframe, chain breaks,
 * supersession, the frame-id window, pending limits and stale timeouts. XOR and fountain FEC
 * repair are exercised through codec doubles that return a known message.
 */
#include "transport/depacketizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "log_capture.h"
#include "media_packet.h"

namespace ov {
namespace {

using test::PacketFields;

// One frame as it reached the sink: its id, the reassembled bytes and the key flag.
struct Delivered {
  std::uint32_t id;
  std::vector<std::uint8_t> bytes;
  bool key;
};

// Deterministic payload for packet `index` of `frame`. A size of 0 selects 100 + index, so the
// packets of a frame differ in length (frame 20 gives 100, 101 and 102 bytes). The seed frame * 7
// + index is truncated to uint8.
std::vector<std::uint8_t> payload_of(std::uint32_t frame, std::uint16_t index, std::size_t size = 0) {
  return test::bytes_of(size ? size : 100 + index, static_cast<std::uint8_t>(frame * 7 + index));
}

// Expected delivered bytes for a complete frame: the default-size payloads 0..count-1 concatenated
// in index order, used to check that reassembly is byte-exact.
std::vector<std::uint8_t> frame_bytes(std::uint32_t frame, std::uint16_t count) {
  std::vector<std::uint8_t> all;
  for (std::uint16_t i = 0; i < count; ++i) {
    auto p = payload_of(frame, i);
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

// Each test starts with a fresh depacketizer. The callbacks capture `this`, so `now`, `out` and
// `observed` are shared between the test body and the depacketizer.
class DepacketizerTest : public ::testing::Test {
 protected:
  DepacketizerTest() { make(); }

  // Builds a new depacketizer with a fresh Decryption keyed with the fixture key and an optional
  // fountain codec, where null means none. The clock lambda reads `now` on each call, so tests
  // move time by changing `now`. Calling make again resets the depacketizer's counters and state
  // but leaves `out` and `observed` as they are.
  void make(std::unique_ptr<FountainCodec> codec = nullptr) {
    auto dec = Decryption::create();
    dec->set_key(key.data(), key.size());
    depack = std::make_unique<Depacketizer>(std::move(dec), std::move(codec), [this] { return now; });
    depack->set_frame_sink([this](std::uint32_t id, std::vector<std::uint8_t>&& bytes, bool k) {
      out.push_back({id, std::move(bytes), k});
    });
    depack->set_packet_observer([this](std::uint32_t id, std::uint16_t count) { observed.emplace_back(id, count); });
  }

  // Every datagram comes from the same source endpoint.
  void send_raw(const std::vector<std::uint8_t>& pkt) { depack->on_packet(pkt.data(), pkt.size(), from); }
  // Builds the datagram from the header fields and payload, encrypted with the fixture key.
  void send(const PacketFields& f, const std::vector<std::uint8_t>& payload) { send_raw(test::packet(f, payload, key)); }
  // A data packet (not FEC) whose payload is payload_of(frame, index).
  void send_data(std::uint32_t frame, std::uint16_t index, std::uint16_t count, bool key_flag = false) {
    send({.frame_id = frame, .index = index, .count = count, .key = key_flag}, payload_of(frame, index));
  }
  // Sends every data packet of a frame except those in `skip`.
  void send_frame(std::uint32_t frame, std::uint16_t count, bool key_flag, std::set<std::uint16_t> skip = {}) {
    for (std::uint16_t i = 0; i < count; ++i) {
      if (!skip.count(i)) send_data(frame, i, count, key_flag);
    }
  }
  // Delivered frame ids in the order the sink received them.
  std::vector<std::uint32_t> ids() const {
    std::vector<std::uint32_t> v;
    for (const auto& d : out) v.push_back(d.id);
    return v;
  }

  std::array<std::uint8_t, 32> key = test::test_key();
  asio::ip::udp::endpoint from{asio::ip::make_address_v4("127.0.0.1"), 48002};
  // The clock is in microseconds; the log text checked in IdleLimits shows the unit. Starting at
  // 1,000,000 lets StatesFromTheFutureAreNotStale subtract 500,000 without wrapping.
  std::uint64_t now = 1'000'000;
  std::unique_ptr<Depacketizer> depack;
  std::vector<Delivered> out;
  // One (frame id, packet count) entry per reported data packet; FEC packets are not reported.
  std::vector<std::pair<std::uint32_t, std::uint16_t>> observed;
};

// The tests show the header rules: the packet count must be 1..4096, a data index must be below
// the count, and a FEC index may exceed it. The datagram limit is 1200 bytes: a 1162-byte payload
// is accepted and 1163 bytes is rejected, so each packet carries 38 bytes of overhead. Each case
// rebuilds the depacketizer so its counters start at zero. An accepted packet shows up as one
// pending frame.
TEST_F(DepacketizerTest, HeaderChecksDropMalformedDatagramsSilently) {
  struct Case {
    const char* name;
    PacketFields fields;
    std::size_t payload;
    bool accepted;
  };
  const Case cases[] = {
      {"count 0", {.frame_id = 1, .index = 0, .count = 0, .key = true}, 10, false},
      {"count 4097", {.frame_id = 1, .index = 0, .count = 4097, .key = true}, 10, false},
      {"count 4096", {.frame_id = 1, .index = 4095, .count = 4096, .key = true}, 10, true},
      {"data index == count", {.frame_id = 1, .index = 3, .count = 3, .key = true}, 10, false},
      {"fec index beyond count", {.frame_id = 1, .index = 9, .count = 3, .fec = true, .fec_group = 0x80}, 10, true},
      {"1200-byte datagram", {.frame_id = 1, .index = 0, .count = 2}, 1162, true},
      {"1201-byte datagram", {.frame_id = 1, .index = 0, .count = 2}, 1163, false},
  };
  for (const auto& c : cases) {
    make();
    send(c.fields, test::bytes_of(c.payload, 1));
    EXPECT_EQ(depack->pending_frames(), c.accepted ? 1u : 0u) << c.name;
    EXPECT_EQ(depack->decrypt_failures(), 0u) << c.name;
    EXPECT_EQ(depack->malformed_dropped(), c.accepted ? 0u : 1u) << c.name;
    EXPECT_EQ(depack->runt_dropped(), 0u) << c.name;
  }
  make();
  // A 38-byte datagram with an empty payload, cut by one byte, is counted as a runt rather than
  // malformed, and decryption is never attempted.
  auto runt = test::packet({.frame_id = 1, .count = 1, .key = true}, {});
  runt.pop_back();  // 37 bytes
  send_raw(runt);
  EXPECT_EQ(depack->pending_frames(), 0u);
  EXPECT_EQ(depack->decrypt_failures(), 0u);
  EXPECT_EQ(depack->runt_dropped(), 1u);
  EXPECT_EQ(depack->malformed_dropped(), 0u);
}

// Each of the 200 packets sealed with the wrong key is counted, but a warning is logged only at
// totals 1 to 5, 100 and 200, which gives 7 lines.
TEST_F(DepacketizerTest, DecryptFailuresAreCountedAndRateLimited) {
  test::LogCapture logs;
  const auto wrong = test::test_key(200);
  for (int i = 0; i < 200; ++i) {
    send_raw(test::packet({.frame_id = 5, .index = 1, .count = 4}, test::bytes_of(50, 1), wrong));
  }
  EXPECT_EQ(depack->decrypt_failures(), 200u);
  EXPECT_EQ(depack->pending_frames(), 0u);
  EXPECT_EQ(logs.count("Depacketizer: decryption failed"), 7);  // 1..5, 100, 200
  EXPECT_TRUE(logs.contains("[warning] Depacketizer: decryption failed (total=1), frame=5 pkt=1/4"));
  EXPECT_TRUE(logs.contains("(total=100)"));
  EXPECT_FALSE(logs.contains("(total=6)"));
}

// A keyframe is required from the start, and delivering keyframe 1 clears the request. The
// observer sees 3 + 2 + 1 = 6 data packets, and the first entry is (1, 3).
TEST_F(DepacketizerTest, DeliversCompleteFramesInOrderByteExact) {
  EXPECT_TRUE(depack->need_keyframe());
  send_frame(1, 3, true);
  send_frame(2, 2, false);
  send_frame(3, 1, false);
  ASSERT_EQ(ids(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(out[0].bytes, frame_bytes(1, 3));
  EXPECT_TRUE(out[0].key);
  EXPECT_EQ(out[1].bytes, frame_bytes(2, 2));
  EXPECT_FALSE(out[1].key);
  EXPECT_FALSE(depack->need_keyframe());
  EXPECT_EQ(depack->delivered(), 3u);
  EXPECT_EQ(depack->completed(), 3u);
  EXPECT_EQ(depack->pending_frames(), 0u);
  EXPECT_EQ(depack->pending_bytes(), 0u);
  EXPECT_EQ(observed.size(), 6u);
  EXPECT_EQ(observed[0], (std::pair<std::uint32_t, std::uint16_t>{1, 3}));
}

// Complete non-key frames that arrive before any keyframe are counted in withheld_dropped instead
// of being delivered.
TEST_F(DepacketizerTest, NonKeyFramesBeforeTheFirstKeyframeAreNotDelivered) {
  send_frame(1, 2, false);
  send_frame(2, 1, false);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(depack->withheld_dropped(), 2u);
  send_frame(3, 2, true);
  send_frame(4, 1, false);
  EXPECT_EQ(ids(), (std::vector<std::uint32_t>{3, 4}));
  // Late packets of frames settled before the keyframe stay dropped.
  send_data(2, 0, 1);
  // Frame 2 is settled, so its late packet does not open new pending state.
  EXPECT_EQ(depack->pending_frames(), 0u);
}

// A repeated data packet leaves pending_bytes unchanged and increments ignored. A FEC packet adds
// its 60 bytes. A second FEC packet for the same group 0x85, with a different index and body, is
// ignored, so FEC entries are deduplicated by group.
TEST_F(DepacketizerTest, DuplicatesAndRepeatedFecGroupsChangeNothing) {
  send_data(7, 0, 3, true);
  const auto bytes = depack->pending_bytes();
  send_data(7, 0, 3, true);
  EXPECT_EQ(depack->pending_bytes(), bytes);
  EXPECT_EQ(observed.size(), 1u);
  EXPECT_EQ(depack->ignored(), 1u);
  send({.frame_id = 7, .index = 0, .count = 3, .fec = true, .fec_group = 0x85}, test::bytes_of(60, 1));
  const auto with_fec = depack->pending_bytes();
  EXPECT_EQ(with_fec, bytes + 60);
  send({.frame_id = 7, .index = 1, .count = 3, .fec = true, .fec_group = 0x85}, test::bytes_of(70, 2));
  EXPECT_EQ(depack->pending_bytes(), with_fec);
  EXPECT_EQ(depack->ignored(), 2u);
  EXPECT_EQ(observed.size(), 1u) << "FEC packets are not reported";
}

// Complete frame 10 is held back while the older keyframe 9 is missing packet 1. When 9 completes,
// 9 and then 10 are delivered, and withheld_released counts the release.
TEST_F(DepacketizerTest, FrameCompletingBeforeItsOlderKeyframeIsWithheldThenReleased) {
  send_data(9, 0, 2, true);  // keyframe 9 still misses packet 1
  send_frame(10, 2, false);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(depack->withheld_frames(), 1u);
  send_data(9, 1, 2, true);
  ASSERT_EQ(ids(), (std::vector<std::uint32_t>{9, 10}));
  EXPECT_EQ(out[1].bytes, frame_bytes(10, 2));
  EXPECT_EQ(depack->withheld_released(), 1u);
  EXPECT_EQ(depack->withheld_frames(), 0u);
  EXPECT_FALSE(depack->need_keyframe());
  send_frame(11, 1, false);
  EXPECT_EQ(ids().back(), 11u);
}

// Frames 11 and 12 are withheld behind keyframe 9 with frame 10 missing. When 9 completes only 9
// is delivered, 11 and 12 are dropped, and a new keyframe is requested.
TEST_F(DepacketizerTest, GapInWithheldFramesBreaksTheChain) {
  send_data(9, 0, 2, true);
  send_frame(11, 1, false);  // 10 never arrives
  send_frame(12, 1, false);
  EXPECT_EQ(depack->withheld_frames(), 2u);
  send_data(9, 1, 2, true);
  EXPECT_EQ(ids(), (std::vector<std::uint32_t>{9}));
  EXPECT_EQ(depack->chain_broken(), 1u);
  EXPECT_EQ(depack->withheld_dropped(), 2u);
  EXPECT_EQ(depack->lost(), 1u);
  EXPECT_TRUE(depack->need_keyframe());
  // Everything up to the largest withheld id is settled.
  send_data(12, 0, 1);
  // Frame 12 was dropped with the broken chain, so a late packet for it opens no state.
  EXPECT_EQ(depack->pending_frames(), 0u);
}

// Frame 5 completes after 3 and 4 never arrived. chain_broken counts the 2 missing frames, frames
// 5 and 6 are dropped as withheld, and lost falls back to 0 once keyframe 7 is delivered.
TEST_F(DepacketizerTest, MissingNonKeyFrameBreaksTheChainUntilTheNextKeyframe) {
  test::LogCapture logs(spdlog::level::debug);
  send_frame(1, 1, true);
  send_frame(2, 1, false);
  send_frame(5, 1, false);  // 3 and 4 lost
  EXPECT_TRUE(logs.contains("Depacketizer: 2 frame(s) before 5 never arrived - chain broken"));
  EXPECT_EQ(depack->chain_broken(), 2u);
  EXPECT_EQ(depack->lost(), 1u);
  EXPECT_TRUE(depack->need_keyframe());
  send_frame(6, 1, false);
  EXPECT_EQ(ids(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(depack->withheld_dropped(), 2u);
  send_frame(7, 2, true);
  EXPECT_EQ(ids().back(), 7u);
  EXPECT_EQ(depack->lost(), 0u);
  EXPECT_FALSE(depack->need_keyframe());
}

// Completing frame 3 while frame 2 is incomplete drops 2 as superseded, counted in dropped and
// superseded_dropped but not stale_dropped. Frame 3 itself is not delivered and a keyframe is
// requested. In the second half, keyframe 5 supersedes incomplete frame 4 and is delivered, and
// lost returns to 0.
TEST_F(DepacketizerTest, CompletedFramesSupersedeOlderIncompleteOnes) {
  test::LogCapture logs(spdlog::level::debug);
  send_frame(1, 1, true);
  send_data(2, 0, 2);        // 2 stays incomplete
  send_frame(3, 1, false);   // supersedes 2, not delivered
  EXPECT_TRUE(logs.contains("Depacketizer: frame 2 superseded by 3"));
  EXPECT_EQ(ids(), (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(depack->need_keyframe());
  EXPECT_EQ(depack->dropped(), 1u);
  EXPECT_EQ(depack->superseded_dropped(), 1u);
  EXPECT_EQ(depack->stale_dropped(), 0u);
  send_data(2, 1, 2);  // settled
  EXPECT_EQ(depack->pending_frames(), 0u);

  send_data(4, 0, 2);       // incomplete non-key
  send_frame(5, 1, true);   // keyframe supersedes 4
  EXPECT_TRUE(logs.contains("Depacketizer: frame 4 superseded by keyframe 5"));
  EXPECT_EQ(ids().back(), 5u);
  EXPECT_EQ(depack->lost(), 0u);
  EXPECT_EQ(depack->pending_frames(), 0u);
  EXPECT_EQ(depack->superseded_dropped(), 2u);
}

// After keyframe 100 the baseline is 100. Frame 95 is behind it and settled, and 100 + 2^30 is
// still inside the window. At 100 + 2^30 + 1 = 1073741925 the depacketizer logs a discontinuity,
// drops the old pending frame, keeps the new packet and requests a keyframe. A restart from 0, far
// behind the new baseline, triggers a second re-baselining.
TEST_F(DepacketizerTest, FrameIdWindowAndRebaselining) {
  test::LogCapture logs;
  send_frame(100, 1, true);
  send_data(95, 0, 2);  // baseline - 5: settled
  EXPECT_EQ(depack->pending_frames(), 0u);
  send_data(100 + (1u << 30), 0, 2);  // exactly +2^30: inside the window
  EXPECT_EQ(depack->pending_frames(), 1u);
  EXPECT_FALSE(logs.contains("discontinuity"));
  send_data(100 + (1u << 30) + 1, 0, 2, true);
  EXPECT_TRUE(logs.contains("[warning] Depacketizer: frame_id discontinuity 100 -> 1073741925, re-baselining"));
  EXPECT_EQ(depack->pending_frames(), 1u) << "old pending dropped, the new packet kept";
  EXPECT_TRUE(depack->need_keyframe());
  send_data(100 + (1u << 30) + 1, 1, 2, true);
  EXPECT_EQ(ids().back(), 100 + (1u << 30) + 1);
  // A sender restart from 0 re-baselines too.
  send_frame(0, 1, true);
  EXPECT_EQ(ids().back(), 0u);
  EXPECT_EQ(logs.count("discontinuity"), 2);
}

// The pending limit is 256 frames. Frames 2 through 257 fill it, each opened 10 us after the
// previous one so their first-seen times differ. Opening frame 400 evicts frame 3, the oldest
// non-key frame, and keeps keyframe 2 even though 2 is older.
TEST_F(DepacketizerTest, PendingLimitEvictsOldestNonKeyFrameFirst) {
  test::LogCapture logs(spdlog::level::debug);
  send_frame(1, 1, true);
  // Keyframe 2 is the oldest pending state; 3..257 are non-key.
  for (std::uint32_t id = 2; id < 2 + 256; ++id) {
    send_data(id, 0, 2, id == 2);
    now += 10;
  }
  EXPECT_EQ(depack->pending_frames(), 256u);
  EXPECT_EQ(logs.count("evicting frame"), 0);
  send_data(400, 0, 2);
  EXPECT_TRUE(logs.contains("Depacketizer: pending-state limit, evicting frame 3"));
  EXPECT_EQ(depack->pending_frames(), 256u);
  EXPECT_EQ(depack->dropped(), 1u);
  EXPECT_EQ(depack->lost(), 1u);
  EXPECT_TRUE(depack->need_keyframe());
  // Keyframe 2 survived: completing it still delivers.
  send_data(2, 1, 2, true);
  EXPECT_EQ(ids().back(), 2u);
}

// When all 256 pending frames are keyframes, the oldest one (50) is evicted, and only one eviction
// happens.
TEST_F(DepacketizerTest, PendingLimitEvictsOldestKeyframeWhenNothingElseIsLeft) {
  test::LogCapture logs(spdlog::level::debug);
  for (std::uint32_t id = 50; id < 50 + 256; ++id) {
    send_data(id, 0, 2, true);
    now += 10;
  }
  send_data(999, 0, 2, true);
  EXPECT_TRUE(logs.contains("evicting frame 50"));
  EXPECT_EQ(logs.count("evicting frame"), 1);
}

// With keyframe 1 unfinished, complete frames 2..66 are withheld. The 65th one is dropped because
// at most 64 frames are withheld.
TEST_F(DepacketizerTest, WithheldFramesAreCapped) {
  send_data(1, 0, 2, true);
  for (std::uint32_t id = 2; id < 2 + 65; ++id) send_frame(id, 1, false);
  EXPECT_EQ(depack->withheld_frames(), 64u);
  EXPECT_EQ(depack->withheld_dropped(), 1u);
}

// One idle-limit case: whether the pending frame is a keyframe, how long the clock advances, and
// whether check_stale should drop the frame.
struct StaleCase {
  const char* name;
  bool key;
  std::uint64_t quiet_us;  // time without any packet
  bool dropped;
};

class DepacketizerStaleTest : public DepacketizerTest, public ::testing::WithParamInterface<StaleCase> {};

// Frame 1 is delivered, so frame 2 with 1 of 3 packets is the only pending state. A non-key frame
// survives exactly 100,000 us idle and is dropped at 100,001; a keyframe has a 250,000 us limit.
// Its single packet arrived at the start, so idle and age in the log line both equal quiet_us.
TEST_P(DepacketizerStaleTest, IdleLimits) {
  const auto c = GetParam();
  test::LogCapture logs(spdlog::level::debug);
  send_frame(1, 1, true);
  send_data(2, 0, 3, c.key);
  now += c.quiet_us;
  depack->check_stale();
  EXPECT_EQ(depack->pending_frames(), c.dropped ? 0u : 1u);
  EXPECT_EQ(depack->need_keyframe(), c.dropped);
  EXPECT_EQ(depack->stale_dropped(), c.dropped ? 1u : 0u);
  EXPECT_EQ(depack->superseded_dropped(), 0u);
  if (c.dropped) {
    EXPECT_TRUE(logs.contains(fmt::format("Depacketizer: dropping stale {}frame 2 (1/3 pkts, idle={}us, age={}us)",
                                          c.key ? "key" : "", c.quiet_us, c.quiet_us)));
    EXPECT_EQ(depack->lost(), 1u);
    send_data(2, 1, 3, c.key);  // settled: ignored
    EXPECT_EQ(depack->pending_frames(), 0u);
  }
}

// The cases sit on each side of each limit, so a change between > and >= fails one of them.
INSTANTIATE_TEST_SUITE_P(Limits, DepacketizerStaleTest,
                         ::testing::Values(StaleCase{"frame idle 100ms", false, 100'000, false},
                                           StaleCase{"frame idle over 100ms", false, 100'001, true},
                                           StaleCase{"keyframe idle 250ms", true, 250'000, false},
                                           StaleCase{"keyframe idle over 250ms", true, 250'001, true}));

// Packets arrive every 50 ms, so neither frame is ever idle for long and only the age limits
// apply. Non-key frame 2 is still pending at i = 10 (age 500,000, not above 500 ms) and gone at i
// = 11 (550,000). Keyframe 3 is still pending at 1.5 s and gone at 1.55 s.
TEST_F(DepacketizerTest, StaleAgeLimitsApplyWhilePacketsKeepComing) {
  send_frame(1, 1, true);
  send_data(2, 0, 40);           // non-key
  send_data(3, 0, 40, true);     // keyframe
  for (std::uint16_t i = 1; i <= 30; ++i) {
    now += 50'000;  // never idle for long
    send_data(2, i, 40);
    send_data(3, i, 40, true);
    depack->check_stale();
    const std::uint64_t age = 50'000ull * i;
    EXPECT_EQ(depack->pending_frames(), age > 500'000 ? 1u : 2u) << age;  // frame 2 goes after 500 ms
  }
  now += 50'000;
  send_data(3, 31, 40, true);
  depack->check_stale();  // keyframe age 1.55 s
  EXPECT_EQ(depack->pending_frames(), 0u);
}

// With the clock behind the frame's first-seen time, the age would be negative. The frame is kept
// rather than treated as older than any limit.
TEST_F(DepacketizerTest, StatesFromTheFutureAreNotStale) {
  send_frame(1, 1, true);
  send_data(2, 0, 3);
  now -= 500'000;  // clock behind the state's first_seen
  depack->check_stale();
  EXPECT_EQ(depack->pending_frames(), 1u);
}

// Keyframe 3 waits for packet 1 while complete frame 4 is withheld behind it. Once a frame is
// blocked, the keyframe is given up after 30,001 us of inactivity, far below the 250 ms keyframe
// idle limit, while 30,000 us is still tolerated. The withheld frame is dropped with it, and both
// count in lost.
TEST_F(DepacketizerTest, BlockingWithheldFrameGivesUpTheOlderKeyframe) {
  test::LogCapture logs(spdlog::level::debug);
  send_frame(1, 1, true);
  send_frame(2, 1, false);
  send_data(3, 0, 2, true);   // keyframe 3 incomplete
  send_frame(4, 1, false);    // withheld behind it
  now += 30'000;
  send_data(3, 0, 2, true);   // (duplicate: no activity change)
  depack->check_stale();
  EXPECT_EQ(depack->withheld_frames(), 1u) << "30 ms is not yet blocking";
  now += 1;
  depack->check_stale();
  EXPECT_TRUE(logs.contains("dropping stale keyframe 3"));
  EXPECT_EQ(depack->withheld_frames(), 0u);
  EXPECT_EQ(depack->withheld_dropped(), 1u);
  EXPECT_TRUE(depack->need_keyframe());
  EXPECT_EQ(depack->lost(), 2u);  // the keyframe and the withheld run
  send_data(4, 0, 1);
  EXPECT_EQ(depack->pending_frames(), 0u) << "baseline raised past the withheld frame";
  send_frame(5, 1, true);
  // Frames 3 and 4 are never delivered; delivery resumes with keyframe 5.
  EXPECT_EQ(ids(), (std::vector<std::uint32_t>{1, 2, 5}));
}

// fec_group 0x80 marks XOR parity for group 0, which covers data indices 0..7 and so all three
// packets of frame 20. With packet 1 withheld, the parity alone rebuilds it.
TEST_F(DepacketizerTest, XorParityRepairsOneLostPacket) {
  // Packets of different lengths: 100, 101, 102; parity over the zero-padded three.
  std::vector<std::uint8_t> parity(102, 0);
  for (std::uint16_t i = 0; i < 3; ++i) {
    const auto p = payload_of(20, i);
    for (std::size_t b = 0; b < p.size(); ++b) parity[b] ^= p[b];
  }
  send_frame(20, 3, true, {1});
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(depack->xor_repaired(), 0u);
  send({.frame_id = 20, .index = 0, .count = 3, .key = true, .fec = true, .fec_group = 0x80}, parity);
  ASSERT_EQ(ids(), (std::vector<std::uint32_t>{20}));
  EXPECT_EQ(depack->xor_repaired(), 1u);
  EXPECT_EQ(depack->fountain_repaired(), 0u);
  // The rebuilt packet carries the parity's length (102) where 101 was sent.
  auto p1 = payload_of(20, 1);
  p1.push_back(0);
  auto expected = payload_of(20, 0);
  expected.insert(expected.end(), p1.begin(), p1.end());
  const auto p2 = payload_of(20, 2);
  expected.insert(expected.end(), p2.begin(), p2.end());
  EXPECT_EQ(out[0].bytes, expected);
  EXPECT_EQ(depack->pending_bytes(), 0u);
}

// A fountain double that knows the frame's message and hands it back once
// enough blocks were fed.
class KnownMessageCodec : public FountainCodec {
 public:
  // `fed` refers to the test's vector, so the test can still read the fed block ids after the
  // codec has moved into the depacketizer. init_ok lets a test simulate a library that fails to
  // initialise.
  KnownMessageCodec(bool init_ok, std::vector<std::uint8_t> message, std::vector<std::uint32_t>& fed)
      : init_ok_(init_ok), message_(std::move(message)), fed_(fed) {}
  bool init() override { return init_ok_; }
  // Returns a decoder only when the requested message size matches the known message; the block
  // size is not checked.
  std::unique_ptr<FountainDecoder> create_decoder(std::uint64_t bytes, std::uint32_t) override {
    if (bytes != message_.size()) return nullptr;
    return std::make_unique<Decoder>(*this);
  }

 private:
  struct Decoder : FountainDecoder {
    explicit Decoder(KnownMessageCodec& c) : codec(c) {}
    int decode(std::uint32_t id, const std::uint8_t*, std::uint32_t) override {
      codec.fed_.push_back(id);
      // Reports ready (0) once the number of fed blocks reaches the message size divided by 1162.
      // For the 4-block message used here that is the fourth block.
      return codec.fed_.size() >= codec.message_.size() / 1162 ? 0 : 1;
    }
    // Copies the known message whatever blocks were fed.
    int recover(std::uint8_t* out, std::uint64_t bytes) override {
      std::memcpy(out, codec.message_.data(), bytes);
      return 0;
    }
    KnownMessageCodec& codec;
  };
  bool init_ok_;
  std::vector<std::uint8_t> message_;
  std::vector<std::uint32_t>& fed_;
};

// Frame 30 has four 1162-byte packets and packet 1 is missing. A FEC packet with the high bit of
// fec_group clear is a fountain symbol. It is fed as block id count + group = 4 + 3 = 7,
// regardless of its index of 700. The data blocks go in index order, so `fed` reads {0, 2, 3, 7}.
TEST_F(DepacketizerTest, FountainSymbolsRepairAFrameThroughTheSeam) {
  std::vector<std::uint8_t> message;
  for (std::uint16_t i = 0; i < 4; ++i) {
    const auto p = payload_of(30, i, 1162);
    message.insert(message.end(), p.begin(), p.end());
  }
  std::vector<std::uint32_t> fed;
  make(std::make_unique<KnownMessageCodec>(true, message, fed));
  ASSERT_TRUE(depack->fountain_enabled());
  for (std::uint16_t i : {0, 2, 3}) send({.frame_id = 30, .index = i, .count = 4, .key = true}, payload_of(30, i, 1162));
  EXPECT_TRUE(out.empty());
  send({.frame_id = 30, .index = 700, .count = 4, .key = true, .fec = true, .fec_group = 3}, test::bytes_of(1162, 5));
  ASSERT_EQ(ids(), (std::vector<std::uint32_t>{30}));
  EXPECT_EQ(out[0].bytes, message);
  EXPECT_EQ(depack->fountain_repaired(), 1u);
  EXPECT_EQ(depack->xor_repaired(), 0u);
  EXPECT_EQ(fed, (std::vector<std::uint32_t>{0, 2, 3, 7}));
}

// The failing init disables fountain repair and produces one warning. The fountain symbol never
// reaches a decoder, but XOR parity for group 0 (indices 0..3 here) still rebuilds packet 1. The
// warning is not repeated.
TEST_F(DepacketizerTest, FailingFountainLibraryFallsBackToXorAndSaysSoOnce) {
  test::LogCapture logs;
  std::vector<std::uint8_t> message;
  for (std::uint16_t i = 0; i < 4; ++i) {
    const auto p = payload_of(30, i, 1162);
    message.insert(message.end(), p.begin(), p.end());
  }
  std::vector<std::uint32_t> fed;
  make(std::make_unique<KnownMessageCodec>(/*init_ok=*/false, message, fed));
  EXPECT_FALSE(depack->fountain_enabled());
  EXPECT_EQ(logs.count("[warning] Depacketizer: wirehair_init failed - FEC repair of fountain symbols disabled "
                       "(frames with holes wait for the next keyframe)"),
            1);
  // A hole and a symbol: no decoder is ever asked; the frame waits.
  for (std::uint16_t i : {0, 2, 3}) send({.frame_id = 30, .index = i, .count = 4, .key = true}, payload_of(30, i, 1162));
  send({.frame_id = 30, .index = 700, .count = 4, .key = true, .fec = true, .fec_group = 0}, test::bytes_of(1162, 5));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(fed.empty());
  // XOR parity still repairs.
  std::vector<std::uint8_t> parity(1162, 0);
  for (std::uint16_t i = 0; i < 4; ++i) {
    const auto p = payload_of(30, i, 1162);
    for (std::size_t b = 0; b < p.size(); ++b) parity[b] ^= p[b];
  }
  send({.frame_id = 30, .index = 701, .count = 4, .key = true, .fec = true, .fec_group = 0x80}, parity);
  ASSERT_EQ(ids(), (std::vector<std::uint32_t>{30}));
  EXPECT_EQ(out[0].bytes, message);
  EXPECT_TRUE(fed.empty());
  EXPECT_EQ(logs.count("wirehair_init failed"), 1);
}

// The built-in codec initialises; a complete frame needs no repair and is delivered.
TEST_F(DepacketizerTest, TheBuiltInFountainLibraryInitialises) {
  test::LogCapture logs;
  make(make_wirehair_codec());
  EXPECT_TRUE(depack->fountain_enabled());
  EXPECT_EQ(logs.count("wirehair_init failed"), 0);
  send_frame(1, 2, true);
  EXPECT_EQ(ids(), (std::vector<std::uint32_t>{1}));
}

// A decoder double that needs one block more than the frame has packets
// (as a real fountain decoder sometimes does) and counts its attempts.
class CountingCodec : public FountainCodec {
 public:
  // Each successful create_decoder call counts as an attempt. A decoder becomes ready only after
  // the message's block count plus `extra` blocks, so an `extra` of 1000 means it never gets
  // there.
  CountingCodec(std::vector<std::uint8_t> message, int& attempts, std::size_t extra = 1)
      : message_(std::move(message)), attempts_(attempts), extra_(extra) {}
  bool init() override { return true; }
  std::unique_ptr<FountainDecoder> create_decoder(std::uint64_t bytes, std::uint32_t) override {
    if (bytes != message_.size()) return nullptr;
    ++attempts_;
    return std::make_unique<Decoder>(*this);
  }

 private:
  struct Decoder : FountainDecoder {
    explicit Decoder(CountingCodec& c) : codec(c) {}
    int decode(std::uint32_t, const std::uint8_t*, std::uint32_t) override {
      // For a 10-block message with extra = 1, the decoder is ready on the 11th block fed.
      return ++blocks >= codec.message_.size() / 1162 + codec.extra_ ? 0 : 1;
    }
    int recover(std::uint8_t* out, std::uint64_t bytes) override {
      std::memcpy(out, codec.message_.data(), bytes);
      return 0;
    }
    CountingCodec& codec;
    std::size_t blocks = 0;
  };
  std::vector<std::uint8_t> message_;
  int& attempts_;
  std::size_t extra_;
};

// Frame 40 has 10 packets, holes at 1, 4 and 8, and 7 data blocks. Symbols use groups 0..2 and
// later 3. No decoder is created until there are as many symbols as holes. The first attempt feeds
// 7 + 3 = 10 blocks and fails because 11 are needed. The loop sends a repeated symbol, a repeated
// data packet 0 and a 500-byte group-9 packet in each of 12 rounds; all 12 * 3 = 36 are ignored
// and cause no attempt. The fourth new symbol brings the count to 11 and decoding succeeds.
TEST_F(DepacketizerTest, OnlyPacketsThatStoreSomethingNewSpendFountainAttempts) {
  constexpr std::uint16_t kCount = 10;
  std::vector<std::uint8_t> message;
  for (std::uint16_t i = 0; i < kCount; ++i) {
    const auto p = payload_of(40, i, 1162);
    message.insert(message.end(), p.begin(), p.end());
  }
  int attempts = 0;
  make(std::make_unique<CountingCodec>(message, attempts));
  auto symbol = [&](std::uint8_t group) {
    send({.frame_id = 40, .index = static_cast<std::uint16_t>(kCount + group), .count = kCount, .key = true,
          .fec = true, .fec_group = group},
         test::bytes_of(1162, group));
  };
  for (std::uint16_t i = 0; i < kCount; ++i) {
    if (i != 1 && i != 4 && i != 8) send({.frame_id = 40, .index = i, .count = kCount, .key = true}, payload_of(40, i, 1162));
  }
  symbol(0);
  symbol(1);
  EXPECT_EQ(attempts, 0) << "fewer symbols than holes";
  symbol(2);
  EXPECT_EQ(attempts, 1) << "3 symbols for 3 holes; the decoder wants one more block";
  // Repeats of what the frame already holds, and FEC packets it ignores.
  for (int r = 0; r < 12; ++r) {
    symbol(static_cast<std::uint8_t>(r % 3));
    send({.frame_id = 40, .index = 0, .count = kCount, .key = true}, payload_of(40, 0, 1162));
    send({.frame_id = 40, .index = 900, .count = kCount, .key = true, .fec = true, .fec_group = 9},
         test::bytes_of(500, 1));  // not a whole block
  }
  EXPECT_EQ(attempts, 1) << "nothing new, no attempt";
  EXPECT_EQ(depack->ignored(), 36u);
  EXPECT_TRUE(out.empty());
  symbol(3);
  EXPECT_EQ(attempts, 2);
  ASSERT_EQ(ids(), (std::vector<std::uint32_t>{40}));
  EXPECT_EQ(out[0].bytes, message);
}

// Two of four packets are present (payload_of default sizes), so fountain attempts start with the
// second symbol. Each new symbol spends an attempt until the cap of 8 is reached, leaving 12
// symbols unused. The frame is later completed by its own data packets without another attempt.
TEST_F(DepacketizerTest, FountainAttemptsStayCappedAtEightPerFrame) {
  constexpr std::uint16_t kCount = 4;
  std::vector<std::uint8_t> message(kCount * 1162u, 1);
  int attempts = 0;
  make(std::make_unique<CountingCodec>(message, attempts, /*extra=*/1000));  // never enough
  send({.frame_id = 50, .index = 0, .count = kCount, .key = true}, payload_of(50, 0));
  send({.frame_id = 50, .index = 1, .count = kCount, .key = true}, payload_of(50, 1));
  for (std::uint8_t g = 0; g < 20; ++g) {
    send({.frame_id = 50, .index = 0, .count = kCount, .key = true, .fec = true, .fec_group = g},
         test::bytes_of(1162, g));
  }
  EXPECT_EQ(attempts, 8) << "the second symbol starts the attempts, the ninth attempt never comes";
  EXPECT_TRUE(out.empty());
  send({.frame_id = 50, .index = 2, .count = kCount, .key = true}, payload_of(50, 2));
  send({.frame_id = 50, .index = 3, .count = kCount, .key = true}, payload_of(50, 3));
  EXPECT_EQ(attempts, 8);
  ASSERT_EQ(ids(), (std::vector<std::uint32_t>{50}));
  EXPECT_EQ(out[0].bytes, frame_bytes(50, kCount));
}

// Each keyframe holds 4095 * 1162 = 4,758,390 bytes. 14 of them (66,617,460 bytes) fit in 64 MiB
// (67,108,864), and opening the 15th forces an eviction. pending_bytes is sampled after every
// packet to show the limit holds on each stored packet, not only when a frame opens.
TEST_F(DepacketizerTest, PendingByteLimitHoldsOnEveryStoredPacket) {
  test::LogCapture logs(spdlog::level::debug);
  send_frame(1, 1, true);
  // Large keyframes opened one after the other, each kept one packet short
  // of complete: 4095 x 1162 bytes = 4.76 MB each, 14 fit in 64 MiB.
  constexpr std::uint16_t kCount = 4096;
  const auto body = test::bytes_of(1162, 3);
  std::uint64_t highest = 0;
  for (std::uint32_t id = 2; id < 2 + 16; ++id) {
    for (std::uint16_t i = 0; i + 1 < kCount; ++i) {
      send({.frame_id = id, .index = i, .count = kCount, .key = true}, body);
      highest = std::max(highest, depack->pending_bytes());
    }
    now += 10;
  }
  EXPECT_LE(highest, Depacketizer::kMaxPendingBytes);
  // A peak within two large frames of the limit shows the limit was actually reached.
  EXPECT_GT(highest, Depacketizer::kMaxPendingBytes - 2 * 1162u * kCount) << "the limit was reached";
  EXPECT_TRUE(logs.contains("Depacketizer: pending-state limit, evicting frame 2"));
  EXPECT_GE(depack->dropped(), 2u);
  EXPECT_TRUE(depack->need_keyframe());
  // The frame being filled is never the one evicted: it completes.
  send({.frame_id = 17, .index = kCount - 1, .count = kCount, .key = true}, body);
  // Keyframe 17 does not depend on the evicted frames, so it is delivered right after 1.
  EXPECT_EQ(ids(), (std::vector<std::uint32_t>{1, 17}));
  EXPECT_EQ(depack->pending_frames(), 0u);
  EXPECT_EQ(depack->pending_bytes(), 0u);
}

}  // namespace
}  // namespace ov
