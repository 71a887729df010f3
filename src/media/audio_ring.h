#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace ov {

// The player's sample queue between the thread that decodes audio (push)
// and the device's playback thread (pull). Keeps latency bounded: waits for
// 40 ms before (re)starting, drops whole packets above 140 ms or above 80 ms
// sustained over 25 pushes, overwrites the oldest samples when full, fades
// in after every (re)start and fades out on every underrun. Counts are in
// individual channel samples (one stereo frame = 2 samples, 96 = 1 ms).
class AudioRing {
 public:
  static constexpr std::uint64_t kCapacity = 24000;        // 250 ms
  static constexpr std::uint64_t kPrimeThreshold = 3840;   // 40 ms
  static constexpr std::uint64_t kHardCap = 13440;         // 140 ms
  static constexpr std::uint64_t kSoftCap = 7680;          // 80 ms
  static constexpr std::uint32_t kSoftCapPushes = 25;
  static constexpr std::uint64_t kFadeLen = 192;           // 2 ms
  static constexpr std::uint32_t kChannels = 2;
  static constexpr std::uint64_t kSamplesPerMs = 96;

  AudioRing();

  // Queues `frames` interleaved stereo frames (drop, overflow rules apply).
  void push(const float* samples, std::uint32_t frames);
  // Fills `out` with exactly `samples` samples for the device: silence while
  // not primed, ring contents (faded in after priming) while primed, and on
  // an underrun what is left with a fade-out, then silence.
  void pull(float* out, std::size_t samples);
  // Empties the queue and returns to the not-primed state (counters kept).
  void clear();

  std::uint64_t fill() const;
  bool primed() const;
  std::uint32_t underruns() const { return underruns_.load(); }
  std::uint32_t overruns() const { return overruns_.load(); }
  std::uint32_t dropped_packets() const { return dropped_packets_.load(); }

 private:
  mutable std::mutex mutex_;
  std::vector<float> ring_;
  std::uint64_t read_pos_ = 0;
  std::uint64_t write_pos_ = 0;
  std::uint32_t soft_cap_count_ = 0;
  std::uint64_t fade_in_remaining_ = 0;
  bool primed_ = false;
  std::atomic<std::uint32_t> underruns_{0};
  std::atomic<std::uint32_t> overruns_{0};
  std::atomic<std::uint32_t> dropped_packets_{0};
};

}  // namespace ov
