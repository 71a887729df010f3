// The configuration store on temporary folders: load with its partial-failure
// rule, save, sign-out, the file's mode and the protected token.
#include "ui/config_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "log_capture.h"
#include "ui/language.h"

namespace {

using namespace ov::ui;
namespace fs = std::filesystem;
using nlohmann::json;

// The load warning line that the tests look for in the captured log.
constexpr const char* kLoadWarning = "NativeLauncher: failed to load config";

// Sets or unsets an environment variable for one scope and restores the earlier value, or its
// absence, on destruction.
class ScopedEnv {
 public:
  // A null value unsets the variable rather than setting it empty.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object. Every caller passes a literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Gives each test its own temporary folder, config path and key-file token protector.
class ConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and separate tests out of each other's
    // folders.
    root = fs::temp_directory_path() /
           ("ov_cfg_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers from an earlier run are removed first, so every test starts on an empty folder.
    fs::remove_all(root);
    fs::create_directories(root);
    // The config file sits two folders deep, so tests can check whether load or save creates the
    // missing folders.
    path = root / "config" / "orvanta" / "config.json";
    protector.emplace(std::shared_ptr<ov::SecretStore>(ov::make_key_file_store(root / "keys")));
    // The current language is process-wide, so it is reset here and again in TearDown.
    set_current_language(Language::English);
  }
  void TearDown() override {
    set_current_language(Language::English);
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void write_file(const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string read_file_text() {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  json read_json() { return json::parse(read_file_text()); }
  // Returns only the permission bits. A failed stat leaves st zeroed, which reads as 0.
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }

  fs::path root;
  fs::path path;
  // Held in an optional because it can only be built once root is known.
  std::optional<TokenProtector> protector;
};

// Loading with no file keeps the defaults, stays signed out and warns nothing. It still creates
// the parent folder with owner-only mode 0700.
TEST_F(ConfigStoreTest, MissingFileKeepsDefaultsAndCreatesPrivateFolder) {
  LauncherState s;
  ov::test::LogCapture log;
  load_config(s, path, *protector);
  EXPECT_EQ(s.host, "localhost:3000");
  EXPECT_FALSE(s.use_https);
  EXPECT_EQ(current_language(), Language::English);
  EXPECT_EQ(s.screen, Screen::Auth);
  EXPECT_FALSE(s.signed_in);
  EXPECT_TRUE(fs::is_directory(path.parent_path()));
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(log.contains(kLoadWarning));
}

// A save writes the token only in protected form and records which store protected it. The keys
// come out sorted and two-space indented, and the file mode is 0600. Loading it back restores the
// session, including the Russian language.
TEST_F(ConfigStoreTest, SaveWritesSortedPrettyPrivateFileAndLoadRestoresTheSession) {
  LauncherState s;
  s.set_host("backend.example:8443");
  s.use_https = true;
  s.token = "secret-bearer-token";
  s.user_email = "ann@example.com";
  s.user_display_name = "Ann";
  s.user_role = "merchant";
  s.balance_cents = -1234567890123;
  set_current_language(Language::Russian);
  fs::create_directories(path.parent_path());
  save_config(s, path, *protector);

  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(mode_of(path), 0600u);
  std::string text = read_file_text();
  EXPECT_EQ(text.find("secret-bearer-token"), std::string::npos);
  json j = json::parse(text);
  // Equality with dump(2) proves the exact text layout, not just the content.
  EXPECT_EQ(text, j.dump(2));  // pretty, two spaces
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"balance_cents", "host", "locale", "token_enc",
                                             "token_store", "use_https", "user_display_name",
                                             "user_email", "user_role"}));
  EXPECT_EQ(j["token_store"], "key file") << "the store that protected the token is recorded";
  size_t balance_at = text.find("\"balance_cents\"");
  size_t host_at = text.find("\"host\"");
  // Checked in the raw text as well, since the parsed object would list its keys sorted either
  // way.
  EXPECT_LT(balance_at, host_at);  // alphabetical in the text itself
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  EXPECT_EQ(j["locale"], "ru");
  EXPECT_TRUE(j["token_enc"].is_string());
  EXPECT_FALSE(j["token_enc"].get<std::string>().empty());

  set_current_language(Language::English);
  LauncherState back;
  ov::test::LogCapture log;
  // The language is reset to English first, so Russian afterwards can only come from the file.
  load_config(back, path, *protector);
  EXPECT_EQ(back.host, "backend.example:8443");
  EXPECT_TRUE(back.use_https);
  EXPECT_EQ(current_language(), Language::Russian);
  EXPECT_EQ(back.token, "secret-bearer-token");
  EXPECT_EQ(back.user_email, "ann@example.com");
  EXPECT_EQ(back.user_display_name, "Ann");
  EXPECT_EQ(back.user_role, "merchant");
  EXPECT_EQ(back.balance_cents, -1234567890123);
  // A token that opens signs the user in and moves the screen to Browse.
  EXPECT_TRUE(back.signed_in);
  EXPECT_EQ(back.screen, Screen::Browse);
  // The restore log names the email but never the token.
  EXPECT_TRUE(log.contains("NativeLauncher: restored session for ann@example.com"));
  EXPECT_FALSE(log.contains("secret-bearer-token"));
}

// With no token, the token_enc key is left out entirely, while the other fields are still written.
TEST_F(ConfigStoreTest, EmptyTokenWritesNoTokenEnc) {
  LauncherState s;
  s.user_email = "kept@example.com";
  fs::create_directories(path.parent_path());
  save_config(s, path, *protector);
  json j = read_json();
  EXPECT_FALSE(j.contains("token_enc"));
  EXPECT_EQ(j["user_email"], "kept@example.com");
  EXPECT_EQ(j["locale"], "en");
  EXPECT_EQ(j["use_https"], false);
}

// A save narrows an existing 0644 file down to 0600.
TEST_F(ConfigStoreTest, SaveNarrowsAnExistingWiderFileToOwnerOnly) {
  write_file("{}");
  ::chmod(path.c_str(), 0644);
  LauncherState s;
  save_config(s, path, *protector);
  EXPECT_EQ(mode_of(path), 0600u);
}

// save_config does not create missing folders, and with no folder it writes nothing and logs no
// warning.
TEST_F(ConfigStoreTest, SaveIntoMissingFolderWritesNothingAndSaysNothing) {
  LauncherState s;
  ov::test::LogCapture log;
  save_config(s, path, *protector);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(log.contains("NativeLauncher: failed to save config"));
}

// Invalid UTF-8 cannot be serialised to JSON, so the save fails and logs its warning.
TEST_F(ConfigStoreTest, UnsavableTextGivesTheSaveWarning) {
  LauncherState s;
  s.user_display_name = std::string("bad \xff utf8");
  fs::create_directories(path.parent_path());
  ov::test::LogCapture log;
  save_config(s, path, *protector);
  EXPECT_TRUE(log.contains("NativeLauncher: failed to save config"));
}

// A save that cannot be written whole (here the file-size limit stops the
// write half-way) leaves the previous file as it was, and no temporary file.
TEST_F(ConfigStoreTest, AFailedSaveLeavesThePreviousFileWhole) {
  LauncherState s;
  s.host = "first.example:3000";
  fs::create_directories(path.parent_path());
  save_config(s, path, *protector);
  const std::string before = read_file_text();
  ASSERT_NE(before.find("first.example"), std::string::npos);

  s.host = "second.example:3000";
  s.user_display_name = std::string(4096, 'n');
  // The old limit is kept so it can be restored straight after the save, before any check writes
  // files.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // SIGXFSZ is ignored so the oversized write fails with an error instead of ending the test
  // process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // 64 bytes is far below the 4096-byte name, so the new text cannot be written whole.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  ov::test::LogCapture log;
  save_config(s, path, *protector);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_TRUE(log.contains("NativeLauncher: failed to save config"));
  EXPECT_EQ(read_file_text(), before);
  EXPECT_NO_THROW(read_json());
  // The failed save leaves no temporary file behind.
  EXPECT_FALSE(fs::exists(fs::path(path.string() + ".tmp")));
}

// One load case: the file text, whether the warning is expected, and the host, HTTPS flag and
// language expected afterwards.
struct LoadCase {
  const char* name;
  std::string file;
  bool warning;
  std::string host;
  bool use_https;
  Language language;
};

// The cases show fields read in the order host, use_https, locale. A wrongly typed value stops the
// load with a warning and keeps what was read before it. A 300-byte host is cut to 255 with no
// warning, and a locale other than exactly "ru" means English.
TEST_F(ConfigStoreTest, LoadStopsAtTheFirstBadValueKeepingWhatWasRead) {
  const std::string long_host(300, 'h');
  const LoadCase cases[] = {
      {"long host is cut", R"({"host":")" + long_host + R"("})", false, long_host.substr(0, 255),
       false, Language::English},
      {"string use_https", R"({"host":"h:1","use_https":"yes","locale":"ru"})", true, "h:1", false,
       Language::English},
      {"upper-case RU", R"({"locale":"RU","use_https":true})", false, "localhost:3000", true,
       Language::English},
      {"other locale", R"({"locale":"de"})", false, "localhost:3000", false, Language::English},
      {"ru", R"({"locale":"ru"})", false, "localhost:3000", false, Language::Russian},
      {"numeric locale", R"({"use_https":true,"locale":7})", true, "localhost:3000", true,
       Language::English},
      {"numeric host", R"({"host":5,"locale":"ru"})", true, "localhost:3000", false,
       Language::English},
      {"not json", "host=x", true, "localhost:3000", false, Language::English},
      {"empty file", "", true, "localhost:3000", false, Language::English},
      {"array root", R"([{"host":"x"}])", true, "localhost:3000", false, Language::English},
      {"null use_https", R"({"host":"a","use_https":null})", true, "a", false, Language::English},
  };
  for (const auto& c : cases) {
    // Reset for each case, because a previous case may have switched the language.
    set_current_language(Language::English);
    write_file(c.file);
    LauncherState s;
    ov::test::LogCapture log;
    load_config(s, path, *protector);
    EXPECT_EQ(log.contains(kLoadWarning), c.warning) << c.name;
    EXPECT_EQ(s.host, c.host) << c.name;
    EXPECT_EQ(s.use_https, c.use_https) << c.name;
    EXPECT_EQ(current_language(), c.language) << c.name;
    EXPECT_FALSE(s.signed_in) << c.name;
  }
}

// Each blob below fails to open in its own way: empty, not base64, too short, altered, or sealed
// with another key. All leave the user signed out, with no token or email and no load warning.
TEST_F(ConfigStoreTest, UnusableTokenEncLeavesTheUserSignedOutSilently) {
  std::string good = protector->protect("tok");
  std::string flipped = good;
  // Swapping between 'A' and 'B' always changes the middle character, whatever it was.
  flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
  // The second key-file store under another folder holds a different key, so its output cannot be
  // opened here.
  TokenProtector other(std::shared_ptr<ov::SecretStore>(ov::make_key_file_store(root / "other")));
  const std::string blobs[] = {"", "!!! not base64 !!!", "AAAA", flipped,
                               other.protect("foreign")};
  for (const auto& blob : blobs) {
    write_file(json{{"token_enc", blob}, {"user_email", "e@x"}}.dump());
    LauncherState s;
    ov::test::LogCapture log;
    load_config(s, path, *protector);
    EXPECT_FALSE(s.signed_in) << blob;
    EXPECT_TRUE(s.token.empty()) << blob;
    // The email is dropped too when the token does not open.
    EXPECT_TRUE(s.user_email.empty()) << blob;
    EXPECT_EQ(s.screen, Screen::Auth) << blob;
    EXPECT_FALSE(log.contains(kLoadWarning)) << blob;
  }
}

// A token on its own restores a session with role "client", balance 0 and an empty email.
TEST_F(ConfigStoreTest, RestoredSessionDefaultsAndBadUserFields) {
  std::string enc = protector->protect("tok");
  write_file(json{{"token_enc", enc}}.dump());
  LauncherState a;
  load_config(a, path, *protector);
  EXPECT_TRUE(a.signed_in);
  EXPECT_EQ(a.user_role, "client");
  EXPECT_EQ(a.balance_cents, 0);
  EXPECT_EQ(a.user_email, "");

  // A bad user field stops the load after the token was taken: not signed in.
  write_file(json{{"token_enc", enc}, {"user_email", "e@x"}, {"balance_cents", "12"}}.dump());
  LauncherState b;
  ov::test::LogCapture log;
  load_config(b, path, *protector);
  EXPECT_TRUE(log.contains(kLoadWarning));
  EXPECT_FALSE(b.signed_in);
  EXPECT_EQ(b.screen, Screen::Auth);
  // The email was read before the bad balance stopped the load, so it is kept. The session is
  // still not restored.
  EXPECT_EQ(b.user_email, "e@x");
  EXPECT_TRUE(b.token.empty()) << "a stopped load keeps no token to be written back";
  // ... and a save after it does not turn the file's token into a new one.
  save_config(b, path, *protector);
  // The file's original protected token survives a save made while signed out.
  EXPECT_EQ(read_json()["token_enc"], enc);

  // A token_enc that is not a string is a bad value, so the load warns and stays signed out.
  write_file(json{{"token_enc", 42}}.dump());
  LauncherState c;
  ov::test::LogCapture log2;
  load_config(c, path, *protector);
  EXPECT_TRUE(log2.contains(kLoadWarning));
  EXPECT_FALSE(c.signed_in);
}

// sign_out clears every session field in memory and returns to Auth, but keeps the host. In the
// file only token_enc goes, and the rest stays pretty-printed with mode 0600.
TEST_F(ConfigStoreTest, SignOutRemovesOnlyTheTokenFromFileAndClearsMemory) {
  LauncherState s;
  s.set_host("b:1");
  s.token = "tok";
  s.user_email = "e@x";
  s.user_display_name = "E";
  s.user_role = "client";
  s.balance_cents = 77;
  s.signed_in = true;
  s.screen = Screen::Session;
  s.active_session_id = "s1";
  s.active_session_status = "streaming";
  s.servers.push_back(ServerInfo{});
  s.servers_loaded = true;
  set_current_language(Language::Russian);
  fs::create_directories(path.parent_path());
  save_config(s, path, *protector);
  ASSERT_TRUE(read_json().contains("token_enc"));

  // sign_out takes no protector: it only removes the token, never protects one.
  sign_out(s, path);
  EXPECT_TRUE(s.token.empty());
  EXPECT_TRUE(s.user_email.empty());
  EXPECT_TRUE(s.user_display_name.empty());
  EXPECT_TRUE(s.user_role.empty());
  EXPECT_EQ(s.balance_cents, 0);
  EXPECT_FALSE(s.signed_in);
  EXPECT_TRUE(s.active_session_id.empty());
  EXPECT_TRUE(s.active_session_status.empty());
  EXPECT_TRUE(s.servers.empty());
  EXPECT_FALSE(s.servers_loaded);
  EXPECT_EQ(s.screen, Screen::Auth);
  EXPECT_EQ(s.host, "b:1");

  json j = read_json();
  EXPECT_FALSE(j.contains("token_enc"));
  EXPECT_EQ(j["host"], "b:1");
  EXPECT_EQ(j["locale"], "ru");
  EXPECT_EQ(j["user_email"], "e@x");
  EXPECT_EQ(j["balance_cents"], 77);
  EXPECT_EQ(read_file_text(), j.dump(2));
  EXPECT_EQ(mode_of(path), 0600u);
}

// An unreadable file does not stop sign-out. Memory is cleared, and the file and the log are both
// left untouched.
TEST_F(ConfigStoreTest, SignOutWithBrokenFileStillSignsOut) {
  write_file("{broken");
  LauncherState s;
  s.signed_in = true;
  s.token = "t";
  s.screen = Screen::Browse;
  ov::test::LogCapture log;
  sign_out(s, path);
  EXPECT_FALSE(s.signed_in);
  EXPECT_EQ(s.screen, Screen::Auth);
  EXPECT_EQ(read_file_text(), "{broken");
  EXPECT_TRUE(log.text().empty());
}

// The path is XDG_CONFIG_HOME/orvanta/config.json when that variable is set. Otherwise it is
// HOME/.config/orvanta/config.json.
TEST_F(ConfigStoreTest, PathFollowsXdgConfigHomeThenHomeThenNothing) {
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", (root / "xdg").c_str());
    EXPECT_EQ(config_path(), root / "xdg" / "orvanta" / "config.json");
  }
  {
    // Each block's ScopedEnv objects restore the variables when the block ends.
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", (root / "home").c_str());
    EXPECT_EQ(config_path(), root / "home" / ".config" / "orvanta" / "config.json");
  }
}

// With neither variable set the path is empty. load, save and sign_out then touch no file but
// still update memory.
TEST_F(ConfigStoreTest, WithoutAnyHomeTheFileIsLeftAlone) {
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  EXPECT_TRUE(config_path().empty());
  LauncherState s;
  s.token = "";
  load_config(s);
  EXPECT_EQ(s.host, "localhost:3000");
  EXPECT_EQ(s.screen, Screen::Auth);
  save_config(s);
  s.signed_in = true;
  sign_out(s);
  EXPECT_FALSE(s.signed_in);
  EXPECT_EQ(s.screen, Screen::Auth);
}

// The overloads without a path use config_path(), so a load creates the XDG folder and a save and
// load round-trip through it.
TEST_F(ConfigStoreTest, DefaultOperationsUseTheXdgPath) {
  ScopedEnv xdg("XDG_CONFIG_HOME", (root / "xdg").c_str());
  LauncherState s;
  load_config(s);  // creates the folder
  EXPECT_TRUE(fs::is_directory(root / "xdg" / "orvanta"));
  s.set_host("xdg-host:1");
  save_config(s);
  LauncherState back;
  load_config(back);
  EXPECT_EQ(back.host, "xdg-host:1");
  // backend_host gives back the host that was loaded.
  EXPECT_EQ(backend_host(back), "xdg-host:1");
}

// A store double: a locked keyring answers lookups with an error.
class SwitchableStore final : public ov::SecretStore {
 public:
  // The kind string is what the protector records in token_store and what the resolver matches on.
  explicit SwitchableStore(std::string kind) : kind_(std::move(kind)) {}
  std::optional<std::string> lookup(const std::string& name) override { return find(name).secret; }
  // While locked, find returns no secret together with an error text. An unknown name returns an
  // empty Found with no error.
  Found find(const std::string& name) override {
    if (locked) return {std::nullopt, "the collection is locked"};
    auto it = secrets.find(name);
    return it == secrets.end() ? Found{} : Found{it->second, {}};
  }
  // Fails while locked. Otherwise it counts the write and keeps the secret.
  bool store(const std::string& name, std::string_view secret) override {
    if (locked) return false;
    ++writes;
    secrets[name] = std::string(secret);
    return true;
  }
  std::string kind() const override { return kind_; }

  bool locked = false;
  // Counts successful stores only, so the tests can prove that no key was made or replaced.
  int writes = 0;
  std::map<std::string, std::string> secrets;

 private:
  std::string kind_;
};

// Tests which store opens and saves the token, using a keyring double and a key-file double.
class TokenStoreChoice : public ConfigStoreTest {
 protected:
  std::shared_ptr<SwitchableStore> keyring = std::make_shared<SwitchableStore>("Secret Service");
  std::shared_ptr<SwitchableStore> keyfile = std::make_shared<SwitchableStore>("key file");
  // `preferred` is where tokens without a record go, as the default store
  // chosen at start would be.
  TokenProtector protector_preferring(std::shared_ptr<SwitchableStore> preferred) {
    // The resolver maps a recorded store kind to one of the two doubles, and any other kind to
    // null. The lambda captures this, so the protector must not outlive the fixture.
    return TokenProtector(preferred, [this](const std::string& kind) -> std::shared_ptr<ov::SecretStore> {
      if (kind == "Secret Service") return keyring;
      if (kind == "key file") return keyfile;
      return nullptr;
    });
  }
  LauncherState signed_in_state() {
    LauncherState s;
    s.token = "bearer-1";
    s.user_email = "ann@example.com";
    s.signed_in = true;
    return s;
  }
};

// A locked keyring blocks both opening and protecting. Its key is never replaced, and the same
// token opens again once it is unlocked.
TEST_F(TokenStoreChoice, ALockedKeyringIsNeverGivenAFreshKey) {
  auto keyring_first = protector_preferring(keyring);
  fs::create_directories(path.parent_path());
  save_config(signed_in_state(), path, keyring_first);
  ASSERT_EQ(keyring->writes, 1);
  // The first save stored a single key under the name "token-key" and nothing else.
  const std::string key_before = keyring->secrets.at("token-key");

  keyring->locked = true;  // the next start finds the keyring locked
  LauncherState s;
  ov::test::LogCapture log;
  load_config(s, path, keyring_first);
  EXPECT_FALSE(s.signed_in);
  // Exactly one line names the reason the store gave.
  EXPECT_EQ(log.count("TokenProtection: cannot open the stored token: the Secret Service could not be read "
                      "(the collection is locked)"),
            1)
      << log.text();
  // Saving settings while signed out keeps the stored token for a later start.
  save_config(s, path, keyring_first);
  // A save made while signed out keeps the protected token, its store record and the email in the
  // file.
  EXPECT_FALSE(read_json()["token_enc"].get<std::string>().empty());
  EXPECT_EQ(read_json()["token_store"], "Secret Service");
  EXPECT_EQ(read_json()["user_email"], "ann@example.com");
  // Protecting while locked fails rather than replacing the key.
  std::string used;
  // Protecting while locked returns an empty string rather than making a new key.
  EXPECT_EQ(keyring_first.protect("x", &used), "");
  EXPECT_EQ(log.count("TokenProtection: the Secret Service could not be read (the collection is locked); the "
                      "token key is left as it is"),
            1);
  keyring->locked = false;
  // Unlocked again, the key is the original one and the write count is still 1.
  EXPECT_EQ(keyring->secrets.at("token-key"), key_before);
  EXPECT_EQ(keyring->writes, 1);

  LauncherState again;
  load_config(again, path, keyring_first);
  EXPECT_TRUE(again.signed_in) << "unlocked later: the same token opens";
  EXPECT_EQ(again.token, "bearer-1");
}

// The store recorded in the file is used both to open the token and to protect the next one, even
// when another store is preferred now.
TEST_F(TokenStoreChoice, TheTokenIsOpenedAndSavedWithTheStoreThatProtectedIt) {
  fs::create_directories(path.parent_path());
  save_config(signed_in_state(), path, protector_preferring(keyfile));
  EXPECT_EQ(read_json()["token_store"], "key file");

  // Next start the keyring answers and would be the default choice.
  auto keyring_now = protector_preferring(keyring);
  LauncherState s;
  load_config(s, path, keyring_now);
  ASSERT_TRUE(s.signed_in);
  EXPECT_EQ(s.token, "bearer-1");
  s.token = "bearer-2";
  save_config(s, path, keyring_now);
  EXPECT_EQ(read_json()["token_store"], "key file");
  // Nothing was written to the keyring, so no key was created there.
  EXPECT_EQ(keyring->writes, 0) << "no key was made in the other store";
  LauncherState back;
  load_config(back, path, keyring_now);
  EXPECT_EQ(back.token, "bearer-2");
}

// A file with no token_store is opened with the preferred store. A keyring that holds no key
// leaves the user signed out and logs one line.
TEST_F(TokenStoreChoice, FilesWithoutARecordUseTheDefaultStore) {
  std::string enc = protector_preferring(keyfile).protect("bearer-old");
  write_file(json{{"token_enc", enc}, {"user_email", "old@x"}}.dump());
  LauncherState s;
  load_config(s, path, protector_preferring(keyfile));
  EXPECT_TRUE(s.signed_in);
  EXPECT_EQ(s.token, "bearer-old");
  LauncherState other;
  ov::test::LogCapture log;
  load_config(other, path, protector_preferring(keyring));
  EXPECT_FALSE(other.signed_in);
  EXPECT_EQ(log.count("TokenProtection: cannot open the stored token: there is no token key in the Secret Service"),
            1)
      << log.text();
}

TEST_F(TokenStoreChoice, SignOutForgetsTheRecordWithTheToken) {
  fs::create_directories(path.parent_path());
  auto p = protector_preferring(keyring);
  save_config(signed_in_state(), path, p);
  LauncherState s;
  load_config(s, path, p);
  // Sign-out removes the store record together with the token.
  sign_out(s, path);
  EXPECT_FALSE(read_json().contains("token_enc"));
  EXPECT_FALSE(read_json().contains("token_store"));
  // A later save with an empty token does not write token_enc back.
  save_config(s, path, p);
  EXPECT_FALSE(read_json().contains("token_enc"));
}

// set_host keeps at most 255 bytes and drops a UTF-8 character that would not fit whole.
TEST(LauncherState, HostIsCutAt255BytesNeverInsideACharacter) {
  LauncherState s;
  s.set_host(std::string(300, 'a'));
  EXPECT_EQ(s.host.size(), 255u);
  // 254 ASCII bytes then a two-byte character: it does not fit whole.
  s.set_host(std::string(254, 'a') + "\xd0\xaf" + "tail");
  // 254 bytes plus a two-byte character would be 256, so the character and everything after it are
  // dropped.
  EXPECT_EQ(s.host, std::string(254, 'a'));
  s.set_host(std::string(253, 'a') + "\xd0\xaf" + "tail");
  // 253 plus 2 is exactly 255, so the character is kept and only the tail is cut.
  EXPECT_EQ(s.host, std::string(253, 'a') + "\xd0\xaf");
  s.set_host("short");
  EXPECT_EQ(s.host, "short");
}

}  // namespace
