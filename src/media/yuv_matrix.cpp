/*
 * Builds the shader's YUV-to-RGB matrix from the chosen standard's luma weights, scaling luma and
 * chroma up to full range when the stream is limited range.
 */
#include "media/yuv_matrix.h"

namespace ov {

YuvToRgb yuv_to_rgb(bool full_range, bool bt709) {
  const double kr = bt709 ? 0.2126 : 0.299;
  const double kb = bt709 ? 0.0722 : 0.114;
  const double kg = 1.0 - kr - kb;
  const double ys = full_range ? 1.0 : 255.0 / 219.0;
  const double cs = full_range ? 1.0 : 255.0 / 224.0;
  YuvToRgb p{};
  // Example, BT.601 limited: ys = 255/219 ≈ 1.164, and R's V coefficient is 255/224 * 2 * 0.701 ≈
  // 1.596.
  p.matrix = {static_cast<float>(ys), 0.0f, static_cast<float>(cs * 2.0 * (1.0 - kr)),
              static_cast<float>(ys), static_cast<float>(-cs * 2.0 * kb * (1.0 - kb) / kg),
              static_cast<float>(-cs * 2.0 * kr * (1.0 - kr) / kg), static_cast<float>(ys),
              static_cast<float>(cs * 2.0 * (1.0 - kb)), 0.0f};
  p.offset = {full_range ? 0.0f : 16.0f / 255.0f, 128.0f / 255.0f, 128.0f / 255.0f};
  return p;
}

}  // namespace ov
