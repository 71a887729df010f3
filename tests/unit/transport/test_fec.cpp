/*
 * Unit tests call the FEC repair functions directly on a FrameState. xor_repair rebuilds one
 * missing packet per parity group. fountain_repair feeds the present data blocks and symbols to a
 * FountainCodec decoder and fills holes from the recovered message. repair_frame runs XOR first
 * and then the fountain pass. Helpers build frames with chosen packet sizes and holes and keep the
 * caller's pending byte counter in step; scripted codec doubles record which blocks were fed and
 * return configured results.
 */
#include "transport/fec.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "log_capture.h"
#include "transport/fountain_codec.h"

namespace ov {
namespace {

// Deterministic payload whose bytes depend on seed and position and wrap modulo 256.
std::vector<std::uint8_t> payload(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> v(size);
  for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>(seed * 29 + i * 3 + 1);
  return v;
}

// A frame of `sizes.size()` data packets with the packets in `missing` absent.
FrameState make_frame(const std::vector<std::size_t>& sizes, const std::set<std::size_t>& missing,
                      std::uint64_t& pending) {
  // Frame 42, the id the log lines check. Each present packet adds its size to payload_bytes and
  // to the caller's `pending`; missing slots stay empty with their received flag false.
  FrameState f;
  f.frame_id = 42;
  f.packet_count = static_cast<std::uint16_t>(sizes.size());
  f.packets.resize(sizes.size());
  f.received.assign(sizes.size(), false);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (missing.count(i)) continue;
    f.packets[i] = payload(sizes[i], static_cast<std::uint8_t>(i));
    f.received[i] = true;
    ++f.received_count;
    f.payload_bytes += sizes[i];
    pending += sizes[i];
  }
  return f;
}

// XOR of payloads first..last-1, zero-padded to the longest. For sizes 300, 1162, 20 and 700 the
// parity is 1162 bytes.
std::vector<std::uint8_t> parity_of(const std::vector<std::size_t>& sizes, std::size_t first, std::size_t last) {
  std::vector<std::uint8_t> parity;
  for (std::size_t i = first; i < last; ++i) {
    auto p = payload(sizes[i], static_cast<std::uint8_t>(i));
    if (p.size() > parity.size()) parity.resize(p.size(), 0);
    for (std::size_t b = 0; b < p.size(); ++b) parity[b] ^= p[b];
  }
  return parity;
}

// In the group byte, 0x80 marks parity and the low 7 bits g select data indices 8g..8g+7, clipped
// to the frame. Group 0x81 on a 10-packet frame covers 8..9. On a 3-packet frame it starts at
// index 8, beyond the frame, and gets an unrelated 50-byte parity. 0x00 is a fountain symbol,
// which XOR does not use.
TEST(XorRepair, RebuildsTheOneMissingPacketOfAGroup) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    std::size_t lost;
    std::uint8_t group;
    bool repaired;
  };
  const Case cases[] = {
      {"equal lengths", {500, 500, 500, 500}, 2, 0x80, true},
      {"lost packet is the longest", {300, 1162, 20, 700}, 1, 0x80, true},
      {"lost packet is shorter than the parity", {300, 1162, 20, 700}, 2, 0x80, true},
      {"second group covers 8..9", {9, 9, 9, 9, 9, 9, 9, 9, 40, 17}, 9, 0x81, true},
      {"group beyond the frame", {100, 100, 100}, 1, 0x81, false},
      {"fountain symbol is not parity", {100, 100, 100}, 1, 0x00, false},
  };
  for (const auto& c : cases) {
    std::uint64_t pending = 0;
    FrameState f = make_frame(c.sizes, {c.lost}, pending);
    const std::size_t first = (c.group & 0x7F) * 8u;
    const std::size_t last = std::min(first + 8, c.sizes.size());
    auto parity = first < c.sizes.size() ? parity_of(c.sizes, first, last) : payload(50, 9);
    f.fec.emplace_back(c.group, parity);
    test::LogCapture logs(spdlog::level::debug);
    EXPECT_EQ(xor_repair(f, pending), c.repaired ? 1u : 0u) << c.name;
    if (!c.repaired) {
      EXPECT_FALSE(f.received[c.lost]) << c.name;
      continue;
    }
    ASSERT_TRUE(f.received[c.lost]) << c.name;
    EXPECT_EQ(f.received_count, c.sizes.size()) << c.name;
    // The rebuilt packet is the original, zero-padded to the group's longest.
    auto expected = payload(c.sizes[c.lost], static_cast<std::uint8_t>(c.lost));
    // The rebuilt packet takes the parity's length. A lost 20-byte packet in a group whose longest
    // member is 1162 bytes comes back as 1162 bytes.
    expected.resize(parity.size(), 0);
    EXPECT_EQ(f.packets[c.lost], expected) << c.name;
    // The rebuilt length is added to both the pending counter and payload_bytes, keeping them
    // equal.
    EXPECT_EQ(pending, f.payload_bytes) << c.name;
    EXPECT_TRUE(logs.contains(fmt::format("Depacketizer: recovered packet {} (group {}) of frame 42 via XOR FEC",
                                          c.lost, c.group & 0x7F)))
        << c.name;
  }
}

// Group 0 misses packets 1 and 5, so its parity cannot rebuild either. The group 1 entry is empty
// and is skipped.
TEST(XorRepair, TwoMissingInOneGroupIsLeftAlone) {
  std::uint64_t pending = 0;
  const std::vector<std::size_t> sizes(8, 200);
  FrameState f = make_frame(sizes, {1, 5}, pending);
  f.fec.emplace_back(0x80, parity_of(sizes, 0, 8));
  f.fec.emplace_back(0x80 | 1, std::vector<std::uint8_t>{});  // empty parity is skipped
  EXPECT_EQ(xor_repair(f, pending), 0u);
  EXPECT_EQ(f.received_count, 6u);
}

// A single-packet frame is left alone even with matching parity, and so is a frame without FEC
// entries. A null codec means no fountain pass runs.
TEST(RepairFrame, SinglePacketFramesAndFramesWithoutFecAreNotTouched) {
  std::uint64_t pending = 0;
  FrameState one = make_frame({100}, {0}, pending);
  one.fec.emplace_back(0x80, payload(100, 0));
  const FecRepairs none_done = repair_frame(one, nullptr, pending);
  EXPECT_EQ(none_done.xor_packets + none_done.fountain_packets, 0u);
  EXPECT_EQ(one.received_count, 0);

  const std::vector<std::size_t> sizes{100, 100};
  FrameState none = make_frame(sizes, {0}, pending);
  repair_frame(none, nullptr, pending);
  EXPECT_EQ(none.received_count, 1);
}

// Records what the fountain pass feeds and answers as configured.
struct FountainScript {
  int ready_after = 1000;  // decode call number (1-based) that returns 0
  int recover_result = 0;
  // Makes create_decoder return null while still counting the call.
  bool create_fails = false;
  // Counts create_decoder calls, including failed ones.
  int creates = 0;
  std::uint64_t message_bytes = 0;
  std::vector<std::uint32_t> fed;
  std::vector<std::vector<std::uint8_t>> blocks;
  int recovers = 0;
};

class ScriptedDecoder : public FountainDecoder {
 public:
  explicit ScriptedDecoder(FountainScript& s) : s_(s) {}
  // Stores the block id and a copy of exactly the bytes given. Returns ready when the number of
  // calls reaches ready_after.
  int decode(std::uint32_t block_id, const std::uint8_t* data, std::uint32_t bytes) override {
    s_.fed.push_back(block_id);
    s_.blocks.emplace_back(data, data + bytes);
    return static_cast<int>(s_.fed.size()) >= s_.ready_after ? 0 : 1;
  }
  int recover(std::uint8_t* out, std::uint64_t bytes) override {
    ++s_.recovers;
    // Fills the message with i % 251, so a recovered hole shows its message offset: byte b of
    // packet i must equal (i * 1162 + b) % 251.
    for (std::uint64_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(i % 251);
    return s_.recover_result;
  }

 private:
  FountainScript& s_;
};

class ScriptedCodec : public FountainCodec {
 public:
  explicit ScriptedCodec(FountainScript& s) : s_(s) {}
  bool init() override { return true; }
  std::unique_ptr<FountainDecoder> create_decoder(std::uint64_t message_bytes, std::uint32_t block_bytes) override {
    ++s_.creates;
    s_.message_bytes = message_bytes;
    EXPECT_EQ(block_bytes, 1162u);
    if (s_.create_fails) return nullptr;
    return std::make_unique<ScriptedDecoder>(s_);
  }

 private:
  FountainScript& s_;
};

class FountainRepairTest : public ::testing::Test {
 protected:
  // A 10-packet frame missing packets 3 and 7, with symbols 5 then 0.
  void SetUp() override {
    // The message is 9 * 1162 + 300 bytes, and the holes are 3 and 7. The parity entry must be
    // skipped by the fountain pass. Symbol 0 is only 600 bytes, so it is padded when fed.
    frame = make_frame(sizes, {3, 7}, pending);
    frame.fec.emplace_back(0x80, payload(10, 1));  // parity entries are not symbols
    frame.fec.emplace_back(5, payload(1162, 50));
    frame.fec.emplace_back(0, payload(600, 51));
  }
  std::vector<std::size_t> sizes{1162, 1162, 1162, 1162, 1162, 1162, 1162, 1162, 1162, 300};
  std::uint64_t pending = 0;
  FrameState frame;
  FountainScript script;
  ScriptedCodec codec{script};
};

// The present data blocks are fed in index order (0, 1, 2, 4, 5, 6, 8, 9), then the symbols in
// stored order as block id count + group: 10 + 5 = 15, then 10 + 0 = 10. The decoder never becomes
// ready, so recover is not called and the frame keeps 8 packets. blocks[7] is the padded 300-byte
// packet 9 and blocks[9] is the padded symbol 0.
TEST_F(FountainRepairTest, FeedsDataInIndexOrderThenSymbolsAsHigherBlocks) {
  test::LogCapture logs(spdlog::level::debug);
  EXPECT_EQ(fountain_repair(frame, codec, pending), 0u);
  EXPECT_EQ(script.message_bytes, 10u * 1162u);
  EXPECT_EQ(script.fed, (std::vector<std::uint32_t>{0, 1, 2, 4, 5, 6, 8, 9, 15, 10}));
  // Every block is 1162 bytes; short payloads are zero-padded.
  for (const auto& b : script.blocks) EXPECT_EQ(b.size(), 1162u);
  auto last = payload(300, 9);
  last.resize(1162, 0);
  EXPECT_EQ(script.blocks[7], last);
  auto sym0 = payload(600, 51);
  sym0.resize(1162, 0);
  EXPECT_EQ(script.blocks[9], sym0);
  EXPECT_EQ(script.recovers, 0);
  EXPECT_EQ(frame.received_count, 8);
  EXPECT_TRUE(logs.contains("Depacketizer: FEC repair failed for frame 42 (2 missing, 2 fec)"));
}

TEST_F(FountainRepairTest, StopsFeedingAtReadyAndFillsTheHolesWithWholeBlocks) {
  test::LogCapture logs(spdlog::level::debug);
  script.ready_after = 3;
  const std::uint64_t before = pending;
  // Feeding stops at the third block. Both holes receive whole 1162-byte blocks and pending grows
  // by 2 * 1162.
  EXPECT_EQ(fountain_repair(frame, codec, pending), 2u);
  EXPECT_EQ(script.fed, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(script.recovers, 1);
  EXPECT_EQ(frame.received_count, 10);
  for (std::size_t i : {3u, 7u}) {
    ASSERT_EQ(frame.packets[i].size(), 1162u);
    for (std::size_t b = 0; b < 1162; ++b) {
      ASSERT_EQ(frame.packets[i][b], static_cast<std::uint8_t>((i * 1162 + b) % 251)) << i << ":" << b;
    }
  }
  EXPECT_EQ(frame.packets[9].size(), 300u) << "present packets are kept as received";
  EXPECT_EQ(pending, before + 2 * 1162);
  EXPECT_TRUE(logs.contains("Depacketizer: FEC repair succeeded for frame 42 (2 recovered)"));
}

// recover returns nonzero after 9 blocks were fed, so no hole is filled.
TEST_F(FountainRepairTest, FailedRecoverLeavesTheFrameIncomplete) {
  script.ready_after = 9;
  script.recover_result = 3;
  EXPECT_EQ(fountain_repair(frame, codec, pending), 0u);
  EXPECT_EQ(script.fed.size(), 9u);
  EXPECT_EQ(frame.received_count, 8);
}

// Twelve calls create only 8 decoders; further calls return without trying.
TEST_F(FountainRepairTest, AttemptsAreCappedAtEight) {
  for (int i = 0; i < 12; ++i) fountain_repair(frame, codec, pending);
  EXPECT_EQ(script.creates, 8);
  EXPECT_EQ(frame.repair_attempts, 8);
}

// A null decoder still uses one of the eight attempts.
TEST_F(FountainRepairTest, FailedDecoderCreationCountsAsAnAttempt) {
  test::LogCapture logs(spdlog::level::debug);
  script.create_fails = true;
  EXPECT_EQ(fountain_repair(frame, codec, pending), 0u);
  EXPECT_EQ(frame.repair_attempts, 1);
  EXPECT_TRUE(logs.contains("Depacketizer: wirehair_decoder_create failed for frame 42"));
}

// With three holes and two symbols no decoder is created and no attempt is counted. The third
// symbol allows an attempt, and with ready_after = 1 all 3 holes are filled from the first block.
TEST_F(FountainRepairTest, FewerSymbolsThanHolesCreatesNoDecoder) {
  frame.received[1] = false;
  frame.packets[1].clear();
  --frame.received_count;  // three holes, two symbols
  EXPECT_EQ(fountain_repair(frame, codec, pending), 0u);
  EXPECT_EQ(script.creates, 0);
  EXPECT_EQ(frame.repair_attempts, 0);
  frame.fec.emplace_back(2, payload(100, 52));  // the third symbol triggers the attempt
  script.ready_after = 1;
  EXPECT_EQ(fountain_repair(frame, codec, pending), 3u);
  EXPECT_EQ(script.creates, 1);
}

TEST_F(FountainRepairTest, RepairFrameRunsXorBeforeTheFountainPass) {
  // Group 0 parity rebuilds packet 3; the fountain pass then needs one symbol
  // for packet 7 and starts feeding with data block 0.
  frame.fec[0] = {0x80, parity_of(sizes, 0, 8)};
  frame.received[7] = true;  // make group 0 lose only packet 3
  frame.packets[7] = payload(1162, 7);
  ++frame.received_count;
  // Packet 8 becomes the other hole. It lies in group 1, which has no parity, so only the fountain
  // pass can fill it.
  frame.received[8] = false;
  frame.packets[8].clear();
  --frame.received_count;
  script.ready_after = 1;
  const FecRepairs repairs = repair_frame(frame, &codec, pending);
  EXPECT_EQ(repairs.xor_packets, 1u);
  EXPECT_EQ(repairs.fountain_packets, 1u);
  EXPECT_EQ(frame.packets[3], payload(1162, 3));
  EXPECT_EQ(frame.received_count, 10);
  EXPECT_EQ(script.creates, 1);
}

}  // namespace
}  // namespace ov
