#include "ui/frame_input.h"

#include <algorithm>
#include <vector>

namespace ov::ui {

std::size_t input_events_for_frame(const std::deque<SDL_Event>& waiting) {
  std::vector<SDL_Scancode> changed;
  std::size_t count = 0;
  for (const SDL_Event& event : waiting) {
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
      const SDL_Scancode code = event.key.keysym.scancode;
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

}  // namespace ov::ui
