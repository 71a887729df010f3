/*
 * Paints the test picture into caller-owned Y, U and V planes, luma per pixel and chroma per 2x2
 * block. PatternLayout::for_size splits the height into the bars, a binary frame-number strip and
 * a counter strip. paint_textured_picture first calls paint_test_pattern and then overwrites only
 * the bar rows, so its lower strips match. The bar colours are computed once, on first use, and
 * shared.
 */
#include "test_pattern.h"

#include <vector>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {
namespace {

constexpr std::uint8_t kBlackY = 16;
constexpr std::uint8_t kWhiteY = 235;
constexpr std::uint8_t kNeutralC = 128;

// Inputs are RGB fractions in 0..1; Y maps to 16..235 and Cb/Cr to 128 ± 112, rounded and clamped.
// E.g. 75 % white: y = 0.75 gives 16 + 164.25 → 180, and cb = cr = 0 gives 128.
BarColour make_bar(double r, double g, double b) {
  // BT.601, limited range.
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  const double cb = (b - y) / 1.772;
  const double cr = (r - y) / 1.402;
  auto q = [](double x) { return static_cast<std::uint8_t>(std::clamp(std::lround(x), 0L, 255L)); };
  return {q(255 * r), q(255 * g), q(255 * b), q(16 + 219 * y), q(128 + 224 * cb), q(128 + 224 * cr)};
}

// Seven-segment digits: bit 0 = a (top), 1 = b (top right), 2 = c (bottom
// right), 3 = d (bottom), 4 = e (bottom left), 5 = f (top left), 6 = g (middle).
constexpr std::uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Clips the rectangle to the picture, so callers may pass rectangles reaching past any edge; an
// empty or fully clipped rectangle writes nothing.
void fill_luma(std::uint8_t* y, int stride, int x0, int y0, int w, int h, std::uint8_t value,
               int width, int height) {
  const int x1 = std::min(width, x0 + w);
  const int y1 = std::min(height, y0 + h);
  x0 = std::max(0, x0);
  y0 = std::max(0, y0);
  for (int r = y0; r < y1; ++r) std::memset(y + r * stride + x0, value, static_cast<std::size_t>(std::max(0, x1 - x0)));
}

}  // namespace

PatternLayout PatternLayout::for_size(int width, int height) {
  (void)width;
  PatternLayout l;
  // Rounded down to an even row so each chroma row (two luma rows) lies wholly in one region. E.g.
  // height 720: bars_bottom 540, strip 180, code strip 45 & ~1 = 44, code_bottom 584.
  l.bars_bottom = (height * 3 / 4) & ~1;
  const int strip = height - l.bars_bottom;
  l.code_bottom = l.bars_bottom + ((strip / 4) & ~1);
  return l;
}

const std::array<BarColour, 8>& bar_colours() {
  static const std::array<BarColour, 8> bars = {
      make_bar(0.75, 0.75, 0.75), make_bar(0.75, 0.75, 0), make_bar(0, 0.75, 0.75),
      make_bar(0, 0.75, 0),       make_bar(0.75, 0, 0.75), make_bar(0.75, 0, 0),
      make_bar(0, 0, 0.75),       make_bar(0, 0, 0)};
  return bars;
}

void paint_test_pattern(std::uint64_t frame_number, int width, int height, std::uint8_t* y,
                        int y_stride, std::uint8_t* u, int u_stride, std::uint8_t* v, int v_stride) {
  const PatternLayout l = PatternLayout::for_size(width, height);
  const auto& bars = bar_colours();
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;

  // Bars.
  for (int r = 0; r < l.bars_bottom; ++r)
    for (int x = 0; x < width; ++x) y[r * y_stride + x] = bars[static_cast<std::size_t>(x * 8 / width)].y;
  // in_bars tests luma row 2r; with bars_bottom even, row 2r+1 is always in the same region.
  for (int r = 0; r < ch; ++r)
    for (int x = 0; x < cw; ++x) {
      const bool in_bars = 2 * r < l.bars_bottom;
      const BarColour& c = bars[static_cast<std::size_t>(std::min(width - 1, 2 * x) * 8 / width)];
      u[r * u_stride + x] = in_bars ? c.u : kNeutralC;
      v[r * v_stride + x] = in_bars ? c.v : kNeutralC;
    }

  // Black strip below.
  fill_luma(y, y_stride, 0, l.bars_bottom, width, height - l.bars_bottom, kBlackY, width, height);

  // Frame number as binary cells.
  const std::uint64_t code = frame_number & ((1u << kCodeBits) - 1);
  // Only the low 24 bits are drawn, so the code wraps every 16,777,216 frames; bit 23 fills the
  // leftmost cell.
  for (int bit = 0; bit < kCodeBits; ++bit) {
    const bool set = (code >> (kCodeBits - 1 - bit)) & 1u;
    // Edges computed as bit*width/24 tile the width with no gaps even when width is not a multiple
    // of 24.
    const int x0 = bit * width / kCodeBits;
    const int x1 = (bit + 1) * width / kCodeBits;
    fill_luma(y, y_stride, x0, l.bars_bottom, x1 - x0, l.code_bottom - l.bars_bottom,
              set ? kWhiteY : kBlackY, width, height);
  }

  // Seven-segment counter.
  const int strip_h = height - l.code_bottom;
  // Digits fill the strip inside the margins, half as wide as tall, with segments an eighth of the
  // height thick. E.g. strip 136: margin 17, dh 102, dw 51, t 12.
  const int margin = std::max(2, strip_h / 8);
  const int dh = strip_h - 2 * margin;
  const int dw = dh / 2;
  const int t = std::max(1, dh / 8);
  std::uint64_t value = frame_number % 1'000'000;
  // Digits are filled from the rightmost, so leading zeros are drawn; frame 42 shows 000042.
  for (int i = kCounterDigits - 1; i >= 0; --i) {
    const int digit = static_cast<int>(value % 10);
    value /= 10;
    const int x = margin + i * (dw + dw / 2);
    const int top = l.code_bottom + margin;
    const int half = dh / 2;
    const std::uint8_t s = kSegments[digit];
    struct Rect {
      int x, y, w, h;
    };
    // Rectangles relative to the digit's top-left corner, in the bit order of kSegments (a to g);
    // g sits centred on the half-height line.
    const Rect seg[7] = {{t, 0, dw - 2 * t, t},         {dw - t, t, t, half - t},
                         {dw - t, half, t, dh - half - t}, {t, dh - t, dw - 2 * t, t},
                         {0, half, t, dh - half - t},      {0, t, t, half - t},
                         {t, half - t / 2, dw - 2 * t, t}};
    for (int k = 0; k < 7; ++k)
      if (s & (1u << k))
        fill_luma(y, y_stride, x + seg[k].x, top + seg[k].y, seg[k].w, seg[k].h, kWhiteY, width, height);
  }

  // Moving square across the right half.
  const int side = std::max(2, dh / 2) & ~1;
  // The square moves 8 pixels per frame. pos runs through 0..2*span-1, and its second half is
  // mirrored, so the square bounces between width/2 and width/2+span.
  const int span = std::max(1, width / 2 - side);
  const int pos = static_cast<int>((frame_number * 8) % static_cast<std::uint64_t>(2 * span));
  const int x = width / 2 + (pos < span ? pos : 2 * span - pos);
  fill_luma(y, y_stride, x, l.code_bottom + (strip_h - side) / 2, side, side, kWhiteY, width, height);
}

void paint_textured_picture(std::uint64_t frame_number, int width, int height, std::uint8_t* y,
                            int y_stride, std::uint8_t* u, int u_stride, std::uint8_t* v, int v_stride) {
  paint_test_pattern(frame_number, width, height, y, y_stride, u, u_stride, v, v_stride);
  // 256 x 256 cells of random luma (xorshift, fixed seed), each 4 x 4 pixels.
  static const std::vector<std::uint8_t> cells = [] {
    // Built once with a fixed xorshift seed, so every run and frame sees the same texture, with
    // values in 40..199.
    std::vector<std::uint8_t> c(256 * 256);
    std::uint32_t state = 0x9E3779B9u;
    for (auto& b : c) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      b = static_cast<std::uint8_t>(40 + state % 160);
    }
    return c;
  }();
  const PatternLayout l = PatternLayout::for_size(width, height);
  // Modulo 1024 equals the texture's period (256 cells of 4 pixels), so the scroll of 3 and 2
  // pixels per frame wraps seamlessly.
  const auto dx = static_cast<int>((frame_number * 3) % 1024);
  const auto dy = static_cast<int>((frame_number * 2) % 1024);
  for (int r = 0; r < l.bars_bottom; ++r) {
    const std::uint8_t* row = cells.data() + static_cast<std::size_t>(((r + dy) >> 2) & 255) * 256;
    std::uint8_t* out = y + static_cast<std::ptrdiff_t>(r) * y_stride;
    for (int x = 0; x < width; ++x) out[x] = row[((x + dx) >> 2) & 255];
  }
  const int cw = (width + 1) / 2;
  const auto phase = static_cast<int>(frame_number % 512);
  // Only chroma rows over the bar region are replaced. U varies with column and V with row, each
  // within 96..159, drifting with the frame phase.
  for (int r = 0; 2 * r < l.bars_bottom; ++r) {
    for (int x = 0; x < cw; ++x) {
      u[r * u_stride + x] = static_cast<std::uint8_t>(96 + ((x + phase) & 63));
      v[r * v_stride + x] = static_cast<std::uint8_t>(96 + ((r + phase / 2) & 63));
    }
  }
}

}  // namespace sim
