/*
 * Holds the dev backend's whole state in memory and turns each API call into a Reply of a status
 * and a JSON body, with no HTTP involved. Users, bearer tokens and sessions live in maps guarded
 * by one mutex. Every public call takes that mutex, and user_for, session_of and end_session
 * expect it to be held. A rental picks loopback ports, starts an AgentProcess and marks the PC
 * in_session. Its phase, duration and cost are recomputed from its creation time on each read.
 * Ending a rental bills the user and hands back the agent, which is stopped after the lock is
 * released.
 */
#include "marketplace.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <random>
#include <set>

namespace devbackend {
namespace {

using nlohmann::json;

// The error shape used throughout is a JSON object whose detail member holds text, sent with the
// given status.
Reply detail(int status, const std::string& text) { return {status, json{{"detail", text}}}; }

// The validation shape: a `detail` array of {loc, msg, type}.
Reply invalid(const std::string& field, const std::string& msg) {
  // For example, invalid("limit", m) gives 422 with a detail array holding one entry: loc [body,
  // limit], msg m and type value_error.
  return {422, json{{"detail", json::array({json{{"loc", json::array({"body", field})},
                                                 {"msg", msg},
                                                 {"type", "value_error"}}})}}};
}

Reply not_authenticated() { return detail(401, "Not authenticated"); }

// A parse error or a non-object top level, such as an array or a number, counts as a bad body,
// which callers answer with 400.
bool parse_body(const std::string& body, json& out) {
  try {
    out = json::parse(body);
    return out.is_object();
  } catch (...) {
    return false;
  }
}

// A string member, or nullopt when missing or of another type.
std::optional<std::string> string_field(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Lowercases byte by byte in ASCII; the unsigned char cast keeps tolower defined for bytes above
// 127. Emails are stored in this form, so email matching ignores case and password matching does
// not.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Accepts only a whole decimal integer within lo..hi: "20" passes, while "", "20x", "+5" and " 5"
// fail, because from_chars must consume the whole string and takes no plus sign or leading space.
bool parse_int(const std::string& s, int64_t lo, int64_t hi, int64_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size() && out >= lo && out <= hi;
}

json server_json(const Server& s) {
  json j = {{"id", s.id},
            {"hostname", s.hostname},
            {"gpuModel", s.gpu_model},
            {"gpuVramMb", s.gpu_vram_mb},
            {"cpuModel", s.cpu_model},
            {"ramMb", s.ram_mb},
            {"status", s.status},
            {"pricePerHourCents", s.price_per_hour_cents},
            {"maxResolution", s.max_resolution},
            {"maxFps", s.max_fps},
            {"supportedCodecs", s.codecs},
            {"rating", s.rating},
            {"totalSessions", s.total_sessions}};
  // Offline PCs report a null realtimeStatus; all others report their live fps and latency.
  if (s.status == "offline")
    j["realtimeStatus"] = nullptr;
  else
    j["realtimeStatus"] = {{"fps", s.live_fps}, {"latencyMs", s.live_latency_ms}};
  return j;
}

}  // namespace

// Each random_device byte becomes two lowercase hex digits, high nibble first, so 32 bytes give a
// 64-character token; thread_local gives each thread its own device.
std::string random_hex(size_t bytes) {
  static thread_local std::random_device rd;
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (size_t i = 0; i < bytes; ++i) {
    unsigned v = rd() & 0xFFu;
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

Marketplace::Marketplace(Options options)
    : options_(std::move(options)), servers_(demo_catalogue()) {
  // An empty agent_sim option falls back to the path found next to the executable.
  agent_program_ = options_.agent_sim.empty() ? default_agent_sim_path() : options_.agent_sim;
  // The demo user takes the first id, user-1, and gets no token here, so it must log in.
  User demo{"user-" + std::to_string(next_user_++), lower(options_.demo_email),
            options_.demo_password, options_.demo_name, "client", options_.demo_balance_cents};
  users_[demo.id] = demo;
}

Marketplace::~Marketplace() { shutdown(); }

void Marketplace::shutdown() {
  // Ids are copied under the lock first. Each session is then ended in its own locked step, and
  // its agent is stopped without the lock, so a stop that waits up to 3 s does not hold the mutex.
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, s] : sessions_) ids.push_back(id);
  }
  for (const auto& id : ids) {
    std::unique_ptr<AgentProcess> agent;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      agent = end_session(id);
    }
    if (agent) agent->stop();
  }
}

Marketplace::User* Marketplace::user_for(const std::string& authorization) {
  const std::string prefix = "Bearer ";
  // Needs the exact, case-sensitive prefix followed by at least one character, so "Bearer " alone
  // or "bearer abc" gives null.
  if (authorization.size() <= prefix.size() || authorization.compare(0, prefix.size(), prefix) != 0)
    return nullptr;
  // Tokens do not expire and every login adds a new one, so a user's older tokens stay valid.
  auto it = tokens_.find(authorization.substr(prefix.size()));
  if (it == tokens_.end()) return nullptr;
  auto u = users_.find(it->second);
  return u == users_.end() ? nullptr : &u->second;
}

Marketplace::Session* Marketplace::session_of(const std::string& user_id) {
  // Linear scan; create_session refuses a second rental for the same user, so at most one session
  // matches.
  for (auto& [id, s] : sessions_)
    if (s.user_id == user_id) return &s;
  return nullptr;
}

std::string Marketplace::status_of(const Session& s) const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.created).count();
  // With prepare_ms 2000 and handshake_ms 1000, a session 2500 ms old is handshaking and is
  // streaming from 3000 ms on; the int64_t sum avoids int overflow.
  if (ms < options_.prepare_ms) return "preparing";
  if (ms < int64_t{options_.prepare_ms} + options_.handshake_ms) return "handshaking";
  return "streaming";
}

// Seconds since streaming began, on the session clock (scaled for tests).
int64_t Marketplace::duration_sec(const Session& s) const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.created).count();
  // Counts only streaming time, since preparation and handshake are subtracted. With clock_scale
  // 60, 10 real seconds of streaming give 10000*60/1000 = 600 s.
  ms -= int64_t{options_.prepare_ms} + options_.handshake_ms;
  if (ms <= 0) return 0;
  return ms * options_.clock_scale / 1000;
}

// Billed per started minute of streaming at the PC's hourly price.
int64_t Marketplace::cost_cents(const Session& s) const {
  // Example: 61 s rounds up to 2 minutes; at 249 cents per hour that is (2*249+30)/60 = 8 cents,
  // rounded to the nearest cent.
  int64_t minutes = (duration_sec(s) + 59) / 60;
  int64_t price = servers_[s.server_index].price_per_hour_cents;
  return (minutes * price + 30) / 60;
}

json Marketplace::user_json(const User& u) const {
  return {{"id", u.id},
          {"email", u.email},
          {"displayName", u.display_name},
          {"role", u.role},
          {"balanceCents", u.balance_cents}};
}

json Marketplace::session_json(const Session& s) const {
  const Server& srv = servers_[s.server_index];
  return {{"id", s.id},
          {"status", status_of(s)},
          {"serverId", srv.id},
          {"serverHostname", srv.hostname},
          {"gpuModel", srv.gpu_model},
          {"pricePerHourCents", srv.price_per_hour_cents},
          {"durationSec", duration_sec(s)},
          {"costCents", cost_cents(s)}};
}

Reply Marketplace::register_user(const std::string& body) {
  json j;
  if (!parse_body(body, j)) return detail(400, "Invalid JSON body");
  auto name = string_field(j, "display_name");
  auto email = string_field(j, "email");
  auto password = string_field(j, "password");
  // role falls back to client when it is missing or not a string.
  std::string role = string_field(j, "role").value_or("client");
  if (!name || name->empty()) return detail(422, "Display name is required");
  if (!email || email->find('@') == std::string::npos || email->find('@') == 0 ||
      email->find('.', email->find('@')) == std::string::npos)
    return detail(422, "A valid email address is required");
  if (!password || password->size() < 6)
    return detail(422, "Password must be at least 6 characters");
  if (role != "client" && role != "merchant")
    return detail(422, "Role must be client or merchant");
  std::lock_guard<std::mutex> lock(mutex_);
  std::string key = lower(*email);
  for (const auto& [id, u] : users_)
    if (u.email == key) return detail(409, "Email already registered");
  User u{"user-" + std::to_string(next_user_++), key, *password, *name, role,
         options_.new_user_balance_cents};
  users_[u.id] = u;
  // A new account is logged in at once; its token comes back with the 201.
  std::string token = random_hex(32);
  tokens_[token] = u.id;
  return {201, json{{"token", token}, {"user", user_json(u)}}};
}

Reply Marketplace::login(const std::string& body) {
  json j;
  if (!parse_body(body, j)) return detail(400, "Invalid JSON body");
  auto email = string_field(j, "email");
  auto password = string_field(j, "password");
  if (!email || email->empty()) return detail(422, "Email is required");
  if (!password || password->empty()) return detail(422, "Password is required");
  std::lock_guard<std::mutex> lock(mutex_);
  std::string key = lower(*email);
  for (const auto& [id, u] : users_) {
    // Passwords are kept and compared as given; the first user whose lowercased email and password
    // both match gets a fresh token.
    if (u.email == key && u.password == *password) {
      std::string token = random_hex(32);
      tokens_[token] = u.id;
      return {200, json{{"token", token}, {"user", user_json(u)}}};
    }
  }
  return detail(401, "Invalid email or password");
}

Reply Marketplace::me(const std::string& authorization) {
  std::lock_guard<std::mutex> lock(mutex_);
  User* u = user_for(authorization);
  if (!u) return not_authenticated();
  return {200, user_json(*u)};
}

Reply Marketplace::list_servers(const Query& query) {
  auto get = [&](const char* key) -> std::string {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  };
  // Defaults are page 1 and limit 20; a min_fps or max_price of 0 means no filter, and an empty
  // value counts as absent.
  int64_t page = 1, limit = 20, min_fps = 0, max_price = 0;
  if (!get("page").empty() && !parse_int(get("page"), 1, 1000000, page))
    return invalid("page", "page must be a whole number from 1");
  if (!get("limit").empty() && !parse_int(get("limit"), 1, 100, limit))
    return invalid("limit", "limit must be a whole number from 1 to 100");
  if (!get("min_fps").empty() && !parse_int(get("min_fps"), 0, 100000, min_fps))
    return invalid("min_fps", "min_fps must be a whole number");
  if (!get("max_price").empty() && !parse_int(get("max_price"), 0, 100000000, max_price))
    return invalid("max_price", "max_price must be a whole number of cents");
  std::string sort = get("sort");
  static const std::set<std::string> sorts = {"", "rating", "price", "price_asc", "price_desc", "fps"};
  if (!sorts.count(sort)) return invalid("sort", "sort must be rating, price, price_asc, price_desc or fps");
  std::string gpu = lower(get("gpu"));

  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<const Server*> hits;
  for (const auto& s : servers_) {
    // The GPU filter is a case-insensitive substring match, so gpu=4090 or gpu=radeon both work.
    if (!gpu.empty() && lower(s.gpu_model).find(gpu) == std::string::npos) continue;
    if (min_fps > 0 && s.max_fps < min_fps) continue;
    if (max_price > 0 && s.price_per_hour_cents > max_price) continue;
    hits.push_back(&s);
  }
  // stable_sort keeps catalogue order among equal keys, and an empty sort keeps catalogue order
  // throughout.
  auto by = [&](auto key, bool descending) {
    std::stable_sort(hits.begin(), hits.end(), [&](const Server* a, const Server* b) {
      return descending ? key(*a) > key(*b) : key(*a) < key(*b);
    });
  };
  if (sort == "rating") by([](const Server& s) { return s.rating; }, true);
  if (sort == "price" || sort == "price_asc") by([](const Server& s) { return s.price_per_hour_cents; }, false);
  if (sort == "price_desc") by([](const Server& s) { return s.price_per_hour_cents; }, true);
  if (sort == "fps") by([](const Server& s) { return s.max_fps; }, true);

  json list = json::array();
  // Page 2 with limit 3 covers hits 3..5; a page past the end gives an empty list, while total
  // still counts every hit.
  size_t from = static_cast<size_t>((page - 1) * limit);
  for (size_t i = from; i < hits.size() && i < from + static_cast<size_t>(limit); ++i)
    list.push_back(server_json(*hits[i]));
  return {200, json{{"servers", list},
                    {"total", hits.size()},
                    {"page", page},
                    {"limit", limit}}};
}

Reply Marketplace::get_server(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& s : servers_)
    if (s.id == id) return {200, server_json(s)};
  return detail(404, "Server not found");
}

Reply Marketplace::create_session(const std::string& authorization, const std::string& body) {
  json j;
  bool parsed = parse_body(body, j);
  // The body was parsed before locking, but a parse failure is reported only after authentication,
  // so a bad body without a token gets 401.
  std::unique_lock<std::mutex> lock(mutex_);
  User* u = user_for(authorization);
  if (!u) return not_authenticated();
  if (!parsed) return detail(400, "Invalid JSON body");
  auto server_id = string_field(j, "server_id");
  if (!server_id || server_id->empty()) return invalid("server_id", "field required");
  std::string codec = "h264";
  if (j.contains("codec_preference")) {
    auto c = string_field(j, "codec_preference");
    if (!c || (*c != "h264" && *c != "hevc" && *c != "av1"))
      return invalid("codec_preference", "codec_preference must be h264, hevc or av1");
    codec = *c;
  }
  if (j.contains("duration_hours")) {
    const auto& d = j["duration_hours"];
    // Accepts any JSON number in (0, 24].
    if (!d.is_number() || d.get<double>() <= 0 || d.get<double>() > 24)
      return invalid("duration_hours", "duration_hours must be a number from 0 to 24");
  }
  // index stays at servers_.size() to mark an id that was not found.
  size_t index = servers_.size();
  for (size_t i = 0; i < servers_.size(); ++i)
    if (servers_[i].id == *server_id) index = i;
  if (index == servers_.size()) return detail(404, "Server not found");
  if (session_of(u->id)) return detail(409, "You already have an active session");
  Server& srv = servers_[index];
  if (srv.status == "offline") return detail(409, "Server is offline");
  if (srv.status != "online") return detail(409, "Server is busy");
  // The balance must cover one minute of the price, rounded up: 249 cents per hour needs
  // (249+59)/60 = 5 cents.
  if (u->balance_cents < (srv.price_per_hour_cents + 59) / 60)
    return {402, json{{"message", "Insufficient balance"}}};

  std::set<int> taken;
  // Collects the control ports of all live rentals so the new port range stays clear of theirs.
  for (const auto& [id, s] : sessions_) taken.insert(s.control_port);
  auto port = choose_control_port(taken);
  if (!port) return detail(503, "No free agent ports");

  Session s;
  // A counter plus 8 random hex digits, e.g. sess-3-1a2b3c4d.
  s.id = "sess-" + std::to_string(next_session_++) + "-" + random_hex(4);
  s.user_id = u->id;
  s.server_index = index;
  s.codec = codec;
  s.created = Clock::now();
  s.control_port = *port;
  s.agent_token = random_hex(16);
  s.agent = std::make_unique<AgentProcess>();
  // The session is created even when the start fails; the warning below is logged and connect_info
  // still hands out the ports.
  s.agent_started = s.agent->start(agent_program_, *port, s.agent_token);
  if (s.agent_started) {
    std::fprintf(stderr, "dev-backend: session %s: agent emulator pid %d on control port %d\n",
                 s.id.c_str(), static_cast<int>(s.agent->pid()), *port);
  } else {
    std::fprintf(stderr,
                 "dev-backend: warning: agent emulator %s not started; session %s reports "
                 "control port %d without an agent\n",
                 agent_program_.c_str(), s.id.c_str(), *port);
  }
  // The PC stays busy until end_session sets it back to online.
  srv.status = "in_session";
  std::string id = s.id;
  sessions_.emplace(id, std::move(s));
  return {201, json{{"session_id", id}, {"status", "preparing"}}};
}

Reply Marketplace::active_session(const std::string& authorization) {
  std::lock_guard<std::mutex> lock(mutex_);
  User* u = user_for(authorization);
  if (!u) return not_authenticated();
  Session* s = session_of(u->id);
  // With no rental the answer is 200 with a null body, not 404.
  if (!s) return {200, nullptr};
  // running reaps an exited child, and agent_exit_logged limits the warning to once per session.
  if (s->agent_started && !s->agent_exit_logged && !s->agent->running()) {
    s->agent_exit_logged = true;
    std::fprintf(stderr, "dev-backend: warning: agent emulator of session %s has exited\n",
                 s->id.c_str());
  }
  return {200, session_json(*s)};
}

Reply Marketplace::connect_info(const std::string& authorization) {
  std::lock_guard<std::mutex> lock(mutex_);
  User* u = user_for(authorization);
  if (!u) return not_authenticated();
  Session* s = session_of(u->id);
  if (!s) return {200, nullptr};
  std::string status = status_of(*s);
  // Answers 409 while the session is preparing or handshaking, naming the current phase.
  if (status != "streaming") return detail(409, "Session is not ready yet (" + status + ")");
  // The stream port control_port-3 and the ICE port control_port+1 both lie in the UDP range
  // P-3..P+2 that choose_control_port checked; fps is capped by the PC's max_fps.
  return {200, json{{"session_id", s->id},
                    {"status", status},
                    {"host", "127.0.0.1"},
                    {"port", s->control_port - 3},
                    {"control_port", s->control_port},
                    {"token", s->agent_token},
                    {"codec", s->codec},
                    {"fps", std::min(options_.fps, servers_[s->server_index].max_fps)},
                    {"bitrate", options_.bitrate_kbps}}};
}

Reply Marketplace::ice_candidate(const std::string& authorization, const Query& query) {
  std::lock_guard<std::mutex> lock(mutex_);
  User* u = user_for(authorization);
  if (!u) return not_authenticated();
  auto it = query.find("session_id");
  if (it == query.end() || it->second.empty())
    return {422, json{{"detail", json::array({json{{"loc", json::array({"query", "session_id"})},
                                                   {"msg", "field required"},
                                                   {"type", "value_error.missing"}}})}}};
  Session* s = session_of(u->id);
  // The id of another user's session, or of one that has ended, gets 404.
  if (!s || s->id != it->second) return detail(404, "Session not found");
  return {200, json{{"ip", "127.0.0.1"},
                    {"port", s->control_port + 1},
                    {"type", "host"},
                    {"protocol", "udp"}}};
}

std::unique_ptr<AgentProcess> Marketplace::end_session(const std::string& id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  Session& s = it->second;
  // Billing happens before the entry is erased, and the balance is reduced with no floor, so it
  // can drop below zero.
  int64_t cost = cost_cents(s);
  auto u = users_.find(s.user_id);
  if (u != users_.end()) u->second.balance_cents -= cost;
  Server& srv = servers_[s.server_index];
  srv.status = "online";
  // Each ended rental adds to the PC's totalSessions in later listings.
  ++srv.total_sessions;
  std::fprintf(stderr, "dev-backend: session %s ended after %llds, cost %lld cents\n", id.c_str(),
               static_cast<long long>(duration_sec(s)), static_cast<long long>(cost));
  // The agent is moved out so the caller can stop it after releasing the lock; erase then drops
  // the session.
  auto agent = std::move(s.agent);
  sessions_.erase(it);
  return agent;
}

Reply Marketplace::delete_session(const std::string& authorization, const std::string& id) {
  std::unique_ptr<AgentProcess> agent;
  Reply reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    User* u = user_for(authorization);
    if (!u) return not_authenticated();
    auto it = sessions_.find(id);
    // Another user's session id gets the same 404 as an unknown one.
    if (it == sessions_.end() || it->second.user_id != u->id) return detail(404, "Session not found");
    // The summary is taken before end_session erases the session it reads from.
    json summary = {{"id", id},
                    {"status", "terminated"},
                    {"durationSec", duration_sec(it->second)},
                    {"costCents", cost_cents(it->second)}};
    agent = end_session(id);
    reply = {200, summary};
  }
  // Stopping can take up to 3 s, so it runs after the lock scope has closed.
  if (agent) agent->stop();
  return reply;
}

}  // namespace devbackend
