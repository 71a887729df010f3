// The token's protection on Windows (the data-protection API for the current
// user), run under Wine: round trip, the blob's form, and empty tokens with a
// log line for damaged or foreign blobs.
#include "ui/token_protection.h"

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"

namespace {

using ov::ui::TokenProtector;

// Two-call pattern: a null buffer first returns the needed length, then the second call fills the
// buffer and reports the actual length.
std::vector<BYTE> decode(const std::string& b64) {
  DWORD len = 0;
  if (!::CryptStringToBinaryA(b64.data(), static_cast<DWORD>(b64.size()), CRYPT_STRING_BASE64, nullptr, &len,
                              nullptr, nullptr)) {
    return {};
  }
  std::vector<BYTE> out(len);
  if (!::CryptStringToBinaryA(b64.data(), static_cast<DWORD>(b64.size()), CRYPT_STRING_BASE64, out.data(), &len,
                              nullptr, nullptr)) {
    return {};
  }
  out.resize(len);
  return out;
}

// NOCRLF keeps the text on one line. The first call's length counts the terminating NUL and the
// second's does not, so the resize drops it.
std::string encode(const std::vector<BYTE>& blob) {
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD len = 0;
  ::CryptBinaryToStringA(blob.data(), static_cast<DWORD>(blob.size()), flags, nullptr, &len);
  std::string out(len, '\0');
  ::CryptBinaryToStringA(blob.data(), static_cast<DWORD>(blob.size()), flags, out.data(), &len);
  out.resize(len);
  return out;
}

// Every failure to open a token is logged with this prefix.
constexpr const char* kCannotOpen = "TokenProtection: cannot open the stored token: ";

TEST(TokenProtectionWin, RoundTripsThroughBase64OfADpapiBlobForThisUser) {
  const TokenProtector& p = TokenProtector::default_protector();
  const std::string token = "secret-bearer-token.with.dots";
  std::string kind = "left over";
  // kind is preset to show that protect clears it on this platform.
  const std::string enc = p.protect(token, &kind);
  ASSERT_FALSE(enc.empty());
  EXPECT_TRUE(kind.empty()) << "nothing to record beside the token";
  EXPECT_EQ(enc.find(token), std::string::npos);
  // Only Base64 alphabet characters are allowed, so line breaks or a trailing NUL would fail the
  // check.
  EXPECT_EQ(enc.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos)
      << "Base64 without line breaks or a trailing NUL: " << enc;

  // The blob is the API's own: it opens with CryptUnprotectData directly and
  // carries the description.
  std::vector<BYTE> blob = decode(enc);
  ASSERT_FALSE(blob.empty());
  DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
  DATA_BLOB out{};
  LPWSTR description = nullptr;
  // Opening with no entropy argument shows the protector adds none; the description comes back as
  // "OV Token".
  ASSERT_TRUE(::CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.pbData), out.cbData), token);
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(std::wstring(description), L"OV Token");
  ::LocalFree(out.pbData);
  ::LocalFree(description);

  EXPECT_EQ(p.unprotect(enc), token);
  EXPECT_EQ(ov::ui::unprotect_token(ov::ui::protect_token("another")), "another");
}

// An empty input is treated as "no token" and logs nothing, unlike the other failures.
TEST(TokenProtectionWin, EmptyTextGivesEmptySilently) {
  ov::test::LogCapture log;
  EXPECT_EQ(TokenProtector::default_protector().unprotect(""), "");
  EXPECT_TRUE(log.text().empty()) << log.text();
}

TEST(TokenProtectionWin, TamperedBlobGivesEmptyTokenAndSaysSo) {
  const TokenProtector& p = TokenProtector::default_protector();
  const std::string token = "tok-to-tamper";
  std::vector<BYTE> blob = decode(p.protect(token));
  ASSERT_GT(blob.size(), 8u);
  // The protected data sit at the end of the blob, before the signature.
  blob[blob.size() - 30] ^= 0x5A;
  ov::test::LogCapture log;
  EXPECT_EQ(p.unprotect(encode(blob)), "");
  // Exactly one log line is expected, and it must not include the token text.
  EXPECT_EQ(log.count(std::string(kCannotOpen) + "CryptUnprotectData failed"), 1) << log.text();
  EXPECT_FALSE(log.contains(token));
}

// The protector passes no entropy, so a blob sealed with entropy cannot be opened by it.
TEST(TokenProtectionWin, BlobMadeWithOtherEntropyStandsForAForeignUserAndGivesEmpty) {
  const std::string token = "foreign-token";
  DATA_BLOB in{static_cast<DWORD>(token.size()), reinterpret_cast<BYTE*>(const_cast<char*>(token.data()))};
  char extra[] = "another user";
  // sizeof includes the array's terminating NUL in the entropy bytes.
  DATA_BLOB entropy{sizeof extra, reinterpret_cast<BYTE*>(extra)};
  DATA_BLOB out{};
  ASSERT_TRUE(::CryptProtectData(&in, L"OV Token", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  std::vector<BYTE> blob(out.pbData, out.pbData + out.cbData);
  ::LocalFree(out.pbData);
  ov::test::LogCapture log;
  EXPECT_EQ(TokenProtector::default_protector().unprotect(encode(blob)), "");
  EXPECT_EQ(log.count(std::string(kCannotOpen) + "CryptUnprotectData failed"), 1) << log.text();
}

TEST(TokenProtectionWin, TextThatIsNotBase64OrNotABlobGivesEmpty) {
  const TokenProtector& p = TokenProtector::default_protector();
  // "AAAA" is valid Base64 but not a protection blob, so both decode and open failures are
  // covered.
  for (const std::string text : {"!!! not base64 !!!", "AAAA", "%%%%"}) {
    ov::test::LogCapture log;
    EXPECT_EQ(p.unprotect(text), "") << text;
    // A fresh capture per iteration ensures each input produced its own log line.
    EXPECT_TRUE(log.contains(kCannotOpen)) << text << ": " << log.text();
  }
}

}  // namespace
