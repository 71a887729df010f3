#pragma once
// Known YUV pictures for the renderers' tests and the RGB they must become:
// a picture in memory with padded rows, the reference colour table, and the
// standard RGB to YUV equations (the renderers implement the inverse).
#include "media/video_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace ov::test {

struct Yuv {
  std::uint8_t y, u, v;
};
struct Rgb {
  int r, g, b;
};

// YUV of an RGB colour, limited (16-235/240) or full range.
inline Yuv to_yuv(Rgb c, bool full_range, bool bt709) {
  const double kr = bt709 ? 0.2126 : 0.299;
  const double kb = bt709 ? 0.0722 : 0.114;
  const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  const double y = kr * r + (1.0 - kr - kb) * g + kb * b;
  const double cb = (b - y) / (2.0 * (1.0 - kb));
  const double cr = (r - y) / (2.0 * (1.0 - kr));
  const auto q = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
  if (full_range) return {q(255.0 * y), q(128.0 + 255.0 * cb), q(128.0 + 255.0 * cr)};
  return {q(16.0 + 219.0 * y), q(128.0 + 224.0 * cb), q(128.0 + 224.0 * cr)};
}

// A picture held in memory with padded rows (the padding is filled with
// junk so a wrong row length shows up as wrong colours).
struct TestPicture {
  int w = 0, h = 0;
  DecodedFrame::Format format = DecodedFrame::Format::YUV420P;
  std::vector<std::uint8_t> planes[3];
  int strides[3] = {0, 0, 0};

  TestPicture(int width, int height, DecodedFrame::Format fmt) : w(width), h(height), format(fmt) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    strides[0] = w + 24;
    planes[0].assign(static_cast<std::size_t>(strides[0] * h), 0xFF);
    if (fmt == DecodedFrame::Format::NV12) {
      strides[1] = 2 * cw + 32;
      planes[1].assign(static_cast<std::size_t>(strides[1] * ch), 0x00);
    } else {
      for (int i = 1; i < 3; ++i) {
        strides[i] = cw + 40;
        planes[i].assign(static_cast<std::size_t>(strides[i] * ch), 0x00);
      }
    }
  }
  // Paints the rectangle [x0, x1) x [y0, y1); chroma covers the 2x2 blocks
  // with a sample inside (even coordinates paint exactly).
  void paint(int x0, int y0, int x1, int y1, Yuv c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) planes[0][static_cast<std::size_t>(y * strides[0] + x)] = c.y;
    for (int y = y0 / 2; y < (y1 + 1) / 2; ++y)
      for (int x = x0 / 2; x < (x1 + 1) / 2; ++x) {
        if (format == DecodedFrame::Format::NV12) {
          planes[1][static_cast<std::size_t>(y * strides[1] + 2 * x)] = c.u;
          planes[1][static_cast<std::size_t>(y * strides[1] + 2 * x + 1)] = c.v;
        } else {
          planes[1][static_cast<std::size_t>(y * strides[1] + x)] = c.u;
          planes[2][static_cast<std::size_t>(y * strides[2] + x)] = c.v;
        }
      }
  }
  DecodedFrame view(bool full_range = false, bool bt709 = false) const {
    DecodedFrame f;
    f.format = format;
    f.width = static_cast<std::uint32_t>(w);
    f.height = static_cast<std::uint32_t>(h);
    f.full_range = full_range;
    f.bt709 = bt709;
    const int n = format == DecodedFrame::Format::NV12 ? 2 : 3;
    for (int i = 0; i < n; ++i) {
      f.planes[i] = planes[i].data();
      f.strides[i] = strides[i];
    }
    return f;
  }
};

inline void expect_rgb(Rgb got, Rgb want, const std::string& what, int tolerance = 4) {
  EXPECT_NEAR(got.r, want.r, tolerance) << what;
  EXPECT_NEAR(got.g, want.g, tolerance) << what;
  EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

struct ColourCase {
  const char* what;
  Yuv yuv;
  bool full_range;
  bool bt709;
  Rgb rgb;
};

// Limited-range BT.601 unless flagged; reference values from the standard
// conversion equations.
inline const ColourCase kColours[] = {
    {"white 601", {235, 128, 128}, false, false, {255, 255, 255}},
    {"black 601", {16, 128, 128}, false, false, {0, 0, 0}},
    {"red 601", {81, 90, 240}, false, false, {255, 0, 0}},
    {"green 601", {145, 54, 34}, false, false, {0, 255, 0}},
    {"blue 601", {41, 240, 110}, false, false, {0, 0, 255}},
    {"75% yellow 601", {162, 44, 142}, false, false, {191, 191, 0}},
    {"full-range grey 235", {235, 128, 128}, true, false, {235, 235, 235}},
    {"full-range white", {255, 128, 128}, true, false, {255, 255, 255}},
    {"red 709", {63, 102, 240}, false, true, {255, 0, 0}},
    {"blue 709", {32, 240, 118}, false, true, {0, 0, 255}},
};

}  // namespace ov::test
