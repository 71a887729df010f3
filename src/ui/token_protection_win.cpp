/*
 * Protects a token with Windows DPAPI for the current user and stores the result as one line of
 * Base64 text, and turns that text back into the token. protect passes the token bytes to
 * CryptProtectData and encodes the output with a two-call CryptBinaryToStringA (ask for the
 * length, then fill). unprotect decodes the Base64 with the same two-call pattern and passes the
 * bytes to CryptUnprotectData. DPAPI output is held in a LocalBlob, so it is freed on every return
 * path, and decrypted output is zeroed before it is freed.
 */
#include "ui/token_protection.h"

#include <windows.h>
#include <wincrypt.h>

#include <spdlog/spdlog.h>

#include <limits>
#include <vector>

namespace ov::ui {
namespace {

// CRYPT_STRING_BASE64 alone breaks the output into lines with CRLF; NOCRLF keeps the stored text
// on a single line.
constexpr DWORD kBase64NoBreaks = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;

// Every unprotect failure except empty input is logged here with its reason, while the caller only
// sees an empty string.
void cannot_open(const std::string& why) { spdlog::warn("TokenProtection: cannot open the stored token: {}", why); }

// Releases what CryptProtectData / CryptUnprotectData allocated, wiping a
// decrypted token first.
struct LocalBlob {
  // Zero-initialised so that the destructor does nothing when the Crypt call failed and never
  // filled the blob.
  DATA_BLOB blob{0, nullptr};
  // Set only for output that holds plaintext; protect's output is already encrypted and is freed
  // without wiping.
  bool wipe = false;
  ~LocalBlob() {
    if (blob.pbData == nullptr) return;
    if (wipe) ::SecureZeroMemory(blob.pbData, blob.cbData);
    ::LocalFree(blob.pbData);
  }
};

}  // namespace

std::string TokenProtector::protect(std::string_view token, std::string* used_kind, const std::string&) const {
  if (used_kind) used_kind->clear();
  // DATA_BLOB lengths are DWORD, so a larger token would be cut short by the cast; it is refused
  // with an empty result.
  if (token.size() > std::numeric_limits<DWORD>::max()) return {};
  DATA_BLOB in{static_cast<DWORD>(token.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(token.data()))};
  LocalBlob out;
  if (!::CryptProtectData(&in, L"OV Token", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
    spdlog::warn("TokenProtection: CryptProtectData failed ({})", static_cast<unsigned long>(::GetLastError()));
    return {};
  }
  DWORD len = 0;
  // The null buffer asks only for the needed length; a zero length is treated as failure too.
  if (!::CryptBinaryToStringA(out.blob.pbData, out.blob.cbData, kBase64NoBreaks, nullptr, &len) || len == 0) {
    return {};
  }
  std::string text(len, '\0');
  if (!::CryptBinaryToStringA(out.blob.pbData, out.blob.cbData, kBase64NoBreaks, text.data(), &len)) return {};
  // The length call counts the terminating NUL, the conversion may not.
  text.resize(len);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string TokenProtector::unprotect(std::string_view token_enc, const std::string&) const {
  // Empty input means no token is stored, so it returns empty without a log line.
  if (token_enc.empty()) return {};
  if (token_enc.size() > std::numeric_limits<DWORD>::max()) {
    cannot_open("the stored text is damaged");
    return {};
  }
  const auto enc_len = static_cast<DWORD>(token_enc.size());
  DWORD len = 0;
  if (!::CryptStringToBinaryA(token_enc.data(), enc_len, CRYPT_STRING_BASE64, nullptr, &len, nullptr, nullptr) ||
      len == 0) {
    cannot_open("the stored text is damaged");
    return {};
  }
  std::vector<BYTE> blob(len);
  if (!::CryptStringToBinaryA(token_enc.data(), enc_len, CRYPT_STRING_BASE64, blob.data(), &len, nullptr,
                              nullptr)) {
    cannot_open("the stored text is damaged");
    return {};
  }
  DATA_BLOB in{len, blob.data()};
  LocalBlob out;
  // This output will be the plaintext token, so it is zeroed before LocalFree.
  out.wipe = true;
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
    cannot_open("CryptUnprotectData failed (" + std::to_string(static_cast<unsigned long>(::GetLastError())) +
                "): made by another user or machine, or damaged");
    return {};
  }
  // Built from an explicit length, so a token containing NUL bytes comes back whole.
  return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

// Function-local static: it is built on the first call, and C++11 makes that construction run once
// even under concurrent callers.
const TokenProtector& TokenProtector::default_protector() {
  static const TokenProtector protector;
  return protector;
}

// The free functions use the default protector and never pass a kind, which the Windows form
// ignores anyway.
std::string protect_token(std::string_view token) { return TokenProtector::default_protector().protect(token); }

std::string unprotect_token(std::string_view token_enc) {
  return TokenProtector::default_protector().unprotect(token_enc);
}

}  // namespace ov::ui
