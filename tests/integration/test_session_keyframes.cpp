// The session controller's keyframe requests as the agent sees them: the
// decoder's request reaching the agent on both channels, and the run loop's
// requests while it waits for a keyframe, at their cadence, with input on;
// and no input capture without an input sender.
#include "child_process.h"
#include "log_capture.h"
#include "media_doubles.h"
#include "ports.h"
#include "media/sdl_input_capture.h"
#include "session/launcher.h"
#include "transport/input_sender.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace ov {
namespace {

using namespace std::chrono_literals;

struct KeyframeSession {
  std::uint16_t port = test::free_session_port();
  test::FrameLog frames;
  test::PassThroughDecoder* decoder = nullptr;
  std::unique_ptr<test::ChildProcess> agent;
  std::unique_ptr<Launcher> launcher;
  std::thread pipeline;

  explicit KeyframeSession(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--port", std::to_string(port), "--token", "tok", "--video-source",
                                     "synthetic", "--video-packets", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    agent = std::make_unique<test::ChildProcess>(OV_AGENT_SIM, args);
    EXPECT_FALSE(agent->wait_event("listening", 5s).is_null());
  }
  bool connect() {
    LauncherComponents c;
    c.make_renderer = [this] { return std::make_unique<test::RecordingRenderer>(frames); };
    c.make_decoder = [this] {
      auto d = std::make_unique<test::PassThroughDecoder>(frames);
      decoder = d.get();
      return d;
    };
    c.audio = false;
    c.input = true;  // no window: no capture, but the input sender runs
    launcher = std::make_unique<Launcher>(std::move(c));
    ConnectionParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.token = "tok";
    if (!launcher->connect(p, nullptr)) return false;
    pipeline = std::thread([this] { launcher->run(); });
    return true;
  }
  ~KeyframeSession() {
    if (launcher) launcher->shutdown();
    if (pipeline.joinable()) pipeline.join();
  }
  // Distinct keyframe-request input events (each leaves twice), oldest first.
  std::vector<nlohmann::json> keyframe_inputs() {
    std::vector<nlohmann::json> out;
    std::set<std::uint64_t> seen;
    for (const auto& e : agent->events("input")) {
      if (e.value("kind", -1) == kInputKeyframeRequest && seen.insert(e["seq"].get<std::uint64_t>()).second) {
        out.push_back(e);
      }
    }
    return out;
  }
};

TEST(SessionKeyframes, TheDecodersRequestReachesTheAgentOnBothChannels) {
  KeyframeSession s({});
  ASSERT_TRUE(s.connect());
  ASSERT_FALSE(s.agent->wait_event("input_ready", 5s).is_null());
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (s.frames.decoded() < 5 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_GE(s.frames.decoded(), 5u);
  std::this_thread::sleep_for(100ms);
  const auto idr_before = s.agent->events("request_idr").size();
  const auto input_before = s.keyframe_inputs().size();
  ASSERT_NE(s.decoder, nullptr);
  s.decoder->request_idr();  // what the decoder does when it is stuck
  EXPECT_FALSE(s.agent->wait_event("request_idr", 3s, idr_before + 1).is_null());
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (s.keyframe_inputs().size() <= input_before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_GT(s.keyframe_inputs().size(), input_before) << "no keyframe-request input event";
}

TEST(SessionKeyframes, WhileWaitingTheRunLoopAsksAtItsCadenceOnBothChannels) {
  // Frame 0, the only keyframe, is lost and the agent sends no other: the
  // client waits for one all along.
  KeyframeSession s({"--video-gop", "0", "--video-drop-frames", "0", "--ignore-idr"});
  ASSERT_TRUE(s.connect());
  ASSERT_FALSE(s.agent->wait_event("input_ready", 5s).is_null());
  std::this_thread::sleep_for(3200ms);
  const auto inputs = s.keyframe_inputs();
  const auto idrs = s.agent->events("request_idr");
  // One input event per 0.5 s and one request_idr per 1.5 s (plus the
  // initial request at start).
  EXPECT_GE(inputs.size(), 5u);
  EXPECT_LE(inputs.size(), 8u);
  for (std::size_t i = 1; i < inputs.size(); ++i) {
    const auto gap = inputs[i]["ts"].get<std::uint64_t>() - inputs[i - 1]["ts"].get<std::uint64_t>();
    EXPECT_GE(gap, 490000u) << "keyframe-request input events closer than 0.5 s";
    EXPECT_LT(gap, 800000u) << "a keyframe-request input event went missing";
  }
  EXPECT_GE(idrs.size(), 2u);
  EXPECT_LE(idrs.size(), 5u);
  EXPECT_EQ(s.frames.decoded(), 0u);
}

TEST(SessionInput, WithoutAnInputSenderNothingIsCapturedOrQueued) {
  // The agent on IPv6 loopback: the control channel connects, but the input
  // sender (IPv4 only) cannot reach the agent's input port.
  const std::uint16_t port = test::free_session_port();
  test::ChildProcess agent(OV_AGENT_SIM, {"--port", std::to_string(port), "--token", "tok", "--bind", "::1",
                                          "--video-source", "synthetic", "--video-packets", "1"});
  ASSERT_FALSE(agent.wait_event("listening", 5s).is_null());
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("t", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  {
    test::FrameLog frames;
    LauncherComponents c;
    c.make_renderer = [&frames] { return std::make_unique<test::RecordingRenderer>(frames); };
    c.make_decoder = [&frames] { return std::make_unique<test::PassThroughDecoder>(frames); };
    c.audio = false;
    c.input = true;
    test::LogCapture log;
    Launcher launcher(std::move(c));
    ConnectionParams p;
    p.host = "::1";
    p.port = port;
    p.token = "tok";
    ASSERT_TRUE(launcher.connect(p, window)) << log.text();
    EXPECT_EQ(log.count("Launcher: InputSender::connect to ::1:" + std::to_string(port - 1) + " failed"), 1)
        << log.text();
    EXPECT_EQ(launcher.input_sender(), nullptr);
    EXPECT_EQ(launcher.input_capture(), nullptr) << "a capture without a sender would queue for ever";
    launcher.shutdown();
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace
}  // namespace ov
