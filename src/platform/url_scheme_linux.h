#pragma once
// Linux form of the URL scheme registration (included through
// platform/url_scheme.h): the desktop entry, mimeapps.list and the installed
// copy, with the pieces the tests reach.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ov {
namespace url_scheme {

inline constexpr std::string_view kMimeType = "x-scheme-handler/orvanta";
inline constexpr std::string_view kDesktopId = "orvanta.desktop";

// What the registration reads and writes. register_url_scheme() fills it from
// /proc/self/exe and the XDG folders; tests point it at temporary folders.
struct Context {
  std::filesystem::path running;       // the running program's path (what links would start)
  std::filesystem::path running_file;  // where its bytes are read from; empty = `running`
  std::filesystem::path data_home;     // $XDG_DATA_HOME; empty = not available
  std::filesystem::path config_home;   // $XDG_CONFIG_HOME; empty = not available
  // A program in this folder was installed by the package: no per-user copy,
  // links point at it so that a package update is never shadowed.
  std::filesystem::path system_bin = "/usr/bin";
  // Refreshes the folder's MIME cache when found (a bare name is looked up in
  // PATH); empty = never run. Started without a shell, stopped after the time-out.
  std::string desktop_database_tool = "update-desktop-database";
  std::chrono::milliseconds tool_timeout{10000};
};

// What one registration did.
struct Outcome {
  std::filesystem::path target;  // what the desktop entry starts; empty = nothing registered
  bool copied = false;           // the installed copy was refreshed
  bool entry_written = false;    // the desktop entry holds the target
  bool default_set = false;      // mimeapps.list names the entry (already or now)
  bool database_updated = false; // the MIME cache tool ran and succeeded
};

Outcome register_with(const Context& ctx);

// One Exec argument quoted by the desktop-entry rules (quotes only when a
// reserved character needs them, "%%" for "%"), then escaped as a string
// value. Empty when the text cannot appear in a desktop entry (not UTF-8, or
// control characters other than tab, newline and carriage return).
std::optional<std::string> exec_argument(std::string_view arg);

// The whole desktop entry that starts `target` with the link (%u).
std::optional<std::string> desktop_entry(const std::filesystem::path& target);

// mimeapps.list `text` with `desktop_id` as the default for `mime` under
// [Default Applications]. Everything else stays byte for byte: an existing
// line for `mime` there is replaced, else one line is added to the group (or
// the group is appended). Empty when the text cannot be parsed as a key file.
std::optional<std::string> with_default_handler(std::string_view text, std::string_view mime,
                                                 std::string_view desktop_id);

}  // namespace url_scheme
}  // namespace ov
