#include "platform/paths.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdlib>

namespace ov::paths {
namespace {

// A known folder of the current user; empty when the shell has none.
std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  std::filesystem::path out;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw)) && raw != nullptr) {
    out = std::filesystem::path(raw);
  }
  ::CoTaskMemFree(raw);
  return out;
}

}  // namespace

// The configuration and the installed copy live under the roaming AppData
// folder (%APPDATA%), per-machine state under the local one (%LOCALAPPDATA%).
std::filesystem::path config_home() { return known_folder(FOLDERID_RoamingAppData); }
std::filesystem::path data_home() { return known_folder(FOLDERID_RoamingAppData); }
std::filesystem::path state_home() { return known_folder(FOLDERID_LocalAppData); }

// launcher.log sits in the working directory on Windows; OV_LOG_DIR overrides.
std::filesystem::path log_dir() {
  const char* over = std::getenv("OV_LOG_DIR");
  if (over && *over) return std::filesystem::path(over);
  return std::filesystem::current_path();
}

}  // namespace ov::paths
