// The launcher's screen logic without a window: sign-in and registration
// validation and completions, screen transitions, the restored-token check,
// deep links and the ended banner, language switches and what each writes
// to config.json. Backend calls are fakes; the configuration lives in a
// temporary folder with a key-file token protector.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "log_capture.h"
#include "ui/config_store.h"
#include "ui/launcher_impl.h"
#include "ui/screens.h"
#include "ui/texts.h"

namespace {

using namespace ov::ui;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// Polls every millisecond until the limit. The final pred() after the deadline still counts a
// condition that became true during the last sleep.
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

// This fills a fixed-size form buffer. Copying at most size - 1 bytes onto zeros always leaves a
// terminating zero. For example, size 8 with "abcdefghij" stores "abcdefg".
void put(char* buffer, size_t size, const std::string& text) {
  std::memset(buffer, 0, size);
  std::strncpy(buffer, text.c_str(), size - 1);
}

// What the fake backend saw.
struct Calls {
  std::mutex mutex;
  int logins = 0;
  int registers = 0;
  int profiles = 0;
  std::string email, password, display_name, role, token;
  BackendAddress address;
};

class LauncherLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so concurrent runs and separate
    // tests never share a config. remove_all clears what an earlier crashed run left behind.
    root = fs::temp_directory_path() /
           ("ov_launcher_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    // The token protector keeps its keys inside the temporary folder, so TearDown removes them
    // with everything else.
    protector.emplace(std::shared_ptr<ov::SecretStore>(ov::make_key_file_store(root / "keys")));
    // The current language is process-wide, so it is reset here and in TearDown to stop one test's
    // switch from reaching the next test.
    set_current_language(Language::English);
    make_impl();
  }
  void TearDown() override {
    // The Impl is destroyed before its folder is removed, and the fixture's protector outlives it.
    impl.reset();
    set_current_language(Language::English);
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // This builds a fresh Impl the way a restart would: it loads the same config.json, so a token,
  // user or locale saved by the previous Impl comes back. Several tests call it again to imitate a
  // restart.
  void make_impl() {
    impl = std::make_unique<NativeLauncher::Impl>();
    impl->config_file = config();
    impl->protector = &*protector;
    // As at construction: the load also creates the private config folder.
    load_launcher_config(*impl);
    // The host is set after the load, so it replaces whatever the config held.
    impl->state.host = "backend.test:3000";
    // The fakes return login_answer, register_answer and profile_answer as they are at call time,
    // so a test can change an answer after make_impl.
    impl->backend.login = [this](const BackendAddress& a, const std::string& e, const std::string& p) {
      std::lock_guard<std::mutex> lock(calls.mutex);
      ++calls.logins;
      calls.address = a;
      calls.email = e;
      calls.password = p;
      return login_answer;
    };
    impl->backend.register_user = [this](const BackendAddress& a, const std::string& e, const std::string& p,
                                         const std::string& n, const std::string& r) {
      std::lock_guard<std::mutex> lock(calls.mutex);
      ++calls.registers;
      calls.address = a;
      calls.email = e;
      calls.password = p;
      calls.display_name = n;
      calls.role = r;
      return register_answer;
    };
    impl->backend.get_me = [this](const BackendAddress& a, const std::string& t) {
      std::lock_guard<std::mutex> lock(calls.mutex);
      ++calls.profiles;
      calls.address = a;
      calls.token = t;
      return profile_answer;
    };
  }

  fs::path config() const { return root / "orvanta" / "config.json"; }
  bool config_exists() const { return fs::exists(config()); }
  json config_json() const {
    std::ifstream in(config());
    std::stringstream s;
    s << in.rdbuf();
    return json::parse(s.str());
  }

  // Runs the account op's completion once the fake has answered.
  void finish(AsyncOp& op) {
    // Waits up to 5 s for the worker. drain_ops then runs the completion on the test thread;
    // without it the state would stay as it was at submit.
    ASSERT_TRUE(wait_for([&] { return op.done(); }));
    drain_ops(*impl);
  }

  void sign_in_as(const std::string& email, const std::string& password) {
    put(impl->email, sizeof impl->email, email);
    put(impl->password, sizeof impl->password, password);
    ASSERT_TRUE(submit_sign_in(*impl));
    finish(impl->account_op);
  }

  fs::path root;
  std::optional<TokenProtector> protector;
  std::unique_ptr<NativeLauncher::Impl> impl;
  Calls calls;
  // The registration answer carries no name and no e-mail, so registration tests see the typed
  // values take their place.
  AuthResult login_answer{true, "tok-123", "user-1", "Demo Player", "demo@orvanta.local", "client", 5000, ""};
  AuthResult register_answer{true, "tok-new", "user-2", "", "", "merchant", 2000, ""};
  UserProfile profile_answer{true, 4321, "Renamed", "new@orvanta.local", "client", ""};
};

TEST_F(LauncherLogicTest, EmptyFieldsAreRefusedLocallyOnBothForms) {
  struct Case {
    const char* email;
    const char* password;
  };
  // Each case leaves the e-mail, the password or both empty. The display name is always filled, so
  // only those two fields cause the refusal.
  const Case cases[] = {{"", ""}, {"a@b.c", ""}, {"", "secret"}};
  for (const Case& c : cases) {
    for (bool registration : {false, true}) {
      put(impl->email, sizeof impl->email, c.email);
      put(impl->password, sizeof impl->password, c.password);
      put(impl->display_name, sizeof impl->display_name, "Name");
      const bool launched = registration ? submit_register(*impl) : submit_sign_in(*impl);
      EXPECT_FALSE(launched) << c.email << "/" << c.password;
      EXPECT_EQ(impl->status_kind, StatusKind::Error);
      EXPECT_EQ(impl->status_text, "Please fill in all fields");
      EXPECT_FALSE(impl->account_op.busy());
    }
  }
  // A refused form must never reach the backend on either form.
  EXPECT_EQ(calls.logins + calls.registers, 0);
  // The same refusal in Russian.
  set_current_language(Language::Russian);
  put(impl->email, sizeof impl->email, "");
  submit_sign_in(*impl);
  EXPECT_EQ(impl->status_text, "Заполните все поля");
}

TEST_F(LauncherLogicTest, SignInSendsTheFormAndOpensTheBrowser) {
  // The HTTPS choice must reach the backend call's address, as the later check of
  // calls.address.use_https shows.
  impl->state.use_https = true;
  put(impl->email, sizeof impl->email, "demo@orvanta.local");
  put(impl->password, sizeof impl->password, "demo1234");
  ASSERT_TRUE(submit_sign_in(*impl));
  EXPECT_EQ(impl->status_kind, StatusKind::Info);
  // While the call runs, the status shows the loading text.
  EXPECT_EQ(impl->status_text, "Loading...");
  finish(impl->account_op);
  EXPECT_EQ(calls.logins, 1);
  EXPECT_EQ(calls.email, "demo@orvanta.local");
  EXPECT_EQ(calls.password, "demo1234");
  EXPECT_EQ(calls.address.host, "backend.test:3000");
  EXPECT_TRUE(calls.address.use_https);

  EXPECT_TRUE(impl->state.signed_in);
  EXPECT_EQ(impl->state.screen, Screen::Browse);
  EXPECT_EQ(impl->state.token, "tok-123");
  EXPECT_EQ(impl->state.user_display_name, "Demo Player");
  EXPECT_EQ(impl->state.user_role, "client");
  EXPECT_EQ(impl->state.balance_cents, 5000);
  EXPECT_EQ(impl->status_kind, StatusKind::Success);
  EXPECT_EQ(impl->status_text, "");
  // The form keeps what was typed.
  EXPECT_STREQ(impl->email, "demo@orvanta.local");
  // Remember me (on by default) stores the user with the protected token.
  const json saved = config_json();
  EXPECT_EQ(saved.value("user_email", ""), "demo@orvanta.local");
  ASSERT_TRUE(saved.contains("token_enc"));
  // The token must not appear in clear anywhere in config.json. The next line proves that
  // token_enc unprotects back to the token.
  EXPECT_EQ(config_json().dump().find("tok-123"), std::string::npos) << "token stored in clear";
  EXPECT_EQ(protector->unprotect(saved["token_enc"].get<std::string>()), "tok-123");
}

TEST_F(LauncherLogicTest, SignInFallsBackToTheTypedEmailAndOpensAPendingLink) {
  login_answer.email.clear();
  // Nobody is signed in yet, so the link only waits. After the sign-in it decides the screen.
  set_pending_uri(*impl, "orvanta://session?host=h&token=t");
  EXPECT_EQ(impl->state.screen, Screen::Auth) << "nobody signed in: the link waits";
  sign_in_as("typed@orvanta.local", "pw");
  EXPECT_EQ(impl->state.user_email, "typed@orvanta.local");
  EXPECT_EQ(impl->state.screen, Screen::Session);
  EXPECT_EQ(impl->pending_uri, "orvanta://session?host=h&token=t") << "the session screen takes the link";
}

TEST_F(LauncherLogicTest, SignInFailuresShowTheBackendMessageOrTheDefault) {
  struct Case {
    Language language;
    std::string error;
    std::string shown;
  };
  const Case cases[] = {
      {Language::English, "Account locked", "Account locked"},
      {Language::English, "", "Invalid email or password"},
      {Language::Russian, "", "Неверный email или пароль"},
  };
  for (const Case& c : cases) {
    set_current_language(c.language);
    // A default AuthResult is a failure. With an empty error the localised default text is shown
    // instead.
    login_answer = AuthResult{};
    login_answer.error = c.error;
    sign_in_as("demo@orvanta.local", "wrong");
    EXPECT_FALSE(impl->state.signed_in);
    EXPECT_EQ(impl->state.screen, Screen::Auth);
    EXPECT_EQ(impl->status_kind, StatusKind::Error);
    EXPECT_EQ(impl->status_text, c.shown);
  }
  // Failed sign-ins never create config.json.
  EXPECT_FALSE(config_exists());
}

TEST_F(LauncherLogicTest, SignInWithoutRememberMeLeavesConfigUntouchedAndLaterSavesKeepTheTokenOut) {
  impl->state.remember_me = false;
  sign_in_as("demo@orvanta.local", "demo1234");
  EXPECT_TRUE(impl->state.signed_in);
  EXPECT_FALSE(config_exists());
  // A language switch saves the settings, never the user who chose not to be remembered.
  switch_language(*impl, Language::Russian, true);
  ASSERT_TRUE(config_exists());
  const json saved = config_json();
  EXPECT_EQ(saved.value("locale", ""), "ru");
  EXPECT_FALSE(saved.contains("token_enc"));
  // The default "x" would come back if the key were missing, so "" proves the key is written and
  // left empty.
  EXPECT_EQ(saved.value("user_email", "x"), "");
  // So the next start shows the sign-in screen.
  make_impl();
  EXPECT_FALSE(impl->state.signed_in);
  EXPECT_EQ(impl->state.screen, Screen::Auth);
}

TEST_F(LauncherLogicTest, ASecondClickWhileTheCallRunsStartsNothing) {
  // The gate holds the fake inside the call, so account_op stays busy while the second clicks are
  // tried.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  auto real = impl->backend.login;
  // The wrapper still calls the recording fake, so the call counts below stay accurate.
  impl->backend.login = [real, gate](const BackendAddress& a, const std::string& e, const std::string& p) {
    gate.wait();
    return real(a, e, p);
  };
  put(impl->email, sizeof impl->email, "demo@orvanta.local");
  put(impl->password, sizeof impl->password, "demo1234");
  EXPECT_TRUE(submit_sign_in(*impl));
  EXPECT_TRUE(impl->account_op.busy());
  EXPECT_FALSE(submit_sign_in(*impl));
  EXPECT_FALSE(submit_register(*impl));
  // The gate must be released before finish(), or wait_for gives up after 5 s with the worker
  // still blocked.
  release.set_value();
  finish(impl->account_op);
  EXPECT_EQ(calls.logins, 1);
  EXPECT_EQ(calls.registers, 0);
}

TEST_F(LauncherLogicTest, RegistrationSendsNameAndRoleAndAlwaysSaves) {
  struct Case {
    int choice;
    std::string name;
    std::string role;
  };
  // Choice 0 gives client and choice 1 gives merchant. An empty display name is sent unchanged
  // rather than refused.
  const Case cases[] = {{0, "Gamer", "client"}, {1, "Host", "merchant"}, {0, "", "client"}};
  for (const Case& c : cases) {
    std::error_code ec;
    // Each case starts with no config and a fresh Impl, so the saved token_enc checked at the end
    // comes from this registration only.
    fs::remove(config(), ec);
    make_impl();
    impl->state.remember_me = false;  // registration saves regardless
    impl->role_choice = c.choice;
    put(impl->display_name, sizeof impl->display_name, c.name);
    put(impl->email, sizeof impl->email, "new@orvanta.local");
    put(impl->password, sizeof impl->password, "secret1");
    ASSERT_TRUE(submit_register(*impl));
    EXPECT_EQ(impl->status_text, "Loading...");
    finish(impl->account_op);
    EXPECT_EQ(calls.display_name, c.name);
    EXPECT_EQ(calls.role, c.role);
    EXPECT_TRUE(impl->state.signed_in);
    EXPECT_EQ(impl->state.screen, Screen::Browse);
    // No name and no e-mail in the answer: the typed ones.
    EXPECT_EQ(impl->state.user_display_name, c.name);
    EXPECT_EQ(impl->state.user_email, "new@orvanta.local");
    ASSERT_TRUE(config_exists());
    EXPECT_TRUE(config_json().contains("token_enc"));
  }
  // A choice outside the two listed roles falls back to client.
  EXPECT_EQ(role_for_choice(5), std::string("client"));
}

TEST_F(LauncherLogicTest, RegistrationFailureShowsTheMessageUnchangedEvenWhenEmpty) {
  for (const std::string& message : {std::string("Email already registered"), std::string()}) {
    register_answer = AuthResult{};
    register_answer.error = message;
    put(impl->email, sizeof impl->email, "taken@orvanta.local");
    put(impl->password, sizeof impl->password, "secret1");
    ASSERT_TRUE(submit_register(*impl));
    finish(impl->account_op);
    EXPECT_EQ(impl->status_kind, StatusKind::Error);
    // Unlike sign-in, the backend's message is shown as it is, even when it is empty.
    EXPECT_EQ(impl->status_text, message);
    EXPECT_FALSE(impl->state.signed_in);
  }
  EXPECT_FALSE(config_exists());
}

TEST_F(LauncherLogicTest, RestoredSessionWithZeroBalanceAsksForTheProfile) {
  // A remembered user with a zero balance.
  login_answer.balance_cents = 0;
  // This sign-in saves the remembered user with a zero balance. make_impl then restores that user
  // as a restart would.
  sign_in_as("demo@orvanta.local", "demo1234");
  make_impl();
  ASSERT_TRUE(impl->state.signed_in);
  EXPECT_EQ(impl->state.screen, Screen::Browse);
  ASSERT_TRUE(start_profile_check(*impl));
  finish(impl->profile_op);
  EXPECT_EQ(calls.profiles, 1);
  EXPECT_EQ(calls.token, "tok-123");
  EXPECT_EQ(impl->state.balance_cents, 4321);
  EXPECT_EQ(impl->state.user_display_name, "Renamed");
  EXPECT_EQ(impl->state.user_email, "new@orvanta.local");
  // The profile's balance is written to config.json as well as to the state.
  EXPECT_EQ(config_json().value("balance_cents", 0), 4321);
  EXPECT_EQ(impl->state.screen, Screen::Browse);
}

TEST_F(LauncherLogicTest, EmptyProfileFieldsKeepWhatWasStored) {
  impl->state.signed_in = true;
  impl->state.token = "tok";
  impl->state.user_display_name = "Kept";
  impl->state.user_email = "kept@orvanta.local";
  impl->state.user_role = "merchant";
  // Called directly without the worker: the balance is taken from the profile, while the empty
  // name, e-mail and role leave the stored values in place.
  complete_profile_check(*impl, UserProfile{true, 10, "", "", "", ""});
  EXPECT_EQ(impl->state.balance_cents, 10);
  EXPECT_EQ(impl->state.user_display_name, "Kept");
  EXPECT_EQ(impl->state.user_email, "kept@orvanta.local");
  EXPECT_EQ(impl->state.user_role, "merchant");
}

TEST_F(LauncherLogicTest, RestoredSessionWithABalanceDoesNotAskAndNobodySignedInNeither) {
  impl->state.signed_in = true;
  impl->state.token = "tok";
  impl->state.balance_cents = 100;
  // A non-zero balance makes the check unnecessary. A default state has nobody signed in, so it
  // asks nothing either.
  EXPECT_FALSE(start_profile_check(*impl));
  impl->state = LauncherState{};
  EXPECT_FALSE(start_profile_check(*impl));
  EXPECT_EQ(calls.profiles, 0);
}

TEST_F(LauncherLogicTest, RejectedRestoredTokenSignsOutAndLogs) {
  sign_in_as("demo@orvanta.local", "demo1234");
  ASSERT_TRUE(config_json().contains("token_enc"));
  impl->state.balance_cents = 0;
  // A default UserProfile with an error counts as a rejected token.
  profile_answer = UserProfile{};
  profile_answer.error = "Not authenticated";
  ov::test::LogCapture log;
  ASSERT_TRUE(start_profile_check(*impl));
  finish(impl->profile_op);
  EXPECT_EQ(log.count("[info] NativeLauncher: saved token invalid, clearing"), 1);
  EXPECT_FALSE(impl->state.signed_in);
  EXPECT_TRUE(impl->state.token.empty());
  EXPECT_EQ(impl->state.screen, Screen::Auth);
  // Signing out also removes the saved token from config.json.
  EXPECT_FALSE(config_json().contains("token_enc"));
}

TEST_F(LauncherLogicTest, AProfileAnswerForAnEarlierUserIsIgnored) {
  impl->state.signed_in = true;
  impl->state.token = "old-token";
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // The gate keeps the check running while the user changes, and the fake answers with a
  // rejection.
  impl->backend.get_me = [gate](const BackendAddress&, const std::string&) {
    gate.wait();
    return UserProfile{};  // rejected
  };
  ASSERT_TRUE(start_profile_check(*impl));
  // Meanwhile that user signs out and another signs in.
  sign_out_user(*impl);
  impl->state.signed_in = true;
  impl->state.token = "new-token";
  impl->state.screen = Screen::Browse;
  release.set_value();
  finish(impl->profile_op);
  // The late rejection belonged to old-token, so the new user must stay signed in on the screen
  // they had.
  EXPECT_TRUE(impl->state.signed_in);
  EXPECT_EQ(impl->state.token, "new-token");
  EXPECT_EQ(impl->state.screen, Screen::Browse);
}

TEST_F(LauncherLogicTest, ScreenTransitions) {
  struct Case {
    const char* what;
    bool signed_in;
    Screen from;
    std::function<void(NativeLauncher::Impl&)> event;
    Screen to;
  };
  const Case cases[] = {
      {"pending link while signed in", true, Screen::Settings,
       [](auto& i) { set_pending_uri(i, "orvanta://session?host=h&token=t"); }, Screen::Session},
      {"pending link, nobody signed in", false, Screen::Register,
       [](auto& i) { set_pending_uri(i, "orvanta://session?host=h&token=t"); }, Screen::Register},
      {"ended status while signed in", true, Screen::Session, [](auto& i) { set_ended_status(i, "Session ended"); },
       Screen::Browse},
      {"ended status, nobody signed in", false, Screen::Auth, [](auto& i) { set_ended_status(i, "Session ended"); },
       Screen::Auth},
      {"sidebar Servers", true, Screen::Settings, [](auto& i) { navigate(i, Screen::Browse); }, Screen::Browse},
      {"sidebar Session", true, Screen::Browse, [](auto& i) { navigate(i, Screen::Session); }, Screen::Session},
      {"sidebar Settings", true, Screen::Detail, [](auto& i) { navigate(i, Screen::Settings); }, Screen::Settings},
      {"navigation needs a user", false, Screen::Auth, [](auto& i) { navigate(i, Screen::Settings); }, Screen::Auth},
      {"sign-out", true, Screen::Settings, [](auto& i) { sign_out_user(i); }, Screen::Auth},
      {"unparsable link at show", true, Screen::Browse,
       [](auto& i) {
         // fps=0 makes this link unparsable. The case still expects the Session screen, where such
         // a link is reported.
         i.pending_uri = "orvanta://session?host=h&token=t&fps=0";
         take_pending_link_at_show(i);
       },
       Screen::Session},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh Impl. A token is set only when the case is signed in.
    make_impl();
    impl->state.signed_in = c.signed_in;
    if (c.signed_in) impl->state.token = "tok";
    impl->state.screen = c.from;
    c.event(*impl);
    EXPECT_EQ(impl->state.screen, c.to) << c.what;
  }
}

TEST_F(LauncherLogicTest, EndedStatusSetsTheBannerAndClearsTheActiveSession) {
  impl->state.signed_in = true;
  impl->state.active_session_id = "s-1";
  impl->state.active_session_status = "streaming";
  impl->session_cost_cents = 120;
  // Sampled before the call, so ended_time must be at least this value.
  const int64_t before = steady_now_ns();
  set_ended_status(*impl, "Session ended");
  EXPECT_TRUE(impl->ended_banner);
  EXPECT_EQ(impl->ended_message, "Session ended");
  EXPECT_GE(impl->ended_time, before);
  EXPECT_TRUE(impl->state.active_session_id.empty());
  EXPECT_TRUE(impl->state.active_session_status.empty());
}

TEST_F(LauncherLogicTest, PendingLinkAtShowBecomesTheResultWhenSignedIn) {
  impl->state.signed_in = true;
  impl->state.token = "user-token";
  impl->state.use_https = true;
  impl->pending_uri = "orvanta://session?host=10.0.0.5&token=agent-tok&video=47998&codec=hevc&fps=120";
  ov::test::LogCapture log;
  take_pending_link_at_show(*impl);
  EXPECT_TRUE(impl->result.launch);
  EXPECT_EQ(impl->result.params.host, "10.0.0.5");
  // The port stays at 48001, the default that reset_result restores; video=47998 does not change
  // it. codec=hevc maps to 1.
  EXPECT_EQ(impl->result.params.port, 48001);
  EXPECT_EQ(impl->result.params.token, "agent-tok");
  EXPECT_EQ(impl->result.params.codec, 1);
  EXPECT_EQ(impl->result.params.fps, 120);
  // The backend host and the user's token come from the launcher state, not from the link.
  EXPECT_EQ(impl->result.saas_url, "backend.test:3000");
  EXPECT_EQ(impl->result.saas_token, "user-token");
  EXPECT_TRUE(impl->result.use_https);
  EXPECT_TRUE(impl->pending_uri.empty());
  EXPECT_EQ(log.count("[info] NativeLauncher: deep-link auto-connect to 10.0.0.5:48001"), 1);
  // The log names only host:port, never the agent token from the link.
  EXPECT_FALSE(log.contains("agent-tok")) << "a token reached the log";

  // Not parsable: warning, Session screen, no launch; the link is left for
  // the Session screen, which reports it as invalid.
  reset_result(*impl);
  // A session link with no host or token cannot be parsed.
  impl->pending_uri = "orvanta://session";
  take_pending_link_at_show(*impl);
  EXPECT_FALSE(impl->result.launch);
  EXPECT_EQ(impl->state.screen, Screen::Session);
  EXPECT_EQ(impl->pending_uri, "orvanta://session");
  EXPECT_EQ(log.count("[warning] NativeLauncher: could not parse deep-link URI"), 1);

  // Nobody signed in: the link stays.
  impl->state.signed_in = false;
  // While nobody is signed in, the link is neither used nor cleared.
  impl->pending_uri = "orvanta://session?host=h&token=t";
  take_pending_link_at_show(*impl);
  EXPECT_FALSE(impl->result.launch);
  EXPECT_EQ(impl->pending_uri, "orvanta://session?host=h&token=t");
}

TEST_F(LauncherLogicTest, ResetResultRestoresTheDefaults) {
  impl->result.launch = true;
  impl->result.closed = true;
  impl->result.params.host = "x";
  impl->result.params.fps = 30;
  impl->result.saas_url = "u";
  impl->result.saas_token = "t";
  impl->result.use_https = true;
  reset_result(*impl);
  EXPECT_FALSE(impl->result.launch);
  EXPECT_FALSE(impl->result.closed);
  EXPECT_TRUE(impl->result.params.host.empty());
  // The defaults are 60 fps and port 48001.
  EXPECT_EQ(impl->result.params.fps, 60);
  EXPECT_EQ(impl->result.params.port, 48001);
  EXPECT_TRUE(impl->result.saas_url.empty());
  EXPECT_TRUE(impl->result.saas_token.empty());
  EXPECT_FALSE(impl->result.use_https);
}

TEST_F(LauncherLogicTest, LanguageSwitchesSaveAtOnceExceptOnTheSettingsScreen) {
  sign_in_as("demo@orvanta.local", "demo1234");
  EXPECT_EQ(config_json().value("locale", ""), "en");
  // Sidebar and form switches rewrite config.json at once.
  switch_language(*impl, Language::Russian, true);
  EXPECT_EQ(current_language(), Language::Russian);
  EXPECT_EQ(config_json().value("locale", ""), "ru");
  EXPECT_TRUE(config_json().contains("token_enc")) << "a remembered user stays remembered";
  // The settings screen's switch changes the window only...
  switch_language(*impl, Language::English, false);
  EXPECT_EQ(current_language(), Language::English);
  EXPECT_EQ(config_json().value("locale", ""), "ru");
  EXPECT_FALSE(impl->settings_saved);
  // ...so a restart comes back in the stored language.
  make_impl();
  // The restart reloads the stored "ru" and makes it the current language again.
  EXPECT_EQ(current_language(), Language::Russian);
  // "Save settings" writes it and shows the confirmation.
  switch_language(*impl, Language::English, false);
  // save_settings writes the current language and sets the flag behind the confirmation.
  save_settings(*impl);
  EXPECT_TRUE(impl->settings_saved);
  EXPECT_EQ(config_json().value("locale", ""), "en");
}

TEST_F(LauncherLogicTest, SetSaasUrlKeepsAtMost255Bytes) {
  set_saas_url(*impl, "127.0.0.1:4000");
  EXPECT_EQ(impl->state.host, "127.0.0.1:4000");
  // The 300 bytes are cut to the first 255.
  set_saas_url(*impl, std::string(300, 'h'));
  EXPECT_EQ(impl->state.host.size(), 255u);
}

TEST_F(LauncherLogicTest, SignOutClearsTheUserTheListAndTheSession) {
  sign_in_as("demo@orvanta.local", "demo1234");
  impl->state.servers.push_back(ServerInfo{});
  impl->state.servers_loaded = true;
  impl->state.active_session_id = "s";
  impl->session_duration_sec = 9;
  // Signing out also clears the server list, the active session and its duration, besides the
  // token.
  sign_out_user(*impl);
  EXPECT_FALSE(impl->state.signed_in);
  EXPECT_TRUE(impl->state.token.empty());
  EXPECT_TRUE(impl->state.servers.empty());
  EXPECT_FALSE(impl->state.servers_loaded);
  EXPECT_TRUE(impl->state.active_session_id.empty());
  EXPECT_EQ(impl->session_duration_sec, 0);
  EXPECT_FALSE(config_json().contains("token_enc"));
  // The form keeps its contents for the next sign-in.
  EXPECT_STREQ(impl->email, "demo@orvanta.local");
}

TEST_F(LauncherLogicTest, SidebarIsCompactBelow800Pixels) {
  // Exactly 800 pixels still gets the full 220 sidebar; 799 and below get the compact 58.
  const std::pair<float, float> cases[] = {{1120, 220}, {800, 220}, {799, 58}, {400, 58}};
  for (auto [window, width] : cases) EXPECT_EQ(sidebar_width(window), width) << window;
}

TEST_F(LauncherLogicTest, UserCircleShowsTheUpperCasedFirstCharacter) {
  // The initial is a whole UTF-8 character, so Cyrillic letters, ё included, are upper-cased.
  // Digits and a multi-byte symbol such as € pass through unchanged, and an empty name gives "?".
  const std::pair<std::string, std::string> cases[] = {
      {"demo Player", "D"}, {"Zed", "Z"}, {"", "?"}, {"иван", "И"}, {"Юля", "Ю"}, {"ёжик", "Ё"},
      {"7up", "7"}, {"€uro", "€"},
  };
  for (const auto& [name, initial] : cases) EXPECT_EQ(user_initial(name), initial) << name;
}

}  // namespace
