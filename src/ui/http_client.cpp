/*
 * Sends one blocking HTTP request per call over libcurl. http_post, http_get and http_delete all
 * go through perform. perform splits the configured address with parse_backend_address and refuses
 * a host or token that would change the URL or the headers. It then builds the URL, sets up a
 * fresh easy handle with headers, timeouts, TLS checks and redirect and proxy rules, and runs it.
 * A failure is logged and gives an empty body, with status 0 unless a response code arrived.
 * curl_global_init runs once per process, through a once_flag, before the first handle is made.
 */
#include "ui/http_client.h"

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include <charconv>
#include <mutex>

namespace ov::ui {
namespace {

constexpr const char* kUserAgent = "OrvantaLauncher/1.0";
// The platform defaults of the original transport: 60 s to connect, 30 s for
// each send and receive. A transfer slower than 1 byte/s for 30 s is dead.
constexpr long kConnectTimeoutSec = 60;
constexpr long kLowSpeedTimeSec = 30;

enum class Verb { Get, Post, Delete };

// Used only in log lines; "?" covers a value outside the enum.
const char* verb_name(Verb v) {
  switch (v) {
    case Verb::Get: return "GET";
    case Verb::Post: return "POST";
    case Verb::Delete: return "DELETE";
  }
  return "?";
}

// curl_global_init must not run concurrently with other libcurl calls, so call_once makes
// whichever thread comes first do it exactly once.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl's write callback: appends each chunk to the std::string given as WRITEDATA. Returning
// less than size * count would make libcurl abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  out->append(data, size * count);
  return size * count;
}

// The host is pasted into a URL: text that would change the URL's meaning
// (user info, a path, spaces, control bytes) is refused.
bool usable_host(const std::string& host) {
  // Example: "host:80/x" keeps the whole text as its host, because the rest is not all digits, and
  // the '/' then refuses it.
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '?' || c == '#' || c == '@')
      return false;
  return true;
}

// A token with line breaks would smuggle extra header lines.
bool header_safe(const std::string& value) {
  // Built with length 3 so the NUL is part of the set; a plain literal would end at the NUL.
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// URL host part: IPv6 literals need brackets.
std::string url_host(const std::string& host) {
  // Example: "::1" becomes "[::1]", and "[::1]" stays as it is. The host is not empty here because
  // usable_host has already run.
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

// `body` is dereferenced only for Post and must then point to a string; Get and Delete pass
// nullptr. A refusal, or no handle, returns a default response (status 0, empty body).
HttpResponse perform(Verb verb, const BackendAddress& address, const std::string& path,
                     const std::string* body, const std::string& token) {
  HttpResponse out;
  try {
    global_init();
    HostPort hp = parse_backend_address(address.host, address.use_https);
    // Checked before any handle is created, so a refused request opens no connection.
    if (!usable_host(hp.host) || !header_safe(token)) {
      spdlog::warn("HttpClient: {} {} refused: unusable backend host or token", verb_name(verb),
                   path);
      return out;
    }
    std::string url = std::string(address.use_https ? "https://" : "http://") +
                      url_host(hp.host) + ":" + std::to_string(hp.port) + path;

    CURL* curl = curl_easy_init();
    if (!curl) {
      spdlog::warn("HttpClient: could not create a request handle");
      return out;
    }
    // Stays null for a Get or Delete without a token, and then no header list is set.
    curl_slist* headers = nullptr;
    if (verb == Verb::Post) headers = curl_slist_append(headers, "Content-Type: application/json");
    // libcurl would otherwise wait for "100 Continue" before larger bodies.
    if (verb == Verb::Post) headers = curl_slist_append(headers, "Expect:");
    // curl_slist_append copies the text; `auth` stays in scope only so its bytes can be zeroed
    // after the request.
    std::string auth;
    if (!token.empty()) {
      auth = "Authorization: Bearer " + token;
      headers = curl_slist_append(headers, auth.c_str());
    }

    std::string received;
    // libcurl writes a readable message here on failure. When it writes none, the log line uses
    // curl_easy_strerror instead.
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    // Keeps libcurl from using signals for its timeouts, which matters when requests run on
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // Peer verification checks the certificate chain; host verification level 2 requires the
    // certificate to name the host connected to.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSec);
    // Together with LOW_SPEED_TIME this aborts a transfer that stays below 1 byte/s for 30 s. No
    // total time limit is set, so a slow but steady transfer keeps going.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSec);
    // Redirects are followed as the original transport does, never from
    // HTTPS down to plain HTTP.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // An HTTPS address may be redirected only to https; a plain-HTTP address may be redirected to
    // either scheme.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, address.use_https ? "https" : "http,https");
    // Plain-HTTP posts go direct; everything else uses the environment's
    // proxy settings (libcurl reads http_proxy, https_proxy, no_proxy).
    if (verb == Verb::Post && !address.use_https) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    switch (verb) {
      case Verb::Get: curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L); break;
      case Verb::Post:
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl reads the body in place from body->data() during curl_easy_perform below.
        // Because the size is given explicitly, no strlen is used, and a body containing NUL bytes
        // is sent whole.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        break;
      case Verb::Delete: curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    }

    // The response code is read even when the transfer fails, so a failure after the headers keeps
    // its status while the body is dropped.
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Zeroes this copy of the token once the header list has been freed.
    if (!auth.empty()) std::fill(auth.begin(), auth.end(), '\0');

    // libcurl reports 0 when no response arrived; any code outside 1..999 is recorded as 0 as
    // well.
    out.status = (status > 0 && status < 1000) ? static_cast<int>(status) : 0;
    if (rc != CURLE_OK) {
      spdlog::warn("HttpClient: {} {} failed: {}", verb_name(verb), path,
                   error_text[0] ? error_text : curl_easy_strerror(rc));
      out.body.clear();
      return out;
    }
    out.body = std::move(received);
    spdlog::debug("HttpClient: {} {} -> {}", verb_name(verb), path, out.status);
  } catch (const std::exception& e) {
    spdlog::warn("HttpClient: {} {} failed: {}", verb_name(verb), path, e.what());
    out.body.clear();
  }
  return out;
}

}  // namespace

// Example: "host:8080" gives host "host" and port 8080. "host:", "host:0", "host:99999" and
// "a:b:1" keep the whole text as the host, with port 443 or 80.
HostPort parse_backend_address(const std::string& text, bool use_https) {
  HostPort out{text, static_cast<uint16_t>(use_https ? 443 : 80)};
  auto colon = text.find(':');
  if (colon == std::string::npos) return out;
  std::string_view rest(text.data() + colon + 1, text.size() - colon - 1);
  if (rest.empty()) return out;
  for (char c : rest)
    if (c < '0' || c > '9') return out;
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // A digits-only rest can still overflow unsigned long (twenty nines, say); from_chars then
  // reports an error and the text stays whole.
  if (ec != std::errc() || end != rest.data() + rest.size() || value < 1 || value > 65535)
    return out;
  // The split is applied only here, so every earlier return leaves the full text as the host.
  out.host = text.substr(0, colon);
  out.port = static_cast<uint16_t>(value);
  return out;
}

HttpResponse http_post(const BackendAddress& address, const std::string& path,
                       const std::string& body, const std::string& token) {
  return perform(Verb::Post, address, path, &body, token);
}

HttpResponse http_get(const BackendAddress& address, const std::string& path,
                      const std::string& token) {
  return perform(Verb::Get, address, path, nullptr, token);
}

HttpResponse http_delete(const BackendAddress& address, const std::string& path,
                         const std::string& token) {
  return perform(Verb::Delete, address, path, nullptr, token);
}

}  // namespace ov::ui
