// Fountain repair through the depacketizer with the real Wirehair library on
// both sides: the symbols are made here with Wirehair's encoder directly
// (the sender's side), the depacketizer decodes them through its seam.
#include <gtest/gtest.h>
#include <wirehair/wirehair.h>

#include <cstring>
#include <random>
#include <set>

#include "log_capture.h"
#include "media_packet.h"
#include "transport/depacketizer.h"
#include "transport/fec.h"

namespace ov {
namespace {

using test::PacketFields;

constexpr std::size_t kBlock = 1162;

// A frame's data packets: full blocks, the last one shorter.
std::vector<std::vector<std::uint8_t>> make_packets(std::uint16_t count, std::uint8_t seed, std::size_t last = 517) {
  std::vector<std::vector<std::uint8_t>> p(count);
  for (std::uint16_t i = 0; i < count; ++i) p[i] = test::bytes_of(i + 1 == count ? last : kBlock, static_cast<std::uint8_t>(seed + i));
  return p;
}

// Repair symbols k = 0 .. n-1 of the frame, as the sender makes them.
std::vector<std::vector<std::uint8_t>> encode_symbols(const std::vector<std::vector<std::uint8_t>>& packets, std::uint32_t n) {
  std::vector<std::uint8_t> message(packets.size() * kBlock, 0);
  for (std::size_t i = 0; i < packets.size(); ++i) std::memcpy(message.data() + i * kBlock, packets[i].data(), packets[i].size());
  EXPECT_EQ(wirehair_init(), Wirehair_Success);
  WirehairCodec enc = wirehair_encoder_create(nullptr, message.data(), message.size(), kBlock);
  EXPECT_NE(enc, nullptr);
  std::vector<std::vector<std::uint8_t>> out;
  for (std::uint32_t k = 0; k < n && enc; ++k) {
    std::vector<std::uint8_t> block(kBlock);
    std::uint32_t written = 0;
    EXPECT_EQ(wirehair_encode(enc, static_cast<unsigned>(packets.size() + k), block.data(), kBlock, &written), Wirehair_Success);
    EXPECT_EQ(written, kBlock);
    out.push_back(std::move(block));
  }
  wirehair_free(enc);
  return out;
}

// Checks a delivered frame against the packets sent: the original bytes,
// followed only by the zero padding of a last packet rebuilt from a whole
// block (when the last packet was among those repaired).
::testing::AssertionResult intact(const std::vector<std::uint8_t>& got, const std::vector<std::vector<std::uint8_t>>& packets) {
  std::vector<std::uint8_t> sent;
  for (const auto& p : packets) sent.insert(sent.end(), p.begin(), p.end());
  const std::size_t padded = packets.size() * kBlock;
  if (got.size() != sent.size() && got.size() != padded) {
    return ::testing::AssertionFailure() << "size " << got.size() << ", sent " << sent.size();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::uint8_t want = i < sent.size() ? sent[i] : 0;
    if (got[i] != want) return ::testing::AssertionFailure() << "byte " << i << " (packet " << i / kBlock << ") differs";
  }
  return ::testing::AssertionSuccess();
}

class WirehairRepairTest : public ::testing::Test {
 public:
  WirehairRepairTest() {
    auto dec = Decryption::create();
    dec->set_key(key.data(), key.size());
    depack = std::make_unique<Depacketizer>(std::move(dec), make_wirehair_codec(), [this] { return now; });
    depack->set_frame_sink([this](std::uint32_t id, std::vector<std::uint8_t>&& bytes, bool) {
      out.emplace_back(id, std::move(bytes));
    });
  }
  void data(std::uint32_t frame, std::uint16_t index, std::uint16_t count, const std::vector<std::uint8_t>& payload) {
    raw(test::packet({.frame_id = frame, .index = index, .count = count, .key = true}, payload, key));
  }
  void symbol(std::uint32_t frame, std::uint16_t count, std::uint8_t group, const std::vector<std::uint8_t>& payload) {
    raw(test::packet({.frame_id = frame, .index = static_cast<std::uint16_t>(count + 512 + group), .count = count,
                      .key = true, .fec = true, .fec_group = group},
                     payload, key));
  }
  void raw(const std::vector<std::uint8_t>& pkt) { depack->on_packet(pkt.data(), pkt.size(), from); }

  std::array<std::uint8_t, 32> key = test::test_key();
  asio::ip::udp::endpoint from{asio::ip::make_address_v4("127.0.0.1"), 48002};
  std::uint64_t now = 1'000'000;
  std::unique_ptr<Depacketizer> depack;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> out;
};

TEST_F(WirehairRepairTest, RealSymbolsRebuildMissingPacketsByteExact) {
  struct Case {
    const char* name;
    std::uint16_t count;
    std::set<std::uint16_t> missing;
    std::uint32_t symbols;  // sent after the data packets
  };
  const Case cases[] = {
      {"two in one parity group", 20, {2, 3}, 2},
      {"a whole parity group", 20, {8, 9, 10, 11, 12, 13, 14, 15}, 10},
      {"54 packets, 2 missing", 54, {7, 30}, 3},
      {"54 packets, 5 missing", 54, {0, 1, 2, 40, 53}, 6},
      {"54 packets, 10 missing", 54, {3, 4, 5, 6, 19, 20, 33, 34, 50, 53}, 12},
      {"two-packet frame, one missing", 2, {0}, 1},
      {"two-packet frame, both missing", 2, {0, 1}, 3},
  };
  std::uint32_t frame = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out.clear();
    const auto packets = make_packets(c.count, static_cast<std::uint8_t>(frame * 17));
    const auto symbols = encode_symbols(packets, c.symbols);
    for (std::uint16_t i = 0; i < c.count; ++i) {
      if (!c.missing.count(i)) data(frame, i, c.count, packets[i]);
    }
    EXPECT_TRUE(out.empty());
    for (std::uint32_t k = 0; k < c.symbols && out.empty(); ++k) symbol(frame, c.count, static_cast<std::uint8_t>(k), symbols[k]);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].first, frame);
    EXPECT_TRUE(intact(out[0].second, packets));
    EXPECT_EQ(depack->pending_bytes(), 0u);
    ++frame;
  }
  EXPECT_FALSE(depack->need_keyframe());
}

TEST_F(WirehairRepairTest, SymbolNumbersMapToTheirOwnBlocks) {
  // Symbols 5 and 100 only (blocks count+5 and count+100), arriving before the data.
  const auto packets = make_packets(10, 3);
  const auto symbols = encode_symbols(packets, 101);
  symbol(1, 10, 100, symbols[100]);
  symbol(1, 10, 5, symbols[5]);
  symbol(1, 10, 60, symbols[60]);
  for (std::uint16_t i = 0; i < 10; ++i) {
    if (i != 4 && i != 6) data(1, i, 10, packets[i]);
  }
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(intact(out[0].second, packets));
}

// Input that must neither crash nor deliver wrong bytes: every case leaves
// the frame waiting, counts the packets as ignored where they are, and the
// frame still completes byte-exact from good symbols afterwards.
TEST_F(WirehairRepairTest, BadSymbolsAreIgnoredAndNeverCorruptAFrame) {
  struct Case {
    const char* name;
    // Sends the bad packets for frame `f` of `count` packets (`good` are its real symbols).
    std::function<void(WirehairRepairTest&, std::uint32_t f, std::uint16_t count,
                       const std::vector<std::vector<std::uint8_t>>& good)>
        send_bad;
    std::uint64_t ignored;
  };
  const auto other = encode_symbols(make_packets(10, 200), 4);  // another frame's symbols
  const Case cases[] = {
      {"shorter than a block",
       [](WirehairRepairTest& t, std::uint32_t f, std::uint16_t n, const auto& good) {
         auto s = good[0];
         s.resize(kBlock - 1);
         t.symbol(f, n, 0, s);
         t.symbol(f, n, 1, std::vector<std::uint8_t>(1, 0));
       },
       2},
      {"wrong packet_count",
       [](WirehairRepairTest& t, std::uint32_t f, std::uint16_t, const auto& good) {
         t.symbol(f, 11, 0, good[0]);
         t.symbol(f, 9, 1, good[1]);
       },
       2},
      {"empty payload",
       [](WirehairRepairTest& t, std::uint32_t f, std::uint16_t n, const auto&) {
         t.symbol(f, n, 0, {});
         t.symbol(f, n, 1, {});
       },
       2},
      {"other frame's symbols under their own frame id",
       [&other](WirehairRepairTest& t, std::uint32_t f, std::uint16_t n, const auto&) {
         t.symbol(f + 1000, n, 0, other[0]);
         t.symbol(f + 1000, n, 1, other[1]);
       },
       0},
      {"sealed with another key",
       [](WirehairRepairTest& t, std::uint32_t f, std::uint16_t n, const auto& good) {
         const auto wrong = test::test_key(99);
         for (std::uint8_t g = 0; g < 2; ++g) {
           t.raw(test::packet({.frame_id = f, .index = 0, .count = n, .key = true, .fec = true, .fec_group = g},
                              good[g], wrong));
         }
       },
       0},
      {"parity groups beyond the frame",
       [](WirehairRepairTest& t, std::uint32_t f, std::uint16_t n, const auto&) {
         t.raw(test::packet({.frame_id = f, .index = 0, .count = n, .key = true, .fec = true, .fec_group = 0xFF},
                            test::bytes_of(kBlock, 1), t.key));
         t.raw(test::packet({.frame_id = f, .index = 0, .count = n, .key = true, .fec = true, .fec_group = 0x82},
                            test::bytes_of(kBlock, 2), t.key));
       },
       0},
  };
  std::uint32_t frame = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out.clear();
    const std::uint64_t ignored_before = depack->ignored();
    const auto packets = make_packets(10, static_cast<std::uint8_t>(frame));
    const auto good = encode_symbols(packets, 3);
    for (std::uint16_t i = 0; i < 10; ++i) {
      if (i != 0 && i != 5) data(frame, i, 10, packets[i]);
    }
    c.send_bad(*this, frame, 10, good);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(depack->ignored() - ignored_before, c.ignored);
    // Then the real symbols (their groups may repeat the bad ones' and then
    // only groups not yet taken count): all three groups 0..2 and 3..5.
    const auto more = encode_symbols(packets, 6);
    for (std::uint8_t g = 0; g < 6 && out.empty(); ++g) symbol(frame, 10, g, more[g]);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(intact(out[0].second, packets));
    frame += 3;
  }
}

TEST_F(WirehairRepairTest, DuplicatesAndSymbolsOfOnePacketFramesAreIgnored) {
  const auto packets = make_packets(6, 9);
  const auto symbols = encode_symbols(packets, 3);
  for (std::uint16_t i = 0; i < 6; ++i) {
    if (i != 2 && i != 3) data(1, i, 6, packets[i]);
  }
  symbol(1, 6, 0, symbols[0]);
  for (int r = 0; r < 5; ++r) {
    symbol(1, 6, 0, symbols[0]);
    data(1, 0, 6, packets[0]);
  }
  EXPECT_EQ(depack->ignored(), 10u);
  EXPECT_TRUE(out.empty());
  symbol(1, 6, 1, symbols[1]);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(intact(out[0].second, packets));

  // A one-packet frame: its FEC packets are never stored or used.
  const auto single = test::bytes_of(300, 4);
  symbol(2, 1, 0, test::bytes_of(kBlock, 1));
  symbol(2, 1, 1, test::bytes_of(kBlock, 2));
  raw(test::packet({.frame_id = 2, .index = 1, .count = 1, .key = true, .fec = true, .fec_group = 0x80}, single, key));
  EXPECT_EQ(depack->ignored(), 13u);
  EXPECT_EQ(out.size(), 1u);
  data(2, 0, 1, single);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].second, single);
}

TEST_F(WirehairRepairTest, RandomLossWithRealSymbolsNeverDeliversWrongBytes) {
  // Many frames, random holes and random symbol subsets in random order:
  // whatever is delivered is the original frame.
  std::mt19937 rng(12345);
  std::size_t delivered = 0;
  for (std::uint32_t frame = 1; frame <= 120; ++frame) {
    out.clear();
    const auto count = static_cast<std::uint16_t>(2 + rng() % 40);
    const auto packets = make_packets(count, static_cast<std::uint8_t>(rng()), 1 + rng() % kBlock);
    const auto symbols = encode_symbols(packets, 8);
    struct Pkt {
      bool fec;
      std::uint16_t i;
    };
    std::vector<Pkt> wire;
    for (std::uint16_t i = 0; i < count; ++i) {
      if (rng() % 100 >= 15) wire.push_back({false, i});
    }
    for (std::uint16_t k = 0; k < 8; ++k) {
      if (rng() % 100 >= 15) wire.push_back({true, k});
    }
    std::shuffle(wire.begin(), wire.end(), rng);
    for (const auto& w : wire) {
      if (w.fec) {
        symbol(frame, count, static_cast<std::uint8_t>(w.i), symbols[w.i]);
      } else {
        data(frame, w.i, count, packets[w.i]);
      }
    }
    if (!out.empty()) {
      ASSERT_EQ(out.size(), 1u);
      ++delivered;
      EXPECT_TRUE(intact(out[0].second, packets)) << "frame " << frame;
    }
    now += 1'000'000;  // the next frame starts after this one went stale
    depack->check_stale();
  }
  EXPECT_GT(delivered, 100u);
}

}  // namespace
}  // namespace ov
