#pragma once
#include "transport/input_event.h"

#include <vector>

struct SDL_Window;

namespace ov {

// Turns the user's mouse and keyboard activity in the stream window into
// input events for the agent.
class IInputCapture {
 public:
  virtual ~IInputCapture() = default;
  virtual bool start(SDL_Window* window) = 0;
  // All events queued since the previous call, oldest first.
  virtual std::vector<InputEvent> drain_events() = 0;
  virtual void stop() = 0;
  // Registers the capture again (after a change of relative mouse mode);
  // false when it is not running.
  virtual bool reregister() = 0;
  virtual const char* name() const = 0;
};

}  // namespace ov
