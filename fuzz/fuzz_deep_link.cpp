// Deep links and command lines from outside: any text must parse or fail
// cleanly, never crash.
#include "app/connection_params.h"

#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    spdlog::set_level(spdlog::level::off);
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ov::ConnectionParams p;
  ov::parse_connection_uri("orvanta://session?" + text, p);
  ov::parse_connection_uri(text, p);
  ov::get_query_param(text, "host");
  // The same bytes as a command line split at NULs.
  std::vector<std::string> parts{"orvanta"};
  std::string cur;
  for (char c : text) {
    if (c == '\0') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  parts.push_back(cur);
  std::vector<const char*> argv;
  for (const auto& s : parts) argv.push_back(s.c_str());
  ov::ConnectionParams q;
  ov::parse_command_line(static_cast<int>(argv.size()), argv.data(), q);
  return 0;
}
