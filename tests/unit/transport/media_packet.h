/*
 * Builds encrypted media datagrams for the transport checks. make_header packs PacketFields
 * little-endian into a 22-byte header. seal appends the ChaCha20-Poly1305 IETF ciphertext and its
 * 16-byte tag, using the whole header as additional data. packet chains the two steps. test_key
 * and bytes_of give repeatable keys and payloads from a seed.
 */
#pragma once
// Builds encrypted media datagrams for the transport tests with libsodium
// directly, from the wire layout (not from the code under test).
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ov::test {

struct PacketFields {
  std::uint32_t word0 = 0x01020304;
  std::uint32_t frame_id = 1;
  std::uint16_t index = 0;
  std::uint16_t count = 1;
  bool key = false;
  bool fec = false;
  std::uint8_t fec_group = 0;
  std::uint64_t tail = 0;
};

inline std::array<std::uint8_t, 32> test_key(std::uint8_t seed = 7) {
  std::array<std::uint8_t, 32> k{};
  // Arithmetic wraps modulo 256, so each seed gives a different 32-byte key.
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i * 13);
  return k;
}

inline std::array<std::uint8_t, 22> make_header(const PacketFields& f) {
  std::array<std::uint8_t, 22> h{};
  auto put = [&](std::size_t off, std::uint64_t v, std::size_t n) {
    // Writes n bytes of v, low byte first.
    for (std::size_t i = 0; i < n; ++i) h[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, f.word0, 4);
  put(4, f.frame_id, 4);
  put(8, f.index, 2);
  put(10, f.count, 2);
  // Byte 12 holds the flags: bit 0 for keyframe, bit 1 for FEC.
  h[12] = static_cast<std::uint8_t>((f.key ? 1 : 0) | (f.fec ? 2 : 0));
  h[13] = f.fec_group;
  put(14, f.tail, 8);
  return h;
}

// header | ciphertext | tag, nonce = header[0..9] + 00 00, AD = header.
inline std::vector<std::uint8_t> seal(const std::array<std::uint8_t, 22>& header, const std::vector<std::uint8_t>& payload,
                                      const std::array<std::uint8_t, 32>& key) {
  // If libsodium cannot be set up, an empty vector comes back instead of a packet.
  if (sodium_init() < 0) return {};
  std::vector<std::uint8_t> out(22 + payload.size() + 16);
  std::memcpy(out.data(), header.data(), 22);
  std::uint8_t nonce[12] = {};
  // Only word0, frame_id and index go into the nonce. count, the flags, fec_group and tail are
  // covered only as additional data.
  std::memcpy(nonce, header.data(), 10);
  unsigned long long clen = 0;
  // The output was sized to payload + 16 ahead of time, so the returned length clen is not needed.
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + 22, &clen, payload.data(), payload.size(), header.data(), 22,
                                            nullptr, nonce, key.data());
  return out;
}

inline std::vector<std::uint8_t> packet(const PacketFields& f, const std::vector<std::uint8_t>& payload,
                                        const std::array<std::uint8_t, 32>& key = test_key()) {
  return seal(make_header(f), payload, key);
}

inline std::vector<std::uint8_t> bytes_of(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  // Adding i >> 8 shifts the pattern in each 256-byte block, so long payloads do not repeat every
  // 256 bytes.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + (i >> 8));
  return v;
}

}  // namespace ov::test
