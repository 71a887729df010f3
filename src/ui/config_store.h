#pragma once
// The launcher's settings and signed-in user between runs: one JSON file,
// $XDG_CONFIG_HOME/orvanta/config.json (or ~/.config/...) on Linux,
// %APPDATA%\Orvanta\config.json on Windows (ui/config_file.h). The token is
// kept only in protected form (`token_enc`). UI thread only.
#include <filesystem>
#include <string>

#include "ui/launcher_state.h"
#include "ui/token_protection.h"

namespace ov::ui {

// Path of config.json; empty when the platform names no configuration folder
// (Linux: neither XDG_CONFIG_HOME nor HOME is set), and then every operation
// below leaves the file alone.
std::filesystem::path config_path();

// Fills `state` from the file. Any error stops the load with the warning
// "NativeLauncher: failed to load config"; fields read before it keep their
// new values.
void load_config(LauncherState& state);
// Writes the whole file from `state` (mode 0600 on Linux).
void save_config(const LauncherState& state);
// Clears the signed-in user in memory, removes `token_enc` from the file and
// shows the sign-in screen.
void sign_out(LauncherState& state);
// The backend address exactly as configured.
std::string backend_host(const LauncherState& state);

// The same operations on an explicit file and token protector.
void load_config(LauncherState& state, const std::filesystem::path& path,
                 const TokenProtector& protector);
void save_config(const LauncherState& state, const std::filesystem::path& path,
                 const TokenProtector& protector);
void sign_out(LauncherState& state, const std::filesystem::path& path);

}  // namespace ov::ui
