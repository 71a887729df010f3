/*
 * Wraps libavcodec to encode the test picture at low latency. open validates the config, picks the
 * first encoder available for the codec number, sets rate control and per-encoder private options,
 * and allocates one reusable frame and packet. encode paints the next picture into that frame,
 * decides whether it must be a keyframe, sends it, and drains every packet the encoder has ready
 * into one EncodedVideoFrame. close frees all three libav objects on reopen, on each open failure
 * and on destruction, so open can be called again on the same object. set_bitrate changes rate
 * control in place only for libx264.
 */
#include "video_encoder.h"

#include "test_pattern.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <climits>
#include <string>

namespace sim {
namespace {

// Converts a negative libav error code into its message; the zero-initialised buffer keeps the
// result terminated.
std::string av_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof(buf));
  return buf;
}

// Each list is tried in order and ends at nullptr. For AV1, libaom-av1 is chosen over libsvtav1
// when both are built in.
const char* const kH264[] = {"libx264", nullptr};
const char* const kHevc[] = {"libx265", nullptr};
const char* const kAv1[] = {"libaom-av1", "libsvtav1", nullptr};

// An unknown codec number gives nullptr. find_encoder treats that as an empty list, and open uses
// it to tell an unknown codec from a missing encoder.
const char* const* candidates(int codec) {
  switch (codec) {
    case 0: return kH264;
    case 1: return kHevc;
    case 2: return kAv1;
    default: return nullptr;
  }
}

// The return of av_opt_set is ignored, so a key the chosen encoder lacks is dropped without an
// error.
void set(AVCodecContext* ctx, const char* key, const std::string& value) {
  av_opt_set(ctx->priv_data, key, value.c_str(), 0);
}

}  // namespace

VideoEncoder::VideoEncoder() = default;
VideoEncoder::~VideoEncoder() { close(); }

// Each free call nulls its pointer, so close can run repeatedly and is_open turns false
// afterwards.
void VideoEncoder::close() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&ctx_);
  encoder_name_.clear();
}

std::string VideoEncoder::find_encoder(int codec) {
  const char* const* names = candidates(codec);
  for (; names && *names; ++names)
    if (avcodec_find_encoder_by_name(*names)) return *names;
  return "";
}

bool VideoEncoder::open(const VideoEncoderConfig& config, std::string& error) {
  close();
  // The encoders' banners and per-run statistics are noise on the tool's
  // stderr; warnings and errors still show.
  av_log_set_level(AV_LOG_WARNING);
  // The checks run before anything is allocated, so a refused config leaves the object closed with
  // nothing to free.
  if (config.width < 16 || config.height < 16 || config.width > 7680 || config.height > 4320 ||
      config.width % 2 != 0 || config.height % 2 != 0) {
    error = "video size must be even and between 16x16 and 7680x4320";
    return false;
  }
  if (config.fps < 1 || config.fps > 240) {
    error = "frame rate must be between 1 and 240";
    return false;
  }
  if (config.bitrate_kbps < 100 || config.bitrate_kbps > 1'000'000) {
    error = "bitrate must be between 100 and 1000000 kbit/s";
    return false;
  }
  const std::string name = find_encoder(config.codec);
  if (name.empty()) {
    error = candidates(config.codec)
                ? "no encoder for codec " + std::to_string(config.codec) + " in this libavcodec"
                : "unknown codec " + std::to_string(config.codec) + " (0 H.264, 1 HEVC, 2 AV1)";
    return false;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  ctx_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!ctx_ || !frame_ || !packet_) {
    close();
    error = "out of memory";
    return false;
  }
  config_ = config;
  ctx_->width = config.width;
  ctx_->height = config.height;
  ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
  // A time base of 1/fps makes each pts step exactly one frame; encode advances pts_ by one per
  // call.
  ctx_->time_base = AVRational{1, config.fps};
  ctx_->framerate = AVRational{config.fps, 1};
  ctx_->max_b_frames = 0;
  ctx_->bit_rate = static_cast<std::int64_t>(config.bitrate_kbps) * 1000;
  ctx_->rc_max_rate = ctx_->bit_rate;
  // A few frames of buffer: sizes stay even without starving keyframes.
  ctx_->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(INT_MAX, ctx_->bit_rate * 4 / config.fps));
  // Without an interval, a gop of 1<<20 frames keeps the encoder from adding periodic keyframes
  // during any practical run; keyframes then come only from encode's pict_type.
  ctx_->gop_size = config.keyframe_interval > 0 ? config.keyframe_interval : 1 << 20;
  ctx_->color_range = AVCOL_RANGE_MPEG;
  ctx_->colorspace = AVCOL_SPC_SMPTE170M;
  ctx_->color_primaries = AVCOL_PRI_SMPTE170M;
  ctx_->color_trc = AVCOL_TRC_SMPTE170M;

  // 0 becomes "infinite" for x264. x265 gets -1 instead, as set below.
  const std::string keyint = config.keyframe_interval > 0 ? std::to_string(config.keyframe_interval) : "infinite";
  if (name == "libx264") {
    set(ctx_, "preset", "ultrafast");
    set(ctx_, "tune", "zerolatency");
    // With forced-idr, a picture that encode marks AV_PICTURE_TYPE_I comes out as an IDR that a
    // decoder can start from.
    av_opt_set_int(ctx_->priv_data, "forced-idr", 1, 0);
    ctx_->slices = config.slices;
    ctx_->thread_count = 0;  // sliced threads, as zerolatency selects
    set(ctx_, "x264-params", "scenecut=0:intra-refresh=0:keyint=" + keyint + ":slices=" +
                                 std::to_string(config.slices));
  } else if (name == "libx265") {
    set(ctx_, "preset", "ultrafast");
    set(ctx_, "tune", "zerolatency");
    av_opt_set_int(ctx_->priv_data, "forced-idr", 1, 0);
    set(ctx_, "x265-params", "scenecut=0:repeat-headers=1:log-level=error:keyint=" +
                                 (config.keyframe_interval > 0 ? keyint : std::string("-1")));
  } else if (name == "libsvtav1") {
    set(ctx_, "preset", "12");
    // Low-delay prediction, no look-ahead: one temporal unit out per picture.
    set(ctx_, "svtav1-params", "pred-struct=1:lookahead=0:scd=0");
    // For SVT, -1 replaces the 1<<20 gop when no interval is set.
    if (config.keyframe_interval <= 0) ctx_->gop_size = -1;
    // SVT wants its maximum strictly above the target; its own defaults do.
    ctx_->rc_max_rate = 0;
    ctx_->rc_buffer_size = 0;
  } else if (name == "libaom-av1") {
    av_opt_set_int(ctx_->priv_data, "cpu-used", 8, 0);
    set(ctx_, "usage", "realtime");
    av_opt_set_int(ctx_->priv_data, "lag-in-frames", 0, 0);
    av_opt_set_int(ctx_->priv_data, "row-mt", 1, 0);
  }

  // On failure, close frees the context, frame and packet allocated above, leaving the encoder
  // closed.
  const int err = avcodec_open2(ctx_, codec, nullptr);
  if (err < 0) {
    error = name + ": avcodec_open2 failed (" + av_text(err) + ")";
    close();
    return false;
  }
  frame_->format = AV_PIX_FMT_YUV420P;
  frame_->width = config.width;
  frame_->height = config.height;
  // The picture buffer is allocated once here and reused; encode calls av_frame_make_writable
  // before painting into it again.
  if (av_frame_get_buffer(frame_, 0) < 0) {
    error = "cannot allocate the picture";
    close();
    return false;
  }
  encoder_name_ = name;
  pts_ = 0;
  frames_since_key_ = 0;
  return true;
}

EncodedVideoFrame VideoEncoder::encode(std::uint64_t frame_number, bool force_keyframe) {
  EncodedVideoFrame out;
  if (!ctx_) return out;
  // The encoder may still hold the previous picture.
  if (av_frame_make_writable(frame_) < 0) return out;
  (config_.textured ? paint_textured_picture : paint_test_pattern)(
      frame_number, config_.width, config_.height, frame_->data[0], frame_->linesize[0], frame_->data[1],
      frame_->linesize[1], frame_->data[2], frame_->linesize[2]);
  // With an interval of 30, frames_since_key_ is 29 on the 30th picture after a keyframe, and 29+1
  // >= 30 forces the next key. Keyframes therefore fall at pts 0, 30, 60, and so on.
  const bool key = force_keyframe || pts_ == 0 ||
                   (config_.keyframe_interval > 0 &&
                    frames_since_key_ + 1 >= static_cast<std::uint64_t>(config_.keyframe_interval));
  frame_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  frame_->pts = pts_++;
  if (avcodec_send_frame(ctx_, frame_) < 0) return out;
  // Every ready packet is appended, so one result can hold more than one packet. The keyframe flag
  // is set if any of them carries AV_PKT_FLAG_KEY.
  while (avcodec_receive_packet(ctx_, packet_) == 0) {
    out.bitstream.insert(out.bitstream.end(), packet_->data, packet_->data + packet_->size);
    out.keyframe = out.keyframe || (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(packet_);
  }
  // The counter resets on the flag of the packet that actually came out, so a keyframe the encoder
  // inserted itself also restarts the interval.
  frames_since_key_ = out.keyframe ? 0 : frames_since_key_ + 1;
  return out;
}

bool VideoEncoder::set_bitrate(int kbps) {
  // The same rate limits as open; a closed encoder also returns false.
  if (!ctx_ || kbps < 100 || kbps > 1'000'000) return false;
  // libx264 picks a changed rate up on the next picture; the others are
  // fixed once open.
  if (encoder_name_ != "libx264") return false;
  ctx_->bit_rate = static_cast<std::int64_t>(kbps) * 1000;
  ctx_->rc_max_rate = ctx_->bit_rate;
  // The same buffer formula as open, recomputed for the new rate.
  ctx_->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(INT_MAX, ctx_->bit_rate * 4 / config_.fps));
  config_.bitrate_kbps = kbps;
  return true;
}

}  // namespace sim
