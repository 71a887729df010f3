#pragma once
// Windows form of the token protection (included through ui/token_protection.h):
// CryptProtectData for the current user (description "OV Token", no extra
// entropy, no prompt), the blob kept as Base64 without line breaks. A blob
// of another user or machine, or damaged in any way, unprotects to empty.
#include <string>
#include <string_view>

namespace ov::ui {

class TokenProtector {
 public:
  // Base64 of the protected blob; empty when CryptProtectData fails.
  // `used_kind` is cleared: there is one protection and nothing to record.
  // `pinned_kind` is ignored for the same reason.
  std::string protect(std::string_view token, std::string* used_kind = nullptr,
                      const std::string& pinned_kind = {}) const;
  // The token, or empty for an empty, undecodable or foreign blob (the log
  // says which). `kind` is ignored.
  std::string unprotect(std::string_view token_enc, const std::string& kind = {}) const;

  static const TokenProtector& default_protector();
};

}  // namespace ov::ui
