// The Windows folders of the paths seam, checked against what the shell and
// the environment of the process say (run under Wine in CI).
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

namespace ov {
namespace {

// Reads an environment variable as a path, or returns an empty path when it is unset or empty (n
// == 0) or too long for the buffer; in that last case GetEnvironmentVariableW returns the size it
// needs, so n >= the buffer size.
std::filesystem::path env_path(const wchar_t* name) {
  wchar_t buf[MAX_PATH * 2];
  const DWORD n = ::GetEnvironmentVariableW(name, buf, static_cast<DWORD>(std::size(buf)));
  if (n == 0 || n >= std::size(buf)) return {};
  return std::filesystem::path(std::wstring(buf, n));
}

// equivalent() compares what the two paths name on disk, so a different spelling or a trailing
// separator of the same folder still passes.
TEST(PathsWin, ConfigAndDataLiveUnderRoamingAppData) {
  const auto appdata = env_path(L"APPDATA");
  ASSERT_FALSE(appdata.empty()) << "the process has no APPDATA";
  EXPECT_TRUE(paths::config_home().is_absolute());
  EXPECT_TRUE(std::filesystem::equivalent(paths::config_home(), appdata)) << paths::config_home();
  EXPECT_TRUE(std::filesystem::equivalent(paths::data_home(), appdata)) << paths::data_home();
}

TEST(PathsWin, StateLivesUnderLocalAppData) {
  const auto local = env_path(L"LOCALAPPDATA");
  ASSERT_FALSE(local.empty()) << "the process has no LOCALAPPDATA";
  EXPECT_TRUE(std::filesystem::equivalent(paths::state_home(), local)) << paths::state_home();
}

// `_putenv` with nothing after '=' removes the variable, so the first check sees no override and
// the last call leaves none for later tests.
TEST(PathsWin, LogDirIsTheWorkingDirectoryUnlessOverridden) {
  ASSERT_EQ(_putenv("OV_LOG_DIR="), 0);
  EXPECT_EQ(paths::log_dir(), std::filesystem::current_path());
  ASSERT_EQ(_putenv("OV_LOG_DIR=C:\\orvanta-logs"), 0);
  EXPECT_EQ(paths::log_dir(), std::filesystem::path("C:\\orvanta-logs"));
  ASSERT_EQ(_putenv("OV_LOG_DIR="), 0);
}

}  // namespace
}  // namespace ov
