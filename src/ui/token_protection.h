#pragma once
// Protection of the stored session token: an opaque, per-user reversible
// protection of the token's bytes, kept as Base64 text (`token_enc`). Each
// platform defines `TokenProtector` with the same operations:
//   std::string protect(std::string_view token, std::string* used_kind = nullptr,
//                       const std::string& pinned_kind = {}) const;
//     Base64 text of the protected token; empty when protection failed.
//     `used_kind` receives the name of the key store used (empty where the
//     platform has only one protection and nothing needs recording).
//   std::string unprotect(std::string_view token_enc, const std::string& kind = {}) const;
//     The token, or empty for an empty, undecodable or foreign blob; the log
//     says why, never with the token.
//   static const TokenProtector& default_protector();
// Linux: libsodium secretbox under a key in the Secret Service or a key file
// (token_protection_linux.h). Windows: the data-protection API for the
// current user (token_protection_win.h).
#include <string>
#include <string_view>

#if defined(_WIN32)
#include "ui/token_protection_win.h"
#else
#include "ui/token_protection_linux.h"
#endif

namespace ov::ui {

// The default protector's protect / unprotect.
std::string protect_token(std::string_view token);
std::string unprotect_token(std::string_view token_enc);

}  // namespace ov::ui
