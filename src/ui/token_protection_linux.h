#pragma once
// Linux form of the token protection (included through ui/token_protection.h):
// libsodium secretbox under a random 32-byte per-user key kept in a
// SecretStore. The protected form is Base64 (original alphabet, no line
// breaks) of nonce || ciphertext. A blob made
// under another key (another user, another machine) or damaged in any way
// unprotects to an empty token.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace ov::ui {

// A key that exists is never replaced because a lookup failed (a locked or
// silent keyring): protection then fails instead. The kind of store that
// protected a token (SecretStore::kind()) is recorded beside it by the
// caller and handed back, so the token is always opened where it was made.
class TokenProtector {
 public:
  using StoreOfKind = std::function<std::shared_ptr<SecretStore>(const std::string& kind)>;

  // `store` may be null: then protecting fails and unprotecting yields empty.
  // `of_kind` finds the store a recorded kind names (empty: `store` serves
  // every kind).
  explicit TokenProtector(std::shared_ptr<SecretStore> store, StoreOfKind of_kind = {});

  // Base64 text of the protected token; empty when no key could be obtained
  // or created. With `pinned_kind` the store of that kind is used when it
  // can be had; `used_kind` receives the kind of the store that was used.
  std::string protect(std::string_view token, std::string* used_kind = nullptr,
                      const std::string& pinned_kind = {}) const;
  // The token, or empty for an empty, undecodable or foreign blob (the log
  // says which). `kind` names the store it was protected with (empty: the
  // default store).
  std::string unprotect(std::string_view token_enc, const std::string& kind = {}) const;

  // Protector over make_default_secret_store(), created on first use.
  static const TokenProtector& default_protector();

 private:
  std::shared_ptr<SecretStore> store_for(const std::string& kind) const;

  std::shared_ptr<SecretStore> store_;
  StoreOfKind of_kind_;
};

}  // namespace ov::ui
