/*
 * FrameLog is a shared record that both doubles write into by reference, so it must outlive them.
 * PassThroughDecoder copies each payload, frame id and keyframe flag under the log's mutex, then
 * returns an NV12 DecodedFrame whose first plane points at the caller's input buffer.
 * RecordingRenderer only counts rendered pictures, presents and resizes in atomics, so tests can
 * read those without taking the mutex.
 */
#pragma once
// Headless stand-ins for the renderer and the decoder, so the session's
// wiring can be driven without a display or a codec: the decoder hands each
// complete frame through as a "picture", the renderer records what reached it.
#include "media/renderer.h"
#include "media/video_decoder.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace ov::test {

struct FrameLog {
  std::mutex mutex;
  // These three vectors are parallel: each decode call appends one entry to each of them, at the
  // same index.
  std::vector<std::uint32_t> decoded_ids;
  std::vector<std::vector<std::uint8_t>> decoded_bytes;
  std::vector<bool> keyframes;
  std::atomic<int> rendered{0};
  std::atomic<int> presented{0};
  std::atomic<int> resized{0};

  std::size_t decoded() {
    std::lock_guard<std::mutex> lock(mutex);
    return decoded_ids.size();
  }
};

class PassThroughDecoder : public IVideoDecoder {
 public:
  explicit PassThroughDecoder(FrameLog& log) : log_(log) {}
  // Accepts any size and ignores the codec value and the device pointer.
  bool initialize(std::uint32_t, std::uint32_t w, std::uint32_t h, void*) override {
    w_ = w;
    h_ = h;
    return true;
  }
  DecodedFrame decode(const std::uint8_t* data, std::size_t size, std::uint32_t frame_id, bool keyframe) override {
    {
      std::lock_guard<std::mutex> lock(log_.mutex);
      log_.decoded_ids.push_back(frame_id);
      log_.decoded_bytes.emplace_back(data, data + size);
      log_.keyframes.push_back(keyframe);
    }
    DecodedFrame f;
    f.format = DecodedFrame::Format::NV12;
    // Only the first plane is set; it points into the caller's data instead of a copy, so it is
    // valid only as long as that buffer is.
    f.planes[0] = data;
    f.frame_id = frame_id;
    f.width = w_;
    f.height = h_;
    f.keyframe = keyframe;
    return f;
  }
  void shutdown() override {}
  // Codec values below 3 count as supported; any other value is refused.
  bool supports_codec(std::uint32_t c) const override { return c < 3; }
  const char* name() const override { return "PassThrough"; }
  void set_idr_request_callback(std::function<void()> cb) override { idr_ = std::move(cb); }
  // Lets a test fire the callback that the session registered; it does nothing if none was set.
  void request_idr() {
    if (idr_) idr_();
  }

 private:
  FrameLog& log_;
  std::uint32_t w_ = 0, h_ = 0;
  std::function<void()> idr_;
};

class RecordingRenderer : public IRenderer {
 public:
  explicit RecordingRenderer(FrameLog& log) : log_(log) {}
  bool initialize(SDL_Window*, std::uint32_t, std::uint32_t) override { return true; }
  float render_frame(const DecodedFrame& f) override {
    // Only frames with a picture are counted; the returned value is always 1.0.
    if (f.has_picture()) log_.rendered++;
    return 1.0f;
  }
  void clear() override {}
  // Redraw succeeds once at least one picture has been rendered.
  bool redraw_last_frame() override { return log_.rendered > 0; }
  void bind_overlay_target() override {}
  void present() override { log_.presented++; }
  void resize(std::uint32_t, std::uint32_t) override { log_.resized++; }
  void shutdown() override {}
  void* device() const override { return nullptr; }
  const char* name() const override { return "Recording"; }

 private:
  FrameLog& log_;
};

}  // namespace ov::test
