/*
 * Measures one reporting window at a time. The loss and jitter windows collect per packet, and
 * take() returns the window's figure and zeroes the counters for the next window. The round-trip
 * smoother keeps its value across calls, and decoded_fps turns a frame count over an interval into
 * a rate.
 */
#include "session/stats_window.h"

#include <cmath>

namespace ov {

void LossWindow::on_packet(std::uint32_t frame_id, std::uint16_t packet_count) {
  received_ += 1;
  // A frame's packet count is added only when the id differs from the previous packet's, so a
  // frame whose packets arrive back to back is expected once.
  if (frame_id != last_frame_id_) {
    expected_ += packet_count;
    last_frame_id_ = frame_id;
  }
}

float LossWindow::take() {
  float loss = 0.0f;
  if (expected_ > 0) {
    // For example, 4 expected and 3 received gives 1 missing and 25%. More arrivals than expected
    // clamp to 0, not to a wrapped count.
    const std::uint64_t missing = received_ >= expected_ ? 0 : expected_ - received_;
    loss = static_cast<float>(static_cast<double>(missing) * 100.0 / static_cast<double>(expected_));
  }
  prev_expected_ = expected_;
  prev_received_ = received_;
  expected_ = 0;
  received_ = 0;
  return loss;
}

void JitterWindow::on_arrival(std::int64_t now_ns) {
  if (arrivals_ > 0) {
    const double gap = static_cast<double>(now_ns - last_arrival_ns_) / 1'000'000.0;
    gap_sum_ += gap;
    gap_sum_sq_ += gap * gap;
  }
  last_arrival_ns_ = now_ns;
  arrivals_ += 1;
}

float JitterWindow::take() {
  float jitter = 0.0f;
  if (arrivals_ > 1) {
    const double n = static_cast<double>(arrivals_);
    const double mean = gap_sum_ / n;
    // The variance is the mean of the squares minus the squared mean. Rounding can push it a
    // little below zero, which the clamp turns back to 0 before the square root.
    double variance = gap_sum_sq_ / n - mean * mean;
    if (variance < 0.0) variance = 0.0;
    jitter = static_cast<float>(std::sqrt(variance));
  }
  gap_sum_ = 0.0;
  gap_sum_sq_ = 0.0;
  arrivals_ = 0;
  return jitter;
}

float RttSmoother::add(float rtt_ms) {
  // A value still under 0.01 takes the sample whole. Later, a value of 20 ms and a sample of 30 ms
  // give 0.7*20 + 0.3*30 = 23 ms.
  const float alpha = value_ < 0.01f ? 1.0f : 0.3f;
  value_ = (1.0f - alpha) * value_ + alpha * rtt_ms;
  return value_;
}

float decoded_fps(std::uint32_t frames, double dt_seconds) {
  return dt_seconds > 0.001 ? static_cast<float>(static_cast<double>(frames) / dt_seconds) : 0.0f;
}

}  // namespace ov
