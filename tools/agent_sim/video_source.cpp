/*
 * Runs the encoder on its own thread at a fixed frame rate and passes each non-empty access unit
 * to the sink. start opens the encoder under encoder_mutex_ before launching run. set_bitrate and
 * encoder_name take the same mutex, so other threads can call them while run encodes. Keyframe
 * requests go through an atomic flag that run consumes on the next picture.
 */
#include "video_source.h"

#include <chrono>
#include <cstdio>
#include <exception>

namespace sim {
namespace {

std::uint64_t steady_us() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

VideoSource::VideoSource(VideoEncoderConfig config, Sink sink)
    : config_(config), sink_(std::move(sink)) {}

VideoSource::~VideoSource() { stop(); }

bool VideoSource::start(std::string& error) {
  // Stopping first joins any earlier thread before the encoder is reopened under it.
  stop();
  {
    std::lock_guard<std::mutex> lock(encoder_mutex_);
    if (!encoder_.open(config_, error)) return false;
  }
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return true;
}

void VideoSource::stop() {
  running_ = false;
  // The join can wait up to one frame period plus an encode and a sink call, because run checks
  // running_ only at the top of each loop.
  if (thread_.joinable()) thread_.join();
}

void VideoSource::request_keyframe() { keyframe_requested_ = true; }

bool VideoSource::set_bitrate(int kbps) {
  std::lock_guard<std::mutex> lock(encoder_mutex_);
  return encoder_.set_bitrate(kbps);
}

std::string VideoSource::encoder_name() const {
  std::lock_guard<std::mutex> lock(encoder_mutex_);
  return encoder_.encoder_name();
}

void VideoSource::run() {
  using clock = std::chrono::steady_clock;
  // Integer division: 60 fps gives 16,666 µs. fps is at least 1 here, because start launches run
  // only after open has accepted the config.
  const auto period = std::chrono::microseconds(1'000'000 / config_.fps);
  auto next = clock::now();
  std::uint64_t picture = 0;      // painted into the picture
  std::uint32_t frame_number = 0;  // frames handed to the sink, no gaps
  while (running_) {
    const std::uint64_t capture_us = steady_us();
    EncodedVideoFrame frame;
    {
      std::lock_guard<std::mutex> lock(encoder_mutex_);
      // exchange consumes the request atomically, so a request that arrives after this point is
      // kept for the next picture.
      frame = encoder_.encode(++picture, keyframe_requested_.exchange(false));
    }
    if (!frame.bitstream.empty()) {
      try {
        // frame_number advances only for non-empty frames, so the sink sees 1, 2, 3 without gaps.
        // A throwing sink is logged, the thread keeps running, and the frame is still counted as
        // sent.
        sink_(++frame_number, frame, capture_us);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "ov-agent-sim: video sink: %s\n", e.what());
      }
      ++frames_sent_;
      if (frame.keyframe) ++keyframes_sent_;
    }
    // Fixed cadence; after a stall (slow encode) resume from now instead of
    // bursting to catch up.
    next += period;
    const auto now = clock::now();
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace sim
