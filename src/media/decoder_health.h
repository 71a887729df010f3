#pragma once
// The keyframe-request policy every video decoder follows: a request after
// three refused submissions in a row, and for a stall (input accepted, no
// picture) at the 60th empty call and again at every 300th, never twice
// within 2 seconds.
#include <cstdint>

namespace ov::decoder_health {

constexpr std::uint32_t kErrorsBeforeIdr = 3;
constexpr std::uint32_t kFirstStallRequest = 60;
constexpr std::uint32_t kStallRepeatEvery = 300;
constexpr std::uint64_t kStallGuardUs = 2'000'000;

enum class StallRequest { None, First, Again };

// Whether the n-th empty call in a row asks for a keyframe at `now`; a
// request moves `last_request_us` to now.
inline StallRequest stall_request(std::uint32_t n, std::uint64_t now, std::uint64_t& last_request_us) {
  const bool first = n == kFirstStallRequest;
  const bool again = n > kFirstStallRequest && n % kStallRepeatEvery == 0;
  if (!first && !again) return StallRequest::None;
  if (now - last_request_us < kStallGuardUs) return StallRequest::None;
  last_request_us = now;
  return first ? StallRequest::First : StallRequest::Again;
}

}  // namespace ov::decoder_health
