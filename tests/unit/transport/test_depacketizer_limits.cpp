// The depacketizer's byte limit on frames withheld behind an unfinished
// keyframe: the 8 MiB cap holds before the 64-frame one.
#include "transport/depacketizer.h"

#include <gtest/gtest.h>

#include "media_packet.h"

namespace ov {
namespace {

using test::PacketFields;

TEST(DepacketizerLimits, WithheldFramesStopAtEightMebibytes) {
  const auto key = test::test_key();
  std::uint64_t now = 1'000'000;
  auto dec = Decryption::create();
  dec->set_key(key.data(), key.size());
  Depacketizer depack(std::move(dec), nullptr, [&now] { return now; });
  std::size_t delivered = 0;
  depack.set_frame_sink([&](std::uint32_t, std::vector<std::uint8_t>&&, bool) { ++delivered; });
  const asio::ip::udp::endpoint from{asio::ip::make_address_v4("127.0.0.1"), 48002};
  auto send = [&](std::uint32_t frame, std::uint16_t index, std::uint16_t count, bool key_flag) {
    const PacketFields f{.frame_id = frame, .index = index, .count = count, .key = key_flag};
    const auto pkt = test::packet(f, test::bytes_of(kMaxMediaPayload, static_cast<std::uint8_t>(frame + index)), key);
    depack.on_packet(pkt.data(), pkt.size(), from);
  };

  // Keyframe 1 waits for its second packet; every later frame is complete and
  // withheld behind it. Each is 200 full packets (232,400 bytes), so 8 MiB
  // (8,388,608 bytes) is reached after 37 frames, well before 64.
  send(1, 0, 2, true);
  constexpr std::uint16_t kPackets = 200;
  constexpr std::uint64_t kFrameBytes = std::uint64_t{kPackets} * kMaxMediaPayload;
  constexpr std::uint64_t kLimit = 8ull << 20;
  const std::uint32_t fits = static_cast<std::uint32_t>((kLimit + kFrameBytes - 1) / kFrameBytes);  // 37
  ASSERT_LT(fits, Depacketizer::kMaxWithheld);
  for (std::uint32_t id = 2; id < 2 + fits + 3; ++id) {
    for (std::uint16_t i = 0; i < kPackets; ++i) send(id, i, kPackets, false);
  }
  EXPECT_EQ(delivered, 0u) << "nothing passes the unfinished keyframe";
  EXPECT_EQ(depack.withheld_frames(), fits) << "frames are withheld while below 8 MiB";
  EXPECT_EQ(depack.withheld_dropped(), 3u);
  EXPECT_EQ(Depacketizer::kMaxWithheldBytes, kLimit);
}

}  // namespace
}  // namespace ov
