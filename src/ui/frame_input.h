#pragma once
// How many waiting input events one frame of the launcher hands to ImGui.
// ImGui 1.86 reads keys as held-down state once per frame, so a key pressed
// and released within one frame would be lost (a quick tap, a repeated key,
// Ctrl of a quick Ctrl+A), and characters typed right after a click could
// reach the field that had the focus before it. A frame takes events in
// order until a key changes that already changed in this frame (that event
// and everything after it wait for the next frame), and a mouse button
// event is the last event of its frame.
#include <SDL.h>

#include <cstddef>
#include <deque>

namespace ov::ui {

std::size_t input_events_for_frame(const std::deque<SDL_Event>& waiting);

// The mouse as the events handed to ImGui so far leave it. ImGui 1.86's SDL
// back end reads the pointer's position and buttons as they are now, which,
// while events wait (a busy machine, a fast user), is already past them: a
// click on one field followed by typing and a move to the next field would
// focus the next field and send the typing there. The frame uses this instead.
struct MouseFromEvents {
  bool known = false;   // no mouse event yet: leave the back end's reading
  bool inside = true;   // false after the pointer left the window
  float x = 0;
  float y = 0;
  bool buttons[3] = {false, false, false};  // left, right, middle

  void track(const SDL_Event& event);
};

}  // namespace ov::ui
