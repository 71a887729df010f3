#pragma once
// The YUV to RGB conversion of the renderers' shaders: rgb = matrix * (yuv -
// offset) on samples scaled to 0..1, for BT.601 or BT.709 and limited
// (16-235/240) or full range. One definition keeps the OpenGL and Direct3D
// renderers' colours the same.
#include <array>

namespace ov {

struct YuvToRgb {
  std::array<float, 9> matrix;  // row-major: rows give R, G, B
  std::array<float, 3> offset;  // subtracted from (Y, U, V) first
};

YuvToRgb yuv_to_rgb(bool full_range, bool bt709);

}  // namespace ov
