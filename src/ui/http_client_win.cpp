// The HTTP client on WinHTTP: one session, connection and request handle
// per request. WinHTTP's own defaults are kept on purpose: time-outs
// (resolve unlimited, connect 60 s, send and receive 30 s), redirects
// followed but never from HTTPS down to HTTP, certificates verified.
#include "ui/http_client.h"

#include <windows.h>
#include <winhttp.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/wide_text.h"
#include "ui/http_request_rules.h"

namespace ov::ui {
namespace {

constexpr const wchar_t* kUserAgent = L"OrvantaLauncher/1.0";

struct HandleCloser {
  void operator()(void* h) const {
    if (h != nullptr) ::WinHttpCloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

const wchar_t* wide_verb(HttpVerb verb) {
  switch (verb) {
    case HttpVerb::Get: return L"GET";
    case HttpVerb::Post: return L"POST";
    case HttpVerb::Delete: return L"DELETE";
  }
  return L"GET";
}

// What WinHTTP reported about a refused server certificate; filled by the
// status callback, which runs on the requesting thread in synchronous mode.
struct SecureFailure {
  DWORD flags = 0;
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD info_len) {
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || info == nullptr ||
      info_len < sizeof(DWORD)) {
    return;
  }
  reinterpret_cast<SecureFailure*>(context)->flags |= *static_cast<const DWORD*>(info);
}

// Why a TLS connection was refused, for the log line; empty for errors that
// are not about TLS. WinHTTP on Windows reports a refused certificate as a
// secure failure with the reasons in `flags`; Wine reports it as a secure
// channel error without them.
std::string tls_refusal(DWORD error, DWORD flags) {
  if (error != ERROR_WINHTTP_SECURE_FAILURE && error != ERROR_WINHTTP_SECURE_CHANNEL_ERROR) return {};
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return "the server's certificate is not trusted";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return "the server's certificate names another host";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return "the server's certificate has expired";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "the server's certificate is revoked";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) return "the server's certificate is invalid";
  return "the TLS handshake or the server's certificate check failed";
}

HttpResponse perform(HttpVerb verb, const BackendAddress& address, const std::string& path,
                     const std::string* body, const std::string& token) {
  HttpResponse out;
  const HostPort hp = parse_backend_address(address.host, address.use_https);
  if (!usable_host(hp.host) || !header_safe(token)) {
    spdlog::warn("HttpClient: {} {} refused: unusable backend host or token", verb_name(verb), path);
    return out;
  }
  SecureFailure secure;
  auto fail = [&](const char* step) {
    const DWORD error = ::GetLastError();
    if (const std::string tls = tls_refusal(error, secure.flags); !tls.empty()) {
      spdlog::warn("HttpClient: {} {} failed: {}: TLS refused: {} (WinHTTP error {})", verb_name(verb), path, step,
                   tls, static_cast<unsigned long>(error));
    } else {
      spdlog::warn("HttpClient: {} {} failed: {} (WinHTTP error {})", verb_name(verb), path, step,
                   static_cast<unsigned long>(error));
    }
    out.body.clear();
    return out;
  };

  // Plain-HTTP posts go direct; everything else uses the system's proxy
  // settings, as the libcurl form does with the environment's.
  const bool direct = verb == HttpVerb::Post && !address.use_https;
  Handle session(::WinHttpOpen(kUserAgent,
                               direct ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail("open");
  Handle connection(::WinHttpConnect(session.get(), widen(hp.host).c_str(), hp.port, 0));
  if (!connection) return fail("connect");
  Handle request(::WinHttpOpenRequest(connection.get(), wide_verb(verb), widen(path).c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      address.use_https ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return fail("request");
  if (address.use_https) {
    // Only to name the reason of a refused certificate; the check itself is
    // WinHTTP's and stays on.
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&secure);
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    ::WinHttpSetStatusCallback(request.get(), on_status, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
  }

  std::wstring headers;
  std::wstring wide_token = widen(token);
  if (verb == HttpVerb::Post) headers += L"Content-Type: application/json\r\n";
  if (!token.empty()) {
    headers += L"Authorization: Bearer ";
    headers += wide_token;
    headers += L"\r\n";
  }
  const void* data = body != nullptr && !body->empty() ? body->data() : WINHTTP_NO_REQUEST_DATA;
  const DWORD size = body != nullptr ? static_cast<DWORD>(body->size()) : 0;
  const wchar_t* extra = headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str();
  const DWORD extra_len = headers.empty() ? 0 : static_cast<DWORD>(-1L);
  const BOOL sent =
      ::WinHttpSendRequest(request.get(), extra, extra_len, const_cast<void*>(data), size, size, 0);
  // The copies of the token made here are wiped once sent.
  std::fill(headers.begin(), headers.end(), L'\0');
  std::fill(wide_token.begin(), wide_token.end(), L'\0');
  if (!sent) return fail("send");
  if (!::WinHttpReceiveResponse(request.get(), nullptr)) return fail("receive");

  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX) &&
      status > 0 && status < 1000) {
    out.status = static_cast<int>(status);
  }
  std::string received;
  for (;;) {
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(request.get(), &available)) return fail("read");
    if (available == 0) break;
    const std::size_t at = received.size();
    received.resize(at + available);
    DWORD got = 0;
    if (!::WinHttpReadData(request.get(), received.data() + at, available, &got)) return fail("read");
    received.resize(at + got);
    if (got == 0) break;
  }
  out.body = std::move(received);
  spdlog::debug("HttpClient: {} {} -> {}", verb_name(verb), path, out.status);
  return out;
}

HttpResponse guarded(HttpVerb verb, const BackendAddress& address, const std::string& path,
                     const std::string* body, const std::string& token) {
  try {
    return perform(verb, address, path, body, token);
  } catch (const std::exception& e) {
    spdlog::warn("HttpClient: {} {} failed: {}", verb_name(verb), path, e.what());
    return {};
  }
}

}  // namespace

HttpResponse http_post(const BackendAddress& address, const std::string& path,
                       const std::string& body, const std::string& token) {
  return guarded(HttpVerb::Post, address, path, &body, token);
}

HttpResponse http_get(const BackendAddress& address, const std::string& path,
                      const std::string& token) {
  return guarded(HttpVerb::Get, address, path, nullptr, token);
}

HttpResponse http_delete(const BackendAddress& address, const std::string& path,
                         const std::string& token) {
  return guarded(HttpVerb::Delete, address, path, nullptr, token);
}

}  // namespace ov::ui
