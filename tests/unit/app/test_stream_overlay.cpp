/*
 * Tests settings_change_message, which builds the JSON sent when streaming settings change, and
 * SessionInfoPoller. poll_once calls the active-session and profile calls and merges their answers
 * into SharedSessionInfo under its mutex. The threaded poller runs after start() and ends with
 * stop(limit). It must not block on a hanging call, and it must not log the token or the error
 * text. The backend calls are members of Calls, so each test plugs in its own answers.
 */
#include "app/session_info_poller.h"
#include "app/stream_overlay.h"
#include "log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>

namespace ov {
namespace {

using Change = ui::OverlayImGui::StreamingChange;
using namespace std::chrono_literals;

// Change is built as {bitrate, fps, width, height}. A positive bitrate, width or height is written
// into the message. fps is never sent; a positive fps logs one line instead. Negative or zero
// values are left out, so {-5, -1, -1, 0} gives only the type and no fps line.
TEST(SettingsChangeMessage, CarriesBitrateAndSizeButNeverTheFrameRate) {
  const struct {
    Change change;
    const char* json;
    bool fps_line;
  } cases[] = {
      {{25000, 0, 0, 0}, R"({"bitrate":25000,"type":"set_settings"})", false},
      {{0, 90, 0, 0}, R"({"type":"set_settings"})", true},
      {{12000, 120, 0, 0}, R"({"bitrate":12000,"type":"set_settings"})", true},
      {{0, 0, 1280, 720}, R"({"height":720,"type":"set_settings","width":1280})", false},
      {{0, 0, 0, 0}, R"({"type":"set_settings"})", false},
      {{-5, -1, -1, 0}, R"({"type":"set_settings"})", false},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    // Both sides are parsed into JSON objects, so the order of the keys does not affect the
    // comparison.
    const auto got = nlohmann::json::parse(settings_change_message(c.change));
    EXPECT_EQ(got, nlohmann::json::parse(c.json)) << c.json;
    EXPECT_EQ(log.count("Overlay: active-session FPS change requested but not sent; agent re-init is not "
                        "implemented yet"),
              c.fps_line ? 1 : 0)
        << c.json;
  }
}

// Builds a successful answer with found set to true. The failing steps use default-constructed
// values instead.
ui::ActiveSession session_answer(int32_t duration, int64_t cost, const char* host) {
  ui::ActiveSession s;
  s.found = true;
  s.duration_sec = duration;
  s.cost_cents = cost;
  s.server_hostname = host;
  return s;
}

ui::UserProfile me_answer(int64_t balance) {
  ui::UserProfile u;
  u.ok = true;
  u.balance_cents = balance;
  return u;
}

// The steps trace the merge. A session-only answer fills elapsed time, cost and server name and
// sets valid. A user-only answer updates the balance and keeps the session fields. When both calls
// fail, every last value is kept but valid is cleared.
TEST(SessionInfoPoll, EachCallUpdatesItsFieldsAndFailuresKeepTheLastValues) {
  const BackendContext backend{"backend.example:8000", "secret-token", true};
  ui::SharedSessionInfo info;
  ui::ActiveSession session;
  ui::UserProfile me;
  std::string seen_host;
  bool seen_https = false;
  std::string seen_token;
  SessionInfoPoller::Calls calls;
  // The lambdas capture by reference, so reassigning session and me before each step decides what
  // the next poll gets back. They also record the address and token they were given.
  calls.active_session = [&](const ui::BackendAddress& a, const std::string& t) {
    seen_host = a.host;
    seen_https = a.use_https;
    seen_token = t;
    return session;
  };
  calls.me = [&](const ui::BackendAddress&, const std::string&) { return me; };

  const struct {
    ui::ActiveSession session;
    ui::UserProfile me;
    ui::SessionInfo want;
  } steps[] = {
      {{}, {}, {0, 0, 0, "", false}},                                              // both fail
      {session_answer(3725, 250, "rig-1"), {}, {3725, 0, 250, "rig-1", true}},     // session only
      {{}, me_answer(9900), {3725, 9900, 250, "rig-1", true}},                     // user only
      {session_answer(3800, 260, "rig-1"), me_answer(9800), {3800, 9800, 260, "rig-1", true}},
      {{}, {}, {3800, 9800, 260, "rig-1", false}},                                 // both fail: kept, not valid
  };
  for (const auto& s : steps) {
    session = s.session;
    me = s.me;
    SessionInfoPoller::poll_once(backend, calls, info);
    // The record is read under the same mutex the poller writes under.
    std::lock_guard<std::mutex> lock(info.mutex);
    EXPECT_EQ(info.record.valid, s.want.valid);
    EXPECT_EQ(info.record.elapsed_seconds, s.want.elapsed_seconds);
    EXPECT_EQ(info.record.balance_cents, s.want.balance_cents);
    EXPECT_EQ(info.record.cost_cents, s.want.cost_cents);
    EXPECT_EQ(info.record.server_name, s.want.server_name);
  }
  // The BackendContext fields must reach the calls as the address host, the HTTPS flag and the
  // token.
  EXPECT_EQ(seen_host, "backend.example:8000");
  EXPECT_TRUE(seen_https);
  EXPECT_EQ(seen_token, "secret-token");
}

// Everything the calls touch is held in shared_ptrs captured by value. That keeps it alive for the
// thread that is still running after stop returns and the poller is destroyed.
TEST(SessionInfoPoller, AHangingBackendCallDoesNotHoldUpTheStop) {
  auto info = std::make_shared<ui::SharedSessionInfo>();
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto entered = std::make_shared<std::atomic<bool>>(false);
  SessionInfoPoller::Calls calls;
  calls.active_session = [release, entered](const ui::BackendAddress&, const std::string&) {
    entered->store(true);
    while (!release->load()) std::this_thread::sleep_for(5ms);
    return ui::ActiveSession{};
  };
  calls.me = [](const ui::BackendAddress&, const std::string&) { return me_answer(1); };
  {
    test::LogCapture log;
    SessionInfoPoller poller(BackendContext{"h", "t", false}, info, calls);
    poller.start();
    while (!entered->load()) std::this_thread::sleep_for(1ms);
    // stop waits only up to the given limit. It returns false while the call is still hanging and
    // logs one line about it.
    EXPECT_FALSE(poller.stop(100)) << "stop waited for the hanging call";
    EXPECT_EQ(log.count("backend call still running at stop"), 1);
  }
  // The call returns later; the left thread finishes with state it owns.
  release->store(true);
  // After the release, the thread that was left running finishes its call and then runs me, which
  // writes balance 1 into the shared info that is still alive.
  std::this_thread::sleep_for(200ms);
  std::lock_guard<std::mutex> lock(info->mutex);
  EXPECT_EQ(info->record.balance_cents, 1);
}

// The session call fails with an error text and the profile is not ok. After at least one poll,
// stop returns true because nothing hangs, and the log contains neither the token nor the error
// text.
TEST(SessionInfoPoller, LogsNeitherTheTokenNorFailures) {
  auto info = std::make_shared<ui::SharedSessionInfo>();
  SessionInfoPoller::Calls calls;
  calls.active_session = [](const ui::BackendAddress&, const std::string&) {
    ui::ActiveSession s;
    s.error = "Not authenticated";
    return s;
  };
  calls.me = [](const ui::BackendAddress&, const std::string&) { return ui::UserProfile{}; };
  test::LogCapture log;
  SessionInfoPoller poller(BackendContext{"h", "tok-SECRET-123", false}, info, calls);
  poller.start();
  while (poller.polls() < 1) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(poller.stop());
  EXPECT_EQ(log.text().find("tok-SECRET-123"), std::string::npos);
  EXPECT_EQ(log.text().find("Not authenticated"), std::string::npos);
}

}  // namespace
}  // namespace ov
