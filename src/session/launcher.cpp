/*
 * Builds and runs a streaming session. connect performs the control handshake, then starts the
 * video, audio and input pipelines, the stats reporter and 2 to 4 threads that run the shared
 * io_context. run polls on the caller's thread, requesting keyframes and logging diagnostics until
 * running_ drops, which happens on a control failure or on shutdown. shutdown stops the
 * components, closes the control channel and joins the I/O threads, then shuts down audio, the
 * decoder and the renderer. The destructor calls shutdown and then releases components in
 * dependence order.
 */
#include "session/launcher.h"

#include "media/platform_media_classes.h"
#include "platform/clock.h"
#include "session/stats_reporter.h"
#include "transport/audio_receive_path.h"
#include "transport/decryption.h"
#include "transport/depacketizer.h"
#include "transport/input_sender.h"
#include "transport/opus_audio_decoder.h"
#include "transport/udp_receiver.h"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace ov {

// The ports sit around the control port. For example, control 48001 gives local video 47998, local
// audio 47999, agent input 48000, agent video 48002 and agent audio 48003. Below 3 the subtraction
// would wrap, so the fixed plan for 48001 is used instead.
PortPlan PortPlan::from_control_port(std::uint16_t port, std::uint16_t ice_port) {
  PortPlan plan{};
  if (port < 3) {
    plan = {47998, 47999, 48000, 48002, 48003};
  } else {
    plan.video_local = static_cast<std::uint16_t>(port - 3);
    plan.audio_local = static_cast<std::uint16_t>(port - 2);
    plan.agent_input = static_cast<std::uint16_t>(port - 1);
    plan.agent_video = static_cast<std::uint16_t>(port + 1);
    plan.agent_audio = static_cast<std::uint16_t>(port + 2);
  }
  // A nonzero ice_port replaces only the agent's video port.
  if (ice_port != 0) plan.agent_video = ice_port;
  return plan;
}

Launcher::Launcher() : Launcher(LauncherComponents::defaults()) {}

Launcher::Launcher(LauncherComponents components) : components_(std::move(components)), control_(io_) {
  // sodium_init returns 1 on repeat calls, which passes this check. A real failure is only logged,
  // and construction continues.
  if (sodium_init() < 0) spdlog::critical("Launcher: libsodium init failed");
}

Launcher::~Launcher() {
  // Calling shutdown first ensures no I/O thread or callback is still running when components are
  // released below.
  shutdown();
  // Release in reverse order of dependence: the capture's sink points at the
  // sender; the receivers' handlers point at the depacketizer and audio path.
  input_capture_.reset();
  input_sender_.reset();
  audio_receiver_.reset();
  video_receiver_.reset();
  stats_reporter_.reset();
  audio_path_.reset();
  audio_player_.reset();
  audio_decoder_.reset();
  depacketizer_.reset();
  decoder_.reset();
  renderer_.reset();
}

bool Launcher::connect(const ConnectionParams& params, SDL_Window* window) {
  params_ = params;
  window_ = window;
  ports_ = PortPlan::from_control_port(params.port, params.ice_port);
  bitrate_kbps_.store(params.bitrate);
  spdlog::info("Launcher: connecting to {}:{}", params.host, params.port);

  // This fails before any pipeline starts, so nothing has to be undone.
  if (!control_.handshake(params_, keys_, budget_)) {
    spdlog::error("Launcher: TCP handshake failed");
    return false;
  }
  // The handshake ran `io_` to completion on this thread; let it run again.
  io_.restart();

  // Only video is required; audio and input failures leave the session running without them.
  if (!start_video_pipeline()) return false;
  if (!start_audio_pipeline()) {
    spdlog::warn("Launcher: audio pipeline failed (continuing without audio)");
  }
  if (!start_input_pipeline(window)) {
    spdlog::warn("Launcher: input pipeline failed (continuing without input)");
  }
  // Must follow the handshake because the reporter takes over the control socket and strand.
  start_stats_reporter();

  // The work guard keeps io_.run() from returning when the context is briefly idle, so the threads
  // stay until shutdown resets it.
  work_guard_.emplace(io_.get_executor());
  running_.store(true);  // before any I/O thread can report a failure
  start_io_threads();
  spdlog::info("Launcher: session active ({}x{} @ {}fps, codec={})", params_.width, params_.height, params_.fps,
               static_cast<int>(params_.codec));
  return true;
}

void Launcher::start_stats_reporter() {
  spdlog::debug("Launcher: starting stats reporter");
  stats_reporter_ = std::make_shared<StatsReporter>(io_);
  // The reporter reads on control_'s strand, so its reads are serialised with the channel's writes
  // and close.
  stats_reporter_->set_socket(control_.socket(), control_.strand());
  stats_reporter_->set_on_failure([this](const std::string& why) { on_control_failure(why); });
  stats_reporter_->set_send([this](std::string text) { send_control(text); });
  stats_reporter_->set_on_stats([this](const ClientStats& stats) { on_stats(stats); });
  stats_reporter_->start();
}

// The control channel can no longer be trusted: the session ends the way a
// closed window ends it (the run loop and the event loop see running false).
void Launcher::on_control_failure(const std::string& why) {
  // exchange lets only the first failure clear running_ and log.
  if (control_failed_.exchange(true)) return;
  running_.store(false);
  spdlog::error("Launcher: control channel failed ({}) — ending session", why);
}

void Launcher::on_stats(const ClientStats& stats) {
  // Stats travel through the input sender, so without an input pipeline they are dropped. Without
  // a depacketizer they go out as 0 lost and not waiting.
  if (!input_sender_) return;
  const std::uint64_t lost = depacketizer_ ? depacketizer_->lost() : 0;
  const bool waiting = depacketizer_ ? depacketizer_->need_keyframe() : false;
  input_sender_->send_stats(stats, lost, waiting);
}

void Launcher::start_io_threads() {
  const unsigned hw = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when unknown. Clamping turns 0 or 1 core into 2 threads and 8
  // cores into 4.
  const int n = static_cast<int>(std::clamp(hw, 2u, 4u));
  spdlog::debug("Launcher: starting {} ASIO IO threads", n);
  // Set before the threads start, so from here on close() runs through the strand.
  control_.set_io_threads_running(true);
  for (int i = 0; i < n; ++i) io_threads_.emplace_back([this, i] { io_thread_main(i); });
}

void Launcher::io_thread_main(int index) {
  spdlog::debug("Launcher: IO thread {} started", index);
  try {
    // run returns after io_.stop() or when work runs out. An exception ends only this thread; the
    // others keep running io_.
    io_.run();
  } catch (const std::exception& e) {
    spdlog::critical("Launcher: IO thread {} exception: {}", index, e.what());
  } catch (...) {
    spdlog::critical("Launcher: IO thread {} unknown exception", index);
  }
  spdlog::debug("Launcher: IO thread {} exited", index);
}

void Launcher::send_control(const std::string& text) { control_.send(text); }

void Launcher::set_overlay_draw(std::function<void()> draw) {
  std::lock_guard<std::mutex> lock(render_mutex_);
  overlay_draw_ = std::move(draw);
}

void Launcher::set_overlay_visible(bool visible) {
  overlay_visible_.store(visible);
  // Held keys are released when the overlay takes over, and below when forwarding stops, so keys
  // pressed before the switch are not left down on the agent.
  if (visible) release_held_input();
}

void Launcher::set_input_forwarding(bool on) {
  input_forwarding_.store(on);
  if (!on) release_held_input();
}

std::size_t Launcher::release_held_input() {
  if (!input_capture_) return 0;
  const std::size_t n = input_capture_->release_all();
  if (n > 0) spdlog::info("Launcher: released {} held keys/buttons on the agent", n);
  return n;
}

void Launcher::reregister_raw_input() {
  if (input_capture_ && input_capture_->running() && window_) input_capture_->reregister();
}

void Launcher::run() {
  if (!running_.load()) return;
  spdlog::info("Launcher: entering main run loop");
  // Ends when running_ drops after a control failure or shutdown, or once shutdown has been
  // requested; each pass sleeps about 1 ms.
  while (running_.load()) {
    if (stop_requested_.load()) break;
    // Input leaves from the event watch only (in order); nothing to drain here.
    keyframe_wait();
    log_diagnostics();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  spdlog::info("Launcher: run loop exited");
}

// While the depacketizer waits for a keyframe: a keyframe-request input event
// at most every 0.5 s and a request_idr at most every 1.5 s.
void Launcher::keyframe_wait() {
  if (!depacketizer_) return;
  // The stale check runs on every pass, even when no keyframe is awaited.
  depacketizer_->check_stale();
  if (!depacketizer_->need_keyframe()) return;
  const std::uint64_t now = now_us();
  if (input_sender_ && now - last_heartbeat_us_ >= 500000) {
    last_heartbeat_us_ = now;
    input_sender_->send_keyframe_request();
  }
  // The IDR request goes over the control channel and is sent even when there is no input sender.
  if (now - last_idr_request_us_ >= 1500000) {
    last_idr_request_us_ = now;
    const std::uint64_t n = idr_requests_.fetch_add(1) + 1;
    send_control(R"({"type":"request_idr"})");
    spdlog::info("Launcher: waiting for a keyframe - request #{} ({} lost, {} withheld since the last keyframe)", n,
                 depacketizer_->lost(), depacketizer_->withheld_dropped());
  }
}

PipelineFigures Launcher::diagnostics() const {
  PipelineFigures f;
  const std::uint64_t now = now_us();
  f.decode_ms = decode_ms_.summary(now);
  f.render_ms = render_ms_.summary(now);
  f.present_ms = present_ms_.summary(now);
  f.assembly_ms = assembly_ms_.summary(now);
  f.received_fps = static_cast<double>(f.decode_ms.count);
  f.presented_fps = static_cast<double>(f.render_ms.count);
  if (const Depacketizer* d = depacketizer_.get()) {
    f.decrypt_failures = d->decrypt_failures();
    f.runts = d->runt_dropped();
    f.malformed = d->malformed_dropped();
    f.stale = d->stale_dropped();
    f.superseded = d->superseded_dropped();
    f.withheld = d->withheld_dropped();
    f.chain_broken = d->chain_broken();
    f.evicted = d->evicted();
    f.xor_repairs = d->xor_repaired();
    f.fountain_repairs = d->fountain_repaired();
  }
  f.keyframe_requests = keyframe_requests();
  if (const AudioPlayer* p = audio_player_.get()) {
    // fill() counts samples, so dividing by samples per millisecond gives the queued audio in
    // milliseconds.
    f.audio_queue_ms = static_cast<double>(p->ring().fill()) / static_cast<double>(AudioRing::kSamplesPerMs);
    f.audio_underruns = p->underruns();
    f.audio_drops = p->dropped_packets();
  }
  f.decoder = decoder_name_.load(std::memory_order_relaxed);
  // 1 is HEVC, 2 is AV1, and any other value is reported as H.264.
  f.codec = params_.codec == 1 ? "HEVC" : params_.codec == 2 ? "AV1" : "H.264";
  return f;
}

// Every 10 s at debug level, so a user can attach the figures to a report.
void Launcher::log_diagnostics() {
  if (!spdlog::should_log(spdlog::level::debug)) return;
  const std::uint64_t now = now_us();
  // The first call only sets the baseline, so the first line appears one interval after debug
  // logging is on.
  if (last_diagnostics_log_us_ == 0) last_diagnostics_log_us_ = now;
  if (now - last_diagnostics_log_us_ < diagnostics_log_interval_us_.load()) return;
  last_diagnostics_log_us_ = now;
  spdlog::debug("Diagnostics: {}", diagnostics_line(diagnostics()));
}

void Launcher::shutdown() {
  // exchange makes shutdown run only once; the destructor's call after an explicit shutdown
  // returns at once.
  if (stop_requested_.exchange(true)) return;
  spdlog::info("Launcher: shutdown requested");
  running_.store(false);

  // The reporter stops first so it no longer reads from or writes to the control channel.
  if (stats_reporter_) stats_reporter_->stop();
  // Let go of held keys while the sender can still tell the agent, and give
  // those datagrams a head start on the control channel's close: an agent
  // may stop reading input once it sees the session end.
  if (release_held_input() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (input_capture_) input_capture_->stop();
  if (input_sender_) input_sender_->stop();
  if (audio_receiver_) audio_receiver_->stop();
  if (video_receiver_) video_receiver_->stop();
  // The channel is closed while the I/O threads still run, so the close happens on the strand,
  // waiting up to a second.
  control_.close();
  // Dropping the guard and then stopping makes run() return even with handlers still pending.
  work_guard_.reset();
  io_.stop();
  const auto self = std::this_thread::get_id();
  for (auto& t : io_threads_) {
    if (!t.joinable()) continue;
    // shutdown may be reached from an I/O thread; joining the calling thread would throw
    // resource_deadlock_would_occur.
    if (t.get_id() == self) {
      t.detach();  // never join the calling thread itself
    } else {
      t.join();
    }
  }
  io_threads_.clear();
  // From here on, close() acts directly because no thread runs io_.
  control_.set_io_threads_running(false);

  if (audio_player_) audio_player_->stop();
  if (audio_decoder_) audio_decoder_->shutdown();
  {
    // Held under the same mutex that guards overlay_draw_, so the decoder and renderer shut down
    // while nothing else holds it.
    std::lock_guard<std::mutex> lock(render_mutex_);
    if (decoder_) decoder_->shutdown();
    if (renderer_) renderer_->shutdown();
  }
  spdlog::info("Launcher: shutdown complete");
}

}  // namespace ov
