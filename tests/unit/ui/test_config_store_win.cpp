// The configuration store on Windows, run under Wine: the file's place under
// the roaming AppData folder, the saved format with the DPAPI-protected token
// read back, sign-out, and a failed replace keeping the previous file whole.
#include "ui/config_store.h"

#include <windows.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "ui/language.h"

namespace {

using namespace ov::ui;
namespace fs = std::filesystem;
using nlohmann::json;

// Each test works in its own temporary root named by process id and test name, so runs and
// leftovers never share a file; the config path only mirrors the roaming layout, and its parent
// folder is not created here, so each test chooses whether the folder exists.
class ConfigStoreWin : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("ov_cfg_" + std::to_string(::GetCurrentProcessId()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever an earlier, interrupted run of the same test left at this root.
    fs::remove_all(root);
    path = root / "roaming" / "Orvanta" / "config.json";
    // The current language is global and save/load read and set it, so it is reset on both sides
    // of every test.
    set_current_language(Language::English);
  }
  void TearDown() override {
    set_current_language(Language::English);
    std::error_code ec;
    // The error_code form keeps teardown from throwing if the folder cannot be removed.
    fs::remove_all(root, ec);
  }
  std::string read_text() {
    // Binary mode keeps any '\r' on disk visible; a text-mode read on Windows would turn CRLF into
    // LF and hide it.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  json read_json() { return json::parse(read_text()); }
  static LauncherState signed_in() {
    LauncherState s;
    s.set_host("backend.example:8443");
    s.use_https = true;
    s.token = "secret-bearer-token";
    s.user_email = "ann@example.com";
    s.user_display_name = "Ann";
    s.user_role = "merchant";
    // A negative value past the 32-bit range checks that balance_cents survives the JSON round
    // trip as a 64-bit number.
    s.balance_cents = -1234567890123;
    s.signed_in = true;
    return s;
  }

  const TokenProtector& protector = TokenProtector::default_protector();
  fs::path root;
  fs::path path;
};

TEST_F(ConfigStoreWin, DefaultPathIsOrvantaUnderTheRoamingAppDataFolder) {
  PWSTR raw = nullptr;
  // The shell allocates raw; it is copied into an fs::path before CoTaskMemFree releases it.
  ASSERT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &raw)));
  const fs::path roaming(raw);
  ::CoTaskMemFree(raw);
  EXPECT_EQ(config_path(), roaming / "Orvanta" / "config.json");
}

TEST_F(ConfigStoreWin, LoadCreatesTheFolderAndKeepsDefaults) {
  LauncherState s;
  // With no file present, load only creates the folder and leaves every field at its default,
  // including host "localhost:3000" and the Auth screen.
  load_config(s, path, protector);
  EXPECT_TRUE(fs::is_directory(path.parent_path()));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(s.host, "localhost:3000");
  EXPECT_EQ(s.screen, Screen::Auth);
}

TEST_F(ConfigStoreWin, SaveWritesSortedKeysAndAProtectedTokenThatLoadsBack) {
  LauncherState s = signed_in();
  // Russian is set before the save so the file gets locale "ru"; English is set again before the
  // load to show the load restores it.
  set_current_language(Language::Russian);
  fs::create_directories(path.parent_path());
  save_config(s, path, protector);

  const std::string text = read_text();
  EXPECT_EQ(text.find("secret-bearer-token"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos) << "the same bytes as on Linux";
  const json j = json::parse(text);
  // The whole file equals a 2-space dump with no trailing newline; nlohmann objects iterate keys
  // in sorted order, and signed_in and screen are not written.
  EXPECT_EQ(text, j.dump(2));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"balance_cents", "host", "locale", "token_enc", "use_https",
                                             "user_display_name", "user_email", "user_role"}));
  EXPECT_EQ(j["locale"], "ru");
  EXPECT_EQ(j["balance_cents"], -1234567890123);
  // A successful save leaves no ".tmp" file beside the config.
  EXPECT_FALSE(fs::exists(fs::path(path.string() + ".tmp")));

  // token_enc is Base64 of a blob the data-protection API opens directly.
  const std::string enc = j["token_enc"].get<std::string>();
  // First call with a null buffer only reports the decoded size in len; the second fills blob.
  DWORD len = 0;
  ASSERT_TRUE(::CryptStringToBinaryA(enc.data(), static_cast<DWORD>(enc.size()), CRYPT_STRING_BASE64, nullptr, &len,
                                     nullptr, nullptr));
  std::vector<BYTE> blob(len);
  ASSERT_TRUE(::CryptStringToBinaryA(enc.data(), static_cast<DWORD>(enc.size()), CRYPT_STRING_BASE64, blob.data(),
                                     &len, nullptr, nullptr));
  DATA_BLOB in{len, blob.data()};
  DATA_BLOB out{};
  // Opening with null entropy and no prompt shows the token was protected without extra entropy;
  // out.pbData is released with LocalFree.
  ASSERT_TRUE(::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.pbData), out.cbData), "secret-bearer-token");
  ::LocalFree(out.pbData);

  set_current_language(Language::English);
  LauncherState back;
  // Log capture starts before the load so the restore message is seen and the token is shown never
  // to be logged.
  ov::test::LogCapture log;
  load_config(back, path, protector);
  EXPECT_EQ(back.host, "backend.example:8443");
  EXPECT_TRUE(back.use_https);
  EXPECT_EQ(current_language(), Language::Russian);
  EXPECT_EQ(back.token, "secret-bearer-token");
  EXPECT_EQ(back.user_email, "ann@example.com");
  EXPECT_EQ(back.user_display_name, "Ann");
  EXPECT_EQ(back.user_role, "merchant");
  EXPECT_EQ(back.balance_cents, -1234567890123);
  EXPECT_TRUE(back.signed_in);
  EXPECT_EQ(back.screen, Screen::Browse);
  EXPECT_TRUE(log.contains("NativeLauncher: restored session for ann@example.com"));
  EXPECT_FALSE(log.contains("secret-bearer-token"));
}

TEST_F(ConfigStoreWin, SaveIntoAMissingFolderWritesNothingAndSaysNothing) {
  ov::test::LogCapture log;
  // The parent folder does not exist; the save writes no file and logs no save failure.
  save_config(signed_in(), path, protector);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(log.contains("NativeLauncher: failed to save config"));
}

TEST_F(ConfigStoreWin, ATamperedTokenLeavesTheUserSignedOut) {
  fs::create_directories(path.parent_path());
  save_config(signed_in(), path, protector);
  json j = read_json();
  std::string enc = j["token_enc"].get<std::string>();
  // A character near the end of the blob: the encrypted token or the
  // signature over it.
  const size_t at = enc.size() - 40;
  // Swapping between 'A' and 'B' keeps a valid Base64 character, so decoding still works and only
  // the data-protection check fails.
  enc[at] = enc[at] == 'A' ? 'B' : 'A';
  j["token_enc"] = enc;
  std::ofstream(path, std::ios::binary) << j.dump(2);

  LauncherState s;
  ov::test::LogCapture log;
  load_config(s, path, protector);
  EXPECT_FALSE(s.signed_in);
  EXPECT_TRUE(s.token.empty());
  EXPECT_EQ(s.screen, Screen::Auth);
  // A token that cannot be opened drops only the session; host and other fields still load, and
  // the failure is logged by TokenProtection, not as a failed load.
  EXPECT_EQ(s.host, "backend.example:8443");
  EXPECT_TRUE(log.contains("TokenProtection: cannot open the stored token:")) << log.text();
  EXPECT_FALSE(log.contains("NativeLauncher: failed to load config"));
}

TEST_F(ConfigStoreWin, SignOutRemovesOnlyTheToken) {
  fs::create_directories(path.parent_path());
  LauncherState s = signed_in();
  save_config(s, path, protector);
  ASSERT_TRUE(read_json().contains("token_enc"));
  // sign_out takes no protector: it rewrites the file without token_enc, keeping the other keys
  // and the same format.
  sign_out(s, path);
  EXPECT_FALSE(s.signed_in);
  EXPECT_TRUE(s.token.empty());
  EXPECT_EQ(s.screen, Screen::Auth);
  const json j = read_json();
  EXPECT_FALSE(j.contains("token_enc"));
  EXPECT_EQ(j["host"], "backend.example:8443");
  EXPECT_EQ(j["user_email"], "ann@example.com");
  EXPECT_EQ(read_text(), j.dump(2));
}

// The file held open without sharing (another program reading it, a virus
// scanner) makes the replace fail: the save says so, and the previous file
// stays whole with no temporary file left.
TEST_F(ConfigStoreWin, AFailedReplaceLeavesThePreviousFileWhole) {
  fs::create_directories(path.parent_path());
  LauncherState s;
  s.set_host("first.example:3000");
  save_config(s, path, protector);
  const std::string before = read_text();
  ASSERT_NE(before.find("first.example"), std::string::npos);

  // Share mode 0 denies every other open, so the save's replace of this file fails while the
  // handle is held.
  HANDLE held = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  s.set_host("second.example:3000");
  ov::test::LogCapture log;
  save_config(s, path, protector);
  ::CloseHandle(held);

  EXPECT_TRUE(log.contains("NativeLauncher: failed to save config")) << log.text();
  EXPECT_EQ(read_text(), before);
  EXPECT_FALSE(fs::exists(fs::path(path.string() + ".tmp")));

  // Once the handle is closed, the same state saves normally.
  save_config(s, path, protector);
  EXPECT_EQ(read_json()["host"], "second.example:3000") << "the next save goes through";
}

}  // namespace
