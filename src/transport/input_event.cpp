/*
 * Builds and reads the 28-byte input records. Every multi-byte field is written and read one byte
 * at a time in little-endian order, so the wire bytes are the same on any host. The builders start
 * from a default record (version 1, all other bytes zero), set the kind and timestamp, and then
 * write only their own fields.
 */
#include "transport/input_event.h"

#include <algorithm>
#include <cstring>

namespace ov {

namespace {

void store_le(std::uint8_t* p, std::uint64_t v, std::size_t n) {
  // Writes the low n bytes of v, least significant byte first. For example, 0x1234 with n = 2
  // gives 0x34 then 0x12.
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

std::int16_t clamp_i16(std::int64_t v) {
  // Out-of-range values saturate. For example, 40000 becomes 32767 (0x7FFF) and -40000 becomes
  // -32768 (0x8000).
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

InputEvent InputEvent::of_kind(std::uint8_t kind, std::uint64_t ts_us) {
  InputEvent e;
  e.set_kind(kind);
  // The timestamp occupies bytes 4 to 11.
  e.set_timestamp_us(ts_us);
  return e;
}

InputEvent InputEvent::motion(std::int32_t dx, std::int32_t dy, std::uint8_t buttons,
                              std::uint64_t ts_us) {
  InputEvent e = of_kind(kInputMouseMove, ts_us);
  // Negative deltas are stored as their two's-complement bit pattern, and dx() and dy() cast them
  // back.
  e.put_u16(12, static_cast<std::uint16_t>(clamp_i16(dx)));
  e.put_u16(14, static_cast<std::uint16_t>(clamp_i16(dy)));
  e.bytes[16] = buttons;
  return e;
}

InputEvent InputEvent::button_state(std::uint8_t buttons, std::uint64_t ts_us) {
  InputEvent e = of_kind(kInputMouseButtons, ts_us);
  e.bytes[16] = buttons;
  return e;
}

InputEvent InputEvent::wheel(std::int32_t delta, std::uint64_t ts_us) {
  InputEvent e = of_kind(kInputMouseWheel, ts_us);
  // The wheel delta shares offset 14 with dy, and bytes 12 and 13 stay zero.
  e.put_u16(14, static_cast<std::uint16_t>(clamp_i16(delta)));
  return e;
}

InputEvent InputEvent::key(bool down, std::uint16_t vkey, std::uint8_t scan_code,
                           std::uint8_t key_flags, std::uint64_t ts_us) {
  InputEvent e = of_kind(down ? kInputKeyDown : kInputKeyUp, ts_us);
  e.put_u16(12, vkey);
  e.bytes[14] = scan_code;
  e.bytes[15] = key_flags;
  return e;
}

InputEvent InputEvent::keyframe_request(std::uint64_t ts_us) {
  return of_kind(kInputKeyframeRequest, ts_us);
}

std::uint64_t InputEvent::timestamp_us() const { return load_le(bytes + 4, 8); }
void InputEvent::set_timestamp_us(std::uint64_t ts) { store_le(bytes + 4, ts, 8); }

void InputEvent::put_u16(std::size_t offset, std::uint16_t v) { store_le(bytes + offset, v, 2); }
void InputEvent::put_u32(std::size_t offset, std::uint32_t v) { store_le(bytes + offset, v, 4); }
std::uint16_t InputEvent::get_u16(std::size_t offset) const {
  return static_cast<std::uint16_t>(load_le(bytes + offset, 2));
}
std::uint32_t InputEvent::get_u32(std::size_t offset) const {
  return static_cast<std::uint32_t>(load_le(bytes + offset, 4));
}

void InputEvent::write_to(std::uint8_t* out) const { std::memcpy(out, bytes, kInputEventSize); }

std::array<std::uint8_t, kInputEventSize> InputEvent::to_bytes() const {
  std::array<std::uint8_t, kInputEventSize> out{};
  write_to(out.data());
  return out;
}

InputEvent InputEvent::from_bytes(const std::uint8_t* in) {
  InputEvent e;
  // The bytes are copied as they are, and the version and kind are not checked.
  std::memcpy(e.bytes, in, kInputEventSize);
  return e;
}

}  // namespace ov
