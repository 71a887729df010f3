/*
 * Checks and builds request parts shared by the HTTP client forms: verb names, screening of hosts
 * and header values, bracketing of IPv6 hosts, and splitting "host:port" backend text with a
 * default port chosen by the scheme.
 */
#include "ui/http_request_rules.h"

#include <charconv>
#include <string_view>

#include "ui/http_client.h"

namespace ov::ui {

const char* verb_name(HttpVerb verb) {
  switch (verb) {
    case HttpVerb::Get: return "GET";
    case HttpVerb::Post: return "POST";
    case HttpVerb::Delete: return "DELETE";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

bool usable_host(const std::string& host) {
  if (host.empty()) return false;
  // Bytes are read as unsigned char, so UTF-8 bytes (0x80 and up) pass, while spaces, control
  // bytes, DEL and URL delimiters fail.
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '?' || c == '#' || c == '@')
      return false;
  return true;
}

bool header_safe(const std::string& value) {
  // The length 3 keeps the NUL in the set; a plain "\r\n\0" literal would end at the NUL and leave
  // it out.
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string url_host(const std::string& host) {
  // For example "::1" becomes "[::1]", "[::1]" stays as it is, and "api.local" has no colon and is
  // returned unchanged.
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

HostPort parse_backend_address(const std::string& text, bool use_https) {
  // Fallback for every rejected case: the whole text as host, with port 443 for HTTPS or 80
  // otherwise.
  HostPort out{text, static_cast<uint16_t>(use_https ? 443 : 80)};
  // Splits at the first colon. "api.local:8080" gives host "api.local" and port 8080, "api.local:"
  // keeps the default, and "::1" leaves rest ":1", which has a non-digit and keeps the whole text.
  auto colon = text.find(':');
  if (colon == std::string::npos) return out;
  std::string_view rest(text.data() + colon + 1, text.size() - colon - 1);
  if (rest.empty()) return out;
  for (char c : rest)
    if (c < '0' || c > '9') return out;
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // Rejects overflow and ports outside 1..65535, so "h:0" and "h:70000" keep the default.
  if (ec != std::errc() || end != rest.data() + rest.size() || value < 1 || value > 65535)
    return out;
  out.host = text.substr(0, colon);
  out.port = static_cast<uint16_t>(value);
  return out;
}

}  // namespace ov::ui
