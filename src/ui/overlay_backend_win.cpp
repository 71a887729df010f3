/*
 * Connects the Dear ImGui SDL2 and Direct3D 11 back ends to the renderer's D3D11 device and
 * immediate context. The entry points match those of the OpenGL build, so `OverlayImGui` calls
 * them without knowing which API is underneath.
 */
#include "ui/overlay_backend.h"

#include <d3d11.h>
#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_sdl.h>

namespace ov::ui::overlay_backend {

const char* device_name() { return "D3D11 device"; }
const char* api_name() { return "Direct3D 11"; }

void init(SDL_Window* window, void* device, void* device_context, bool& platform, bool& renderer) {
  platform = renderer = false;
  // Both the device and its context are required. With either one null, both flags stay false and
  // the overlay's `init` fails.
  if (!device || !device_context) return;
  platform = ImGui_ImplSDL2_InitForD3D(window);
  renderer = platform && ImGui_ImplDX11_Init(static_cast<ID3D11Device*>(device),
                                             static_cast<ID3D11DeviceContext*>(device_context));
  // Builds the device objects immediately so that a failure surfaces here rather than on the first
  // frame. On failure the DX11 back end is shut down again.
  if (renderer && !ImGui_ImplDX11_CreateDeviceObjects()) {
    ImGui_ImplDX11_Shutdown();
    renderer = false;
  }
}

void new_frame() { ImGui_ImplDX11_NewFrame(); }

void render() { ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData()); }

// D3D11 has no per-thread current context, so the window and device arguments are unused here.
void release_renderer(SDL_Window*, void*) { ImGui_ImplDX11_Shutdown(); }

void shutdown(bool platform, bool renderer) {
  if (renderer) ImGui_ImplDX11_Shutdown();
  if (platform) ImGui_ImplSDL2_Shutdown();
}

}  // namespace ov::ui::overlay_backend
