/*
 * Splits the waiting SDL events into per-frame batches and keeps a mouse state built only from
 * events already handed on. input_events_for_frame counts how many events from the front of the
 * queue one frame may take. MouseFromEvents::track folds each event into a position, an inside
 * flag and three button flags, so the frame can use the mouse as those events left it rather than
 * as it is now.
 */
#include "ui/frame_input.h"

#include <algorithm>
#include <vector>

namespace ov::ui {

// Example: key down A, key up A, key down B gives 1, because the up A repeats scancode A and so
// waits. Key down A, click, key up A gives 2, because the click ends the frame. A non-empty queue
// always yields at least 1; an empty one yields 0.
std::size_t input_events_for_frame(const std::deque<SDL_Event>& waiting) {
  std::vector<SDL_Scancode> changed;
  std::size_t count = 0;
  for (const SDL_Event& event : waiting) {
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
      const SDL_Scancode code = event.key.keysym.scancode;
      // Breaking before the count is raised makes the repeating key event the first event of the
      // next frame.
      if (std::find(changed.begin(), changed.end(), code) != changed.end()) break;
      changed.push_back(code);
    }
    ++count;
    // A click must take effect (focus moves to the field clicked) before
    // any key that follows it, and two clicks must not merge into one.
    if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) break;
  }
  return count;
}

void MouseFromEvents::track(const SDL_Event& event) {
  switch (event.type) {
    case SDL_MOUSEMOTION:
      known = true;
      inside = true;
      x = static_cast<float>(event.motion.x);
      y = static_cast<float>(event.motion.y);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      known = true;
      inside = true;
      x = static_cast<float>(event.button.x);
      y = static_cast<float>(event.button.y);
      const int index = event.button.button == SDL_BUTTON_LEFT    ? 0
                        : event.button.button == SDL_BUTTON_RIGHT ? 1
                        : event.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                   : -1;
      // Buttons other than left, right and middle only update the position.
      if (index >= 0) buttons[index] = event.type == SDL_MOUSEBUTTONDOWN;
      break;
    }
    case SDL_WINDOWEVENT:
      // Leaving the window clears `inside` but keeps the last position and button states.
      if (event.window.event == SDL_WINDOWEVENT_LEAVE) inside = false;
      break;
    default:
      break;
  }
}

}  // namespace ov::ui
