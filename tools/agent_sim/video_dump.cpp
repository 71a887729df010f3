/*
 * Turns command-line options into encoder settings and, in dump mode, encodes a run of test
 * pictures into a length-prefixed file. video_config_from starts from the VideoEncoderConfig
 * defaults and overrides only the options that were given. session_video_config puts a client's
 * requested values underneath any explicit option. run_video_dump opens a VideoEncoder with
 * video_config_from and encodes frame by frame, writing each access unit after a five-byte header.
 */
#include "video_dump.h"

#include <stdexcept>

#include "video_encoder.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace sim {

VideoEncoderConfig video_config_from(const Options& opts) {
  VideoEncoderConfig c;
  // Each opts.num falls back to the struct's own default, so an absent option leaves that field as
  // it was. Values are only cast to int here; VideoEncoder::open does the range checks.
  c.codec = static_cast<int>(opts.num("codec", c.codec));
  c.width = static_cast<int>(opts.num("width", c.width));
  c.height = static_cast<int>(opts.num("height", c.height));
  c.fps = static_cast<int>(opts.num("fps", c.fps));
  c.bitrate_kbps = static_cast<int>(opts.num("bitrate", c.bitrate_kbps));
  c.keyframe_interval = static_cast<int>(opts.num("keyint", c.keyframe_interval));
  const std::string picture = opts.str("picture", "bars");
  // Any other picture name throws rather than quietly falling back to the bars.
  if (picture != "bars" && picture != "textured") throw std::invalid_argument("--picture must be bars or textured");
  c.textured = picture == "textured";
  return c;
}

VideoEncoderConfig session_video_config(const Options& opts, int codec, int width, int height, int fps,
                                        int bitrate_kbps) {
  VideoEncoderConfig c = video_config_from(opts);
  // These are the limits VideoEncoder::open enforces, so a client size that would make open fail
  // is ignored and the default kept. For example, 1366x768 is taken, while 1365x768 (odd width)
  // keeps 1280x720.
  const bool size_ok = width >= 16 && height >= 16 && width <= 7680 && height <= 4320 && width % 2 == 0 &&
                       height % 2 == 0;
  if (!opts.has("codec") && codec >= 0 && codec <= 2) c.codec = codec;
  // Width and height move together: giving either option keeps both off the client's values, so a
  // forced --width is never paired with the client's height.
  if (!opts.has("width") && !opts.has("height") && size_ok) {
    c.width = width;
    c.height = height;
  }
  if (!opts.has("fps") && fps >= 1 && fps <= 240) c.fps = fps;
  if (!opts.has("bitrate") && bitrate_kbps >= 100 && bitrate_kbps <= 1'000'000) c.bitrate_kbps = bitrate_kbps;
  return c;
}

int run_video_dump(const Options& opts) {
  const long long frames = opts.num("dump-video", 0);
  const std::string path = opts.str("out");
  // Also rejects a missing --dump-video, since num then yields 0.
  if (frames <= 0 || frames > 100000 || path.empty()) {
    std::fprintf(stderr, "ov-agent-sim: --dump-video needs a frame count (1..100000) and --out FILE\n");
    return 2;
  }
  VideoEncoder encoder;
  std::string error;
  if (!encoder.open(video_config_from(opts), error)) {
    std::fprintf(stderr, "ov-agent-sim: video encoder: %s\n", error.c_str());
    return 1;
  }
  std::ofstream out(path, std::ios::binary);
  if (!out) {
    std::fprintf(stderr, "ov-agent-sim: cannot write %s\n", path.c_str());
    return 1;
  }
  // Painted frame numbers are first+i, but idr_at is compared with the loop index i. So --idr-at
  // counts from the start of the dump, not from --first-frame.
  const long long first = opts.num("first-frame", 0);
  const long long idr_at = opts.num("idr-at", -1);
  for (long long i = 0; i < frames; ++i) {
    const EncodedVideoFrame f =
        encoder.encode(static_cast<std::uint64_t>(first + i), i == idr_at);
    const auto n = static_cast<std::uint32_t>(f.bitstream.size());
    // The count is built by shifts so the file layout does not depend on host byte order. For
    // example, n = 0x1234 on a keyframe gives the bytes 34 12 00 00 01.
    const unsigned char header[5] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                     static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24),
                                     static_cast<unsigned char>(f.keyframe ? 1 : 0)};
    out.write(reinterpret_cast<const char*>(header), sizeof(header));
    out.write(reinterpret_cast<const char*>(f.bitstream.data()), static_cast<std::streamsize>(n));
  }
  std::printf("{\"event\":\"video_dump\",\"encoder\":\"%s\",\"frames\":%lld}\n",
              encoder.encoder_name().c_str(), frames);
  // A failed write leaves the stream's failbit set, so the exit code still reflects it even though
  // the individual writes are not checked.
  return out ? 0 : 1;
}

}  // namespace sim
