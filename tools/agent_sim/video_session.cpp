/*
 * Parses the --video-* options into a VideoOptions and runs one session's frame pacing.
 * parse_video_options validates each option and chooses between the encoded test picture and
 * synthetic frames. VideoSession::create fills in the client's fps where no option forces one, and
 * opens an encoder when the picture is chosen. start reports the settings and enters tick, which
 * re-arms a steady timer on a strand every frame period; once the sender is ready, tick hands an
 * encoded picture or a synthetic frame to the MediaSender. request_keyframe may arrive from
 * another thread, so the state it shares with tick is guarded by source_mutex_.
 */
#include "video_session.h"

#include "video_dump.h"

#include <stdexcept>
#include <sstream>

namespace sim {

// Help text for the video options. Keep it in step with parse_video_options, which enforces the
// ranges listed here.
const char* const kVideoUsage =
    "Video: the encoded test picture (--codec, --width, --height, --fps, --bitrate, --keyint;\n"
    "otherwise the client's request) unless synthetic frames are chosen:\n"
    "  --video-source pattern|synthetic   (default pattern; synthetic when frame sizes are given)\n"
    "Synthetic frames (number + checksum, see synthetic_source.h):\n"
    "  --video-fps F            frame rate (default: the client's fps, else 60)\n"
    "  --video-frame-bytes N    size of non-key frames (default 6000)\n"
    "  --video-key-bytes N      size of keyframes (default: --video-frame-bytes)\n"
    "  --video-packets N        size frames to split into N packets (overrides both sizes)\n"
    "  --video-gop N            keyframe every N frames, 0 = only on request (default 60)\n"
    "  --video-frames N         stop after N frames (default: unlimited)\n"
    "  --video-first-id N       first frame id (default 1)\n"
    "  --video-fec xor|none     XOR parity groups of 8 (default xor)\n"
    "  --video-fountain N       Wirehair fountain symbols per frame, 0..128 (default 0)\n"
    "  --video-fec-mode M       fixed (--video-fountain symbols) or adaptive: symbols follow the\n"
    "                           loss the client reports, up to the frame's packet count (default fixed)\n"
    "  --video-split-small      send frames that fit one datagram as two halves with XOR parity\n"
    "  --video-seed S           seed of every impairment (default 1)\n"
    "  --video-loss P           datagram loss probability\n"
    "  --video-burst-every N    every N datagrams start a loss burst\n"
    "  --video-burst-len N      datagrams lost per burst\n"
    "  --video-burst-chance P   probability that a datagram starts a burst (random bursts)\n"
    "  --video-reorder N        shuffle datagrams within runs of N\n"
    "  --video-duplicate P      probability of sending a datagram twice\n"
    "  --video-corrupt P        probability of a flipped ciphertext byte\n"
    "  --video-truncate P       probability of a datagram cut below 38 bytes\n"
    "  --video-oversize P       probability of a datagram grown past 1200 bytes\n"
    "  --video-jump-after N     after N frames the frame id jumps ...\n"
    "  --video-jump-by J        ... by J\n"
    "  --video-drop-frames L    comma-separated frame numbers (from 0) lost entirely\n"
    "  --video-drop-index L     comma-separated data packets lost in every multi-packet frame\n"
    "  --video-report-frames    report every frame sent as an event\n"
    "  --video-stamp            header bytes 14..21 carry the send time (monotonic us)\n"
    "  --video-start-delay MS   frames start MS milliseconds after the client's first probe\n";

namespace {

// Empty items are skipped, so "3,,5" and a trailing comma are accepted. std::stoul throws on a
// non-number, trailing text such as "7x" is caught through used, and duplicates collapse in the
// set.
std::set<std::uint32_t> parse_list(const std::string& text, const char* name) {
  std::set<std::uint32_t> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (item.empty()) continue;
    std::size_t used = 0;
    const unsigned long v = std::stoul(item, &used);
    if (used != item.size()) throw std::invalid_argument(std::string("--") + name + " needs numbers");
    out.insert(static_cast<std::uint32_t>(v));
  }
  return out;
}

// Checks the range before narrowing. For example, --video-frames -1 throws instead of wrapping to
// 4294967295.
std::uint32_t u32(const Options& o, const char* name, long long def) {
  const long long v = o.num(name, def);
  if (v < 0 || v > 0xFFFFFFFFll) throw std::invalid_argument(std::string("--") + name + " out of range");
  return static_cast<std::uint32_t>(v);
}

double probability(const Options& o, const char* name) {
  const double p = o.real(name, 0.0);
  // The negated test also rejects NaN, which fails both comparisons.
  if (!(p >= 0.0 && p <= 1.0)) throw std::invalid_argument(std::string("--") + name + " must be within 0..1");
  return p;
}

}  // namespace

VideoOptions parse_video_options(const Options& opts) {
  VideoOptions vo;
  SenderConfig& sc = vo.sender;
  const std::string fec = opts.str("video-fec", "xor");
  if (fec != "xor" && fec != "none") throw std::invalid_argument("--video-fec must be xor or none");
  sc.xor_fec = fec == "xor";
  sc.fountain_symbols = u32(opts, "video-fountain", 0);
  // u32 already refuses negatives, so only the upper bound needs checking here.
  if (sc.fountain_symbols > 128) throw std::invalid_argument("--video-fountain must be within 0..128");
  const std::string fec_mode = opts.str("video-fec-mode", "fixed");
  if (fec_mode != "fixed" && fec_mode != "adaptive") throw std::invalid_argument("--video-fec-mode must be fixed or adaptive");
  sc.adaptive_fec = fec_mode == "adaptive";
  sc.split_small = opts.has("video-split-small");
  sc.first_frame_id = u32(opts, "video-first-id", 1);
  sc.report_frames = opts.has("video-report-frames");
  sc.stamp_send_time = opts.has("video-stamp");
  sc.start_delay_ms = u32(opts, "video-start-delay", 0);
  auto& im = sc.impair;
  im.seed = static_cast<std::uint64_t>(opts.num("video-seed", 1));
  im.loss = probability(opts, "video-loss");
  im.burst_every = u32(opts, "video-burst-every", 0);
  im.burst_length = u32(opts, "video-burst-len", 0);
  im.burst_chance = probability(opts, "video-burst-chance");
  im.reorder_window = u32(opts, "video-reorder", 0);
  im.duplicate = probability(opts, "video-duplicate");
  im.corrupt = probability(opts, "video-corrupt");
  im.truncate = probability(opts, "video-truncate");
  im.oversize = probability(opts, "video-oversize");
  im.jump_after = u32(opts, "video-jump-after", 0);
  im.jump_by = u32(opts, "video-jump-by", 0);
  im.drop_frames = parse_list(opts.str("video-drop-frames"), "video-drop-frames");
  for (std::uint32_t k : parse_list(opts.str("video-drop-index"), "video-drop-index")) {
    if (k > 0xFFFF) throw std::invalid_argument("--video-drop-index out of range");
    im.drop_indices.insert(static_cast<std::uint16_t>(k));
  }

  SyntheticConfig& src = vo.source;
  vo.fps_given = opts.has("video-fps");
  src.fps = opts.real("video-fps", 60.0);
  if (!(src.fps > 0.0 && src.fps <= 1000.0)) throw std::invalid_argument("--video-fps must be within 0..1000");
  src.frame_bytes = u32(opts, "video-frame-bytes", 6000);
  src.keyframe_bytes = u32(opts, "video-key-bytes", 0);
  // --video-packets replaces both sizes with the byte count bytes_for_packets gives for that many
  // packets.
  if (opts.has("video-packets")) {
    const std::uint32_t packets = u32(opts, "video-packets", 1);
    if (packets == 0 || packets > 4096) throw std::invalid_argument("--video-packets must be within 1..4096");
    src.frame_bytes = src.keyframe_bytes = bytes_for_packets(packets);
  }
  // The cap is 4096 × 1162 = 4,759,552 bytes. It is checked after --video-packets, so sizes from
  // either path are covered.
  if (src.frame_bytes > 4096u * 1162u || src.keyframe_bytes > 4096u * 1162u) {
    throw std::invalid_argument("video frames are limited to 4096 packets");
  }
  src.gop = u32(opts, "video-gop", 60);
  vo.frame_limit = u32(opts, "video-frames", 0);
  const std::string source = opts.str("video-source");
  if (!source.empty() && source != "pattern" && source != "synthetic")
    throw std::invalid_argument("--video-source must be pattern or synthetic");
  const bool sizes_given = opts.has("video-packets") || opts.has("video-frame-bytes") || opts.has("video-key-bytes");
  // For example, --video-frame-bytes without --video-source selects synthetic frames, while an
  // explicit --video-source pattern wins even when sizes are given.
  vo.pattern = source == "pattern" || (source.empty() && !sizes_given);
  // These are the command-line picture settings only; no client values are merged in at this
  // point.
  vo.picture = video_config_from(opts);
  return vo;
}

std::shared_ptr<VideoSession> VideoSession::create(asio::io_context& io, VideoOptions options,
                                                   const asio::ip::address& bind, std::uint16_t probe_port,
                                                   const std::array<std::uint8_t, 32>& key, int auth_fps,
                                                   Reporter& reporter) {
  // The client's fps is used only without --video-fps and only within 1..1000, the range
  // --video-fps itself allows.
  if (!options.fps_given && auth_fps > 0 && auth_fps <= 1000) options.source.fps = auth_fps;
  std::unique_ptr<VideoEncoder> encoder;
  if (options.pattern) {
    // Only an explicit --video-fps reaches the picture, rounded to the encoder's integer rate
    // (29.97 becomes 30). A client fps adopted above changes source.fps alone.
    if (options.fps_given) options.picture.fps = static_cast<int>(options.source.fps + 0.5);
    encoder = std::make_unique<VideoEncoder>();
    std::string error;
    // An encoder that cannot open throws, so no session is created with a half-open encoder.
    if (!encoder->open(options.picture, error)) throw std::runtime_error("video encoder: " + error);
  }
  return std::make_shared<VideoSession>(io, bind, probe_port, key, options.sender, options.source,
                                        options.frame_limit, reporter, std::move(encoder));
}

VideoSession::VideoSession(asio::io_context& io, const asio::ip::address& bind, std::uint16_t probe_port,
                           const std::array<std::uint8_t, 32>& key, SenderConfig sender, SyntheticConfig source,
                           std::uint64_t frame_limit, Reporter& reporter, std::unique_ptr<VideoEncoder> encoder)
    : reporter_(reporter),
      sender_(io, bind, probe_port, key, std::move(sender), [&reporter](const nlohmann::json& e) { reporter.report(e); }),
      source_(source),
      encoder_(std::move(encoder)),
      timer_(asio::make_strand(io)),
      frame_limit_(frame_limit) {}

void VideoSession::start() {
  running_ = true;
  sender_.start();
  nlohmann::json started = {{"event", "video_started"}, {"probe_port", sender_.port()}, {"fps", fps()}};
  if (encoder_) {
    const VideoEncoderConfig& c = encoder_->config();
    started["encoder"] = encoder_->encoder_name();
    started["codec"] = c.codec;
    started["width"] = c.width;
    started["height"] = c.height;
    started["bitrate"] = c.bitrate_kbps;
  } else {
    started["encoder"] = "synthetic";
  }
  reporter_.report(started);
  // next_ starts at now and the first tick runs immediately. Each later tick advances it by one
  // frame period.
  next_ = std::chrono::steady_clock::now();
  tick();
}

void VideoSession::stop() {
  // exchange makes stop act once: only the first call cancels and reports. The cancel is posted to
  // the timer's strand, and the captured shared_ptr keeps the session alive until it runs.
  if (!running_.exchange(false)) return;
  asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
  sender_.stop();
  reporter_.report({{"event", "video_stopped"}, {"frames", sender_.frames_sent()},
                    {"datagrams", sender_.datagrams_sent()}, {"lost", sender_.datagrams_lost()}});
}

void VideoSession::request_keyframe() {
  std::lock_guard lock(source_mutex_);
  // Both the flag used by the encoder path and the synthetic source are marked, so the request
  // works whichever source is in use.
  keyframe_requested_ = true;
  source_.request_keyframe();
}

// With an encoder, the integer picture rate paces the frames; otherwise the synthetic source's
// possibly fractional rate does.
double VideoSession::fps() const { return encoder_ ? encoder_->config().fps : source_.fps(); }

void VideoSession::tick() {
  if (!running_) return;
  // Frames start once a client has probed; until then the source waits.
  if (sender_.ready_to_send() && (frame_limit_ == 0 || sender_.frames_sent() < frame_limit_)) {
    SyntheticFrame frame;
    {
      std::lock_guard lock(source_mutex_);
      if (encoder_) {
        // The picture shows its own count (1, 2, ...); the first is a keyframe.
        EncodedVideoFrame encoded = encoder_->encode(++pictures_, keyframe_requested_);
        frame.bytes = std::move(encoded.bitstream);
        frame.keyframe = encoded.keyframe;
      } else {
        frame = source_.next();
      }
      keyframe_requested_ = false;
    }
    // An empty bitstream is not sent, so it does not count toward frames_sent or the frame limit.
    if (!frame.bytes.empty()) sender_.send_frame(frame.bytes, frame.keyframe);
    // Using == reports video_done exactly once, because after that tick the gate above stops
    // further sends.
    if (frame_limit_ != 0 && sender_.frames_sent() == frame_limit_) {
      reporter_.report({{"event", "video_done"}, {"frames", sender_.frames_sent()}});
    }
  }
  // For example, 60 fps gives 16,666 µs per step, after truncating 16,666.67.
  next_ += std::chrono::microseconds(static_cast<std::int64_t>(1e6 / fps()));
  const auto now = std::chrono::steady_clock::now();
  // After a stall, pacing resumes from now instead of sending a burst of frames to catch up.
  if (next_ < now) next_ = now;
  timer_.expires_at(next_);
  // The captured shared_ptr keeps the session alive while a wait is pending. The error code from
  // stop's cancel ends the chain of ticks.
  timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (!ec) self->tick();
  });
}

}  // namespace sim
