#include "media/audio_ring.h"
#include "media/platform_media.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ov {
namespace {

constexpr float kFadeDen = static_cast<float>(AudioRing::kFadeLen + 1);  // 193

// Pushes `samples` samples (an even count) numbered from `first`, so every
// pulled sample can be traced back to its position in the stream.
void push_ramp(AudioRing& ring, std::uint64_t first, std::uint64_t samples) {
  std::vector<float> v(samples);
  for (std::uint64_t i = 0; i < samples; ++i) v[i] = static_cast<float>(first + i);
  ring.push(v.data(), static_cast<std::uint32_t>(samples / 2));
}

void push_const(AudioRing& ring, std::uint64_t samples, float value = 1.0f) {
  std::vector<float> v(samples, value);
  ring.push(v.data(), static_cast<std::uint32_t>(samples / 2));
}

std::vector<float> pull(AudioRing& ring, std::size_t samples) {
  std::vector<float> out(samples, -99.0f);
  ring.pull(out.data(), samples);
  return out;
}

// Fills to `fill` samples and primes with a pull of 2 samples.
void prime_with(AudioRing& ring, std::uint64_t fill) {
  push_const(ring, fill + 2);
  pull(ring, 2);
  ASSERT_TRUE(ring.primed());
  ASSERT_EQ(ring.fill(), fill);
}

TEST(AudioRingTest, SilenceUntilPrimedThenFadeInWithExactMultipliers) {
  AudioRing ring;
  push_const(ring, 3838);
  auto out = pull(ring, 960);
  for (float s : out) ASSERT_EQ(s, 0.0f);
  EXPECT_FALSE(ring.primed());
  EXPECT_EQ(ring.fill(), 3838u) << "nothing is consumed while not primed";

  push_const(ring, 2);  // fill 3840: the threshold
  // The fade-in spans pulls: 100 samples, then 200.
  auto a = pull(ring, 100);
  auto b = pull(ring, 200);
  EXPECT_TRUE(ring.primed());
  std::vector<float> all(a);
  all.insert(all.end(), b.begin(), b.end());
  for (std::size_t k = 0; k < all.size(); ++k) {
    const float want = k < 192 ? static_cast<float>(1.0 - static_cast<double>(192 - k) / 193.0) : 1.0f;
    ASSERT_FLOAT_EQ(all[k], want) << "sample " << k;
  }
  EXPECT_FLOAT_EQ(all[0], 1.0f / 193.0f);
  EXPECT_FLOAT_EQ(all[191], 192.0f / 193.0f);
  EXPECT_EQ(ring.fill(), 3840u - 300u);
  EXPECT_EQ(ring.underruns(), 0u);
}

TEST(AudioRingTest, UnderrunFadesOutOverTheLastSamplesThenSilence) {
  struct Case {
    std::uint64_t fill;  // queued when the underrun hits
    std::uint64_t m;     // fade length used
  };
  for (const Case c : {Case{300, 192}, Case{192, 192}, Case{50, 50}, Case{1, 1}, Case{0, 0}}) {
    SCOPED_TRACE(c.fill);
    AudioRing ring;
    prime_with(ring, 3840);
    pull(ring, 3840 - c.fill);  // leaves exactly c.fill queued, fade-in done
    ASSERT_EQ(ring.fill(), c.fill);
    auto out = pull(ring, 960);
    for (std::uint64_t i = 0; i < c.fill; ++i) {
      const float want = i >= c.fill - c.m
                             ? static_cast<float>(c.fill - i) / static_cast<float>(c.m + 1)
                             : 1.0f;
      ASSERT_FLOAT_EQ(out[i], want) << "sample " << i;
    }
    for (std::uint64_t i = c.fill; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f);
    EXPECT_FALSE(ring.primed());
    EXPECT_EQ(ring.underruns(), 1u);
    EXPECT_EQ(ring.fill(), 0u);
    // Not primed again until 40 ms are queued; silence meanwhile, no new underrun.
    push_const(ring, 3000);
    for (float s : pull(ring, 960)) ASSERT_EQ(s, 0.0f);
    EXPECT_EQ(ring.underruns(), 1u);
  }
}

TEST(AudioRingTest, ExactFillIsNotAnUnderrun) {
  AudioRing ring;
  prime_with(ring, 3840);
  pull(ring, 3840 - 960);
  auto out = pull(ring, 960);
  EXPECT_EQ(out.back(), 1.0f);
  EXPECT_TRUE(ring.primed());
  EXPECT_EQ(ring.underruns(), 0u);
}

TEST(AudioRingTest, NoLatencyDropWhileNotPrimed) {
  AudioRing ring;
  for (int i = 0; i < 50; ++i) push_const(ring, 480);  // up to 24000 samples, not primed
  EXPECT_FALSE(ring.primed());
  EXPECT_EQ(ring.dropped_packets(), 0u);
  EXPECT_EQ(ring.fill(), 24000u);
  push_const(ring, 480);  // the ring is full now: overflow, still no drop
  EXPECT_EQ(ring.dropped_packets(), 0u);
  EXPECT_EQ(ring.overruns(), 1u);
}

TEST(AudioRingTest, SoftCapDropsOnlyTheTwentyFifthPushInARow) {
  AudioRing ring;
  prime_with(ring, 7682);  // just above the soft cap (80 ms)
  std::uint64_t fill = ring.fill();
  for (int i = 1; i <= 24; ++i) {
    push_const(ring, 2);
    fill += 2;
    ASSERT_EQ(ring.fill(), fill) << "push " << i << " kept";
  }
  EXPECT_EQ(ring.dropped_packets(), 0u);
  push_const(ring, 2);  // 25th consecutive push above the soft cap
  EXPECT_EQ(ring.fill(), fill);
  EXPECT_EQ(ring.dropped_packets(), 1u);
  // The count restarted: 24 more are kept, the 25th dropped again.
  for (int i = 0; i < 24; ++i) push_const(ring, 2);
  EXPECT_EQ(ring.fill(), fill + 48);
  push_const(ring, 2);
  EXPECT_EQ(ring.dropped_packets(), 2u);
}

TEST(AudioRingTest, APushAtOrBelowTheSoftCapRestartsTheCount) {
  AudioRing ring;
  prime_with(ring, 7682);
  for (int i = 0; i < 20; ++i) push_const(ring, 2);
  // Drain to exactly the soft cap: that push finds fill == 7680 (not above).
  pull(ring, ring.fill() - 7680);
  push_const(ring, 2);
  for (int i = 0; i < 24; ++i) push_const(ring, 2);
  EXPECT_EQ(ring.dropped_packets(), 0u);
  push_const(ring, 2);
  EXPECT_EQ(ring.dropped_packets(), 1u);
}

TEST(AudioRingTest, HardCapDropsEveryPacketAboveIt) {
  AudioRing ring;
  prime_with(ring, 4000);
  push_const(ring, 9442);  // fill 13442 (> 140 ms); this push found 4000
  ASSERT_EQ(ring.fill(), 13442u);
  for (int i = 0; i < 30; ++i) push_const(ring, 96);
  EXPECT_EQ(ring.fill(), 13442u);
  EXPECT_EQ(ring.dropped_packets(), 30u);
  // Exactly at the hard cap: only the sustained rule applies.
  AudioRing at_cap;
  prime_with(at_cap, 4000);
  push_const(at_cap, 9440);
  push_const(at_cap, 2);
  EXPECT_EQ(at_cap.dropped_packets(), 0u);
}

TEST(AudioRingTest, DropLogCadenceFirstAndEvery500th) {
  test::LogCapture log;
  AudioRing ring;
  prime_with(ring, 13442);
  for (int i = 0; i < 1000; ++i) push_const(ring, 2);
  EXPECT_EQ(ring.dropped_packets(), 1000u);
  // The lines name the platform's player (SdlAudioPlayer, WasapiPlayer).
  const std::string who = media_names::kAudioPlayer;
  EXPECT_EQ(log.count(who + ": queue at"), 3);
  EXPECT_TRUE(log.contains("[info] " + who + ": queue at 140 ms - dropped a packet (total=1)"));
  EXPECT_TRUE(log.contains(who + ": queue at 140 ms - dropped a packet (total=500)"));
  EXPECT_TRUE(log.contains(who + ": queue at 140 ms - dropped a packet (total=1000)"));
}

TEST(AudioRingTest, OverflowLosesTheOldestSamples) {
  AudioRing ring;
  push_ramp(ring, 0, 20000);
  push_ramp(ring, 20000, 8000);  // 4000 over the capacity
  EXPECT_EQ(ring.overruns(), 1u);
  EXPECT_EQ(ring.fill(), 24000u);
  auto out = pull(ring, 24000);
  // Past the fade-in, each sample is its position in the stream: 4000 onward.
  for (std::size_t k = 192; k < out.size(); ++k) ASSERT_EQ(out[k], static_cast<float>(4000 + k));
  EXPECT_FLOAT_EQ(out[0], 4000.0f / kFadeDen);
}

TEST(AudioRingTest, PacketLargerThanTheRingKeepsItsLastSamplesOnly) {
  AudioRing ring;
  push_ramp(ring, 100000, 1000);  // queued audio that must be discarded
  push_ramp(ring, 0, 30000);
  EXPECT_EQ(ring.overruns(), 1u);
  EXPECT_EQ(ring.fill(), 24000u);
  auto out = pull(ring, 24000);
  for (std::size_t k = 192; k < out.size(); ++k) ASSERT_EQ(out[k], static_cast<float>(6000 + k));
  EXPECT_EQ(ring.fill(), 0u);
}

TEST(AudioRingTest, OverrunLogCadenceFirstAndEvery100th) {
  test::LogCapture log;
  AudioRing ring;
  push_const(ring, 24000);
  for (int i = 0; i < 200; ++i) push_const(ring, 2);  // never primed: no drops
  EXPECT_EQ(ring.overruns(), 200u);
  const std::string who = media_names::kAudioPlayer;
  EXPECT_EQ(log.count(who + ": ring overrun — dropped oldest samples"), 3);
  for (int t : {1, 100, 200})
    EXPECT_TRUE(log.contains("[warning] " + who + ": ring overrun — dropped oldest samples (total=" +
                             std::to_string(t) + ")"));
}

TEST(AudioRingTest, ContinuityAcrossManyWrapArounds) {
  AudioRing ring;
  std::uint64_t pushed = 0;
  std::uint64_t pulled = 0;
  push_ramp(ring, 0, 3840);
  pushed = 3840;
  for (int round = 0; round < 200; ++round) {
    push_ramp(ring, pushed, 960);  // one 10 ms packet in, one device period out
    pushed += 960;
    auto out = pull(ring, 960);
    for (std::size_t k = 0; k < out.size(); ++k, ++pulled) {
      if (pulled < 192) continue;  // fade-in
      ASSERT_EQ(out[k], static_cast<float>(pulled)) << "round " << round;
    }
  }
  EXPECT_EQ(ring.underruns(), 0u);
  EXPECT_EQ(ring.overruns(), 0u);
  EXPECT_EQ(ring.dropped_packets(), 0u);
}

TEST(AudioRingTest, EmptyPushAndPullAreIgnored) {
  AudioRing ring;
  ring.push(nullptr, 10);
  float one[2] = {1, 1};
  ring.push(one, 0);
  ring.pull(nullptr, 10);
  EXPECT_EQ(ring.fill(), 0u);
}

TEST(AudioRingTest, ClearReturnsToSilenceAndPriming) {
  AudioRing ring;
  prime_with(ring, 5000);
  ring.clear();
  EXPECT_EQ(ring.fill(), 0u);
  EXPECT_FALSE(ring.primed());
  for (float s : pull(ring, 100)) ASSERT_EQ(s, 0.0f);
  EXPECT_EQ(ring.underruns(), 0u);
}

}  // namespace
}  // namespace ov
