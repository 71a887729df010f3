/*
 * Forks and execs the program with its stdout redirected to a pipe. A background thread splits
 * that pipe into lines, stores them under mutex_ and signals cv_ after each one. Tests poll the
 * lines, either raw or parsed as JSON events, through wait_until and wait_event. They end the
 * process with terminate or wait_exit, which reap it through waitpid and keep the exit code. The
 * destructor terminates the child before joining the reader, because read_loop only returns once
 * read reports end-of-file or an error.
 */
#pragma once
// Runs a tool (ov-agent-sim, ov-dev-backend, orvanta) as a child process for
// integration tests, collecting its stdout lines; the process is terminated
// when the object goes away.
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ov::test {

class ChildProcess {
 public:
  ChildProcess(const std::string& path, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}) {
    int out[2];
    // O_CLOEXEC closes both pipe ends at exec; dup2 below gives the new fd 1 without that flag, so
    // only stdout survives into the program.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      dup2(out[1], 1);
      // Each entry must have the form NAME=value; execv passes the altered environ on to the new
      // program.
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(path.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      // execv returns only on failure; _exit skips the parent's atexit handlers and inherited
      // stdio buffers, and 127 then shows up as the exit code.
      _exit(127);
    }
    // Without closing the parent's copy of the write end, read would never see end-of-file and
    // read_loop could not finish.
    close(out[1]);
    fd_ = out[0];
    reader_ = std::thread([this] { read_loop(); });
  }
  ~ChildProcess() {
    terminate();
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Sends SIGTERM and waits for the exit; returns the exit code (or 128+signal).
  int terminate(int sig = SIGTERM) {
    // If the process was never started or was already reaped, this returns the stored code, which
    // is -1 before any exit.
    if (pid_ > 0 && !exited_) {
      kill(pid_, sig);
      // After 10 seconds wait_exit escalates to SIGKILL and reports -1.
      return wait_exit(std::chrono::seconds(10));
    }
    return exit_code_;
  }
  // Waits for the process to end by itself; -1 on time-out.
  int wait_exit(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!exited_) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        // A normal exit(3) gives 3; death by SIGTERM (15) gives 128 + 15 = 143.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      // On time-out the child is killed and reaped with a blocking wait, so no zombie is left, and
      // later calls also return -1.
      if (std::chrono::steady_clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        exited_ = true;
        exit_code_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exit_code_;
  }
  pid_t pid() const { return pid_; }

  // Returns a copy taken under the lock, so callers can iterate while the reader keeps appending.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // JSON lines whose "event" is `event`.
  std::vector<nlohmann::json> events(const std::string& event) {
    std::vector<nlohmann::json> out;
    for (const auto& l : lines()) {
      // With exceptions off, a non-JSON line parses to a discarded value, which is_object rejects;
      // every call reparses all lines.
      auto j = nlohmann::json::parse(l, nullptr, false);
      if (j.is_object() && j.value("event", "") == event) out.push_back(j);
    }
    return out;
  }
  // Waits until `pred` holds over the collected lines.
  bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      // pred usually calls lines() or events(), which lock mutex_, so it must run with the lock
      // released.
      lock.unlock();
      if (pred()) return true;
      lock.lock();
      // Each wait is capped at 20 ms, so the predicate is rechecked even if a notification came
      // while the lock was released; after the deadline pred gets one last try.
      if (cv_.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
              std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= until) {
        lock.unlock();
        return pred();
      }
    }
  }
  // Waits for the n-th event of that name (1-based) and returns it.
  nlohmann::json wait_event(const std::string& event, std::chrono::milliseconds timeout, std::size_t n = 1) {
    // Stays a null JSON value if the event does not arrive within the timeout.
    nlohmann::json found;
    wait_until(
        [&] {
          auto e = events(event);
          if (e.size() >= n) {
            found = e[n - 1];
            return true;
          }
          return false;
        },
        timeout);
    return found;
  }

 private:
  void read_loop() {
    std::string pending;
    char buf[4096];
    while (true) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t pos;
      // Text after the last newline stays in pending and is dropped when the pipe closes.
      while ((pos = pending.find('\n')) != std::string::npos) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.push_back(pending.substr(0, pos));
        }
        cv_.notify_all();
        pending.erase(0, pos + 1);
      }
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  bool exited_ = false;
  int exit_code_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

}  // namespace ov::test
