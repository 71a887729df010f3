#pragma once
// JSON-lines event reporting on stdout: one object per line, flushed at once,
// so tests can follow what the emulated agent saw and did.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <mutex>
#include <string>

namespace sim {

class Reporter {
 public:
  void report(const nlohmann::json& event) {
    const std::string line = event.dump() + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

}  // namespace sim
