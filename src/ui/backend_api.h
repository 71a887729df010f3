/*
 * Declares the launcher's backend operations and the result records they fill. Each operation
 * pairs a request with a read_*_answer function that turns the HTTP status and body into its
 * record, so the reading can be exercised on a given HttpResponse without a network. The records
 * other than ServerInfo report their outcome through a flag (ok, or found for ActiveSession) next
 * to an error text, with the other fields holding the parsed values. delete_session alone returns
 * a bare bool.
 */
#pragma once
// The launcher's calls to the marketplace backend. Each is one blocking
// request turned into a plain result record; none throws. Run them on worker
// threads only.
#include <cstdint>
#include <string>
#include <vector>

#include "ui/http_client.h"

namespace ov::ui {

// A login or registration outcome. Here token is the user's own token, unlike ConnectInfo's agent
// token; balance_cents is money in cents.
struct AuthResult {
  bool ok = false;
  std::string token;
  std::string id;
  std::string display_name;
  std::string email;
  std::string role;
  int64_t balance_cents = 0;
  std::string error;
};

struct UserProfile {
  bool ok = false;
  int64_t balance_cents = 0;
  std::string display_name;
  std::string email;
  std::string role;
  std::string error;
};

struct ActiveSession {
  bool found = false;
  std::string id;
  std::string status;
  int32_t duration_sec = 0;
  int64_t cost_cents = 0;
  std::string server_hostname;
  std::string error;
};

// params_from_connect turns this into the stream's ConnectionParams. It dials control_port, or
// port + 3 capped at 65535 when control_port is 0, and maps codec through codec_from_word.
struct ConnectInfo {
  bool ok = false;
  std::string session_id;
  std::string status;
  std::string token;  // the agent's session token, not the user's
  std::string host;
  uint16_t port = 0;
  uint16_t control_port = 0;
  std::string codec;
  int32_t fps = 60;
  int32_t bitrate = 30000;  // kbps
  std::string error;
};

// One server card: memory sizes are in MB and the price is in cents per hour.
struct ServerInfo {
  std::string id;
  std::string hostname;
  std::string gpu_model;
  int32_t gpu_vram_mb = 0;
  std::string cpu_model;
  int32_t ram_mb = 0;
  // server_status maps "online" and "in_session"; any other word counts as offline.
  std::string status;
  int32_t price_per_hour_cents = 0;
  std::string max_resolution;
  int32_t max_fps = 0;
  std::vector<std::string> supported_codecs;
  // Stars are whole: star_filled fills star i only when the rating is at least i, so 4.9 shows
  // four.
  float rating = 0.0f;
  int32_t total_sessions = 0;
  int32_t live_fps = 0;
  int32_t live_latency_ms = 0;
};

struct ServerList {
  bool ok = false;
  std::vector<ServerInfo> servers;
  int32_t total = 0;
  std::string error;
};

struct CreateSessionResult {
  bool ok = false;
  std::string session_id;
  std::string status;
  std::string error;
};

// port stays a 32-bit int so apply_ice_candidate can reject values outside 1..65535 before
// narrowing to uint16.
struct IceCandidate {
  bool ok = false;
  std::string ip;
  int32_t port = 0;
  std::string error;
};

AuthResult login(const BackendAddress& address, const std::string& email,
                 const std::string& password);
AuthResult register_user(const BackendAddress& address, const std::string& email,
                         const std::string& password, const std::string& display_name,
                         const std::string& role);
UserProfile get_me(const BackendAddress& address, const std::string& token);
ServerList list_servers(const BackendAddress& address, const std::string& gpu, int32_t min_fps,
                        int32_t max_price, const std::string& sort);
CreateSessionResult create_session(const BackendAddress& address, const std::string& token,
                                   const std::string& server_id);
ActiveSession get_active_session(const BackendAddress& address, const std::string& token);
ConnectInfo get_active_connect_info(const BackendAddress& address, const std::string& token);
IceCandidate get_ice_candidate(const BackendAddress& address, const std::string& token,
                               const std::string& session_id);
// Only success or failure comes back; there is no error text.
bool delete_session(const BackendAddress& address, const std::string& token,
                    const std::string& session_id);

// The request path of list_servers (page 1, limit 30, the filters).
std::string list_servers_path(const std::string& gpu, int32_t min_fps, int32_t max_price,
                              const std::string& sort);

// How each operation reads its answer (status and body), apart from the
// request: the operations above are these applied to their HTTP exchange.
AuthResult read_login_answer(const HttpResponse& answer);
AuthResult read_register_answer(const HttpResponse& answer);
UserProfile read_me_answer(const HttpResponse& answer);
ServerList read_server_list_answer(const HttpResponse& answer);
CreateSessionResult read_create_session_answer(const HttpResponse& answer);
ActiveSession read_active_session_answer(const HttpResponse& answer);
ConnectInfo read_connect_info_answer(const HttpResponse& answer);
IceCandidate read_ice_candidate_answer(const HttpResponse& answer);

}  // namespace ov::ui
