// orvanta:// for the current Windows user: HKCU\SOFTWARE\Classes\orvanta
// (REG_SZ values) pointing at the installed copy %APPDATA%\Orvanta\launcher.exe,
// refreshed from the running program at every start. The wide calls are used
// so that a user folder outside the ANSI code page still works.
#include "platform/url_scheme.h"

#include <windows.h>

#include <spdlog/spdlog.h>

#include <vector>

#include "platform/paths.h"
#include "platform/wide_text.h"

namespace ov {
namespace url_scheme {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& p) { return narrow(p.native()); }

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h != nullptr) ::RegCloseKey(h);
  }
};

// Creates or opens HKCU\<path> for setting values only.
bool open_key(const std::wstring& path, Key& key) {
  return ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                           nullptr, &key.h, nullptr) == ERROR_SUCCESS;
}

// A REG_SZ value with its terminating zero; `name` null for the default value.
bool set_text(const Key& key, const wchar_t* name, const std::wstring& value) {
  const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  return ::RegSetValueExW(key.h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes) ==
         ERROR_SUCCESS;
}

bool same_file(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

fs::path installed_copy(const fs::path& app_data) { return app_data / L"Orvanta" / L"launcher.exe"; }

std::optional<std::wstring> open_command(const fs::path& target) {
  const std::wstring& t = target.native();
  if (t.empty() || t.find_first_of(std::wstring(L"\"\0", 2)) != std::wstring::npos) return std::nullopt;
  return L"\"" + t + L"\" \"%1\"";
}

Outcome register_with(const Context& ctx) {
  Outcome out;
  out.target = ctx.running;
  if (!ctx.app_data.empty()) {
    const fs::path installed = installed_copy(ctx.app_data);
    if (!same_file(ctx.running, installed)) {
      ::CreateDirectoryW(installed.parent_path().c_str(), nullptr);  // an existing folder is fine
      if (::CopyFileW(ctx.running.c_str(), installed.c_str(), FALSE)) {
        spdlog::info("register_url_scheme: refreshed installed copy at {}", utf8(installed));
        out.target = installed;
        out.copied = true;
      } else {
        spdlog::warn("register_url_scheme: failed to refresh installed copy at {} ({})", utf8(installed),
                     static_cast<unsigned long>(::GetLastError()));
      }
    }
  }

  const auto command = open_command(out.target);
  if (!command) {
    spdlog::warn("register_url_scheme: {} cannot be quoted in a command line — nothing registered",
                 utf8(out.target));
    out.target.clear();
    return out;
  }
  const std::wstring base = ctx.classes_key + L"\\orvanta";
  {
    Key key;
    if (!open_key(base, key)) {
      spdlog::warn("register_url_scheme: could not open/create Classes\\orvanta");
      out.target.clear();
      return out;
    }
    set_text(key, nullptr, L"URL:Orvanta Protocol");
    set_text(key, L"URL Protocol", L"");
  }
  {
    Key key;
    if (open_key(base + L"\\DefaultIcon", key)) set_text(key, nullptr, out.target.native() + L",0");
  }
  {
    Key key;
    if (open_key(base + L"\\shell\\open\\command", key)) set_text(key, nullptr, *command);
  }
  spdlog::info("URL scheme orvanta:// registered -> {}", utf8(out.target));
  return out;
}

}  // namespace url_scheme

void register_url_scheme() {
  try {
    std::vector<wchar_t> buf(MAX_PATH);
    DWORD n = 0;
    while (true) {
      n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      // A full buffer means a cut path: grow up to the longest path Windows has.
      if (n == 0 || n < buf.size() || buf.size() >= 32768) break;
      buf.resize(buf.size() * 2);
    }
    if (n == 0 || n >= buf.size()) {
      spdlog::warn("register_url_scheme: GetModuleFileNameW failed ({})", static_cast<unsigned long>(::GetLastError()));
      return;
    }
    url_scheme::Context ctx;
    ctx.running = std::filesystem::path(std::wstring(buf.data(), n));
    ctx.app_data = paths::data_home();
    url_scheme::register_with(ctx);
  } catch (const std::exception& e) {
    spdlog::warn("register_url_scheme: skipped ({})", e.what());
  } catch (...) {
    spdlog::warn("register_url_scheme: skipped");
  }
}

}  // namespace ov
