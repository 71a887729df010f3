/*
 * Decrypts media datagrams with ChaCha20-Poly1305 IETF and builds the encrypted input datagram.
 * Media uses the 22-byte header twice: as additional data, and its first ten bytes as the nonce.
 * Decryption holds one session key set by set_key. decrypt checks the key, the length and the
 * capacity before calling libsodium, and counts calls without a key and authentication failures in
 * atomics so the log stays short. hex_dump and the little-endian readers only shape those log
 * lines.
 */
#include "transport/decryption.h"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <cstring>

namespace ov {

namespace {

std::uint32_t read_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t read_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

std::array<std::uint8_t, kAeadNonceBytes> media_nonce(const std::uint8_t* header) {
  std::array<std::uint8_t, kAeadNonceBytes> nonce{};
  // The array is value-initialised, so bytes 10 and 11 of the nonce stay zero.
  std::memcpy(nonce.data(), header, 10);
  return nonce;
}

std::string hex_dump(const std::uint8_t* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The early return keeps n * 3 - 1 from wrapping when n is 0. Three bytes give "0a 1b ff", which
  // is 8 characters = 3*3-1.
  if (n == 0) return out;
  out.reserve(n * 3 - 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out.push_back(' ');
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

void encrypt_input_event(const std::uint8_t event[kInputEventBytes], const std::uint8_t key[kAeadKeyBytes],
                         std::uint8_t out[kInputDatagramBytes]) {
  // The event is copied before out is written, so the nonce and plaintext are read from the copy
  // even if out and event share memory.
  std::uint8_t copy[kInputEventBytes];
  std::memcpy(copy, event, kInputEventBytes);
  std::uint8_t* nonce = out;
  std::memcpy(nonce, copy + 2, 10);
  nonce[10] = 0;
  nonce[11] = 0;
  unsigned long long ct_len = 0;
  // The 28-byte event becomes 44 bytes of ciphertext and tag at offset 12, after the 12-byte
  // nonce, filling the 56-byte datagram. No additional data is bound.
  crypto_aead_chacha20poly1305_ietf_encrypt(out + kAeadNonceBytes, &ct_len, copy, kInputEventBytes, nullptr, 0,
                                            nullptr, nonce, key);
}

std::unique_ptr<Decryption> Decryption::create() {
  // A libsodium initialisation failure is only logged. The caller still gets an object, and its
  // decrypt calls will reach libsodium.
  if (sodium_init() < 0) spdlog::critical("Decryption: libsodium initialization failed");
  return std::unique_ptr<Decryption>(new Decryption());
}

bool Decryption::set_key(const std::uint8_t* key, std::size_t len) {
  // The key must be exactly 32 bytes. Any other length, or a null pointer, leaves the current key
  // state unchanged.
  if (len != kAeadKeyBytes || key == nullptr) {
    spdlog::error("Decryption: invalid key length {} (expected {})", len, kAeadKeyBytes);
    return false;
  }
  std::memcpy(key_.data(), key, kAeadKeyBytes);
  key_set_ = true;
  spdlog::info("Decryption: session key set");
  return true;
}

bool Decryption::decrypt(const std::uint8_t* header, const std::uint8_t* ciphertext, std::size_t ciphertext_len,
                         std::uint8_t* out, std::size_t out_capacity, std::size_t& out_len) {
  if (!key_set_) {
    // Every datagram of a stream whose key is missing or was refused lands
    // here: a few lines, then one per thousand with the count.
    const std::uint64_t n = no_key_attempts_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n <= kNoKeyLogFirst) {
      spdlog::warn("Decryption: attempted decrypt before key is set");
    } else if (n % kNoKeyLogEvery == 0) {
      spdlog::warn("Decryption: attempted decrypt before key is set ({} datagrams so far)", n);
    }
    return false;
  }
  if (ciphertext_len < kAeadTagBytes) {
    spdlog::trace("Decryption: ciphertext too short ({} bytes)", ciphertext_len);
    return false;
  }
  // Plaintext is the ciphertext minus the 16-byte tag. For example, a 1178-byte ciphertext needs a
  // capacity of at least 1162.
  if (ciphertext_len - kAeadTagBytes > out_capacity) {
    spdlog::warn("Decryption: ciphertext {}B exceeds output capacity {}B — dropped", ciphertext_len, out_capacity);
    return false;
  }
  const auto nonce = media_nonce(header);
  unsigned long long plain_len = 0;
  // All 22 header bytes are the additional data, so a change to any header field fails
  // authentication as surely as a changed payload.
  const int rc = crypto_aead_chacha20poly1305_ietf_decrypt(out, &plain_len, nullptr, ciphertext, ciphertext_len,
                                                           header, kMediaHeaderBytes, nonce.data(), key_.data());
  if (rc == 0) {
    out_len = static_cast<std::size_t>(plain_len);
    return true;
  }
  const std::uint32_t before = auth_failures_.fetch_add(1, std::memory_order_relaxed);
  // Only the first three authentication failures are logged in full. Each shows the frame id
  // (bytes 4..7), packet index and count (bytes 8..11), the nonce and the header in hex.
  if (before < 3) {
    spdlog::warn("Decryption: DIAG auth failed #{} frame={} pkt={}/{} ct_len={} ad_len={} nonce={} hdr={}", before + 1,
                 read_u32(header + 4), read_u16(header + 8), read_u16(header + 10), ciphertext_len, kMediaHeaderBytes,
                 hex_dump(nonce.data(), nonce.size()), hex_dump(header, kMediaHeaderBytes));
  }
  return false;
}

}  // namespace ov
