#include "transport/input_event.h"

#include <algorithm>
#include <cstring>

namespace ov {

namespace {

constexpr std::size_t kPayloadOffset = 12;

void store_le(std::uint8_t* p, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

InputEvent make(std::uint8_t kind, std::uint64_t ts_us) {
  InputEvent e;
  e.kind = kind;
  e.timestamp_us = ts_us;
  return e;
}

}  // namespace

std::int16_t clamp_i16(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

InputEvent InputEvent::motion(std::int32_t dx, std::int32_t dy, std::uint8_t buttons,
                              std::uint64_t ts_us) {
  InputEvent e = make(kInputMouseMove, ts_us);
  e.put_u16(12, static_cast<std::uint16_t>(clamp_i16(dx)));
  e.put_u16(14, static_cast<std::uint16_t>(clamp_i16(dy)));
  e.payload[4] = buttons;
  return e;
}

InputEvent InputEvent::button_state(std::uint8_t buttons, std::uint64_t ts_us) {
  InputEvent e = make(kInputMouseButtons, ts_us);
  e.payload[4] = buttons;
  return e;
}

InputEvent InputEvent::wheel(std::int32_t delta, std::uint64_t ts_us) {
  InputEvent e = make(kInputMouseWheel, ts_us);
  e.put_u16(14, static_cast<std::uint16_t>(clamp_i16(delta)));
  return e;
}

InputEvent InputEvent::key(bool down, std::uint16_t vkey, std::uint8_t scan_code,
                           std::uint8_t key_flags, std::uint64_t ts_us) {
  InputEvent e = make(down ? kInputKeyDown : kInputKeyUp, ts_us);
  e.put_u16(12, vkey);
  e.payload[2] = scan_code;
  e.payload[3] = key_flags;
  return e;
}

InputEvent InputEvent::keyframe_request(std::uint64_t ts_us) {
  return make(kInputKeyframeRequest, ts_us);
}

std::int16_t InputEvent::dx() const { return static_cast<std::int16_t>(get_u16(12)); }
std::int16_t InputEvent::dy() const { return static_cast<std::int16_t>(get_u16(14)); }
std::int16_t InputEvent::wheel_delta() const { return static_cast<std::int16_t>(get_u16(14)); }
std::uint16_t InputEvent::vkey() const { return get_u16(12); }

void InputEvent::put_u16(std::size_t offset, std::uint16_t v) {
  store_le(payload + (offset - kPayloadOffset), v, 2);
}
void InputEvent::put_u32(std::size_t offset, std::uint32_t v) {
  store_le(payload + (offset - kPayloadOffset), v, 4);
}
std::uint16_t InputEvent::get_u16(std::size_t offset) const {
  return static_cast<std::uint16_t>(load_le(payload + (offset - kPayloadOffset), 2));
}
std::uint32_t InputEvent::get_u32(std::size_t offset) const {
  return static_cast<std::uint32_t>(load_le(payload + (offset - kPayloadOffset), 4));
}

void InputEvent::write_to(std::uint8_t* out) const {
  out[0] = version;
  out[1] = kind;
  store_le(out + 2, sequence, 2);
  store_le(out + 4, timestamp_us, 8);
  std::memcpy(out + kPayloadOffset, payload, sizeof(payload));
}

std::array<std::uint8_t, kInputEventSize> InputEvent::to_bytes() const {
  std::array<std::uint8_t, kInputEventSize> out{};
  write_to(out.data());
  return out;
}

InputEvent InputEvent::from_bytes(const std::uint8_t* in) {
  InputEvent e;
  e.version = in[0];
  e.kind = in[1];
  e.sequence = static_cast<std::uint16_t>(load_le(in + 2, 2));
  e.timestamp_us = load_le(in + 4, 8);
  std::memcpy(e.payload, in + kPayloadOffset, sizeof(e.payload));
  return e;
}

}  // namespace ov
