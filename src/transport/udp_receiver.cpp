#include "transport/udp_receiver.h"

#include <asio/bind_executor.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <spdlog/spdlog.h>

#include "platform/socket_options.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ov {

namespace {

[[noreturn]] void fail_step(const char* step, const std::error_code& ec) {
  throw std::runtime_error(std::string("UdpReceiver: ") + step + " failed: " + ec.message());
}

}  // namespace

UdpReceiver::UdpReceiver(asio::io_context& io, std::uint16_t port)
    : io_(io), socket_(io), strand_(asio::make_strand(io)), retry_timer_(strand_) {
  std::memcpy(probe_.data(), "OVP1", 4);
  std::error_code ec;
  socket_.open(asio::ip::udp::v4(), ec);
  if (ec) fail_step("open", ec);
  socket_.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), port), ec);
  if (ec) fail_step("bind", ec);
  set_receive_buffer(port);
  // An ICMP port-unreachable must not fail later receives (Windows turns it
  // into WSAECONNRESET unless told not to; Linux never does on an unconnected
  // socket). A stray ECONNREFUSED or reset is still treated as the stale-ICMP
  // case in the receive loop.
  if (ignore_udp_connection_reset(static_cast<NativeSocket>(socket_.native_handle()))) {
    spdlog::debug("UdpReceiver: SIO_UDP_CONNRESET disabled on port {}", port);
  } else {
    spdlog::warn("UdpReceiver: SIO_UDP_CONNRESET could not be disabled on port {}", port);
  }
  spdlog::info("UdpReceiver: bound to port {}", port);
}

// SO_RCVBUF is silently capped at net.core.rmem_max (212,992 bytes on a
// stock Debian); SO_RCVBUFFORCE passes the cap where the process may. The
// size granted is read back and a shortfall is said once.
void UdpReceiver::set_receive_buffer(std::uint16_t port) {
  const auto handle = static_cast<NativeSocket>(socket_.native_handle());
  if (!force_receive_buffer(handle, kReceiveBufferBytes)) {
    std::error_code ec;
    socket_.set_option(asio::socket_base::receive_buffer_size(kReceiveBufferBytes), ec);
    if (ec) fail_step("set_option", ec);
  }
  receive_buffer_bytes_ = granted_receive_buffer(handle);
  if (receive_buffer_bytes_ < kReceiveBufferBytes) {
    spdlog::warn(
        "UdpReceiver: receive buffer on port {} is {} bytes, not the {} asked for — raise net.core.rmem_max "
        "(sysctl -w net.core.rmem_max={})",
        port, receive_buffer_bytes_, kReceiveBufferBytes, kReceiveBufferBytes);
  }
}

UdpReceiver::~UdpReceiver() {
  probing_ = false;
  try {
    if (probe_timer_) probe_timer_->cancel();
  } catch (const std::exception&) {
    // nothing left to stop
  }
  std::error_code ec;
  socket_.close(ec);
}

std::uint16_t UdpReceiver::local_port() const {
  std::error_code ec;
  const auto ep = socket_.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void UdpReceiver::set_probe_token(const std::uint8_t* bytes, std::size_t len) {
  std::memcpy(probe_.data(), "OVP1", 4);
  if (bytes != nullptr && len >= 8) {
    std::memcpy(probe_.data() + 4, bytes, 8);
    probe_len_ = 12;
  } else {
    probe_len_ = 4;
    spdlog::warn("UdpReceiver: probe token missing/short — using magic-only probe");
  }
}

void UdpReceiver::set_packet_handler(PacketHandler handler) { handler_ = std::move(handler); }

void UdpReceiver::start() {
  if (started_) return;
  started_ = true;
  receiving_ = true;
  spdlog::info("UdpReceiver: starting async receive loop");
  post_receive();
}

void UdpReceiver::post_receive() {
  const std::size_t slot = current_slot_;
  auto self = shared_from_this();
  if (receive_fault_) {
    if (const std::error_code fault = receive_fault_()) {
      asio::post(strand_, [self, slot, fault] { self->on_receive(slot, fault, 0); });
      return;
    }
  }
  // The full-length flag (MSG_TRUNC on Linux): the length reported is the
  // datagram's own, so one longer than the slot is seen as such instead of
  // arriving cut short. Without it (Windows) the spare byte of the slot
  // shows that a datagram was cut.
  socket_.async_receive_from(asio::buffer(slots_[slot].data), slots_[slot].sender, kReceiveFullLengthFlag,
                             asio::bind_executor(strand_, [self, slot](const std::error_code& ec, std::size_t n) {
                               self->on_receive(slot, ec, n);
                             }));
}

void UdpReceiver::on_receive(std::size_t slot, const std::error_code& ec, std::size_t bytes) {
  // The other slot takes the next datagram while this one is processed, so
  // the bytes can be handed out in place.
  const Slot& done = slots_[slot];
  const asio::ip::udp::endpoint sender = done.sender;
  current_slot_ = slot ^ 1;

  if (ec && ec != asio::error::connection_refused && ec != asio::error::connection_reset) {
    if (ec != asio::error::operation_aborted) on_receive_error(ec);
    return;
  }
  consecutive_errors_ = 0;
  if (receiving_) post_receive();
  if (ec) {
    spdlog::debug("UdpReceiver: WSAECONNRESET (stale ICMP) - resuming");
    return;
  }
  if (bytes > kSlotBytes) {
    const std::uint64_t n = oversized_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n > kLogFirst && n % kLogEvery != 0) return;
    if (kReceiveFullLengthFlag == 0) {  // the length seen is the buffer's, not the datagram's
      spdlog::warn("UdpReceiver: datagram longer than the {}-byte slot, dropped (total={})", kSlotBytes, n);
    } else {
      spdlog::warn("UdpReceiver: datagram of {} bytes does not fit the {}-byte slot, dropped (total={})", bytes,
                   kSlotBytes, n);
    }
    return;
  }
  if (bytes < kMinDatagram) {
    spdlog::trace("UdpReceiver: runt packet ({} bytes), dropping", bytes);
    return;
  }
  packets_received_.fetch_add(1, std::memory_order_relaxed);
  bytes_received_.fetch_add(bytes, std::memory_order_relaxed);
  if (handler_) handler_(done.data.data(), bytes, sender);
}

// A failing socket is asked again after a pause, not at once: a persistent
// error must not turn into a busy loop of receives and log lines.
void UdpReceiver::on_receive_error(const std::error_code& ec) {
  const std::uint64_t n = receive_errors_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n <= kLogFirst || n % kLogEvery == 0) spdlog::warn("UdpReceiver: recv error: {} (errors={})", ec.message(), n);
  if (!receiving_) return;
  const int shift = std::min(consecutive_errors_++, 10);
  const int delay_ms = std::min(kRetryMaxMs, kRetryMinMs << shift);
  retry_timer_.expires_after(std::chrono::milliseconds(delay_ms));
  auto self = shared_from_this();
  retry_timer_.async_wait(asio::bind_executor(strand_, [self](const std::error_code& timer_ec) {
    if (!timer_ec && self->receiving_) self->post_receive();
  }));
}

void UdpReceiver::start_probing(const std::string& host, std::uint16_t port) {
  try {
    asio::ip::udp::resolver resolver(io_);
    std::error_code ec;
    auto results = resolver.resolve(asio::ip::udp::v4(), host, std::to_string(port), ec);
    if (ec || results.empty()) {
      spdlog::warn("UdpReceiver: probe resolve failed for {}:{} — {}", host, port,
                   ec ? ec.message() : std::string("no endpoint"));
      return;
    }
    probe_target_ = results.begin()->endpoint();
    probe_interval_ms_ = kProbeIntervalMs;
    probing_ = true;
    {
      std::lock_guard lock(probe_mutex_);
      probe_timer_ = std::make_unique<asio::steady_timer>(strand_);
    }
    spdlog::info("UdpReceiver: starting probe loop → {}:{} every {}ms", host, port, kProbeIntervalMs);
    send_probe_now(true, host, port);
    arm_probe_timer(kProbeIntervalMs);
  } catch (const std::exception& e) {
    spdlog::warn("UdpReceiver: probe loop start exception: {}", e.what());
  }
}

void UdpReceiver::send_probe_now(bool first, const std::string& host, std::uint16_t port) {
  const std::error_code ec = send_to(socket_, asio::buffer(probe_.data(), probe_len_), probe_target_);
  if (first) {
    if (ec) {
      spdlog::warn("UdpReceiver: first probe send failed: {}", ec.message());
    } else {
      spdlog::info("UdpReceiver: sent hole-punch probe → {}:{}", host, port);
    }
  } else if (ec) {
    spdlog::debug("UdpReceiver: probe send error: {}", ec.message());
  } else {
    spdlog::trace("UdpReceiver: probe sent (pkts_rx={})", packets_received());
  }
}

void UdpReceiver::arm_probe_timer(int delay_ms) {
  std::lock_guard lock(probe_mutex_);
  if (!probing_) return;
  probe_timer_->expires_after(std::chrono::milliseconds(delay_ms));
  // A weak reference: an abandoned receiver ends its probe loop.
  std::weak_ptr<UdpReceiver> weak = weak_from_this();
  probe_timer_->async_wait([weak](const std::error_code& ec) {
    auto self = weak.lock();
    if (!self || ec || !self->probing_) return;
    self->send_probe_now(false, {}, 0);
    self->probe_interval_ms_ = self->packets_received() > 0 ? kProbeSteadyIntervalMs : kProbeIntervalMs;
    self->arm_probe_timer(self->probe_interval_ms_);
  });
}

void UdpReceiver::stop() {
  if (!receiving_.exchange(false)) return;
  probing_ = false;
  {
    std::lock_guard lock(probe_mutex_);
    if (probe_timer_) {
      try {
        probe_timer_->cancel();
      } catch (const std::exception& e) {
        throw std::runtime_error(std::string("UdpReceiver: cancel failed: ") + e.what());
      }
    }
  }
  if (auto self = weak_from_this().lock()) asio::post(strand_, [self] { self->retry_timer_.cancel(); });
  std::error_code ec;
  socket_.cancel(ec);
  if (ec) spdlog::debug("UdpReceiver: cancel: {}", ec.message());
  spdlog::info("UdpReceiver: stopped (pkts={}, bytes={})", packets_received(), bytes_received());
}

}  // namespace ov
