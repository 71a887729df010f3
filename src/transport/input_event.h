#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace ov {

// Kinds of the 28-byte input record sent to the agent.
enum InputKind : std::uint8_t {
  kInputMouseMove = 0,
  kInputMouseButtons = 1,
  kInputMouseWheel = 2,
  kInputKeyDown = 3,
  kInputKeyUp = 4,
  kInputKeyframeRequest = 7,
  kInputClientStats = 8,
};

// Mouse button mask bits.
inline constexpr std::uint8_t kMouseLeft = 0x01;
inline constexpr std::uint8_t kMouseRight = 0x02;
inline constexpr std::uint8_t kMouseMiddle = 0x04;

// key_flags bits (low byte of the raw keyboard flags).
inline constexpr std::uint8_t kKeyFlagBreak = 0x01;
inline constexpr std::uint8_t kKeyFlagE0 = 0x02;
inline constexpr std::uint8_t kKeyFlagE1 = 0x04;

inline constexpr std::size_t kInputEventSize = 28;

// One mouse or keyboard action, keyframe request or statistics record. The
// struct is packed to the wire size; the kind-specific bytes 12..27 are kept
// in wire (little-endian) order in `payload` and read and written through
// the accessors, so the record is the same on any host.
#pragma pack(push, 1)
struct InputEvent {
  std::uint8_t version = 1;
  std::uint8_t kind = 0;
  std::uint16_t sequence = 0;
  std::uint64_t timestamp_us = 0;
  std::uint8_t payload[16] = {};

  // Builders; every byte not named is zero.
  static InputEvent motion(std::int32_t dx, std::int32_t dy, std::uint8_t buttons,
                           std::uint64_t ts_us);
  static InputEvent button_state(std::uint8_t buttons, std::uint64_t ts_us);
  static InputEvent wheel(std::int32_t delta, std::uint64_t ts_us);
  static InputEvent key(bool down, std::uint16_t vkey, std::uint8_t scan_code,
                        std::uint8_t key_flags, std::uint64_t ts_us);
  static InputEvent keyframe_request(std::uint64_t ts_us);

  // Accessors of the kind-specific fields.
  std::int16_t dx() const;
  std::int16_t dy() const;
  std::uint8_t buttons() const { return payload[4]; }
  std::int16_t wheel_delta() const;
  std::uint16_t vkey() const;
  std::uint8_t scan_code() const { return payload[2]; }
  std::uint8_t key_flags() const { return payload[3]; }

  // Little-endian wire form and back.
  std::array<std::uint8_t, kInputEventSize> to_bytes() const;
  void write_to(std::uint8_t* out) const;
  static InputEvent from_bytes(const std::uint8_t* in);

  // Raw payload helpers, offsets relative to the start of the event.
  void put_u16(std::size_t offset, std::uint16_t v);
  void put_u32(std::size_t offset, std::uint32_t v);
  std::uint16_t get_u16(std::size_t offset) const;
  std::uint32_t get_u32(std::size_t offset) const;
};
#pragma pack(pop)

static_assert(sizeof(InputEvent) == kInputEventSize, "input event must be 28 bytes");

// Clamps a relative motion to the signed 16-bit range of the wire.
std::int16_t clamp_i16(std::int64_t v);

}  // namespace ov
