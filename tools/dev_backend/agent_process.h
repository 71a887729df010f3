#pragma once
// One agent emulator per rental: `<agent-sim> --port P --token T` on
// loopback, stopped with SIGTERM (then SIGKILL after 3 s) and reaped.
#include <sys/types.h>

#include <optional>
#include <set>
#include <string>

namespace devbackend {

// A control port P with TCP P and UDP P-3..P+2 free on 127.0.0.1 and at
// least 6 away from every port in `taken`.
std::optional<int> choose_control_port(const std::set<int>& taken);

class AgentProcess {
 public:
  AgentProcess() = default;
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Starts the emulator; false when the program is missing or fork failed.
  bool start(const std::string& program, int port, const std::string& token);
  // True while the child has not exited (reaps it when it has).
  bool running();
  void stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Path of ov-agent-sim beside the running executable (/proc/self/exe); in a
// build tree, ../agent_sim/ov-agent-sim when that exists and the other not.
std::string default_agent_sim_path();

}  // namespace devbackend
