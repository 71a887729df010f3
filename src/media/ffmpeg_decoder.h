#pragma once
// libavcodec video decoder of the stream: H.264, HEVC and AV1 access units in,
// one picture out per call. Uses a VA-API device when one opens (pictures are
// copied back to system memory as NV12 for the renderer's upload), otherwise
// software decoding with slice threads. Watches its own health and asks the
// session for a keyframe when submissions keep failing or pictures stop
// coming out.
#include "media/video_decoder.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct AVBufferRef;
struct SwsContext;

namespace ov {

class FfmpegDecoder : public IVideoDecoder {
 public:
  // Microsecond monotonic clock; tests inject their own.
  using Clock = std::function<std::uint64_t()>;

  struct Options {
    // Try a VA-API device first. The default constructor takes it from the
    // environment: OV_HWDEC=0 turns the hardware path off.
    bool allow_hardware = true;
    Clock clock;  // empty: ov::now_us
  };

  // Fault-injection seams for tests; empty: the libavcodec calls. `transfer`,
  // when set, also runs for software pictures (as a hardware copy-back would).
  struct Seams {
    std::function<int(AVCodecContext*, const AVPacket*)> send_packet;
    std::function<int(AVCodecContext*, AVFrame*)> receive_frame;
    std::function<int(AVFrame* dst, const AVFrame* src)> transfer;
    // Treat the decoder as on the hardware path while hardware is allowed,
    // even without a device, so the fallback to software can be driven.
    bool pretend_hardware = false;
  };

  // Failed copy-backs of hardware pictures are logged for the first few,
  // then every kTransferLogEvery-th, with the running count.
  static constexpr std::uint32_t kTransferLogFirst = 3;
  static constexpr std::uint32_t kTransferLogEvery = 100;

  FfmpegDecoder();
  explicit FfmpegDecoder(Options options);
  FfmpegDecoder(Options options, Seams seams);
  ~FfmpegDecoder() override;
  FfmpegDecoder(const FfmpegDecoder&) = delete;
  FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

  bool initialize(std::uint32_t codec, std::uint32_t width, std::uint32_t height,
                  void* shared_device) override;
  // The returned view stays valid until the next decode or shutdown.
  DecodedFrame decode(const std::uint8_t* data, std::size_t size, std::uint32_t frame_id,
                      bool keyframe) override;
  void shutdown() override;
  // True for 0 (H.264), 1 (HEVC), 2 (AV1) when this libavcodec has a decoder.
  bool supports_codec(std::uint32_t codec) const override;
  // "VAAPI" while a VA-API device is in use, else "FFmpeg".
  const char* name() const override;
  void set_idr_request_callback(std::function<void()> callback) override;

  // Counters, for the session's diagnostics and tests.
  std::uint32_t decoded_frames() const;
  std::uint32_t consecutive_errors() const;
  std::uint32_t frames_without_output() const;
  std::uint32_t width() const;
  std::uint32_t height() const;
  bool hardware() const;
  std::uint32_t transfer_failures() const;

  // Reads OV_HWDEC: anything but "0" allows the hardware path.
  static bool hardware_allowed_by_env();

 private:
  bool receive_picture(DecodedFrame& out, std::uint64_t t0);
  bool expose_picture(AVFrame* picture, DecodedFrame& out);
  void request_idr_for_stall(std::uint32_t n);
  void release_locked();
  void shutdown_locked();
  bool initialize_locked(bool allow_hardware);
  void fall_back_to_software_locked(const char* why);
  static void clear_picture(DecodedFrame& out);

  Options options_;
  Seams seams_;
  std::function<void()> idr_request_callback_;
  AVCodecContext* ctx_ = nullptr;
  AVBufferRef* hw_device_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* received_ = nullptr;   // scratch target of avcodec_receive_frame
  AVFrame* current_ = nullptr;    // the picture the last DecodedFrame refers to
  AVFrame* converted_ = nullptr;  // system-memory copy or 8-bit 4:2:0 conversion
  SwsContext* sws_ = nullptr;
  std::uint32_t codec_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool initialized_ = false;
  std::uint32_t consecutive_errors_ = 0;
  std::uint32_t decoded_frames_ = 0;
  std::uint32_t frames_without_output_ = 0;
  std::uint64_t last_idr_request_us_ = 0;
  int last_unsupported_format_ = -1;
  std::uint32_t transfer_failures_ = 0;
  bool hardware_failed_ = false;  // set by a failed hardware step; handled at the end of decode
  bool pretend_hardware_ = false;
  bool hardware_path() const { return hw_device_ != nullptr || pretend_hardware_; }
  mutable std::mutex mutex_;
};

}  // namespace ov
