#pragma once
// Command line of ov-dev-backend.
#include <cstdint>
#include <optional>
#include <string>

namespace devbackend {

struct Options {
  std::string host = "127.0.0.1";
  int port = 3000;  // 0: the system picks one
  std::string agent_sim;  // empty: ov-agent-sim beside this executable
  std::string demo_email = "demo@orvanta.local";
  std::string demo_password = "demo1234";
  std::string demo_name = "Demo Player";
  int64_t demo_balance_cents = 5000;
  int64_t new_user_balance_cents = 2000;
  int prepare_ms = 2000;    // preparing -> handshaking
  int handshake_ms = 2000;  // handshaking -> streaming
  int clock_scale = 1;      // session clock runs this many times faster (billing tests)
  int fps = 60;             // reported by the connect answer
  int bitrate_kbps = 20000;
};

extern const char* const kUsage;

// Parses argv; on error returns nullopt and sets `error`. `help` is set for
// --help / -h.
std::optional<Options> parse_options(int argc, char** argv, std::string& error, bool& help);

}  // namespace devbackend
