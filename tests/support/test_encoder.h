/*
 * TestEncoder wraps one FFmpeg encoder context, a reused yuv420p frame and a packet. Each encode
 * call lets the painter fill frame n, sends that frame, and gathers all packets available at once
 * into one EncodedTestFrame. split_nal_units and h264_nal_type take apart the resulting Annex B
 * bytes.
 */
#pragma once
// Real encoded video for decoder tests and benchmarks: libx264 (zero
// latency, no B-frames) over pictures the caller paints.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov::test {

struct EncodedTestFrame {
  std::vector<std::uint8_t> bytes;
  bool keyframe = false;
};

class TestEncoder {
 public:
  // Paints frame n into the Y, U and V planes of a yuv420p picture.
  using Painter = std::function<void(int n, AVFrame* picture)>;

  // slices: H.264 slices per picture (the agent sends 4; the decoder's slice
  // threads work on them in parallel).
  TestEncoder(int width, int height, int fps = 60, const char* encoder = "libx264", int qp = 10,
              int slices = 1) {
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    // Throws when FFmpeg offers no encoder by that name, for example a build without libx264.
    if (!codec) throw std::runtime_error(std::string("no encoder ") + encoder);
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->width = width;
    ctx_->height = height;
    ctx_->time_base = AVRational{1, fps};
    ctx_->framerate = AVRational{fps, 1};
    ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
    // With so long a GOP, keyframes come only at the start or through force_keyframe.
    ctx_->gop_size = 100000;
    ctx_->max_b_frames = 0;
    ctx_->thread_count = 1;
    const std::string name = encoder;
    const std::string q = std::to_string(qp);
    // Each named encoder gets its own private options; any other name is opened with only the
    // generic settings.
    if (name == "libx264") {
      av_opt_set(ctx_->priv_data, "preset", "ultrafast", 0);
      av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
      av_opt_set_int(ctx_->priv_data, "forced-idr", 1, 0);
      // qp 10 with 4 slices gives "qp=10:scenecut=0:slices=4"; scenecut=0 stops x264 inserting
      // keyframes on scene changes.
      av_opt_set(ctx_->priv_data, "x264-params",
                 ("qp=" + q + ":scenecut=0:slices=" + std::to_string(slices)).c_str(), 0);
    } else if (name == "libx265") {
      av_opt_set(ctx_->priv_data, "preset", "ultrafast", 0);
      av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
      av_opt_set_int(ctx_->priv_data, "forced-idr", 1, 0);
      av_opt_set(ctx_->priv_data, "x265-params", ("qp=" + q + ":log-level=error").c_str(), 0);
    } else if (name == "libaom-av1") {
      av_opt_set_int(ctx_->priv_data, "cpu-used", 8, 0);
      av_opt_set(ctx_->priv_data, "usage", "realtime", 0);
      av_opt_set_int(ctx_->priv_data, "lag-in-frames", 0, 0);
      // For libaom the qp argument is used as the crf value.
      av_opt_set_int(ctx_->priv_data, "crf", qp, 0);
    }
    if (avcodec_open2(ctx_, codec, nullptr) < 0) throw std::runtime_error("avcodec_open2 failed");
    frame_ = av_frame_alloc();
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = width;
    frame_->height = height;
    // Alignment 0 lets FFmpeg choose it, so linesize can exceed the width and painters must index
    // rows through linesize.
    if (av_frame_get_buffer(frame_, 0) < 0) throw std::runtime_error("av_frame_get_buffer failed");
    packet_ = av_packet_alloc();
  }
  ~TestEncoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }
  TestEncoder(const TestEncoder&) = delete;
  TestEncoder& operator=(const TestEncoder&) = delete;

  EncodedTestFrame encode(const Painter& paint, bool force_keyframe = false) {
    // If the encoder still references the buffer, the data is copied into a fresh one, so painting
    // never alters a frame already sent.
    if (av_frame_make_writable(frame_) < 0) throw std::runtime_error("frame not writable");
    paint(n_, frame_);
    frame_->pts = n_++;
    frame_->pict_type = force_keyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(ctx_, frame_) < 0) throw std::runtime_error("avcodec_send_frame failed");
    EncodedTestFrame out;
    // Stops when no packet is ready, so bytes can be empty if the encoder holds the frame back.
    while (avcodec_receive_packet(ctx_, packet_) == 0) {
      out.bytes.insert(out.bytes.end(), packet_->data, packet_->data + packet_->size);
      // The frame counts as a keyframe if any of its packets carries the key flag.
      out.keyframe = out.keyframe || (packet_->flags & AV_PKT_FLAG_KEY);
      av_packet_unref(packet_);
    }
    return out;
  }

  // Fills the whole picture with one colour.
  static void fill(AVFrame* p, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    for (int r = 0; r < p->height; ++r)
      for (int c = 0; c < p->width; ++c) p->data[0][r * p->linesize[0] + c] = y;
    // Chroma size rounds up, so 15 luma rows give 8 chroma rows.
    for (int r = 0; r < (p->height + 1) / 2; ++r)
      for (int c = 0; c < (p->width + 1) / 2; ++c) {
        p->data[1][r * p->linesize[1] + c] = u;
        p->data[2][r * p->linesize[2] + c] = v;
      }
  }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int n_ = 0;
};

// Splits an Annex B stream into its NAL units (start codes included).
inline std::vector<std::vector<std::uint8_t>> split_nal_units(const std::vector<std::uint8_t>& s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      // A preceding zero is taken into the unit, so 00 00 00 01 found at i = 1 starts at 0; i > 0
      // prevents reading before the buffer.
      starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
      // Skips past the start code so its bytes are not matched again.
      i += 2;
    }
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    // Each unit runs up to the next start, and the last one runs to the end of the stream.
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    out.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                     s.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

// H.264 NAL unit type of a unit returned by split_nal_units.
inline int h264_nal_type(const std::vector<std::uint8_t>& nal) {
  std::size_t i = 0;
  while (i < nal.size() && nal[i] == 0) ++i;
  // Skips the leading zeros and the 01 to reach the header byte; 0x65 & 0x1f gives 5 and 0x67
  // gives 7, and a unit with no header byte gives -1.
  return i + 1 < nal.size() ? (nal[i + 1] & 0x1f) : -1;
}

}  // namespace ov::test
