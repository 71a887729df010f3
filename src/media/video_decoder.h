#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace ov {

// A non-owning view of the decoder's current picture. Valid until the next
// call of `decode` (or `shutdown`) on the decoder that returned it.
struct DecodedFrame {
  enum class Format : std::uint8_t { None, NV12, YUV420P };

  const std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};
  Format format = Format::None;
  std::uint32_t frame_id = 0;
  std::uint64_t decoded_at_us = 0;  // 0 when no picture came out
  std::uint32_t width = 0;          // decoder's current picture size
  std::uint32_t height = 0;
  bool keyframe = false;
  bool full_range = false;  // JPEG/full range signalled by the stream
  bool bt709 = false;       // BT.709 matrix signalled by the stream (else BT.601)

  bool has_picture() const { return format != Format::None; }
};

// Turns one complete encoded frame into one picture, in the same call.
class IVideoDecoder {
 public:
  virtual ~IVideoDecoder() = default;
  // codec: 0 H.264, 1 HEVC, 2 AV1. shared_device: the renderer's device
  // (its GL context), may be null.
  virtual bool initialize(std::uint32_t codec, std::uint32_t width, std::uint32_t height,
                          void* shared_device) = 0;
  virtual DecodedFrame decode(const std::uint8_t* data, std::size_t size, std::uint32_t frame_id,
                              bool keyframe) = 0;
  virtual void shutdown() = 0;
  virtual bool supports_codec(std::uint32_t codec) const = 0;
  virtual const char* name() const = 0;
  // Asks the session for a keyframe; set right after a successful initialize.
  virtual void set_idr_request_callback(std::function<void()> callback) = 0;
};

}  // namespace ov
