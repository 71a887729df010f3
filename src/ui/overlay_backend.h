#pragma once
// ImGui's back ends for the stream overlay on the renderer's device: SDL2 +
// OpenGL 3 on the renderer's GL context on Linux, SDL2 + Direct3D 11 on the
// renderer's device and immediate context on Windows. Each call runs with the
// overlay's ImGui context current and under the session's render lock.
struct SDL_Window;

namespace ov::ui::overlay_backend {

// What the renderer must hand over: its device ("OpenGL context" on Linux,
// "D3D11 device" on Windows), for the log line when it cannot.
const char* device_name();
// Short name of the graphics API for log lines ("OpenGL 3.3", "Direct3D 11").
const char* api_name();
// Sets up the SDL2 back end (`platform`) and the renderer back end with its
// device objects (`renderer`); either may fail, the flags tell which is up.
void init(SDL_Window* window, void* device, void* device_context, bool& platform, bool& renderer);
void new_frame();
void render();
// Frees the renderer back end's objects while the device still exists.
void release_renderer(SDL_Window* window, void* device);
// Shuts the back ends down; the renderer one only when it is still up (its
// device calls then do nothing: nothing is current).
void shutdown(bool platform, bool renderer);

}  // namespace ov::ui::overlay_backend
