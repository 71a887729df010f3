#pragma once
// The launcher window's drawing surface and ImGui's renderer back end on it:
// an OpenGL 3.3 core context on Linux, a Direct3D 11 device with a flip-model
// swap chain on Windows. ImGui's SDL2 back end (window events) is the same on
// both. The window loop (native_launcher.cpp) is shared.
#include <cstdint>

struct SDL_Window;

namespace ov::ui {

// The window and its graphics while show() runs; all null otherwise.
struct WindowGraphics {
  SDL_Window* window = nullptr;
  void* surface = nullptr;   // the platform's objects (GL context, D3D11 state)
  bool vsync = false;        // presenting waits for the display (as far as the driver says)
  bool imgui_ready = false;  // ImGui context and back ends are set up
};

// SDL window flags the surface needs (SDL_WINDOW_OPENGL on Linux).
std::uint32_t graphics_window_flags();
// Before the window is created (GL context attributes).
void graphics_prepare();
// Creates the surface on gfx.window and sets gfx.vsync; logs and returns
// false on failure (nothing left to release but the window).
bool graphics_create(WindowGraphics& gfx);
// ImGui's SDL2 and renderer back ends on the surface (the ImGui context must
// exist); logs and returns false on failure, with neither left initialised.
bool graphics_init_imgui(WindowGraphics& gfx);
// Starts an ImGui frame's back-end part (renderer, then SDL).
void graphics_new_frame(WindowGraphics& gfx);
// Clears the whole drawable to the colour and renders ImGui's draw data.
void graphics_draw(WindowGraphics& gfx, float r, float g, float b);
// Shows the frame (waits for the display when gfx.vsync).
void graphics_present(WindowGraphics& gfx);
void graphics_shutdown_imgui(WindowGraphics& gfx);
// Releases the surface (not the window).
void graphics_destroy(WindowGraphics& gfx);

}  // namespace ov::ui
