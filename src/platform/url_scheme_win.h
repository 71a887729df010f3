#pragma once
// Windows form of the URL scheme registration (included through
// platform/url_scheme.h): the orvanta class under the current user's
// Classes key and the installed copy under the roaming AppData folder.
#include <filesystem>
#include <optional>
#include <string>

namespace ov::url_scheme {

// What the registration reads and writes. register_url_scheme() fills it from
// the module path and the roaming AppData known folder; tests point it at a
// scratch key and folder.
struct Context {
  std::filesystem::path running;   // the running program's full path
  std::filesystem::path app_data;  // roaming AppData; empty = not available, no copy
  // Key under HKEY_CURRENT_USER that receives the "orvanta" class.
  std::wstring classes_key = L"SOFTWARE\\Classes";
};

// What one registration did.
struct Outcome {
  std::filesystem::path target;  // what the command starts; empty = nothing registered
  bool copied = false;           // the installed copy was refreshed
};

Outcome register_with(const Context& ctx);

// The installed copy: <app_data>\Orvanta\launcher.exe.
std::filesystem::path installed_copy(const std::filesystem::path& app_data);

// The shell\open\command value: the target between double quotes, a space,
// then "%1" between double quotes. Empty when the target holds a double
// quote, which no quoting could carry through the command line.
std::optional<std::wstring> open_command(const std::filesystem::path& target);

}  // namespace ov::url_scheme
