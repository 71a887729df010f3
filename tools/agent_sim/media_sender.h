#pragma once
// The agent's video sender: waits for the client's hole-punch probes on its
// probe port and sends each frame to the address they came from, as
// encrypted 22-byte-header datagrams with XOR parity and Wirehair fountain
// symbols (a fixed number per frame, or adaptive: as many as the loss the
// client reports calls for). Impairments for tests are seeded, so a run is
// repeatable.
#include <asio.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace sim {

struct VideoImpairments {
  double loss = 0.0;                 // probability that a datagram is lost
  std::uint32_t burst_every = 0;     // every N datagrams a burst of losses starts (0: none)
  std::uint32_t burst_length = 0;    // datagrams lost per burst
  double burst_chance = 0.0;         // probability that a datagram starts a burst (random bursts)
  std::uint32_t reorder_window = 0;  // datagrams shuffled within runs of this many (0/1: in order)
  double duplicate = 0.0;            // probability that a datagram is sent twice
  double corrupt = 0.0;              // probability of one flipped ciphertext byte
  double truncate = 0.0;             // probability of cutting a datagram below the 38-byte minimum
  double oversize = 0.0;             // probability of growing a datagram past 1200 bytes
  std::uint32_t jump_after = 0;      // after this many frames the frame id jumps (0: never)
  std::uint32_t jump_by = 0;
  std::set<std::uint32_t> drop_frames;    // frames (counted from 0 in send order) lost entirely
  std::set<std::uint16_t> drop_indices;   // these data packets of every multi-packet frame are lost
  std::uint64_t seed = 1;
};

struct SenderConfig {
  bool xor_fec = true;
  std::uint32_t fountain_symbols = 0;  // per frame (fixed mode), at most 128
  // Adaptive mode: the number of symbols follows the loss the client reports
  // (report_loss) instead of fountain_symbols.
  bool adaptive_fec = false;
  // Frames that fit in one datagram are sent as two halves with their XOR
  // parity, so a lost datagram of theirs is repaired too (a one-packet frame
  // cannot be repaired).
  bool split_small = false;
  std::uint32_t first_frame_id = 1;
  bool report_frames = false;
  // Header bytes 14..21 carry the send time (monotonic clock, microseconds)
  // instead of the datagram counter, so a receiver on the same machine can
  // measure its latency from the agent's send to its own present.
  bool stamp_send_time = false;
  // Frames start this long after the first probe (0: at once), so a client
  // still setting up its window is not measured.
  std::uint32_t start_delay_ms = 0;
  VideoImpairments impair;
};

class MediaSender {
 public:
  using Events = std::function<void(const nlohmann::json&)>;

  static constexpr std::size_t kHeader = 22;
  static constexpr std::size_t kTag = 16;
  static constexpr std::size_t kMaxPayload = 1162;

  // Binds the probe port (0 = any) on `bind`; throws on failure.
  MediaSender(asio::io_context& io, const asio::ip::address& bind, std::uint16_t probe_port,
              const std::array<std::uint8_t, 32>& key, SenderConfig config, Events events);
  ~MediaSender();
  MediaSender(const MediaSender&) = delete;
  MediaSender& operator=(const MediaSender&) = delete;

  void start();  // starts taking probes
  void stop();
  bool has_peer() const;
  // A peer is known and the start delay since its first probe has passed.
  bool ready_to_send() const;
  std::uint16_t port() const;

  // Splits, encrypts, protects and sends one frame; false while no client
  // has probed yet (nothing is sent then).
  bool send_frame(const std::vector<std::uint8_t>& bytes, bool keyframe);

  // The client's latest video loss figure (percent), from its statistics.
  void report_loss(double percent);
  // The highest loss the client reported over the last second (percent).
  double reported_loss() const;
  // Fountain symbols sent with a frame of `packets` data packets.
  std::uint32_t fountain_count(std::size_t packets) const;
  // Adaptive amount: enough symbols that, at `loss_percent` random loss, a
  // frame of `packets` data packets plus its symbols still arrives with at
  // least one block to spare in about 99 % of frames; never more than the
  // frame's own packet count (nor 128).
  static std::uint32_t adaptive_symbols(std::size_t packets, double loss_percent);

  std::uint64_t frames_sent() const { return frames_sent_; }
  std::uint64_t datagrams_sent() const { return datagrams_sent_; }
  std::uint64_t datagrams_lost() const { return datagrams_lost_; }
  std::uint64_t probes_accepted() const { return probes_accepted_; }
  std::uint64_t probes_rejected() const { return probes_rejected_; }

 private:
  void receive_probe();
  std::vector<std::uint8_t> seal(std::uint32_t frame_id, std::uint16_t index, std::uint16_t count, std::uint8_t flags,
                                 std::uint8_t fec_group, const std::uint8_t* payload, std::size_t n);
  void add_fountain(std::vector<std::vector<std::uint8_t>>& out, std::uint32_t frame_id,
                    const std::vector<std::vector<std::uint8_t>>& payloads, std::uint8_t key_flag);
  bool chance(double p);

  asio::ip::udp::socket socket_;
  std::array<std::uint8_t, 32> key_;
  SenderConfig config_;
  Events events_;

  mutable std::mutex peer_mutex_;
  std::optional<asio::ip::udp::endpoint> peer_;
  std::chrono::steady_clock::time_point peer_since_;
  std::array<std::uint8_t, 64> probe_buf_{};
  asio::ip::udp::endpoint probe_from_;

  std::mutex send_mutex_;  // one frame at a time
  std::mt19937_64 rng_;
  std::uint32_t next_frame_id_;
  std::uint32_t word0_ = 0;  // datagram sequence: keeps every nonce unique
  std::uint64_t datagram_counter_ = 0;
  std::uint32_t burst_left_ = 0;

  mutable std::mutex loss_mutex_;
  // The last second of reports (10 per second). Until the client's first
  // reports arrive, adaptive mode assumes 5 % loss: the first keyframe,
  // which everything after it depends on, is well protected.
  std::array<double, 10> loss_reports_{5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
  std::size_t loss_next_ = 0;

  std::atomic<std::uint64_t> frames_sent_{0};
  std::atomic<std::uint64_t> datagrams_sent_{0};
  std::atomic<std::uint64_t> datagrams_lost_{0};
  std::atomic<std::uint64_t> probes_accepted_{0};
  std::atomic<std::uint64_t> probes_rejected_{0};
};

}  // namespace sim
