/*
 * Reassembles encrypted video datagrams into whole frames and hands them out in a decodable order.
 * on_packet checks and decrypts each packet outside the lock. process, under mutex_, files the
 * payload into pending_, tries XOR and fountain repair, and completes frames. A completed keyframe
 * resets the chain. A completed non-key frame is delivered only if its id follows the last
 * delivered one. If an older keyframe is still pending, the non-key frame is parked in withheld_
 * until that keyframe completes. check_stale, called separately, drops frames that stall and
 * withheld frames nothing can release. The baseline id, need_keyframe_ and the byte totals tie
 * these paths together.
 */
#include "transport/depacketizer.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "platform/clock.h"
#include "transport/fec.h"

namespace ov {

namespace {

constexpr std::size_t kMinDatagram = kMediaHeaderBytes + kAeadTagBytes;       // 38
constexpr std::size_t kMaxAfterHeader = kMaxMediaPayload + kAeadTagBytes;     // 1178
// Frame ids up to 2^30 ahead of the baseline are new, and ids up to 2^30 at or behind it are
// already settled. Anything further in either direction is treated as a restart of the id
// sequence.
constexpr std::int64_t kFrameWindow = std::int64_t{1} << 30;
constexpr std::uint64_t kBlockerAgeUs = 30'000;
constexpr std::uint64_t kKeyIdleUs = 250'000;
constexpr std::uint64_t kKeyAgeUs = 1'500'000;
constexpr std::uint64_t kFrameIdleUs = 100'000;
constexpr std::uint64_t kFrameAgeUs = 500'000;

std::uint32_t rd32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The difference saturates at 0 when then is not earlier than now.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

Depacketizer::Depacketizer(std::unique_ptr<Decryption> decryption, std::unique_ptr<FountainCodec> fountain,
                           Clock clock)
    : decryption_(std::move(decryption)), fountain_(std::move(fountain)), clock_(std::move(clock)) {
  // A missing decryption object or clock is replaced with a default. Fountain repair is enabled
  // only when the codec exists and its init succeeds.
  if (!decryption_) decryption_ = Decryption::create();
  if (!clock_) clock_ = [] { return now_us(); };
  fountain_enabled_ = fountain_ && fountain_->init();
  if (!fountain_enabled_) {
    spdlog::warn(
        "Depacketizer: wirehair_init failed - FEC repair of fountain symbols disabled (frames with holes wait for "
        "the next keyframe)");
  }
}

std::size_t Depacketizer::pending_frames() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::uint64_t Depacketizer::pending_bytes() const {
  std::lock_guard lock(mutex_);
  return pending_bytes_;
}

std::size_t Depacketizer::withheld_frames() const {
  std::lock_guard lock(mutex_);
  return withheld_.size();
}

void Depacketizer::on_packet(const std::uint8_t* data, std::size_t len, const asio::ip::udp::endpoint& from) {
  // Formatting the sender's address costs more than the rest of the packet's
  // bookkeeping: only when trace lines are written.
  if (spdlog::should_log(spdlog::level::trace)) {
    spdlog::trace("Launcher: video packet {} bytes from {}", len, from.address().to_string());
  }
  if (data == nullptr || len < kMinDatagram) {
    runt_dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const std::uint32_t frame_id = rd32(data + 4);
  const std::uint16_t index = rd16(data + 8);
  const std::uint16_t count = rd16(data + 10);
  const bool fec = (data[12] & 0x02) != 0;
  // Subtracting 1 as uint16 turns a count of 0 into 65535, so only counts 1 to 4096 pass. Only
  // data packets need an index below the count.
  if (static_cast<std::uint16_t>(count - 1) > 4095 || (!fec && index >= count) ||
      len - kMediaHeaderBytes > kMaxAfterHeader) {
    malformed_dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }

  // Each I/O thread has its own plaintext buffer, so decryption runs in parallel without holding
  // mutex_.
  thread_local std::uint8_t plain[kDecryptBufferBytes];
  std::size_t plain_len = 0;
  if (!decryption_->decrypt(data, data + kMediaHeaderBytes, len - kMediaHeaderBytes, plain, sizeof plain,
                            plain_len)) {
    const std::uint64_t total = decrypt_failures_.fetch_add(1, std::memory_order_relaxed) + 1;
    // The first five failures and every 100th are logged.
    if (total <= 5 || total % 100 == 0) {
      spdlog::warn("Depacketizer: decryption failed (total={}), frame={} pkt={}/{}", total, frame_id, index, count);
    }
    return;
  }

  // Finished frames are gathered under the lock and handed to the sinks after it is released, so a
  // sink does not run while mutex_ is held. timed_sink_ takes precedence over sink_.
  Deliveries out;
  bool stored_data = false;
  {
    std::lock_guard lock(mutex_);
    process(data, plain, plain_len, out, stored_data);
  }
  if (stored_data && observer_) observer_(frame_id, count);
  for (auto& frame : out) {
    if (timed_sink_) {
      timed_sink_(std::move(frame));
    } else if (sink_) {
      sink_(frame.frame_id, std::move(frame.bytes), frame.keyframe);
    }
  }
}

bool Depacketizer::accept_frame_id(std::uint32_t frame_id) {
  if (!baseline_valid_) return true;
  // Example: with baseline 4294967290, id 5 gives d = -4294967285, beyond the window, so the state
  // is rebaselined instead of the frame being rejected.
  const std::int64_t d = static_cast<std::int64_t>(frame_id) - static_cast<std::int64_t>(baseline_id_);
  if (d >= 1 && d <= kFrameWindow) return true;
  if (d >= -kFrameWindow && d <= 0) return false;  // a settled frame
  rebaseline(frame_id);
  return true;
}

void Depacketizer::rebaseline(std::uint32_t frame_id) {
  spdlog::warn("Depacketizer: frame_id discontinuity {} -> {}, re-baselining", baseline_id_, frame_id);
  // Everything pending or withheld is discarded, and need_keyframe_ keeps non-key frames from
  // being delivered until a keyframe completes.
  pending_.clear();
  pending_bytes_ = 0;
  baseline_id_ = 0;
  baseline_valid_ = false;
  drop_all_withheld();
  has_delivered_ = false;
  need_keyframe_ = true;
}

void Depacketizer::process(const std::uint8_t* header, const std::uint8_t* payload, std::size_t payload_len,
                           Deliveries& out, bool& stored_data) {
  const std::uint32_t frame_id = rd32(header + 4);
  const std::uint16_t index = rd16(header + 8);
  const std::uint16_t count = rd16(header + 10);
  const std::uint8_t flags = header[12];
  const std::uint8_t fec_group = header[13];
  const bool fec = (flags & 0x02) != 0;

  if (!accept_frame_id(frame_id)) return;
  // A withheld frame is already complete, so later packets for it are ignored.
  if (withheld_.count(frame_id)) return;

  auto it = pending_.find(frame_id);
  if (it == pending_.end()) {
    // Room is made before a new frame is inserted. The packet count and slot vectors are fixed by
    // the first packet seen for the id.
    evict_for_new_frame();
    FrameState state;
    state.frame_id = frame_id;
    state.packet_count = count;
    state.keyframe = (flags & 0x01) != 0;
    state.first_seen = state.last_activity = clock_();
    state.packets.resize(count);
    state.received.assign(count, false);
    it = pending_.emplace(frame_id, std::move(state)).first;
  }
  FrameState& st = it->second;
  const bool was_complete = st.complete();

  // Only a packet that stored something new can make a repair succeed: the
  // repair passes (and the frame's capped fountain attempts) run only then.
  bool stored = false;
  if (!fec) {
    // A data packet is stored only if its slot is in range and empty and the byte limit can be met
    // by evicting other frames. A duplicate or unplaceable packet counts as ignored.
    if (index < st.packet_count && !st.received[index] && make_room(payload_len, frame_id)) {
      st.packets[index].assign(payload, payload + payload_len);
      st.received[index] = true;
      st.received_count = static_cast<std::uint16_t>(st.received_count + 1);
      st.payload_bytes += payload_len;
      pending_bytes_ += payload_len;
      st.last_activity = clock_();
      stored_data = true;
      stored = true;
    }
  } else if (accept_fec(st, count, fec_group, payload_len) && make_room(payload_len, frame_id)) {
    st.fec.emplace_back(fec_group, std::vector<std::uint8_t>(payload, payload + payload_len));
    st.payload_bytes += payload_len;
    pending_bytes_ += payload_len;
    st.last_activity = clock_();
    stored = true;
  }
  if (!stored) ignored_.fetch_add(1, std::memory_order_relaxed);
  // The keyframe flag is sticky: any packet of the frame carrying bit 0x01 marks the whole frame.
  if (flags & 0x01) st.keyframe = true;

  if (stored && st.received_count < st.packet_count) {
    const FecRepairs r = repair_frame(st, fountain_enabled_ ? fountain_.get() : nullptr, pending_bytes_);
    if (r.xor_packets) xor_repaired_.fetch_add(r.xor_packets, std::memory_order_relaxed);
    if (r.fountain_packets) fountain_repaired_.fetch_add(r.fountain_packets, std::memory_order_relaxed);
  }
  // Every completion path removes the frame from pending_, either delivered, withheld or
  // discarded.
  if (st.received_count >= st.packet_count) {
    if (!was_complete) completed_.fetch_add(1, std::memory_order_relaxed);
    if (st.keyframe) {
      complete_keyframe(it, out);
    } else {
      complete_non_key(it, out);
    }
  }
  // Repaired packets are stored bytes too: the limit holds after every packet.
  make_room(0, frame_id);
}

bool Depacketizer::accept_fec(const FrameState& st, std::uint16_t count, std::uint8_t fec_group,
                              std::size_t payload_len) const {
  // A later FEC packet whose count differs from the first packet's is refused.
  if (st.packet_count <= 1) return false;  // a one-packet frame is never repaired
  if (count != st.packet_count) return false;  // made for another frame layout
  // A fountain symbol is always a whole block; a shorter one would be
  // decoded as zero-padded and rebuild wrong bytes.
  if ((fec_group & 0x80) == 0 && payload_len != kFecBlockBytes) return false;
  if (st.fec.size() >= kMaxFecEntries) return false;
  // Each group id is accepted once per frame, up to kMaxFecEntries entries.
  return std::none_of(st.fec.begin(), st.fec.end(), [&](const auto& e) { return e.first == fec_group; });
}

bool Depacketizer::make_room(std::uint64_t extra, std::uint32_t keep) {
  // Other frames are evicted until the extra bytes fit. The result is false when only the kept
  // frame, or nothing, is left.
  while (pending_bytes_ + extra > kMaxPendingBytes) {
    if (!evict_one(&keep)) return false;
  }
  return true;
}

void Depacketizer::evict_for_new_frame() {
  // Without a frame to keep, eviction continues until both the frame count and the byte total are
  // below their limits or pending_ is empty.
  while (!pending_.empty() && (pending_.size() >= kMaxPending || pending_bytes_ >= kMaxPendingBytes)) {
    evict_one(nullptr);
  }
}

bool Depacketizer::evict_one(const std::uint32_t* keep) {
  // Oldest non-key frame first; keyframes only when nothing else is left.
  auto older = [](const FrameState& a, const FrameState& b) {
    return a.first_seen != b.first_seen ? a.first_seen < b.first_seen : a.frame_id < b.frame_id;
  };
  auto victim = pending_.end();
  // Pass 0 skips keyframes, and pass 1 runs only if pass 0 found no candidate. Equal first_seen
  // times fall back to the lower id.
  for (int pass = 0; pass < 2 && victim == pending_.end(); ++pass) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (keep && it->first == *keep) continue;
      if (pass == 0 && it->second.keyframe) continue;
      if (victim == pending_.end() || older(it->second, victim->second)) victim = it;
    }
  }
  if (victim == pending_.end()) return false;
  spdlog::debug("Depacketizer: pending-state limit, evicting frame {}", victim->first);
  evicted_.fetch_add(1, std::memory_order_relaxed);
  drop_pending(victim);
  // An evicted frame is a loss, so the chain waits for a keyframe.
  mark_loss();
  return true;
}

EncodedFrame Depacketizer::take_frame(PendingMap::iterator it, bool keyframe) {
  FrameState& st = it->second;
  EncodedFrame frame;
  frame.frame_id = st.frame_id;
  frame.keyframe = keyframe;
  frame.first_seen = st.first_seen;
  std::size_t total = 0;
  // Only the data slots, in index order, form the frame. FEC entries count toward payload_bytes
  // but not toward the frame's bytes.
  for (const auto& p : st.packets) total += p.size();
  frame.bytes.reserve(total);
  for (const auto& p : st.packets) frame.bytes.insert(frame.bytes.end(), p.begin(), p.end());
  frame.completed_at = clock_();
  pending_bytes_ -= std::min(pending_bytes_, st.payload_bytes);
  pending_.erase(it);
  return frame;
}

void Depacketizer::drop_pending(PendingMap::iterator it) {
  dropped_.fetch_add(1, std::memory_order_relaxed);
  pending_bytes_ -= std::min(pending_bytes_, it->second.payload_bytes);
  pending_.erase(it);
}

void Depacketizer::mark_loss() {
  lost_.fetch_add(1, std::memory_order_relaxed);
  need_keyframe_ = true;
}

void Depacketizer::raise_baseline(std::uint32_t id) {
  // Once valid, the baseline only moves up. Ids at or below it are rejected by accept_frame_id.
  if (!baseline_valid_ || id > baseline_id_) baseline_id_ = id;
  baseline_valid_ = true;
}

void Depacketizer::deliver(EncodedFrame&& frame, Deliveries& out) {
  raise_baseline(frame.frame_id);
  last_delivered_id_ = frame.frame_id;
  has_delivered_ = true;
  delivered_.fetch_add(1, std::memory_order_relaxed);
  out.push_back(std::move(frame));
}

void Depacketizer::drop_all_withheld() {
  withheld_dropped_.fetch_add(withheld_.size(), std::memory_order_relaxed);
  withheld_.clear();
  withheld_bytes_ = 0;
}

void Depacketizer::complete_keyframe(PendingMap::iterator it, Deliveries& out) {
  const std::uint32_t key_id = it->first;
  EncodedFrame key = take_frame(it, true);
  for (auto p = pending_.begin(); p != pending_.end();) {
    // Every pending frame with a lower id, keyframe or not, is dropped because this keyframe makes
    // it unnecessary.
    if (p->first < key_id) {
      spdlog::debug("Depacketizer: frame {} superseded by keyframe {}", p->first, key_id);
      superseded_dropped_.fetch_add(1, std::memory_order_relaxed);
      auto victim = p++;
      drop_pending(victim);
      lost_.fetch_add(1, std::memory_order_relaxed);
    } else {
      ++p;
    }
  }
  // A delivered keyframe clears both the loss count and the keyframe request.
  lost_.store(0, std::memory_order_relaxed);
  need_keyframe_ = false;
  deliver(std::move(key), out);

  // Frames that finished while this keyframe was incomplete follow it as long
  // as the chain of ids is unbroken.
  while (!withheld_.empty()) {
    auto w = withheld_.begin();
    const std::uint32_t id = w->first;
    // Example: key 10 is delivered and withheld_ holds 11, 12 and 14. Frames 11 and 12 follow it.
    // At 14 the chain breaks with one missing id, so the baseline is raised to the last withheld
    // id and the rest are dropped as a loss.
    if (id <= last_delivered_id_) {
      withheld_bytes_ -= std::min(withheld_bytes_, static_cast<std::uint64_t>(w->second.bytes.size()));
      withheld_.erase(w);
      withheld_dropped_.fetch_add(1, std::memory_order_relaxed);
    } else if (id == last_delivered_id_ + 1) {
      withheld_bytes_ -= std::min(withheld_bytes_, static_cast<std::uint64_t>(w->second.bytes.size()));
      EncodedFrame frame = std::move(w->second);
      withheld_.erase(w);
      withheld_released_.fetch_add(1, std::memory_order_relaxed);
      deliver(std::move(frame), out);
    } else {
      chain_broken_.fetch_add(id - last_delivered_id_ - 1, std::memory_order_relaxed);
      raise_baseline(withheld_.rbegin()->first);
      drop_all_withheld();
      mark_loss();
      break;
    }
  }
  // The saturating subtractions can leave a remainder, so an empty withheld_ resets the byte total
  // to exact zero.
  if (withheld_.empty()) withheld_bytes_ = 0;
}

void Depacketizer::complete_non_key(PendingMap::iterator it, Deliveries& out) {
  const std::uint32_t frame_id = it->first;
  bool older_key = false;
  bool superseded = false;
  std::uint32_t largest_superseded = 0;
  for (auto p = pending_.begin(); p != pending_.end();) {
    if (p->first >= frame_id) {
      ++p;
    } else if (p->second.keyframe) {
      older_key = true;
      ++p;
    } else {
      spdlog::debug("Depacketizer: frame {} superseded by {}", p->first, frame_id);
      superseded_dropped_.fetch_add(1, std::memory_order_relaxed);
      superseded = true;
      largest_superseded = std::max(largest_superseded, p->first);
      auto victim = p++;
      drop_pending(victim);
      mark_loss();
    }
  }
  // `it` stays valid: erasing other elements of an unordered_map does not
  // invalidate iterators to the rest.

  if (older_key) {
    EncodedFrame frame = take_frame(it, false);
    // Frames beyond the withheld count or byte limits are discarded instead of parked.
    if (withheld_.size() < kMaxWithheld && withheld_bytes_ < kMaxWithheldBytes) {
      withheld_bytes_ += frame.bytes.size();
      withheld_.emplace(frame_id, std::move(frame));
    } else {
      withheld_dropped_.fetch_add(1, std::memory_order_relaxed);
    }
    return;
  }
  // A frame is delivered if it is the first delivery or the direct successor of the last one, and
  // no keyframe is being waited for.
  if ((!has_delivered_ || frame_id == last_delivered_id_ + 1) && !need_keyframe_) {
    deliver(take_frame(it, false), out);
    return;
  }
  if (!need_keyframe_) {
    // Example: last delivered 20 and this frame 23 gives 2 missing ids, counted as a broken chain,
    // and a keyframe request.
    const std::uint32_t missing = frame_id > last_delivered_id_ ? frame_id - last_delivered_id_ - 1 : 0;
    chain_broken_.fetch_add(missing, std::memory_order_relaxed);
    spdlog::debug("Depacketizer: {} frame(s) before {} never arrived - chain broken", missing, frame_id);
    mark_loss();
  }
  // The discarded frame and any superseded ids become settled, so their late packets are rejected
  // instead of rebuilding the frame.
  raise_baseline(frame_id);
  if (superseded) raise_baseline(largest_superseded);
  pending_bytes_ -= std::min(pending_bytes_, it->second.payload_bytes);
  pending_.erase(it);
  withheld_dropped_.fetch_add(1, std::memory_order_relaxed);
}

void Depacketizer::check_stale() {
  std::lock_guard lock(mutex_);
  const std::uint64_t now = clock_();

  bool has_blocker = false;
  std::uint32_t blocker = 0;
  // The oldest withheld frame becomes a blocker once it has waited more than 30 ms since
  // completion.
  if (!withheld_.empty() && since(now, withheld_.begin()->second.completed_at) > kBlockerAgeUs) {
    has_blocker = true;
    blocker = withheld_.begin()->first;
  }

  struct Verdict {
    std::uint32_t id;
    std::uint64_t idle;
    std::uint64_t age;
  };
  bool has_live = false;
  std::uint32_t live = 0;
  std::vector<Verdict> stale;
  for (const auto& [id, st] : pending_) {
    const std::uint64_t idle = since(now, st.last_activity != 0 ? st.last_activity : st.first_seen);
    const std::uint64_t age = since(now, st.first_seen);
    // Keyframes get longer limits than other frames: 250 ms idle or 1.5 s total against 100 ms and
    // 500 ms.
    const bool exceeds = st.keyframe ? (idle > kKeyIdleUs || age > kKeyAgeUs) : (idle > kFrameIdleUs || age > kFrameAgeUs);
    // The live keyframe is the lowest-id keyframe still within its limits and not below the
    // blocker.
    if (st.keyframe && !exceeds && (!has_blocker || id >= blocker) && (!has_live || id < live)) {
      has_live = true;
      live = id;
    }
    // Frames with no valid first_seen, or one later than now, are never judged stale.
    if (st.first_seen == 0 || st.first_seen > now) continue;
    // A keyframe older than the blocker is dropped even within its limits, since it keeps
    // completed frames waiting.
    if (exceeds || (st.keyframe && has_blocker && id < blocker)) stale.push_back({id, idle, age});
  }
  std::sort(stale.begin(), stale.end(), [](const Verdict& a, const Verdict& b) { return a.id < b.id; });
  for (const auto& v : stale) {
    auto it = pending_.find(v.id);
    const FrameState& st = it->second;
    spdlog::debug("Depacketizer: dropping stale {}frame {} ({}/{} pkts, idle={}us, age={}us)", st.keyframe ? "key" : "",
                  v.id, st.received_count, st.packet_count, v.idle, v.age);
    // The baseline is raised only below the live keyframe. Raising it past that keyframe would
    // make its remaining packets count as settled.
    if (!has_live || v.id < live) raise_baseline(v.id);
    stale_dropped_.fetch_add(1, std::memory_order_relaxed);
    drop_pending(it);
    mark_loss();
  }

  if (!withheld_.empty()) {
    const std::uint32_t first_withheld = withheld_.begin()->first;
    const bool older_key = std::any_of(pending_.begin(), pending_.end(), [&](const auto& p) {
      return p.second.keyframe && p.first < first_withheld;
    });
    // With no keyframe older than the first withheld frame left in pending_, nothing can release
    // the withheld frames, so they are dropped and a keyframe is requested.
    if (!older_key) {
      raise_baseline(withheld_.rbegin()->first);
      drop_all_withheld();
      mark_loss();
    }
  }
}

}  // namespace ov
