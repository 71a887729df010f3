/*
 * Carries out the launcher's actions on the Impl without a window: config load and save through
 * the Impl's file and protector, sign-in, registration, the check of a restored token, deep links
 * and navigation. Background calls launch on the Impl's AsyncOps and capture copies of the
 * address, token and form text. Their completions run when drain_ops drains the op and write into
 * impl.state and the status line. persist_token decides whether a save includes the signed-in
 * user.
 */
#include "ui/launcher_impl.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "app/connection_params.h"
#include "ui/config_store.h"
#include "ui/texts.h"

namespace ov::ui {

NativeLauncher::Impl::~Impl() {
  // The typed password must not linger in freed memory.
  volatile char* p = password;
  for (size_t i = 0; i < sizeof password; ++i) p[i] = 0;
}

// Uses the steady clock, so status and banner times do not jump when the wall clock changes.
int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

BackendAddress backend_address(const LauncherImpl& impl) {
  return BackendAddress{impl.state.host, impl.state.use_https};
}

void set_status_line(LauncherImpl& impl, StatusKind kind, std::string text) {
  impl.status_kind = kind;
  impl.status_text = std::move(text);
  impl.status_time = steady_now_ns();
}

namespace {

const TokenProtector& protector_of(const LauncherImpl& impl) {
  return impl.protector ? *impl.protector : TokenProtector::default_protector();
}

std::filesystem::path config_file_of(const LauncherImpl& impl) {
  return impl.config_file.empty() ? config_path() : impl.config_file;
}

void clear_session_details(LauncherImpl& impl) {
  impl.state.active_session_id.clear();
  impl.state.active_session_status.clear();
  impl.session_cost_cents = 0;
  impl.session_duration_sec = 0;
}

// The sign-in and registration completions share everything but the
// fallbacks and the save rule.
void take_signed_in_user(LauncherImpl& impl, const AuthResult& answer, const std::string& typed_email) {
  impl.state.token = answer.token;
  // The server's email is preferred; the typed one is used only when the answer's email is empty.
  impl.state.user_email = answer.email.empty() ? typed_email : answer.email;
  impl.state.user_display_name = answer.display_name;
  impl.state.user_role = answer.role;
  impl.state.balance_cents = answer.balance_cents;
  impl.state.signed_in = true;
  // A waiting deep link sends the new user straight to Session, otherwise to Browse.
  impl.state.screen = impl.pending_uri.empty() ? Screen::Browse : Screen::Session;
}

}  // namespace

void load_launcher_config(LauncherImpl& impl) {
  load_config(impl.state, config_file_of(impl), protector_of(impl));
  // A user restored as signed in from the file was remembered before, so their token keeps being
  // saved.
  impl.persist_token = impl.state.signed_in;
}

void save_launcher_config(LauncherImpl& impl) {
  // Saved unchanged when the token is to persist, or when there is no token at all.
  if (impl.persist_token || impl.state.token.empty()) {
    save_config(impl.state, config_file_of(impl), protector_of(impl));
    return;
  }
  // Signed in without "Remember me": the settings are written, the user is not.
  LauncherState settings_only = impl.state;
  settings_only.token.clear();
  settings_only.user_email.clear();
  settings_only.user_display_name.clear();
  settings_only.user_role.clear();
  settings_only.balance_cents = 0;
  save_config(settings_only, config_file_of(impl), protector_of(impl));
}

void sign_out_user(LauncherImpl& impl) {
  sign_out(impl.state, config_file_of(impl));
  impl.persist_token = false;
  clear_session_details(impl);
  // Cleared with the rest of the session state, so a later sign-in starts with no termination
  // pending.
  impl.terminating = false;
}

void set_saas_url(LauncherImpl& impl, std::string_view url) { impl.state.set_host(url); }

void set_pending_uri(LauncherImpl& impl, std::string_view uri) {
  impl.pending_uri.assign(uri);
  // A signed-out user stays on their screen; the link waits in pending_uri, and
  // take_signed_in_user later opens Session.
  if (impl.state.signed_in) impl.state.screen = Screen::Session;
}

void set_ended_status(LauncherImpl& impl, std::string_view message) {
  impl.ended_banner = true;
  impl.ended_message.assign(message);
  impl.ended_time = steady_now_ns();
  clear_session_details(impl);
  // The banner is set even when signed out; only a signed-in user is moved to Browse.
  if (impl.state.signed_in) impl.state.screen = Screen::Browse;
}

void drain_ops(LauncherImpl& impl) {
  // Fixed order: account, browse, session, profile.
  impl.account_op.drain();
  impl.browse_op.drain();
  impl.session_op.drain();
  impl.profile_op.drain();
}

void reset_result(LauncherImpl& impl) { impl.result = NativeLauncher::Result{}; }

void take_pending_link_at_show(LauncherImpl& impl) {
  if (impl.pending_uri.empty() || !impl.state.signed_in) return;
  // Moved out and then cleared, because a moved-from string's contents are unspecified.
  const std::string uri = std::move(impl.pending_uri);
  impl.pending_uri.clear();
  ConnectionParams params;
  if (parse_connection_uri(uri, params)) {
    impl.result.params = std::move(params);
    impl.result.saas_url = impl.state.host;
    impl.result.saas_token = impl.state.token;
    impl.result.use_https = impl.state.use_https;
    impl.result.launch = true;
    spdlog::info("NativeLauncher: deep-link auto-connect to {}:{}", impl.result.params.host,
                 impl.result.params.port);
  } else {
    spdlog::warn("NativeLauncher: could not parse deep-link URI");
    // The Session screen takes it again in its first frame and tells the
    // user ("Invalid orvanta:// link") instead of dropping it silently.
    impl.pending_uri = uri;
    impl.state.screen = Screen::Session;
  }
}

bool start_profile_check(LauncherImpl& impl) {
  // Returns false without launching when signed out or when the balance is nonzero.
  if (!impl.state.signed_in || impl.state.balance_cents != 0) return false;
  // The call, address and token are copied into the worker lambda, so the worker never reads the
  // Impl.
  auto call = impl.backend.get_me;
  const BackendAddress address = backend_address(impl);
  const std::string token = impl.state.token;
  // The completion holds impl by reference. The ops are declared last in the Impl, so they are
  // destroyed before the rest of it.
  return impl.profile_op.launch([call, address, token] { return call(address, token); },
                                [&impl, token](UserProfile profile) {
                                  // A different user signed in meanwhile: this answer is not theirs.
                                  if (!impl.state.signed_in || impl.state.token != token) return;
                                  complete_profile_check(impl, profile);
                                });
}

void complete_profile_check(LauncherImpl& impl, const UserProfile& profile) {
  // An empty field in the answer keeps the value already held.
  if (profile.ok) {
    impl.state.balance_cents = profile.balance_cents;
    if (!profile.display_name.empty()) impl.state.user_display_name = profile.display_name;
    if (!profile.email.empty()) impl.state.user_email = profile.email;
    if (!profile.role.empty()) impl.state.user_role = profile.role;
    // Follows the persist_token rule, so an unremembered token is not written.
    save_launcher_config(impl);
  } else {
    spdlog::info("NativeLauncher: saved token invalid, clearing");
    // Any answer that is not ok signs out, whatever its cause.
    sign_out_user(impl);
  }
}

// For example, 1 gives "merchant", and 0 or any other value gives "client".
const char* role_for_choice(int choice) { return choice == 1 ? "merchant" : "client"; }

bool submit_sign_in(LauncherImpl& impl) {
  // Only one account request runs at a time.
  if (impl.account_op.busy()) return false;
  // A NUL first byte means the field is empty.
  if (impl.email[0] == '\0' || impl.password[0] == '\0') {
    set_status_line(impl, StatusKind::Error, tr(kTextFillAllFields));
    return false;
  }
  set_status_line(impl, StatusKind::Info, tr(kTextLoading));
  auto call = impl.backend.login;
  const BackendAddress address = backend_address(impl);
  const std::string email = impl.email;
  return impl.account_op.launch(
      [call, address, email, password = std::string(impl.password)]() mutable {
        AuthResult answer = call(address, email, password);
        std::fill(password.begin(), password.end(), '\0');
        return answer;
      },
      [&impl, email](AuthResult answer) { complete_sign_in(impl, answer, email); });
}

void complete_sign_in(LauncherImpl& impl, const AuthResult& answer, const std::string& typed_email) {
  if (!answer.ok) {
    // The server's error text is preferred, with a translated fallback when it is empty.
    set_status_line(impl, StatusKind::Error, answer.error.empty() ? tr(kTextInvalidCredentials) : answer.error);
    return;
  }
  take_signed_in_user(impl, answer, typed_email);
  // The "Remember me" choice decides whether this token is saved now and by later saves.
  if (impl.state.remember_me) {
    impl.persist_token = true;
    save_launcher_config(impl);
  } else {
    impl.persist_token = false;
  }
  // The status line is cleared to an empty success message.
  set_status_line(impl, StatusKind::Success, "");
}

bool submit_register(LauncherImpl& impl) {
  if (impl.account_op.busy()) return false;
  if (impl.email[0] == '\0' || impl.password[0] == '\0') {
    set_status_line(impl, StatusKind::Error, tr(kTextFillAllFields));
    return false;
  }
  set_status_line(impl, StatusKind::Info, tr(kTextLoading));
  auto call = impl.backend.register_user;
  const BackendAddress address = backend_address(impl);
  const std::string email = impl.email;
  const std::string name = impl.display_name;
  const std::string role = role_for_choice(impl.role_choice);
  return impl.account_op.launch(
      [call, address, email, password = std::string(impl.password), name, role]() mutable {
        AuthResult answer = call(address, email, password, name, role);
        std::fill(password.begin(), password.end(), '\0');
        return answer;
      },
      [&impl, email, name](AuthResult answer) { complete_register(impl, answer, email, name); });
}

void complete_register(LauncherImpl& impl, const AuthResult& answer, const std::string& typed_email,
                       const std::string& typed_display_name) {
  if (!answer.ok) {
    // Unlike sign-in, the server's error is shown as it is, even when empty.
    set_status_line(impl, StatusKind::Error, answer.error);
    return;
  }
  take_signed_in_user(impl, answer, typed_email);
  // The typed display name fills in only when the server gave none.
  if (impl.state.user_display_name.empty()) impl.state.user_display_name = typed_display_name;
  // A registration always persists the token, with no "Remember me" check.
  impl.persist_token = true;
  save_launcher_config(impl);
  set_status_line(impl, StatusKind::Success, "");
}

void switch_language(LauncherImpl& impl, Language language, bool save_now) {
  set_current_language(language);
  if (save_now) save_launcher_config(impl);
}

void save_settings(LauncherImpl& impl) {
  save_launcher_config(impl);
  // The confirmation flag is never reset here.
  impl.settings_saved = true;
}

void navigate(LauncherImpl& impl, Screen screen) {
  // Ignored while signed out.
  if (!impl.state.signed_in) return;
  impl.state.screen = screen;
}

}  // namespace ov::ui
