/*
 * Implements the launcher's drawing surface with Direct3D 11. graphics_create takes the native
 * window handle from SDL, creates a device, context and two-buffer swap chain in a heap D3dSurface
 * stored in gfx.surface, then makes a render target view on back buffer 0. Each frame
 * graphics_draw compares the window's pixel size with the size recorded by the last make_target.
 * When they differ it rebuilds the buffers and view, then clears and renders ImGui's draw data.
 * graphics_destroy releases the COM objects and frees the struct.
 */
#include "ui/launcher_graphics.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <d3d11.h>
#include <dwmapi.h>
#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_sdl.h>
#include <spdlog/spdlog.h>

namespace ov::ui {
namespace {

// The launcher window's Direct3D 11 objects.
struct D3dSurface {
  HWND hwnd = nullptr;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  IDXGISwapChain* swap_chain = nullptr;
  ID3D11RenderTargetView* target = nullptr;
  UINT width = 0;  // size of the buffers the view was made for
  UINT height = 0;
};

// Drops one COM reference if a pointer is held and nulls it, so calling it again, or on a pointer
// never set, does nothing.
template <typename T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// On this platform gfx.surface is set only by graphics_create, with a D3dSurface or null.
D3dSurface* surface_of(WindowGraphics& gfx) { return static_cast<D3dSurface*>(gfx.surface); }

// Resizes the swap chain's buffers to the window and makes a new view on
// back buffer 0.
bool make_target(D3dSurface& s) {
  // DXGI refuses to resize buffers while views on them still hold references, so the old view goes
  // first.
  release(s.target);
  // Zero counts and sizes with DXGI_FORMAT_UNKNOWN keep the buffer count and format and take the
  // size of the window's client area. On failure width and height keep their old values, so the
  // next frame's size check tries again.
  if (FAILED(s.swap_chain->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, 0))) return false;
  ID3D11Texture2D* back = nullptr;
  if (FAILED(s.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back)))) return false;
  D3D11_TEXTURE2D_DESC desc{};
  // Records the real buffer size, which graphics_draw compares with the window's size.
  back->GetDesc(&desc);
  const HRESULT hr = s.device->CreateRenderTargetView(back, nullptr, &s.target);
  // The view keeps its own reference to the texture, so the one from GetBuffer is dropped here.
  back->Release();
  s.width = desc.Width;
  s.height = desc.Height;
  // An early return leaves target null (released above), and graphics_draw skips drawing until a
  // later rebuild succeeds.
  return SUCCEEDED(hr);
}

}  // namespace

// Direct3D draws into the plain window, so no SDL window flag is needed.
std::uint32_t graphics_window_flags() { return 0; }

void graphics_prepare() {}

bool graphics_create(WindowGraphics& gfx) {
  SDL_SysWMinfo info;
  // SDL_GetWindowWMInfo needs the version the struct was built for, which SDL_VERSION fills in.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(gfx.window, &info)) {
    spdlog::error("SDL_GetWindowWMInfo failed: {}", SDL_GetError());
    return false;
  }
  // Owned through gfx.surface and freed only by graphics_destroy.
  auto* s = new D3dSurface;
  s->hwnd = info.info.win.window;
  // Dark title bar and rounded corners where the window manager offers them.
  const BOOL dark = TRUE;
  // The results are not checked; a refused attribute leaves the window as it was.
  DwmSetWindowAttribute(s->hwnd, 20, &dark, sizeof(dark));
  const DWORD round = 2;
  DwmSetWindowAttribute(s->hwnd, 33, &round, sizeof(round));

  DXGI_SWAP_CHAIN_DESC sd{};
  sd.BufferCount = 2;
  // Zero width and height make DXGI size the buffers to the window's client area.
  sd.BufferDesc.Width = 0;
  sd.BufferDesc.Height = 0;
  sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  sd.BufferDesc.RefreshRate.Numerator = 60;
  sd.BufferDesc.RefreshRate.Denominator = 1;
  sd.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
  sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  sd.OutputWindow = s->hwnd;
  sd.SampleDesc.Count = 1;
  sd.SampleDesc.Quality = 0;
  sd.Windowed = TRUE;
  sd.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  D3D_FEATURE_LEVEL level{};
  // Null adapter and no creation flags: the default hardware device.
  const HRESULT hr = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                                   D3D11_SDK_VERSION, &sd, &s->swap_chain, &s->device, &level,
                                                   &s->context);
  // Stored before the check so that graphics_destroy can release whatever was created. release
  // skips null pointers, so a partial setup is also undone.
  gfx.surface = s;
  if (FAILED(hr) || !make_target(*s)) {
    spdlog::error("D3D11CreateDeviceAndSwapChain failed");
    graphics_destroy(gfx);
    return false;
  }
  // Present(1) waits for the display's next refresh.
  gfx.vsync = true;
  return true;
}

bool graphics_init_imgui(WindowGraphics& gfx) {
  D3dSurface* s = surface_of(gfx);
  // When the DX11 init fails, the SDL back end is shut down again, so neither stays initialised.
  if (!ImGui_ImplSDL2_InitForD3D(gfx.window)) {
    spdlog::error("ImGui_ImplSDL2_InitForD3D failed");
    return false;
  }
  if (!ImGui_ImplDX11_Init(s->device, s->context)) {
    spdlog::error("ImGui_ImplDX11_Init failed");
    ImGui_ImplSDL2_Shutdown();
    return false;
  }
  return true;
}

void graphics_new_frame(WindowGraphics&) {
  ImGui_ImplDX11_NewFrame();
  ImGui_ImplSDL2_NewFrame();
}

void graphics_draw(WindowGraphics& gfx, float r, float g, float b) {
  D3dSurface* s = surface_of(gfx);
  // A resized window gets buffers of its new size before drawing.
  int w = 0;
  int h = 0;
  SDL_GetWindowSizeInPixels(gfx.window, &w, &h);
  // A zero size (a minimised window) never triggers a rebuild; otherwise any size change does.
  if (w > 0 && h > 0 && (static_cast<UINT>(w) != s->width || static_cast<UINT>(h) != s->height)) {
    if (!make_target(*s)) spdlog::warn("NativeLauncher: render target not recreated after a resize");
  }
  // Without a view there is nothing to draw into, so the frame is skipped.
  if (!s->target) return;
  const float clear[4] = {r, g, b, 1.0f};
  // Bound each frame because the view may have been replaced by a resize.
  s->context->OMSetRenderTargets(1, &s->target, nullptr);
  s->context->ClearRenderTargetView(s->target, clear);
  ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData());
}

void graphics_present(WindowGraphics& gfx) {
  // Does nothing when no surface exists.
  if (D3dSurface* s = surface_of(gfx)) s->swap_chain->Present(1, 0);
}

void graphics_shutdown_imgui(WindowGraphics&) {
  ImGui_ImplDX11_Shutdown();
  ImGui_ImplSDL2_Shutdown();
}

void graphics_destroy(WindowGraphics& gfx) {
  D3dSurface* s = surface_of(gfx);
  if (!s) return;
  // The view goes first, then the swap chain, context and device; the struct is freed last.
  release(s->target);
  release(s->swap_chain);
  release(s->context);
  release(s->device);
  delete s;
  gfx.surface = nullptr;
}

}  // namespace ov::ui
