#pragma once

struct SDL_Window;

namespace ov {

// The application icon built into the program: 64x64 RGBA pixels, rows top
// to bottom, 4 bytes per pixel in R, G, B, A order.
struct IconImage {
  int width;
  int height;
  const unsigned char* rgba;
};
IconImage window_icon_image();

// Gives an SDL window the application icon (title bar, task bar, Alt-Tab).
// Call once right after SDL_CreateWindow; a null window is ignored.
void set_window_icon(SDL_Window* window);

}  // namespace ov
