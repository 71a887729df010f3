#pragma once
#include <SDL2/SDL_scancode.h>

#include <cstdint>
#include <optional>

namespace ov {

// What the agent (a Windows PC) expects for one physical key: the Windows
// virtual-key code, the set-1 make code's low byte and its prefix flags
// (kKeyFlagE0 / kKeyFlagE1 of input_event.h).
struct KeyMapping {
  std::uint16_t vkey = 0;
  std::uint8_t scan = 0;
  std::uint8_t prefix_flags = 0;
};

// The mapping of a 104/105-key keyboard on a US layout as Windows raw
// keyboard input reports it; nullopt for keys outside it. Modifiers carry the
// generic VK_SHIFT / VK_CONTROL / VK_MENU for either side (the scan code and
// the E0 flag tell the sides apart). With NumLock off the keypad's digit and
// decimal keys report the navigation keys they double as (VK_HOME, VK_CLEAR,
// VK_DELETE, ...) with their own keypad scan codes and no E0 flag.
std::optional<KeyMapping> map_sdl_scancode(SDL_Scancode scancode, bool num_lock = true);

}  // namespace ov
