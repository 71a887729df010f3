/*
 * Talks to the backend's REST API. Each public call builds a request, sends it with http_get,
 * http_post or http_delete, and hands the HttpResponse to a read_*_answer parser that can also be
 * called with a response built by hand. The parsers never throw. A missing key takes its default,
 * while a wrong JSON type raises FieldError. Each parser's catch-all turns that into a reset
 * result with an error string, so no half-filled record reaches the caller. Most calls turn a
 * transport exception into an empty response, which reads as "No response".
 */
#include "ui/backend_api.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

namespace ov::ui {
namespace {

using nlohmann::json;

// A field of the wrong JSON type: the answer counts as invalid JSON.
struct FieldError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Unlike find(), this never throws: any non-object simply has no keys.
bool has(const json& j, const char* key) { return j.is_object() && j.contains(key); }

// Keyed reads on something that is not an object fail, as the JSON library's
// own keyed reads do.
const json* find(const json& j, const char* key) {
  if (!j.is_object()) throw FieldError(std::string("not an object when reading ") + key);
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// A JSON null counts as "not a string" and throws; only an absent key gives the default.
std::string text(const json& j, const char* key, const std::string& def) {
  const json* v = find(j, key);
  if (!v) return def;
  if (!v->is_string()) throw FieldError(std::string("not a string: ") + key);
  return v->get<std::string>();
}

template <typename T>
T saturate(double d) {
  // NaN gives 0, and both bounds are inclusive, so saturate<int32_t>(3e9) gives 2147483647.
  if (std::isnan(d)) return 0;
  if (d <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(d);
}

// Integers clamp to the int32 range, so 5000000000 gives 2147483647. Doubles go through saturate,
// whose cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
int32_t to_i32(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
               ? std::numeric_limits<int32_t>::max()
               : static_cast<int32_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    if (i > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (i < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(i);
  }
  return saturate<int32_t>(v.get<double>());
}

int32_t whole(const json& j, const char* key, int32_t def) {
  const json* v = find(j, key);
  if (!v) return def;
  if (!v->is_number()) throw FieldError(std::string("not a number: ") + key);
  return to_i32(*v);
}

float real(const json& j, const char* key, float def) {
  const json* v = find(j, key);
  if (!v) return def;
  if (!v->is_number()) throw FieldError(std::string("not a number: ") + key);
  // Out of float's range the conversion is undefined: saturate.
  const double d = v->get<double>();
  constexpr double kMax = std::numeric_limits<float>::max();
  return static_cast<float>(d > kMax ? kMax : (d < -kMax ? -kMax : d));
}

// A JSON integer, or a string that is entirely a decimal integer; anything
// else (fractions, other types, a missing key) gives the default.
int64_t lenient(const json& j, const char* key, int64_t def) {
  // Goes through has() rather than find(), so a non-object also yields the default instead of
  // throwing.
  if (!has(j, key)) return def;
  const json& v = j.at(key);
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // One leading '-' is allowed but '+' is not. "" and "-" give the default, as do "12a" and
    // "1.5".
    size_t digits_from = (!s.empty() && s[0] == '-') ? 1 : 0;
    if (s.size() == digits_from) return def;
    for (size_t i = digits_from; i < s.size(); ++i)
      if (s[i] < '0' || s[i] > '9') return def;
    int64_t out = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // An out-of-range string such as "99999999999999999999" makes from_chars report an error, and
    // the default is returned.
    if (ec != std::errc() || end != s.data() + s.size()) return def;
    return out;
  }
  return def;
}

// Assumes lo <= hi.
int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

std::string http_text(int status) { return "HTTP " + std::to_string(status); }

// Missing fields keep their defaults; status defaults to "offline". A field of the wrong type
// throws out to the list reader, which discards the whole list. Non-string codec entries are
// skipped. A realtimeStatus that is not an object leaves the live figures at 0.
ServerInfo read_server(const json& s) {
  ServerInfo out;
  out.id = text(s, "id", "");
  out.hostname = text(s, "hostname", "");
  out.gpu_model = text(s, "gpuModel", "");
  out.gpu_vram_mb = whole(s, "gpuVramMb", 0);
  out.cpu_model = text(s, "cpuModel", "");
  out.ram_mb = whole(s, "ramMb", 0);
  out.status = text(s, "status", "offline");
  out.price_per_hour_cents = whole(s, "pricePerHourCents", 0);
  out.max_resolution = text(s, "maxResolution", "");
  out.max_fps = whole(s, "maxFps", 0);
  out.rating = real(s, "rating", 0.0f);
  out.total_sessions = whole(s, "totalSessions", 0);
  if (has(s, "supportedCodecs") && s.at("supportedCodecs").is_array()) {
    for (const auto& c : s.at("supportedCodecs"))
      if (c.is_string()) out.supported_codecs.push_back(c.get<std::string>());
  }
  if (has(s, "realtimeStatus") && s.at("realtimeStatus").is_object()) {
    const json& rt = s.at("realtimeStatus");
    out.live_fps = whole(rt, "fps", 0);
    out.live_latency_ms = whole(rt, "latencyMs", 0);
  }
  return out;
}


// Success needs status 200 (or 201 when registering) and a "token" key. Otherwise the error is the
// body's "detail" or a fallback, e.g. "Login failed (HTTP 401)" for login or "HTTP 409" for
// registration. A body that is not an object makes text() throw, which ends as "Invalid JSON
// response".
AuthResult read_auth(const HttpResponse& r, bool registration) {
  AuthResult out;
  if (r.body.empty()) {
    out.error = "No response from server";
    return out;
  }
  try {
    json j = json::parse(r.body);
    bool status_ok = r.status == 200 || (registration && r.status == 201);
    if (!status_ok || !has(j, "token")) {
      out.error = text(j, "detail",
                       registration ? http_text(r.status)
                                    : "Login failed (HTTP " + std::to_string(r.status) + ")");
      return out;
    }
    out.token = text(j, "token", "");
    // A "user" that is present but not an object makes text() throw, so the whole answer becomes
    // invalid.
    if (has(j, "user")) {
      const json& u = j.at("user");
      out.id = text(u, "id", "");
      out.display_name = text(u, "displayName", "");
      out.email = text(u, "email", "");
      out.role = text(u, "role", "client");
      // The balance may arrive as a JSON integer or as a decimal string.
      out.balance_cents = lenient(u, "balanceCents", 0);
    }
    out.ok = true;
  } catch (...) {
    // Resetting drops any token or id already read, so a failed answer carries only the error.
    out = AuthResult{};
    out.error = "Invalid JSON response";
  }
  return out;
}

}  // namespace

AuthResult read_login_answer(const HttpResponse& r) { return read_auth(r, false); }

AuthResult read_register_answer(const HttpResponse& r) { return read_auth(r, true); }

AuthResult login(const BackendAddress& address, const std::string& email,
                 const std::string& password) {
  try {
    json body = {{"email", email}, {"password", password}};
    // Here a transport exception is reported as "Invalid JSON response", not routed through an
    // empty response as the other calls do.
    return read_login_answer(http_post(address, "/api/auth/login", body.dump(), ""));
  } catch (...) {
    AuthResult out;
    out.error = "Invalid JSON response";
    return out;
  }
}

AuthResult register_user(const BackendAddress& address, const std::string& email,
                         const std::string& password, const std::string& display_name,
                         const std::string& role) {
  try {
    json body = {{"display_name", display_name},
                 {"email", email},
                 {"password", password},
                 {"role", role}};
    return read_register_answer(http_post(address, "/api/auth/register", body.dump(), ""));
  } catch (...) {
    AuthResult out;
    out.error = "Invalid JSON response";
    return out;
  }
}

// The empty body and the literal "null" are checked before parsing. A 200 answer may wrap the
// profile in "user" or be the profile itself.
UserProfile read_me_answer(const HttpResponse& r) {
  UserProfile out;
  try {
    if (r.body.empty()) {
      out.error = "No response";
      return out;
    }
    if (r.body == "null") {
      out.error = "No user profile";
      return out;
    }
    json j = json::parse(r.body);
    if (r.status != 200) {
      out.error = text(j, "detail", http_text(r.status));
      return out;
    }
    const json& u = has(j, "user") ? j.at("user") : j;
    out.display_name = text(u, "displayName", "");
    out.email = text(u, "email", "");
    out.role = text(u, "role", "client");
    out.balance_cents = lenient(u, "balanceCents", 0);
    out.ok = true;
  } catch (...) {
    out = UserProfile{};
    out.error = "Invalid JSON";
  }
  return out;
}

UserProfile get_me(const BackendAddress& address, const std::string& token) {
  try {
    return read_me_answer(http_get(address, "/api/auth/me", token));
  } catch (...) {
    // An empty response makes the reader report "No response".
    return read_me_answer(HttpResponse{});
  }
}

// Page 1 and limit 30 are fixed. Filters of 0 or less are left out, and only spaces in the GPU
// name are percent-encoded. Example: gpu "RTX 4090", min_fps 60, max_price 0, sort "price" give
// "/api/servers?page=1&limit=30&gpu=RTX%204090&min_fps=60&sort=price".
std::string list_servers_path(const std::string& gpu, int32_t min_fps, int32_t max_price,
                              const std::string& sort) {
  std::string path = "/api/servers?page=" + std::to_string(1) + "&limit=30";
  if (!gpu.empty()) {
    path += "&gpu=";
    for (char c : gpu) {
      if (c == ' ')
        path += "%20";
      else
        path += c;
    }
  }
  if (min_fps > 0) path += "&min_fps=" + std::to_string(min_fps);
  if (max_price > 0) path += "&max_price=" + std::to_string(max_price);
  path += "&sort=" + sort;
  return path;
}

ServerList read_server_list_answer(const HttpResponse& r) {
  ServerList out;
  try {
    if (r.body.empty()) {
      out.error = "No response";
      return out;
    }
    json j = json::parse(r.body);
    if (r.status != 200) {
      out.error = text(j, "detail", http_text(r.status));
      return out;
    }
    // A missing total gives 0. A missing or non-array "servers" still counts as ok, with an empty
    // list.
    out.total = whole(j, "total", 0);
    if (j.is_object() && has(j, "servers") && j.at("servers").is_array()) {
      // One malformed entry throws, and the whole answer becomes "Invalid JSON".
      for (const auto& s : j.at("servers")) out.servers.push_back(read_server(s));
    }
    out.ok = true;
  } catch (...) {
    out = ServerList{};
    out.error = "Invalid JSON";
  }
  return out;
}

ServerList list_servers(const BackendAddress& address, const std::string& gpu, int32_t min_fps,
                        int32_t max_price, const std::string& sort) {
  try {
    return read_server_list_answer(http_get(address, list_servers_path(gpu, min_fps, max_price, sort), ""));
  } catch (...) {
    return read_server_list_answer(HttpResponse{});
  }
}

// 200 and 201 both succeed. The status is always set to "preparing", not read from the body, and a
// missing session_id still counts as ok. On failure, a string "detail" is used as is; for an array
// "detail", the first item's "msg" is used; with no "detail", "message" is used.
CreateSessionResult read_create_session_answer(const HttpResponse& r) {
  CreateSessionResult out;
  try {
    if (r.body.empty()) {
      out.error = "No response";
      return out;
    }
    json j = json::parse(r.body);
    if (r.status == 200 || r.status == 201) {
      out.session_id = text(j, "session_id", "");
      out.status = "preparing";
      out.ok = true;
      return out;
    }
    if (has(j, "detail")) {
      const json& d = j.at("detail");
      if (d.is_string())
        out.error = d.get<std::string>();
      else if (d.is_array() && !d.empty())
        out.error = text(d.front(), "msg", "Validation error");
      else
        out.error = http_text(r.status);
    } else {
      out.error = text(j, "message", http_text(r.status));
    }
  } catch (...) {
    out = CreateSessionResult{};
    // Keeps the HTTP status and up to 200 bytes of the body.
    out.error = "Invalid response (" + http_text(r.status) + "): " + r.body.substr(0, 200);
  }
  return out;
}

CreateSessionResult create_session(const BackendAddress& address, const std::string& token,
                                   const std::string& server_id) {
  try {
    // The codec preference and the one-hour duration are fixed here.
    json body = {{"codec_preference", "h264"}, {"duration_hours", 1.0}, {"server_id", server_id}};
    return read_create_session_answer(http_post(address, "/api/sessions", body.dump(), token));
  } catch (...) {
    return read_create_session_answer(HttpResponse{});
  }
}

namespace {

// The common opening of the two active-session answers: no body, the body
// "null", then the parse (throws on bad JSON) and the status check.
std::optional<json> active_session_answer(const HttpResponse& r, std::string& error) {
  // The error is written into the caller's field. A JSON parse exception is left for the caller's
  // catch.
  if (r.body.empty()) {
    error = "No response";
    return std::nullopt;
  }
  if (r.body == "null") {
    error = "No active session";
    return std::nullopt;
  }
  json j = json::parse(r.body);
  if (r.status != 200) {
    error = text(j, "detail", http_text(r.status));
    return std::nullopt;
  }
  return j;
}

}  // namespace

ActiveSession read_active_session_answer(const HttpResponse& r) {
  ActiveSession out;
  try {
    const std::optional<json> answer = active_session_answer(r, out.error);
    if (!answer) return out;
    const json& j = *answer;
    out.id = text(j, "id", "");
    out.status = text(j, "status", "");
    // A negative duration becomes 0.
    out.duration_sec = static_cast<int32_t>(
        clamp64(lenient(j, "durationSec", 0), 0, std::numeric_limits<int32_t>::max()));
    out.cost_cents = lenient(j, "costCents", 0);
    out.server_hostname = text(j, "serverHostname", "");
    out.found = true;
  } catch (...) {
    out = ActiveSession{};
    out.error = "Invalid JSON";
  }
  return out;
}

ActiveSession get_active_session(const BackendAddress& address, const std::string& token) {
  try {
    return read_active_session_answer(http_get(address, "/api/sessions/active", token));
  } catch (...) {
    return read_active_session_answer(HttpResponse{});
  }
}

ConnectInfo read_connect_info_answer(const HttpResponse& r) {
  ConnectInfo out;
  try {
    const std::optional<json> answer = active_session_answer(r, out.error);
    if (!answer) return out;
    const json& j = *answer;
    out.session_id = text(j, "session_id", "");
    out.status = text(j, "status", "");
    out.token = text(j, "token", "");
    out.host = text(j, "host", "");
    // The control port defaults to the clamped port plus 3. With neither key present that gives
    // 47998 and 48001, and a port of 65535 gives a default of 65538, clamped back to 65535.
    int64_t port = clamp64(lenient(j, "port", 47998), 1, 65535);
    out.port = static_cast<uint16_t>(port);
    out.control_port = static_cast<uint16_t>(clamp64(lenient(j, "control_port", port + 3), 1, 65535));
    out.codec = text(j, "codec", "h264");
    // fps is held to 1..240 (default 60) and bitrate to 1..1000000 (default 30000).
    out.fps = static_cast<int32_t>(clamp64(lenient(j, "fps", 60), 1, 240));
    out.bitrate = static_cast<int32_t>(clamp64(lenient(j, "bitrate", 30000), 1, 1000000));
    out.ok = true;
  } catch (...) {
    out = ConnectInfo{};
    out.error = "Invalid JSON";
  }
  return out;
}

ConnectInfo get_active_connect_info(const BackendAddress& address, const std::string& token) {
  try {
    return read_connect_info_answer(http_get(address, "/api/sessions/active/connect", token));
  } catch (...) {
    return read_connect_info_answer(HttpResponse{});
  }
}

// A 200 answer still fails as "empty candidate" unless it has a non-empty ip and a port of at
// least 1.
IceCandidate read_ice_candidate_answer(const HttpResponse& r) {
  IceCandidate out;
  try {
    if (r.body.empty()) {
      out.error = "no response";
      return out;
    }
    json j = json::parse(r.body);
    if (r.status != 200) {
      out.error = text(j, "detail", http_text(r.status));
      return out;
    }
    out.ip = text(j, "ip", "");
    out.port = whole(j, "port", 0);
    if (out.ip.empty() || out.port < 1) {
      out.error = "empty candidate";
      return out;
    }
    out.ok = true;
  } catch (...) {
    out = IceCandidate{};
    out.error = "invalid JSON";
  }
  return out;
}

IceCandidate get_ice_candidate(const BackendAddress& address, const std::string& token,
                               const std::string& session_id) {
  // Without a session or token, no request is made.
  if (session_id.empty() || token.empty()) {
    IceCandidate out;
    out.error = "missing session";
    return out;
  }
  try {
    return read_ice_candidate_answer(
        http_get(address, "/api/ice/candidate?session_id=" + session_id, token));
  } catch (...) {
    return read_ice_candidate_answer(HttpResponse{});
  }
}

// Only 200 and 204 count as deleted. The body is ignored, and any exception gives false.
bool delete_session(const BackendAddress& address, const std::string& token,
                    const std::string& session_id) {
  try {
    HttpResponse r = http_delete(address, "/api/sessions/" + session_id, token);
    return r.status == 200 || r.status == 204;
  } catch (...) {
    return false;
  }
}

}  // namespace ov::ui
