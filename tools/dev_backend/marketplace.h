#pragma once
// The backend's state and rules, apart from HTTP: users and bearer tokens,
// the catalogue, rentals with their agent emulators. Every call answers with
// a status and a JSON body; all calls are thread-safe.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_process.h"
#include "catalogue.h"
#include "options.h"

namespace devbackend {

struct Reply {
  int status = 200;
  nlohmann::json body;
};

using Query = std::map<std::string, std::string>;

class Marketplace {
 public:
  explicit Marketplace(Options options);
  ~Marketplace();

  Reply register_user(const std::string& body);
  Reply login(const std::string& body);
  Reply me(const std::string& authorization);
  Reply list_servers(const Query& query);
  Reply get_server(const std::string& id);
  Reply create_session(const std::string& authorization, const std::string& body);
  Reply active_session(const std::string& authorization);
  Reply connect_info(const std::string& authorization);
  Reply ice_candidate(const std::string& authorization, const Query& query);
  Reply delete_session(const std::string& authorization, const std::string& id);

  // Ends every rental and stops its agent.
  void shutdown();

 private:
  using Clock = std::chrono::steady_clock;

  struct User {
    std::string id;
    std::string email;
    std::string password;
    std::string display_name;
    std::string role;
    int64_t balance_cents = 0;
  };

  struct Session {
    std::string id;
    std::string user_id;
    size_t server_index = 0;
    std::string codec;
    Clock::time_point created;
    int control_port = 0;
    std::string agent_token;
    std::unique_ptr<AgentProcess> agent;
    bool agent_started = false;
    bool agent_exit_logged = false;
  };

  User* user_for(const std::string& authorization);  // locked
  Session* session_of(const std::string& user_id);    // locked
  std::string status_of(const Session& s) const;
  int64_t duration_sec(const Session& s) const;
  int64_t cost_cents(const Session& s) const;
  nlohmann::json user_json(const User& u) const;
  nlohmann::json session_json(const Session& s) const;
  // Removes the rental, bills it and frees the PC; the caller stops the agent
  // outside the lock.
  std::unique_ptr<AgentProcess> end_session(const std::string& id);

  Options options_;
  std::string agent_program_;
  std::mutex mutex_;
  std::vector<Server> servers_;
  std::map<std::string, User> users_;            // by id
  std::map<std::string, std::string> tokens_;    // bearer token -> user id
  std::map<std::string, Session> sessions_;      // by id
  uint64_t next_user_ = 1;
  uint64_t next_session_ = 1;
};

// Random lowercase hex of `bytes` random bytes.
std::string random_hex(size_t bytes);

}  // namespace devbackend
