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

}  // namespace ov::ui
