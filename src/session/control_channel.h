#pragma once
#include "app/connection_params.h"

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <system_error>
#include <string>
#include <vector>

namespace ov {

// The three per-session keys received in session_ready (32 bytes each when valid).
struct SessionKeys {
  std::vector<std::uint8_t> video;
  std::vector<std::uint8_t> audio;
  std::vector<std::uint8_t> input;
};

// Connection budget of the handshake. The defaults are the product's; tests
// and the demo may shorten them (OV_CONNECT_ATTEMPTS, OV_CONNECT_RETRY_MS).
struct HandshakeBudget {
  using Resolve = std::function<std::vector<asio::ip::tcp::endpoint>(const std::string& host, std::uint16_t port,
                                                                      std::error_code& ec)>;

  int attempts = 15;
  std::chrono::milliseconds retry_pause{2000};
  std::chrono::milliseconds step_deadline{5000};
  // Asked between attempts and every kPollInterval during each wait, on the
  // handshake's thread; false ends the attempt at once (user quit, signal).
  std::function<bool()> keep_going;
  // Name lookup; empty: getaddrinfo. It runs on a helper thread of its own,
  // so a lookup that hangs is abandoned when step_deadline passes.
  Resolve resolve;

  static constexpr std::chrono::milliseconds kPollInterval{50};
  static HandshakeBudget from_environment();
};

// The longest control line accepted from the agent (the protocol's lines are
// a few hundred bytes); a longer one is dropped and counted.
inline constexpr std::size_t kMaxControlLineBytes = 64 * 1024;

// The TCP control channel to the agent: the handshake that authenticates
// with the session token and receives the keys, then a strand-serialised
// write queue for small JSON control messages. After the handshake the
// receiving side belongs to the stats reporter, which reads on this
// channel's strand: every read, write and close of the socket runs there;
// other threads look only at the atomic open flag.
class ControlChannel {
 public:
  using Strand = asio::strand<asio::io_context::executor_type>;
  static constexpr std::size_t kMaxQueued = 64;

  explicit ControlChannel(asio::io_context& io);

  // Runs on the calling thread, which runs `io` itself until each step is
  // done; no other thread may be running `io` yet.
  bool handshake(const ConnectionParams& params, SessionKeys& keys,
                 const HandshakeBudget& budget = HandshakeBudget{});

  // Queues one message (the line feed is added here). Callable from any
  // thread; never blocks on the network; dropped once the channel failed.
  void send(const std::string& text);

  // Shuts the socket down in both directions and closes it (errors ignored),
  // on the strand while I/O threads run it (waiting briefly for that), else
  // at once.
  void close();
  // Tells the channel whether other threads now run the I/O context.
  void set_io_threads_running(bool running) { io_threads_running_.store(running); }

  std::shared_ptr<asio::ip::tcp::socket> socket() const { return socket_; }
  const Strand& strand() const { return strand_; }
  bool is_open() const { return open_.load(); }
  bool send_failed() const { return send_failed_.load(); }
  // Lines over kMaxControlLineBytes dropped by the handshake.
  std::uint64_t oversized_lines() const { return oversized_lines_.load(); }
  // The last handshake ended because keep_going said so.
  bool aborted() const { return aborted_; }
  std::uint64_t dropped_total() const { return dropped_total_.load(); }

 private:
  bool connect_with_retries(const ConnectionParams& params, const std::vector<asio::ip::tcp::endpoint>& addrs,
                            const HandshakeBudget& budget);
  bool resolve(const ConnectionParams& params, const HandshakeBudget& budget,
               std::vector<asio::ip::tcp::endpoint>& out);
  bool pause(const HandshakeBudget& budget, std::chrono::milliseconds how_long);
  void enqueue(std::shared_ptr<const std::string> message);
  void write_next();

  asio::io_context& io_;
  std::shared_ptr<asio::ip::tcp::socket> socket_;
  Strand strand_;
  std::deque<std::shared_ptr<const std::string>> write_queue_;  // on strand_
  bool writing_ = false;                                         // on strand_
  bool aborted_ = false;
  std::atomic<bool> send_failed_{false};
  std::atomic<bool> open_{false};
  std::atomic<bool> io_threads_running_{false};
  std::atomic<std::uint64_t> oversized_lines_{0};
  std::atomic<std::uint64_t> dropped_total_{0};
};

// Standard Base64 (with padding, nothing ignored); empty on invalid text.
std::vector<std::uint8_t> decode_key_base64(const std::string& text);

}  // namespace ov
