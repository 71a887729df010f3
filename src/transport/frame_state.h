#pragma once
// Reassembly state of one video frame while its packets arrive.
#include <cstdint>
#include <utility>
#include <vector>

namespace ov {

struct FrameState {
  std::uint32_t frame_id = 0;
  std::uint16_t packet_count = 0;  // 0 = not yet initialised
  bool keyframe = false;
  std::uint64_t first_seen = 0;
  std::uint64_t last_activity = 0;
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<bool> received;
  std::uint16_t received_count = 0;
  std::uint64_t payload_bytes = 0;  // data, FEC and repaired payloads
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> fec;  // arrival order
  std::uint8_t repair_attempts = 0;

  bool complete() const { return packet_count > 0 && received_count >= packet_count; }
};

}  // namespace ov
