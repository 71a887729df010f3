#pragma once
// One session's video: the encoded test picture (video_encoder.h) or a
// synthetic source, paced at its frame rate into the media sender. Created
// when a client's session starts, ended with it.
#include "media_sender.h"
#include "options.h"
#include "reporter.h"
#include "synthetic_source.h"
#include "video_encoder.h"

#include <asio.hpp>

#include <array>
#include <memory>
#include <mutex>

namespace sim {

struct VideoOptions {
  SenderConfig sender;
  SyntheticConfig source;
  bool fps_given = false;        // else the client's requested fps is used
  std::uint64_t frame_limit = 0;  // 0: unlimited
  // Encoded test picture (the default) or synthetic frames: --video-source,
  // and synthetic whenever the synthetic frames' sizes are given.
  bool pattern = true;
  VideoEncoderConfig picture;  // the session's settings (session_video_config)
};

// Reads the --video-* options (see kVideoUsage); throws std::invalid_argument on bad values.
VideoOptions parse_video_options(const Options& opts);

class VideoSession : public std::enable_shared_from_this<VideoSession> {
 public:
  static std::shared_ptr<VideoSession> create(asio::io_context& io, VideoOptions options,
                                              const asio::ip::address& bind, std::uint16_t probe_port,
                                              const std::array<std::uint8_t, 32>& key, int auth_fps,
                                              Reporter& reporter);
  // `encoder`: an open encoder of the test picture, or null for synthetic frames.
  VideoSession(asio::io_context& io, const asio::ip::address& bind, std::uint16_t probe_port,
               const std::array<std::uint8_t, 32>& key, SenderConfig sender, SyntheticConfig source,
               std::uint64_t frame_limit, Reporter& reporter, std::unique_ptr<VideoEncoder> encoder = nullptr);

  void start();
  void stop();
  void request_keyframe();
  // The client's video loss (percent) from its statistics event.
  void report_loss(double percent) { sender_.report_loss(percent); }

 private:
  void tick();
  double fps() const;

  Reporter& reporter_;
  MediaSender sender_;
  std::mutex source_mutex_;
  SyntheticSource source_;
  std::unique_ptr<VideoEncoder> encoder_;
  std::uint64_t pictures_ = 0;
  bool keyframe_requested_ = false;
  asio::steady_timer timer_;
  std::chrono::steady_clock::time_point next_;
  std::uint64_t frame_limit_;
  std::atomic<bool> running_{false};
};

extern const char* const kVideoUsage;

}  // namespace sim
