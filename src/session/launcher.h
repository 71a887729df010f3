#pragma once
#include "app/connection_params.h"
#include "media/input_capture.h"
#include "media/platform_media.h"
#include "media/renderer.h"
#include "media/video_decoder.h"
#include "session/control_channel.h"
#include "session/pipeline_diagnostics.h"
#include "transport/client_stats.h"

#include <cstddef>
#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct SDL_Window;

namespace ov {

class AudioReceivePath;
class Decryption;
class Depacketizer;
struct EncodedFrame;
class InputSender;
class OpusAudioDecoder;
class StatsReporter;
class UdpReceiver;

// Makers of the platform components; tests replace them with doubles.
struct LauncherComponents {
  std::function<std::unique_ptr<IRenderer>()> make_renderer;
  std::function<std::unique_ptr<IVideoDecoder>()> make_decoder;
  bool audio = true;  // false: the session runs without the audio pipeline
  bool input = true;  // false: the session runs without input capture

  static LauncherComponents defaults();
};

// UDP ports of one session, all derived from the agent's control port.
struct PortPlan {
  std::uint16_t video_local;   // local bind of the video receiver
  std::uint16_t audio_local;   // local bind of the audio receiver
  std::uint16_t agent_input;   // agent's input port
  std::uint16_t agent_video;   // agent's video probe port
  std::uint16_t agent_audio;   // agent's audio probe port

  // 16-bit arithmetic; fixed ports below 3. `ice_port`, when non-zero,
  // replaces the agent's video port.
  static PortPlan from_control_port(std::uint16_t port, std::uint16_t ice_port = 0);
};

// The controller of one streaming session with one agent: runs the
// handshake, builds and wires the media pipelines, runs the I/O threads and
// the run loop with its keyframe-request policy, and tears everything down
// in a fixed order.
class Launcher {
 public:
  Launcher();
  explicit Launcher(LauncherComponents components);
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  bool connect(const ConnectionParams& params, SDL_Window* window);
  void run();
  void shutdown();

  void send_control(const std::string& text);
  void set_overlay_draw(std::function<void()> draw);
  void reregister_raw_input();
  // Runs the overlay draw when one is set; the caller holds the render lock.
  void draw_overlay_locked() {
    if (overlay_draw_) overlay_draw_();
  }

  bool running() const { return running_.load(); }
  // The session ended because the control channel failed.
  bool control_failed() const { return control_failed_.load(); }
  // Input reaches the agent only while the overlay is hidden and forwarding
  // is on (mouse captured, window focused and shown). Whenever either stops
  // it, everything the agent believes held is released.
  void set_overlay_visible(bool visible);
  bool overlay_visible() const { return overlay_visible_.load(); }
  void set_input_forwarding(bool on);
  bool input_forwarding() const { return input_forwarding_.load(); }
  std::int64_t last_present_us() const { return last_present_us_.load(); }
  std::int32_t bitrate_kbps() const { return bitrate_kbps_.load(); }
  void set_bitrate_kbps(std::int32_t kbps) { bitrate_kbps_.store(kbps); }
  const ConnectionParams& params() const { return params_; }
  const SessionKeys& keys() const { return keys_; }
  ControlChannel& control() { return control_; }

  // The render lock serialises the decoder, the renderer and the overlay draw.
  std::mutex& render_mutex() { return render_mutex_; }
  IRenderer* renderer() { return renderer_.get(); }
  void* renderer_device() const { return renderer_ ? renderer_->device() : nullptr; }
  void* renderer_context() const { return renderer_ ? renderer_->context() : nullptr; }

  std::uint64_t idr_requests() const { return idr_requests_.load(); }
  // Keyframe requests of both kinds: the run loop's and the decoder's.
  std::uint64_t keyframe_requests() const { return idr_requests_.load() + decoder_idr_requests_.load(); }
  // The diagnostics figures now; safe from any thread, also under the render lock.
  PipelineFigures diagnostics() const;
  StatsReporter* stats_reporter() const { return stats_reporter_.get(); }
  Depacketizer* depacketizer() const { return depacketizer_.get(); }
  AudioReceivePath* audio_path() const { return audio_path_.get(); }
  AudioPlayer* audio_player() const { return audio_player_.get(); }
  InputSender* input_sender() const { return input_sender_.get(); }
  InputCapture* input_capture() const { return input_capture_.get(); }
  const PortPlan& ports() const { return ports_; }

  // Test seam: how often the diagnostics line is logged (debug level).
  void set_diagnostics_log_interval_us(std::uint64_t us) { diagnostics_log_interval_us_.store(us); }

  // Test seam: the handshake's connection budget.
  void set_handshake_budget(const HandshakeBudget& budget) { budget_ = budget; }
  // Called on the connecting thread between attempts and during every wait
  // of the handshake; false gives up at once (window closed, signal).
  void set_connect_poll(std::function<bool()> poll) { budget_.keep_going = std::move(poll); }
  // The last connect ended because the poll said so.
  bool connect_cancelled() const { return control_.aborted(); }

 private:
  void start_io_threads();
  void io_thread_main(int index);
  bool start_video_pipeline();
  bool start_audio_pipeline();
  bool start_input_pipeline(SDL_Window* window);
  void start_stats_reporter();
  void on_frame(EncodedFrame&& frame);
  void log_diagnostics();
  void request_keyframe();
  void on_stats(const ClientStats& stats);
  void on_control_failure(const std::string& why);
  void keyframe_wait();
  // Key-ups and a no-button record for whatever the agent believes held;
  // returns how many were sent.
  std::size_t release_held_input();

  LauncherComponents components_;
  SDL_Window* window_ = nullptr;
  PortPlan ports_{};

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_guard_;
  std::vector<std::thread> io_threads_;
  ControlChannel control_;
  ConnectionParams params_;
  SessionKeys keys_;
  HandshakeBudget budget_ = HandshakeBudget::from_environment();

  std::uint64_t last_heartbeat_us_ = 0;
  std::uint64_t last_idr_request_us_ = 0;
  std::atomic<std::uint64_t> idr_requests_{0};
  std::atomic<std::uint64_t> decoder_idr_requests_{0};
  std::uint64_t last_diagnostics_log_us_ = 0;
  std::atomic<std::uint64_t> diagnostics_log_interval_us_{10'000'000};

  // Per-frame timings for the diagnostics view.
  TimingWindow decode_ms_;
  TimingWindow render_ms_;
  TimingWindow present_ms_;
  TimingWindow assembly_ms_;
  std::atomic<const char*> decoder_name_{""};

  std::shared_ptr<UdpReceiver> video_receiver_;
  std::unique_ptr<Depacketizer> depacketizer_;
  std::unique_ptr<IVideoDecoder> decoder_;
  std::unique_ptr<IRenderer> renderer_;
  std::unique_ptr<Decryption> audio_decryption_;
  std::shared_ptr<UdpReceiver> audio_receiver_;
  std::shared_ptr<OpusAudioDecoder> audio_decoder_;
  std::unique_ptr<AudioReceivePath> audio_path_;
  std::unique_ptr<AudioPlayer> audio_player_;
  std::unique_ptr<InputCapture> input_capture_;
  std::unique_ptr<InputSender> input_sender_;
  std::shared_ptr<StatsReporter> stats_reporter_;

  std::atomic<std::int32_t> bitrate_kbps_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> control_failed_{false};
  std::atomic<bool> overlay_visible_{false};
  std::atomic<bool> input_forwarding_{true};
  std::atomic<std::int64_t> last_present_us_{0};
  std::mutex render_mutex_;
  std::function<void()> overlay_draw_;
};

}  // namespace ov
