/*
 * Runs one streaming session in its own SDL window, from SDL start-up to SDL_Quit. The main thread
 * creates the window, captures the mouse and creates the platform helper and the Launcher. It then
 * connects, pumping window events through connect_poll, and attaches the overlay and the optional
 * session-information poller. A second thread runs the Launcher's pipeline while the main thread
 * runs the event loop. That loop turns keys, clicks and focus changes into capture, forwarding,
 * fullscreen and overlay changes. The renderer is shared with the pipeline thread and is only
 * touched under the Launcher's render mutex. Teardown then releases everything in a fixed order.
 */
#include "app/stream_window.h"

#include "app/session_info_poller.h"
#include "app/shutdown.h"
#include "app/stream_overlay.h"
#include "app/stream_platform.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/window_icon.h"
#include "session/launcher.h"
#include "ui/launcher_graphics.h"

#include <SDL.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <thread>

namespace ov {

// Example: port 48001 yields a text naming port 48001 twice, once as the address and once as the
// TCP port to forward.
std::string connection_failure_text(std::uint16_t port) {
  const std::string p = std::to_string(port);
  return "Cannot connect to the rented PC.\n\nAddress: " + p +
         " on the agent host.\n\nMost common reason: the control port is not reachable from the internet "
         "(NAT/CGNAT, no port forwarding).\n\nOptions: forward TCP " +
         p + " on the merchant router, or wait for the relay.";
}

namespace {

class StreamWindow {
 public:
  // Both records are copied, so the caller's objects need not outlive the session.
  StreamWindow(const ConnectionParams& params, const BackendContext& backend) : params_(params), backend_(backend) {}

  // Failed after an SDL, window or connection failure, Ended after a cancelled connect or a normal
  // end of the stream.
  SessionOutcome run() {
    spdlog::debug("Initializing SDL2...");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      spdlog::critical("SDL_Init failed: {}", SDL_GetError());
      return SessionOutcome::Failed;
    }
    spdlog::debug("SDL2 initialized");
    spdlog::debug("Creating SDL window {}x{}", params_.width, params_.height);
    window_ = SDL_CreateWindow("Orvanta", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, params_.width,
                               params_.height,
                               SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                                   ui::graphics_window_flags());
    if (!window_) {
      spdlog::critical("SDL_CreateWindow failed: {}", SDL_GetError());
      // SDL_Init succeeded, so SDL is shut down again before returning.
      SDL_Quit();
      return SessionOutcome::Failed;
    }
    set_window_icon(window_);
    spdlog::debug("SDL window created");
    SDL_RaiseWindow(window_);
    // The window starts with the mouse captured; a failure of relative mode is only logged.
    SDL_SetWindowGrab(window_, SDL_TRUE);
    SDL_ShowCursor(SDL_DISABLE);
    if (SDL_SetRelativeMouseMode(SDL_TRUE) != 0) {
      spdlog::warn("SDL_SetRelativeMouseMode failed: {}", SDL_GetError());
    }
    // Turns on delivery of the platform's window-manager messages through SDL's event queue.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);

    // The handlers only set the shutdown flag, which connect_poll and event_loop check.
    install_signal_handlers();
    platform_ = std::make_unique<StreamPlatform>();
    spdlog::debug("Creating Launcher instance...");
    launcher_ = std::make_unique<Launcher>();

    spdlog::info("Starting connect pipeline...");
    // Bound before connect so the connect attempt can keep the window answering and learn of a
    // quit.
    launcher_->set_connect_poll([this] { return connect_poll(); });
    // A connect that ended through connect_poll returning false counts as cancelled; any other
    // failure shows the error box.
    if (!launcher_->connect(params_, window_)) return launcher_->connect_cancelled() ? cancelled() : fail();
    // The overlay and the platform subclass are attached only after a successful connect, once the
    // renderer exists.
    start_overlay();
    platform_->attach(window_, *launcher_);

    // Exceptions from the pipeline are logged here so they never reach std::terminate on this
    // thread.
    pipeline_ = std::thread([this] {
      try {
        launcher_->run();
      } catch (const std::exception& e) {
        spdlog::critical("Pipeline thread exception: {}", e.what());
      } catch (...) {
        spdlog::critical("Pipeline thread: unknown exception");
      }
    });

    spdlog::info("Entering SDL event loop");
    try {
      // Catching here ensures teardown still runs after an exception in the event loop.
      event_loop();
    } catch (const std::exception& e) {
      spdlog::critical("Event loop exception: {}", e.what());
    } catch (...) {
      spdlog::critical("Event loop: unknown exception");
    }
    teardown();
    return SessionOutcome::Ended;
  }

 private:
  SessionOutcome fail() {
    spdlog::critical("Failed to connect to agent {}:{}", params_.host, params_.port);
    // The window may hold the pointer (it was pumped while connecting): free
    // it so the box can be clicked.
    SDL_SetRelativeMouseMode(SDL_FALSE);
    // SDL_Quit comes only after the box, so the window and SDL stay valid while it is shown.
    SDL_SetWindowGrab(window_, SDL_FALSE);
    SDL_ShowCursor(SDL_ENABLE);
    const std::string text = connection_failure_text(params_.port);
    if (!show_error_box("Orvanta", text)) {
      spdlog::error("Cannot show the connection-failure message: {}", SDL_GetError());
    }
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    SDL_Quit();
    // The platform helper and the Launcher go last, so on Windows the timer period is restored
    // here.
    platform_.reset();
    launcher_.reset();
    return SessionOutcome::Failed;
  }

  // Keeps the window answering while the connection is tried on this
  // thread; closing it or a signal ends the attempt.
  bool connect_poll() {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
      if (ev.type == SDL_QUIT) quit_seen_ = true;
    }
    return !quit_seen_ && !shutdown_flag().load();
  }

  // Returns Ended rather than Failed, and no error box is shown for a connection the user
  // abandoned.
  SessionOutcome cancelled() {
    spdlog::info("Connection to agent {}:{} cancelled", params_.host, params_.port);
    launcher_.reset();
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    SDL_Quit();
    platform_.reset();
    return SessionOutcome::Ended;
  }

  void event_loop() {
    // The loop ends on a quit event, a Launcher that stops running, or the shutdown flag.
    while (!quit_seen_ && launcher_->running()) {
      if (shutdown_flag().load()) {
        spdlog::info("Shutdown signal received — ending session");
        break;
      }
      SDL_Event ev;
      while (SDL_PollEvent(&ev)) handle_event(ev);
      // The 1 ms sleep stops the loop from spinning, and idle_redraw runs once per pass.
      SDL_Delay(1);
      idle_redraw();
    }
  }

  void handle_event(const SDL_Event& ev) {
    // While visible, the overlay sees every event first; the same event still reaches the switch
    // below.
    if (overlay_.visible()) overlay_.process_event(ev);
    switch (ev.type) {
      case SDL_QUIT:
        quit_seen_ = true;
        break;
      case SDL_WINDOWEVENT:
        if (ev.window.event == SDL_WINDOWEVENT_RESIZED) {
          spdlog::info("Window resized to {}x{}", ev.window.data1, ev.window.data2);
          resize_renderer(ev.window.data1, ev.window.data2);
        }
        if (is_focus_or_visibility_change(ev.window.event)) update_forwarding();
        break;
      case SDL_KEYDOWN:
        handle_key(ev.key.keysym);
        break;
      case SDL_MOUSEBUTTONDOWN:
        // A click recaptures the mouse only while the overlay is hidden, so clicks on the overlay
        // leave it free.
        if (!overlay_visible()) set_mouse_captured(true);
        break;
      default:
        break;
    }
  }

  void handle_key(const SDL_Keysym& key) {
    const bool shift = (key.mod & KMOD_SHIFT) != 0;
    const bool alt = (key.mod & KMOD_ALT) != 0;
    switch (key.sym) {
      case SDLK_ESCAPE:
        if (!shift && !alt) {
          set_mouse_captured(false);
          spdlog::info("Stream window: mouse capture off");
        }
        break;
      case SDLK_RETURN:
        if (shift && !alt) toggle_fullscreen();
        break;
      case SDLK_F11:
        toggle_fullscreen();
        break;
      case SDLK_q:
        if (shift && alt) toggle_overlay(1);
        break;
      case SDLK_i:
        if (shift && alt) toggle_overlay(0);
        break;
      case SDLK_d:
        if (shift && alt) toggle_overlay(2);
        break;
      case SDLK_m:
        if (shift && alt) {
          const bool on = !SDL_GetRelativeMouseMode();
          set_mouse_captured(on);
          spdlog::info("Stream window: mouse capture {}", on ? "on" : "off");
        }
        break;
      default:
        break;
    }
  }

  // Captured: relative mode, grabbed, cursor hidden. Released: a visible,
  // free cursor. Either way input forwarding follows.
  void set_mouse_captured(bool on) {
    // A failure is logged only when capturing; a failure to release is ignored.
    if (SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) != 0 && on) {
      spdlog::warn("SDL_SetRelativeMouseMode failed: {}", SDL_GetError());
    }
    SDL_SetWindowGrab(window_, on ? SDL_TRUE : SDL_FALSE);
    SDL_ShowCursor(on ? SDL_DISABLE : SDL_ENABLE);
    // Raw input is registered again after every change of capture.
    launcher_->reregister_raw_input();
    update_forwarding();
  }

  static bool is_focus_or_visibility_change(Uint8 event) {
    return event == SDL_WINDOWEVENT_FOCUS_GAINED || event == SDL_WINDOWEVENT_FOCUS_LOST ||
           event == SDL_WINDOWEVENT_MINIMIZED || event == SDL_WINDOWEVENT_RESTORED ||
           event == SDL_WINDOWEVENT_HIDDEN || event == SDL_WINDOWEVENT_SHOWN;
  }

  // Input reaches the agent only while the mouse is captured and the window
  // has the keyboard focus and is on screen; when that ends, the controller
  // releases whatever the agent believes held.
  void update_forwarding() {
    const Uint32 flags = SDL_GetWindowFlags(window_);
    // Example: captured and focused but minimized gives off; captured, focused and shown gives on.
    const bool on = SDL_GetRelativeMouseMode() == SDL_TRUE && (flags & SDL_WINDOW_INPUT_FOCUS) != 0 &&
                    (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) == 0;
    // The controller is called, and a line logged, only when the state actually changes.
    if (on != launcher_->input_forwarding()) {
      spdlog::info("Stream window: input forwarding {}", on ? "on" : "off");
      launcher_->set_input_forwarding(on);
    }
  }

  void toggle_fullscreen() {
    const Uint32 flags = SDL_GetWindowFlags(window_);
    const bool fullscreen = (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
    // Either fullscreen flag counts as fullscreen, so both kinds return to windowed; windowed
    // always goes to desktop fullscreen.
    SDL_SetWindowFullscreen(window_, fullscreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    spdlog::info("Stream window {}", fullscreen ? "windowed" : "fullscreen");
    int w = 0;
    int h = 0;
    // The renderer is resized to the window's current size after the switch.
    SDL_GetWindowSize(window_, &w, &h);
    resize_renderer(w, h);
  }

  void resize_renderer(int w, int h) {
    // Non-positive sizes are skipped, which also keeps the casts to uint32_t meaningful.
    if (w <= 0 || h <= 0) return;
    // The pipeline thread renders through the same renderer, so the resize happens under the
    // render lock.
    std::lock_guard<std::mutex> lock(launcher_->render_mutex());
    if (auto* r = launcher_->renderer()) r->resize(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  }

  void toggle_overlay(int mode) {
    // toggle returns the overlay's new visibility; the mouse is released while it shows and
    // recaptured when it hides.
    const bool visible = overlay_.toggle(mode);
    launcher_->set_overlay_visible(visible);
    set_mouse_captured(!visible);
    spdlog::info("Stream overlay {} (mode {})", visible ? "shown" : "hidden", mode);
  }

  bool overlay_visible() const { return overlay_.visible(); }

  // The overlay on the renderer's GL context and, for streams from the
  // launcher, the session-information poller that feeds it.
  void start_overlay() {
    // A failed attach only leaves the overlay unbound; the stream continues without it.
    attach_stream_overlay(overlay_, *launcher_, window_, session_info_.get());
    // The poller runs only when both the backend URL and its token are non-empty.
    if (!backend_.saas_url.empty() && !backend_.saas_token.empty()) {
      poller_ = std::make_unique<SessionInfoPoller>(backend_, session_info_);
      poller_->start();
    }
  }

  // Keeps the overlay responsive (about 30 redraws a second) while no video
  // frame has been presented for 50 ms.
  void idle_redraw() {
    if (!overlay_visible()) return;
    const auto now = static_cast<std::int64_t>(now_us());
    // Example: a frame presented 60 ms ago and an idle redraw 40 ms ago give a redraw; an idle
    // redraw 20 ms ago skips it.
    if (now - launcher_->last_present_us() <= 50000 || now - last_idle_redraw_us_ <= 33000) return;
    {
      std::lock_guard<std::mutex> lock(launcher_->render_mutex());
      if (auto* r = launcher_->renderer()) {
        // The last video frame is drawn again, or the target cleared when there is none, then the
        // overlay on top, then one present.
        if (!r->redraw_last_frame()) r->clear();
        r->bind_overlay_target();
        launcher_->draw_overlay_locked();
        r->present();
      }
    }
    last_idle_redraw_us_ = now;
  }

  void teardown() {
    spdlog::info("Streaming session ended — cleaning up...");
    // The window's own procedure comes back before the controller goes.
    platform_->detach();
    // The overlay's GL objects go while the renderer's context still exists.
    detach_stream_overlay(overlay_, *launcher_);
    // shutdown comes before the join so that run on the pipeline thread can return.
    launcher_->shutdown();
    if (pipeline_.joinable()) pipeline_.join();
    // The poller is stopped after the pipeline ends and waits up to its default grace of 1000 ms.
    if (poller_) poller_->stop();
    overlay_.shutdown();
    // The Launcher is destroyed before the window it was given at connect.
    launcher_.reset();
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    SDL_Quit();
    // The platform helper goes last, restoring the Windows timer period after SDL has quit.
    platform_.reset();
    spdlog::info("Session ended — returning to launcher");
  }

  ConnectionParams params_;
  BackendContext backend_;
  SDL_Window* window_ = nullptr;
  std::unique_ptr<StreamPlatform> platform_;
  std::unique_ptr<Launcher> launcher_;
  std::thread pipeline_;
  ui::OverlayImGui overlay_;
  // Shared with the poller's thread through shared_ptr; the overlay draw receives only a raw
  // pointer to it.
  std::shared_ptr<ui::SharedSessionInfo> session_info_ = std::make_shared<ui::SharedSessionInfo>();
  std::unique_ptr<SessionInfoPoller> poller_;
  // Set by a quit event seen either in connect_poll or in handle_event, and never cleared.
  bool quit_seen_ = false;
  // Starting at 0 means the 33 ms spacing never holds back the first idle redraw.
  std::int64_t last_idle_redraw_us_ = 0;
};

}  // namespace

// One StreamWindow lives on the stack per session and is destroyed when run returns.
SessionOutcome run_stream_session(const ConnectionParams& params, const BackendContext& backend) {
  StreamWindow window(params, backend);
  return window.run();
}

}  // namespace ov
