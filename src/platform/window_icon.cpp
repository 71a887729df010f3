/*
 * Hands out the built-in icon pixels and installs them on an SDL window through a temporary
 * surface that wraps the pixel array instead of owning it.
 */
#include "platform/window_icon.h"

#include "ov_icon_rgba.h"

#include <SDL.h>
#include <spdlog/spdlog.h>

namespace ov {

// Compilation stops unless the table holds exactly width times height pixels of 4 bytes; for 64x64
// that is 16384 bytes.
static_assert(kIconRgba_size == static_cast<std::size_t>(kIconRgba_width) * kIconRgba_height * 4);

IconImage window_icon_image() { return {kIconRgba_width, kIconRgba_height, kIconRgba}; }

void set_window_icon(SDL_Window* window) {
  if (!window) return;
  // SDL copies the pixels into the window's icon; the surface only borrows them.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<unsigned char*>(kIconRgba), kIconRgba_width,
                                                            kIconRgba_height, 32, kIconRgba_width * 4,
                                                            SDL_PIXELFORMAT_RGBA32);
  if (!surface) {
    spdlog::warn("Window icon: SDL_CreateRGBSurfaceWithFormatFrom failed: {}", SDL_GetError());
    return;
  }
  SDL_SetWindowIcon(window, surface);
  SDL_FreeSurface(surface);
}

}  // namespace ov
