// The launcher's backend client against a real ov-dev-backend process on
// loopback: sign-in, registration, profile, the catalogue with filters, and a
// whole rental from creation to termination with its agent process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/backend_api.h"

#ifndef OV_DEV_BACKEND
#error "integration test needs the ov-dev-backend target"
#endif

namespace {

using namespace ov::ui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One ov-dev-backend child; the port comes from its first stdout line.
class BackendProcess {
 public:
  // Starts the backend on port 0 so the system picks a free port, then reads that port from the
  // child's first stdout line. port() stays 0 in four cases: the pipe or fork fails, the line does
  // not come within 15 s, or the line lacks the expected prefix; every test checks this with
  // ASSERT_GT before use.
  explicit BackendProcess(std::vector<std::string> extra) {
    std::vector<std::string> args = {OV_DEV_BACKEND, "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    int out[2];
    // Both pipe ends carry O_CLOEXEC, so exec closes them in the child. Only the copy made by dup2
    // on descriptor 1 survives, because dup2 clears the flag on the new descriptor.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    // In the child, stdout is pointed into the pipe before exec. If exec fails, the child leaves
    // at once with status 127 through _exit.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      std::vector<char*> argv;
      // execv takes non-const char pointers, so they point into the args strings' own buffers,
      // which stay alive until exec replaces the process image.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    stdout_ = out[0];
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + 15s;
    // Reads one byte at a time so nothing past the first newline is taken out of the pipe. Each
    // poll waits at most 100 ms, so the 15 s deadline is rechecked even while the child prints
    // nothing.
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      // End of file or a read error ends the wait early, keeping whatever was read so far.
      if (::read(stdout_, &c, 1) != 1) break;
      if (c == '\n') break;
      line += c;
    }
    const std::string prefix = "listening 127.0.0.1:";
    if (line.rfind(prefix, 0) == 0) port_ = std::stoi(line.substr(prefix.size()));
  }
  ~BackendProcess() { stop(); }

  // Sends SIGTERM and blocks until the child is reaped, keeping the raw wait status for
  // exit_status(). pid_ and stdout_ are reset, so a second call, including the destructor's, does
  // nothing more.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      exit_status_ = status;
      pid_ = -1;
    }
    if (stdout_ >= 0) ::close(stdout_);
    stdout_ = -1;
  }
  int port() const { return port_; }
  // Raw waitpid status, meant to be read with WIFEXITED and WEXITSTATUS; it is -1 until stop() has
  // reaped the child.
  int exit_status() const { return exit_status_; }
  BackendAddress address() const { return {"127.0.0.1:" + std::to_string(port_), false}; }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  int port_ = 0;
  int exit_status_ = -1;
};

// Signal 0 delivers nothing; the call only reports whether the pid can be signalled.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// A stand-in agent for rentals: records its pid and arguments, then waits to
// be stopped.
class AgentStandIn {
 public:
  // Each test gets its own directory, named from the test process id and the current test's name.
  // The directory is emptied first, so start lines from an earlier run of the same test cannot be
  // counted.
  AgentStandIn() {
    dir_ = fs::temp_directory_path() /
           ("ov_agent_standin_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    script_ = dir_ / "agent.sh";
    // The script appends its own pid and arguments to the calls file, then execs sleep, which
    // keeps the same pid. The recorded pid is therefore the long-running process the backend has
    // to stop.
    std::ofstream(script_) << "#!/bin/sh\necho \"$$ $*\" >> '" << (dir_ / "calls").string()
                           << "'\nexec sleep 600\n";
    // owner_all includes the execute bit, so the backend can launch the script by its path.
    fs::permissions(script_, fs::perms::owner_all);
  }
  ~AgentStandIn() {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    fs::remove_all(dir_, ec);
  }
  std::string path() const { return script_.string(); }
  // Lines "pid args..." of every start so far (waits up to 5 s for `count`).
  std::vector<std::string> calls(size_t count) const {
    std::vector<std::string> lines;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // The file is reread from the start on every pass, and the do-while reads it at least once. A
    // missing file reads as zero lines. After the deadline a shorter list is returned, and the
    // caller's size assertion catches it.
    do {
      lines.clear();
      std::ifstream in(dir_ / "calls");
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return lines;
  }

 private:
  fs::path dir_;
  fs::path script_;
};

// Polls pred every 50 ms and checks it one last time after the deadline, so a condition that turns
// true during the final sleep still counts.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

TEST(DevBackendAuth, SignInRegistrationAndProfile) {
  // This test starts no rental, so the agent program path can point at nothing.
  BackendProcess backend({"--agent-sim", "/nonexistent/ov-agent-sim"});
  ASSERT_GT(backend.port(), 0);
  auto addr = backend.address();

  // The backend starts with this demo account, which holds 5000 cents.
  auto demo = login(addr, "demo@orvanta.local", "demo1234");
  ASSERT_TRUE(demo.ok) << demo.error;
  EXPECT_FALSE(demo.token.empty());
  EXPECT_EQ(demo.display_name, "Demo Player");
  EXPECT_EQ(demo.email, "demo@orvanta.local");
  EXPECT_EQ(demo.role, "client");
  EXPECT_EQ(demo.balance_cents, 5000);

  auto wrong = login(addr, "demo@orvanta.local", "nope");
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.error, "Invalid email or password");

  auto me = get_me(addr, demo.token);
  ASSERT_TRUE(me.ok) << me.error;
  EXPECT_EQ(me.display_name, "Demo Player");
  EXPECT_EQ(me.balance_cents, 5000);
  auto stranger = get_me(addr, "not-a-token");
  EXPECT_FALSE(stranger.ok);
  EXPECT_EQ(stranger.error, "Not authenticated");

  // Registration lowercases the email and keeps the requested role. With no --new-user-balance
  // flag, the new account is credited 2000 cents.
  auto reg = register_user(addr, "New@Example.com", "hunter22", "Newbie", "merchant");
  ASSERT_TRUE(reg.ok) << reg.error;
  EXPECT_EQ(reg.role, "merchant");
  EXPECT_EQ(reg.email, "new@example.com");
  EXPECT_EQ(reg.balance_cents, 2000);
  // The duplicate is detected on the lowercased address.
  auto again = register_user(addr, "new@example.com", "hunter22", "Newbie", "client");
  EXPECT_EQ(again.error, "Email already registered");
  auto bad = register_user(addr, "no-at-sign", "hunter22", "X", "client");
  EXPECT_EQ(bad.error, "A valid email address is required");
  auto relog = login(addr, "new@example.com", "hunter22");
  ASSERT_TRUE(relog.ok);
  EXPECT_EQ(get_me(addr, relog.token).display_name, "Newbie");
}

TEST(DevBackendCatalogue, FiltersAndSorting) {
  BackendProcess backend({"--agent-sim", "/nonexistent/ov-agent-sim"});
  ASSERT_GT(backend.port(), 0);
  auto addr = backend.address();

  // The arguments after the address are: search text, minimum max_fps, maximum hourly price in
  // cents (0 means no bound for either), then the sort key. The unfiltered list holds all 8 seeded
  // servers.
  auto all = list_servers(addr, "", 0, 0, "rating");
  ASSERT_TRUE(all.ok) << all.error;
  EXPECT_EQ(all.total, 8);
  ASSERT_EQ(all.servers.size(), 8u);
  // rating sorts by rating, highest first; price, below, sorts by price, lowest first.
  EXPECT_TRUE(std::is_sorted(all.servers.begin(), all.servers.end(),
                             [](const auto& a, const auto& b) { return a.rating > b.rating; }));
  for (const auto& s : all.servers) {
    EXPECT_FALSE(s.id.empty());
    EXPECT_FALSE(s.gpu_model.empty());
    EXPECT_GT(s.gpu_vram_mb, 0);
    EXPECT_GT(s.price_per_hour_cents, 0);
    EXPECT_FALSE(s.supported_codecs.empty());
    EXPECT_NE(std::find(s.supported_codecs.begin(), s.supported_codecs.end(), "h264"),
              s.supported_codecs.end());
    // Offline servers report 0 live fps; servers in every other status report a positive rate.
    if (s.status == "offline") EXPECT_EQ(s.live_fps, 0);
    else EXPECT_GT(s.live_fps, 0);
  }

  auto by_price = list_servers(addr, "", 0, 0, "price");
  ASSERT_TRUE(by_price.ok);
  EXPECT_TRUE(std::is_sorted(by_price.servers.begin(), by_price.servers.end(),
                             [](const auto& a, const auto& b) {
                               return a.price_per_hour_cents < b.price_per_hour_cents;
                             }));

  auto rtx4090 = list_servers(addr, "RTX 4090", 0, 0, "");  // the space travels as %20
  ASSERT_TRUE(rtx4090.ok);
  ASSERT_EQ(rtx4090.servers.size(), 1u);
  EXPECT_NE(rtx4090.servers[0].gpu_model.find("RTX 4090"), std::string::npos);
  EXPECT_EQ(rtx4090.servers[0].gpu_vram_mb, 24576);

  // The search text matches regardless of case, and total counts the filtered set rather than the
  // whole catalogue.
  auto filtered = list_servers(addr, "rtx", 120, 150, "price_desc");
  ASSERT_TRUE(filtered.ok);
  EXPECT_EQ(filtered.total, static_cast<int>(filtered.servers.size()));
  ASSERT_FALSE(filtered.servers.empty());
  for (const auto& s : filtered.servers) {
    EXPECT_NE(s.gpu_model.find("RTX"), std::string::npos);
    EXPECT_GE(s.max_fps, 120);
    EXPECT_LE(s.price_per_hour_cents, 150);
  }
  EXPECT_LT(filtered.servers.size(), 8u);

  // A search with no match still succeeds, returning an empty list and a total of zero.
  auto none = list_servers(addr, "Voodoo", 0, 0, "");
  ASSERT_TRUE(none.ok);
  EXPECT_TRUE(none.servers.empty());
  EXPECT_EQ(none.total, 0);
}

TEST(DevBackendRental, FullLifecycleWithAgentProcess) {
  AgentStandIn agent;
  BackendProcess backend({"--agent-sim", agent.path(), "--prepare-ms", "800", "--handshake-ms",
                          "400", "--clock-scale", "120"});
  ASSERT_GT(backend.port(), 0);
  auto addr = backend.address();
  auto user = login(addr, "demo@orvanta.local", "demo1234");
  ASSERT_TRUE(user.ok) << user.error;
  const std::string& tok = user.token;

  // Before any rental, both session endpoints answer with the same error.
  auto none = get_active_session(addr, tok);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.error, "No active session");
  EXPECT_EQ(get_active_connect_info(addr, tok).error, "No active session");

  // In the seeded catalogue srv-08 is offline and srv-04 is busy.
  EXPECT_EQ(create_session(addr, tok, "srv-08").error, "Server is offline");
  EXPECT_EQ(create_session(addr, tok, "srv-04").error, "Server is busy");
  EXPECT_EQ(create_session(addr, tok, "no-such").error, "Server not found");
  EXPECT_EQ(create_session(addr, tok, "").error, "field required");  // the 422 array
  EXPECT_EQ(create_session(addr, "bad-token", "srv-01").error, "Not authenticated");

  auto created = create_session(addr, tok, "srv-01");
  ASSERT_TRUE(created.ok) << created.error;
  EXPECT_FALSE(created.session_id.empty());
  EXPECT_EQ(created.status, "preparing");
  // A user can hold only one active session at a time.
  EXPECT_EQ(create_session(addr, tok, "srv-02").error, "You already have an active session");

  auto early = get_active_session(addr, tok);
  ASSERT_TRUE(early.found) << early.error;
  EXPECT_EQ(early.id, created.session_id);
  EXPECT_EQ(early.status, "preparing");
  // srv-01 is the RTX 4090 machine; the listing below shows it as in_session while rented.
  EXPECT_EQ(early.server_hostname, "fra-4090-01");
  // Connect info is refused until the rental is streaming.
  EXPECT_NE(get_active_connect_info(addr, tok).error.find("not ready"), std::string::npos);

  auto listed = list_servers(addr, "RTX 4090", 0, 0, "");
  ASSERT_EQ(listed.servers.size(), 1u);
  EXPECT_EQ(listed.servers[0].status, "in_session");

  // Each distinct status is recorded once, in the order seen. With 50 ms polls against a 400 ms
  // handshake phase, handshaking should show up between preparing and streaming.
  std::vector<std::string> seen_status;
  ASSERT_TRUE(wait_until(
      [&] {
        auto s = get_active_session(addr, tok);
        if (seen_status.empty() || seen_status.back() != s.status) seen_status.push_back(s.status);
        return s.status == "streaming";
      },
      10s));
  EXPECT_NE(std::find(seen_status.begin(), seen_status.end(), "handshaking"), seen_status.end());

  auto info = get_active_connect_info(addr, tok);
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.session_id, created.session_id);
  EXPECT_EQ(info.status, "streaming");
  EXPECT_EQ(info.host, "127.0.0.1");
  // The stream port sits 3 below the control port. This is the same offset
  // PortPlan::from_control_port gives video_local in the handshake tests.
  EXPECT_EQ(info.port, info.control_port - 3);
  EXPECT_FALSE(info.token.empty());
  // The session token handed to the agent differs from the user's sign-in token.
  EXPECT_NE(info.token, tok);
  EXPECT_EQ(info.codec, "h264");
  EXPECT_EQ(info.fps, 60);
  EXPECT_EQ(info.bitrate, 20000);

  auto ice = get_ice_candidate(addr, tok, created.session_id);
  ASSERT_TRUE(ice.ok) << ice.error;
  EXPECT_EQ(ice.ip, "127.0.0.1");
  // The candidate port is one above the control port, matching agent_video in PortPlan when no ICE
  // port is given.
  EXPECT_EQ(ice.port, info.control_port + 1);
  EXPECT_EQ(get_ice_candidate(addr, tok, "sess-other").error, "Session not found");

  auto calls = agent.calls(1);
  ASSERT_EQ(calls.size(), 1u);
  std::istringstream call(calls[0]);
  pid_t agent_pid = 0;
  std::string port_flag, port_value, token_flag, token_value;
  call >> agent_pid >> port_flag >> port_value >> token_flag >> token_value;
  EXPECT_EQ(port_flag, "--port");
  EXPECT_EQ(port_value, std::to_string(info.control_port));
  EXPECT_EQ(token_flag, "--token");
  EXPECT_EQ(token_value, info.token);
  EXPECT_TRUE(process_alive(agent_pid));

  // Billing by the minute on a clock running 120x: cost appears.
  ActiveSession billed;
  ASSERT_TRUE(wait_until(
      [&] {
        billed = get_active_session(addr, tok);
        return billed.cost_cents > 0 && billed.duration_sec >= 60;
      },
      10s));
  // 249 cents per hour, per started minute.
  int64_t minutes = (billed.duration_sec + 59) / 60;
  // Rounds up to started minutes. For example, a duration of 75 s gives (75 + 59) / 60 = 2
  // minutes, so the expected cost is 2 × 249 / 60 ≈ 8.3 cents, within one cent.
  EXPECT_NEAR(static_cast<double>(billed.cost_cents), minutes * 249.0 / 60.0, 1.0);

  // A wrong token cannot end the session, so the agent keeps running until the real delete.
  EXPECT_FALSE(delete_session(addr, "bad-token", created.session_id));
  ASSERT_TRUE(delete_session(addr, tok, created.session_id));
  // The agent is already gone by the time delete_session returns.
  EXPECT_FALSE(process_alive(agent_pid));
  auto after = get_active_session(addr, tok);
  EXPECT_FALSE(after.found);
  EXPECT_EQ(after.error, "No active session");
  EXPECT_FALSE(delete_session(addr, tok, created.session_id));
  auto me = get_me(addr, tok);
  ASSERT_TRUE(me.ok);
  // Less than or equal rather than equal, because billing can continue between the snapshot above
  // and the delete.
  EXPECT_LE(me.balance_cents, 5000 - billed.cost_cents);
  EXPECT_EQ(list_servers(addr, "RTX 4090", 0, 0, "").servers[0].status, "online");

  // The PC can be rented again; the new agent gets its own ports.
  auto second = create_session(addr, tok, "srv-01");
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_NE(second.session_id, created.session_id);
  // calls(2) waits for the second start line, written by the new agent.
  ASSERT_EQ(agent.calls(2).size(), 2u);
}

TEST(DevBackendRental, InsufficientBalanceUsesTheMessageShape) {
  // With --new-user-balance 0, new accounts have nothing to spend, so the rental is refused.
  BackendProcess backend({"--agent-sim", "/nonexistent/ov-agent-sim", "--new-user-balance", "0"});
  ASSERT_GT(backend.port(), 0);
  auto reg = register_user(backend.address(), "poor@example.com", "secret1", "Poor", "client");
  ASSERT_TRUE(reg.ok) << reg.error;
  EXPECT_EQ(create_session(backend.address(), reg.token, "srv-07").error, "Insufficient balance");
}

TEST(DevBackendRental, MissingAgentProgramStillReportsThePorts) {
  // Both phases take zero time and the agent program cannot start. Connect info is read at once,
  // without waiting for streaming, and it still carries the derived ports.
  BackendProcess backend({"--agent-sim", "/nonexistent/ov-agent-sim", "--prepare-ms", "0",
                          "--handshake-ms", "0"});
  ASSERT_GT(backend.port(), 0);
  auto addr = backend.address();
  auto user = login(addr, "demo@orvanta.local", "demo1234");
  ASSERT_TRUE(create_session(addr, user.token, "srv-02").ok);
  auto info = get_active_connect_info(addr, user.token);
  ASSERT_TRUE(info.ok) << info.error;
  // Above 3, so the stream port, control_port - 3, stays positive.
  EXPECT_GT(info.control_port, 3);
  EXPECT_EQ(info.port, info.control_port - 3);
}

// SIGTERM to the backend must end it with exit code 0, and must end the agent it started within 5
// s.
TEST(DevBackendRental, BackendExitStopsTheAgent) {
  AgentStandIn agent;
  BackendProcess backend({"--agent-sim", agent.path()});
  ASSERT_GT(backend.port(), 0);
  auto user = login(backend.address(), "demo@orvanta.local", "demo1234");
  ASSERT_TRUE(create_session(backend.address(), user.token, "srv-03").ok);
  auto calls = agent.calls(1);
  ASSERT_EQ(calls.size(), 1u);
  // stoi reads the leading pid and stops at the space before the arguments.
  pid_t agent_pid = std::stoi(calls[0]);
  ASSERT_TRUE(process_alive(agent_pid));
  backend.stop();
  EXPECT_TRUE(WIFEXITED(backend.exit_status()));
  EXPECT_EQ(WEXITSTATUS(backend.exit_status()), 0);
  EXPECT_TRUE(wait_until([&] { return !process_alive(agent_pid); }, 5s));
}

#ifdef OV_AGENT_SIM
// With the real emulator: its control port accepts connections while the
// rental streams and is closed once the rental ends.
bool tcp_connectable(int port) {
  // A blocking connect to loopback succeeds only while something listens on the port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST(DevBackendRental, RealAgentEmulatorListensOnTheControlPort) {
  BackendProcess backend({"--agent-sim", OV_AGENT_SIM, "--prepare-ms", "200", "--handshake-ms",
                          "200"});
  ASSERT_GT(backend.port(), 0);
  auto addr = backend.address();
  auto user = login(addr, "demo@orvanta.local", "demo1234");
  auto created = create_session(addr, user.token, "srv-01");
  ASSERT_TRUE(created.ok) << created.error;
  ConnectInfo info;
  // The assignment inside the lambda keeps the last fetched connect info for the checks below.
  ASSERT_TRUE(wait_until([&] { return (info = get_active_connect_info(addr, user.token)).ok; }, 5s));
  EXPECT_TRUE(wait_until([&] { return tcp_connectable(info.control_port); }, 10s));
  ASSERT_TRUE(delete_session(addr, user.token, created.session_id));
  // Checked once, without waiting: the port must already be closed when delete_session returns.
  EXPECT_FALSE(tcp_connectable(info.control_port));
}
#endif

}  // namespace
