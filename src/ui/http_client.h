#pragma once
// Blocking HTTP(S) requests to the marketplace backend (libcurl on Linux,
// WinHTTP on Windows): one request handle per request, certificates
// verified, user agent "OrvantaLauncher/1.0". Safe to call from any number
// of threads at once.
#include <cstdint>
#include <string>

namespace ov::ui {

// The backend address as the user configures it: "host" or "host:port",
// without a scheme, plus the TLS flag.
struct BackendAddress {
  std::string host;
  bool use_https = false;
};

struct HostPort {
  std::string host;
  uint16_t port = 0;
};

// Splits at the first ':' when the rest is a decimal port 1..65535; otherwise
// the whole text is the host and the port is 443 (HTTPS) or 80.
HostPort parse_backend_address(const std::string& text, bool use_https);

struct HttpResponse {
  int status = 0;    // 0 when no response arrived
  std::string body;  // empty when the exchange failed
};

// `path` includes any query. An empty token sends no Authorization header.
HttpResponse http_post(const BackendAddress& address, const std::string& path,
                       const std::string& body, const std::string& token);
HttpResponse http_get(const BackendAddress& address, const std::string& path,
                      const std::string& token);
HttpResponse http_delete(const BackendAddress& address, const std::string& path,
                         const std::string& token);

}  // namespace ov::ui
