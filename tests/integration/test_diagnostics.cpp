// The diagnostics figures of a session with known impairments from the agent
// emulator: each impairment shows up under its own cause, repairs under
// their FEC kind, and the per-frame timings fill while frames flow.
#include "child_process.h"
#include "log_capture.h"
#include "media_doubles.h"
#include "ports.h"
#include "session/launcher.h"
#include "session/pipeline_diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace ov {
namespace {

using namespace std::chrono_literals;

// Owns one streaming session against the agent emulator: the emulator child on a free port, a
// launcher whose decoder and renderer record into frames, and a thread running the launcher's
// pipeline. Members are destroyed in reverse declaration order, so frames outlives the launcher
// that writes to it.
struct Session {
  std::uint16_t port = test::free_session_port();
  test::FrameLog frames;
  std::unique_ptr<test::ChildProcess> agent;
  std::unique_ptr<Launcher> launcher;
  std::thread pipeline;

  // Waits for the emulator's listening event so connect() does not race its startup. The token tok
  // here must match the one set in connect().
  explicit Session(std::vector<std::string> agent_args) {
    std::vector<std::string> args = {"--port", std::to_string(port), "--token", "tok", "--video-source", "synthetic"};
    args.insert(args.end(), agent_args.begin(), agent_args.end());
    agent = std::make_unique<test::ChildProcess>(OV_AGENT_SIM, args);
    EXPECT_FALSE(agent->wait_event("listening", 5s).is_null());
  }
  bool connect() {
    LauncherComponents c;
    // These are factories, not objects: the launcher creates its own decoder and renderer, and
    // both write into frames.
    c.make_renderer = [this] { return std::make_unique<test::RecordingRenderer>(frames); };
    c.make_decoder = [this] { return std::make_unique<test::PassThroughDecoder>(frames); };
    // Audio and input are off, so only the video path feeds the figures.
    c.audio = false;
    c.input = false;
    launcher = std::make_unique<Launcher>(std::move(c));
    ConnectionParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.token = "tok";
    p.fps = 60;
    p.codec = 1;
    // If connect fails, no pipeline thread starts, and the destructor only shuts the launcher
    // down.
    if (!launcher->connect(p, nullptr)) return false;
    pipeline = std::thread([this] { launcher->run(); });
    return true;
  }
  // shutdown() is called before join so that run() can return. If connect() failed, the thread was
  // never started and is not joinable.
  ~Session() {
    if (launcher) launcher->shutdown();
    if (pipeline.joinable()) pipeline.join();
  }
  bool wait_lines(test::LogCapture& log, const std::string& text, int n, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (log.count(text) < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    return log.count(text) >= n;
  }
  // Polls the figures until `pred` holds (or the time is up); returns the last.
  PipelineFigures figures_when(const std::function<bool(const PipelineFigures&)>& pred,
                               std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // Read once before the loop, so a figure is returned even when pred never holds; callers then
    // assert on that last one.
    PipelineFigures f = launcher->diagnostics();
    while (!pred(f) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
      f = launcher->diagnostics();
    }
    return f;
  }
};

// A missing label yields a marker string that names it, so a failed comparison shows which row was
// absent.
std::string row(const PipelineFigures& f, const std::string& label) {
  for (const auto& [l, v] : diagnostics_rows(f)) {
    if (l == label) return v;
  }
  return "<no row " + label + ">";
}

TEST(Diagnostics, CleanStreamHasTimingsRatesAndNoDrops) {
  // Four packets per frame, a keyframe every 30 frames, and no impairment.
  Session s({"--video-packets", "4", "--video-gop", "30"});
  ASSERT_TRUE(s.connect());
  const auto f = s.figures_when([](const PipelineFigures& x) { return x.presented_fps >= 30; }, 10s);
  EXPECT_GE(f.received_fps, 30.0);
  EXPECT_GE(f.presented_fps, 30.0);
  EXPECT_LE(f.presented_fps, 90.0);  // one second's worth at 60 fps
  EXPECT_GT(f.decode_ms.count, 0u);
  // The 0.999 factor absorbs rounding when every decode time is the same.
  EXPECT_GE(f.decode_ms.p99, f.decode_ms.mean * 0.999);
  EXPECT_GT(f.render_ms.count, 0u);
  EXPECT_GT(f.present_ms.count, 0u);
  EXPECT_GT(f.assembly_ms.count, 0u);
  EXPECT_EQ(f.decoder, "PassThrough");
  EXPECT_EQ(f.codec, "HEVC");
  EXPECT_EQ(f.decrypt_failures + f.runts + f.malformed + f.stale + f.superseded + f.chain_broken, 0u);
  EXPECT_EQ(f.xor_repairs + f.fountain_repairs, 0u);
  EXPECT_EQ(row(f, "FEC repairs: XOR / fountain"), "0 / 0");
}

TEST(Diagnostics, FiguresAreLoggedPeriodicallyAtDebugLevelOnly) {
  {
    // The debug-level capture and its session end with this scope, before the info-level part
    // starts.
    test::LogCapture log(spdlog::level::debug);
    Session s({"--video-packets", "4", "--video-gop", "30"});
    ASSERT_TRUE(s.connect());
    s.launcher->set_diagnostics_log_interval_us(200'000);
    // At a 200 ms interval, two lines should arrive well within the 10 s limit.
    ASSERT_TRUE(s.wait_lines(log, "Diagnostics: Decoder: PassThrough HEVC; Decode: ", 2, 10s)) << log.text();
    EXPECT_TRUE(log.contains("; FEC repairs: XOR / fountain: 0 / 0; Keyframe requests: "));
  }
  test::LogCapture info_only(spdlog::level::info);
  Session s({"--video-packets", "4", "--video-gop", "30"});
  ASSERT_TRUE(s.connect());
  s.launcher->set_diagnostics_log_interval_us(100'000);
  // At 100 ms, about six lines would have been due in 600 ms; none may appear at info level.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(info_only.count("Diagnostics: "), 0);
}

TEST(Diagnostics, OneLostPacketPerFrameIsRepairedByXor) {
  // Packet 3 of each 16-packet frame is dropped, one loss per frame. 60 repairs is about one
  // second of frames at 60 fps.
  Session s({"--video-packets", "16", "--video-drop-index", "3", "--video-gop", "30"});
  ASSERT_TRUE(s.connect());
  const auto f = s.figures_when([](const PipelineFigures& x) { return x.xor_repairs >= 60; }, 10s);
  EXPECT_GE(f.xor_repairs, 60u);
  EXPECT_EQ(f.fountain_repairs, 0u);
  EXPECT_EQ(f.stale + f.superseded + f.chain_broken + f.withheld, 0u) << "every frame was repaired";
  EXPECT_GE(f.presented_fps, 20.0);
  EXPECT_EQ(row(f, "FEC repairs: XOR / fountain"), std::to_string(f.xor_repairs) + " / 0");
}

TEST(Diagnostics, DamagedDatagramsAreCountedByCause) {
  // Each impairment hits 5% of datagrams. The test waits until each of the three drop counters has
  // reached 3.
  Session s({"--video-packets", "4", "--video-gop", "30", "--video-truncate", "0.05", "--video-corrupt", "0.05",
             "--video-oversize", "0.05"});
  ASSERT_TRUE(s.connect());
  const auto f = s.figures_when(
      [](const PipelineFigures& x) { return x.runts >= 3 && x.decrypt_failures >= 3 && x.malformed >= 3; }, 10s);
  EXPECT_GE(f.runts, 3u);
  EXPECT_GE(f.decrypt_failures, 3u);
  EXPECT_GE(f.malformed, 3u);
  EXPECT_EQ(row(f, "Dropped: decrypt / runt / bad"),
            std::to_string(f.decrypt_failures) + " / " + std::to_string(f.runts) + " / " + std::to_string(f.malformed));
}

TEST(Diagnostics, LostWholeFramesBreakTheChainAndAskForKeyframes) {
  // No later keyframes, no FEC, and frames 40 and 41 are dropped, so nothing can fill the gap.
  Session s({"--video-packets", "2", "--video-gop", "0", "--video-fec", "none", "--video-drop-frames", "40,41"});
  ASSERT_TRUE(s.connect());
  const auto f = s.figures_when(
      [](const PipelineFigures& x) { return x.chain_broken >= 2 && x.keyframe_requests >= 2; }, 10s);
  EXPECT_GE(f.chain_broken, 2u) << "frames 40 and 41 never arrived";
  EXPECT_GE(f.withheld, 1u) << "frame 42 cannot be shown without them";
  EXPECT_GE(f.keyframe_requests, 2u);
  EXPECT_EQ(f.runts + f.decrypt_failures + f.malformed, 0u);
}

TEST(Diagnostics, IncompleteFramesGoStaleOrAreSuperseded) {
  // Without FEC, random loss leaves frames incomplete: a later frame that
  // completes supersedes them, the rest go stale.
  Session s({"--video-packets", "6", "--video-gop", "20", "--video-fec", "none", "--video-loss", "0.04"});
  ASSERT_TRUE(s.connect());
  // Waits up to 15 s, longer than the other tests, because both counts depend on random loss.
  const auto f = s.figures_when([](const PipelineFigures& x) { return x.superseded >= 2 && x.stale >= 1; }, 15s);
  EXPECT_GE(f.superseded, 2u);
  EXPECT_GE(f.stale, 1u);
  EXPECT_EQ(f.xor_repairs, 0u);
}

}  // namespace
}  // namespace ov
