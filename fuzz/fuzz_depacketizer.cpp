// Video datagrams from the network, including validly encrypted ones with
// arbitrary headers, through the depacketizer, with stale checks on a clock
// the input drives, and fountain repair through the real Wirehair library.
// Whatever arrives, the pending and withheld limits hold exactly and nothing
// crashes.
#include "transport/decryption.h"
#include "transport/depacketizer.h"
#include "transport/fountain_codec.h"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const std::uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Record: mode (1), length (2, LE), then `length` bytes. Mode bit 0: the
// bytes are a 22-byte header plus a payload to be sealed with the key; else
// the bytes are the datagram as is. Mode bit 1: run check_stale first. The
// upper bits advance the clock by (mode >> 2) * 4 ms.
std::vector<std::uint8_t> seal(const std::uint8_t* header, const std::uint8_t* payload, std::size_t n) {
  std::vector<std::uint8_t> out(22 + n + 16);
  std::memcpy(out.data(), header, 22);
  std::uint8_t nonce[12] = {};
  std::memcpy(nonce, header, 10);
  unsigned long long clen = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + 22, &clen, payload, n, header, 22, nullptr, nonce, kKey);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    spdlog::set_level(spdlog::level::off);
    return sodium_init() >= 0;
  }();
  (void)quiet;
  std::uint64_t now = 1000000;
  auto decryption = ov::Decryption::create();
  decryption->set_key(kKey, sizeof kKey);
  ov::Depacketizer depack(std::move(decryption), ov::make_wirehair_codec(), [&now] { return now; });
  if (!depack.fountain_enabled()) std::abort();
  std::uint64_t delivered_bytes = 0;
  depack.set_frame_sink([&](std::uint32_t, std::vector<std::uint8_t>&& bytes, bool) { delivered_bytes += bytes.size(); });
  const asio::ip::udp::endpoint from(asio::ip::make_address_v4("127.0.0.1"), 48002);

  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t mode = data[at];
    std::size_t n = data[at + 1] | (data[at + 2] << 8);
    at += 3;
    if (n > size - at) n = size - at;
    const std::uint8_t* rec = data + at;
    at += n;
    now += static_cast<std::uint64_t>(mode >> 2) * 4000;
    if (mode & 2) depack.check_stale();
    if ((mode & 1) && n >= 22) {
      const std::size_t payload = std::min<std::size_t>(n - 22, 1300);
      const auto datagram = seal(rec, rec + 22, payload);
      depack.on_packet(datagram.data(), datagram.size(), from);
    } else {
      depack.on_packet(rec, n, from);
    }
    if (depack.pending_frames() > ov::Depacketizer::kMaxPending ||
        depack.withheld_frames() > ov::Depacketizer::kMaxWithheld ||
        depack.pending_bytes() > ov::Depacketizer::kMaxPendingBytes) {
      std::abort();
    }
  }
  depack.check_stale();
  return 0;
}
