// The Windows form of the microsecond clock (performance counter), checked
// against the counter itself and against a real sleep.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>

namespace ov {
namespace {

std::uint64_t counter_us() {
  LARGE_INTEGER c, f;
  ::QueryPerformanceCounter(&c);
  ::QueryPerformanceFrequency(&f);
  return static_cast<std::uint64_t>(static_cast<long double>(c.QuadPart) * 1e6L / f.QuadPart);
}

TEST(ClockWin, MatchesThePerformanceCounterInMicroseconds) {
  const std::uint64_t before = counter_us();
  const std::uint64_t now = now_us();
  const std::uint64_t after = counter_us();
  // One microsecond of slack each side for the rounding of the reference.
  EXPECT_GE(now + 1, before);
  EXPECT_LE(now, after + 1);
}

TEST(ClockWin, NeverGoesBackAndFollowsASleep) {
  std::uint64_t last = now_us();
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t t = now_us();
    ASSERT_GE(t, last) << "at read " << i;
    last = t;
  }
  const std::uint64_t start = now_us();
  ::Sleep(50);
  const std::uint64_t slept = now_us() - start;
  EXPECT_GE(slept, 40'000u);
  EXPECT_LT(slept, 5'000'000u);
}

}  // namespace
}  // namespace ov
