/*
 * Keeps a bounded, mutex-guarded queue of interleaved float samples between a producing and a
 * consuming thread. read_pos_ and write_pos_ only ever grow, so their difference is the fill, and
 * each is taken modulo kCapacity to index ring_. push applies the drop and overwrite rules before
 * copying. pull decides priming and reads with fades. On an underrun it drains the ring and drops
 * back to not primed, so output stays silent until kPrimeThreshold samples have queued again.
 */
#include "media/audio_ring.h"

#include "media/platform_media.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

namespace ov {

AudioRing::AudioRing() : ring_(kCapacity, 0.0f) {}

std::uint64_t AudioRing::fill() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return write_pos_ - read_pos_;
}

bool AudioRing::primed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return primed_;
}

void AudioRing::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Moving read_pos_ up to write_pos_, instead of zeroing both, keeps the two positions monotonic.
  read_pos_ = write_pos_;
  primed_ = false;
  soft_cap_count_ = 0;
  fade_in_remaining_ = 0;
}

void AudioRing::push(const float* samples, std::uint32_t frames) {
  if (samples == nullptr || frames == 0) return;
  std::uint64_t n = static_cast<std::uint64_t>(frames) * kChannels;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t fill = write_pos_ - read_pos_;

  if (primed_) {
    bool drop = false;
    // Above 80 ms a packet is dropped on every 25th push in a row, and on any push while above 140
    // ms. Falling to 80 ms or less restarts the count.
    if (fill > kSoftCap) {
      if (++soft_cap_count_ >= kSoftCapPushes) {
        soft_cap_count_ = 0;
        drop = true;
      } else {
        drop = fill > kHardCap;
      }
    } else {
      soft_cap_count_ = 0;
    }
    if (drop) {
      const std::uint32_t total = dropped_packets_.fetch_add(1) + 1;
      if (total == 1 || total % 500 == 0)
        spdlog::info("{}: queue at {} ms - dropped a packet (total={})", media_names::kAudioPlayer,
                     fill / kSamplesPerMs, total);
      return;
    }
  } else {
    soft_cap_count_ = 0;
  }

  // Example: a fill of 23000 and a 2000-sample packet advance read_pos_ by 1000, which discards
  // the oldest samples so that the new ones fit.
  if (n + fill > kCapacity) {
    if (n > kCapacity) {
      samples += n - kCapacity;  // keep the packet's last kCapacity samples
      n = kCapacity;
      read_pos_ = write_pos_;
    } else {
      read_pos_ += n + fill - kCapacity;
    }
    const std::uint32_t total = overruns_.fetch_add(1) + 1;
    if (total == 1 || total % 100 == 0)
      spdlog::warn("{}: ring overrun — dropped oldest samples (total={})", media_names::kAudioPlayer, total);
  }

  // Copy in at most two runs around the end of the ring.
  std::uint64_t pos = write_pos_ % kCapacity;
  const std::uint64_t first = std::min(n, kCapacity - pos);
  std::memcpy(ring_.data() + pos, samples, first * sizeof(float));
  if (n > first) std::memcpy(ring_.data(), samples + first, (n - first) * sizeof(float));
  write_pos_ += n;
}

void AudioRing::pull(float* out, std::size_t samples) {
  if (out == nullptr || samples == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t need = samples;
  const std::uint64_t fill = write_pos_ - read_pos_;

  if (!primed_ && fill >= kPrimeThreshold) {
    primed_ = true;
    fade_in_remaining_ = kFadeLen;
  }
  if (!primed_) {
    std::fill(out, out + samples, 0.0f);
    return;
  }

  if (fill >= need) {
    for (std::uint64_t i = 0; i < need; ++i) {
      float s = ring_[(read_pos_ + i) % kCapacity];
      // The gain runs from 1/193 on the first sample to 192/193 on the 192nd, then stays at 1.
      if (fade_in_remaining_ > 0) {
        s = static_cast<float>(
            s * (1.0 - static_cast<double>(fade_in_remaining_) / static_cast<double>(kFadeLen + 1)));
        --fade_in_remaining_;
      }
      out[i] = s;
    }
    read_pos_ += need;
    return;
  }

  // Underrun: play what is left with a fade-out over its last m samples.
  const std::uint64_t m = std::min(kFadeLen, fill);
  for (std::uint64_t i = 0; i < fill; ++i) {
    float s = ring_[(read_pos_ + i) % kCapacity];
    // The gain falls from m/(m+1) to 1/(m+1) at the last sample. With a fill of 100, all 100
    // samples are faded.
    if (i >= fill - m)
      s = static_cast<float>(s * static_cast<double>(fill - i) / static_cast<double>(m + 1));
    out[i] = s;
  }
  std::fill(out + fill, out + samples, 0.0f);
  read_pos_ += fill;
  primed_ = false;
  fade_in_remaining_ = 0;
  underruns_.fetch_add(1);
}

}  // namespace ov
