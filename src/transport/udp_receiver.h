#pragma once
// One local UDP socket on which an agent's media datagrams arrive (video or
// audio), and the hole-punch probes sent from that same socket to the agent.
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace ov {

class UdpReceiver : public std::enable_shared_from_this<UdpReceiver> {
 public:
  using PacketHandler = std::function<void(const std::uint8_t*, std::size_t, const asio::ip::udp::endpoint&)>;

  static constexpr std::size_t kSlotBytes = 2048;
  static constexpr std::size_t kMinDatagram = 22;
  static constexpr int kReceiveBufferBytes = 2 * 1024 * 1024;
  static constexpr int kProbeIntervalMs = 500;
  static constexpr int kProbeSteadyIntervalMs = 5000;
  // Per-datagram and receive-error lines: the first few, then every Nth with
  // the count. A receive that keeps failing is retried after a pause that
  // doubles from kRetryMinMs up to kRetryMaxMs, never at once.
  static constexpr std::uint64_t kLogFirst = 3;
  static constexpr std::uint64_t kLogEvery = 1000;
  static constexpr int kRetryMinMs = 1;
  static constexpr int kRetryMaxMs = 1000;

  // Opens an IPv4 socket bound to 0.0.0.0:port; throws std::runtime_error
  // naming the failed step ("open", "bind", "set_option"). Must be owned by a
  // std::shared_ptr before start() (pending receives keep it alive).
  UdpReceiver(asio::io_context& io, std::uint16_t port);
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  // Probe token: the first 8 bytes of the stream's key; fewer than 8 bytes
  // (or none) gives a magic-only probe.
  void set_probe_token(const std::uint8_t* bytes, std::size_t len);
  void start_probing(const std::string& host, std::uint16_t port);
  // Replace before start(); the handler runs on this receiver's strand.
  void set_packet_handler(PacketHandler handler);
  void start();
  void stop();

  asio::ip::udp::socket& socket() { return socket_; }
  std::uint16_t local_port() const;
  std::uint64_t packets_received() const { return packets_received_.load(std::memory_order_relaxed); }
  std::uint64_t bytes_received() const { return bytes_received_.load(std::memory_order_relaxed); }
  // Datagrams longer than a slot, dropped.
  std::uint64_t oversized_dropped() const { return oversized_.load(std::memory_order_relaxed); }
  std::uint64_t receive_errors() const { return receive_errors_.load(std::memory_order_relaxed); }
  // The receive buffer the kernel granted (what SO_RCVBUF reads back, halved:
  // Linux reports twice the payload it allows).
  int receive_buffer_bytes() const { return receive_buffer_bytes_; }

  // Test seam, set before start(): consulted before each receive; an error it
  // returns completes that receive at once, as a failing socket would.
  void set_receive_fault(std::function<std::error_code()> fault) { receive_fault_ = std::move(fault); }

  // One synchronous datagram; failures come back as the error code, never as
  // an exception. A non-blocking socket reports would_block at once.
  template <typename ConstBufferSequence>
  static std::error_code send_to(asio::ip::udp::socket& socket, const ConstBufferSequence& buffers,
                                 const asio::ip::udp::endpoint& destination) noexcept {
    std::error_code ec;
    try {
      socket.send_to(buffers, destination, 0, ec);
    } catch (const std::exception&) {
      ec = std::make_error_code(std::errc::io_error);
    }
    return ec;
  }

 private:
  struct Slot {
    // One spare byte: where the system cuts an over-long datagram to the
    // buffer without saying so (Windows), a full buffer tells it apart from
    // a datagram that fits exactly.
    std::array<std::uint8_t, kSlotBytes + 1> data{};
    asio::ip::udp::endpoint sender;
  };

  void post_receive();
  void on_receive(std::size_t slot, const std::error_code& ec, std::size_t bytes);
  void on_receive_error(const std::error_code& ec);
  void set_receive_buffer(std::uint16_t port);
  void send_probe_now(bool first, const std::string& host, std::uint16_t port);
  void arm_probe_timer(int delay_ms);

  asio::io_context& io_;
  asio::ip::udp::socket socket_;
  asio::strand<asio::io_context::executor_type> strand_;
  std::array<Slot, 2> slots_;
  std::size_t current_slot_ = 0;
  PacketHandler handler_;
  std::atomic<std::uint64_t> packets_received_{0};
  std::atomic<std::uint64_t> bytes_received_{0};
  std::atomic<bool> receiving_{false};
  bool started_ = false;
  std::function<std::error_code()> receive_fault_;
  std::atomic<std::uint64_t> oversized_{0};
  std::atomic<std::uint64_t> receive_errors_{0};
  int consecutive_errors_ = 0;  // on the strand
  int receive_buffer_bytes_ = 0;
  asio::steady_timer retry_timer_;  // on the strand

  std::mutex probe_mutex_;  // the timer is re-armed on the strand and cancelled by stop()
  std::unique_ptr<asio::steady_timer> probe_timer_;
  asio::ip::udp::endpoint probe_target_;
  int probe_interval_ms_ = kProbeIntervalMs;
  std::atomic<bool> probing_{false};
  std::array<std::uint8_t, 12> probe_{};
  std::size_t probe_len_ = 4;
};

}  // namespace ov
