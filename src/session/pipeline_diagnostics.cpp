/*
 * Keeps bounded, time-limited samples of per-frame timings and reduces them to a count, mean and
 * 99th percentile, then formats a PipelineFigures record as labelled rows or one log line. add and
 * summary share one mutex; summary copies the matching values under it and computes outside it.
 */
#include "session/pipeline_diagnostics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ov {

// The vector fills up to kCapacity; after that next_ walks it as a ring, overwriting the oldest
// slot. Example: the 1025th sample replaces index 0, and next_ becomes 1.
void TimingWindow::add(std::uint64_t now_us, double value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (samples_.size() < kCapacity) {
    samples_.push_back({now_us, value});
  } else {
    samples_[next_] = {now_us, value};
    next_ = (next_ + 1) % kCapacity;
  }
}

TimingWindow::Summary TimingWindow::summary(std::uint64_t now_us) const {
  std::vector<double> values;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    values.reserve(samples_.size());
    for (const Sample& s : samples_) {
      // A sample counts only if it is not in the future and is at most span_us_ old. The first
      // test also stops the unsigned subtraction from wrapping.
      if (s.at <= now_us && now_us - s.at <= span_us_) values.push_back(s.value);
    }
  }
  Summary out;
  out.count = values.size();
  if (values.empty()) return out;
  double sum = 0.0;
  for (double v : values) sum += v;
  out.mean = sum / static_cast<double>(values.size());
  // Nearest rank: the smallest value with at least 99 % of the samples at or below it.
  const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(values.size())));
  const std::size_t k = std::max<std::size_t>(rank, 1) - 1;
  // nth_element reorders only the local copy, placing the k-th smallest value at index k.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  out.p99 = values[k];
  return out;
}

namespace {

std::string timing(const TimingWindow::Summary& s) {
  // "-" marks a timing with no samples inside the span.
  if (s.count == 0) return "-";
  char text[96];
  std::snprintf(text, sizeof text, "%.1f ms / p99 %.1f ms", s.mean, s.p99);
  return text;
}

std::string rates(double received, double presented) {
  char text[96];
  std::snprintf(text, sizeof text, "%.0f / %.0f fps", received, presented);
  return text;
}

std::string num(std::uint64_t v) { return std::to_string(v); }

}  // namespace

std::vector<std::pair<std::string, std::string>> diagnostics_rows(const PipelineFigures& f) {
  std::vector<std::pair<std::string, std::string>> rows;
  rows.emplace_back("Decoder", f.decoder + " " + f.codec);
  rows.emplace_back("Decode", timing(f.decode_ms));
  rows.emplace_back("Render", timing(f.render_ms));
  rows.emplace_back("Complete to present", timing(f.present_ms));
  rows.emplace_back("Frame assembly", timing(f.assembly_ms));
  rows.emplace_back("Frames received / presented", rates(f.received_fps, f.presented_fps));
  rows.emplace_back("Dropped: decrypt / runt / bad", num(f.decrypt_failures) + " / " + num(f.runts) + " / " +
                                                          num(f.malformed));
  rows.emplace_back("Dropped: stale / superseded", num(f.stale) + " / " + num(f.superseded));
  rows.emplace_back("Dropped: withheld / chain", num(f.withheld) + " / " + num(f.chain_broken));
  rows.emplace_back("FEC repairs: XOR / fountain", num(f.xor_repairs) + " / " + num(f.fountain_repairs));
  rows.emplace_back("Keyframe requests", num(f.keyframe_requests));
  char audio[96];
  // The two audio counters are 32-bit unsigned, matching %u.
  std::snprintf(audio, sizeof audio, "%.0f ms, %u underruns, %u drops", f.audio_queue_ms, f.audio_underruns,
                f.audio_drops);
  rows.emplace_back("Audio queue", audio);
  return rows;
}

std::string diagnostics_line(const PipelineFigures& f) {
  std::string line;
  // Rows are joined as "label: value" with "; " between them, for example "Decode: 2.1 ms / p99
  // 3.4 ms; Render: -".
  for (const auto& [label, value] : diagnostics_rows(f)) {
    if (!line.empty()) line += "; ";
    line += label + ": " + value;
  }
  return line;
}

}  // namespace ov
