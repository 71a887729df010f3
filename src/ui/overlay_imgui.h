#pragma once
// The in-stream overlay: a small movable Dear ImGui panel drawn over the
// video in the stream window's back buffer. Three views: the session view
// (timer, balance, cost, live figures), the stream-settings view (live
// figures, bitrate and frame-rate sliders) and the diagnostics view (where
// the time and the frames of the pipeline go).
//
// GL and threads: `init` runs on the main thread under the session's render
// lock and uses the renderer's GL context; draws run under the same lock
// (frame callback on an I/O thread, idle redraw on the main thread) between
// the renderer's `bind_overlay_target` and `present`, so the context is
// current. The ImGui SDL2 back end only turns window events into ImGui input
// (main thread); the per-frame set-up (display size, time, mouse) is done
// here so no draw thread calls into the window system.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ui/fonts.h"

struct SDL_Window;
union SDL_Event;
struct ImGuiContext;

namespace ov::ui {

// The session-information record shared by the session-information poller
// (writer) and the overlay draw (reader), under its own lock.
struct SessionInfo {
  std::int64_t elapsed_seconds = 0;
  std::int64_t balance_cents = 0;
  std::int64_t cost_cents = 0;
  std::string server_name;
  bool valid = false;
};

struct SharedSessionInfo {
  std::mutex mutex;
  SessionInfo record;
};

// What the draw refreshes from the session before drawing.
struct OverlayLiveFigures {
  std::int32_t live_fps = 0;
  float latency_ms = 0.0f;
  float loss_percent = 0.0f;
  std::int32_t bitrate_kbps = 0;
  std::string codec_name;
};

// One labelled line of the diagnostics view ("Decode" → "1.2 ms / p99 3.4 ms").
using DiagnosticsRows = std::vector<std::pair<std::string, std::string>>;

enum class Band { Blue, Cyan, Red };

class OverlayImGui {
 public:
  static constexpr float kPanelWidth = 280.0f;
  static constexpr float kPanelHeight = 160.0f;  // reserved height for clamping
  static constexpr float kContentWidth = 264.0f;
  static constexpr float kMargin = 16.0f;
  static constexpr int kModeSession = 0;
  static constexpr int kModeSettings = 1;
  static constexpr int kModeDiagnostics = 2;
  static constexpr std::int32_t kBitrateMin = 1000;
  static constexpr std::int32_t kBitrateMax = 50000;
  static constexpr std::int32_t kFpsMin = 30;
  static constexpr std::int32_t kFpsMax = 144;

  // 0 in a field means unchanged; the overlay fills only bitrate and fps.
  struct StreamingChange {
    std::int32_t bitrate = 0;  // kbps
    std::int32_t fps = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
  };
  using ChangeHandler = std::function<void(const StreamingChange&)>;

  struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
  };
  struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
  };

  OverlayImGui();
  ~OverlayImGui();
  OverlayImGui(const OverlayImGui&) = delete;
  OverlayImGui& operator=(const OverlayImGui&) = delete;

  // Sets up ImGui on the stream window and the renderer's device: its GL
  // context (made current here and released again; call with it current on
  // no thread), or its D3D11 device and immediate context. Call under the
  // render lock. Does nothing when already initialized.
  bool init(SDL_Window* window, void* device, void* device_context = nullptr);
  // Test seam: ImGui without window or GL. Draws build the panel's geometry
  // (and run the change handler) but render nothing; input comes from
  // `feed_mouse`, the viewport from `set_headless_size`.
  bool init_headless(float width, float height);
  void set_headless_size(float width, float height);
  void feed_mouse(float x, float y, bool left_down);

  void set_stream_settings(std::int32_t bitrate_kbps, std::int32_t fps, std::int32_t width, std::int32_t height);
  void set_change_handler(ChangeHandler handler);

  std::int32_t mode() const;
  bool visible() const;
  bool initialized() const { return initialized_.load(); }
  // Hot key: shows view `m`, or hides the panel when it already shows `m`.
  // Returns whether the panel is now visible.
  bool toggle(std::int32_t m);

  // Passes one window event to ImGui (main thread) while the panel is shown.
  void process_event(const SDL_Event& event);

  // The draw: refreshes from `live` and, when valid, from `info`; then, only
  // when initialized, visible and `target_ready` (the renderer still has its
  // device), builds and renders the panel and runs the change handler after
  // a slider edit finished. `diagnostics` is read in the diagnostics view.
  void draw(const OverlayLiveFigures& live, SharedSessionInfo* info, const DiagnosticsRows* diagnostics,
            bool target_ready);

  // Frees the overlay's GL objects while the renderer's context still
  // exists (call under the render lock before the renderer shuts down);
  // later draws render nothing.
  void release_gl();
  // Tears ImGui down; also run by the destructor.
  void shutdown();

  // Where the last draw put things, in window pixels (for tests).
  Rect panel_rect() const;
  Rect bitrate_slider_rect() const;
  Rect fps_slider_rect() const;
  Rect drag_strip_rect() const;
  std::int32_t target_bitrate() const;
  std::int32_t target_fps() const;
  std::int64_t session_seconds() const;
  std::uint64_t frames_drawn() const;

  // The panel's top-left corner kept inside the viewport: at most right −
  // 280 and bottom − 160, at least the viewport's left and top (which wins
  // when the viewport is smaller than the panel).
  static Vec2 clamp_position(Vec2 position, Vec2 viewport_min, Vec2 viewport_size);
  static Band fps_band(std::int32_t fps);
  static Band latency_band(float latency_ms);
  static Band loss_band(float loss_percent);
  // "%02d:%02d:%02d" of hours, minutes and seconds (negative counts as 0).
  static std::string format_timer(std::int64_t seconds);
  // "H.264", "HEVC" or "AV1" for the connection's codec number.
  static const char* codec_label(std::uint32_t codec);

 private:
  void refresh_locked(const OverlayLiveFigures& live, SharedSessionInfo* info);
  void build_frame_locked(const DiagnosticsRows* diagnostics, StreamingChange& change, bool& changed);
  void draw_session_view();
  void draw_settings_view(StreamingChange& change, bool& changed);
  void draw_diagnostics_view(const DiagnosticsRows* diagnostics);
  void shutdown_locked();

  mutable std::mutex mutex_;
  std::atomic<bool> initialized_{false};
  bool visible_ = false;
  std::int32_t mode_ = 0;
  std::int64_t session_seconds_ = 0;
  std::int64_t balance_cents_ = 0;
  std::int64_t cost_cents_ = 0;
  std::string server_name_;
  std::string codec_name_;
  std::int32_t live_fps_ = 0;
  float latency_ms_ = 0.0f;
  float loss_percent_ = 0.0f;
  std::int32_t bitrate_kbps_ = 0;
  std::int32_t target_bitrate_ = 20000;
  std::int32_t target_fps_ = 60;
  std::int32_t applied_width_ = 0;
  std::int32_t applied_height_ = 0;
  ChangeHandler on_change_;
  std::chrono::steady_clock::time_point start_time_{};
  bool timer_running_ = false;
  bool session_info_received_ = false;
  Vec2 position_{-1.0f, -1.0f};

  // ImGui and back-end state.
  ImGuiContext* context_ = nullptr;
  SDL_Window* window_ = nullptr;
  void* device_ = nullptr;  // the renderer's GL context or D3D11 device
  bool gl_backend_ = false;    // renderer back end initialised and its objects alive
  bool sdl_backend_ = false;   // SDL2 back end initialised (event translation)
  bool headless_ = false;
  FontSet fonts_{};
  float headless_w_ = 0.0f;
  float headless_h_ = 0.0f;
  float mouse_x_ = -1.0f;
  float mouse_y_ = -1.0f;
  bool mouse_down_ = false;
  bool mouse_pressed_ = false;  // a press seen since the last frame (short clicks count)
  std::chrono::steady_clock::time_point last_frame_{};
  std::uint64_t frames_drawn_ = 0;
  Rect panel_rect_{};
  Rect bitrate_rect_{};
  Rect fps_rect_{};
  Rect drag_rect_{};
};

}  // namespace ov::ui
