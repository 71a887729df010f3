/*
 * Packs encoded video frames into encrypted UDP datagrams for the peer whose probe showed it holds
 * the video key. receive_probe learns and updates that peer. send_frame splits a frame into
 * payloads, seals the data packets, and adds XOR parity per group of eight packets and/or Wirehair
 * fountain symbols. All datagrams then pass through the configured impairments (drops, bursts,
 * corruption, truncation, oversizing, duplication, reordering) before being sent. peer_mutex_
 * guards the peer, loss_mutex_ guards the loss reports from report_loss, and send_mutex_ keeps
 * stop from closing the socket during a send.
 */
#include "media_sender.h"

#include <chrono>

#include <sodium.h>

#include <wirehair/wirehair.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {

namespace {

// Writes the n low bytes of v in little-endian order.
void put(std::uint8_t* p, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// data and index let drop_indices target data packets while sparing parity and fountain datagrams.
struct Datagram {
  std::vector<std::uint8_t> bytes;
  bool data = false;
  std::uint16_t index = 0;
};

}  // namespace

// The socket is bound to the probe port here and throws if the port is taken. Seeding rng_ from
// impair.seed makes the same seed give the same impairment decisions for the same sequence of
// frames.
MediaSender::MediaSender(asio::io_context& io, const asio::ip::address& bind, std::uint16_t probe_port,
                         const std::array<std::uint8_t, 32>& key, SenderConfig config, Events events)
    : socket_(io, asio::ip::udp::endpoint(bind, probe_port)),
      key_(key),
      config_(std::move(config)),
      events_(std::move(events)),
      rng_(config_.impair.seed),
      next_frame_id_(config_.first_frame_id) {}

MediaSender::~MediaSender() { stop(); }

std::uint16_t MediaSender::port() const {
  asio::error_code ec;
  const auto ep = socket_.local_endpoint(ec);
  // Returns 0 once the socket is closed instead of throwing.
  return ec ? 0 : ep.port();
}

// Only arms probe reception; send_frame sends nothing until a valid probe has set the peer.
void MediaSender::start() { receive_probe(); }

void MediaSender::stop() {
  // Closed at once so a following session can bind the probe port again.
  std::lock_guard lock(send_mutex_);
  asio::error_code ec;
  socket_.close(ec);
}

bool MediaSender::has_peer() const {
  std::lock_guard lock(peer_mutex_);
  return peer_.has_value();
}

// start_delay_ms is counted from the first accepted probe, not from the latest one.
bool MediaSender::ready_to_send() const {
  std::lock_guard lock(peer_mutex_);
  return peer_.has_value() &&
         std::chrono::steady_clock::now() - peer_since_ >= std::chrono::milliseconds(config_.start_delay_ms);
}

void MediaSender::receive_probe() {
  socket_.async_receive_from(asio::buffer(probe_buf_), probe_from_, [this](const asio::error_code& ec, std::size_t n) {
    // After stop the socket is closed, so the loop ends here instead of re-arming.
    if (ec == asio::error::operation_aborted || !socket_.is_open()) return;
    if (!ec) {
      // A valid probe is exactly 12 bytes: "OVP1" followed by the first 8 bytes of the key,
      // compared in constant time.
      const bool valid = n == 12 && std::memcmp(probe_buf_.data(), "OVP1", 4) == 0 &&
                         sodium_memcmp(probe_buf_.data() + 4, key_.data(), 8) == 0;
      if (valid) {
        bool changed = false;
        {
          std::lock_guard lock(peer_mutex_);
          changed = !peer_ || *peer_ != probe_from_;
          // Only the first peer sets the start time; a later change of address keeps it.
          if (!peer_) peer_since_ = std::chrono::steady_clock::now();
          peer_ = probe_from_;
        }
        // Reported on the first accepted probe and whenever the address changes, so repeated
        // probes stay quiet.
        if (++probes_accepted_ == 1 || changed) {
          if (events_) {
            events_({{"event", "video_peer"}, {"address", probe_from_.address().to_string()},
                     {"port", probe_from_.port()}});
          }
        }
      } else if (++probes_rejected_ <= 5 && events_) {
        // Only the first five rejections are reported, which limits the noise from a flood of bad
        // probes.
        events_({{"event", "video_probe_rejected"}, {"length", n}});
      }
    }
    receive_probe();
  });
}

bool MediaSender::chance(double p) {
  // With p at or below 0 no number is drawn, so disabled impairments do not shift the random
  // sequence.
  if (p <= 0.0) return false;
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p;
}

std::vector<std::uint8_t> MediaSender::seal(std::uint32_t frame_id, std::uint16_t index, std::uint16_t count,
                                            std::uint8_t flags, std::uint8_t fec_group, const std::uint8_t* payload,
                                            std::size_t n) {
  // The header holds word0 (4 bytes), frame id (4), index (2), count (2), flags, FEC group, and an
  // 8-byte trailer at offset 14. The ciphertext and its kTag-byte tag follow the header.
  std::vector<std::uint8_t> out(kHeader + n + kTag);
  std::uint8_t* h = out.data();
  put(h, word0_++, 4);
  put(h + 4, frame_id, 4);
  put(h + 8, index, 2);
  put(h + 10, count, 2);
  h[12] = flags;
  h[13] = fec_group;
  // The trailer is either the steady_clock send time in microseconds or datagram_counter_.
  const std::uint64_t trailer =
      config_.stamp_send_time
          ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count())
          : datagram_counter_;
  put(h + 14, trailer, 8);
  std::uint8_t nonce[12] = {};
  // The nonce is the first 10 header bytes (word0, frame id, index) plus two zero bytes. word0_
  // advances on every seal. The whole header is bound as additional data.
  std::memcpy(nonce, h, 10);
  unsigned long long clen = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + kHeader, &clen, payload, n, h, kHeader, nullptr, nonce,
                                            key_.data());
  return out;
}

void MediaSender::report_loss(double percent) {
  // NaN and negative values become 0, and values above 100 are capped. Each report overwrites the
  // oldest slot of the ring.
  if (!(percent >= 0.0)) percent = 0.0;
  std::lock_guard lock(loss_mutex_);
  loss_reports_[loss_next_] = std::min(percent, 100.0);
  loss_next_ = (loss_next_ + 1) % loss_reports_.size();
}

std::uint32_t MediaSender::adaptive_symbols(std::size_t packets, double loss_percent) {
  // For example, 10 packets at 0% loss give 1 symbol. 10 packets at 5% give 4: at s=3, need is
  // about 3.48, and at s=4 it is about 3.60. Frames of fewer than 2 packets get none.
  if (packets < 2) return 0;
  const double p = std::clamp(loss_percent / 100.0, 0.0, 1.0);
  const std::uint32_t cap = static_cast<std::uint32_t>(std::min<std::size_t>(packets, 128));
  // Smallest s with: expected losses over packets + s datagrams, plus 2.33
  // standard deviations (99th percentile), plus one spare block, <= s.
  for (std::uint32_t s = 0; s < cap; ++s) {
    const double total = static_cast<double>(packets + s);
    const double need = total * p + 2.33 * std::sqrt(total * p * (1.0 - p)) + 1.0;
    if (static_cast<double>(s) >= need) return s;
  }
  return cap;
}

double MediaSender::reported_loss() const {
  double loss = 0.0;
  std::lock_guard lock(loss_mutex_);
  // The maximum over the window is used, so one high report keeps the FEC raised until it leaves
  // the ring.
  for (double r : loss_reports_) loss = std::max(loss, r);
  return loss;
}

std::uint32_t MediaSender::fountain_count(std::size_t packets) const {
  if (packets < 2) return 0;
  // Without adaptive FEC, the configured count is used, capped at 128.
  if (!config_.adaptive_fec) return std::min<std::uint32_t>(config_.fountain_symbols, 128);
  return adaptive_symbols(packets, reported_loss());
}

void MediaSender::add_fountain(std::vector<std::vector<std::uint8_t>>& out, std::uint32_t frame_id,
                               const std::vector<std::vector<std::uint8_t>>& payloads, std::uint8_t key_flag) {
  // A function-local static, so initialisation runs once per process; if it fails, no fountain
  // symbols are produced.
  static const bool ready = wirehair_init_(2) == Wirehair_Success;
  const std::uint32_t symbols = fountain_count(payloads.size());
  if (!ready || symbols == 0) return;
  const std::size_t count = payloads.size();
  // Block i is data packet i zero-padded to 1162 bytes, as the client rebuilds it.
  std::vector<std::uint8_t> message(count * kMaxPayload, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (!payloads[i].empty()) std::memcpy(message.data() + i * kMaxPayload, payloads[i].data(), payloads[i].size());
  }
  // The message is count blocks of kMaxPayload bytes, so every packet becomes one source block.
  WirehairCodec enc = wirehair_encoder_create(nullptr, message.data(), message.size(), kMaxPayload);
  if (!enc) return;
  std::vector<std::uint8_t> block(kMaxPayload);
  for (std::uint32_t k = 0; k < symbols; ++k) {
    std::uint32_t written = 0;
    // Ids below count reproduce the source blocks, so ids count+k are repair symbols.
    if (wirehair_encode(enc, static_cast<unsigned>(count + k), block.data(), kMaxPayload, &written) !=
        Wirehair_Success) {
      break;
    }
    // Index count+512+k keeps symbols apart from the parity indices count+g, since g stays below
    // 128. Flag 2 marks FEC, and the group byte carries k.
    out.push_back(seal(frame_id, static_cast<std::uint16_t>(count + 512 + k), static_cast<std::uint16_t>(count),
                       static_cast<std::uint8_t>(key_flag | 2), static_cast<std::uint8_t>(k), block.data(), written));
  }
  wirehair_free(enc);
}

bool MediaSender::send_frame(const std::vector<std::uint8_t>& bytes, bool keyframe) {
  // Held for the whole frame, so stop cannot close the socket mid-frame and two frames' datagrams
  // never interleave.
  std::lock_guard send_lock(send_mutex_);
  std::optional<asio::ip::udp::endpoint> peer;
  {
    std::lock_guard lock(peer_mutex_);
    // The peer is copied once, so a probe that changes it mid-frame cannot split the frame between
    // two addresses.
    peer = peer_;
  }
  if (!peer) return false;
  // Rounds up. For example, 2500 bytes give 3 packets of 1162, 1162 and 176 bytes, and an empty
  // frame gives one empty packet.
  std::size_t count = std::max<std::size_t>(1, (bytes.size() + kMaxPayload - 1) / kMaxPayload);
  // A small frame split in two halves (the first one the longer).
  const bool split = count == 1 && config_.split_small && bytes.size() >= 2;
  if (split) count = 2;
  // Rejected before a frame id is taken, so the ids of sent frames stay contiguous.
  if (count > 4096) {
    if (events_) events_({{"event", "video_frame_too_large"}, {"bytes", bytes.size()}});
    return false;
  }
  const std::uint64_t frame_no = frames_sent_;
  // Skips jump_by ids once, at frame number jump_after, leaving a gap in the sequence the peer
  // sees.
  if (config_.impair.jump_after != 0 && frame_no == config_.impair.jump_after) {
    next_frame_id_ += config_.impair.jump_by;
  }
  const std::uint32_t frame_id = next_frame_id_++;
  const auto count16 = static_cast<std::uint16_t>(count);
  const std::uint8_t key_flag = keyframe ? 1 : 0;

  std::vector<std::vector<std::uint8_t>> payloads(count);
  const std::size_t chunk = split ? (bytes.size() + 1) / 2 : kMaxPayload;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t begin = i * chunk;
    const std::size_t end = std::min(bytes.size(), begin + chunk);
    // min(begin, size) keeps the range valid when a split frame's second half would start past the
    // end.
    payloads[i].assign(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(begin, bytes.size())),
                       bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }

  std::vector<Datagram> datagrams;
  for (std::size_t i = 0; i < count; ++i) {
    datagrams.push_back({seal(frame_id, static_cast<std::uint16_t>(i), count16, key_flag, 0, payloads[i].data(),
                              payloads[i].size()),
                         true, static_cast<std::uint16_t>(i)});
  }
  std::size_t fec = 0;
  // A split frame always gets its parity (that is what it is split for),
  // sent twice when the client reports loss in adaptive mode: the client
  // keeps whichever copy arrives first.
  const bool parity = config_.xor_fec || split;
  // The copies are doubled only when the highest recent loss report is above 0.5%.
  const int parity_copies = split && config_.adaptive_fec && reported_loss() > 0.5 ? 2 : 1;
  if (count > 1 && parity) {
    // Each group XORs up to eight packets, with shorter packets counted as zero-extended, so the
    // parity is as long as the longest member. Parity uses index count+g and group byte 0x80|g. At
    // most 128 groups are made, so packets past the 1024th get no parity.
    for (std::size_t g = 0; g * 8 < count && g < 128; ++g) {
      std::vector<std::uint8_t> bytes_of_parity;
      for (std::size_t i = g * 8; i < std::min(count, g * 8 + 8); ++i) {
        if (payloads[i].size() > bytes_of_parity.size()) bytes_of_parity.resize(payloads[i].size(), 0);
        for (std::size_t b = 0; b < payloads[i].size(); ++b) bytes_of_parity[b] ^= payloads[i][b];
      }
      for (int copy = 0; copy < parity_copies; ++copy) {
        datagrams.push_back({seal(frame_id, static_cast<std::uint16_t>(count + g), count16,
                                  static_cast<std::uint8_t>(key_flag | 2), static_cast<std::uint8_t>(0x80 | g),
                                  bytes_of_parity.data(), bytes_of_parity.size()),
                             false, 0});
        ++fec;
      }
    }
  }
  // No fountain symbols for a split frame: the client rebuilds a packet from
  // symbols as a whole 1162-byte block, which for the short first half would
  // put zero bytes inside the frame. Its parity rebuilds either half exactly
  // (the second one at most followed by zeros).
  std::size_t fountain = 0;
  if (count > 1 && !split) {
    std::vector<std::vector<std::uint8_t>> symbols;
    add_fountain(symbols, frame_id, payloads, key_flag);
    for (auto& s : symbols) datagrams.push_back({std::move(s), false, 0});
    fountain = symbols.size();
    fec += fountain;
  }

  const auto& imp = config_.impair;
  std::vector<std::vector<std::uint8_t>> wire;
  std::uint64_t lost = 0;
  for (auto& d : datagrams) {
    ++datagram_counter_;
    // frame_no counts frames passed to send_frame, and a listed frame loses every datagram, FEC
    // included.
    bool drop = imp.drop_frames.count(static_cast<std::uint32_t>(frame_no)) != 0;
    // Applies only to data datagrams of frames with more than one packet.
    if (d.data && count > 1 && imp.drop_indices.count(d.index) != 0) drop = true;
    // datagram_counter_ also counts dropped datagrams. The datagram that starts a burst is itself
    // the burst's first loss.
    if (imp.burst_every != 0 && datagram_counter_ % imp.burst_every == 0) burst_left_ = imp.burst_length;
    // A random burst can start only while no burst is running.
    if (burst_left_ == 0 && chance(imp.burst_chance)) burst_left_ = imp.burst_length;
    if (burst_left_ > 0) {
      --burst_left_;
      drop = true;
    }
    if (chance(imp.loss)) drop = true;
    if (drop) {
      ++lost;
      continue;
    }
    auto bytes_out = std::move(d.bytes);
    if (chance(imp.corrupt)) {
      // The flip lands after the header, and its mask is never zero, so exactly one ciphertext or
      // tag byte changes.
      const std::size_t at = kHeader + rng_() % (bytes_out.size() - kHeader);
      bytes_out[at] ^= static_cast<std::uint8_t>(1u + rng_() % 255u);
    }
    // Truncates to 10 to 37 bytes.
    if (chance(imp.truncate)) bytes_out.resize(10 + rng_() % 28);
    if (chance(imp.oversize)) {
      const std::size_t old = bytes_out.size();
      // Grows the datagram to 1201 to 1500 bytes with random filler.
      bytes_out.resize(1201 + rng_() % 300);
      for (std::size_t i = old; i < bytes_out.size(); ++i) bytes_out[i] = static_cast<std::uint8_t>(rng_());
    }
    const bool twice = chance(imp.duplicate);
    // A duplicate directly follows its original; only reordering can separate the two.
    wire.push_back(bytes_out);
    if (twice) wire.push_back(std::move(bytes_out));
  }
  if (imp.reorder_window > 1) {
    // Shuffles fixed consecutive windows. For example, window 4 over 10 datagrams shuffles [0,4),
    // [4,8) and [8,10) separately.
    for (std::size_t start = 0; start < wire.size(); start += imp.reorder_window) {
      const std::size_t end = std::min(wire.size(), start + imp.reorder_window);
      std::shuffle(wire.begin() + static_cast<std::ptrdiff_t>(start), wire.begin() + static_cast<std::ptrdiff_t>(end),
                   rng_);
    }
  }
  std::uint64_t sent = 0;
  for (const auto& w : wire) {
    asio::error_code ec;
    // A failed send is left out of sent but not retried.
    socket_.send_to(asio::buffer(w), *peer, 0, ec);
    if (!ec) ++sent;
  }
  // The frame counts as sent even if every datagram was dropped, so frame_no keeps counting
  // frames, not deliveries.
  frames_sent_ += 1;
  datagrams_sent_ += sent;
  datagrams_lost_ += lost;
  if (config_.report_frames && events_) {
    events_({{"event", "video_frame"}, {"frame_id", frame_id}, {"frame_no", frame_no}, {"keyframe", keyframe},
             {"bytes", bytes.size()}, {"packets", count}, {"fec", fec}, {"symbols", fountain}, {"sent", sent}, {"lost", lost}});
  }
  return true;
}

}  // namespace sim
