#pragma once
// Protection of the stored session token: libsodium secretbox under a random
// 32-byte per-user key kept in a SecretStore. The protected form is Base64
// (original alphabet, no line breaks) of nonce || ciphertext. A blob made
// under another key (another user, another machine) or damaged in any way
// unprotects to an empty token.
#include <memory>
#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace ov::ui {

class TokenProtector {
 public:
  // `store` may be null: then protecting fails and unprotecting yields empty.
  explicit TokenProtector(std::shared_ptr<SecretStore> store);

  // Base64 text of the protected token; empty when no key could be obtained
  // or created.
  std::string protect(std::string_view token) const;
  // The token, or empty for an empty, undecodable or foreign blob.
  std::string unprotect(std::string_view token_enc) const;

  // Protector over make_default_secret_store(), created on first use.
  static const TokenProtector& default_protector();

 private:
  std::shared_ptr<SecretStore> store_;
};

std::string protect_token(std::string_view token);
std::string unprotect_token(std::string_view token_enc);

}  // namespace ov::ui
