#pragma once
// The emulator's video source: the moving test picture of test_pattern.h
// encoded with libavcodec at low latency, one access unit per call.
//   codec 0: H.264 with libx264 (ultrafast, zerolatency, no B-frames, slices)
//   codec 1: HEVC with libx265 (ultrafast, zerolatency)
//   codec 2: AV1 with libaom-av1 (realtime, no lag: one picture in, one out),
//            else libsvtav1 (its low-delay mode still holds ~3 pictures back
//            and may ignore forced keyframes)
// Keyframes: the first frame, each forced one, and every
// `keyframe_interval` frames when that is not 0.
#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace sim {

struct VideoEncoderConfig {
  int codec = 0;  // 0 H.264, 1 HEVC, 2 AV1
  int width = 1280;
  int height = 720;
  int fps = 60;
  int bitrate_kbps = 10000;
  int keyframe_interval = 0;  // 0: only the first frame and requested ones
  int slices = 4;             // H.264 slices per picture
  bool textured = false;      // paint_textured_picture instead of the bars
};

struct EncodedVideoFrame {
  std::vector<std::uint8_t> bitstream;  // Annex B (H.264/HEVC) or OBUs (AV1)
  bool keyframe = false;
};

class VideoEncoder {
 public:
  VideoEncoder();
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // False with `error` set when the codec has no usable encoder in this
  // libavcodec or the settings are refused.
  bool open(const VideoEncoderConfig& config, std::string& error);
  bool is_open() const { return ctx_ != nullptr; }

  // Paints and encodes frame `frame_number`. An empty bitstream means the
  // encoder failed or held the picture back (it does not with these settings).
  EncodedVideoFrame encode(std::uint64_t frame_number, bool force_keyframe);

  // Changes the target bitrate from the next frame on (the control channel's
  // settings change). False when the encoder cannot change it while running.
  bool set_bitrate(int kbps);

  const std::string& encoder_name() const { return encoder_name_; }
  const VideoEncoderConfig& config() const { return config_; }

  // The encoder libavcodec offers here for a codec number, or "" when none.
  static std::string find_encoder(int codec);

 private:
  void close();

  VideoEncoderConfig config_;
  std::string encoder_name_;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::int64_t pts_ = 0;
  std::uint64_t frames_since_key_ = 0;
};

}  // namespace sim
