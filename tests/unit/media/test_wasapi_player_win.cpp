// The WASAPI player against the default render endpoint Wine offers. The
// test's HOME carries an ALSA configuration whose default device is the null
// device (tests/windows.cmake), so the audio engine really consumes what the
// player hands it; the NoDevice case runs apart with a HOME whose ALSA
// configuration leaves no usable device at all.
#include "media/wasapi_player.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace ov {
namespace {

using namespace std::chrono_literals;

// Interleaved stereo tone, `frames` frames.
std::vector<float> tone(std::uint32_t frames) {
  std::vector<float> v(static_cast<std::size_t>(frames) * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const float s = static_cast<float>(0.25 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / 48000.0));
    v[2 * i] = s;
    v[2 * i + 1] = s;
  }
  return v;
}

// Polls `done` every 5 ms until it holds or `limit` passes.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

TEST(WasapiPlayer, InitializesWithTheFixedFormatAndLogsTheMode) {
  test::LogCapture log;
  WasapiPlayer player;
  ASSERT_TRUE(player.initialize(0, 0)) << log.text();
  EXPECT_GT(player.buffer_frames(), 0u);
  EXPECT_FALSE(player.running());
  const bool exclusive = log.contains("WasapiPlayer: initialized EXCLUSIVE mode (48000Hz, 2ch)");
  const bool shared = log.contains("WasapiPlayer: initialized SHARED mode (48000Hz, 2ch)");
  EXPECT_TRUE(exclusive != shared) << log.text();
  if (shared) {
    EXPECT_TRUE(log.contains("WasapiPlayer: exclusive mode unavailable, trying shared"));
    EXPECT_TRUE(log.contains("WasapiPlayer: shared buffer=")) << log.text();
  } else {
    EXPECT_TRUE(log.contains("WasapiPlayer: exclusive buffer=")) << log.text();
  }
}

TEST(WasapiPlayer, StartBeforeInitializeFailsAndStopWithoutStartDoesNothing) {
  test::LogCapture log;
  WasapiPlayer player;
  EXPECT_FALSE(player.start());
  EXPECT_FALSE(player.running());
  player.stop();
  player.push(tone(480).data(), 480);  // ignored before initialize
  EXPECT_EQ(player.ring().fill(), 0u);
  ASSERT_TRUE(player.initialize(0, 0));
  player.stop();
  EXPECT_FALSE(log.contains("WasapiPlayer: stopped"));
}

TEST(WasapiPlayer, PlaysPushedAudioUntilTheRingRunsDryThenStops) {
  test::LogCapture log;
  WasapiPlayer player;
  ASSERT_TRUE(player.initialize(0, 0));
  ASSERT_TRUE(player.start());
  EXPECT_TRUE(player.running());
  EXPECT_TRUE(player.start());  // second start: already running
  EXPECT_EQ(log.count("WasapiPlayer: playback started"), 1);

  // 100 ms of audio: more than the 40 ms the player waits for, less than
  // the latency cap, so all of it is queued and then played.
  const auto pcm = tone(4800);
  player.push(pcm.data(), 4800);
  EXPECT_GT(player.ring().fill(), 0u);
  EXPECT_TRUE(wait_for([&] { return player.ring().primed(); }, 2000ms)) << "playback never started";
  // The engine takes the queue at the device's pace: it drains, and once
  // it is dry the primed player counts one underrun.
  EXPECT_TRUE(wait_for([&] { return player.ring().fill() == 0; }, 3000ms)) << "fill " << player.ring().fill();
  EXPECT_TRUE(wait_for([&] { return player.underruns() == 1; }, 2000ms));
  EXPECT_FALSE(player.ring().primed());
  EXPECT_EQ(player.dropped_packets(), 0u);
  EXPECT_EQ(player.overruns(), 0u);

  player.stop();
  EXPECT_FALSE(player.running());
  EXPECT_TRUE(log.contains("WasapiPlayer: stopped (underruns=1)"));
  player.stop();  // a second stop does nothing
  EXPECT_EQ(log.count("WasapiPlayer: stopped"), 1);
}

TEST(WasapiPlayer, CountsOneUnderrunPerPrimingWhileStarved) {
  WasapiPlayer player;
  ASSERT_TRUE(player.initialize(0, 0));
  ASSERT_TRUE(player.start());
  // Starved from the start: silence, not an underrun, until primed.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(player.underruns(), 0u);

  // Exactly the 40 ms priming threshold, twice over with a gap: each
  // priming ends in one underrun, and the starved time between adds none.
  const auto pcm = tone(1920);
  for (std::uint32_t round = 1; round <= 2; ++round) {
    player.push(pcm.data(), 1920);
    ASSERT_TRUE(wait_for([&] { return player.underruns() == round; }, 3000ms)) << "round " << round;
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(player.underruns(), round);
    EXPECT_EQ(player.ring().fill(), 0u);
  }
  player.stop();
}

TEST(WasapiPlayer, StopsAndStartsAgain) {
  WasapiPlayer player;
  ASSERT_TRUE(player.initialize(0, 0));
  ASSERT_TRUE(player.start());
  player.stop();
  EXPECT_FALSE(player.running());
  ASSERT_TRUE(player.start());
  const auto pcm = tone(4800);
  player.push(pcm.data(), 4800);
  EXPECT_TRUE(wait_for([&] { return player.ring().fill() == 0; }, 3000ms)) << "fill " << player.ring().fill();
  player.stop();
}

TEST(WasapiPlayer, DestroyedWhileRunningStopsItsThread) {
  test::LogCapture log;
  {
    auto player = std::make_unique<WasapiPlayer>();
    ASSERT_TRUE(player->initialize(0, 0));
    ASSERT_TRUE(player->start());
    const auto pcm = tone(4800);
    player->push(pcm.data(), 4800);
    std::this_thread::sleep_for(60ms);
  }
  EXPECT_EQ(log.count("WasapiPlayer: stopped"), 1) << log.text();
  // A player made afterwards gets the device again.
  WasapiPlayer again;
  EXPECT_TRUE(again.initialize(0, 0));
}

TEST(WasapiPlayer, InitializeTwiceKeepsOnePlayableClient) {
  WasapiPlayer player;
  ASSERT_TRUE(player.initialize(0, 0));
  ASSERT_TRUE(player.start());
  ASSERT_TRUE(player.initialize(0, 0));  // stops, releases, opens again
  EXPECT_FALSE(player.running());
  ASSERT_TRUE(player.start());
  const auto pcm = tone(4800);
  player.push(pcm.data(), 4800);
  EXPECT_TRUE(wait_for([&] { return player.ring().fill() == 0; }, 3000ms));
  player.stop();
}

// Runs only in the ctest entry whose HOME leaves ALSA without a usable
// device (tests/windows.cmake): the endpoint look-up fails.
TEST(NoDevice, InitializeFailsWithTheErrorLines) {
  test::LogCapture log;
  WasapiPlayer player;
  EXPECT_FALSE(player.initialize(0, 0));
  EXPECT_TRUE(log.contains("[error] WasapiPlayer: no default audio output (0x")) << log.text();
  EXPECT_TRUE(log.contains("[error] WasapiPlayer: failed to get audio device")) << log.text();
  EXPECT_FALSE(player.start());
  const auto pcm = tone(480);
  player.push(pcm.data(), 480);
  EXPECT_EQ(player.ring().fill(), 0u);
}

}  // namespace
}  // namespace ov
