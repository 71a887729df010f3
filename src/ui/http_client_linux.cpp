// The HTTP client on libcurl (the Linux form of the WinHTTP client).
#include "ui/http_client.h"

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include "ui/http_request_rules.h"

namespace ov::ui {
namespace {

constexpr const char* kUserAgent = "OrvantaLauncher/1.0";
// The platform defaults of the original transport: 60 s to connect, 30 s for
// each send and receive. A transfer slower than 1 byte/s for 30 s is dead.
constexpr long kConnectTimeoutSec = 60;
constexpr long kLowSpeedTimeSec = 30;

// Runs curl_global_init the first time any thread gets here; later calls find the once_flag
// already set and do nothing.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Write callback for the response body: each chunk is appended to the string given as WRITEDATA.
// Returning the full chunk size tells libcurl to carry on.
size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  out->append(data, size * count);
  return size * count;
}

// Runs one request from start to finish on a fresh handle, so calls share no state beyond the
// global init. `body` is dereferenced only for Post. A failure gives an empty body, with status 0
// unless a response code was read.
HttpResponse perform(HttpVerb verb, const BackendAddress& address, const std::string& path,
                     const std::string* body, const std::string& token) {
  HttpResponse out;
  try {
    global_init();
    HostPort hp = parse_backend_address(address.host, address.use_https);
    // A refused host or token ends the call before any handle exists, returning a default
    // response.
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
    // curl_slist_append copies each header string; the list is freed only after the transfer has
    // finished.
    curl_slist* headers = nullptr;
    if (verb == HttpVerb::Post) headers = curl_slist_append(headers, "Content-Type: application/json");
    // libcurl would otherwise wait for "100 Continue" before larger bodies.
    if (verb == HttpVerb::Post) headers = curl_slist_append(headers, "Expect:");
    // Kept as a separate string only so this copy of the token can be zeroed once the request is
    // done.
    std::string auth;
    if (!token.empty()) {
      auth = "Authorization: Bearer " + token;
      headers = curl_slist_append(headers, auth.c_str());
    }

    std::string received;
    // Sized as libcurl requires for ERRORBUFFER and zero-initialised, so an empty message can be
    // detected.
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    // Stops libcurl from using signals for its timeouts, which matters when requests run on
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Limits only the connection phase, to 60 s. The transfer itself is bounded by the low-speed
    // rule below, not by a total time.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSec);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSec);
    // Redirects are followed as the original transport does, never from
    // HTTPS down to plain HTTP.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // HTTPS addresses may be redirected only to https targets; a plain-HTTP address may be
    // redirected to either scheme.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, address.use_https ? "https" : "http,https");
    // Plain-HTTP posts go direct; everything else uses the environment's
    // proxy settings (libcurl reads http_proxy, https_proxy, no_proxy).
    if (verb == HttpVerb::Post && !address.use_https) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // No header list is set for a Get or Delete without a token.
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    switch (verb) {
      case HttpVerb::Get: curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L); break;
      case HttpVerb::Post:
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl reads the body in place during curl_easy_perform; the explicit size means the
        // data need not end in a NUL.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        break;
      case HttpVerb::Delete: curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    }

    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    // Read before cleanup, because the handle is gone after it. A failed transfer may still carry
    // the status of a response that arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (!auth.empty()) std::fill(auth.begin(), auth.end(), '\0');

    // A code outside 1..999 is recorded as 0, the value that means no response.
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

// All three public calls take the same path through perform; only Post passes a body pointer.
HttpResponse http_post(const BackendAddress& address, const std::string& path,
                       const std::string& body, const std::string& token) {
  return perform(HttpVerb::Post, address, path, &body, token);
}

HttpResponse http_get(const BackendAddress& address, const std::string& path,
                      const std::string& token) {
  return perform(HttpVerb::Get, address, path, nullptr, token);
}

HttpResponse http_delete(const BackendAddress& address, const std::string& path,
                         const std::string& token) {
  return perform(HttpVerb::Delete, address, path, nullptr, token);
}

}  // namespace ov::ui
