// The session's media pipelines: video (renderer, decoder, decryption,
// depacketizer, receiver with probes), audio (Opus, player, receiver) and
// input (capture, sender), wired to each other and to the control channel.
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

#include <SDL.h>
#include <SDL_syswm.h>
#include <spdlog/spdlog.h>

namespace ov {

// Both makers build the platform classes, and `audio` and `input` keep their member defaults of
// true, so a default session builds all three pipelines.
LauncherComponents LauncherComponents::defaults() {
  LauncherComponents c;
  c.make_renderer = [] { return std::make_unique<PlatformRenderer>(); };
  c.make_decoder = [] { return std::make_unique<PlatformDecoder>(); };
  return c;
}

// Builds the video path from the screen back to the network: renderer, then a decoder on the
// renderer's device, then decryption and depacketizer, then the UDP receiver that feeds them. Each
// failure returns false and keeps whatever was already moved into the members. On success the
// agent is asked for a keyframe.
bool Launcher::start_video_pipeline() {
  spdlog::debug("Launcher: start_video_pipeline {}x{}", params_.width, params_.height);
  const auto w = static_cast<std::uint32_t>(params_.width);
  const auto h = static_cast<std::uint32_t>(params_.height);

  auto renderer = components_.make_renderer();
  // A null maker result and a failed initialize take the same path. The log names the renderer
  // class only when an object was made.
  if (!renderer || !renderer->initialize(window_, w, h)) {
    spdlog::error("Launcher: {}::initialize failed", renderer ? media_names::kRenderer : "renderer");
    spdlog::error("Launcher: video pipeline failed to start");
    return false;
  }
  spdlog::debug("Launcher: {} renderer initialized", renderer->name());
  // The device pointer is read before the renderer moves into renderer_, then handed to the
  // decoder so both work on the same device.
  void* device = renderer->device();
  {
    // renderer_ is published under the render lock because on_frame and the overlay draw read it
    // under that lock from other threads.
    std::lock_guard<std::mutex> lock(render_mutex_);
    renderer_ = std::move(renderer);
  }

  auto decoder = components_.make_decoder();
  bool decoder_ok = false;
  {
    // The decoder initializes on the renderer's device while holding the render lock, so it cannot
    // overlap a frame or an overlay draw that holds the lock.
    std::lock_guard<std::mutex> lock(render_mutex_);
    decoder_ok = decoder && decoder->initialize(params_.codec, w, h, device);
  }
  if (!decoder_ok) {
    spdlog::error("Launcher: {}::initialize failed", media_names::kDecoder);
    spdlog::error("Launcher: video pipeline failed to start");
    return false;
  }
  spdlog::debug("Launcher: {} decoder initialized", decoder->name());
  // Decoder-side requests are counted apart from idr_requests_; keyframe_requests() adds both
  // counts together.
  decoder->set_idr_request_callback([this] {
    decoder_idr_requests_.fetch_add(1, std::memory_order_relaxed);
    request_keyframe();
  });
  // decoder_name_ is atomic so diagnostics() can read it without the render lock; on_frame stores
  // it again after every decode.
  decoder_name_.store(decoder->name());
  {
    std::lock_guard<std::mutex> lock(render_mutex_);
    decoder_ = std::move(decoder);
  }

  auto decryption = Decryption::create();
  // A key the decryption refuses stops the pipeline. Audio, by contrast, continues without a
  // usable key.
  if (!decryption->set_key(keys_.video.data(), keys_.video.size())) {
    spdlog::error("Launcher: video decryption key setup failed");
    spdlog::error("Launcher: video pipeline failed to start");
    return false;
  }
  // The depacketizer logs the fountain library's failure itself.
  depacketizer_ = std::make_unique<Depacketizer>(std::move(decryption));
  // Completed frames go straight to on_frame on the calling thread, with no queue in between.
  depacketizer_->set_timed_frame_sink([this](EncodedFrame&& frame) { on_frame(std::move(frame)); });
  depacketizer_->set_packet_observer([this](std::uint32_t id, std::uint16_t count) {
    // The reporter is copied into a local so it stays alive for the call; until a reporter exists,
    // packets are not counted.
    if (auto reporter = stats_reporter_) reporter->on_video_packet(id, count);
  });

  // Receiver construction failures arrive as exceptions; they are logged and end the pipeline.
  try {
    video_receiver_ = std::make_shared<UdpReceiver>(io_, ports_.video_local);
  } catch (const std::exception& e) {
    spdlog::error("Launcher: video UDP receiver on port {} failed: {}", ports_.video_local, e.what());
    spdlog::error("Launcher: video pipeline failed to start");
    return false;
  }
  spdlog::debug("Launcher: video UDP receiver on port {} (control {})", ports_.video_local, params_.port);
  // The video probes carry the video key as their token.
  video_receiver_->set_probe_token(keys_.video.data(), keys_.video.size());
  // A non-empty ICE host replaces the control host as the probe target; the port is
  // ports_.agent_video, which PortPlan sets to the ICE port when one was given.
  const std::string& probe_host = params_.ice_host.empty() ? params_.host : params_.ice_host;
  if (!params_.ice_host.empty()) {
    spdlog::info("Launcher: probing ICE candidate {}:{}", params_.ice_host, ports_.agent_video);
  }
  video_receiver_->start_probing(probe_host, ports_.agent_video);
  // The handler holds a raw depacketizer pointer, so the depacketizer must stay alive until the
  // receiver stops delivering packets.
  Depacketizer* depacketizer = depacketizer_.get();
  video_receiver_->set_packet_handler(
      [depacketizer](const std::uint8_t* data, std::size_t len, const asio::ip::udp::endpoint& from) {
        depacketizer->on_packet(data, len, from);
      });
  video_receiver_->start();

  // This first request goes over the control channel only; request_keyframe also sends one through
  // the input sender.
  send_control(R"({"type":"request_idr"})");
  spdlog::info("Launcher: sent initial IDR request to agent");
  spdlog::info("Launcher: video pipeline started");
  return true;
}

void Launcher::request_keyframe() {
  send_control(R"({"type":"request_idr"})");
  // The input sender is skipped while none exists, for example before the input pipeline has
  // started.
  if (input_sender_) input_sender_->send_keyframe_request();
}

// Runs on the I/O thread that completed the frame: decode, draw, present,
// with nothing queued in between. Four clock reads per frame feed the
// diagnostics timings.
void Launcher::on_frame(EncodedFrame&& frame) {
  const std::uint32_t frame_id = frame.frame_id;
  // Decode, draw, overlay and present all run under one render lock, so nothing else holding that
  // lock can interleave with a frame.
  std::lock_guard<std::mutex> lock(render_mutex_);
  try {
    // Frames that arrive while the decoder or the renderer is missing are dropped without a log
    // line.
    if (!decoder_ || !renderer_) return;
    const std::uint64_t t0 = now_us();
    // Assembly time is recorded only when the frame has a completion stamp no earlier than its
    // first packet. Example: first_seen 10 000 µs and completed_at 14 500 µs add 4.5 ms at t0.
    if (frame.completed_at != 0 && frame.completed_at >= frame.first_seen) {
      assembly_ms_.add(t0, static_cast<double>(frame.completed_at - frame.first_seen) / 1000.0);
    }
    const DecodedFrame picture = decoder_->decode(frame.bytes.data(), frame.bytes.size(), frame_id, frame.keyframe);
    const std::uint64_t t1 = now_us();
    decode_ms_.add(t1, static_cast<double>(t1 - t0) / 1000.0);
    decoder_name_.store(decoder_->name(), std::memory_order_relaxed);
    // A decode that yields no picture still counts toward decode time, but it skips rendering,
    // presenting and the decoded-frame count.
    if (!picture.has_picture()) return;
    renderer_->render_frame(picture);
    // The overlay is drawn after the frame and before present, so it appears on every presented
    // frame.
    renderer_->bind_overlay_target();
    if (overlay_draw_) overlay_draw_();
    renderer_->present();
    const std::uint64_t t2 = now_us();
    render_ms_.add(t2, static_cast<double>(t2 - t1) / 1000.0);
    // Example: completed_at 14 500 µs and t2 21 000 µs add 6.5 ms to the complete-to-present
    // timing.
    if (frame.completed_at != 0 && t2 >= frame.completed_at) {
      present_ms_.add(t2, static_cast<double>(t2 - frame.completed_at) / 1000.0);
    }
    last_present_us_.store(static_cast<std::int64_t>(t2));
    if (auto reporter = stats_reporter_) reporter->add_decoded_frame();
  } catch (const std::exception& e) {
    spdlog::error("Launcher: frame callback exception (frame {}): {}", frame_id, e.what());
  } catch (...) {
    spdlog::error("Launcher: frame callback unknown exception (frame {})", frame_id);
  }
}

// Returns false without side effects when audio is disabled. Otherwise it stops any earlier
// decoder and player before replacing them, and opens both at 48 kHz stereo.
bool Launcher::start_audio_pipeline() {
  spdlog::debug("Launcher: start_audio_pipeline");
  if (!components_.audio) return false;
  if (audio_decoder_) audio_decoder_->shutdown();
  audio_decoder_ = std::make_shared<OpusAudioDecoder>();
  if (!audio_decoder_->initialize(48000, 2)) {
    spdlog::error("Launcher: OpusAudioDecoder::initialize failed");
    return false;
  }
  if (audio_player_) audio_player_->stop();
  audio_player_ = std::make_unique<AudioPlayer>();
  if (!audio_player_->initialize(48000, 2)) {
    spdlog::error("Launcher: {}::initialize failed", media_names::kAudioPlayer);
    return false;
  }
  audio_player_->start();
  spdlog::debug("Launcher: {} player started", media_names::kAudioPlayerShort);

  audio_decryption_ = Decryption::create();
  // An empty key still builds the whole path; every packet is then expected to fail decryption.
  if (!keys_.audio.empty()) {
    audio_decryption_->set_key(keys_.audio.data(), keys_.audio.size());
    spdlog::info("Launcher: audio decryption key set ({} bytes)", keys_.audio.size());
  } else {
    spdlog::warn("Launcher: audio key is EMPTY — all audio will fail decryption");
  }
  // The decrypt and push lambdas hold raw pointers, so the decryption and the player must outlive
  // the audio path. The decoder is shared instead.
  Decryption* decryption = audio_decryption_.get();
  AudioPlayer* player = audio_player_.get();
  audio_path_ = std::make_unique<AudioReceivePath>(
      audio_decoder_,
      [decryption](const std::uint8_t* header, const std::uint8_t* ct, std::size_t ct_len, std::uint8_t* out,
                   std::size_t cap, std::size_t* out_len) {
        // Adapts the path's out-length pointer to decrypt's reference parameter.
        return decryption->decrypt(header, ct, ct_len, out, cap, *out_len);
      },
      [player](const float* pcm, std::uint32_t frames) { player->push(pcm, frames); });

  try {
    audio_receiver_ = std::make_shared<UdpReceiver>(io_, ports_.audio_local);
  } catch (const std::exception& e) {
    spdlog::error("Launcher: audio UDP receiver on port {} failed: {}", ports_.audio_local, e.what());
    return false;
  }
  spdlog::debug("Launcher: audio UDP receiver on port {}", ports_.audio_local);
  audio_receiver_->set_probe_token(keys_.audio.data(), keys_.audio.size());
  // Audio probes always target the control host; the ICE host is used only for video.
  audio_receiver_->start_probing(params_.host, ports_.agent_audio);
  AudioReceivePath* path = audio_path_.get();
  audio_receiver_->set_packet_handler(
      [path](const std::uint8_t* data, std::size_t len, const asio::ip::udp::endpoint&) { path->on_datagram(data, len); });
  audio_receiver_->start();
  spdlog::info("Launcher: audio pipeline started");
  return true;
}

bool Launcher::start_input_pipeline(SDL_Window* window) {
  spdlog::debug("Launcher: start_input_pipeline → {}:{}", params_.host, ports_.agent_input);
  // Returns false when input is disabled. A failed window-info lookup below only logs a warning
  // and does not stop the pipeline.
  if (!components_.input) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window && SDL_GetWindowWMInfo(window, &info)) {
    spdlog::debug("Launcher: got {} from SDL window", media_names::kNativeWindow);
  } else {
    spdlog::warn("Launcher: SDL_GetWindowWMInfo failed: {}", window ? SDL_GetError() : "no window");
  }

  // The sender first: without one, nothing is captured or queued.
  if (input_sender_) input_sender_->stop();
  // A construction exception and a failed connect log the same message. Only the connect failure
  // needs the reset, because a throwing constructor never assigned input_sender_.
  try {
    input_sender_ = std::make_unique<InputSender>(io_);
  } catch (const std::exception& e) {
    spdlog::error("Launcher: InputSender::connect to {}:{} failed", params_.host, ports_.agent_input);
    return false;
  }
  if (!input_sender_->connect(params_.host, ports_.agent_input)) {
    spdlog::error("Launcher: InputSender::connect to {}:{} failed", params_.host, ports_.agent_input);
    input_sender_.reset();
    return false;
  }
  // Without a key the sender is left unkeyed; the warning says events will then be dropped.
  if (keys_.input.empty()) {
    spdlog::warn("Launcher: input key is EMPTY — input events will be dropped");
  } else {
    input_sender_->set_key(keys_.input.data(), keys_.input.size());
  }

  auto capture = std::make_unique<InputCapture>();
  // Events leave at once, in order, from the thread that pumps SDL events.
  InputSender* sender = input_sender_.get();
  // The gate reads both flags on every check, so set_overlay_visible and set_input_forwarding take
  // effect without touching the capture.
  capture->set_forwarding_gate([this] { return input_forwarding_.load() && !overlay_visible_.load(); });
  // Each batch goes to the sender synchronously on the capture's thread. The raw sender pointer
  // means the sender must outlive the capture.
  capture->set_immediate_sink([sender](const std::vector<InputEvent>& events) { sender->send_events(events); });
  // When start fails, the capture is discarded but the connected input_sender_ stays in place.
  if (!capture->start(window)) {
    spdlog::error("Launcher: {}::start failed", media_names::kInputCapture);
    return false;
  }
  spdlog::debug("Launcher: input capture started");
  // The capture is kept only after start succeeds.
  input_capture_ = std::move(capture);
  spdlog::info("Launcher: input pipeline started");
  return true;
}

}  // namespace ov
