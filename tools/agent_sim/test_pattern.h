#pragma once
// The emulator's moving test picture, painted straight into 8-bit 4:2:0
// planes (BT.601, limited range) so screenshots of the client can be
// checked by content.
//
// Layout, for a picture of W x H:
//   rows [0, bars_bottom)            8 vertical colour bars at 75 %, each W/8
//                                    wide: white, yellow, cyan, green,
//                                    magenta, red, blue, black
//   rows [bars_bottom, code_bottom)  the frame number as 24 cells across the
//                                    width, most significant bit first,
//                                    white = 1, black = 0
//   rows [code_bottom, H)            black strip with the frame number in
//                                    white seven-segment digits (6 digits,
//                                    frame number modulo 1,000,000) on the
//                                    left and a white square moving across
//                                    the right half
#include <array>
#include <cstdint>

namespace sim {

struct PatternLayout {
  int bars_bottom = 0;
  int code_bottom = 0;
  static PatternLayout for_size(int width, int height);
};

// The bars' colours (RGB at 75 %) and their Y, Cb, Cr values.
struct BarColour {
  std::uint8_t r, g, b;
  std::uint8_t y, u, v;
};
const std::array<BarColour, 8>& bar_colours();

constexpr int kCodeBits = 24;
constexpr int kCounterDigits = 6;

// Paints frame `frame_number` into the planes (luma W x H, chroma halved).
void paint_test_pattern(std::uint64_t frame_number, int width, int height, std::uint8_t* y,
                        int y_stride, std::uint8_t* u, int u_stride, std::uint8_t* v, int v_stride);

// The same layout with the bars replaced by a textured picture that moves
// every frame (a fixed random texture of 4x4 cells scrolling diagonally
// under a drifting colour wash), so that every frame costs many packets, as
// a game's picture does. The frame number strip below stays.
void paint_textured_picture(std::uint64_t frame_number, int width, int height, std::uint8_t* y,
                            int y_stride, std::uint8_t* u, int u_stride, std::uint8_t* v, int v_stride);

}  // namespace sim
