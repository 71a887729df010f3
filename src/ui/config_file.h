#pragma once
// The platform side of the configuration store: where config.json lives, how
// its folder is made and how the file is replaced in one step
// (config_file_linux.cpp, config_file_win.cpp).
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ov::ui::config_file {

// A save that failed after the temporary file was opened.
struct WriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// config.json in the launcher's folder of the user's configuration folder;
// empty when the platform names none.
std::filesystem::path default_path();

// Creates every missing folder of `dir` (readable only by the user where the
// platform has file modes); failures are ignored.
void make_dirs(const std::filesystem::path& dir);

// Replaces the content of `path` as one step: the text goes to `<path>.tmp`,
// is flushed to disk and moved over the file, so a reader (or a crash, a
// full disk) never sees half a file and a failed save keeps the previous one.
// False, with nothing written, when the folder is missing or `path` is not a
// regular file; a failure after that removes the temporary file and throws
// WriteError.
bool replace(const std::filesystem::path& path, const std::string& text);

}  // namespace ov::ui::config_file
