/*
 * Builds the synthetic frames. Each call to next advances the frame counter and picks the keyframe
 * or regular size. It then writes the header and a body derived from frame number and offset, and
 * stores the body's FNV-1a checksum last. force_key_ starts true, so frame 0 is a keyframe even
 * with gop 0.
 */
#include "synthetic_source.h"

#include <algorithm>

namespace sim {

namespace {

void put32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
  // Little-endian: the lowest byte goes first.
  for (int i = 0; i < 4; ++i) b[off + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::uint32_t bytes_for_packets(std::uint32_t packets) {
  if (packets == 0) packets = 1;
  // n-1 full 1162-byte payloads plus 581 bytes leave the last payload half full; e.g. 3 packets
  // give 2*1162+581 = 2905 bytes.
  return std::max<std::uint32_t>(20, (packets - 1) * 1162u + 581u);
}

SyntheticSource::SyntheticSource(SyntheticConfig config) : config_(config) {
  // next writes bytes 0..19 unconditionally, so no frame may be shorter than its 20-byte header.
  config_.frame_bytes = std::max<std::uint32_t>(config_.frame_bytes, 20);
  if (config_.keyframe_bytes == 0) config_.keyframe_bytes = config_.frame_bytes;
  config_.keyframe_bytes = std::max<std::uint32_t>(config_.keyframe_bytes, 20);
  if (config_.fps <= 0.0) config_.fps = 60.0;
}

std::uint32_t SyntheticSource::fnv1a(const std::uint8_t* data, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= data[i];
    h *= 16777619u;
  }
  return h;
}

SyntheticFrame SyntheticSource::next() {
  SyntheticFrame f;
  f.number = number_++;
  f.keyframe = force_key_ || (config_.gop > 0 && f.number % config_.gop == 0);
  force_key_ = false;
  const std::uint32_t size = f.keyframe ? config_.keyframe_bytes : config_.frame_bytes;
  f.bytes.assign(size, 0);
  f.bytes[0] = 'O';
  f.bytes[1] = 'V';
  f.bytes[2] = 'S';
  f.bytes[3] = 'F';
  put32(f.bytes, 4, f.number);
  put32(f.bytes, 8, size);
  f.bytes[12] = f.keyframe ? 1 : 0;
  for (std::size_t i = 20; i < size; ++i) f.bytes[i] = body_byte(f.number, i);
  put32(f.bytes, 16, fnv1a(f.bytes.data() + 20, size - 20));
  return f;
}

}  // namespace sim
