/*
 * Checks the 28-byte wire record of every input event kind. Each case's expected bytes share one
 * header (byte 0 is 1, byte 1 the kind, the sequence at 2..3, the timestamp at 4..11) and differ
 * only in the payload bytes from 12 on. The test compares each factory's to_bytes output, parses
 * the bytes back with from_bytes, and reads the kind-specific accessors and the clamp_i16 bounds.
 */
#include "transport/input_event.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ov {
namespace {

using Bytes = std::array<std::uint8_t, 28>;

// Header bytes for sequence 0x0201 and timestamp 0x0807060504030201 (written
// into every case so the common header layout is checked each time).
Bytes expected(std::uint8_t kind, std::vector<std::pair<int, std::uint8_t>> payload) {
  // Zero-filled, so any payload byte a case does not list must be 0 on the wire, and a stray write
  // fails the comparison.
  Bytes b{};
  b[0] = 1;
  b[1] = kind;
  // Multi-byte fields are little-endian: sequence 0x0201 is stored as 01 02.
  b[2] = 0x01;
  b[3] = 0x02;
  // Writes bytes 01..08 into offsets 4..11, which is the little-endian encoding of the timestamp
  // 0x0807060504030201.
  for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(i + 1);
  for (auto [off, v] : payload) b[static_cast<std::size_t>(off)] = v;
  return b;
}

struct LayoutCase {
  std::string name;
  InputEvent event;
  Bytes bytes;
};

TEST(InputEventTest, WireLayoutPerKind) {
  constexpr std::uint64_t ts = 0x0807060504030201ull;
  // Worked values: motion(5, -3) puts dx 0x0005 at 12..13 and dy 0xFFFD at 14..15, and 40000
  // clamps to 0x7FFF. Wheel -120 is 0xFF88 at 14..15. A key release is kind 4 and a press is kind
  // 3.
  const std::vector<LayoutCase> cases = {
      {"motion", InputEvent::motion(5, -3, kMouseLeft, ts),
       expected(0, {{12, 0x05}, {13, 0x00}, {14, 0xFD}, {15, 0xFF}, {16, 0x01}})},
      {"motion clamped high", InputEvent::motion(40000, 0, 0, ts),
       expected(0, {{12, 0xFF}, {13, 0x7F}})},
      {"motion clamped low", InputEvent::motion(0, -40000, kMouseMiddle, ts),
       expected(0, {{14, 0x00}, {15, 0x80}, {16, 0x04}})},
      {"buttons", InputEvent::button_state(kMouseLeft | kMouseRight, ts),
       expected(1, {{16, 0x03}})},
      {"wheel down", InputEvent::wheel(-120, ts), expected(2, {{14, 0x88}, {15, 0xFF}})},
      {"wheel up", InputEvent::wheel(240, ts), expected(2, {{14, 0xF0}, {15, 0x00}})},
      {"key down", InputEvent::key(true, 0x41, 0x1E, 0, ts),
       expected(3, {{12, 0x41}, {14, 0x1E}})},
      {"key up extended", InputEvent::key(false, 0x0127, 0x4D, kKeyFlagBreak | kKeyFlagE0, ts),
       expected(4, {{12, 0x27}, {13, 0x01}, {14, 0x4D}, {15, 0x03}})},
      {"keyframe request", InputEvent::keyframe_request(ts), expected(7, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InputEvent e = c.event;
    // The factories take no sequence, so it is set here to match the 0x0201 in every expected
    // header.
    e.set_sequence(0x0201);
    EXPECT_EQ(e.to_bytes(), c.bytes);
    // And back: the parsed record has the same bytes and field values.
    InputEvent parsed = InputEvent::from_bytes(c.bytes.data());
    EXPECT_EQ(parsed.to_bytes(), c.bytes);
    EXPECT_EQ(parsed.sequence(), 0x0201);
    EXPECT_EQ(parsed.timestamp_us(), ts);
    EXPECT_EQ(parsed.kind(), c.bytes[1]);
  }
}

TEST(InputEventTest, AccessorsReadTheKindFields) {
  InputEvent m = InputEvent::motion(-40000, 1234, kMouseRight, 1);
  // -40000 saturates to the lowest int16.
  EXPECT_EQ(m.dx(), -32768);
  EXPECT_EQ(m.dy(), 1234);
  EXPECT_EQ(m.buttons(), kMouseRight);
  EXPECT_EQ(InputEvent::wheel(-360, 1).wheel_delta(), -360);
  InputEvent k = InputEvent::key(false, 0xA5, 0x38, kKeyFlagBreak | kKeyFlagE0, 1);
  EXPECT_EQ(k.kind(), kInputKeyUp);
  EXPECT_EQ(k.vkey(), 0xA5);
  EXPECT_EQ(k.scan_code(), 0x38);
  // Break and E0 together read back as 3, the same value the layout test expects at byte 15.
  EXPECT_EQ(k.key_flags(), 3);
}

// clamp_i16 saturates at both ends and passes in-range values unchanged.
TEST(InputEventTest, ClampI16Bounds) {
  EXPECT_EQ(clamp_i16(32767), 32767);
  EXPECT_EQ(clamp_i16(32768), 32767);
  EXPECT_EQ(clamp_i16(-32768), -32768);
  EXPECT_EQ(clamp_i16(-32769), -32768);
  EXPECT_EQ(clamp_i16(0), 0);
}

}  // namespace
}  // namespace ov
