/*
 * Maps SDL scancodes to Windows virtual-key codes, set-1 make codes and E0/E1 prefix flags. kTable
 * lists the mappings by physical key, and Index turns it once into arrays indexed by scancode.
 * map_sdl_scancode looks a key up there and, when NumLock is off, replaces the virtual-key code of
 * the keypad keys from kNumLockOff. The scan code and the prefix never depend on NumLock.
 */
#include "media/sdl_key_map.h"

#include "transport/input_event.h"

#include <array>

namespace ov {

namespace {

// One mapping row: the SDL key and what it becomes on the wire.
struct Entry {
  SDL_Scancode sdl;
  std::uint16_t vkey;
  std::uint8_t scan;
  std::uint8_t prefix;
};

// Short names for the prefix flags used in the table's last column; 0 means no prefix.
constexpr std::uint8_t E0 = kKeyFlagE0;
constexpr std::uint8_t E1 = kKeyFlagE1;

// Windows virtual-key codes and set-1 make codes by physical key position.
constexpr Entry kTable[] = {
    // Letters.
    {SDL_SCANCODE_A, 0x41, 0x1E, 0}, {SDL_SCANCODE_B, 0x42, 0x30, 0},
    {SDL_SCANCODE_C, 0x43, 0x2E, 0}, {SDL_SCANCODE_D, 0x44, 0x20, 0},
    {SDL_SCANCODE_E, 0x45, 0x12, 0}, {SDL_SCANCODE_F, 0x46, 0x21, 0},
    {SDL_SCANCODE_G, 0x47, 0x22, 0}, {SDL_SCANCODE_H, 0x48, 0x23, 0},
    {SDL_SCANCODE_I, 0x49, 0x17, 0}, {SDL_SCANCODE_J, 0x4A, 0x24, 0},
    {SDL_SCANCODE_K, 0x4B, 0x25, 0}, {SDL_SCANCODE_L, 0x4C, 0x26, 0},
    {SDL_SCANCODE_M, 0x4D, 0x32, 0}, {SDL_SCANCODE_N, 0x4E, 0x31, 0},
    {SDL_SCANCODE_O, 0x4F, 0x18, 0}, {SDL_SCANCODE_P, 0x50, 0x19, 0},
    {SDL_SCANCODE_Q, 0x51, 0x10, 0}, {SDL_SCANCODE_R, 0x52, 0x13, 0},
    {SDL_SCANCODE_S, 0x53, 0x1F, 0}, {SDL_SCANCODE_T, 0x54, 0x14, 0},
    {SDL_SCANCODE_U, 0x55, 0x16, 0}, {SDL_SCANCODE_V, 0x56, 0x2F, 0},
    {SDL_SCANCODE_W, 0x57, 0x11, 0}, {SDL_SCANCODE_X, 0x58, 0x2D, 0},
    {SDL_SCANCODE_Y, 0x59, 0x15, 0}, {SDL_SCANCODE_Z, 0x5A, 0x2C, 0},
    // Digit row.
    {SDL_SCANCODE_1, 0x31, 0x02, 0}, {SDL_SCANCODE_2, 0x32, 0x03, 0},
    {SDL_SCANCODE_3, 0x33, 0x04, 0}, {SDL_SCANCODE_4, 0x34, 0x05, 0},
    {SDL_SCANCODE_5, 0x35, 0x06, 0}, {SDL_SCANCODE_6, 0x36, 0x07, 0},
    {SDL_SCANCODE_7, 0x37, 0x08, 0}, {SDL_SCANCODE_8, 0x38, 0x09, 0},
    {SDL_SCANCODE_9, 0x39, 0x0A, 0}, {SDL_SCANCODE_0, 0x30, 0x0B, 0},
    // Editing and whitespace.
    {SDL_SCANCODE_RETURN, 0x0D, 0x1C, 0}, {SDL_SCANCODE_ESCAPE, 0x1B, 0x01, 0},
    {SDL_SCANCODE_BACKSPACE, 0x08, 0x0E, 0}, {SDL_SCANCODE_TAB, 0x09, 0x0F, 0},
    {SDL_SCANCODE_SPACE, 0x20, 0x39, 0}, {SDL_SCANCODE_CAPSLOCK, 0x14, 0x3A, 0},
    // Punctuation, US layout (VK_OEM_*).
    {SDL_SCANCODE_MINUS, 0xBD, 0x0C, 0}, {SDL_SCANCODE_EQUALS, 0xBB, 0x0D, 0},
    {SDL_SCANCODE_LEFTBRACKET, 0xDB, 0x1A, 0}, {SDL_SCANCODE_RIGHTBRACKET, 0xDD, 0x1B, 0},
    {SDL_SCANCODE_BACKSLASH, 0xDC, 0x2B, 0}, {SDL_SCANCODE_NONUSHASH, 0xDC, 0x2B, 0},
    {SDL_SCANCODE_SEMICOLON, 0xBA, 0x27, 0}, {SDL_SCANCODE_APOSTROPHE, 0xDE, 0x28, 0},
    {SDL_SCANCODE_GRAVE, 0xC0, 0x29, 0}, {SDL_SCANCODE_COMMA, 0xBC, 0x33, 0},
    {SDL_SCANCODE_PERIOD, 0xBE, 0x34, 0}, {SDL_SCANCODE_SLASH, 0xBF, 0x35, 0},
    {SDL_SCANCODE_NONUSBACKSLASH, 0xE2, 0x56, 0},  // the 105th key, VK_OEM_102
    // Function keys.
    {SDL_SCANCODE_F1, 0x70, 0x3B, 0}, {SDL_SCANCODE_F2, 0x71, 0x3C, 0},
    {SDL_SCANCODE_F3, 0x72, 0x3D, 0}, {SDL_SCANCODE_F4, 0x73, 0x3E, 0},
    {SDL_SCANCODE_F5, 0x74, 0x3F, 0}, {SDL_SCANCODE_F6, 0x75, 0x40, 0},
    {SDL_SCANCODE_F7, 0x76, 0x41, 0}, {SDL_SCANCODE_F8, 0x77, 0x42, 0},
    {SDL_SCANCODE_F9, 0x78, 0x43, 0}, {SDL_SCANCODE_F10, 0x79, 0x44, 0},
    {SDL_SCANCODE_F11, 0x7A, 0x57, 0}, {SDL_SCANCODE_F12, 0x7B, 0x58, 0},
    // Print Screen, Scroll Lock, Pause (Pause's make code is E1 1D 45; the
    // first byte pair is what a raw keyboard report carries).
    {SDL_SCANCODE_PRINTSCREEN, 0x2C, 0x37, E0}, {SDL_SCANCODE_SCROLLLOCK, 0x91, 0x46, 0},
    {SDL_SCANCODE_PAUSE, 0x13, 0x1D, E1},
    // Navigation block.
    {SDL_SCANCODE_INSERT, 0x2D, 0x52, E0}, {SDL_SCANCODE_HOME, 0x24, 0x47, E0},
    {SDL_SCANCODE_PAGEUP, 0x21, 0x49, E0}, {SDL_SCANCODE_DELETE, 0x2E, 0x53, E0},
    {SDL_SCANCODE_END, 0x23, 0x4F, E0}, {SDL_SCANCODE_PAGEDOWN, 0x22, 0x51, E0},
    // Arrows.
    {SDL_SCANCODE_RIGHT, 0x27, 0x4D, E0}, {SDL_SCANCODE_LEFT, 0x25, 0x4B, E0},
    {SDL_SCANCODE_DOWN, 0x28, 0x50, E0}, {SDL_SCANCODE_UP, 0x26, 0x48, E0},
    // Numeric keypad.
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x90, 0x45, 0}, {SDL_SCANCODE_KP_DIVIDE, 0x6F, 0x35, E0},
    {SDL_SCANCODE_KP_MULTIPLY, 0x6A, 0x37, 0}, {SDL_SCANCODE_KP_MINUS, 0x6D, 0x4A, 0},
    {SDL_SCANCODE_KP_PLUS, 0x6B, 0x4E, 0}, {SDL_SCANCODE_KP_ENTER, 0x0D, 0x1C, E0},
    {SDL_SCANCODE_KP_1, 0x61, 0x4F, 0}, {SDL_SCANCODE_KP_2, 0x62, 0x50, 0},
    {SDL_SCANCODE_KP_3, 0x63, 0x51, 0}, {SDL_SCANCODE_KP_4, 0x64, 0x4B, 0},
    {SDL_SCANCODE_KP_5, 0x65, 0x4C, 0}, {SDL_SCANCODE_KP_6, 0x66, 0x4D, 0},
    {SDL_SCANCODE_KP_7, 0x67, 0x47, 0}, {SDL_SCANCODE_KP_8, 0x68, 0x48, 0},
    {SDL_SCANCODE_KP_9, 0x69, 0x49, 0}, {SDL_SCANCODE_KP_0, 0x60, 0x52, 0},
    {SDL_SCANCODE_KP_PERIOD, 0x6E, 0x53, 0},
    // Modifiers: raw input reports the generic VK_CONTROL, VK_SHIFT and
    // VK_MENU for both sides; the make code and E0 tell left from right.
    // Then the Windows and Menu keys.
    {SDL_SCANCODE_LCTRL, 0x11, 0x1D, 0}, {SDL_SCANCODE_LSHIFT, 0x10, 0x2A, 0},
    {SDL_SCANCODE_LALT, 0x12, 0x38, 0}, {SDL_SCANCODE_LGUI, 0x5B, 0x5B, E0},
    {SDL_SCANCODE_RCTRL, 0x11, 0x1D, E0}, {SDL_SCANCODE_RSHIFT, 0x10, 0x36, 0},
    {SDL_SCANCODE_RALT, 0x12, 0x38, E0}, {SDL_SCANCODE_RGUI, 0x5C, 0x5C, E0},
    {SDL_SCANCODE_APPLICATION, 0x5D, 0x5D, E0},
};

// Lookup arrays with one slot per SDL scancode, filled from kTable. known separates mapped
// scancodes from slots left at their default value.
struct Index {
  std::array<KeyMapping, SDL_NUM_SCANCODES> map{};
  std::array<bool, SDL_NUM_SCANCODES> known{};
  Index() {
    for (const Entry& e : kTable) {
      // If a scancode appeared twice, the later row would win. BACKSLASH and NONUSHASH are
      // different scancodes that share one output.
      map[e.sdl] = KeyMapping{e.vkey, e.scan, e.prefix};
      known[e.sdl] = true;
    }
  }
};

// The function-local static is built on first use, and C++ runs its initialisation once even with
// concurrent callers.
const Index& index() {
  static const Index instance;
  return instance;
}

// The keypad keys whose virtual-key code follows NumLock: with it off they
// are the navigation keys printed under the digits.
struct NumLockOff {
  SDL_Scancode sdl;
  std::uint16_t vkey;
};
// Only the virtual-key code is replaced. The kTable entry keeps its make code, so the agent still
// sees the keypad key.
constexpr NumLockOff kNumLockOff[] = {
    {SDL_SCANCODE_KP_7, 0x24}, {SDL_SCANCODE_KP_8, 0x26}, {SDL_SCANCODE_KP_9, 0x21},
    {SDL_SCANCODE_KP_4, 0x25}, {SDL_SCANCODE_KP_5, 0x0C}, {SDL_SCANCODE_KP_6, 0x27},
    {SDL_SCANCODE_KP_1, 0x23}, {SDL_SCANCODE_KP_2, 0x28}, {SDL_SCANCODE_KP_3, 0x22},
    {SDL_SCANCODE_KP_0, 0x2D}, {SDL_SCANCODE_KP_PERIOD, 0x2E},
};

}  // namespace

// Returns nullopt for a scancode outside the arrays or one that kTable does not list. For example,
// SDL_SCANCODE_KP_7 gives vkey 0x67, scan 0x47 and no prefix with NumLock on; with NumLock off the
// loop replaces vkey with 0x24 and keeps scan 0x47.
std::optional<KeyMapping> map_sdl_scancode(SDL_Scancode scancode, bool num_lock) {
  const int i = static_cast<int>(scancode);
  // The range check keeps a scancode outside SDL_NUM_SCANCODES from indexing past the arrays.
  if (i < 0 || i >= SDL_NUM_SCANCODES) return std::nullopt;
  const Index& idx = index();
  if (!idx.known[static_cast<std::size_t>(i)]) return std::nullopt;
  KeyMapping m = idx.map[static_cast<std::size_t>(i)];
  if (!num_lock) {
    for (const NumLockOff& k : kNumLockOff) {
      // Each keypad scancode appears once in kNumLockOff, so at most one replacement happens, and
      // keys not listed keep their table code.
      if (k.sdl == scancode) m.vkey = k.vkey;
    }
  }
  return m;
}

}  // namespace ov
