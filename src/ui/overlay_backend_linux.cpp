/*
 * Connects the Dear ImGui SDL2 and OpenGL 3 back ends to the renderer's GL context, which arrives
 * as `device`. `init` borrows that context only for the duration of set-up and leaves it current
 * on no thread. `release_renderer` frees the GL objects while the context still exists, and
 * `shutdown` undoes whichever of the two back ends reported success.
 */
#include "ui/overlay_backend.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <spdlog/spdlog.h>

namespace ov::ui::overlay_backend {

const char* device_name() { return "OpenGL context"; }
const char* api_name() { return "OpenGL 3.3"; }

void init(SDL_Window* window, void* device, void*, bool& platform, bool& renderer) {
  // Both flags start false, so every early return leaves the caller seeing a failed set-up.
  platform = renderer = false;
  // The renderer's context is current on no thread between draws.
  if (SDL_GL_MakeCurrent(window, static_cast<SDL_GLContext>(device)) != 0) {
    spdlog::error("Overlay: cannot use the stream window's GL context: {}", SDL_GetError());
    return;
  }
  // On this platform `device` is the SDL_GLContext handed in by the renderer.
  platform = ImGui_ImplSDL2_InitForOpenGL(window, device);
  // The short-circuit means that when the SDL2 back end fails, the GL back end is never started
  // and `renderer` stays false.
  renderer = platform && ImGui_ImplOpenGL3_Init("#version 330 core");
  // Creates the shaders and font texture now, while this context is current. A failure undoes the
  // GL back end so the caller sees `renderer == false`.
  if (renderer && !ImGui_ImplOpenGL3_CreateDeviceObjects()) {
    ImGui_ImplOpenGL3_Shutdown();
    renderer = false;
  }
  // Releases the context again, because draws and the renderer expect it to be current on no
  // thread between draws.
  SDL_GL_MakeCurrent(window, nullptr);
}

void new_frame() { ImGui_ImplOpenGL3_NewFrame(); }

void render() { ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData()); }

void release_renderer(SDL_Window* window, void* device) {
  // The GL back end's shutdown still runs when the context cannot be made current. The context is
  // released afterwards only if this call made it current.
  const bool current = window && device && SDL_GL_MakeCurrent(window, static_cast<SDL_GLContext>(device)) == 0;
  ImGui_ImplOpenGL3_Shutdown();
  if (current) SDL_GL_MakeCurrent(window, nullptr);
}

void shutdown(bool platform, bool renderer) {
  // Runs in the reverse order of `init`: renderer first, then platform.
  if (renderer) ImGui_ImplOpenGL3_Shutdown();
  if (platform) ImGui_ImplSDL2_Shutdown();
}

}  // namespace ov::ui::overlay_backend
