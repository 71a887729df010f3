#pragma once
// Reassembles the video stream: authenticates and decrypts each datagram,
// collects the packets of every frame, repairs holes from FEC, and hands
// whole frames to the frame sink in frame-id order. After any loss it
// delivers no non-key frame until a keyframe got through and raises
// need_keyframe meanwhile.
#include <asio/ip/udp.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "transport/decryption.h"
#include "transport/fountain_codec.h"
#include "transport/frame_state.h"

namespace ov {

struct EncodedFrame {
  std::uint32_t frame_id = 0;
  std::vector<std::uint8_t> bytes;
  bool keyframe = false;
  std::uint64_t first_seen = 0;    // first packet of the frame stored
  std::uint64_t completed_at = 0;  // last missing packet arrived or was rebuilt
};

class Depacketizer {
 public:
  using FrameSink = std::function<void(std::uint32_t frame_id, std::vector<std::uint8_t>&& bytes, bool keyframe)>;
  // Receives whole frames with their assembly times; replaces FrameSink when set.
  using TimedFrameSink = std::function<void(EncodedFrame&& frame)>;
  using PacketObserver = std::function<void(std::uint32_t frame_id, std::uint16_t packet_count)>;
  using Clock = std::function<std::uint64_t()>;

  static constexpr std::size_t kMaxPending = 256;
  static constexpr std::uint64_t kMaxPendingBytes = 64ull << 20;
  static constexpr std::size_t kMaxFecEntries = 256;
  static constexpr std::size_t kMaxWithheld = 64;
  static constexpr std::uint64_t kMaxWithheldBytes = 8ull << 20;
  static constexpr std::size_t kDecryptBufferBytes = 1226;

  // fountain: the fountain-code seam (initialised here; null = XOR only);
  // clock: monotonic microseconds, ov::now_us when empty.
  explicit Depacketizer(std::unique_ptr<Decryption> decryption,
                        std::unique_ptr<FountainCodec> fountain = make_wirehair_codec(), Clock clock = {});
  Depacketizer(const Depacketizer&) = delete;
  Depacketizer& operator=(const Depacketizer&) = delete;

  // Set both before the first packet.
  void set_frame_sink(FrameSink sink) { sink_ = std::move(sink); }
  void set_timed_frame_sink(TimedFrameSink sink) { timed_sink_ = std::move(sink); }
  void set_packet_observer(PacketObserver observer) { observer_ = std::move(observer); }

  // The video receiver's packet handler.
  void on_packet(const std::uint8_t* data, std::size_t len, const asio::ip::udp::endpoint& from);
  // Gives up frames that stalled; called by the run loop on every pass.
  void check_stale();

  Decryption& decryption() { return *decryption_; }
  bool need_keyframe() const { return need_keyframe_.load(std::memory_order_acquire); }
  bool fountain_enabled() const { return fountain_enabled_; }

  std::uint64_t delivered() const { return delivered_.load(std::memory_order_relaxed); }
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  std::uint64_t decrypt_failures() const { return decrypt_failures_.load(std::memory_order_relaxed); }
  std::uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }
  std::uint64_t withheld_dropped() const { return withheld_dropped_.load(std::memory_order_relaxed); }
  std::uint64_t chain_broken() const { return chain_broken_.load(std::memory_order_relaxed); }
  std::uint64_t withheld_released() const { return withheld_released_.load(std::memory_order_relaxed); }
  std::uint64_t completed() const { return completed_.load(std::memory_order_relaxed); }
  // Packets of a pending frame that stored nothing: duplicate data packets,
  // repeated or surplus FEC entries, FEC packets of a one-packet frame,
  // fountain symbols that are not a whole block, FEC packets whose
  // packet_count differs from their frame's, payloads that would not fit in
  // the pending-byte limit.
  std::uint64_t ignored() const { return ignored_.load(std::memory_order_relaxed); }
  // Drops by cause and repairs, counted where they happen (never per good packet).
  std::uint64_t runt_dropped() const { return runt_dropped_.load(std::memory_order_relaxed); }
  std::uint64_t malformed_dropped() const { return malformed_dropped_.load(std::memory_order_relaxed); }
  std::uint64_t stale_dropped() const { return stale_dropped_.load(std::memory_order_relaxed); }
  std::uint64_t superseded_dropped() const { return superseded_dropped_.load(std::memory_order_relaxed); }
  std::uint64_t evicted() const { return evicted_.load(std::memory_order_relaxed); }
  std::uint64_t xor_repaired() const { return xor_repaired_.load(std::memory_order_relaxed); }
  std::uint64_t fountain_repaired() const { return fountain_repaired_.load(std::memory_order_relaxed); }
  std::size_t pending_frames() const;
  std::uint64_t pending_bytes() const;
  std::size_t withheld_frames() const;

 private:
  using Deliveries = std::vector<EncodedFrame>;
  using PendingMap = std::unordered_map<std::uint32_t, FrameState>;

  void process(const std::uint8_t* header, const std::uint8_t* payload, std::size_t payload_len, Deliveries& out,
               bool& stored_data);
  bool accept_frame_id(std::uint32_t frame_id);
  bool accept_fec(const FrameState& st, std::uint16_t count, std::uint8_t fec_group, std::size_t payload_len) const;
  void rebaseline(std::uint32_t frame_id);
  void evict_for_new_frame();
  // Evicts other frames than `keep` until `extra` more bytes fit in the
  // pending-byte limit; false when they cannot.
  bool make_room(std::uint64_t extra, std::uint32_t keep);
  bool evict_one(const std::uint32_t* keep);
  void complete_keyframe(PendingMap::iterator it, Deliveries& out);
  void complete_non_key(PendingMap::iterator it, Deliveries& out);
  EncodedFrame take_frame(PendingMap::iterator it, bool keyframe);
  void drop_pending(PendingMap::iterator it);
  void deliver(EncodedFrame&& frame, Deliveries& out);
  void drop_all_withheld();
  void raise_baseline(std::uint32_t id);
  void mark_loss();

  std::unique_ptr<Decryption> decryption_;
  std::unique_ptr<FountainCodec> fountain_;
  Clock clock_;
  FrameSink sink_;
  TimedFrameSink timed_sink_;
  PacketObserver observer_;
  bool fountain_enabled_ = false;

  mutable std::mutex mutex_;
  PendingMap pending_;
  std::uint64_t pending_bytes_ = 0;
  std::uint32_t baseline_id_ = 0;
  bool baseline_valid_ = false;
  bool has_delivered_ = false;
  std::uint32_t last_delivered_id_ = 0;
  std::map<std::uint32_t, EncodedFrame> withheld_;
  std::uint64_t withheld_bytes_ = 0;
  std::atomic<bool> need_keyframe_{true};

  std::atomic<std::uint64_t> delivered_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> decrypt_failures_{0};
  std::atomic<std::uint64_t> lost_{0};
  std::atomic<std::uint64_t> withheld_dropped_{0};
  std::atomic<std::uint64_t> chain_broken_{0};
  std::atomic<std::uint64_t> withheld_released_{0};
  std::atomic<std::uint64_t> completed_{0};
  std::atomic<std::uint64_t> ignored_{0};
  std::atomic<std::uint64_t> runt_dropped_{0};
  std::atomic<std::uint64_t> malformed_dropped_{0};
  std::atomic<std::uint64_t> stale_dropped_{0};
  std::atomic<std::uint64_t> superseded_dropped_{0};
  std::atomic<std::uint64_t> evicted_{0};
  std::atomic<std::uint64_t> xor_repaired_{0};
  std::atomic<std::uint64_t> fountain_repaired_{0};
};

}  // namespace ov
