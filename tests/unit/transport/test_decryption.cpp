/*
 * Checks Decryption, which opens media datagrams, against packets sealed independently by
 * media_packet.h. It covers key acceptance and refusal, tag-only and short ciphertexts, output
 * capacity limits, authentication of every header, ciphertext and tag byte, and rate-limited logs.
 * It also checks hex_dump, media_nonce and encrypt_input_event. The fixture keys a fresh instance
 * with test_key.
 */
#include "transport/decryption.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "log_capture.h"
#include "media_packet.h"

namespace ov {
namespace {

using test::PacketFields;

class DecryptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dec = Decryption::create();
    ASSERT_TRUE(dec->set_key(key.data(), key.size()));
  }
  bool open(const std::vector<std::uint8_t>& pkt, std::size_t capacity, std::size_t& out_len) {
    // One byte past the capacity is pre-filled with 0xEE, so any write beyond the capacity shows
    // up.
    out.assign(capacity + 1, 0xEE);
    return dec->decrypt(pkt.data(), pkt.data() + 22, pkt.size() - 22, out.data(), capacity, out_len);
  }

  std::array<std::uint8_t, 32> key = test::test_key();
  std::unique_ptr<Decryption> dec;
  std::vector<std::uint8_t> out;
};

TEST(DecryptionKey, RefusedBeforeKeyAndWithWrongLengths) {
  test::LogCapture logs;
  auto dec = Decryption::create();
  const auto key = test::test_key();
  const auto pkt = test::packet({}, test::bytes_of(40, 1));
  std::vector<std::uint8_t> out(2000);
  std::size_t n = 0;
  // Without a key, decrypt fails and warns.
  EXPECT_FALSE(dec->decrypt(pkt.data(), pkt.data() + 22, pkt.size() - 22, out.data(), out.size(), n));
  EXPECT_TRUE(logs.contains("[warning] Decryption: attempted decrypt before key is set"));

  // Only 32-byte keys are accepted. 0, 31 and 33 are each refused and logged.
  for (std::size_t bad : {0u, 31u, 33u}) {
    EXPECT_FALSE(dec->set_key(key.data(), bad)) << bad;
    EXPECT_TRUE(logs.contains("[error] Decryption: invalid key length " + std::to_string(bad) + " (expected 32)"));
  }
  EXPECT_FALSE(dec->key_set());
  ASSERT_TRUE(dec->set_key(key.data(), 32));
  EXPECT_TRUE(logs.contains("[info] Decryption: session key set"));
  // A refused key leaves the working one in place.
  const auto other = test::test_key(99);
  // A refused key leaves the earlier key in force.
  EXPECT_FALSE(dec->set_key(other.data(), 31));
  EXPECT_TRUE(dec->decrypt(pkt.data(), pkt.data() + 22, pkt.size() - 22, out.data(), out.size(), n));
  EXPECT_EQ(n, 40u);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 40), test::bytes_of(40, 1));
  // A later key replaces the first.
  ASSERT_TRUE(dec->set_key(other.data(), 32));
  // The packet was sealed with the first key, so it fails once the second key is set.
  EXPECT_FALSE(dec->decrypt(pkt.data(), pkt.data() + 22, pkt.size() - 22, out.data(), out.size(), n));
}

TEST_F(DecryptionTest, TagOnlyCiphertextIsAnEmptyPayload) {
  const auto pkt = test::packet({}, {});
  // 22 header bytes + 0 payload bytes + 16 tag bytes = 38.
  ASSERT_EQ(pkt.size(), 38u);
  std::size_t n = 99;
  EXPECT_TRUE(open(pkt, 0, n));
  EXPECT_EQ(n, 0u);
}

TEST_F(DecryptionTest, ShortCiphertextIsRefused) {
  test::LogCapture logs;
  auto pkt = test::packet({}, {});
  // 15 bytes cannot hold the tag, so the packet is refused before authentication and not counted
  // as an auth failure.
  pkt.resize(22 + 15);
  std::size_t n = 0;
  EXPECT_FALSE(open(pkt, 100, n));
  EXPECT_TRUE(logs.contains("[trace] Decryption: ciphertext too short (15 bytes)"));
  EXPECT_EQ(dec->auth_failures(), 0u);
}

TEST_F(DecryptionTest, CapacityEqualToPlaintextIsAcceptedOneLessIsNot) {
  test::LogCapture logs;
  const auto payload = test::bytes_of(1162, 3);
  const auto pkt = test::packet({}, payload);
  std::size_t n = 0;
  // A 1162-byte payload seals to 1178 bytes of ciphertext, the figure in the log below. The
  // capacity limit compares the plaintext size with the capacity.
  EXPECT_TRUE(open(pkt, 1162, n));
  EXPECT_EQ(n, 1162u);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 1162), payload);
  EXPECT_EQ(out[1162], 0xEE) << "wrote past the capacity";
  EXPECT_FALSE(open(pkt, 1161, n));
  EXPECT_TRUE(logs.contains("[warning] Decryption: ciphertext 1178B exceeds output capacity 1161B — dropped"));
}

TEST_F(DecryptionTest, EveryHeaderByteIsAuthenticated) {
  const auto pkt = test::packet({.frame_id = 77, .index = 2, .count = 5}, test::bytes_of(100, 9));
  std::size_t n = 0;
  ASSERT_TRUE(open(pkt, 1162, n));
  for (std::size_t i = 0; i < 22; ++i) {
    auto bad = pkt;
    bad[i] ^= 0x01;
    EXPECT_FALSE(open(bad, 1162, n)) << "header byte " << i;
  }
  auto bad = pkt;
  bad[40] ^= 0x80;
  EXPECT_FALSE(open(bad, 1162, n)) << "ciphertext byte";
  bad = pkt;
  bad.back() ^= 0x01;
  EXPECT_FALSE(open(bad, 1162, n)) << "tag byte";
  // 22 header bytes, one ciphertext byte and one tag byte give 24 failures. The first, unaltered
  // open succeeded.
  EXPECT_EQ(dec->auth_failures(), 24u);
}

TEST_F(DecryptionTest, OnlyTheFirstThreeAuthFailuresAreLogged) {
  test::LogCapture logs;
  PacketFields f{.word0 = 0x0a0b0c0d, .frame_id = 0x01020304, .index = 3, .count = 9};
  const auto other = test::test_key(42);
  const auto pkt = test::packet(f, test::bytes_of(50, 2), other);
  std::size_t n = 0;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(open(pkt, 1162, n));
  EXPECT_EQ(dec->auth_failures(), 5u);
  EXPECT_EQ(logs.count("Decryption: DIAG auth failed"), 3);
  // Only the first three failures are logged. The frame id prints in decimal, and ct_len is 50 +
  // 16 = 66. The nonce is header bytes 0 to 9, little-endian, followed by two zeros.
  EXPECT_TRUE(logs.contains(
      "[warning] Decryption: DIAG auth failed #1 frame=16909060 pkt=3/9 ct_len=66 ad_len=22 "
      "nonce=0d 0c 0b 0a 04 03 02 01 03 00 00 00 hdr=0d 0c 0b 0a 04 03 02 01 03 00 09 00 00 00 00 00 00 00 00 00 00 00"));
  EXPECT_TRUE(logs.contains("DIAG auth failed #3 "));
  EXPECT_FALSE(logs.contains("DIAG auth failed #4"));
}

TEST(HexDump, Formats) {
  const std::uint8_t bytes[] = {0x0a, 0x1b, 0xff, 0x00};
  // Bytes print as two lowercase hex digits separated by single spaces, and a length of 0 gives an
  // empty string.
  EXPECT_EQ(hex_dump(bytes, 0), "");
  EXPECT_EQ(hex_dump(bytes, 1), "0a");
  EXPECT_EQ(hex_dump(bytes, 3), "0a 1b ff");
  EXPECT_EQ(hex_dump(bytes, 4), "0a 1b ff 00");
  const auto header = test::make_header({.word0 = 0xffffffff, .frame_id = 0xffffffff, .index = 0xffff});
  const auto nonce = media_nonce(header.data());
  // media_nonce takes the first 10 header bytes and adds two zero bytes. Setting index to 0xffff
  // fills bytes 8 and 9.
  EXPECT_EQ(hex_dump(nonce.data(), nonce.size()), "ff ff ff ff ff ff ff ff ff ff 00 00");
}

TEST(InputEncryption, LayoutAndRoundTrip) {
  ASSERT_GE(sodium_init(), 0);
  std::uint8_t event[28];
  for (int i = 0; i < 28; ++i) event[i] = static_cast<std::uint8_t>(0x40 + i);
  const auto key = test::test_key(5);
  std::uint8_t out[56];
  // The 56-byte output holds a 12-byte nonce, the 28-byte ciphertext and a 16-byte tag. The nonce
  // is event bytes 2 to 11 plus two zeros.
  encrypt_input_event(event, key.data(), out);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], event[2 + i]) << i;
  EXPECT_EQ(out[10], 0);
  EXPECT_EQ(out[11], 0);
  std::uint8_t plain[28];
  unsigned long long n = 0;
  // The input layout uses no additional data, so decryption passes a null AD with length 0.
  ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt(plain, &n, nullptr, out + 12, 44, nullptr, 0, out, key.data()), 0);
  EXPECT_EQ(n, 28u);
  EXPECT_EQ(0, std::memcmp(plain, event, 28));
  EXPECT_NE(0, std::memcmp(out + 12, event, 28)) << "event sent in clear";
}

TEST(DecryptionLogLimits, DecryptWithoutAKeyLogsTheFirstFewThenEveryThousandthWithTheCount) {
  test::LogCapture logs;
  auto dec = Decryption::create();
  std::vector<std::uint8_t> pkt(22 + 16 + 100, 0x5A);
  std::vector<std::uint8_t> out(2000);
  std::size_t n = 0;
  for (int i = 0; i < 2500; ++i) {
    EXPECT_FALSE(dec->decrypt(pkt.data(), pkt.data() + 22, pkt.size() - 22, out.data(), out.size(), n));
  }
  EXPECT_EQ(dec->no_key_attempts(), 2500u);
  // The first three attempts are logged, then the 1000th and 2000th with the count, giving five
  // lines.
  EXPECT_EQ(logs.count("Decryption: attempted decrypt before key is set"), 3 + 2) << logs.text();
  EXPECT_EQ(logs.count("attempted decrypt before key is set (1000 datagrams so far)"), 1);
  EXPECT_EQ(logs.count("attempted decrypt before key is set (2000 datagrams so far)"), 1);
  // A refused key leaves the instance keyless: the same limit applies.
  std::vector<std::uint8_t> short_key(16, 1);
  EXPECT_FALSE(dec->set_key(short_key.data(), short_key.size()));
  // The no-key counter carries on at 2501 instead of restarting. A restart would have logged this
  // attempt as one of the first three.
  EXPECT_FALSE(dec->decrypt(pkt.data(), pkt.data() + 22, pkt.size() - 22, out.data(), out.size(), n));
  EXPECT_EQ(logs.count("Decryption: attempted decrypt before key is set"), 5);
}

}  // namespace
}  // namespace ov
