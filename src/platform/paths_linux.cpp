/*
 * Resolves per-user folders from the XDG variables with HOME-based fallbacks, and the log folder
 * from an override, then the state folder, then the working directory. from_env is the shared
 * rule: an absolute XDG value wins, else HOME joined with the suffix, else an empty path.
 */
#include "platform/paths.h"

#include <cstdlib>

namespace ov::paths {
namespace {

std::filesystem::path from_env(const char* xdg_var, const char* home_suffix) {
  const char* xdg = std::getenv(xdg_var);
  // The XDG rules ignore relative paths in these variables.
  if (xdg && *xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  // Example: with no usable XDG_DATA_HOME and HOME=/home/u, data_home gives /home/u/.local/share.
  if (home && *home) return std::filesystem::path(home) / home_suffix;
  return {};
}

}  // namespace

std::filesystem::path config_home() { return from_env("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path data_home() { return from_env("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path state_home() { return from_env("XDG_STATE_HOME", ".local/state"); }

std::filesystem::path log_dir() {
  const char* over = std::getenv("OV_LOG_DIR");
  if (over && *over) return std::filesystem::path(over);
  auto state = state_home();
  if (!state.empty()) return state / "orvanta";
  return std::filesystem::current_path();
}

}  // namespace ov::paths
