// The orvanta:// registration on Windows, run under Wine: the class keys
// written under a scratch key of HKEY_CURRENT_USER and read back value by
// value, and the installed copy in a scratch AppData folder.
#include "platform/url_scheme.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "log_capture.h"

namespace ov::url_scheme {
namespace {

namespace fs = std::filesystem;

// Each test gets its own registry key and its own temp folder, both named after the process id and
// the test name, so tests and parallel runs never share state; ctx is the only input handed to
// register_with.
class UrlSchemeWin : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    scratch_key = L"Software\\OrvantaTest\\" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                  fs::path(name).native();
    // Spaces in every folder: the command value must quote them.
    root = fs::temp_directory_path() / ("ov url " + std::to_string(::GetCurrentProcessId()) + " " + name);
    // Clears anything left by an earlier run that had the same process id and test name, so each
    // test starts from an empty folder.
    fs::remove_all(root);
    fs::create_directories(root / "Downloads");
    // The running program has a space and parentheses in its file name, and it holds "program v1"
    // so the copy's bytes can be compared later.
    ctx.running = root / "Downloads" / "launcher (1).exe";
    ctx.app_data = root / "App Data" / "Roaming";
    // register_with receives this scratch key through ctx, and every check below reads the orvanta
    // key beneath it.
    ctx.classes_key = scratch_key + L"\\Classes";
    fs::create_directories(ctx.app_data);
    write(ctx.running, "program v1");
  }
  // RegDeleteTreeW removes this test's whole key. RegDeleteKeyW fails on a key that still has
  // subkeys, so the shared parent goes only after the last run is done. The error_code overload
  // keeps remove_all from throwing during teardown.
  void TearDown() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, scratch_key.c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\OrvantaTest");  // only when no other run holds a key there
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Binary mode makes the written and read bytes match exactly, with no newline translation.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The copy's expected place is app_data\Orvanta\launcher.exe, the same path installed_copy
  // yields in the last test.
  fs::path installed() const { return ctx.app_data / "Orvanta" / "launcher.exe"; }
  // sub is appended directly, so L"" names the orvanta key itself and any other sub must begin
  // with a backslash.
  std::wstring key(const std::wstring& sub) const { return ctx.classes_key + L"\\orvanta" + sub; }
  bool key_exists(const std::wstring& sub) const {
    HKEY h = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key(sub).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    ::RegCloseKey(h);
    return true;
  }

  // A value read back exactly: its type, and its bytes including the
  // terminating zero.
  struct Value {
    bool found = false;
    DWORD type = 0;
    DWORD bytes = 0;
    std::wstring text;
  };
  // v.bytes goes in as the buffer size, 4096 bytes, and comes back as the byte count written. If
  // the key can't be opened, found stays false.
  Value value(const std::wstring& sub, const wchar_t* name) const {
    Value v;
    HKEY h = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key(sub).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return v;
    wchar_t buf[2048] = {};
    v.bytes = sizeof buf;
    v.found = ::RegQueryValueExW(h, name, nullptr, &v.type, reinterpret_cast<BYTE*>(buf), &v.bytes) == ERROR_SUCCESS;
    ::RegCloseKey(h);
    // Drops the last wchar_t, the terminating zero: "URL:Orvanta Protocol" is 20 characters, so 42
    // bytes gives 21 units and 20 are kept. A zero-byte value leaves text empty.
    if (v.found && v.bytes >= sizeof(wchar_t)) v.text.assign(buf, v.bytes / sizeof(wchar_t) - 1);
    return v;
  }
  // An ASSERT failure returns only from this helper. The byte check catches a value stored without
  // its zero; the empty "URL Protocol" value must be exactly 2 bytes.
  void expect_text(const std::wstring& sub, const wchar_t* name, const std::wstring& want) const {
    const Value v = value(sub, name);
    ASSERT_TRUE(v.found) << fs::path(sub).string();
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(v.bytes, (want.size() + 1) * sizeof(wchar_t)) << "written with the terminating zero";
    EXPECT_EQ(v.text, want);
  }
  // The four values a working scheme needs: the display name, the empty URL Protocol marker, the
  // icon at index 0 of the target, and the open command with both the path and %1 quoted.
  void expect_registered(const fs::path& target) const {
    expect_text(L"", nullptr, L"URL:Orvanta Protocol");
    expect_text(L"", L"URL Protocol", L"");
    expect_text(L"\\DefaultIcon", nullptr, target.native() + L",0");
    expect_text(L"\\shell\\open\\command", nullptr, L"\"" + target.native() + L"\" \"%1\"");
  }

  std::wstring scratch_key;
  fs::path root;
  Context ctx;
};

TEST_F(UrlSchemeWin, CopiesItselfAndRegistersTheCopy) {
  test::LogCapture log;
  const Outcome out = register_with(ctx);
  EXPECT_TRUE(out.copied);
  EXPECT_EQ(out.target, installed());
  EXPECT_EQ(read(installed()), "program v1");
  expect_registered(installed());
  EXPECT_EQ(log.count("[info] register_url_scheme: refreshed installed copy at " + installed().string()), 1)
      << log.text();
  EXPECT_EQ(log.count("[info] URL scheme orvanta:// registered -> " + installed().string()), 1) << log.text();
}

TEST_F(UrlSchemeWin, TheCopyIsRefreshedWhenTheProgramChanges) {
  register_with(ctx);
  ASSERT_EQ(read(installed()), "program v1");
  write(ctx.running, "program v2, a newer build");
  const Outcome out = register_with(ctx);
  EXPECT_TRUE(out.copied);
  EXPECT_EQ(read(installed()), "program v2, a newer build");
  expect_registered(installed());
}

// Nothing is copied here, so the one log line is the registration line, with no refresh line.
TEST_F(UrlSchemeWin, StartedFromTheInstalledCopyNothingIsCopied) {
  register_with(ctx);
  Context again = ctx;
  again.running = installed();
  test::LogCapture log;
  const Outcome out = register_with(again);
  EXPECT_FALSE(out.copied);
  EXPECT_EQ(out.target, installed());
  expect_registered(installed());
  EXPECT_EQ(log.lines().size(), 1u) << log.text();
  EXPECT_EQ(log.count("[info] URL scheme orvanta:// registered -> " + installed().string()), 1);
}

// A share mode of 0 blocks every other open, including the copy's overwrite. The registration then
// falls back to the running program, and the Windows error code appears in parentheses in the
// warning.
TEST_F(UrlSchemeWin, ABusyInstalledCopyLeavesTheRegistrationOnTheRunningProgram) {
  register_with(ctx);
  // The installed copy is open without sharing, as a running program is.
  HANDLE busy =
      ::CreateFileW(installed().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  write(ctx.running, "program v2");
  test::LogCapture log;
  const Outcome out = register_with(ctx);
  ::CloseHandle(busy);
  EXPECT_FALSE(out.copied);
  EXPECT_EQ(out.target, ctx.running);
  EXPECT_EQ(read(installed()), "program v1");
  expect_registered(ctx.running);
  EXPECT_EQ(log.count("[warning] register_url_scheme: failed to refresh installed copy at " + installed().string() +
                      " (" + std::to_string(ERROR_SHARING_VIOLATION) + ")"),
            1)
      << log.text();
}

// An empty app_data leaves no place for a copy, so the running program itself is registered.
TEST_F(UrlSchemeWin, WithoutAppDataNothingIsCopiedAndTheProgramIsRegistered) {
  ctx.app_data.clear();
  const Outcome out = register_with(ctx);
  EXPECT_FALSE(out.copied);
  EXPECT_EQ(out.target, ctx.running);
  expect_registered(ctx.running);
}

// The bad path is rejected before anything is written, so not even the scheme key exists. app_data
// is cleared so no copy is attempted from a file that does not exist.
TEST_F(UrlSchemeWin, APathWithADoubleQuoteIsNeverRegistered) {
  ctx.app_data.clear();
  ctx.running = L"C:\\odd\"name\\launcher.exe";
  test::LogCapture log;
  const Outcome out = register_with(ctx);
  EXPECT_TRUE(out.target.empty());
  EXPECT_FALSE(key_exists(L""));
  EXPECT_EQ(log.count("cannot be quoted in a command line"), 1) << log.text();
}

TEST(UrlSchemeCommand, QuotesThePathAndTheLink) {
  EXPECT_EQ(open_command(L"C:\\Users\\Ann Lee\\AppData\\Roaming\\Orvanta\\launcher.exe"),
            L"\"C:\\Users\\Ann Lee\\AppData\\Roaming\\Orvanta\\launcher.exe\" \"%1\"");
  EXPECT_EQ(open_command(L"C:\\a\"b.exe"), std::nullopt);
  EXPECT_EQ(open_command(L""), std::nullopt);
  EXPECT_EQ(installed_copy(L"C:\\Users\\x\\AppData\\Roaming"),
            fs::path(L"C:\\Users\\x\\AppData\\Roaming\\Orvanta\\launcher.exe"));
}

}  // namespace
}  // namespace ov::url_scheme
