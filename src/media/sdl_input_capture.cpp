/*
 * Captures the mouse and keyboard events of one SDL window through an event watch and turns them
 * into InputEvent records with Windows key codes. event_watch hands each event to handle_event,
 * which drops other windows and other event types, takes mutex_, checks the forwarding gate and
 * lets translate queue events; emit_locked then sends the queue to the sink. start must come
 * first: it resets the state and installs the watch, and events are ignored until running_ is set.
 */
#include "media/sdl_input_capture.h"

#include "media/sdl_key_map.h"
#include "platform/clock.h"

#include <SDL2/SDL.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

namespace ov {

namespace {

// Returns the mask bit for an SDL button. A return of 0 leaves the mask unchanged, so translate
// sends nothing for other buttons.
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
  // handle_event ignores events whose window id differs from this one.
  window_id_ = SDL_GetWindowID(window);
  if (window_id_ == 0) {
    spdlog::error("SdlInputCapture: SDL_GetWindowID failed: {}", SDL_GetError());
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    buttons_ = 0;
    held_.clear();
    pending_.clear();
    sequence_ = 0;
  }
  // The exchange keeps a second start from adding the watch twice.
  if (!watch_installed_.exchange(true)) SDL_AddEventWatch(&SdlInputCapture::event_watch, this);
  spdlog::debug("SdlInputCapture: registered mouse + keyboard event watch");
  // This is set after the watch is added, and until then handle_event returns at once.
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
  // Removes the watch if it is installed and then adds it again, so the watch is installed once
  // afterwards.
  if (watch_installed_.exchange(true)) SDL_DelEventWatch(&SdlInputCapture::event_watch, this);
  SDL_AddEventWatch(&SdlInputCapture::event_watch, this);
  spdlog::debug("SdlInputCapture: registered mouse + keyboard event watch");
  return true;
}

void SdlInputCapture::set_immediate_sink(Sink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

void SdlInputCapture::set_forwarding_gate(Gate gate) {
  std::lock_guard<std::mutex> lock(mutex_);
  gate_ = std::move(gate);
}

std::vector<InputEvent> SdlInputCapture::drain_events() {
  std::lock_guard<std::mutex> lock(mutex_);
  spare_.clear();
  pending_.swap(spare_);
  return spare_;
}

std::size_t SdlInputCapture::release_all() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t n = release_all_locked();
  emit_locked();
  return n;
}

std::size_t SdlInputCapture::held_keys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.size();
}

std::uint8_t SdlInputCapture::held_buttons() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buttons_;
}

std::size_t SdlInputCapture::release_all_locked() {
  std::size_t n = 0;
  const std::uint64_t now = now_us();
  // Most recently pressed first, as fingers would let go.
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    queue(InputEvent::key(false, it->vkey, it->scan, static_cast<std::uint8_t>(it->prefix_flags | kKeyFlagBreak),
                          now));
    ++n;
  }
  held_.clear();
  if (buttons_ != 0) {
    buttons_ = 0;
    queue(InputEvent::button_state(0, now));
    ++n;
  }
  return n;
}

void SdlInputCapture::queue(InputEvent event) {
  event.set_sequence(sequence_++);
  // When the queue is full, the oldest event is dropped. sequence_ is 16 bits and wraps after
  // 65535.
  if (pending_.size() >= kMaxPending) pending_.erase(pending_.begin());
  pending_.push_back(event);
}

void SdlInputCapture::emit_locked() {
  if (!sink_ || pending_.empty()) return;
  spare_.clear();
  pending_.swap(spare_);
  sink_(spare_);
}

int SDLCALL SdlInputCapture::event_watch(void* userdata, SDL_Event* event) {
  auto* self = static_cast<SdlInputCapture*>(userdata);
  // A null event is passed over. Exceptions are caught so that none crosses into SDL.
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
  // Only the mouse and key event types carry the window id checked here; every other type has
  // already returned above.
  if (event_window != window_id_) return;

  std::lock_guard<std::mutex> lock(mutex_);
  if (gate_ && !gate_()) {
    // Forwarding is off: the agent must not keep anything pressed.
    if (release_all_locked() > 0) emit_locked();
    return;
  }
  // Events are sent only when translate queued something.
  if (translate(event)) emit_locked();
}

bool SdlInputCapture::translate(const SDL_Event& event) {
  const std::uint64_t now = now_us();
  switch (event.type) {
    case SDL_MOUSEMOTION:
      // Uses relative deltas, so a motion with no change sends nothing.
      if (event.motion.xrel == 0 && event.motion.yrel == 0) return false;
      queue(InputEvent::motion(event.motion.xrel, event.motion.yrel, buttons_, now));
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const std::uint8_t bit = button_bit(event.button.button);
      const std::uint8_t before = buttons_;
      if (event.type == SDL_MOUSEBUTTONDOWN)
        buttons_ = static_cast<std::uint8_t>(buttons_ | bit);
      else
        buttons_ = static_cast<std::uint8_t>(buttons_ & ~bit);
      // A press of a button already held, a release of a button not held, or an unmapped button
      // leaves the mask as it was and sends nothing.
      if (buttons_ == before) return false;
      queue(InputEvent::button_state(buttons_, now));
      return true;
    }
    case SDL_MOUSEWHEEL: {
      std::int64_t notches = event.wheel.y;
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      if (notches == 0) return false;
      // Each notch becomes 120 units, with the sign flipped for inverted scrolling: y = 2 flipped
      // gives -240, which is then passed through clamp_i16.
      queue(InputEvent::wheel(static_cast<std::int32_t>(clamp_i16(notches * 120)), now));
      return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const SDL_Scancode sc = event.key.keysym.scancode;
      auto held = std::find_if(held_.begin(), held_.end(), [sc](const HeldKey& k) { return k.sdl == sc; });
      // A release of a key that is not in held_, for example one pressed before capture started,
      // falls through and is mapped from the current state.
      if (event.type == SDL_KEYUP && held != held_.end()) {
        // Released with the codes it was pressed with, whatever NumLock did since.
        queue(InputEvent::key(false, held->vkey, held->scan,
                              static_cast<std::uint8_t>(held->prefix_flags | kKeyFlagBreak), now));
        held_.erase(held);
        return true;
      }
      // The NumLock state picks the keypad's virtual-key code, and an unknown scancode yields no
      // event.
      const auto mapping = map_sdl_scancode(sc, (event.key.keysym.mod & KMOD_NUM) != 0);
      if (!mapping) return false;
      const bool down = event.type == SDL_KEYDOWN;
      // A repeated press finds the key already held and is not added twice, but its event is still
      // queued.
      if (down && held == held_.end()) held_.push_back({sc, mapping->vkey, mapping->scan, mapping->prefix_flags});
      const auto flags = static_cast<std::uint8_t>(mapping->prefix_flags | (down ? 0 : kKeyFlagBreak));
      queue(InputEvent::key(down, mapping->vkey, mapping->scan, flags, now));
      return true;
    }
    default: return false;
  }
}

}  // namespace ov
