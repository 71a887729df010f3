/*
 * Loads and saves the launcher's settings and signed-in session as JSON at the platform path from
 * config_file, and signs out. Keyed reads throw ConfigError on a wrong type. Load, save and
 * sign-out each catch every exception, so a bad file only costs what was not yet read. The token
 * reaches the file only as token_enc from TokenProtector, tagged with its store kind. Save carries
 * forward a token this run could not open, so that token is not lost.
 */
#include "ui/config_store.h"

#include <spdlog/spdlog.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sstream>
#include <stdexcept>

#include "ui/config_file.h"
#include "ui/language.h"

namespace ov::ui {
namespace {

using nlohmann::json;

struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Keyed reads behave as the JSON library's defaulted reads: a root that is
// not an object, or a value of another type, is an error.
const json* find(const json& root, const char* key) {
  if (!root.is_object()) throw ConfigError("root is not an object");
  auto it = root.find(key);
  return it == root.end() ? nullptr : &*it;
}

std::string read_text(const json& root, const char* key, const std::string& def) {
  const json* v = find(root, key);
  if (!v) return def;
  if (!v->is_string()) throw ConfigError(std::string(key) + " is not a string");
  return v->get<std::string>();
}

bool read_bool(const json& root, const char* key, bool def) {
  const json* v = find(root, key);
  if (!v) return def;
  if (!v->is_boolean()) throw ConfigError(std::string(key) + " is not a boolean");
  return v->get<bool>();
}

int64_t read_i64(const json& root, const char* key, int64_t def) {
  const json* v = find(root, key);
  if (!v) return def;
  // The JSON library stores non-negative integers as unsigned. Values above the int64 maximum are
  // clamped to it, and negative ones take the signed branch below.
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    double d = v->get<double>();
    // The negated test also rejects NaN. Within range, a fraction truncates toward zero, so 12.9
    // gives 12.
    if (!(d > -9.2e18 && d < 9.2e18)) throw ConfigError(std::string(key) + " is out of range");
    return static_cast<int64_t>(d);
  }
  throw ConfigError(std::string(key) + " is not a number");
}

json read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError("cannot open");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw ConfigError("cannot read");
  // Throws on malformed JSON, which the callers' catch-alls absorb.
  return json::parse(text.str());
}

}  // namespace

std::filesystem::path config_path() { return config_file::default_path(); }

std::string backend_host(const LauncherState& state) { return state.host; }

void load_config(LauncherState& state) {
  load_config(state, config_path(), TokenProtector::default_protector());
}

void load_config(LauncherState& state, const std::filesystem::path& path,
                 const TokenProtector& protector) {
  if (path.empty()) return;
  // The folder is made even when no file exists yet, so a later save has somewhere to write.
  config_file::make_dirs(path.parent_path());
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  try {
    json root = read_file(path);
    // Checked first so a file without host keeps the state's current host. use_https and the
    // language instead fall back to false and English, and any locale but "ru" means English.
    if (root.is_object() && root.contains("host")) state.set_host(read_text(root, "host", ""));
    state.use_https = read_bool(root, "use_https", false);
    std::string locale = read_text(root, "locale", "en");
    set_current_language(locale == "ru" ? Language::Russian : Language::English);
    if (root.is_object() && root.contains("token_enc")) {
      // Files written before the store was recorded lack token_store: the
      // default store then.
      const std::string kind = read_text(root, "token_store", "");
      std::string token = protector.unprotect(read_text(root, "token_enc", ""), kind);
      // An empty result, meaning the token could not be opened, leaves the user signed out;
      // save_config then keeps the encrypted token in the file.
      if (!token.empty()) {
        // The token joins the state only once every field read: a load that
        // stops at a bad field must not leave it in memory to be saved.
        try {
          state.user_email = read_text(root, "user_email", "");
          state.user_display_name = read_text(root, "user_display_name", "");
          state.user_role = read_text(root, "user_role", "client");
          state.balance_cents = read_i64(root, "balance_cents", 0);
        } catch (...) {
          sodium_memzero(token.data(), token.size());
          throw;
        }
        state.token = std::move(token);
        state.signed_in = true;
        // A restored session skips the sign-in screen.
        state.screen = Screen::Browse;
        spdlog::info("NativeLauncher: restored session for {}", state.user_email);
      }
    }
  } catch (...) {
    // Values applied before the failure, such as host, use_https and the language, stay in effect.
    spdlog::warn("NativeLauncher: failed to load config");
  }
}

void save_config(const LauncherState& state) {
  save_config(state, config_path(), TokenProtector::default_protector());
}

void save_config(const LauncherState& state, const std::filesystem::path& path,
                 const TokenProtector& protector) {
  if (path.empty()) return;
  try {
    // What the file holds now: the store its token was protected with, and a
    // token this run could not open (a locked keyring), kept until the user
    // signs in again or out.
    json old = json::object();
    try {
      std::error_code ec;
      // An unreadable or malformed old file is treated as empty rather than stopping the save.
      if (std::filesystem::exists(path, ec)) old = read_file(path);
    } catch (...) {
      old = json::object();
    }
    if (!old.is_object()) old = json::object();
    auto old_text = [&old](const char* key) {
      auto it = old.find(key);
      return it != old.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string old_enc = old_text("token_enc");
    // The store kind only matters when there is an old token to go with it.
    const std::string old_kind = old_enc.empty() ? std::string() : old_text("token_store");

    json root = json::object();
    root["host"] = state.host;
    root["use_https"] = state.use_https;
    root["locale"] = current_language() == Language::Russian ? "ru" : "en";
    root["user_email"] = state.user_email;
    root["user_display_name"] = state.user_display_name;
    root["user_role"] = state.user_role;
    root["balance_cents"] = state.balance_cents;
    if (!state.token.empty()) {
      std::string kind;
      // The file's previous store kind is handed to protect. An empty kind coming back means no
      // token_store key is written.
      root["token_enc"] = protector.protect(state.token, &kind, old_kind);
      if (!kind.empty()) root["token_store"] = kind;
    } else if (!old_enc.empty() && !state.signed_in) {
      root["token_enc"] = old_enc;
      if (!old_kind.empty()) root["token_store"] = old_kind;
      for (const char* key : {"user_email", "user_display_name", "user_role", "balance_cents"}) {
        if (old.contains(key)) root[key] = old[key];
      }
    }
    // A false return, with nothing written, goes unreported; a WriteError reaches the catch below.
    config_file::replace(path, root.dump(2));
  } catch (...) {
    spdlog::warn("NativeLauncher: failed to save config");
  }
}

void sign_out(LauncherState& state) { sign_out(state, config_path()); }

void sign_out(LauncherState& state, const std::filesystem::path& path) {
  // The bytes are overwritten before clear so they do not linger in the string's buffer.
  if (!state.token.empty()) std::fill(state.token.begin(), state.token.end(), '\0');
  state.token.clear();
  state.user_email.clear();
  state.user_display_name.clear();
  state.user_role.clear();
  state.balance_cents = 0;
  state.signed_in = false;
  state.active_session_id.clear();
  state.active_session_status.clear();
  state.servers.clear();
  state.servers_loaded = false;
  try {
    std::error_code ec;
    // Only token_enc and token_store leave the file; host, language and user fields stay, and any
    // failure is ignored. With token_enc gone, a later save_config has no old token to carry
    // forward.
    if (!path.empty() && std::filesystem::exists(path, ec)) {
      json root = read_file(path);
      if (root.is_object()) {
        root.erase("token_enc");
        root.erase("token_store");
      }
      config_file::replace(path, root.dump(2));
    }
  } catch (...) {
  }
  // Set last, so the screen changes even when the file could not be rewritten.
  state.screen = Screen::Auth;
}

}  // namespace ov::ui
