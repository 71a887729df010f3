#pragma once
// Per-user secret storage: where the launcher keeps the key that protects the
// stored session token. The Secret Service (libsecret) is preferred; a key
// file readable only by the user is the fallback where no service answers.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret stored under `name`; nullopt when there is none or the store
  // cannot be reached.
  virtual std::optional<std::string> lookup(const std::string& name) = 0;
  // What a lookup found: the secret, nothing (no such secret), or an error
  // (the store could not be asked: locked, not answering, unreadable).
  struct Found {
    std::optional<std::string> secret;
    std::string error;  // non-empty: the store failed; `secret` is then empty
  };
  // Like lookup, but tells a missing secret from a store that failed. The
  // default treats every nullopt of lookup as missing.
  virtual Found find(const std::string& name) { return {lookup(name), {}}; }
  // Stores (or replaces) the secret; false when the store refused or failed.
  virtual bool store(const std::string& name, std::string_view secret) = 0;
  // Short name for log lines ("Secret Service", "key file").
  virtual std::string kind() const = 0;
};

// The Secret Service of the session bus, items of the schema
// "org.orvanta.TokenKey". Secrets are kept as Base64 text.
std::unique_ptr<SecretStore> make_secret_service_store();

// True when a Secret Service answers on the session bus. Without
// DBUS_SESSION_BUS_ADDRESS no bus is auto-launched and the answer is false.
bool secret_service_available();

// Files `<dir>/<name>.key` created with mode 0600 (folder 0700).
std::unique_ptr<SecretStore> make_key_file_store(std::filesystem::path dir);

// The Secret Service when it answers, else key files under
// $XDG_DATA_HOME/orvanta/ (nullptr when no home folder is known).
std::unique_ptr<SecretStore> make_default_secret_store();

// The store of that kind() ("Secret Service", "key file" under
// $XDG_DATA_HOME/orvanta/), whether or not it answers now; nullptr for an
// unknown kind or no home folder.
std::unique_ptr<SecretStore> make_secret_store_of_kind(const std::string& kind);

}  // namespace ov
