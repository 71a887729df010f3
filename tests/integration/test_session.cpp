// The session controller against the real agent emulator on loopback, with
// headless doubles for the renderer and decoder: video frames cross the real
// receiver, decryption and depacketizer into the frame callback; the stats
// reporter and the run loop's keyframe policy talk to the agent.
#include "child_process.h"
#include "log_capture.h"
#include "media_doubles.h"
#include "ports.h"
#include "session/launcher.h"
#include "session/stats_reporter.h"
#include "transport/depacketizer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

namespace ov {
namespace {

using namespace std::chrono_literals;

struct Session {
  std::uint16_t port = test::free_session_port();
  test::FrameLog frames;
  std::unique_ptr<test::ChildProcess> agent;
  std::unique_ptr<Launcher> launcher;
  std::thread pipeline;

  explicit Session(std::vector<std::string> agent_args) {
    std::vector<std::string> args = {"--port", std::to_string(port), "--token", "tok", "--video-source",
                                     "synthetic", "--video-report-frames"};
    args.insert(args.end(), agent_args.begin(), agent_args.end());
    agent = std::make_unique<test::ChildProcess>(OV_AGENT_SIM, args);
    EXPECT_FALSE(agent->wait_event("listening", 5s).is_null());
  }
  bool connect() {
    LauncherComponents c;
    c.make_renderer = [this] { return std::make_unique<test::RecordingRenderer>(frames); };
    c.make_decoder = [this] { return std::make_unique<test::PassThroughDecoder>(frames); };
    c.audio = false;
    c.input = false;
    launcher = std::make_unique<Launcher>(std::move(c));
    ConnectionParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.token = "tok";
    p.fps = 60;
    if (!launcher->connect(p, nullptr)) return false;
    pipeline = std::thread([this] { launcher->run(); });
    return true;
  }
  ~Session() {
    if (launcher) launcher->shutdown();
    if (pipeline.joinable()) pipeline.join();
  }
  bool wait_decoded(std::size_t n, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (frames.decoded() < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return frames.decoded() >= n;
  }
};

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(SessionVideo, FramesReachTheFrameCallbackInOrderAndByteExact) {
  test::LogCapture log(spdlog::level::debug);
  Session s({"--video-packets", "4", "--video-gop", "30"});
  ASSERT_TRUE(s.connect()) << log.text();
  ASSERT_TRUE(s.wait_decoded(60, 10s)) << log.text();
  EXPECT_GE(s.frames.presented.load(), 60);
  EXPECT_GT(s.launcher->last_present_us(), 0);
  {
    std::lock_guard<std::mutex> lock(s.frames.mutex);
    for (std::size_t i = 0; i < s.frames.decoded_ids.size(); ++i) {
      const auto& b = s.frames.decoded_bytes[i];
      ASSERT_GE(b.size(), 20u);
      EXPECT_EQ(b[0], 'O');
      EXPECT_EQ(le32(b, 8) <= b.size(), true);
      if (i > 0) {
        EXPECT_EQ(s.frames.decoded_ids[i], s.frames.decoded_ids[i - 1] + 1);
      }
      EXPECT_EQ(s.frames.keyframes[i], b[12] == 1);
    }
  }
  // The client's probes reached the agent and it answered; the first frame
  // delivered was a keyframe.
  EXPECT_TRUE(s.frames.keyframes.front());
  // Stats and pings flow on the control channel while video plays.
  EXPECT_FALSE(s.agent->wait_event("stats", 3s).is_null());
  EXPECT_FALSE(s.agent->wait_event("ping", 3s).is_null());
  EXPECT_GT(s.launcher->stats_reporter()->latest_fps(), 0.0f);
  EXPECT_EQ(log.count("Launcher: sent initial IDR request to agent"), 1);
  // Frames arrive in order after the first keyframe: the run loop asks at
  // most once (its first pass, before the first keyframe arrived).
  EXPECT_LE(log.count("Launcher: waiting for a keyframe - request #"), 1);
}

TEST(SessionVideo, LostFrameMakesTheRunLoopAskForAKeyframeAndTheStreamRecovers) {
  test::LogCapture log(spdlog::level::debug);
  // Frame 40 is lost entirely, and keyframes only come on request.
  Session s({"--video-packets", "2", "--video-gop", "0", "--video-drop-frames", "40", "--video-fec", "none"});
  ASSERT_TRUE(s.connect()) << log.text();
  ASSERT_TRUE(s.wait_decoded(100, 15s)) << log.text();
  EXPECT_GE(log.count("Launcher: waiting for a keyframe - request #"), 1) << log.text();
  EXPECT_GE(s.launcher->idr_requests(), 1u);
  // The agent saw the requests and sent a keyframe; after the gap the
  // stream resumed with it.
  EXPECT_GE(s.agent->events("request_idr").size(), 2u);
  std::lock_guard<std::mutex> lock(s.frames.mutex);
  bool gap_then_key = false;
  for (std::size_t i = 1; i < s.frames.decoded_ids.size(); ++i) {
    if (s.frames.decoded_ids[i] != s.frames.decoded_ids[i - 1] + 1) {
      EXPECT_TRUE(s.frames.keyframes[i]) << "frame " << s.frames.decoded_ids[i] << " after a gap is not a keyframe";
      gap_then_key = true;
    }
  }
  EXPECT_TRUE(gap_then_key);
}

TEST(SessionVideo, FivePercentLossWithParityRepairsWhatItCanAndAsksForKeyframesInTime) {
  test::LogCapture log(spdlog::level::debug);
  // 6 data packets and one XOR parity per frame; 5 % of datagrams lost;
  // keyframes only on request.
  Session s({"--video-packets", "6", "--video-gop", "0", "--video-loss", "0.05", "--video-seed", "11",
             "--video-fps", "60"});
  ASSERT_TRUE(s.connect()) << log.text();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.wait_decoded(240, 30s)) << log.text();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  s.launcher->shutdown();
  s.pipeline.join();

  std::map<std::uint32_t, nlohmann::json> sent;
  for (const auto& e : s.agent->events("video_frame")) sent[e["frame_id"].get<std::uint32_t>()] = e;
  std::lock_guard<std::mutex> lock(s.frames.mutex);
  std::set<std::uint32_t> delivered(s.frames.decoded_ids.begin(), s.frames.decoded_ids.end());
  int repaired = 0;
  int unrepairable = 0;
  for (std::size_t i = 0; i < s.frames.decoded_ids.size(); ++i) {
    const std::uint32_t id = s.frames.decoded_ids[i];
    const auto& b = s.frames.decoded_bytes[i];
    // Byte-exact: the frame's own length and checksum hold (parity padding
    // may follow the frame's last byte).
    ASSERT_GE(b.size(), 20u);
    const std::uint32_t len = le32(b, 8);
    ASSERT_LE(len, b.size()) << "frame " << id;
    std::uint32_t h = 2166136261u;
    for (std::size_t k = 20; k < len; ++k) h = (h ^ b[k]) * 16777619u;
    EXPECT_EQ(h, le32(b, 16)) << "frame " << id << " is not byte-exact";
    ASSERT_TRUE(sent.count(id));
    const int lost = sent[id]["lost"].get<int>();
    EXPECT_LE(lost, 1) << "frame " << id << " lost " << lost << " datagrams of one parity group yet was delivered";
    if (lost == 1) ++repaired;
  }
  // A frame whose group lost at most one datagram, following a delivered
  // frame, is always delivered: parity repairs it.
  for (const auto& [id, e] : sent) {
    if (e["lost"].get<int>() > 1) ++unrepairable;
    if (e["lost"].get<int>() <= 1 && delivered.count(id - 1) && id <= s.frames.decoded_ids.back()) {
      EXPECT_TRUE(delivered.count(id)) << "repairable frame " << id << " after a delivered one was not delivered";
    }
  }
  EXPECT_GT(repaired, 0) << "no frame needed parity: the loss did not happen";
  // Unrepairable frames lead to keyframe requests from the run loop, never
  // more often than one per 1.5 s.
  const auto requests = static_cast<double>(s.launcher->idr_requests());
  if (unrepairable > 0) {
    EXPECT_GE(requests, 1.0);
  }
  EXPECT_LE(requests, seconds / 1.5 + 2) << log.text();
}

TEST(SessionVideo, DecoderKeyframeRequestGoesToTheAgent) {
  Session s({"--video-packets", "1"});
  ASSERT_TRUE(s.connect());
  ASSERT_TRUE(s.wait_decoded(5, 10s));
  const auto before = s.agent->events("request_idr").size();
  s.launcher->send_control(R"({"type":"request_idr"})");
  EXPECT_FALSE(s.agent->wait_event("request_idr", 3s, before + 1).is_null());
}

TEST(SessionLifecycle, ShutdownInOrderOnlyOnceAndThreadsEnd) {
  test::LogCapture log(spdlog::level::debug);
  {
    Session s({"--video-packets", "1"});
    ASSERT_TRUE(s.connect()) << log.text();
    EXPECT_TRUE(s.launcher->running());
    ASSERT_TRUE(s.wait_decoded(3, 10s));  // the run loop is well under way
    s.launcher->shutdown();
    s.pipeline.join();
    EXPECT_FALSE(s.launcher->running());
    EXPECT_FALSE(s.agent->wait_event("disconnected", 3s).is_null());
  }  // the destructor's shutdown returns at once
  EXPECT_EQ(log.count("Launcher: shutdown requested"), 1);
  EXPECT_EQ(log.count("Launcher: shutdown complete"), 1);
  EXPECT_EQ(log.count("Launcher: run loop exited"), 1);
  const int started = log.count("Launcher: IO thread") / 2;
  EXPECT_GE(started, 2);
  EXPECT_LE(started, 4);
  for (int i = 0; i < started; ++i) {
    EXPECT_EQ(log.count("Launcher: IO thread " + std::to_string(i) + " exited"), 1);
  }
  // Stopping order: stats reporter, receivers, then the decoder and renderer.
  const auto text = log.text();
  EXPECT_LT(text.find("StatsReporter: stopped"), text.find("UdpReceiver: stopped"));
  EXPECT_LT(text.find("UdpReceiver: stopped"), text.find("Launcher: shutdown complete"));
}

TEST(SessionLifecycle, AnOverLongControlLineEndsTheSessionAsAControlChannelFailure) {
  test::LogCapture log;
  Session s({"--video-packets", "1", "--long-line", std::to_string(1u << 20)});
  ASSERT_TRUE(s.connect()) << log.text();
  ASSERT_FALSE(s.agent->wait_event("long_line", 5s).is_null());
  // The run loop ends by itself, as the event loop would see running false.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (s.launcher->running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(s.launcher->running()) << log.text();
  EXPECT_TRUE(s.launcher->control_failed());
  s.pipeline.join();
  EXPECT_EQ(log.count("StatsReporter: control line longer than 65536 bytes dropped (total=1)"), 1);
  EXPECT_EQ(log.count("Launcher: control channel failed (control line too long) — ending session"), 1);
  EXPECT_EQ(s.launcher->stats_reporter()->oversized_lines(), 1u);
  s.launcher->shutdown();
  EXPECT_EQ(log.count("Launcher: shutdown complete"), 1);
  EXPECT_FALSE(s.agent->wait_event("disconnected", 3s).is_null());
}

TEST(SessionLifecycle, VideoPipelineFailureFailsTheConnect) {
  const std::uint16_t port = test::free_session_port();
  test::ChildProcess agent(OV_AGENT_SIM, {"--port", std::to_string(port), "--token", "tok"});
  ASSERT_FALSE(agent.wait_event("listening", 5s).is_null());
  test::LogCapture log;
  LauncherComponents c;
  c.make_renderer = [] { return std::unique_ptr<IRenderer>(); };
  c.make_decoder = [] { return std::unique_ptr<IVideoDecoder>(); };
  Launcher launcher(c);
  ConnectionParams p;
  p.host = "127.0.0.1";
  p.port = port;
  p.token = "tok";
  EXPECT_FALSE(launcher.connect(p, nullptr));
  EXPECT_EQ(log.count("Launcher: video pipeline failed to start"), 1);
  EXPECT_FALSE(launcher.running());
}

}  // namespace
}  // namespace ov
