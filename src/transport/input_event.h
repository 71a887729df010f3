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

// One mouse or keyboard action, keyframe request or statistics record, held
// as its 28 wire bytes (little-endian, byte-aligned), so the record has the
// wire size on any host and no field is ever misaligned. Fields are read and
// written through the accessors; offsets are those of the wire layout.
struct InputEvent {
  std::uint8_t bytes[kInputEventSize] = {1};  // version 1, everything else 0

  // Builders; every byte not named is zero.
  static InputEvent motion(std::int32_t dx, std::int32_t dy, std::uint8_t buttons,
                           std::uint64_t ts_us);
  static InputEvent button_state(std::uint8_t buttons, std::uint64_t ts_us);
  static InputEvent wheel(std::int32_t delta, std::uint64_t ts_us);
  static InputEvent key(bool down, std::uint16_t vkey, std::uint8_t scan_code,
                        std::uint8_t key_flags, std::uint64_t ts_us);
  static InputEvent keyframe_request(std::uint64_t ts_us);
  static InputEvent of_kind(std::uint8_t kind, std::uint64_t ts_us);

  // Common header.
  std::uint8_t version() const { return bytes[0]; }
  std::uint8_t kind() const { return bytes[1]; }
  void set_kind(std::uint8_t kind) { bytes[1] = kind; }
  std::uint16_t sequence() const { return get_u16(2); }
  void set_sequence(std::uint16_t seq) { put_u16(2, seq); }
  std::uint64_t timestamp_us() const;
  void set_timestamp_us(std::uint64_t ts);

  // Kind-specific fields.
  std::int16_t dx() const { return static_cast<std::int16_t>(get_u16(12)); }
  std::int16_t dy() const { return static_cast<std::int16_t>(get_u16(14)); }
  std::uint8_t buttons() const { return bytes[16]; }
  std::int16_t wheel_delta() const { return static_cast<std::int16_t>(get_u16(14)); }
  std::uint16_t vkey() const { return get_u16(12); }
  std::uint8_t scan_code() const { return bytes[14]; }
  std::uint8_t key_flags() const { return bytes[15]; }

  // Wire form and back.
  std::array<std::uint8_t, kInputEventSize> to_bytes() const;
  void write_to(std::uint8_t* out) const;
  static InputEvent from_bytes(const std::uint8_t* in);

  // Little-endian access at a wire offset (offset + size <= 28).
  void put_u16(std::size_t offset, std::uint16_t v);
  void put_u32(std::size_t offset, std::uint32_t v);
  std::uint16_t get_u16(std::size_t offset) const;
  std::uint32_t get_u32(std::size_t offset) const;
};

static_assert(sizeof(InputEvent) == kInputEventSize && alignof(InputEvent) == 1,
              "input event must be its 28 wire bytes");

// Clamps a relative motion to the signed 16-bit range of the wire.
std::int16_t clamp_i16(std::int64_t v);

}  // namespace ov
