#include "media/sdl_audio_player.h"

#include "log_capture.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace ov {
namespace {

std::vector<float> tone(double hz, int frames, std::uint64_t& t) {
  std::vector<float> v(static_cast<std::size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i, ++t) {
    const float s = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * static_cast<double>(t) / 48000.0));
    v[static_cast<std::size_t>(2 * i)] = s;
    v[static_cast<std::size_t>(2 * i + 1)] = s;
  }
  return v;
}

// Pushes `ms` milliseconds of a tone in 10 ms packets at the pace a stream
// delivers them.
void play_tone(SdlAudioPlayer& player, double hz, int ms) {
  std::uint64_t t = 0;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < ms / 10; ++i) {
    auto pkt = tone(hz, 480, t);
    player.push(pkt.data(), 480);
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
}

// The median distance between upward zero crossings of one channel, over
// the part of the signal that is not silent; gives the tone's frequency
// even if an underrun put a gap in the output.
double measured_frequency(const std::vector<float>& interleaved) {
  std::vector<std::size_t> ups;
  for (std::size_t i = 2; i + 1 < interleaved.size(); i += 2) {
    const float prev = interleaved[i - 2];
    const float cur = interleaved[i];
    if (prev < 0.0f && cur >= 0.0f && std::fabs(cur - prev) > 0.01f) ups.push_back(i / 2);
  }
  if (ups.size() < 10) return 0.0;
  std::vector<std::size_t> gaps;
  for (std::size_t i = 1; i < ups.size(); ++i) gaps.push_back(ups[i] - ups[i - 1]);
  std::sort(gaps.begin(), gaps.end());
  // Between two crossings a period has a fractional length; average the
  // middle half of the sorted gaps for sub-sample precision.
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = gaps.size() / 4; i < gaps.size() * 3 / 4; ++i, ++n) sum += static_cast<double>(gaps[i]);
  return 48000.0 / (sum / static_cast<double>(n));
}

class SdlAudioPlayerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
  }
};

TEST_F(SdlAudioPlayerTest, DiskDriverPlaysThePushedToneAtItsFrequency) {
  char path[] = "/tmp/ov_sdl_disk_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path, 1);
  test::LogCapture log;
  {
    SdlAudioPlayer player;
    ASSERT_TRUE(player.initialize(0, 0));
    EXPECT_TRUE(log.contains("[info] SdlAudioPlayer: initialized (48000Hz, 2ch, buffer=" +
                             std::to_string(player.buffer_frames()) + " frames)"));
    ASSERT_TRUE(player.start());
    play_tone(player, 1000.0, 600);
    // The device plays the ring dry: the end of the tone is an underrun.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (player.underruns() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    player.stop();
    EXPECT_GE(player.underruns(), 1u);
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  std::vector<float> samples(raw.size() / sizeof(float));
  std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
  ASSERT_GT(samples.size(), 48000u * 2 / 2) << "at least half a second was written";
  // It starts with silence (priming) and then carries the tone.
  EXPECT_EQ(samples[0], 0.0f);
  const float peak = *std::max_element(samples.begin(), samples.end());
  EXPECT_NEAR(peak, 0.5f, 0.01f);
  const double hz = measured_frequency(samples);
  EXPECT_NEAR(hz, 1000.0, 10.0);
  RecordProperty("measured_hz", std::to_string(hz));
}

TEST_F(SdlAudioPlayerTest, DummyDriverLifecycle) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  test::LogCapture log;
  SdlAudioPlayer player;
  player.stop();  // before start: nothing
  EXPECT_FALSE(log.contains("SdlAudioPlayer: stopped"));
  EXPECT_FALSE(player.start()) << "not initialized";
  ASSERT_TRUE(player.initialize(48000, 2));
  EXPECT_TRUE(player.start());
  EXPECT_TRUE(player.start());
  EXPECT_EQ(log.count("SdlAudioPlayer: playback started"), 1);
  std::uint64_t t = 0;
  auto pkt = tone(440.0, 480, t);
  for (int i = 0; i < 5; ++i) player.push(pkt.data(), 480);
  // SDL's audio thread drains the ring: primed at 40 ms, played, then dry.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (player.underruns() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(player.underruns(), 1u);
  EXPECT_EQ(player.ring().fill(), 0u);
  player.stop();
  player.stop();
  EXPECT_EQ(log.count("SdlAudioPlayer: stopped (underruns="), 1);
  EXPECT_FALSE(player.running());
}

TEST_F(SdlAudioPlayerTest, PushBeforeInitializeIsIgnored) {
  SdlAudioPlayer player;
  float s[4] = {1, 1, 1, 1};
  player.push(s, 2);
  EXPECT_EQ(player.ring().fill(), 0u);
}

TEST_F(SdlAudioPlayerTest, NoAudioDriverFailsWithAnErrorLine) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  test::LogCapture log;
  SdlAudioPlayer player;
  EXPECT_FALSE(player.initialize(0, 0));
  EXPECT_TRUE(log.contains("[error] SdlAudioPlayer: "));
  EXPECT_TRUE(log.contains("SdlAudioPlayer: failed to get audio device"));
  EXPECT_FALSE(player.start());
}

}  // namespace
}  // namespace ov
