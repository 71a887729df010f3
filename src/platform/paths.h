#pragma once
#include <filesystem>

namespace ov::paths {

// Per-user folders of the XDG base-directory rules. Each returns an empty
// path when neither the XDG variable nor HOME is set.
std::filesystem::path config_home();  // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path data_home();    // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path state_home();   // $XDG_STATE_HOME or ~/.local/state

// Folder of launcher.log: $OV_LOG_DIR when set, else state_home()/orvanta,
// else the working directory.
std::filesystem::path log_dir();

}  // namespace ov::paths
