#pragma once
#include <cstdint>

namespace ov {

// The process-wide monotonic microsecond clock used for every timestamp and
// interval of the streaming session (steady clock, whole microseconds).
std::uint64_t now_us();

}  // namespace ov
