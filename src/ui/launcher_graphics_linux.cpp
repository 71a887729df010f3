/*
 * Implements the launcher's drawing surface with an SDL OpenGL context. graphics_prepare sets the
 * context attributes before the window exists, and graphics_create makes the context current and
 * asks for vsync. Each frame then runs the ImGui OpenGL3 and SDL2 back ends in the order
 * new_frame, draw, present.
 */
#include "ui/launcher_graphics.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <spdlog/spdlog.h>

namespace ov::ui {

std::uint32_t graphics_window_flags() { return SDL_WINDOW_OPENGL; }

void graphics_prepare() {
  // Requests a double-buffered 3.3 core context with no depth or stencil buffer; graphics_draw
  // clears only the colour buffer.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

bool graphics_create(WindowGraphics& gfx) {
  gfx.surface = SDL_GL_CreateContext(gfx.window);
  if (!gfx.surface) {
    spdlog::error("SDL_GL_CreateContext failed: {}", SDL_GetError());
    return false;
  }
  // Later GL calls and the swap interval apply to the current context, so it is made current
  // first.
  SDL_GL_MakeCurrent(gfx.window, gfx.surface);
  // SDL returns 0 when the interval is accepted; on any other result vsync stays false.
  gfx.vsync = SDL_GL_SetSwapInterval(1) == 0;
  return true;
}

bool graphics_init_imgui(WindowGraphics& gfx) {
  ImGui_ImplSDL2_InitForOpenGL(gfx.window, gfx.surface);
  // The GLSL version string matches the 3.3 core context requested in graphics_prepare.
  if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
    spdlog::error("ImGui_ImplOpenGL3_Init failed");
    // The SDL back end is shut down again, so neither back end stays initialised.
    ImGui_ImplSDL2_Shutdown();
    return false;
  }
  return true;
}

void graphics_new_frame(WindowGraphics&) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
}

void graphics_draw(WindowGraphics& gfx, float r, float g, float b) {
  int width = 0;
  int height = 0;
  // The drawable size is in pixels and can differ from the window size on high-DPI displays, so
  // the viewport uses it.
  SDL_GL_GetDrawableSize(gfx.window, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(r, g, b, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void graphics_present(WindowGraphics& gfx) { SDL_GL_SwapWindow(gfx.window); }

void graphics_shutdown_imgui(WindowGraphics&) {
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
}

void graphics_destroy(WindowGraphics& gfx) {
  // Does nothing when there is no context, so a repeated call, or a call after a failed create,
  // has no effect.
  if (!gfx.surface) return;
  SDL_GL_DeleteContext(gfx.surface);
  gfx.surface = nullptr;
}

}  // namespace ov::ui
