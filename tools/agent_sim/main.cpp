// ov-agent-sim: an emulator of the agent on a rented PC, for tests and the
// demo. It speaks the agent's side of the control channel and the media and
// input datagrams, written from the wire formats alone.
#include "audio_sender.h"
#include "control_server.h"
#include "input_receiver.h"
#include "options.h"
#include "reporter.h"
#include "video_dump.h"
#include "video_session.h"

#include <algorithm>
#include <asio.hpp>
#include <sodium.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

namespace {

// The UDP ports are fixed offsets from the control port: with the default 48001, video probes go
// to 48002, audio probes to 48003 and input to 48000.
const char* kUsage =
    "Usage: ov-agent-sim [options]\n"
    "  --port P              control port (TCP); UDP: video probes P+1, audio probes P+2,\n"
    "                        input P-1 (default 48001)\n"
    "  --bind ADDR           listen address (default 127.0.0.1)\n"
    "  --token T             session token the client must present (default devtoken)\n"
    "  --reject TEXT         answer auth with {\"type\":\"error\",\"error\":TEXT}\n"
    "  --raw-reply LINE      answer auth with this exact line\n"
    "  --no-reply            read auth, then stay silent\n"
    "  --close-after-auth    read auth, then close the connection\n"
    "  --video-key-size N    bytes of the video key sent (default 32)\n"
    "  --no-audio-key        leave audio_key out of session_ready\n"
    "  --no-pong             do not answer pings\n"
    "  --long-line N         answer the first ping with N bytes and no line feed\n"
    "  --ignore-idr          report keyframe requests but send no keyframe for them\n"
    "  --codec C             video codec: 0 H.264, 1 HEVC, 2 AV1 (default 0)\n"
    "  --width W --height H  video size (default 1280x720)\n"
    "  --fps F               frame rate (default 60)\n"
    "  --bitrate K           video bitrate in kbit/s (default 10000)\n"
    "  --keyint N            a keyframe every N frames (default 0: only on request)\n"
    "  --picture P           bars (default) or textured: a moving textured picture\n"
    "  --dump-video N --out FILE [--idr-at F] [--first-frame F]\n"
    "                        encode N frames to FILE (u32 LE size, u8 keyframe, bytes) and exit\n"
    "  --audio-tone HZ       frequency of the audio test tone (default 440)\n"
    "  --audio-loss PCT      audio frames not sent, in percent (default 0)\n"
    "  --audio-seed N        seed of the audio loss pattern (default 1)\n"
    "Events are printed on stdout as JSON lines.\n";

}  // namespace

int main(int argc, char** argv) {
  sim::Options opts;
  sim::VideoOptions video_opts;
  // A parse error prints the message plus the usage text and exits with 2, before anything is
  // bound.
  try {
    opts = sim::Options::parse(argc, argv);
    video_opts = sim::parse_video_options(opts);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ov-agent-sim: %s\n%s", e.what(), kUsage);
    return 2;
  }
  // Help also prints the video options described by kVideoUsage.
  if (opts.has("help")) {
    std::fputs(kUsage, stdout);
    std::fputs(sim::kVideoUsage, stdout);
    return 0;
  }
  // Dump mode encodes to a file and returns its status without initialising libsodium or binding
  // any socket.
  if (opts.has("dump-video")) {
    try {
      return sim::run_video_dump(opts);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ov-agent-sim: %s\n", e.what());
      return 2;
    }
  }
  // Has to succeed before the servers generate random keys or run any AEAD call.
  if (sodium_init() < 0) {
    std::fprintf(stderr, "ov-agent-sim: libsodium init failed\n");
    return 1;
  }
  try {
    const auto port = static_cast<std::uint16_t>(opts.num("port", 48001));
    const auto bind_addr = asio::ip::make_address(opts.str("bind", "127.0.0.1"));
    sim::Reporter reporter;
    asio::io_context io;

    sim::ControlBehaviour behaviour;
    behaviour.token = opts.str("token", "devtoken");
    behaviour.reject_text = opts.str("reject");
    behaviour.raw_reply = opts.str("raw-reply");
    behaviour.no_reply = opts.has("no-reply");
    behaviour.close_after_auth = opts.has("close-after-auth");
    behaviour.video_key_size = static_cast<int>(opts.num("video-key-size", 32));
    behaviour.omit_audio_key = opts.has("no-audio-key");
    behaviour.answer_pings = !opts.has("no-pong");
    // A negative value is clamped to 0, which turns the long line off.
    behaviour.long_line_after_ping = static_cast<std::size_t>(std::max(0LL, opts.num("long-line", 0)));

    // Adapts the Reporter to the std::function callback type that the UDP components take.
    auto report = [&reporter](const nlohmann::json& event) { reporter.report(event); };
    sim::AudioConfig audio_config;
    audio_config.tone_hz = opts.real("audio-tone", 440.0);
    audio_config.loss_pct = opts.real("audio-loss", 0.0);
    audio_config.seed = static_cast<std::uint32_t>(opts.num("audio-seed", 1));
    // The bound is half the audio encoder's 48 kHz sample rate.
    if (!(audio_config.tone_hz > 0.0 && audio_config.tone_hz < 24000.0))
      throw std::invalid_argument("--audio-tone must be above 0 and below 24000 Hz");
    if (!(audio_config.loss_pct >= 0.0 && audio_config.loss_pct <= 100.0))
      throw std::invalid_argument("--audio-loss must be between 0 and 100");
    // Binds port P+2 immediately. A busy port throws, is caught below, and exits with status 1.
    sim::AudioSender audio(io, asio::ip::udp::endpoint(bind_addr, static_cast<std::uint16_t>(port + 2)),
                           audio_config, report);
    // Guards video: the callbacks below run on whichever of the two threads calling io.run picks
    // them up.
    std::mutex media_mutex;
    std::shared_ptr<sim::VideoSession> video;
    // --ignore-idr: keyframe requests on either channel are reported only.
    const bool ignore_idr = opts.has("ignore-idr");
    // Input events that steer the video: a keyframe request (kind 7) is
    // answered like request_idr; statistics (kind 8) carry the loss the
    // adaptive FEC follows (hundredths of a percent).
    auto on_input = [&, ignore_idr](const nlohmann::json& event) {
      reporter.report(event);
      // Only decrypted events can steer the video; rejection events are just reported.
      if (event.value("event", "") != "input") return;
      const int kind = event.value("kind", -1);
      if (kind != 7 && kind != 8) return;
      std::lock_guard<std::mutex> lock(media_mutex);
      if (!video) return;
      if (kind == 7) {
        if (!ignore_idr) video->request_keyframe();
      } else {
        // Converts hundredths of a percent to a percent: a loss field of 250 gives 2.5.
        video->report_loss(event.value("loss", 0) / 100.0);
      }
    };
    sim::InputReceiver input(io, asio::ip::udp::endpoint(bind_addr, static_cast<std::uint16_t>(port - 1)),
                             on_input);

    sim::ControlHooks hooks;
    // Audio and input restart with the new keys outside the lock. The previous video session is
    // stopped before its replacement is created on the same port P+1.
    hooks.on_session_start = [&](const sim::SessionKeys& keys, const sim::AuthRequest& auth) {
      audio.start(keys.audio);
      input.start(keys.input);
      std::lock_guard<std::mutex> lock(media_mutex);
      if (video) video->stop();
      try {
        sim::VideoOptions session_opts = video_opts;
        session_opts.picture = sim::session_video_config(opts, auth.codec, auth.width, auth.height, auth.fps,
                                                         auth.bitrate);
        video = sim::VideoSession::create(io, session_opts, bind_addr, static_cast<std::uint16_t>(port + 1),
                                          keys.video, auth.fps, reporter);
        video->start();
      } catch (const std::exception& e) {
        // If the video session fails to start, only that is reported; the control session, audio
        // and input carry on without video.
        video.reset();
        reporter.report({{"event", "video_error"}, {"error", e.what()}});
      }
    };
    hooks.on_request_idr = [&, ignore_idr] {
      if (ignore_idr) return;
      std::lock_guard<std::mutex> lock(media_mutex);
      if (video) video->request_keyframe();
    };
    // Wipes the audio and input keys and drops the video session, so a later session starts from
    // scratch.
    hooks.on_session_end = [&] {
      audio.stop();
      input.stop();
      std::lock_guard<std::mutex> lock(media_mutex);
      if (video) video->stop();
      video.reset();
    };

    // Created last, because its hooks refer to audio and input by reference; its constructor
    // already starts accepting.
    sim::ControlServer server(io, asio::ip::tcp::endpoint(bind_addr, port), behaviour, hooks, reporter);
    reporter.report({{"event", "listening"}, {"port", server.port()}});

    asio::signal_set signals(io, SIGINT, SIGTERM);
    // Stopping the io_context makes both run calls return.
    signals.async_wait([&](const asio::error_code&, int) { io.stop(); });
    // Two threads run the same io_context, which is why media_mutex exists.
    std::thread second([&] { io.run(); });
    io.run();
    second.join();
    // Reached only after both threads have left io.run.
    reporter.report({{"event", "exit"}});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ov-agent-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}
