/*
 * Simulates an agent's audio stream over UDP. start() builds an Opus encoder and resets
 * per-session state, while the receive loop waits for a probe proving knowledge of the session
 * key. The first valid probe fixes the peer and starts a 10 ms tick loop: encode one frame of a
 * sine tone, drop it at random per loss_pct, seal it with ChaCha20-Poly1305 behind a 22-byte
 * header, and send it. The socket, timer and all public calls run through one strand, so the state
 * shared by receive, tick, start and stop is touched only there. stop() ends the loop and wipes
 * the key.
 */
#include "audio_sender.h"

#include <opus/opus.h>
#include <sodium.h>

#include <chrono>
#include <cmath>
#include <cstring>

namespace sim {

namespace {

// 48 kHz stereo; 480 samples per channel is one 10 ms frame, which matches kPeriod.
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrame = 480;  // 10 ms
// Header size laid out in seal: 4 + 4 + 2 + 2 + 1 + 1 + 8 = 22 bytes.
constexpr std::size_t kHeader = 22;
constexpr auto kPeriod = std::chrono::milliseconds(10);

// Writes the low n bytes of v in little-endian order.
void put_le(std::uint8_t* p, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string endpoint_text(const asio::ip::udp::endpoint& ep) {
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

}  // namespace

// Socket and timer are bound to the strand, so their handlers never run at the same time as the
// posted start and stop.
AudioSender::AudioSender(asio::io_context& io, const asio::ip::udp::endpoint& listen,
                         AudioConfig config, Report report)
    : io_(io),
      strand_(asio::make_strand(io)),
      socket_(strand_, listen),
      timer_(strand_),
      config_(config),
      report_(std::move(report)),
      rng_(config.seed) {
  // Listening starts at once; probes before start are rejected because active_ is still false.
  receive();
}

AudioSender::~AudioSender() {
  if (encoder_ != nullptr) opus_encoder_destroy(encoder_);
}

std::uint16_t AudioSender::port() const { return socket_.local_endpoint().port(); }

// Posted to the strand so it cannot interleave with a tick or probe handler. Each start replaces
// any earlier encoder.
void AudioSender::start(const std::array<std::uint8_t, 32>& key) {
  asio::post(strand_, [this, key] {
    if (encoder_ != nullptr) opus_encoder_destroy(encoder_);
    int err = OPUS_OK;
    // On failure the sender stays inactive and only reports the Opus error.
    encoder_ = opus_encoder_create(kRate, kChannels, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
    if (err != OPUS_OK) {
      encoder_ = nullptr;
      report_({{"event", "audio_error"}, {"error", opus_strerror(err)}});
      return;
    }
    // Bitrate comes from the config. In-band FEC is switched on with an expected 10 % loss, so
    // frames carry redundancy for the previous frame.
    opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(config_.bitrate));
    opus_encoder_ctl(encoder_, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(encoder_, OPUS_SET_PACKET_LOSS_PERC(10));
    key_ = key;
    active_ = true;
    sending_ = false;
    frame_id_ = 0;
    phase_ = 0;
    sent_ = 0;
    dropped_ = 0;
    // session_ changes on every start. Its low 16 bits go into each packet's first word and so
    // into the nonce, keeping a new key's packets apart from the last session's.
    ++session_;
    report_({{"event", "audio_ready"}, {"port", port()}});
  });
}

void AudioSender::stop() {
  asio::post(strand_, [this] {
    // A stop without an active session reports nothing.
    if (!active_) return;
    active_ = false;
    sending_ = false;
    // Cancelling makes the pending wait complete with an error, so tick is not called again.
    timer_.cancel();
    report_({{"event", "audio_stopped"}, {"frames", sent_}, {"dropped", dropped_}});
    // The key is wiped once stopped; probes are rejected from now on because active_ is false.
    sodium_memzero(key_.data(), key_.size());
  });
}

void AudioSender::receive() {
  socket_.async_receive_from(asio::buffer(probe_), from_,
                             [this](const asio::error_code& ec, std::size_t n) {
                               // Aborted means the socket was closed or cancelled, which ends the
                               // loop.
                               if (ec == asio::error::operation_aborted) return;
                               if (!ec) on_probe(n);
                               // Other errors skip the probe but keep listening.
                               receive();
                             });
}

void AudioSender::on_probe(std::size_t n) {
  // A valid probe is exactly 12 bytes: "OVP1" followed by the first 8 bytes of the session key,
  // compared in constant time.
  const bool valid = active_ && n == 12 && std::memcmp(probe_.data(), "OVP1", 4) == 0 &&
                     sodium_memcmp(probe_.data() + 4, key_.data(), 8) == 0;
  if (!valid) {
    ++probes_rejected_;
    report_({{"event", "audio_probe_rejected"},
             {"total", probes_rejected_},
             {"length", n},
             {"from", endpoint_text(from_)}});
    return;
  }
  // The peer follows each valid probe, so a client whose address changes keeps receiving.
  const bool moved = peer_ != from_;
  peer_ = from_;
  if (moved || !sending_) report_({{"event", "audio_probe"}, {"from", endpoint_text(from_)}});
  if (!sending_) {
    sending_ = true;
    // Starting the grid at now makes the first tick send at once.
    next_ = asio::steady_timer::clock_type::now();
    report_({{"event", "audio_started"},
             {"to", endpoint_text(peer_)},
             {"tone_hz", config_.tone_hz},
             {"loss_pct", config_.loss_pct}});
    tick();
  }
}

bool AudioSender::encode_frame(std::vector<std::uint8_t>& out) {
  float pcm[kFrame * kChannels];
  // Angular step per sample; the same sample goes to both channels at half amplitude.
  const double w = 2.0 * M_PI * config_.tone_hz / kRate;
  for (int i = 0; i < kFrame; ++i) {
    const auto s = static_cast<float>(0.5 * std::sin(w * static_cast<double>(phase_++)));
    pcm[2 * i] = s;
    pcm[2 * i + 1] = s;
  }
  // 48 kHz × 1000 = 48,000,000 samples, about 1000 s of audio, after which the counter wraps.
  phase_ %= static_cast<std::uint64_t>(kRate) * 1000;  // keeps sin's argument small
  // Output buffer for opus_encode_float; it is shrunk to the encoded length below.
  out.resize(1162);
  const int n = opus_encode_float(encoder_, pcm, kFrame, out.data(), static_cast<opus_int32>(out.size()));
  // A zero or negative result is an error, or nothing to send, so the frame is skipped.
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  return true;
}

// Header fields in order: word0, frame id, packet index 0, packet count 1, flags 0, fec group 0,
// and an 8-byte extra value. All 22 bytes are authenticated as associated data, and the tag adds
// ABYTES after the ciphertext.
std::vector<std::uint8_t> AudioSender::seal(const std::array<std::uint8_t, 32>& key,
                                            std::uint32_t word0, std::uint32_t frame_id,
                                            std::uint64_t extra, const std::uint8_t* payload,
                                            std::size_t len) {
  std::vector<std::uint8_t> d(kHeader + len + crypto_aead_chacha20poly1305_ietf_ABYTES);
  put_le(d.data(), word0, 4);
  put_le(d.data() + 4, frame_id, 4);
  put_le(d.data() + 8, 0, 2);   // packet_index
  put_le(d.data() + 10, 1, 2);  // packet_count
  d[12] = 0;                    // flags
  d[13] = 0;                    // fec_group
  put_le(d.data() + 14, extra, 8);
  std::uint8_t nonce[12] = {};
  // The 12-byte nonce is the first 10 header bytes followed by two zero bytes. The frame id rises
  // each frame and the session bits differ per start, so the nonce does not repeat within one
  // key's session.
  std::memcpy(nonce, d.data(), 10);
  unsigned long long clen = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(d.data() + kHeader, &clen, payload, len, d.data(),
                                            kHeader, nullptr, nonce, key.data());
  return d;
}

void AudioSender::tick() {
  // The loop dies silently once stopped, before a probe, or without an encoder.
  if (!active_ || !sending_ || encoder_ == nullptr) return;
  std::vector<std::uint8_t> packet;
  if (encode_frame(packet)) {
    // The id rises even for dropped frames, so the receiver sees gaps where packets were lost.
    const std::uint32_t id = ++frame_id_;
    std::uniform_real_distribution<double> u(0.0, 100.0);
    if (config_.loss_pct > 0.0 && u(rng_) < config_.loss_pct) {
      ++dropped_;
    } else {
      // word0 is 0xA0D10000 with the session's low 16 bits. extra grows by 10000 per frame, so
      // frame 3 carries 30000.
      auto d = seal(key_, 0xA0D10000u | (session_ & 0xFFFF), id, static_cast<std::uint64_t>(id) * 10000,
                    packet.data(), packet.size());
      asio::error_code ec;
      socket_.send_to(asio::buffer(d), peer_, 0, ec);
      // Failed sends are neither retried nor counted as sent.
      if (!ec) ++sent_;
    }
  }
  const auto now = asio::steady_timer::clock_type::now();
  // Advancing by the period instead of from now keeps the 10 ms grid from drifting.
  next_ += kPeriod;
  // If the grid is more than 100 ms behind, it jumps to now instead of firing a burst of catch-up
  // ticks; 150 ms late resyncs, 50 ms late catches up.
  if (next_ + std::chrono::milliseconds(100) < now) next_ = now;  // fell far behind: resync
  timer_.expires_at(next_);
  // Any error, including the cancel from stop, ends the loop.
  timer_.async_wait([this](const asio::error_code& ec) {
    if (!ec) tick();
  });
}

}  // namespace sim
