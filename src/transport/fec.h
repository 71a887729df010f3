#pragma once
// Repair of a frame's missing data packets from its FEC packets: XOR parity
// groups of eight, then fountain-code symbols through the FountainCodec seam.
#include <cstddef>
#include <cstdint>

#include "transport/frame_state.h"

namespace ov {

class FountainCodec;

inline constexpr std::uint32_t kFecBlockBytes = 1162;
inline constexpr std::uint8_t kMaxFountainAttempts = 8;

// Rebuilds every XOR group that misses exactly one packet. Added payload
// bytes are added to the frame and to pending_bytes. Returns packets rebuilt.
std::size_t xor_repair(FrameState& frame, std::uint64_t& pending_bytes);

// One fountain attempt when there are at least as many symbols as holes and
// fewer than 8 attempts were made. Returns packets rebuilt.
std::size_t fountain_repair(FrameState& frame, FountainCodec& codec, std::uint64_t& pending_bytes);

struct FecRepairs {
  std::size_t xor_packets = 0;
  std::size_t fountain_packets = 0;
};

// Both passes, when the frame is incomplete, has FEC entries and more than
// one data packet. fountain may be null (XOR only). Returns what each pass rebuilt.
FecRepairs repair_frame(FrameState& frame, FountainCodec* fountain, std::uint64_t& pending_bytes);

}  // namespace ov
