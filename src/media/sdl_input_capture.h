#pragma once
#include "media/input_capture.h"

#include <SDL2/SDL_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace ov {

// Captures mouse and keyboard input of the stream window through an SDL
// event watch, which runs on whichever thread pumps SDL events, the moment
// the event is queued. Events become InputEvent records with Windows key
// codes. With an immediate sink set, every event leaves through it, in
// order, under one lock, and nothing is queued; without one they wait for
// drain_events (bounded by kMaxPending). The capture remembers which keys and
// buttons the agent was told are down, so that release_all can let go of them
// whenever forwarding stops.
class SdlInputCapture final : public IInputCapture {
 public:
  using Sink = std::function<void(const std::vector<InputEvent>&)>;
  using Gate = std::function<bool()>;

  // Events kept for drain_events when no sink takes them; older ones go.
  static constexpr std::size_t kMaxPending = 1024;

  SdlInputCapture() = default;
  ~SdlInputCapture() override;
  SdlInputCapture(const SdlInputCapture&) = delete;
  SdlInputCapture& operator=(const SdlInputCapture&) = delete;

  bool start(SDL_Window* window) override;
  std::vector<InputEvent> drain_events() override;
  void stop() override;
  bool reregister() override;
  const char* name() const override { return "SdlInputCapture"; }

  // Called after each SDL event that produced events, with those events.
  void set_immediate_sink(Sink sink);
  // While it returns false (overlay shown, mouse released, window in the
  // background) events are neither queued nor sent; the first event seen
  // with the gate closed releases whatever is still held.
  void set_forwarding_gate(Gate gate);
  // Key-ups for every key and a button record with no button for every
  // button the agent believes held, through the sink (or the queue); call it
  // whenever forwarding stops. Returns how many events it produced.
  std::size_t release_all();
  std::size_t held_keys() const;
  std::uint8_t held_buttons() const;

  bool running() const { return running_.load(); }
  // Turns one SDL event into input events (the watch's work); exposed so it
  // can be driven directly.
  void handle_event(const SDL_Event& event);

 private:
  struct HeldKey {
    SDL_Scancode sdl;
    std::uint16_t vkey;
    std::uint8_t scan;
    std::uint8_t prefix_flags;
  };

  static int SDLCALL event_watch(void* userdata, SDL_Event* event);
  // All below run with mutex_ held.
  void queue(InputEvent event);
  bool translate(const SDL_Event& event);
  std::size_t release_all_locked();
  void emit_locked();

  std::uint32_t window_id_ = 0;
  // One lock for the whole path from SDL event to sink, so that events leave
  // in the order they happened whichever thread produced them.
  mutable std::mutex mutex_;
  std::vector<InputEvent> pending_;
  std::vector<InputEvent> spare_;
  std::vector<HeldKey> held_;
  std::uint8_t buttons_ = 0;
  std::uint16_t sequence_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<bool> watch_installed_{false};
  Sink sink_;
  Gate gate_;
};

}  // namespace ov
