#pragma once
// The launcher window's own state that outlives a frame: backend address,
// signed-in user, current screen, the active rental's texts and the server
// list. The configuration store reads and writes it; the screens draw it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/backend_api.h"

namespace ov::ui {

enum class Screen { Auth = 0, Register = 1, Browse = 2, Detail = 3, Session = 4, Settings = 5 };

// Longest backend address kept, in bytes.
inline constexpr std::size_t kHostMaxLength = 255;

struct LauncherState {
  std::string host = "localhost:3000";  // at most kHostMaxLength bytes; use set_host
  bool use_https = false;
  bool remember_me = true;
  bool signed_in = false;
  std::string token;
  std::string user_email;
  std::string user_display_name;
  std::string user_role;
  int64_t balance_cents = 0;
  Screen screen = Screen::Auth;

  // The active rental as last seen by the session screen.
  std::string active_session_id;
  std::string active_session_status;

  // The server browser's list; `servers_loaded` false makes it fetch again.
  std::vector<ServerInfo> servers;
  bool servers_loaded = false;

  // Copies at most kHostMaxLength bytes of `text` into `host`, never ending
  // inside a UTF-8 sequence.
  void set_host(std::string_view text);
};

}  // namespace ov::ui
