/*
 * Starts, watches and stops one agent emulator child per rental, and picks loopback ports for it.
 * choose_control_port probes ports with short-lived sockets that it closes again, so the caller
 * passes the number to start and the agent binds those ports itself. start forks and execs the
 * program with the port and token. running polls the child without blocking and reaps it once it
 * has exited, while stop terminates and reaps it. Both reset pid_ to -1, so a later call sees no
 * child. The destructor calls stop, so dropping an AgentProcess stops and reaps its child.
 */
#include "agent_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

namespace devbackend {
namespace {

int bind_loopback(int type, int port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return ntohs(addr.sin_port);
}

}  // namespace

std::optional<int> choose_control_port(const std::set<int>& taken) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    // Binding port 0 asks the kernel for a free port; the probe is closed at once and only its
    // number is kept.
    int probe = bind_loopback(SOCK_STREAM, 0);
    if (probe < 0) return std::nullopt;
    int p = bound_port(probe);
    ::close(probe);
    // Keeps the UDP range P-3..P+2 inside 1024..65535; for example P = 1026 is skipped because P-3
    // would be 1023.
    if (p < 1024 + 3 || p > 65535 - 2) continue;
    bool near_taken = false;
    for (int t : taken)
      if (p > t - 6 && p < t + 6) near_taken = true;
    if (near_taken) continue;
    std::vector<int> held;
    bool free = true;
    int tcp = bind_loopback(SOCK_STREAM, p);
    if (tcp < 0) free = false;
    else held.push_back(tcp);
    // Stops at the first UDP port that cannot be bound; every held socket is closed afterwards so
    // the agent can bind them.
    for (int u = p - 3; free && u <= p + 2; ++u) {
      int fd = bind_loopback(SOCK_DGRAM, u);
      if (fd < 0) free = false;
      else held.push_back(fd);
    }
    for (int fd : held) ::close(fd);
    if (free) return p;
  }
  return std::nullopt;
}

std::string default_agent_sim_path() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "ov-agent-sim";
  auto beside = self.parent_path() / "ov-agent-sim";
  // In a build tree the emulator sits in its own folder next to ours.
  auto build_tree = self.parent_path().parent_path() / "agent_sim" / "ov-agent-sim";
  if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(build_tree, ec))
    return build_tree.string();
  return beside.string();
}

AgentProcess::~AgentProcess() { stop(); }

// Any earlier child is stopped first. argv is built before fork, so the child does no allocation.
bool AgentProcess::start(const std::string& program, int port, const std::string& token) {
  stop();
  if (::access(program.c_str(), X_OK) != 0) return false;
  std::string port_text = std::to_string(port);
  std::vector<std::string> args = {program, "--port", port_text, "--token", token};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Child: only async-signal-safe calls until exec.
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives fork and exec, and the backend blocks SIGINT and SIGTERM, so the
    // agent starts with nothing blocked.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal stays ignored across exec, so the default is restored for the agent.
    signal(SIGPIPE, SIG_DFL);
    // The agent dies with the backend, however the backend ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the backend exited before prctl ran, no death signal would ever come, so the child quits
    // instead.
    if (::getppid() != parent) _exit(127);
    // stdout is the backend's machine-read channel; the agent logs to stderr.
    dup2(2, 1);
    // Closes every inherited descriptor from 3 upward; when close_range fails, a loop over 3..4095
    // does it.
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
      for (int fd = 3; fd < 4096; ++fd) close(fd);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // true means fork succeeded; if execv fails, the child exits with 127 and running later reports
  // false.
  pid_ = pid;
  return true;
}

bool AgentProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  // waitpid returns 0 while the child lives; ECHILD means there is nothing left to reap, so it
  // counts as gone.
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    pid_ = -1;
    return false;
  }
  return true;
}

void AgentProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      // After SIGKILL the wait blocks until the child is reaped, retrying when a signal interrupts
      // it.
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

}  // namespace devbackend
