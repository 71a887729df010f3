#pragma once
// The session's video source: a thread that encodes the test picture at the
// configured frame rate and hands each access unit to a sink (the
// packetizer). Keyframes on request (control `request_idr`, input keyframe
// request) and on the encoder's own interval.
#include "video_encoder.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

class VideoSource {
 public:
  // frame_number counts the frames handed over from 1 without gaps (the
  // picture shows its own count, which equals it while the encoder holds
  // nothing back); capture_us is the steady
  // clock (microseconds) when the picture was taken, for latency stamps.
  using Sink = std::function<void(std::uint32_t frame_number, const EncodedVideoFrame& frame,
                                  std::uint64_t capture_us)>;

  VideoSource(VideoEncoderConfig config, Sink sink);
  ~VideoSource();
  VideoSource(const VideoSource&) = delete;
  VideoSource& operator=(const VideoSource&) = delete;

  // Opens the encoder and starts the frame thread; false with `error` set
  // when the encoder cannot be opened.
  bool start(std::string& error);
  void stop();
  // The next frame is a keyframe.
  void request_keyframe();
  // The control channel's bitrate change; false when the encoder keeps its rate.
  bool set_bitrate(int kbps);

  std::uint64_t frames_sent() const { return frames_sent_.load(); }
  std::uint64_t keyframes_sent() const { return keyframes_sent_.load(); }
  std::string encoder_name() const;

 private:
  void run();

  VideoEncoderConfig config_;
  Sink sink_;
  VideoEncoder encoder_;
  mutable std::mutex encoder_mutex_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> keyframe_requested_{false};
  std::atomic<std::uint64_t> frames_sent_{0};
  std::atomic<std::uint64_t> keyframes_sent_{0};
};

}  // namespace sim
