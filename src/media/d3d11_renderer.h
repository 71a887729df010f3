#pragma once
// Presents decoded pictures in the stream window with Direct3D 11: a device
// and a flip-model DXGI swap chain on the SDL window's HWND. Each CPU
// picture (NV12 or YUV420P planes) is uploaded and converted to the BGRA
// back buffer, scaled to the whole window, by one of two paths chosen at
// initialize:
//  - the D3D11 video processor (ID3D11VideoDevice, VideoProcessorBlt), fed
//    an NV12 texture, where the driver has one;
//  - otherwise a pixel shader (HLSL compiled at run time with D3DCompile)
//    over plane textures, with the same YUV to RGB matrices as the OpenGL
//    renderer (BT.601 or BT.709, limited or full range, as the frame says).
// The shader path is also the stand-by for a frame the video processor
// refuses. Presents use sync interval 0 and tearing where DXGI allows it.
//
// Redraw without a new frame: the last picture's input textures are kept
// and `redraw_last_frame` converts them again (no per-frame copy of the
// back buffer). `resize` forgets that picture, so an idle redraw right
// after a resize clears to black until the next frame.
//
// Threads: every operation takes the renderer's own lock; the immediate
// context is shared with the overlay between `bind_overlay_target` and
// `present`, serialised by the session's render lock. The device's
// multithread protection is on.
//
// Windows only (d3d11_renderer_win.cpp); the header names no Windows type.
#include "media/renderer.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace ov {

class D3d11Renderer : public IRenderer {
 public:
  D3d11Renderer();
  ~D3d11Renderer() override;
  D3d11Renderer(const D3d11Renderer&) = delete;
  D3d11Renderer& operator=(const D3d11Renderer&) = delete;

  bool initialize(SDL_Window* window, std::uint32_t width, std::uint32_t height) override;
  float render_frame(const DecodedFrame& frame) override;
  void clear() override;
  bool redraw_last_frame() override;
  void bind_overlay_target() override;
  void present() override;
  void resize(std::uint32_t width, std::uint32_t height) override;
  void shutdown() override;
  // The ID3D11Device (no new reference).
  void* device() const override;
  bool usable() const override { return is_initialized(); }
  const char* name() const override { return "D3D11"; }

  // The immediate ID3D11DeviceContext (no new reference), for the overlay.
  void* context() const;

  std::uint64_t frames_presented() const;
  bool is_initialized() const;
  // True when pictures go through the video processor, false when through
  // the shaders.
  bool uses_video_processor() const;
  std::uint32_t width() const;
  std::uint32_t height() const;

 private:
  struct State;
  void shutdown_locked();
  std::unique_ptr<State> s_;
  mutable std::mutex mutex_;
};

}  // namespace ov
