// Audio datagrams from the network: arbitrary runs of datagrams through the
// receive path. Decryption is a pass-through here (the AEAD itself is not
// what is being tested), so the frame-id bookkeeping, the concealment
// decisions and the Opus decoder all see attacker-chosen bytes.
#include "transport/audio_receive_path.h"

#include <spdlog/spdlog.h>

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    spdlog::set_level(spdlog::level::off);
    return true;
  }();
  (void)quiet;
  auto decoder = std::make_shared<ov::OpusAudioDecoder>();
  decoder->initialize(48000, 2);
  std::uint64_t frames = 0;
  ov::AudioReceivePath path(
      decoder,
      [](const std::uint8_t*, const std::uint8_t* ct, std::size_t ct_len, std::uint8_t* out, std::size_t cap,
         std::size_t* out_len) {
        if (ct_len < 16 || ct_len - 16 > cap) return false;
        if (ct_len > 16 && ct[0] == 0xFF) return false;  // lets inputs reach the failure path
        std::memcpy(out, ct, ct_len - 16);
        *out_len = ct_len - 16;
        return true;
      },
      [&](const float*, std::uint32_t n) { frames += n; });
  // Input: a run of [u16 length][bytes] records, one datagram each.
  std::size_t pos = 0;
  while (pos + 2 <= size) {
    std::size_t len = static_cast<std::size_t>(data[pos]) | (static_cast<std::size_t>(data[pos + 1]) << 8);
    pos += 2;
    len = std::min(len, size - pos);
    path.on_datagram(data + pos, len);
    pos += len;
  }
  return 0;
}
