/*
 * Checks TimingWindow, a time-bounded window of samples whose summary gives count, mean and
 * nearest-rank p99. It also checks how PipelineFigures are turned into labelled rows by
 * diagnostics_rows and into one text line by diagnostics_line. Timestamps are in microseconds, so
 * a window of 1'000'000 covers one second.
 */
#include "session/pipeline_diagnostics.h"

#include <gtest/gtest.h>

#include <string>

namespace ov {
namespace {

TEST(TimingWindow, MeanAndP99OverTheLastSecond) {
  const struct {
    std::vector<double> values;
    double mean;
    double p99;
  } cases[] = {
      {{5.0}, 5.0, 5.0},
      {{1.0, 2.0, 3.0, 4.0}, 2.5, 4.0},
      // 100 samples 1..100: nearest rank 99 is 99.
      {[] {
         std::vector<double> v;
         // Values are pushed in descending order, so a p99 of 99 can only come from a sorted copy,
         // not from insertion order.
         for (int i = 100; i >= 1; --i) v.push_back(i);
         return v;
       }(),
       50.5, 99.0},
  };
  for (const auto& c : cases) {
    TimingWindow w;
    // Samples get consecutive timestamps, and the summary is taken one tick after the last one, so
    // every sample is still inside the default window.
    std::uint64_t t = 10'000'000;
    for (double v : c.values) w.add(t++, v);
    const auto s = w.summary(t);
    EXPECT_EQ(s.count, c.values.size());
    EXPECT_DOUBLE_EQ(s.mean, c.mean);
    EXPECT_DOUBLE_EQ(s.p99, c.p99);
  }
}

TEST(TimingWindow, OlderSamplesLeaveTheWindowAndCapacityOverwritesTheOldest) {
  TimingWindow w(1'000'000);
  w.add(1'000'000, 100.0);  // 1.5 s before "now"
  w.add(2'000'000, 2.0);
  w.add(2'400'000, 4.0);
  // With a 1'000'000 window ending at 2'500'000, the sample at 1'000'000 is 1.5 s old and drops
  // out, leaving the mean of 2 and 4, which is 3.
  auto s = w.summary(2'500'000);
  EXPECT_EQ(s.count, 2u);
  EXPECT_DOUBLE_EQ(s.mean, 3.0);
  // Both remaining samples are now older than one second, and an empty summary reports a count of
  // 0 and a mean of 0.
  EXPECT_EQ(w.summary(5'000'000).count, 0u);
  EXPECT_DOUBLE_EQ(w.summary(5'000'000).mean, 0.0);

  TimingWindow full(1'000'000);
  for (std::size_t i = 0; i < TimingWindow::kCapacity; ++i) full.add(3'000'000, 1.0);
  // These twenty samples overwrite the oldest 1.0 samples, so the count stays at kCapacity. Their
  // share is above 1 %, so the nearest-rank p99 falls on 9.0.
  for (int i = 0; i < 20; ++i) full.add(3'000'001, 9.0);  // 2 % of the samples
  s = full.summary(3'000'001);
  EXPECT_EQ(s.count, TimingWindow::kCapacity);
  EXPECT_DOUBLE_EQ(s.p99, 9.0);
}

TEST(DiagnosticsRows, EveryFigureHasItsLineAndTheLogLineCarriesThemAll) {
  PipelineFigures f;
  f.decode_ms = {60, 1.25, 3.5};
  f.render_ms = {60, 7.0, 11.0};
  f.received_fps = 61;
  f.presented_fps = 59;
  f.decrypt_failures = 1;
  f.runts = 2;
  f.malformed = 3;
  f.stale = 4;
  f.superseded = 5;
  f.withheld = 6;
  f.chain_broken = 7;
  f.xor_repairs = 8;
  f.fountain_repairs = 9;
  f.keyframe_requests = 10;
  f.audio_queue_ms = 41.6;
  f.audio_underruns = 11;
  f.audio_drops = 12;
  f.decoder = "VAAPI";
  f.codec = "AV1";
  const auto rows = diagnostics_rows(f);
  auto value = [&](const std::string& label) {
    for (const auto& [l, v] : rows)
      if (l == label) return v;
    return std::string("<missing>");
  };
  EXPECT_EQ(value("Decoder"), "VAAPI AV1");
  // Times are printed with one decimal, so 1.25 shows as 1.2.
  EXPECT_EQ(value("Decode"), "1.2 ms / p99 3.5 ms");
  EXPECT_EQ(value("Render"), "7.0 ms / p99 11.0 ms");
  // A timing figure with a zero count prints as a single dash instead of numbers.
  EXPECT_EQ(value("Complete to present"), "-");  // no samples
  EXPECT_EQ(value("Frames received / presented"), "61 / 59 fps");
  EXPECT_EQ(value("Dropped: decrypt / runt / bad"), "1 / 2 / 3");
  EXPECT_EQ(value("Dropped: stale / superseded"), "4 / 5");
  EXPECT_EQ(value("Dropped: withheld / chain"), "6 / 7");
  EXPECT_EQ(value("FEC repairs: XOR / fountain"), "8 / 9");
  EXPECT_EQ(value("Keyframe requests"), "10");
  // The audio queue is shown in whole milliseconds, so 41.6 becomes 42.
  EXPECT_EQ(value("Audio queue"), "42 ms, 11 underruns, 12 drops");
  const std::string line = diagnostics_line(f);
  // Each row must appear in the log line in the form "label: value", so a row missing from the
  // line names its label in the failure.
  for (const auto& [l, v] : rows) EXPECT_NE(line.find(l + ": " + v), std::string::npos) << l;
}

}  // namespace
}  // namespace ov
