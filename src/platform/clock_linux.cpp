/*
 * Reads the steady clock and truncates its time since epoch to whole microseconds.
 */
#include "platform/clock.h"

#include <chrono>

namespace ov {

std::uint64_t now_us() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace ov
