#include "media/sdl_input_capture.h"

#include "media/sdl_key_map.h"
#include "platform/clock.h"

#include <SDL2/SDL.h>
#include <spdlog/spdlog.h>

#include <utility>

namespace ov {

namespace {

std::uint8_t button_bit(Uint8 sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return kMouseLeft;
    case SDL_BUTTON_RIGHT: return kMouseRight;
    case SDL_BUTTON_MIDDLE: return kMouseMiddle;
    default: return 0;  // X1, X2 and others produce nothing
  }
}

}  // namespace

SdlInputCapture::~SdlInputCapture() { stop(); }

bool SdlInputCapture::start(SDL_Window* window) {
  if (window == nullptr) {
    spdlog::error("SdlInputCapture: null window");
    return false;
  }
  window_id_ = SDL_GetWindowID(window);
  if (window_id_ == 0) {
    spdlog::error("SdlInputCapture: SDL_GetWindowID failed: {}", SDL_GetError());
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    buttons_ = 0;
    pending_.clear();
  }
  sequence_.store(0);
  if (!watch_installed_.exchange(true)) SDL_AddEventWatch(&SdlInputCapture::event_watch, this);
  spdlog::debug("SdlInputCapture: registered mouse + keyboard event watch");
  running_.store(true);
  spdlog::info("SdlInputCapture: started input capture");
  return true;
}

void SdlInputCapture::stop() {
  if (!running_.exchange(false)) return;
  if (watch_installed_.exchange(false)) SDL_DelEventWatch(&SdlInputCapture::event_watch, this);
  spdlog::info("SdlInputCapture: stopped");
}

bool SdlInputCapture::reregister() {
  if (!running_.load() || window_id_ == 0) return false;
  if (watch_installed_.exchange(true)) SDL_DelEventWatch(&SdlInputCapture::event_watch, this);
  SDL_AddEventWatch(&SdlInputCapture::event_watch, this);
  spdlog::debug("SdlInputCapture: registered mouse + keyboard event watch");
  return true;
}

void SdlInputCapture::set_immediate_sink(Sink sink) {
  std::lock_guard<std::mutex> lock(hooks_mutex_);
  sink_ = std::move(sink);
}

void SdlInputCapture::set_forwarding_gate(Gate gate) {
  std::lock_guard<std::mutex> lock(hooks_mutex_);
  gate_ = std::move(gate);
}

std::vector<InputEvent> SdlInputCapture::drain_events() {
  std::lock_guard<std::mutex> lock(mutex_);
  spare_.clear();
  pending_.swap(spare_);
  return spare_;
}

void SdlInputCapture::queue(InputEvent event) {
  event.set_sequence(sequence_.fetch_add(1));
  pending_.push_back(event);
}

int SDLCALL SdlInputCapture::event_watch(void* userdata, SDL_Event* event) {
  auto* self = static_cast<SdlInputCapture*>(userdata);
  if (event == nullptr) return 1;
  try {
    self->handle_event(*event);
  } catch (const std::exception& e) {
    spdlog::error("SdlInputCapture: event watch exception: {}", e.what());
  } catch (...) {
    spdlog::error("SdlInputCapture: event watch unknown exception");
  }
  return 1;
}

void SdlInputCapture::handle_event(const SDL_Event& event) {
  if (!running_.load()) return;
  std::uint32_t event_window = 0;
  switch (event.type) {
    case SDL_MOUSEMOTION: event_window = event.motion.windowID; break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: event_window = event.button.windowID; break;
    case SDL_MOUSEWHEEL: event_window = event.wheel.windowID; break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: event_window = event.key.windowID; break;
    default: return;
  }
  if (event_window != window_id_) return;

  std::lock_guard<std::mutex> hooks(hooks_mutex_);
  if (gate_ && !gate_()) return;

  bool produced = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t now = now_us();
    switch (event.type) {
      case SDL_MOUSEMOTION:
        if (event.motion.xrel != 0 || event.motion.yrel != 0) {
          queue(InputEvent::motion(event.motion.xrel, event.motion.yrel, buttons_, now));
          produced = true;
        }
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        const std::uint8_t bit = button_bit(event.button.button);
        const std::uint8_t before = buttons_;
        if (event.type == SDL_MOUSEBUTTONDOWN)
          buttons_ = static_cast<std::uint8_t>(buttons_ | bit);
        else
          buttons_ = static_cast<std::uint8_t>(buttons_ & ~bit);
        if (buttons_ != before) {
          queue(InputEvent::button_state(buttons_, now));
          produced = true;
        }
        break;
      }
      case SDL_MOUSEWHEEL: {
        std::int64_t notches = event.wheel.y;
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
        if (notches != 0) {
          queue(InputEvent::wheel(static_cast<std::int32_t>(clamp_i16(notches * 120)), now));
          produced = true;
        }
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const auto mapping = map_sdl_scancode(event.key.keysym.scancode);
        if (!mapping) break;
        const bool down = event.type == SDL_KEYDOWN;
        const auto flags =
            static_cast<std::uint8_t>(mapping->prefix_flags | (down ? 0 : kKeyFlagBreak));
        queue(InputEvent::key(down, mapping->vkey, mapping->scan, flags, now));
        produced = true;
        break;
      }
      default: break;
    }
  }
  if (produced && sink_) {
    std::vector<InputEvent> events = drain_events();
    if (!events.empty()) sink_(events);
  }
}

}  // namespace ov
