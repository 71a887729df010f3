#pragma once
// Windows video decoder of the stream: a Media Foundation decoder transform
// (H.264, and HEVC where one is registered), bound to the renderer's
// Direct3D 11 device through a DXGI device manager when the transform takes
// it, decoding in software otherwise. Pictures are copied out to system
// memory as NV12 (planar 4:2:0 when the transform offers no NV12) and stay
// valid until the next decode. Pictures the transform holds back come out
// on a later call with the frame id of the frame they belong to. Watches
// its own health and asks the session for a keyframe when submissions keep
// failing or pictures stop coming out. Included by Windows code only.
#include "media/video_decoder.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct IMFTransform;
struct IMFSample;

namespace ov {

class Dxva2Decoder : public IVideoDecoder {
 public:
  // Microsecond monotonic clock; tests inject their own.
  using Clock = std::function<std::uint64_t()>;

  struct Options {
    Clock clock;  // empty: ov::now_us
  };

  // Fault-injection seam for tests; empty: IMFTransform::ProcessInput on
  // stream 0. Returns an HRESULT.
  struct Seams {
    std::function<long(IMFTransform*, IMFSample*)> process_input;
  };

  // Pictures waiting to be handed out beyond this many are dropped (oldest
  // first) and counted: a transform that bursts must not grow the latency.
  static constexpr std::size_t kMaxQueuedPictures = 4;

  Dxva2Decoder();
  explicit Dxva2Decoder(Options options);
  Dxva2Decoder(Options options, Seams seams);
  ~Dxva2Decoder() override;
  Dxva2Decoder(const Dxva2Decoder&) = delete;
  Dxva2Decoder& operator=(const Dxva2Decoder&) = delete;

  // shared_device: the renderer's ID3D11Device, or null (an own device is
  // tried; without one the transform decodes in software).
  bool initialize(std::uint32_t codec, std::uint32_t width, std::uint32_t height,
                  void* shared_device) override;
  DecodedFrame decode(const std::uint8_t* data, std::size_t size, std::uint32_t frame_id,
                      bool keyframe) override;
  void shutdown() override;
  // 0 (H.264) and 1 (HEVC) when a decoder transform for it is registered.
  bool supports_codec(std::uint32_t codec) const override;
  const char* name() const override { return "D3D11VA-MFT"; }
  void set_idr_request_callback(std::function<void()> callback) override;

  // Counters and state, for the session's diagnostics and tests.
  std::uint32_t decoded_frames() const;
  std::uint32_t consecutive_errors() const;
  std::uint32_t frames_without_output() const;
  std::uint32_t dropped_pictures() const;
  // Times the transform was started over after its output failed.
  std::uint32_t restarts() const;
  std::uint32_t width() const;
  std::uint32_t height() const;
  // The transform took the device manager (decodes into GPU textures).
  bool hardware() const;

 private:
  struct Com;  // the COM objects, defined with the Windows headers
  // One decoded picture in system memory, laid out without padding.
  struct Picture {
    std::vector<std::uint8_t> bytes;
    DecodedFrame::Format format = DecodedFrame::Format::None;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t offsets[3] = {0, 0, 0};
    int strides[3] = {0, 0, 0};
    std::uint32_t frame_id = 0;
    bool keyframe = false;
    bool full_range = false;
    bool bt709 = false;
  };
  enum class Output { Picture, Skipped, NeedMoreInput, StreamChanged, Failed };

  bool initialize_locked(void* shared_device);
  bool create_device_locked(void* shared_device);
  bool create_transform_locked();
  bool configure_transform_locked();
  bool restart_transform_locked();
  bool recover_locked(std::uint64_t t0);
  long submit_locked(IMFSample* sample);  // an HRESULT
  bool select_output_type_locked();
  Output process_output_locked(std::uint64_t t0);
  bool copy_out_locked(IMFSample* sample, Picture& picture);
  bool drain_locked(std::uint64_t t0);
  void request_idr_for_failure_locked();
  void hand_out_locked(DecodedFrame& out);
  void request_idr_for_stall_locked(std::uint32_t n);
  void release_locked();
  void shutdown_locked();

  Options options_;
  Seams seams_;
  std::function<void()> idr_request_callback_;
  std::unique_ptr<Com> com_;
  bool mf_started_ = false;
  bool d3d_aware_ = false;        // SET_D3D_MANAGER accepted
  bool provides_samples_ = false;  // the transform allocates its output samples
  std::uint32_t output_sample_size_ = 0;
  DecodedFrame::Format output_format_ = DecodedFrame::Format::None;
  std::uint32_t output_stride_ = 0;  // bytes per luma row in a contiguous buffer
  bool full_range_ = false;
  bool bt709_ = false;
  std::uint32_t codec_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool initialized_ = false;
  std::uint32_t consecutive_errors_ = 0;
  std::uint32_t decoded_frames_ = 0;
  std::uint32_t frames_without_output_ = 0;
  std::uint32_t dropped_pictures_ = 0;
  std::uint32_t restarts_ = 0;
  bool restart_pending_ = false;  // output failed: start over at the next keyframe
  std::uint64_t last_idr_request_us_ = 0;
  std::deque<Picture> ready_;        // pictures not handed out yet, oldest first
  Picture current_;                  // the picture the last DecodedFrame refers to
  std::vector<std::vector<std::uint8_t>> spare_;  // picture buffers to reuse
  mutable std::mutex mutex_;
  mutable std::mutex support_mutex_;
  mutable int supported_[2] = {-1, -1};  // supports_codec answers: -1 not asked yet
};

}  // namespace ov
