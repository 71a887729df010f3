#pragma once
// Receive-side packet decryption of the media streams (ChaCha20-Poly1305
// IETF through libsodium) and the wire layouts that go with it: the media
// nonce and additional data, and the encrypted input datagram.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ov {

inline constexpr std::size_t kMediaHeaderBytes = 22;
inline constexpr std::size_t kAeadKeyBytes = 32;
inline constexpr std::size_t kAeadNonceBytes = 12;
inline constexpr std::size_t kAeadTagBytes = 16;
inline constexpr std::size_t kMaxMediaDatagram = 1200;
inline constexpr std::size_t kMaxMediaPayload = kMaxMediaDatagram - kMediaHeaderBytes - kAeadTagBytes;  // 1162
inline constexpr std::size_t kInputEventBytes = 28;
inline constexpr std::size_t kInputDatagramBytes = kAeadNonceBytes + kInputEventBytes + kAeadTagBytes;  // 56

// Nonce of a media datagram: header bytes 0..9 verbatim, then two zero bytes.
std::array<std::uint8_t, kAeadNonceBytes> media_nonce(const std::uint8_t* header);

// Lower-case hex bytes separated by single spaces ("0a 1b ff"); empty for n == 0.
std::string hex_dump(const std::uint8_t* data, std::size_t n);

// Encrypts one 28-byte input event into its 56-byte datagram:
// nonce (event bytes 2..11 + 00 00) | ciphertext | tag, no additional data.
void encrypt_input_event(const std::uint8_t event[kInputEventBytes], const std::uint8_t key[kAeadKeyBytes],
                         std::uint8_t out[kInputDatagramBytes]);

// One media stream's session key and its decrypt operation. decrypt keeps no
// per-call state in the object, so several I/O threads may call it at once;
// set_key is called once before datagrams flow.
class Decryption {
 public:
  // Initialises libsodium first; the object is returned even when that fails.
  static std::unique_ptr<Decryption> create();

  Decryption(const Decryption&) = delete;
  Decryption& operator=(const Decryption&) = delete;

  bool set_key(const std::uint8_t* key, std::size_t len);

  // header: the 22 header bytes (additional data and nonce source);
  // ciphertext: payload ciphertext followed by the 16-byte tag.
  bool decrypt(const std::uint8_t* header, const std::uint8_t* ciphertext, std::size_t ciphertext_len,
               std::uint8_t* out, std::size_t out_capacity, std::size_t& out_len);

  bool key_set() const { return key_set_; }
  std::uint32_t auth_failures() const { return auth_failures_.load(std::memory_order_relaxed); }
  // Decrypt calls made without a key; logged for the first kNoKeyLogFirst,
  // then every kNoKeyLogEvery-th with the count.
  std::uint64_t no_key_attempts() const { return no_key_attempts_.load(std::memory_order_relaxed); }
  static constexpr std::uint64_t kNoKeyLogFirst = 3;
  static constexpr std::uint64_t kNoKeyLogEvery = 1000;

 private:
  Decryption() = default;

  std::array<std::uint8_t, kAeadKeyBytes> key_{};
  bool key_set_ = false;
  std::atomic<std::uint32_t> auth_failures_{0};
  std::atomic<std::uint64_t> no_key_attempts_{0};
};

}  // namespace ov
