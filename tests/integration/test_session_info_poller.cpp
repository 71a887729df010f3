// The session-information poller against a real ov-dev-backend process: the
// active session's duration, cost and server and the user's balance reach
// the shared record, and a stop ends the 2 s wait at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/session_info_poller.h"
#include "ui/backend_api.h"

#ifndef OV_DEV_BACKEND
#error "integration test needs the ov-dev-backend target"
#endif

namespace ov {
namespace {

using namespace std::chrono_literals;

// One ov-dev-backend child; the port comes from its first stdout line.
class BackendProcess {
 public:
  // Starts the backend with port 0 and learns the real port from its first stdout line; if the
  // pipe, the start or the read fails, port_ stays 0, which each test catches with ASSERT_GT on
  // port().
  explicit BackendProcess(std::vector<std::string> extra) {
    std::vector<std::string> args = {OV_DEV_BACKEND, "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    // In the child, stdout is pointed at the pipe's write end. dup2 does not copy O_CLOEXEC, so fd
    // 1 survives execv while both original pipe ends close.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      // The char pointers point into args, which outlives the execv call; the trailing nullptr
      // ends argv.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    stdout_ = out[0];
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // Reads one byte at a time until a newline, end of file or a read error. The 100 ms poll
    // timeout lets the 15 s deadline be checked even while the child prints nothing.
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(stdout_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    const std::string prefix = "listening 127.0.0.1:";
    if (line.rfind(prefix, 0) == 0) port_ = std::stoi(line.substr(prefix.size()));
  }
  // SIGTERM then a blocking waitpid, so the child is reaped before the test ends.
  ~BackendProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  int port_ = 0;
};

// Checks the predicate every 20 ms, plus once after the deadline, so a condition that turns true
// right at the limit still counts.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// Copies the record under its mutex, so the assertions never read fields the poller thread is
// writing.
ui::SessionInfo snapshot(ui::SharedSessionInfo& info) {
  std::lock_guard<std::mutex> lock(info.mutex);
  return info.record;
}

TEST(SessionInfoPollerBackend, ValuesArriveAndFollowTheSessionAndStopIsPrompt) {
  // One real second is 100 session seconds, so the duration visibly moves
  // between two polls.
  BackendProcess backend({"--agent-sim", "/nonexistent/ov-agent-sim", "--prepare-ms", "0", "--handshake-ms", "0",
                          "--clock-scale", "100"});
  ASSERT_GT(backend.port(), 0);
  const ui::BackendAddress addr{backend.address(), false};
  const auto user = ui::login(addr, "demo@orvanta.local", "demo1234");
  ASSERT_TRUE(user.ok) << user.error;
  ASSERT_TRUE(ui::create_session(addr, user.token, "srv-02").ok);

  auto info = std::make_shared<ui::SharedSessionInfo>();
  SessionInfoPoller poller(BackendContext{backend.address(), user.token, false}, info);
  poller.start();
  ASSERT_TRUE(wait_until([&] { return snapshot(*info).valid; }, 5s)) << "no session data arrived";

  const ui::ActiveSession active = ui::get_active_session(addr, user.token);
  const ui::UserProfile me = ui::get_me(addr, user.token);
  ASSERT_TRUE(active.found) << active.error;
  ASSERT_TRUE(me.ok) << me.error;
  const ui::SessionInfo first = snapshot(*info);
  EXPECT_EQ(first.server_name, active.server_hostname);
  EXPECT_FALSE(first.server_name.empty());
  EXPECT_EQ(first.balance_cents, me.balance_cents);
  EXPECT_GE(first.cost_cents, 0);
  // The active session is read after the poller's first poll, and the duration only grows, so the
  // poller's value cannot be larger.
  EXPECT_LE(first.elapsed_seconds, active.duration_sec);

  // The next poll (2 s later) brings a duration about 200 session seconds on.
  ASSERT_TRUE(wait_until([&] { return poller.polls() >= 2; }, 5s));
  const ui::SessionInfo second = snapshot(*info);
  // At clock scale 100, the 2 s between polls is about 200 session seconds; 150 leaves room for
  // timing jitter.
  EXPECT_GE(second.elapsed_seconds, first.elapsed_seconds + 150);
  EXPECT_GT(second.cost_cents, 0);

  // Stop in the middle of the 2 s wait: it ends at the next 100 ms step.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(poller.stop());
  const auto took = std::chrono::steady_clock::now() - t0;
  // The stop lands inside the 2 s wait; anything under 1 s shows the wait ended early instead of
  // running its course.
  EXPECT_LT(took, 1000ms) << "the wait between polls did not end on stop";
  const auto polls = poller.polls();
  // 300 ms covers several 100 ms wait steps, so a poller still running would have polled again.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(poller.polls(), polls) << "polling went on after stop";
}

TEST(SessionInfoPollerBackend, WithoutAnActiveSessionOnlyTheBalanceArrives) {
  BackendProcess backend({"--agent-sim", "/nonexistent/ov-agent-sim"});
  ASSERT_GT(backend.port(), 0);
  const ui::BackendAddress addr{backend.address(), false};
  const auto user = ui::login(addr, "demo@orvanta.local", "demo1234");
  ASSERT_TRUE(user.ok) << user.error;

  auto info = std::make_shared<ui::SharedSessionInfo>();
  {
    std::lock_guard<std::mutex> lock(info->mutex);
    info->record.server_name = "previous";
    info->record.elapsed_seconds = 42;
  }
  // poll_once runs one poll on this thread with the real backend calls, with no poller thread to
  // wait for.
  SessionInfoPoller::poll_once(BackendContext{backend.address(), user.token, false}, SessionInfoPoller::Calls::backend(),
                               *info);
  const ui::SessionInfo got = snapshot(*info);
  EXPECT_TRUE(got.valid);
  // 5000 is the demo user's balance on the dev backend; the session call fails because no session
  // was created.
  EXPECT_EQ(got.balance_cents, 5000);
  EXPECT_EQ(got.server_name, "previous") << "a failed session call keeps the previous values";
  EXPECT_EQ(got.elapsed_seconds, 42);

  // A wrong token: both calls fail, the record is not valid, values stay.
  SessionInfoPoller::poll_once(BackendContext{backend.address(), "not-a-token", false},
                               SessionInfoPoller::Calls::backend(), *info);
  const ui::SessionInfo failed = snapshot(*info);
  EXPECT_FALSE(failed.valid);
  EXPECT_EQ(failed.balance_cents, 5000);
}

}  // namespace
}  // namespace ov
