#pragma once
#include "media/video_decoder.h"

#include <cstdint>

struct SDL_Window;

namespace ov {

// Presents decoded pictures in the stream window. Every operation is safe
// to call from any thread as long as calls are serialised by the session's
// render lock (the implementation makes its context current as needed).
class IRenderer {
 public:
  virtual ~IRenderer() = default;
  virtual bool initialize(SDL_Window* window, std::uint32_t width, std::uint32_t height) = 0;
  // Converts and scales the picture into the back buffer; returns the time
  // spent in microseconds (0 when nothing was drawn).
  virtual float render_frame(const DecodedFrame& frame) = 0;
  virtual void clear() = 0;
  virtual bool redraw_last_frame() = 0;
  virtual void bind_overlay_target() = 0;
  virtual void present() = 0;
  virtual void resize(std::uint32_t width, std::uint32_t height) = 0;
  virtual void shutdown() = 0;
  // The device handed to the decoder and the overlay (the GL context).
  virtual void* device() const = 0;
  // The device's immediate context where the API has one (D3D11); null for GL.
  virtual void* context() const { return nullptr; }
  // False once the device is gone (never initialised, shut down or lost);
  // nothing may be drawn into the back buffer then.
  virtual bool usable() const { return device() != nullptr; }
  virtual const char* name() const = 0;
};

}  // namespace ov
