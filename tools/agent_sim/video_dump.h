#pragma once
// `ov-agent-sim --dump-video N --out FILE`: encodes N frames of the test
// picture with the options of the video source (--codec, --width, --height,
// --fps, --bitrate, --keyint, --idr-at F to force a keyframe at frame F) and
// writes them to FILE, each as a record:
//   u32 little-endian byte count, u8 keyframe flag (0/1), the access unit.
// Frame numbers start at --first-frame (default 0). Used by tests to check
// the encoder against the client's decoder without a session.
#include "options.h"
#include "video_encoder.h"

namespace sim {

// The video source's settings from --codec, --width, --height, --fps,
// --bitrate (kbit/s) and --keyint (0: keyframes only when asked).
VideoEncoderConfig video_config_from(const Options& opts);

// A session's video settings: each of --codec, --width, --height, --fps,
// --bitrate given on the command line wins (tests force them); otherwise
// the client's auth request when it is usable (> 0, a known codec, an even
// size); otherwise the defaults.
VideoEncoderConfig session_video_config(const Options& opts, int codec, int width, int height, int fps,
                                        int bitrate_kbps);

// Returns the process exit code.
int run_video_dump(const Options& opts);

}  // namespace sim
