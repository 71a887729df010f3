#pragma once
// Where the time and the frames of a stream go: per-frame timings of the
// last second (decode, render, frame complete → present, assembly) and the
// pipeline's counters, gathered into one record for the overlay's
// diagnostics view and the periodic log line. Timings are added once per
// frame; nothing here runs per packet.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ov {

// Samples of one timing over the last `span` microseconds: count, mean and
// 99th percentile. Keeps at most kCapacity samples (older ones are
// overwritten first).
class TimingWindow {
 public:
  static constexpr std::size_t kCapacity = 1024;
  struct Summary {
    std::size_t count = 0;
    double mean = 0.0;
    double p99 = 0.0;
  };

  explicit TimingWindow(std::uint64_t span_us = 1'000'000) : span_us_(span_us) { samples_.reserve(kCapacity); }
  void add(std::uint64_t now_us, double value);
  Summary summary(std::uint64_t now_us) const;

 private:
  struct Sample {
    std::uint64_t at;
    double value;
  };
  std::uint64_t span_us_;
  mutable std::mutex mutex_;
  std::vector<Sample> samples_;
  std::size_t next_ = 0;
};

struct PipelineFigures {
  TimingWindow::Summary decode_ms;
  TimingWindow::Summary render_ms;    // draw, overlay and present of one frame
  TimingWindow::Summary present_ms;   // frame complete → presented
  TimingWindow::Summary assembly_ms;  // first packet → frame complete
  double received_fps = 0.0;          // frames handed to the decoder in the last second
  double presented_fps = 0.0;         // frames presented in the last second
  std::uint64_t decrypt_failures = 0;
  std::uint64_t runts = 0;
  std::uint64_t malformed = 0;
  std::uint64_t stale = 0;
  std::uint64_t superseded = 0;
  std::uint64_t withheld = 0;
  std::uint64_t chain_broken = 0;
  std::uint64_t evicted = 0;
  std::uint64_t xor_repairs = 0;
  std::uint64_t fountain_repairs = 0;
  std::uint64_t keyframe_requests = 0;
  double audio_queue_ms = 0.0;
  std::uint32_t audio_underruns = 0;
  std::uint32_t audio_drops = 0;
  std::string decoder;
  std::string codec;
};

// The figures as labelled lines of the diagnostics view.
std::vector<std::pair<std::string, std::string>> diagnostics_rows(const PipelineFigures& f);
// The same figures on one line for the log.
std::string diagnostics_line(const PipelineFigures& f);

}  // namespace ov
