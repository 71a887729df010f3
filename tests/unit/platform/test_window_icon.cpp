/*
 * Checks the built-in window icon in two ways. First, sampled pixels of the 64x64 RGBA image are
 * compared with the colours of the drawn mark. Then, on a live X display, set_window_icon is
 * applied to a hidden SDL window, xprop reads back _NET_WM_ICON, and the numbers are compared with
 * the same image packed as ARGB.
 */
#include "platform/window_icon.h"

#include <gtest/gtest.h>
// After gtest: SDL_syswm.h brings X11's None and Bool macros.
#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace ov {
namespace {

// Channels are held as ints so a difference can be negative before std::abs.
struct Rgba {
  int r, g, b, a;
};

// Rows are width pixels of 4 bytes each: (6,6) in a 64-wide image starts at byte (6*64+6)*4 =
// 1560. The size_t cast comes before the multiply.
Rgba pixel(const IconImage& img, int x, int y) {
  const unsigned char* p = img.rgba + (static_cast<size_t>(y) * img.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

bool near(const Rgba& got, const Rgba& want, int tolerance) {
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}

// The diamond colour and the dark background, both fully opaque.
const Rgba kAccent{0x4D, 0x9E, 0xFF, 255};
const Rgba kDark{0x08, 0x0C, 0x15, 255};

// Points of the 64x64 rendering and what the drawing has there.
TEST(WindowIcon, BuiltInPixelsAreTheDrawnMark) {
  const IconImage img = window_icon_image();
  ASSERT_EQ(img.width, 64);
  ASSERT_EQ(img.height, 64);
  ASSERT_NE(img.rgba, nullptr);
  struct Point {
    const char* what;
    int x, y;
    Rgba want;
  };
  const std::vector<Point> points = {
      {"centre: the play triangle cut into the diamond", 30, 32, kDark},
      {"left of the triangle: the diamond", 18, 32, kAccent},
      {"above the triangle: the diamond", 32, 14, kAccent},
      {"inside the rounded square, outside the diamond", 6, 6, kDark},
      {"bottom-right, outside the diamond", 57, 57, kDark},
  };
  for (const auto& p : points) {
    const Rgba got = pixel(img, p.x, p.y);
    EXPECT_TRUE(near(got, p.want, 6)) << p.what << ": " << got.r << "," << got.g << "," << got.b << "," << got.a;
  }
  EXPECT_EQ(pixel(img, 0, 0).a, 0) << "the rounded corner is transparent";
  EXPECT_EQ(pixel(img, 63, 63).a, 0) << "the rounded corner is transparent";
}

// The icon reaches the X server as _NET_WM_ICON (what task bars show).
TEST(WindowIcon, SetOnARealWindow) {
  // Runs before the display check, so the null case is exercised even when the rest of the test is
  // skipped.
  set_window_icon(nullptr);  // ignored, no crash
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "needs an X display (tests/run_with_xvfb.sh)";
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* w = SDL_CreateWindow("icon test", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  ASSERT_NE(w, nullptr) << SDL_GetError();
  set_window_icon(w);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(w, &info));
  ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
  const unsigned long xid = info.info.x11.window;
  std::vector<unsigned long> values;
  // A plain list of numbers instead of xprop's picture of the icon.
  const std::string cmd =
      "xprop -id " + std::to_string(xid) + " -notype -f _NET_WM_ICON 32c ' = $0+\\n' _NET_WM_ICON 2>&1";
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    std::string out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
    const size_t eq = out.find('=');
    ASSERT_NE(eq, std::string::npos) << out;
    std::istringstream in(out.substr(eq + 1));
    for (std::string tok; std::getline(in, tok, ',');) {
      // A token with no digit would make std::stoul throw, so it fails here with xprop's output
      // instead.
      ASSERT_NE(tok.find_first_of("0123456789"), std::string::npos) << out.substr(0, 300);
      values.push_back(std::stoul(tok));
    }
  }
  SDL_DestroyWindow(w);
  SDL_Quit();
  // Width, height, then 64*64 pixels, 4098 numbers in all.
  ASSERT_EQ(values.size(), 2u + 64 * 64);
  EXPECT_EQ(values[0], 64u);
  EXPECT_EQ(values[1], 64u);
  const IconImage img = window_icon_image();
  for (auto [x, y] : {std::pair{18, 32}, std::pair{30, 32}, std::pair{6, 6}}) {
    const Rgba p = pixel(img, x, y);
    // Alpha goes into the top byte: an opaque pixel 4D,9E,FF packs to 0xFF4D9EFF.
    const unsigned long argb = (static_cast<unsigned long>(p.a) << 24) | (p.r << 16) | (p.g << 8) | p.b;
    // The 2 skips the width and height at the front.
    EXPECT_EQ(values[2 + static_cast<size_t>(y) * 64 + x], argb) << x << "," << y;
  }
}

}  // namespace
}  // namespace ov
