/*
 * Fills in a frame's missing data packets from the FEC entries stored with it, using two passes.
 * The XOR pass rebuilds any group of eight data packets that lacks exactly one member, using that
 * group's parity. The fountain pass then feeds every received data packet and every fountain
 * symbol to a decoder, and on success fills all remaining holes at once. Each rebuilt packet is
 * written through store_repaired, so the frame's counters and the caller's pending-byte total stay
 * in step with what is stored.
 */
#include "transport/fec.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

#include "transport/fountain_codec.h"

namespace ov {

namespace {

// The slot at index must not be marked received yet, or received_count would count the packet
// twice. The caller's pending_bytes grows here as well, so byte limits include rebuilt payloads.
void store_repaired(FrameState& frame, std::size_t index, std::vector<std::uint8_t>&& bytes,
                    std::uint64_t& pending_bytes) {
  const std::size_t size = bytes.size();
  frame.packets[index] = std::move(bytes);
  frame.received[index] = true;
  frame.received_count = static_cast<std::uint16_t>(frame.received_count + 1);
  frame.payload_bytes += size;
  pending_bytes += size;
}

// A 1162-byte zero-padded block holding the first bytes of a payload.
void fill_block(std::vector<std::uint8_t>& block, const std::vector<std::uint8_t>& payload) {
  // The block is reused for every packet, so it is zeroed first; otherwise bytes left from a
  // longer earlier payload would leak into a shorter one.
  std::fill(block.begin(), block.end(), 0);
  std::memcpy(block.data(), payload.data(), std::min<std::size_t>(payload.size(), kFecBlockBytes));
}

}  // namespace

std::size_t xor_repair(FrameState& frame, std::uint64_t& pending_bytes) {
  std::size_t rebuilt = 0;
  const std::size_t count = frame.packet_count;
  // An entry with the high bit set is XOR parity, and its low seven bits give the group number.
  for (const auto& [group_byte, parity] : frame.fec) {
    if ((group_byte & 0x80) == 0 || parity.empty()) continue;
    const std::size_t g = group_byte & 0x7F;
    // Group g covers data packets g*8 up to g*8+7. For example, with 20 packets, group 2 covers
    // packets 16 to 19, since last is clamped to the packet count.
    const std::size_t first = g * 8;
    if (first >= count) continue;
    const std::size_t last = std::min(first + 8, count);
    std::size_t missing = 0;
    std::size_t m = 0;
    // The scan stops at a second hole, because a group missing two packets cannot be rebuilt from
    // a single parity.
    for (std::size_t i = first; i < last && missing < 2; ++i) {
      if (!frame.received[i]) {
        ++missing;
        m = i;
      }
    }
    // When the same group appears again later in fec, its earlier repair has already marked the
    // packet received, so missing is 0 and the entry is skipped.
    if (missing != 1) continue;
    // The result starts as a copy of the parity and grows to the longest member of the group. The
    // rebuilt packet therefore takes that length rather than the length of the packet that was
    // lost.
    std::vector<std::uint8_t> out(parity);
    for (std::size_t i = first; i < last; ++i) {
      if (i == m) continue;
      const auto& p = frame.packets[i];
      if (p.size() > out.size()) out.resize(p.size(), 0);
      for (std::size_t b = 0; b < p.size(); ++b) out[b] ^= p[b];
    }
    store_repaired(frame, m, std::move(out), pending_bytes);
    ++rebuilt;
    spdlog::debug("Depacketizer: recovered packet {} (group {}) of frame {} via XOR FEC", m, g, frame.frame_id);
  }
  return rebuilt;
}

std::size_t fountain_repair(FrameState& frame, FountainCodec& codec, std::uint64_t& pending_bytes) {
  const std::size_t count = frame.packet_count;
  const std::size_t missing = count - frame.received_count;
  std::vector<const std::pair<std::uint8_t, std::vector<std::uint8_t>>*> symbols;
  for (const auto& entry : frame.fec) {
    // Entries with the high bit clear are fountain symbols, and their byte is the symbol's index
    // after the data blocks.
    if ((entry.first & 0x80) == 0 && !entry.second.empty()) symbols.push_back(&entry);
  }
  if (symbols.size() < missing) return 0;
  // An attempt is counted only once there are enough symbols, and a failed decoder creation still
  // uses one up.
  if (frame.repair_attempts >= kMaxFountainAttempts) return 0;
  ++frame.repair_attempts;

  // The message is count whole blocks. For example, 10 packets give 11620 bytes, and each data
  // packet is padded or truncated to 1162 bytes.
  const std::uint64_t message_bytes = static_cast<std::uint64_t>(count) * kFecBlockBytes;
  auto decoder = codec.create_decoder(message_bytes, kFecBlockBytes);
  if (!decoder) {
    spdlog::debug("Depacketizer: wirehair_decoder_create failed for frame {}", frame.frame_id);
    return 0;
  }
  std::vector<std::uint8_t> block(kFecBlockBytes);
  bool ready = false;
  for (std::size_t i = 0; i < count && !ready; ++i) {
    if (!frame.received[i]) continue;
    fill_block(block, frame.packets[i]);
    ready = decoder->decode(static_cast<std::uint32_t>(i), block.data(), kFecBlockBytes) == 0;
  }
  for (std::size_t s = 0; s < symbols.size() && !ready; ++s) {
    fill_block(block, symbols[s]->second);
    // Data blocks use ids 0 to count-1, so symbol byte 3 in a 10-packet frame becomes block id 13.
    const auto id = static_cast<std::uint32_t>(count + symbols[s]->first);
    ready = decoder->decode(id, block.data(), kFecBlockBytes) == 0;
  }
  bool recovered = false;
  std::vector<std::uint8_t> message;
  if (ready) {
    message.resize(message_bytes);
    recovered = decoder->recover(message.data(), message_bytes) == 0;
  }
  // The decoder is released here, before the message is copied out.
  decoder.reset();

  if (!recovered) {
    spdlog::debug("Depacketizer: FEC repair failed for frame {} ({} missing, {} fec)", frame.frame_id, missing,
                  symbols.size());
    return 0;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (frame.received[i]) continue;
    const auto* begin = message.data() + i * kFecBlockBytes;
    // Rebuilt packets are stored as whole 1162-byte blocks, including any zero padding.
    store_repaired(frame, i, std::vector<std::uint8_t>(begin, begin + kFecBlockBytes), pending_bytes);
  }
  spdlog::debug("Depacketizer: FEC repair succeeded for frame {} ({} recovered)", frame.frame_id, missing);
  // A successful recovery fills every hole, so the number rebuilt equals the number that was
  // missing.
  return missing;
}

FecRepairs repair_frame(FrameState& frame, FountainCodec* fountain, std::uint64_t& pending_bytes) {
  FecRepairs r;
  // The check for an incomplete frame also ensures that received_count is below packet_count in
  // fountain_repair, so its missing count cannot underflow.
  if (frame.received_count >= frame.packet_count || frame.fec.empty() || frame.packet_count <= 1) return r;
  r.xor_packets = xor_repair(frame, pending_bytes);
  // The fountain pass runs only when XOR left holes.
  if (fountain && frame.received_count < frame.packet_count) {
    r.fountain_packets = fountain_repair(frame, *fountain, pending_bytes);
  }
  return r;
}

}  // namespace ov
