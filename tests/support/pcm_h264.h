#pragma once
// A tiny H.264 writer for decoder tests on any platform: Constrained Baseline
// streams (CAVLC, frame_num in 4 bits, picture order type 2, no deblocking)
// whose intra pictures are made of I_PCM macroblocks only. I_PCM carries the
// samples raw, so a conforming decoder must reproduce the picture exactly,
// bit for bit. Besides IDR and non-IDR intra pictures it writes P pictures
// whose macroblocks are all skipped (an exact copy of the previous picture).
// Output is Annex B: each NAL unit behind a 4-byte start code, with
// emulation prevention bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace ov::test {

// Writes the bits of one RBSP, most significant bit first.
class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1u);
  }
  void bit(std::uint32_t b) {
    current_ = static_cast<std::uint8_t>((current_ << 1) | (b & 1u));
    if (++used_ == 8) flush_byte();
  }
  // Unsigned exp-Golomb: (leading zeros) 1 (info bits) of value + 1.
  void ue(std::uint32_t value) {
    const std::uint64_t v = static_cast<std::uint64_t>(value) + 1;
    int len = 0;
    while ((v >> len) > 1) ++len;
    bits(0, len);
    for (int i = len; i >= 0; --i) bit(static_cast<std::uint32_t>((v >> i) & 1u));
  }
  // Signed exp-Golomb: k > 0 as 2k - 1, k <= 0 as -2k.
  void se(std::int32_t value) {
    ue(value > 0 ? static_cast<std::uint32_t>(2 * value - 1) : static_cast<std::uint32_t>(-2 * value));
  }
  bool aligned() const { return used_ == 0; }
  void align_zero() {
    while (!aligned()) bit(0);
  }
  void byte(std::uint8_t b) {
    if (!aligned()) throw std::logic_error("BitWriter: byte write off alignment");
    out_.push_back(b);
  }
  // rbsp_trailing_bits: a stop bit, then zeros to the byte boundary.
  void trailing() {
    bit(1);
    align_zero();
  }
  const std::vector<std::uint8_t>& data() const { return out_; }

 private:
  void flush_byte() {
    out_.push_back(current_);
    current_ = 0;
    used_ = 0;
  }
  std::vector<std::uint8_t> out_;
  std::uint8_t current_ = 0;
  int used_ = 0;
};

// Inserts 0x03 after every two zero bytes that are followed by a byte <= 3,
// so that no start code appears inside a NAL unit.
inline std::vector<std::uint8_t> add_emulation_prevention(const std::vector<std::uint8_t>& rbsp) {
  std::vector<std::uint8_t> out;
  out.reserve(rbsp.size() + rbsp.size() / 64 + 4);
  int zeros = 0;
  for (std::uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// A 4:2:0 8-bit picture, planes without padding.
struct PcmPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> y, u, v;

  PcmPicture(int w, int h)
      : width(w),
        height(h),
        y(static_cast<std::size_t>(w) * h),
        u(static_cast<std::size_t>(w / 2) * (h / 2)),
        v(static_cast<std::size_t>(w / 2) * (h / 2)) {}

  std::uint8_t y_at(int x, int row) const { return y[static_cast<std::size_t>(row) * width + x]; }
  std::uint8_t u_at(int cx, int crow) const { return u[static_cast<std::size_t>(crow) * (width / 2) + cx]; }
  std::uint8_t v_at(int cx, int crow) const { return v[static_cast<std::size_t>(crow) * (width / 2) + cx]; }

  static PcmPicture solid(int w, int h, std::uint8_t luma, std::uint8_t cb, std::uint8_t cr) {
    PcmPicture p(w, h);
    std::fill(p.y.begin(), p.y.end(), luma);
    std::fill(p.u.begin(), p.u.end(), cb);
    std::fill(p.v.begin(), p.v.end(), cr);
    return p;
  }
  // Different at every sample position and for every seed, so that a wrong
  // stride, plane order, crop or frame shows up in a comparison. Values stay
  // within video range (16..235 luma, 16..240 chroma).
  static PcmPicture pattern(int w, int h, int seed) {
    PcmPicture p(w, h);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c)
        p.y[static_cast<std::size_t>(r) * w + c] = static_cast<std::uint8_t>(16 + (c * 3 + r * 7 + seed * 29) % 220);
    for (int r = 0; r < h / 2; ++r)
      for (int c = 0; c < w / 2; ++c) {
        const std::size_t i = static_cast<std::size_t>(r) * (w / 2) + c;
        p.u[i] = static_cast<std::uint8_t>(16 + (c * 5 + r * 3 + seed * 41) % 225);
        p.v[i] = static_cast<std::uint8_t>(16 + (c * 11 + r * 13 + seed * 17) % 225);
      }
    return p;
  }
};

class PcmH264Writer {
 public:
  struct Options {
    // Colour signalling in the sequence parameters (VUI): full or video
    // range, BT.709 or BT.601 matrix. Off: no colour description at all.
    bool signal_colour = false;
    bool full_range = false;
    bool bt709 = false;
  };

  // Width and height in whole macroblocks (multiples of 16).
  PcmH264Writer(int width, int height) : PcmH264Writer(width, height, Options{}) {}
  PcmH264Writer(int width, int height, Options options) : width_(width), height_(height), options_(options) {
    if (width <= 0 || height <= 0 || width % 16 != 0 || height % 16 != 0)
      throw std::invalid_argument("PcmH264Writer: size must be whole macroblocks");
  }

  int width() const { return width_; }
  int height() const { return height_; }

  // Sequence and picture parameters, then an IDR picture: a keyframe.
  std::vector<std::uint8_t> idr(const PcmPicture& picture) {
    check(picture);
    std::vector<std::uint8_t> out;
    append_nal(out, 0x67, sps());
    append_nal(out, 0x68, pps());
    frame_num_ = 0;
    append_nal(out, 0x65, slice(SliceKind::Idr, &picture));
    ++idr_pic_id_;
    advance();
    return out;
  }
  // A non-IDR intra picture (reference, needs the parameters sent before).
  std::vector<std::uint8_t> intra(const PcmPicture& picture) {
    check(picture);
    std::vector<std::uint8_t> out;
    append_nal(out, 0x41, slice(SliceKind::Intra, &picture));
    advance();
    return out;
  }
  // A P picture with every macroblock skipped: the previous picture again.
  std::vector<std::uint8_t> skip() {
    std::vector<std::uint8_t> out;
    append_nal(out, 0x41, slice(SliceKind::Skip, nullptr));
    advance();
    return out;
  }

 private:
  enum class SliceKind { Idr, Intra, Skip };

  void check(const PcmPicture& p) const {
    if (p.width != width_ || p.height != height_)
      throw std::invalid_argument("PcmH264Writer: picture size differs from the stream's");
  }
  void advance() { frame_num_ = (frame_num_ + 1) % 16; }
  int mbs_wide() const { return width_ / 16; }
  int mbs_high() const { return height_ / 16; }

  static void append_nal(std::vector<std::uint8_t>& out, std::uint8_t header, const std::vector<std::uint8_t>& rbsp) {
    const std::uint8_t start[] = {0, 0, 0, 1, header};
    out.insert(out.end(), start, start + 5);
    const std::vector<std::uint8_t> ep = add_emulation_prevention(rbsp);
    out.insert(out.end(), ep.begin(), ep.end());
  }

  std::vector<std::uint8_t> sps() const {
    BitWriter w;
    w.bits(66, 8);    // profile_idc: Baseline
    w.bits(0xC0, 8);  // constraint_set0 and set1: Constrained Baseline
    w.bits(40, 8);    // level_idc 4.0
    w.ue(0);          // seq_parameter_set_id
    w.ue(0);          // log2_max_frame_num_minus4
    w.ue(2);          // pic_order_cnt_type: output order is decoding order
    w.ue(1);          // max_num_ref_frames
    w.bit(0);         // gaps_in_frame_num_value_allowed_flag
    w.ue(static_cast<std::uint32_t>(mbs_wide() - 1));
    w.ue(static_cast<std::uint32_t>(mbs_high() - 1));
    w.bit(1);  // frame_mbs_only_flag
    w.bit(1);  // direct_8x8_inference_flag
    w.bit(0);  // frame_cropping_flag
    w.bit(1);  // vui_parameters_present_flag
    w.bit(0);  // aspect_ratio_info_present_flag
    w.bit(0);  // overscan_info_present_flag
    w.bit(options_.signal_colour ? 1 : 0);  // video_signal_type_present_flag
    if (options_.signal_colour) {
      w.bits(5, 3);  // video_format: unspecified
      w.bit(options_.full_range ? 1 : 0);
      w.bit(1);  // colour_description_present_flag
      const std::uint32_t c = options_.bt709 ? 1 : 6;  // BT.709 or SMPTE 170M (BT.601)
      w.bits(c, 8);  // colour_primaries
      w.bits(c, 8);  // transfer_characteristics
      w.bits(c, 8);  // matrix_coefficients
    }
    w.bit(0);  // chroma_loc_info_present_flag
    w.bit(0);  // timing_info_present_flag
    w.bit(0);  // nal_hrd_parameters_present_flag
    w.bit(0);  // vcl_hrd_parameters_present_flag
    w.bit(0);  // pic_struct_present_flag
    w.bit(1);  // bitstream_restriction_flag: no reordering, output at once
    w.bit(1);  // motion_vectors_over_pic_boundaries_flag
    w.ue(0);   // max_bytes_per_pic_denom: no limit
    w.ue(0);   // max_bits_per_mb_denom: no limit (I_PCM macroblocks are large)
    w.ue(16);  // log2_max_mv_length_horizontal
    w.ue(16);  // log2_max_mv_length_vertical
    w.ue(0);   // max_num_reorder_frames
    w.ue(1);   // max_dec_frame_buffering
    w.trailing();
    return w.data();
  }

  static std::vector<std::uint8_t> pps() {
    BitWriter w;
    w.ue(0);   // pic_parameter_set_id
    w.ue(0);   // seq_parameter_set_id
    w.bit(0);  // entropy_coding_mode_flag: CAVLC
    w.bit(0);  // bottom_field_pic_order_in_frame_present_flag
    w.ue(0);   // num_slice_groups_minus1
    w.ue(0);   // num_ref_idx_l0_default_active_minus1
    w.ue(0);   // num_ref_idx_l1_default_active_minus1
    w.bit(0);  // weighted_pred_flag
    w.bits(0, 2);  // weighted_bipred_idc
    w.se(0);   // pic_init_qp_minus26
    w.se(0);   // pic_init_qs_minus26
    w.se(0);   // chroma_qp_index_offset
    w.bit(1);  // deblocking_filter_control_present_flag
    w.bit(0);  // constrained_intra_pred_flag
    w.bit(0);  // redundant_pic_cnt_present_flag
    w.trailing();
    return w.data();
  }

  std::vector<std::uint8_t> slice(SliceKind kind, const PcmPicture* picture) const {
    BitWriter w;
    const bool intra = kind != SliceKind::Skip;
    w.ue(0);                 // first_mb_in_slice
    w.ue(intra ? 7u : 5u);   // slice_type: I or P, every slice of the picture alike
    w.ue(0);                 // pic_parameter_set_id
    w.bits(static_cast<std::uint32_t>(frame_num_), 4);
    if (kind == SliceKind::Idr) w.ue(static_cast<std::uint32_t>(idr_pic_id_ % 2));
    if (kind == SliceKind::Skip) {
      w.bit(0);  // num_ref_idx_active_override_flag
      w.bit(0);  // ref_pic_list_modification_flag_l0
    }
    if (kind == SliceKind::Idr) {
      w.bit(0);  // no_output_of_prior_pics_flag
      w.bit(0);  // long_term_reference_flag
    } else {
      w.bit(0);  // adaptive_ref_pic_marking_mode_flag
    }
    w.se(0);  // slice_qp_delta
    w.ue(1);  // disable_deblocking_filter_idc: off, samples stay exact
    const int mbs = mbs_wide() * mbs_high();
    if (!intra) {
      w.ue(static_cast<std::uint32_t>(mbs));  // mb_skip_run: all of them
      w.trailing();
      return w.data();
    }
    for (int mb = 0; mb < mbs; ++mb) {
      const int mx = mb % mbs_wide();
      const int my = mb / mbs_wide();
      w.ue(25);  // mb_type I_PCM
      w.align_zero();  // pcm_alignment_zero_bit
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) w.byte(picture->y_at(mx * 16 + c, my * 16 + r));
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) w.byte(picture->u_at(mx * 8 + c, my * 8 + r));
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) w.byte(picture->v_at(mx * 8 + c, my * 8 + r));
    }
    w.trailing();
    return w.data();
  }

  int width_;
  int height_;
  Options options_;
  int frame_num_ = 0;
  int idr_pic_id_ = 0;
};

}  // namespace ov::test
