#pragma once
// The arithmetic of the stats reporter's measurement windows, kept free of
// timers and locks so each figure can be checked on its own.
#include <cstdint>

namespace ov {

// Video packet loss: packets the frames seen should have had against packets
// that arrived. A frame's count is added each time the frame id changes.
class LossWindow {
 public:
  void on_packet(std::uint32_t frame_id, std::uint16_t packet_count);
  // Loss of the window in percent (0 when nothing was expected); starts the next window.
  float take();
  std::uint64_t expected() const { return expected_; }
  std::uint64_t received() const { return received_; }
  std::uint64_t previous_expected() const { return prev_expected_; }
  std::uint64_t previous_received() const { return prev_received_; }

 private:
  std::uint64_t expected_ = 0;
  std::uint64_t received_ = 0;
  std::uint32_t last_frame_id_ = 0xFFFFFFFFu;
  std::uint64_t prev_expected_ = 0;
  std::uint64_t prev_received_ = 0;
};

// Packet-arrival jitter: standard deviation of the inter-arrival gaps in ms,
// divided by the arrival count.
class JitterWindow {
 public:
  void on_arrival(std::int64_t now_ns);
  float take();
  std::uint64_t arrivals() const { return arrivals_; }

 private:
  std::int64_t last_arrival_ns_ = 0;
  double gap_sum_ = 0.0;
  double gap_sum_sq_ = 0.0;
  std::uint64_t arrivals_ = 0;
};

// Exponential smoothing of ping round trips: the first sample (or while the
// value is still about zero) is taken as is, later ones with weight 0.3.
class RttSmoother {
 public:
  float add(float rtt_ms);
  float value() const { return value_; }

 private:
  float value_ = 0.0f;
};

// Decoded frames per second over dt seconds; 0 when dt is 1 ms or less.
float decoded_fps(std::uint32_t frames, double dt_seconds);

}  // namespace ov
