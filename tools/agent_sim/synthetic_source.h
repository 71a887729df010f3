#pragma once
// A synthetic video source for transport tests: every frame carries its
// number and a checksum so a receiver can prove it got each frame
// byte-exact, without any codec in the way.
//
// Frame layout (little-endian):
//   0  4  "OVSF"
//   4  4  frame number (0, 1, 2, ...)
//   8  4  total length L of the frame in bytes (>= 20)
//   12 1  1 = keyframe, else 0
//   13 3  zero
//   16 4  FNV-1a (32-bit) of bytes 20 .. L-1
//   20 .. body: byte i (counted from the frame start) = (number * 131 + i * 7 + (i >> 8)) & 0xff
// A receiver that repaired a lost last packet from parity may see zero bytes
// after L; the first L bytes are always the original.
#include <cstdint>
#include <vector>

namespace sim {

struct SyntheticFrame {
  std::uint32_t number = 0;
  bool keyframe = false;
  std::vector<std::uint8_t> bytes;
};

struct SyntheticConfig {
  std::uint32_t frame_bytes = 6000;    // non-key frames
  std::uint32_t keyframe_bytes = 0;    // 0: same as frame_bytes
  std::uint32_t gop = 60;              // a keyframe every gop frames (0: only the first and on request)
  double fps = 60.0;
};

// Bytes of a frame that splits into exactly `packets` payloads of at most
// 1162 bytes, the last one shorter than the others.
std::uint32_t bytes_for_packets(std::uint32_t packets);

class SyntheticSource {
 public:
  explicit SyntheticSource(SyntheticConfig config);
  SyntheticFrame next();
  // The next frame is a keyframe.
  void request_keyframe() { force_key_ = true; }
  double fps() const { return config_.fps; }
  std::uint32_t frames_made() const { return number_; }

  static std::uint32_t fnv1a(const std::uint8_t* data, std::size_t n);
  static std::uint8_t body_byte(std::uint32_t number, std::size_t i) {
    return static_cast<std::uint8_t>(number * 131u + i * 7u + (i >> 8));
  }

 private:
  SyntheticConfig config_;
  std::uint32_t number_ = 0;
  bool force_key_ = true;
};

}  // namespace sim
