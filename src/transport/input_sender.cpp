/*
 * Encrypts input events and sends them as UDP datagrams to one destination. The constructor opens
 * a socket bound to a port chosen by the system. connect resolves the destination and marks the
 * sender running. Nothing is sent until set_key has also succeeded, and events that arrive before
 * then are dropped. The socket and its mutex live in a shared object, so the close posted by stop
 * can outlive the sender.
 */
#include "transport/input_sender.h"

#include "platform/clock.h"
#include "platform/socket_options.h"
#include "transport/decryption.h"

#include <asio/error.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace ov {

// Ties this file's record and datagram sizes to the constants used by encrypt_input_event.
static_assert(kInputDatagramSize == kInputDatagramBytes && kInputEventSize == kInputEventBytes);

namespace {

bool sent_twice(std::uint8_t kind) {
  // Mouse motion and statistics are sent once. The kinds listed here go out twice as the same
  // datagram, so both copies share one sequence number.
  return kind == kInputMouseButtons || kind == kInputMouseWheel || kind == kInputKeyDown ||
         kind == kInputKeyUp || kind == kInputKeyframeRequest;
}

}  // namespace

InputSender::InputSender(asio::io_context& io) : io_(io), shared_(std::make_shared<Shared>(io)) {
  // A libsodium failure is only logged, and construction continues.
  if (sodium_init() < 0) spdlog::critical("InputSender: libsodium initialization failed");
  asio::error_code ec;
  shared_->socket.open(asio::ip::udp::v4(), ec);
  if (ec) throw std::runtime_error("InputSender: socket open failed: " + ec.message());
  shared_->socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (ec) throw std::runtime_error("InputSender: socket bind failed: " + ec.message());
}

InputSender::~InputSender() { stop(); }

std::uint16_t InputSender::local_port() const {
  asio::error_code ec;
  auto ep = shared_->socket.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

bool InputSender::connect(const std::string& host, std::uint16_t port) {
  asio::ip::udp::resolver resolver(io_);
  asio::error_code ec;
  auto results = resolver.resolve(asio::ip::udp::v4(), host, std::to_string(port), ec);
  if (ec || results.empty()) {
    spdlog::error("InputSender: resolve {}:{} failed: {}", host, port,
                  ec ? ec.message() : std::string("no endpoints"));
    return false;
  }
  // Only the first resolved endpoint is used.
  destination_ = results.begin()->endpoint();
  {
    std::lock_guard<std::mutex> lock(shared_->send_mutex);
    int tos = 0xE0;  // DSCP 56 (CS7); best effort, the result is ignored
    set_type_of_service(static_cast<NativeSocket>(shared_->socket.native_handle()), tos);
  }
  running_.store(true);
  // In non-blocking mode, send_to reports would_block when the send buffer is full instead of
  // waiting.
  shared_->socket.non_blocking(true, ec);
  if (ec) throw std::runtime_error("InputSender: socket non_blocking failed: " + ec.message());
  spdlog::info("InputSender: connected to {}:{} (DSCP=CS7)", host, port);
  return true;
}

bool InputSender::set_key(const std::uint8_t* key, std::size_t len) {
  // The key must be exactly key_.size() bytes long.
  if (key == nullptr || len != key_.size()) {
    spdlog::error("InputSender: invalid key length {}", len);
    return false;
  }
  std::memcpy(key_.data(), key, key_.size());
  // The flag is set only after the key bytes are copied.
  key_set_.store(true);
  spdlog::info("InputSender: encryption key set");
  return true;
}

void InputSender::send_events(const std::vector<InputEvent>& events) {
  for (const InputEvent& event : events) {
    // running_ is checked for every event, so a stop in the middle of a batch drops the rest of
    // the batch.
    if (!running_.load()) continue;
    if (!key_set_.load()) {
      // exchange ensures the warning is logged only once.
      if (!key_warning_logged_.exchange(true))
        spdlog::error("InputSender: encryption key not set — dropping input events");
      continue;
    }
    send_one(event, sent_twice(event.kind()));
  }
}

void InputSender::send_keyframe_request() {
  if (!running_.load() || !key_set_.load()) return;
  send_one(InputEvent::keyframe_request(now_us()), true);
}

void InputSender::send_stats(const ClientStats& stats, std::uint64_t lost_frames,
                             bool waiting_for_keyframe) {
  if (!running_.load() || !key_set_.load()) return;
  InputEvent e = make_stats_event(stats, lost_frames, waiting_for_keyframe);
  // make_stats_event leaves the timestamp at 0, so it is stamped here at send time.
  e.set_timestamp_us(now_us());
  send_one(e, false);
}

std::uint16_t InputSender::stat_to_u16(float value) {
  // Values that are not positive, including NaN, become 0. Values of 65535 or more saturate, and
  // everything else rounds half up: 12.4 gives 12 and 12.5 gives 13.
  if (!(value > 0.0f)) return 0;  // also NaN
  if (value >= 65535.0f) return 65535;
  return static_cast<std::uint16_t>(value + 0.5f);
}

InputEvent InputSender::make_stats_event(const ClientStats& stats, std::uint64_t lost_frames,
                                         bool waiting_for_keyframe) {
  InputEvent e = InputEvent::of_kind(kInputClientStats, 0);
  // Loss is capped at 100% and sent in hundredths. For example, 2.37% becomes 237.
  e.put_u16(12, stat_to_u16(std::min(stats.packet_loss_pct, 100.0f) * 100.0f));
  e.put_u16(14, stat_to_u16(stats.rtt_ms));
  // Frame rate and jitter are sent in tenths. For example, 59.94 fps becomes 599.
  e.put_u16(16, stat_to_u16(stats.decoded_fps * 10.0f));
  e.put_u16(18, stat_to_u16(stats.jitter_ms * 10.0f));
  // The lost-frame count saturates at the largest 32-bit value rather than wrapping.
  e.put_u32(20, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                    lost_frames, std::numeric_limits<std::uint32_t>::max())));
  e.bytes[24] = waiting_for_keyframe ? 1 : 0;
  return e;
}

void InputSender::send_one(const InputEvent& event, bool twice) {
  InputEvent copy = event;
  // Each call takes the next value from the counter, and only its low 16 bits reach the wire. The
  // sequence is set on a copy because the caller's event is const.
  copy.set_sequence(next_sequence_.fetch_add(1));
  std::uint8_t plain[kInputEventSize];
  copy.write_to(plain);
  std::uint8_t datagram[kInputDatagramSize];
  encrypt_input_event(plain, key_.data(), datagram);  // outside the send mutex
  send_datagram(datagram, sizeof(datagram));
  if (twice) send_datagram(datagram, sizeof(datagram));
}

void InputSender::send_datagram(const std::uint8_t* data, std::size_t len) {
  asio::error_code ec;
  {
    std::lock_guard<std::mutex> lock(shared_->send_mutex);
    // After the close that stop posts has run, further sends return without doing anything.
    if (!shared_->socket.is_open()) return;
    shared_->socket.send_to(asio::buffer(data, len), destination_, 0, ec);
  }
  // Only successful sends are counted. A full buffer or any other error drops the datagram and is
  // logged only at trace level.
  if (!ec) {
    packets_sent_.fetch_add(1);
  } else if (ec == asio::error::would_block || ec == asio::error::try_again) {
    spdlog::trace("InputSender: send buffer full — dropping packet");
  } else {
    spdlog::trace("InputSender: send error: {}", ec.message());
  }
}

void InputSender::stop() {
  // exchange ensures only the first call posts a close, so the destructor calling stop after an
  // explicit stop does nothing more.
  if (!running_.exchange(false)) return;
  // The close runs on the I/O context; the shared state keeps the socket
  // alive until then even if this object is gone.
  asio::post(io_, [shared = shared_] {
    std::lock_guard<std::mutex> lock(shared->send_mutex);
    asio::error_code ignored;
    shared->socket.close(ignored);
  });
  spdlog::info("InputSender: stopped ({} packets sent)", packets_sent_.load());
}

}  // namespace ov
