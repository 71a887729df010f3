/*
 * Receives input datagrams on a UDP socket whose handlers run on a strand. Because start and stop
 * post to the same strand, key_, active_ and the counters are never touched from two threads at
 * once. Each datagram is a 12-byte nonce followed by a ChaCha20-Poly1305 sealed 28-byte event.
 * on_datagram checks, in order, the session, the size, the tag, the nonce binding and the version,
 * and counts the first failure through reject. Accepted events are turned into report lines by
 * describe.
 */
#include "input_receiver.h"

#include <sodium.h>

#include <cstring>

namespace sim {

namespace {

constexpr std::size_t kEvent = 28;
// 56 = 12 bytes of nonce + 28 bytes of ciphertext + 16 bytes of tag.
constexpr std::size_t kDatagram = 56;

// Reads n bytes as a little-endian unsigned value.
std::uint64_t le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}
std::int16_t le_i16(const std::uint8_t* p) { return static_cast<std::int16_t>(le(p, 2)); }

}  // namespace

InputReceiver::InputReceiver(asio::io_context& io, const asio::ip::udp::endpoint& listen, Report report)
    : strand_(asio::make_strand(io)), socket_(strand_, listen), report_(std::move(report)) {
  receive();
}

std::uint16_t InputReceiver::port() const { return socket_.local_endpoint().port(); }

void InputReceiver::start(const std::array<std::uint8_t, 32>& key) {
  asio::post(strand_, [this, key] {
    key_ = key;
    active_ = true;
    report_({{"event", "input_ready"}, {"port", port()}});
  });
}

void InputReceiver::stop() {
  asio::post(strand_, [this] {
    if (!active_) return;
    active_ = false;
    // Wiping the key means no later datagram can be opened once the session has ended.
    sodium_memzero(key_.data(), key_.size());
    report_({{"event", "input_stopped"}, {"accepted", accepted_}, {"rejected", rejected_}});
  });
}

void InputReceiver::receive() {
  socket_.async_receive_from(asio::buffer(buffer_), from_,
                             [this](const asio::error_code& ec, std::size_t n) {
                               // Aborted means the socket was closed, so the loop ends. Any other
                               // error only skips that datagram.
                               if (ec == asio::error::operation_aborted) return;
                               if (!ec) on_datagram(n);
                               receive();
                             });
}

void InputReceiver::reject(const char* reason, std::size_t n) {
  ++rejected_;
  report_({{"event", "input_rejected"}, {"total", rejected_}, {"reason", reason}, {"length", n}});
}

void InputReceiver::on_datagram(std::size_t n) {
  // Before start, and after stop, every datagram is counted as no_session.
  if (!active_) return reject("no_session", n);
  if (n != kDatagram) return reject("size", n);
  // buffer_ holds 256 bytes, so a longer datagram arrives truncated to 256. That length still
  // differs from 56 and is rejected as size.
  const std::uint8_t* nonce = buffer_.data();
  std::uint8_t plain[kEvent];
  unsigned long long plain_len = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plain, &plain_len, nullptr, buffer_.data() + 12,
                                                kDatagram - 12, nullptr, 0, nonce, key_.data()) != 0 ||
      plain_len != kEvent)
    return reject("auth", n);
  // The nonce is the event's own sequence and timestamp, then two zeros.
  if (std::memcmp(nonce, plain + 2, 10) != 0 || nonce[10] != 0 || nonce[11] != 0)
    return reject("nonce", n);
  // Byte 0 is the event format version; only 1 is accepted.
  if (plain[0] != 1) return reject("version", n);
  ++accepted_;
  report_(describe(plain));
}

nlohmann::json InputReceiver::describe(const std::uint8_t* e) {
  nlohmann::json j = {{"event", "input"},
                      {"kind", e[1]},
                      {"seq", le(e + 2, 2)},
                      {"ts", le(e + 4, 8)}};
  // Kind 8 is the statistics layout. loss is in hundredths of a percent, and the fields end at
  // byte 24.
  if (e[1] == 8) {
    j["loss"] = le(e + 12, 2);
    j["rtt"] = le(e + 14, 2);
    j["fps"] = le(e + 16, 2);
    j["jitter"] = le(e + 18, 2);
    j["lost_frames"] = le(e + 20, 4);
    j["waiting_for_keyframe"] = e[24];
  } else {
    // Other kinds are reported under every field name at once, and several names read the same
    // bytes: dx and vkey both read bytes 12–13, and dy and wheel both read bytes 14–15. The reader
    // picks the fields that match the kind.
    j["dx"] = le_i16(e + 12);
    j["dy"] = le_i16(e + 14);
    j["buttons"] = e[16];
    j["wheel"] = le_i16(e + 14);
    j["vkey"] = le(e + 12, 2);
    j["scan"] = e[14];
    j["flags"] = e[15];
  }
  bool tail_zero = true;
  // Bytes after the last field, from 25 for statistics or 17 otherwise up to 27, are expected to
  // be zero; any set byte is flagged.
  for (std::size_t i = e[1] == 8 ? 25 : 17; i < kEvent; ++i) tail_zero = tail_zero && e[i] == 0;
  if (!tail_zero) j["tail_nonzero"] = true;
  return j;
}

}  // namespace sim
