#pragma once
// The launcher window's whole state, apart from the window itself: settings
// and signed-in user, screen, form buffers, browser and session state, status
// line, ended banner, pending deep link, the four background operations and
// the Result of show(). Everything here is usable without a window: the
// screens' actions and completions are plain functions over the Impl, which
// the ImGui screens call and tests drive directly.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "ui/async_op.h"
#include "ui/backend_api.h"
#include "ui/fonts.h"
#include "ui/language.h"
#include "ui/launcher_graphics.h"
#include "ui/launcher_state.h"
#include "ui/native_launcher.h"
#include "ui/token_protection.h"

struct SDL_Window;

namespace ov::ui {

enum class StatusKind { Info = 0, Success = 1, Error = 2 };

// The backend calls the screens make. Defaults are the real calls; tests put
// fakes in their place. Called on worker threads only.
struct BackendCalls {
  std::function<AuthResult(const BackendAddress&, const std::string& email, const std::string& password)>
      login = ov::ui::login;
  std::function<AuthResult(const BackendAddress&, const std::string& email, const std::string& password,
                           const std::string& display_name, const std::string& role)>
      register_user = ov::ui::register_user;
  std::function<UserProfile(const BackendAddress&, const std::string& token)> get_me = ov::ui::get_me;
  std::function<ServerList(const BackendAddress&, const std::string& gpu, int32_t min_fps, int32_t max_price,
                           const std::string& sort)>
      list_servers = ov::ui::list_servers;
  std::function<CreateSessionResult(const BackendAddress&, const std::string& token,
                                    const std::string& server_id)>
      create_session = ov::ui::create_session;
  std::function<ActiveSession(const BackendAddress&, const std::string& token)> get_active_session =
      ov::ui::get_active_session;
  std::function<ConnectInfo(const BackendAddress&, const std::string& token)> get_active_connect_info =
      ov::ui::get_active_connect_info;
  std::function<IceCandidate(const BackendAddress&, const std::string& token, const std::string& session_id)>
      get_ice_candidate = ov::ui::get_ice_candidate;
  std::function<bool(const BackendAddress&, const std::string& token, const std::string& session_id)>
      delete_session = ov::ui::delete_session;
};

struct NativeLauncher::Impl {
  Impl() = default;
  ~Impl();  // wipes the password buffer
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Window and graphics, fonts.
  WindowGraphics gfx;
  FontSet fonts;

  // Settings, signed-in user, `screen`, the active session's id and status,
  // the server list and its loaded flag.
  LauncherState state;

  // Sign-in and registration forms (kept between frames and screens).
  char email[128] = {};
  char password[128] = {};
  char display_name[64] = {};
  int role_choice = 0;  // 0 rent ("client"), 1 share ("merchant")

  // Server browser filters and the card opened in the detail screen.
  char gpu_filter[64] = {};
  int32_t min_fps = 0;    // never below 0
  int32_t max_price = 0;  // cents per hour, never below 0
  int32_t sort_index = 0;  // 0 rating, 1 price
  ServerInfo selected_server;

  // The active session beyond its id and status (which live in `state`).
  int64_t session_cost_cents = 0;
  int32_t session_duration_sec = 0;
  bool terminating = false;
  double last_poll_time = 0.0;  // seconds of the UI clock of the last poll launch

  // Status line under the forms and cards.
  std::string status_text;
  StatusKind status_kind = StatusKind::Info;
  int64_t status_time = 0;  // steady clock, ns

  // Ended banner, set by set_status after a stream.
  bool ended_banner = false;
  std::string ended_message;
  int64_t ended_time = 0;  // steady clock, ns

  // Deep link waiting for a signed-in user; empty when none.
  std::string pending_uri;

  // The settings screen's "Settings saved" confirmation (never cleared).
  bool settings_saved = false;

  // The signed-in user's token belongs in config.json: restored from it,
  // signed in with "Remember me", or registered. Saves made for other
  // reasons (language, settings, profile) leave the token out otherwise.
  bool persist_token = false;

  // The loop of show() ended because the window was closed.
  bool close_requested = false;

  NativeLauncher::Result result;

  // Where the configuration lives: empty path = config_path(), null
  // protector = the default one. Tests point both at temporary places.
  std::filesystem::path config_file;
  const TokenProtector* protector = nullptr;

  BackendCalls backend;

  // Background work, one op per kind. Declared last so that they are
  // destroyed (their workers joined) first.
  AsyncOp account_op;  // sign-in, registration
  AsyncOp browse_op;   // server list
  AsyncOp session_op;  // create, poll, connection details, terminate
  AsyncOp profile_op;  // check of a restored token
};

using LauncherImpl = NativeLauncher::Impl;

// Steady-clock now in nanoseconds (the status and banner times).
int64_t steady_now_ns();

// Backend address and TLS flag of the settings.
BackendAddress backend_address(const LauncherImpl& impl);

// Status line: text, kind and the time it was set.
void set_status_line(LauncherImpl& impl, StatusKind kind, std::string text);

// Configuration through the Impl's file and protector.
void load_launcher_config(LauncherImpl& impl);
void save_launcher_config(LauncherImpl& impl);
// Sign-out: clears the user, the stored token, the list and the session; Auth.
void sign_out_user(LauncherImpl& impl);

// Public operations of NativeLauncher, on the Impl.
void set_saas_url(LauncherImpl& impl, std::string_view url);
void set_pending_uri(LauncherImpl& impl, std::string_view uri);
void set_ended_status(LauncherImpl& impl, std::string_view message);

// Runs the waiting completions, in the order account, browse, session, profile.
void drain_ops(LauncherImpl& impl);

// Start of show(): the Result back to its defaults.
void reset_result(LauncherImpl& impl);
// Start of show(): a pending deep link with a user signed in becomes the
// Result (launch) or, unparsable, the Session screen; either way it is taken.
void take_pending_link_at_show(LauncherImpl& impl);
// Start of show(): a restored session with a zero balance asks the backend
// for the profile; a rejected token signs out.
bool start_profile_check(LauncherImpl& impl);
void complete_profile_check(LauncherImpl& impl, const UserProfile& profile);

// Sign-in button: validation, then the login call on the account op. False
// when nothing was launched (invalid input or op busy).
bool submit_sign_in(LauncherImpl& impl);
void complete_sign_in(LauncherImpl& impl, const AuthResult& answer, const std::string& typed_email);
// Registration button, likewise.
bool submit_register(LauncherImpl& impl);
void complete_register(LauncherImpl& impl, const AuthResult& answer, const std::string& typed_email,
                       const std::string& typed_display_name);
// The role text sent for a role choice: "merchant" for 1, "client" otherwise.
const char* role_for_choice(int choice);

// Language switches: the sidebar's and the sign-in/registration forms' save
// at once; the settings screen's does not (save_settings does).
void switch_language(LauncherImpl& impl, Language language, bool save_now);
// The settings screen's "Save settings".
void save_settings(LauncherImpl& impl);

// Sidebar navigation (signed in only).
void navigate(LauncherImpl& impl, Screen screen);

}  // namespace ov::ui
