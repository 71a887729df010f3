// The browser, detail and session screens' requests and completions, driven
// through the launcher's Impl with fake backend calls (no window): the state
// each answer leaves behind, the 3-second poll, the launch record, terminate
// and the deep link.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "log_capture.h"
#include "ui/marketplace_flow.h"
#include "ui/texts.h"

namespace ov::ui {
namespace {

using namespace std::chrono_literals;

// Runs the completions once the op's worker has finished.
void settle(LauncherImpl& impl, AsyncOp& op) {
  // Waits in 1 ms steps, for up to ten seconds, until the op's worker reports done. drain_ops then
  // runs the queued completions on this thread, so each test reads impl only after settle has
  // applied the answer.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!op.done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(op.done()) << "worker did not finish";
  drain_ops(impl);
}

// Puts impl into a signed-in state on the Session screen. The backend lambdas and the launch
// record are checked against the host, the HTTPS flag and the token set here.
void signed_in(LauncherImpl& impl) {
  impl.state.signed_in = true;
  impl.state.token = "user-token";
  impl.state.host = "backend.test:3000";
  impl.state.use_https = true;
  impl.state.screen = Screen::Session;
}

// A successful poll answer: found is set and the id is always sess-7, so rows that start from
// sess-7 read as the same rental moving on to a new status.
ActiveSession session_answer(const char* status, int32_t duration = 0, int64_t cost = 0) {
  ActiveSession a;
  a.found = true;
  a.id = "sess-7";
  a.status = status;
  a.duration_sec = duration;
  a.cost_cents = cost;
  return a;
}

// A poll answer that carries only an error text. The flow treats the text No active session as a
// rental that has ended, and other failures leave the known state as it was.
ActiveSession failed_answer(const char* error) {
  ActiveSession a;
  a.error = error;
  return a;
}

// Each row starts a fresh impl, runs one poll at time 10.0 and checks the id, status and card
// after its completion. An unknown status such as queued shows as Waiting, and errors other than
// No active session change nothing.
TEST(SessionPoll, StateAfterEachAnswer) {
  struct Case {
    const char* name;
    const char* id_before;
    const char* status_before;
    ActiveSession answer;
    const char* id_after;
    const char* status_after;
    SessionCard card;
  } cases[] = {
      {"first sight of a rental", "", "", session_answer("preparing"), "sess-7", "preparing", SessionCard::Waiting},
      {"preparing to handshaking", "sess-7", "preparing", session_answer("handshaking"), "sess-7", "handshaking",
       SessionCard::Waiting},
      {"handshaking to streaming", "sess-7", "handshaking", session_answer("streaming", 65, 3), "sess-7",
       "streaming", SessionCard::Streaming},
      {"unknown status keeps waiting", "sess-7", "preparing", session_answer("queued"), "sess-7", "queued",
       SessionCard::Waiting},
      {"rental ended elsewhere", "sess-7", "preparing", failed_answer("No active session"), "", "",
       SessionCard::NoSession},
      {"no rental, none known", "", "", failed_answer("No active session"), "", "", SessionCard::NoSession},
      {"network failure is silent", "sess-7", "handshaking", failed_answer("Connection refused"), "sess-7",
       "handshaking", SessionCard::Waiting},
      {"server error is silent", "sess-7", "preparing", failed_answer("HTTP 500"), "sess-7", "preparing",
       SessionCard::Waiting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherImpl impl;
    signed_in(impl);
    // This is the state before the poll; an empty id means no rental is known yet.
    impl.state.active_session_id = c.id_before;
    impl.state.active_session_status = c.status_before;
    std::atomic<int> calls{0};
    std::string seen_token;
    // The lambda checks that the request goes to the signed-in host over HTTPS and records the
    // token it was given. calls confirms that one poll makes exactly one request.
    impl.backend.get_active_session = [&](const BackendAddress& address, const std::string& token) {
      ++calls;
      seen_token = token;
      EXPECT_EQ(address.host, "backend.test:3000");
      EXPECT_TRUE(address.use_https);
      return c.answer;
    };
    ASSERT_TRUE(start_session_poll(impl, 10.0));
    // While the poll is in flight, the card follows the known state. With no known id it is
    // NoSessionBusy rather than NoSession; otherwise it is Streaming for a streaming status and
    // Waiting for any other.
    EXPECT_EQ(session_card(impl), c.id_before[0] ? (std::string(c.status_before) == "streaming"
                                                         ? SessionCard::Streaming
                                                         : SessionCard::Waiting)
                                                   : SessionCard::NoSessionBusy);
    settle(impl, impl.session_op);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(seen_token, "user-token");
    EXPECT_EQ(impl.state.active_session_id, c.id_after);
    EXPECT_EQ(impl.state.active_session_status, c.status_after);
    EXPECT_EQ(session_card(impl), c.card);
    // No answer leaves the Session screen, not even one that ends the rental.
    EXPECT_EQ(impl.state.screen, Screen::Session);
  }
}

// The clock runs as follows: 1.0 and 3.0 start nothing and 3.2 starts a poll. 5.0 (1.8 s later)
// and 6.2 (exactly 3.0 s later) do not start one, but 6.3 (3.1 s later) does, so a poll needs
// strictly more than three seconds since the last.
TEST(SessionPoll, EveryThreeSecondsUntilStreaming) {
  LauncherImpl impl;
  signed_in(impl);
  std::atomic<int> calls{0};
  const char* status = "preparing";
  impl.backend.get_active_session = [&](const BackendAddress&, const std::string&) {
    ++calls;
    return session_answer(status, 10, 42);
  };
  struct Step {
    double now;
    bool launched;
  } steps[] = {{1.0, false}, {3.0, false}, {3.2, true}, {5.0, false}, {6.2, false}, {6.3, true}};
  for (const Step& s : steps) {
    EXPECT_EQ(start_session_poll(impl, s.now), s.launched) << s.now;
    if (s.launched) {
      // A started poll records its start time, and the next gap is measured from it.
      EXPECT_DOUBLE_EQ(impl.last_poll_time, s.now);
      settle(impl, impl.session_op);
    }
  }
  EXPECT_EQ(calls.load(), 2);

  // The lambda reads status by reference, so the next poll answers streaming. 9.5 is 3.2 s after
  // the poll at 6.3, so that poll starts.
  status = "streaming";
  ASSERT_TRUE(start_session_poll(impl, 9.5));
  settle(impl, impl.session_op);
  EXPECT_EQ(session_card(impl), SessionCard::Streaming);
  // Duration and cost are copied from the answer into impl, which is what show_session_pills
  // reads.
  EXPECT_EQ(impl.session_duration_sec, 10);
  EXPECT_EQ(impl.session_cost_cents, 42);
  EXPECT_TRUE(show_session_pills(impl));
  // Streaming: no further polls, so the figures stay those of the last poll.
  EXPECT_FALSE(start_session_poll(impl, 100.0));
  // The call at 100.0 was refused, so the count stays at three.
  EXPECT_EQ(calls.load(), 3);
}

TEST(SessionPoll, ANewWindowPollsAtOnce) {
  // After a stream the session texts are cleared and a new window opens
  // whose UI clock starts again at 0.
  LauncherImpl impl;
  signed_in(impl);
  std::atomic<int> calls{0};
  impl.backend.get_active_session = [&](const BackendAddress&, const std::string&) {
    ++calls;
    return session_answer("streaming", 120, 5);
  };
  impl.last_poll_time = 95.0;  // the previous window's clock
  set_ended_status(impl, "Session ended");
  // A last poll time far ahead of now does not hold back the first poll: 0.02 is 94.98 s before
  // 95.0 and the poll still starts.
  ASSERT_TRUE(start_session_poll(impl, 0.02));
  settle(impl, impl.session_op);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(session_card(impl), SessionCard::Streaming);
  // Once the answer says streaming, polling stops in the new window as well.
  EXPECT_FALSE(start_session_poll(impl, 1.0));
}

// Polls and rentals share session_op. While create_session is held on the gate, a poll at 50.0 is
// refused, and only the rental's answer is applied.
TEST(SessionPoll, NeverWhileAnotherSessionRequestRuns) {
  LauncherImpl impl;
  signed_in(impl);
  std::mutex gate;
  // The mutex is locked on the test thread before the rental starts, so the worker's
  // create_session blocks until the unlock below. This keeps the op busy for the checks in
  // between.
  gate.lock();
  std::atomic<int> polls{0};
  impl.backend.get_active_session = [&](const BackendAddress&, const std::string&) {
    ++polls;
    return failed_answer("No active session");
  };
  impl.backend.create_session = [&](const BackendAddress&, const std::string&, const std::string&) {
    std::lock_guard<std::mutex> wait(gate);
    CreateSessionResult r;
    r.ok = true;
    r.session_id = "sess-1";
    r.status = "preparing";
    return r;
  };
  // An online server with an id, which start_rental accepts.
  impl.selected_server.id = "srv-1";
  impl.selected_server.status = "online";
  ASSERT_TRUE(start_rental(impl));
  EXPECT_FALSE(start_session_poll(impl, 50.0));
  // With no known id and a request in flight, the card is NoSessionBusy.
  EXPECT_EQ(session_card(impl), SessionCard::NoSessionBusy);
  gate.unlock();
  settle(impl, impl.session_op);
  EXPECT_EQ(polls.load(), 0);
  // The rental's answer sets the active id from its session_id.
  EXPECT_EQ(impl.state.active_session_id, "sess-1");
}

// Waiting and NoSessionBusy share one height; Streaming is the tallest and NoSession the shortest.
TEST(SessionCard, Heights) {
  EXPECT_EQ(session_card_height(SessionCard::Streaming), 300.0f);
  EXPECT_EQ(session_card_height(SessionCard::Waiting), 220.0f);
  EXPECT_EQ(session_card_height(SessionCard::NoSessionBusy), 220.0f);
  EXPECT_EQ(session_card_height(SessionCard::NoSession), 200.0f);
}

// The pills show when duration or cost is positive. Zero or negative values, with the other figure
// at zero, hide them.
TEST(SessionPills, ShownOnceThereIsDurationOrCost) {
  struct Case {
    int32_t duration;
    int64_t cost;
    bool shown;
  } cases[] = {{0, 0, false}, {1, 0, true}, {0, 1, true}, {-5, 0, false}, {0, -3, false}};
  for (const Case& c : cases) {
    LauncherImpl impl;
    impl.session_duration_sec = c.duration;
    impl.session_cost_cents = c.cost;
    EXPECT_EQ(show_session_pills(impl), c.shown) << c.duration << " " << c.cost;
  }
}

// A connect answer whose video port 45650 and control port 45653 differ, so the launch test can
// tell which one reaches the result.
ConnectInfo connect_ok() {
  ConnectInfo c;
  c.ok = true;
  c.session_id = "sess-7";
  c.status = "streaming";
  c.token = "agent-token";
  c.host = "127.0.0.1";
  c.port = 45650;
  c.control_port = 45653;
  c.codec = "hevc";
  c.fps = 120;
  c.bitrate = 20000;
  return c;
}

// Runs both lookups through start_stream_launch and checks every field of the launch record. The
// record is built from the connect answer, the ICE candidate and the signed-in state.
TEST(LaunchStream, FillsTheResultWithControlPortAndCandidate) {
  test::LogCapture log;
  LauncherImpl impl;
  signed_in(impl);
  impl.state.active_session_id = "sess-7";
  impl.state.active_session_status = "streaming";
  // The thread ids show where the lookups ran relative to the test thread.
  const std::thread::id ui = std::this_thread::get_id();
  std::thread::id connect_thread, ice_thread;
  std::string ice_session;
  impl.backend.get_active_connect_info = [&](const BackendAddress&, const std::string& token) {
    connect_thread = std::this_thread::get_id();
    EXPECT_EQ(token, "user-token");
    return connect_ok();
  };
  impl.backend.get_ice_candidate = [&](const BackendAddress&, const std::string&, const std::string& session) {
    ice_thread = std::this_thread::get_id();
    ice_session = session;
    IceCandidate ice;
    ice.ok = true;
    ice.ip = "127.0.0.1";
    ice.port = 45654;
    return ice;
  };
  ASSERT_TRUE(start_stream_launch(impl));
  settle(impl, impl.session_op);
  // Both lookups ran on the worker, the ICE one after the connect one.
  EXPECT_NE(connect_thread, ui);
  EXPECT_NE(ice_thread, ui);
  EXPECT_EQ(ice_thread, connect_thread);
  EXPECT_EQ(ice_session, "sess-7");

  const NativeLauncher::Result& r = impl.result;
  EXPECT_TRUE(r.launch);
  EXPECT_FALSE(r.closed);
  EXPECT_EQ(r.params.host, "127.0.0.1");
  EXPECT_EQ(r.params.port, 45653);  // the control port, not the video port
  EXPECT_EQ(r.params.token, "agent-token");
  // The codec string hevc arrives as the number 1 in the launch parameters.
  EXPECT_EQ(r.params.codec, 1);
  EXPECT_EQ(r.params.fps, 120);
  EXPECT_EQ(r.params.bitrate, 20000);
  // The connect answer has no width or height; the record carries 1920 by 1080.
  EXPECT_EQ(r.params.width, 1920);
  EXPECT_EQ(r.params.height, 1080);
  EXPECT_EQ(r.params.ice_host, "127.0.0.1");
  EXPECT_EQ(r.params.ice_port, 45654);
  // The backend host and user token are passed on twice: once in params and once as saas_url and
  // saas_token.
  EXPECT_EQ(r.params.api_host, "backend.test:3000");
  EXPECT_EQ(r.params.api_token, "user-token");
  EXPECT_EQ(r.params.session_id, "sess-7");
  EXPECT_EQ(r.saas_url, "backend.test:3000");
  EXPECT_EQ(r.saas_token, "user-token");
  EXPECT_TRUE(r.use_https);
  // The candidate is logged once with its address, and neither token appears anywhere in the
  // captured log.
  EXPECT_EQ(log.count("[info] NativeLauncher: ICE candidate 127.0.0.1:45654"), 1);
  EXPECT_FALSE(log.contains("user-token"));
  EXPECT_FALSE(log.contains("agent-token"));
}

// A refused connect stops the launch before the ICE lookup. A missing or unusable candidate only
// drops back to the direct address, with one warning.
TEST(LaunchStream, FailuresOfEitherLookup) {
  struct Case {
    const char* name;
    ConnectInfo connect;
    IceCandidate ice;
    bool launch;
    int ice_calls;
    const char* status_error;  // nullptr: no Error status
    const char* log_line;
  } cases[] = {
      {"connect refused", [] { ConnectInfo c; c.error = "Session is not streaming yet"; return c; }(), {}, false, 0,
       "Session is not streaming yet", nullptr},
      {"no candidate", connect_ok(), [] { IceCandidate i; i.error = "Not found"; return i; }(), true, 1, nullptr,
       "[warning] NativeLauncher: no ICE candidate (Not found) — using the direct address"},
      {"candidate with a bad port", connect_ok(),
       [] { IceCandidate i; i.ok = true; i.ip = "10.0.0.1"; i.port = 70000; return i; }(), true, 1, nullptr,
       "[warning] NativeLauncher: no ICE candidate (unusable candidate) — using the direct address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    LauncherImpl impl;
    signed_in(impl);
    std::atomic<int> ice_calls{0};
    impl.backend.get_active_connect_info = [&](const BackendAddress&, const std::string&) { return c.connect; };
    impl.backend.get_ice_candidate = [&](const BackendAddress&, const std::string&, const std::string&) {
      ++ice_calls;
      return c.ice;
    };
    ASSERT_TRUE(start_stream_launch(impl));
    settle(impl, impl.session_op);
    EXPECT_EQ(impl.result.launch, c.launch);
    EXPECT_EQ(ice_calls.load(), c.ice_calls);
    if (c.status_error) {
      EXPECT_EQ(impl.status_kind, StatusKind::Error);
      EXPECT_EQ(impl.status_text, c.status_error);
    } else {
      // On the fallback paths the record keeps the control port 45653, leaves the ICE host empty
      // and sets its port to 0.
      EXPECT_NE(impl.status_kind, StatusKind::Error);
      EXPECT_TRUE(impl.result.params.ice_host.empty());
      EXPECT_EQ(impl.result.params.ice_port, 0);
      EXPECT_EQ(impl.result.params.port, 45653);
    }
    if (c.log_line) {
      EXPECT_EQ(log.count(c.log_line), 1) << log.text();
    }
    // A failed launch can be tried again.
    EXPECT_EQ(start_stream_launch(impl), true);
    settle(impl, impl.session_op);
  }
}

// A true and a false answer from delete_session end the same way. The id and status are cleared,
// the screen returns to Browse and the server list is marked unloaded.
TEST(Terminate, AnyAnswerReturnsToTheBrowser) {
  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer);
    LauncherImpl impl;
    signed_in(impl);
    impl.state.active_session_id = "sess-7";
    impl.state.active_session_status = "streaming";
    impl.state.servers.resize(3);
    impl.state.servers_loaded = true;
    // The gate keeps delete_session blocked, so a second start_terminate can be tried while the
    // first is still running.
    std::mutex gate;
    gate.lock();
    std::string deleted;
    impl.backend.delete_session = [&](const BackendAddress&, const std::string&, const std::string& id) {
      std::lock_guard<std::mutex> wait(gate);
      deleted = id;
      return answer;
    };
    ASSERT_TRUE(start_terminate(impl));
    EXPECT_TRUE(impl.terminating);
    EXPECT_FALSE(start_terminate(impl));  // "Ending..." until it completes
    gate.unlock();
    settle(impl, impl.session_op);
    // The delete request names the id that was active when terminate started.
    EXPECT_EQ(deleted, "sess-7");
    EXPECT_FALSE(impl.terminating);
    EXPECT_TRUE(impl.state.active_session_id.empty());
    EXPECT_TRUE(impl.state.active_session_status.empty());
    EXPECT_EQ(impl.state.screen, Screen::Browse);
    EXPECT_FALSE(impl.state.servers_loaded);  // the browser fetches again
  }
}

// When session_op is already busy with a launch, start_terminate returns false without setting
// terminating. The screen is therefore not left showing Ending... for a request that never
// started.
TEST(Terminate, ADroppedRequestDoesNotStickOnEnding) {
  LauncherImpl impl;
  signed_in(impl);
  impl.state.active_session_id = "sess-7";
  impl.state.active_session_status = "streaming";
  std::mutex gate;
  gate.lock();
  impl.backend.get_active_connect_info = [&](const BackendAddress&, const std::string&) {
    std::lock_guard<std::mutex> wait(gate);
    ConnectInfo c;
    c.error = "busy";
    return c;
  };
  ASSERT_TRUE(start_stream_launch(impl));
  EXPECT_FALSE(start_terminate(impl));
  EXPECT_FALSE(impl.terminating);
  // Releasing the gate lets the launch finish, so settle has a completed op to drain.
  gate.unlock();
  settle(impl, impl.session_op);
}

// A link is taken once and cleared either way. video=47998 leaves the port at 48001, and port=5000
// followed by a stray quote still yields 5000. A missing token, fps=0, a host other than session
// or no query at all is rejected.
TEST(DeepLinkOnSessionScreen, ParsedOrRejected) {
  struct Case {
    const char* uri;
    bool launch;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"orvanta://session?host=10.0.0.5&token=abc&video=47998&codec=hevc", true, "10.0.0.5", 48001},
      {"orvanta://session?host=h&token=t&port=5000\"", true, "h", 5000},
      {"orvanta://session?host=h", false, "", 48001},      // no token
      {"orvanta://session?host=h&token=t&fps=0", false, "", 48001},
      {"orvanta://other?host=h&token=t", false, "", 48001},
      {"orvanta://session", false, "", 48001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    test::LogCapture log;
    LauncherImpl impl;
    signed_in(impl);
    impl.pending_uri = c.uri;
    EXPECT_TRUE(take_pending_link_in_session(impl));
    EXPECT_TRUE(impl.pending_uri.empty());
    EXPECT_EQ(impl.result.launch, c.launch);
    EXPECT_EQ(impl.result.params.host, c.host);
    EXPECT_EQ(impl.result.params.port, c.port);
    if (c.launch) {
      EXPECT_EQ(impl.result.saas_url, "backend.test:3000");
      EXPECT_EQ(impl.result.saas_token, "user-token");
      EXPECT_TRUE(impl.result.use_https);
      EXPECT_EQ(impl.state.screen, Screen::Session);
      // The connect line is logged with the host and port actually used.
      EXPECT_EQ(log.count(std::string("[info] NativeLauncher: deep-link connect to ") + c.host + ":" +
                          std::to_string(c.port)),
                1);
    } else {
      // A rejected link shows the fixed error text and sends the user to Browse without filling in
      // the saas fields.
      EXPECT_EQ(impl.status_kind, StatusKind::Error);
      EXPECT_EQ(impl.status_text, "Invalid orvanta:// link");
      EXPECT_EQ(impl.state.screen, Screen::Browse);
      EXPECT_TRUE(impl.result.saas_token.empty());
    }
    EXPECT_FALSE(take_pending_link_in_session(impl));  // taken once
  }
}

// The error text stays the same English string under Russian; the link has a token but no host.
// The global language is restored at the end, so later tests run under the language they started
// with.
TEST(DeepLinkOnSessionScreen, SameMessageInRussian) {
  const Language before = current_language();
  set_current_language(Language::Russian);
  LauncherImpl impl;
  signed_in(impl);
  impl.pending_uri = "orvanta://session?token=only";
  take_pending_link_in_session(impl);
  EXPECT_EQ(impl.status_text, "Invalid orvanta:// link");
  set_current_language(before);
}

// take_pending_link_at_show only moves to the Session screen and leaves the link pending. Parsing
// happens on that screen's first frame; it fails here for lack of a token and returns to Browse
// with the error and one logged warning.
TEST(DeepLinkOnSessionScreen, UnparsableLinkAtShowEndsOnTheBrowserWithTheMessage) {
  test::LogCapture log;
  LauncherImpl impl;
  signed_in(impl);
  impl.state.screen = Screen::Browse;
  impl.pending_uri = "orvanta://session?host=h";
  take_pending_link_at_show(impl);
  EXPECT_EQ(impl.state.screen, Screen::Session);
  EXPECT_TRUE(take_pending_link_in_session(impl));  // the Session screen's first frame
  EXPECT_EQ(impl.state.screen, Screen::Browse);
  EXPECT_EQ(impl.status_kind, StatusKind::Error);
  EXPECT_EQ(impl.status_text, "Invalid orvanta:// link");
  EXPECT_FALSE(impl.result.launch);
  EXPECT_TRUE(impl.pending_uri.empty());
  EXPECT_EQ(log.count("[warning] NativeLauncher: could not parse deep-link URI"), 1);
}

// The banner shows from the set time through set plus 5'999'000'000 and is hidden at exactly set
// plus 6'000'000'000, the six seconds of the test name.
TEST(EndedBanner, SixSecondsAfterSetStatus) {
  LauncherImpl impl;
  signed_in(impl);
  impl.state.active_session_id = "sess-7";
  impl.state.active_session_status = "streaming";
  // Besides starting the banner, set_ended_status clears the active id and moves to Browse.
  set_ended_status(impl, "Session ended");
  EXPECT_TRUE(impl.state.active_session_id.empty());
  EXPECT_EQ(impl.state.screen, Screen::Browse);
  const int64_t set = impl.ended_time;
  EXPECT_TRUE(ended_banner_shown(impl, set));
  EXPECT_TRUE(ended_banner_shown(impl, set + 5'999'000'000));
  // The banner text is a check mark, the translated title, a dash and the stored message.
  EXPECT_EQ(ended_banner_text(tr(kTextSessionEnded), impl.ended_message), "✓  Session ended — Session ended");
  EXPECT_FALSE(ended_banner_shown(impl, set + 6'000'000'000));
  // The call that finds the banner expired also clears ended_banner, so an earlier time afterwards
  // does not bring it back.
  EXPECT_FALSE(impl.ended_banner);
  EXPECT_FALSE(ended_banner_shown(impl, set + 1));  // cleared for good
}

// A server card with a fixed GPU model; only the id and status vary between tests.
ServerInfo server(const char* id, const char* status) {
  ServerInfo s;
  s.id = id;
  s.status = status;
  s.gpu_model = "RTX 4090";
  return s;
}

// Only the online rows send create_session; while it runs, the status is Info with the loading
// text. Success moves to Session with an empty Success status, and a refusal stays on Detail
// showing the error. in_session, offline and an empty status start nothing, and the status stays
// Info with no text.
TEST(Rental, CreatedOrRefused) {
  struct Case {
    const char* status;
    bool launched;
    CreateSessionResult answer;
    Screen screen;
    StatusKind kind;
    const char* text;
  } cases[] = {
      {"online", true, [] { CreateSessionResult r; r.ok = true; r.session_id = "sess-9"; r.status = "preparing"; return r; }(),
       Screen::Session, StatusKind::Success, ""},
      {"online", true, [] { CreateSessionResult r; r.error = "Insufficient balance"; return r; }(), Screen::Detail,
       StatusKind::Error, "Insufficient balance"},
      {"in_session", false, {}, Screen::Detail, StatusKind::Info, ""},
      {"offline", false, {}, Screen::Detail, StatusKind::Info, ""},
      {"", false, {}, Screen::Detail, StatusKind::Info, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    LauncherImpl impl;
    signed_in(impl);
    impl.state.screen = Screen::Detail;
    impl.selected_server = server("srv-3", c.status);
    std::string asked;
    impl.backend.create_session = [&](const BackendAddress&, const std::string&, const std::string& id) {
      asked = id;
      return c.answer;
    };
    EXPECT_EQ(start_rental(impl), c.launched);
    if (c.launched) {
      EXPECT_EQ(impl.status_kind, StatusKind::Info);
      EXPECT_EQ(impl.status_text, tr(kTextLoading));
      settle(impl, impl.session_op);
      // The request names the selected server's id.
      EXPECT_EQ(asked, "srv-3");
    }
    EXPECT_EQ(impl.state.screen, c.screen);
    EXPECT_EQ(impl.status_kind, c.kind);
    EXPECT_EQ(impl.status_text, c.text);
    if (c.screen == Screen::Session) {
      EXPECT_EQ(impl.state.active_session_id, "sess-9");
      EXPECT_EQ(impl.state.active_session_status, "preparing");
    }
  }
}

// Filters are sent as set, except that a negative fps or price becomes 0. sort_index 1 sends
// price, while both 0 and the out-of-range 7 send rating.
TEST(Browser, FetchSendsFiltersAndKeepsTheAnswer) {
  struct Case {
    const char* gpu;
    int32_t min_fps, max_price, sort_index;
    int32_t sent_fps, sent_price;
    const char* sent_sort;
  } cases[] = {
      {"", 0, 0, 0, 0, 0, "rating"},
      {"4090", 120, 300, 1, 120, 300, "price"},
      {"rx", -5, -100, 0, 0, 0, "rating"},  // negatives set back to 0
      {"x", 0, 0, 7, 0, 0, "rating"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gpu);
    LauncherImpl impl;
    signed_in(impl);
    // gpu_filter is a fixed char array, so the row's text is copied into it with snprintf.
    std::snprintf(impl.gpu_filter, sizeof impl.gpu_filter, "%s", c.gpu);
    impl.min_fps = c.min_fps;
    impl.max_price = c.max_price;
    impl.sort_index = c.sort_index;
    std::string gpu, sort;
    int32_t fps = -1, price = -1;
    impl.backend.list_servers = [&](const BackendAddress&, const std::string& g, int32_t f, int32_t p,
                                    const std::string& s) {
      gpu = g, fps = f, price = p, sort = s;
      ServerList l;
      l.ok = true;
      l.servers = {server("a", "online"), server("b", "offline")};
      return l;
    };
    ASSERT_TRUE(start_server_fetch(impl));
    EXPECT_FALSE(start_server_fetch(impl));  // busy
    settle(impl, impl.browse_op);
    EXPECT_EQ(gpu, c.gpu);
    EXPECT_EQ(fps, c.sent_fps);
    EXPECT_EQ(price, c.sent_price);
    EXPECT_EQ(sort, c.sent_sort);
    EXPECT_TRUE(impl.state.servers_loaded);
    ASSERT_EQ(impl.state.servers.size(), 2u);
    EXPECT_EQ(impl.state.servers[1].id, "b");
    EXPECT_FALSE(start_server_fetch(impl));  // fetched once per reset
  }
}

// A failed fetch still marks the list as loaded, with no servers and the error as an Error status.
// It is not fetched again until refresh_servers clears servers_loaded.
TEST(Browser, FailedFetchRefreshAndStatusExpiry) {
  LauncherImpl impl;
  signed_in(impl);
  int calls = 0;
  bool fail = true;
  impl.backend.list_servers = [&](const BackendAddress&, const std::string&, int32_t, int32_t, const std::string&) {
    ++calls;
    ServerList l;
    if (fail) {
      l.error = "Connection refused";
    } else {
      l.ok = true;
      l.servers.resize(5000);  // far more than asked for: kept whole
    }
    return l;
  };
  ASSERT_TRUE(start_server_fetch(impl));
  settle(impl, impl.browse_op);
  EXPECT_TRUE(impl.state.servers_loaded);
  EXPECT_TRUE(impl.state.servers.empty());
  EXPECT_EQ(impl.status_kind, StatusKind::Error);
  EXPECT_EQ(impl.status_text, "Connection refused");

  fail = false;
  refresh_servers(impl);
  EXPECT_FALSE(impl.state.servers_loaded);
  ASSERT_TRUE(start_server_fetch(impl));
  settle(impl, impl.browse_op);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(impl.state.servers.size(), 5000u);

  // Expiry is measured from status_time: at 4'999'999'999 later the text remains, and at
  // 5'000'000'000 later it is cleared. The successful refetch left it in place.
  const int64_t set = impl.status_time;
  expire_browser_status(impl, set + 4'999'999'999);
  EXPECT_EQ(impl.status_text, "Connection refused");
  expire_browser_status(impl, set + 5'000'000'000);
  EXPECT_TRUE(impl.status_text.empty());
}

// open_server_detail copies the chosen card into selected_server, so clearing the list leaves the
// selection intact. An in_session server cannot be rented.
TEST(Browser, DetailsCopiesTheCard) {
  LauncherImpl impl;
  signed_in(impl);
  impl.state.screen = Screen::Browse;
  impl.state.servers = {server("a", "online"), server("b", "in_session")};
  open_server_detail(impl, impl.state.servers[1]);
  EXPECT_EQ(impl.state.screen, Screen::Detail);
  EXPECT_EQ(impl.selected_server.id, "b");
  impl.state.servers.clear();  // a later fetch does not change the selection
  EXPECT_EQ(impl.selected_server.id, "b");
  EXPECT_FALSE(can_rent(impl.selected_server));
}

}  // namespace
}  // namespace ov::ui
