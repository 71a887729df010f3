/*
 * picture_mismatch checks, in order, that a picture is present, that the size matches, then every
 * luma sample row by row, then each chroma pair. It stops at the first difference. Rows are read
 * through the frame's strides, so row padding is never compared.
 */
#pragma once
// Compares a decoder's picture (NV12 or planar 4:2:0) with the picture that
// was encoded, sample by sample.
#include "media/video_decoder.h"
#include "pcm_h264.h"

#include <string>

namespace ov::test {

// Empty when every sample matches; otherwise names the first difference.
inline std::string picture_mismatch(const DecodedFrame& f, const PcmPicture& want) {
  if (!f.has_picture()) return "no picture";
  if (f.width != static_cast<std::uint32_t>(want.width) || f.height != static_cast<std::uint32_t>(want.height))
    return "size " + std::to_string(f.width) + "x" + std::to_string(f.height) + ", want " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  auto differs = [](const char* plane, int x, int y, int got, int expected) {
    return std::string(plane) + " at (" + std::to_string(x) + "," + std::to_string(y) + ") is " +
           std::to_string(got) + ", want " + std::to_string(expected);
  };
  for (int r = 0; r < want.height; ++r)
    for (int c = 0; c < want.width; ++c) {
      // strides[0] is the byte length of one row; only the first width bytes of each row are
      // compared.
      const int got = f.planes[0][static_cast<std::ptrdiff_t>(r) * f.strides[0] + c];
      if (got != want.y_at(c, r)) return differs("Y", c, r, got, want.y_at(c, r));
    }
  for (int r = 0; r < want.height / 2; ++r)
    for (int c = 0; c < want.width / 2; ++c) {
      int u = 0;
      int v = 0;
      // NV12 interleaves U and V in plane 1, so for chroma column 3 this reads bytes 6 and 7 of
      // the row; planar layout keeps U in plane 1 and V in plane 2.
      if (f.format == DecodedFrame::Format::NV12) {
        const std::uint8_t* row = f.planes[1] + static_cast<std::ptrdiff_t>(r) * f.strides[1];
        u = row[2 * c];
        v = row[2 * c + 1];
      } else {
        u = f.planes[1][static_cast<std::ptrdiff_t>(r) * f.strides[1] + c];
        v = f.planes[2][static_cast<std::ptrdiff_t>(r) * f.strides[2] + c];
      }
      // Chroma positions are reported in chroma samples, half the luma coordinates.
      if (u != want.u_at(c, r)) return differs("U", c, r, u, want.u_at(c, r));
      if (v != want.v_at(c, r)) return differs("V", c, r, v, want.v_at(c, r));
    }
  return "";
}

}  // namespace ov::test
