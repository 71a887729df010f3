#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ov {

// Everything needed to reach one agent. Copied by value from the launcher or
// the command line into the session controller.
struct ConnectionParams {
  std::string host;
  std::uint16_t port = 48001;
  std::string token;
  std::uint8_t codec = 0;  // 0 H.264, 1 HEVC, 2 AV1
  std::int32_t fps = 60;
  std::int32_t bitrate = 30000;  // kbit/s
  std::int32_t width = 1920;
  std::int32_t height = 1080;
  std::string ice_host;
  std::uint16_t ice_port = 0;
  std::string api_host;
  std::string api_token;
  std::string session_id;

  // A record is usable for a session when it names a host and a token.
  bool usable() const { return !host.empty() && !token.empty(); }
};

// "h265"/"hevc" -> 1, "av1" -> 2, anything else -> 0 (exact, case-sensitive).
std::uint8_t codec_from_word(std::string_view word);

// Whole text as a decimal integer (an optional leading '-' is accepted by the
// syntax) in 1..max; on any failure `out` is left untouched.
bool parse_bounded_int(std::string_view text, std::int32_t& out, std::int32_t max);

// Value of `key` in a query string ("a=1&b=2"), percent-decoded; empty when absent.
std::string get_query_param(std::string_view query, std::string_view key);

// Percent-decoding of deep-link values: %XX -> byte, '+' -> space.
std::string percent_decode(std::string_view raw);

// orvanta://session?... into `params` (host, token, port, codec, fps, bitrate only).
bool parse_connection_uri(std::string_view uri, ConnectionParams& params);

// Command-line options (and a leading deep link) into `params`.
bool parse_command_line(int argc, const char* const* argv, ConnectionParams& params);

inline constexpr std::string_view kDeepLinkScheme = "orvanta://";
inline constexpr std::string_view kDeepLinkPrefix = "orvanta://session";

}  // namespace ov
