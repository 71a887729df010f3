#pragma once
#include "transport/client_stats.h"
#include "transport/input_event.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ov {

inline constexpr std::size_t kInputDatagramSize = 56;  // nonce 12 + event 28 + tag 16

// Encrypts input events with the input key and sends them, one datagram per
// event, to the agent's input port. State changes (buttons, wheel, keys) and
// keyframe requests leave twice, byte-identical; motion and statistics once.
// Sends never block and never throw.
class InputSender {
 public:
  // Opens an IPv4 UDP socket bound to 0.0.0.0:0; throws std::runtime_error
  // naming "open" or "bind" on failure.
  explicit InputSender(asio::io_context& io);
  ~InputSender();
  InputSender(const InputSender&) = delete;
  InputSender& operator=(const InputSender&) = delete;

  // Resolves host:port (IPv4), marks the socket CS7 and makes it
  // non-blocking. False (with a log line) when the name does not resolve.
  bool connect(const std::string& host, std::uint16_t port);
  // Takes the 32-byte input key; any other length is refused and logged.
  bool set_key(const std::uint8_t* key, std::size_t len);

  void send_events(const std::vector<InputEvent>& events);
  void send_keyframe_request();
  // The kind-8 statistics record; dropped silently without key or connection.
  void send_stats(const ClientStats& stats, std::uint64_t lost_frames,
                  bool waiting_for_keyframe);
  void stop();

  std::uint64_t packets_sent() const { return packets_sent_.load(); }
  bool running() const { return running_.load(); }
  std::uint16_t local_port() const;

  // The kind-8 record for these figures (timestamp and sequence left 0).
  static InputEvent make_stats_event(const ClientStats& stats, std::uint64_t lost_frames,
                                     bool waiting_for_keyframe);
  // Converts one statistic to its unsigned 16-bit wire value.
  static std::uint16_t stat_to_u16(float value);

 private:
  struct Shared {
    explicit Shared(asio::io_context& io) : socket(io) {}
    asio::ip::udp::socket socket;
    std::mutex send_mutex;
  };

  void send_one(const InputEvent& event, bool twice);
  void send_datagram(const std::uint8_t* data, std::size_t len);

  asio::io_context& io_;
  std::shared_ptr<Shared> shared_;
  asio::ip::udp::endpoint destination_;
  std::array<std::uint8_t, 32> key_{};
  std::atomic<bool> key_set_{false};
  std::atomic<std::uint64_t> packets_sent_{0};
  std::atomic<std::uint16_t> next_sequence_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> key_warning_logged_{false};
};

}  // namespace ov
