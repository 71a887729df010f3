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
// codes and leave at once through the immediate sink; what the sink did not
// take is picked up by drain_events.
class SdlInputCapture final : public IInputCapture {
 public:
  using Sink = std::function<void(const std::vector<InputEvent>&)>;
  using Gate = std::function<bool()>;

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
  // While it returns false (overlay shown) events are neither queued nor sent.
  void set_forwarding_gate(Gate gate);

  bool running() const { return running_.load(); }
  // Turns one SDL event into input events (the watch's work); exposed so it
  // can be driven directly.
  void handle_event(const SDL_Event& event);

 private:
  static int SDLCALL event_watch(void* userdata, SDL_Event* event);
  void queue(InputEvent event);  // mutex_ held

  std::uint32_t window_id_ = 0;
  std::mutex mutex_;  // pending_, spare_, buttons_
  std::vector<InputEvent> pending_;
  std::vector<InputEvent> spare_;
  std::uint8_t buttons_ = 0;
  std::atomic<std::uint16_t> sequence_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> watch_installed_{false};

  std::mutex hooks_mutex_;  // sink_, gate_
  Sink sink_;
  Gate gate_;
};

}  // namespace ov
