#pragma once
// Measures the client's view of the stream (ping round trip, video packet
// loss and jitter, decoded frame rate) and reports it every 100 ms as a
// "stats" control message and through the on_stats callback. After the
// handshake it is the only reader of the control socket (it takes the pongs);
// its reads run on the socket's owner strand, lines longer than
// kMaxControlLineBytes are dropped, counted and reported as a failure of the
// control channel.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "session/stats_window.h"
#include "transport/client_stats.h"

namespace ov {

class StatsReporter : public std::enable_shared_from_this<StatsReporter> {
 public:
  static constexpr int kStatsIntervalMs = 100;
  static constexpr int kPingIntervalMs = 300;

  // Must be owned by a std::shared_ptr before start().
  explicit StatsReporter(asio::io_context& io);
  StatsReporter(const StatsReporter&) = delete;
  StatsReporter& operator=(const StatsReporter&) = delete;

  using Strand = asio::strand<asio::io_context::executor_type>;

  // Configure before start(). `owner` is the strand that owns the socket:
  // every read is started and completed on it.
  void set_socket(std::shared_ptr<asio::ip::tcp::socket> socket, const Strand& owner) {
    socket_ = std::move(socket);
    socket_strand_.emplace(owner);
  }
  // Called once, on the socket's strand, when the reader meets a line it must
  // refuse; the session ends on it.
  void set_on_failure(std::function<void(const std::string&)> on_failure) { on_failure_ = std::move(on_failure); }
  void set_send(std::function<void(std::string)> send) { send_ = std::move(send); }
  void set_on_stats(std::function<void(const ClientStats&)> on_stats) { on_stats_ = std::move(on_stats); }

  void start();
  void stop();

  // One stored video data packet of a frame with packet_count packets.
  void on_video_packet(std::uint32_t frame_id, std::uint16_t packet_count);
  // One decoded and presented frame.
  void add_decoded_frame() { frames_decoded_.fetch_add(1, std::memory_order_relaxed); }

  float smoothed_rtt_ms() const { return smoothed_rtt_ms_.load(std::memory_order_relaxed); }
  float latest_fps() const { return latest_fps_.load(std::memory_order_relaxed); }
  float latest_loss_pct() const { return latest_loss_pct_.load(std::memory_order_relaxed); }
  float latest_jitter_ms() const { return latest_jitter_ms_.load(std::memory_order_relaxed); }
  bool started() const { return started_.load(); }
  std::uint64_t oversized_lines() const { return oversized_lines_.load(); }

 private:
  void send_ping();
  void arm_ping();
  void arm_stats();
  void tick();
  void read_next();
  void on_line(const std::string& line);

  asio::strand<asio::io_context::executor_type> strand_;  // serialises the two timers
  asio::steady_timer stats_timer_;
  asio::steady_timer ping_timer_;
  std::shared_ptr<asio::ip::tcp::socket> socket_;
  std::optional<Strand> socket_strand_;
  std::atomic<bool> socket_open_{false};  // cleared when the reader sees the socket end
  std::atomic<std::uint64_t> oversized_lines_{0};
  std::function<void(const std::string&)> on_failure_;
  std::function<void(std::string)> send_;
  std::function<void(const ClientStats&)> on_stats_;
  std::string read_buffer_;

  RttSmoother rtt_;  // written by the reader only
  std::atomic<float> smoothed_rtt_ms_{0.0f};
  std::atomic<std::uint64_t> last_ping_us_{0};

  std::mutex loss_mutex_;
  LossWindow loss_;
  std::mutex jitter_mutex_;
  JitterWindow jitter_;

  std::atomic<std::uint32_t> frames_decoded_{0};
  std::int64_t last_tick_ns_ = 0;
  std::atomic<float> latest_fps_{0.0f};
  std::atomic<float> latest_loss_pct_{0.0f};
  std::atomic<float> latest_jitter_ms_{0.0f};
  std::atomic<bool> started_{false};
};

}  // namespace ov
