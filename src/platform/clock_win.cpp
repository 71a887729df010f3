#include "platform/clock.h"

#include <windows.h>

namespace ov {

namespace {

// The counter's frequency is fixed at boot; read once.
std::int64_t counter_frequency() {
  LARGE_INTEGER f;
  ::QueryPerformanceFrequency(&f);
  return f.QuadPart;
}

}  // namespace

// The performance counter in whole microseconds. Split into seconds and the
// remainder so that counter * 1'000'000 cannot overflow on a long uptime.
std::uint64_t now_us() {
  static const std::int64_t frequency = counter_frequency();
  LARGE_INTEGER c;
  ::QueryPerformanceCounter(&c);
  const std::int64_t seconds = c.QuadPart / frequency;
  const std::int64_t rest = c.QuadPart % frequency;
  return static_cast<std::uint64_t>(seconds) * 1'000'000u +
         static_cast<std::uint64_t>(rest * 1'000'000 / frequency);
}

}  // namespace ov
