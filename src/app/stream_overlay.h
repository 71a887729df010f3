#pragma once
// The overlay's ties to one streaming session: the settings-change message
// and its sending, the draw the controller runs after each frame (and the
// idle redraw), and the overlay's set-up and GL teardown on the renderer's
// context.
#include "ui/overlay_imgui.h"

#include <string>

struct SDL_Window;

namespace ov {

class Launcher;

// The "set_settings" control message of a change: "bitrate", "width" and
// "height" when above 0; the frame rate is never sent (logged instead).
std::string settings_change_message(const ui::OverlayImGui::StreamingChange& change);

// The change handler: the message on the control channel; a new bitrate
// also becomes the controller's bitrate (the session view follows).
void apply_streaming_change(Launcher& launcher, const ui::OverlayImGui::StreamingChange& change);

// Figures the draw refreshes from the session: stats reporter, controller
// bitrate, codec name.
ui::OverlayLiveFigures live_figures(const Launcher& launcher);

// The overlay draw bound on the controller; runs under the render lock.
void draw_stream_overlay(ui::OverlayImGui& overlay, Launcher& launcher, ui::SharedSessionInfo* info);

// Set-up after the video pipeline started: init on the renderer's GL
// context (under the render lock), stream settings, change handler, draw.
// False (and one warning) when there is no renderer device.
bool attach_stream_overlay(ui::OverlayImGui& overlay, Launcher& launcher, SDL_Window* window,
                           ui::SharedSessionInfo* info);

// Before the controller's shutdown destroys the GL context: frees the
// overlay's GL objects under the render lock and unbinds the draw.
void detach_stream_overlay(ui::OverlayImGui& overlay, Launcher& launcher);

}  // namespace ov
