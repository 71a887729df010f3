#include "media/sdl_key_map.h"

#include "transport/input_event.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

namespace ov {
namespace {

struct Case {
  SDL_Scancode sdl;
  std::uint16_t vkey;
  std::uint8_t scan;
  std::uint8_t prefix;
};

TEST(SdlKeyMapTest, SampleOfEveryBlock) {
  const Case cases[] = {
      // letters and digits
      {SDL_SCANCODE_A, 0x41, 0x1E, 0}, {SDL_SCANCODE_Q, 0x51, 0x10, 0},
      {SDL_SCANCODE_M, 0x4D, 0x32, 0}, {SDL_SCANCODE_Z, 0x5A, 0x2C, 0},
      {SDL_SCANCODE_1, 0x31, 0x02, 0}, {SDL_SCANCODE_0, 0x30, 0x0B, 0},
      // editing
      {SDL_SCANCODE_ESCAPE, 0x1B, 0x01, 0}, {SDL_SCANCODE_RETURN, 0x0D, 0x1C, 0},
      {SDL_SCANCODE_BACKSPACE, 0x08, 0x0E, 0}, {SDL_SCANCODE_SPACE, 0x20, 0x39, 0},
      {SDL_SCANCODE_CAPSLOCK, 0x14, 0x3A, 0},
      // function keys
      {SDL_SCANCODE_F1, 0x70, 0x3B, 0}, {SDL_SCANCODE_F10, 0x79, 0x44, 0},
      {SDL_SCANCODE_F11, 0x7A, 0x57, 0}, {SDL_SCANCODE_F12, 0x7B, 0x58, 0},
      // modifiers, left and right: see ModifiersAreGenericWithSidesByScanCodeAndE0
      {SDL_SCANCODE_LGUI, 0x5B, 0x5B, kKeyFlagE0}, {SDL_SCANCODE_RGUI, 0x5C, 0x5C, kKeyFlagE0},
      {SDL_SCANCODE_APPLICATION, 0x5D, 0x5D, kKeyFlagE0},
      // navigation and arrows
      {SDL_SCANCODE_INSERT, 0x2D, 0x52, kKeyFlagE0}, {SDL_SCANCODE_DELETE, 0x2E, 0x53, kKeyFlagE0},
      {SDL_SCANCODE_HOME, 0x24, 0x47, kKeyFlagE0}, {SDL_SCANCODE_END, 0x23, 0x4F, kKeyFlagE0},
      {SDL_SCANCODE_PAGEUP, 0x21, 0x49, kKeyFlagE0}, {SDL_SCANCODE_PAGEDOWN, 0x22, 0x51, kKeyFlagE0},
      {SDL_SCANCODE_UP, 0x26, 0x48, kKeyFlagE0}, {SDL_SCANCODE_DOWN, 0x28, 0x50, kKeyFlagE0},
      {SDL_SCANCODE_LEFT, 0x25, 0x4B, kKeyFlagE0}, {SDL_SCANCODE_RIGHT, 0x27, 0x4D, kKeyFlagE0},
      // keypad
      {SDL_SCANCODE_NUMLOCKCLEAR, 0x90, 0x45, 0}, {SDL_SCANCODE_KP_DIVIDE, 0x6F, 0x35, kKeyFlagE0},
      {SDL_SCANCODE_KP_MULTIPLY, 0x6A, 0x37, 0}, {SDL_SCANCODE_KP_MINUS, 0x6D, 0x4A, 0},
      {SDL_SCANCODE_KP_PLUS, 0x6B, 0x4E, 0}, {SDL_SCANCODE_KP_ENTER, 0x0D, 0x1C, kKeyFlagE0},
      {SDL_SCANCODE_KP_0, 0x60, 0x52, 0}, {SDL_SCANCODE_KP_5, 0x65, 0x4C, 0},
      {SDL_SCANCODE_KP_9, 0x69, 0x49, 0}, {SDL_SCANCODE_KP_PERIOD, 0x6E, 0x53, 0},
      // punctuation (US layout) and the 105th key
      {SDL_SCANCODE_MINUS, 0xBD, 0x0C, 0}, {SDL_SCANCODE_EQUALS, 0xBB, 0x0D, 0},
      {SDL_SCANCODE_LEFTBRACKET, 0xDB, 0x1A, 0}, {SDL_SCANCODE_RIGHTBRACKET, 0xDD, 0x1B, 0},
      {SDL_SCANCODE_BACKSLASH, 0xDC, 0x2B, 0}, {SDL_SCANCODE_SEMICOLON, 0xBA, 0x27, 0},
      {SDL_SCANCODE_APOSTROPHE, 0xDE, 0x28, 0}, {SDL_SCANCODE_GRAVE, 0xC0, 0x29, 0},
      {SDL_SCANCODE_COMMA, 0xBC, 0x33, 0}, {SDL_SCANCODE_PERIOD, 0xBE, 0x34, 0},
      {SDL_SCANCODE_SLASH, 0xBF, 0x35, 0}, {SDL_SCANCODE_NONUSBACKSLASH, 0xE2, 0x56, 0},
      // system keys
      {SDL_SCANCODE_PRINTSCREEN, 0x2C, 0x37, kKeyFlagE0}, {SDL_SCANCODE_SCROLLLOCK, 0x91, 0x46, 0},
      {SDL_SCANCODE_PAUSE, 0x13, 0x1D, kKeyFlagE1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sdl));
    auto m = map_sdl_scancode(c.sdl);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->vkey, c.vkey);
    EXPECT_EQ(m->scan, c.scan);
    EXPECT_EQ(m->prefix_flags, c.prefix);
  }
}

// Virtual-key codes as the Windows documentation lists them ("Virtual-Key
// Codes", winuser.h), written out here rather than taken from the table.
constexpr std::uint16_t VK_CLEAR = 0x0C, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12,
                        VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25,
                        VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E,
                        VK_NUMPAD0 = 0x60, VK_DECIMAL = 0x6E, VK_LSHIFT = 0xA0, VK_RCONTROL = 0xA3;

TEST(SdlKeyMapTest, ModifiersAreGenericWithSidesByScanCodeAndE0) {
  // What RAWKEYBOARD reports: VKey is the generic code for either side;
  // MakeCode and RI_KEY_E0 tell the sides apart (right Shift has its own
  // make code, right Ctrl and right Alt share the left one's with E0).
  const Case cases[] = {
      {SDL_SCANCODE_LSHIFT, VK_SHIFT, 0x2A, 0},          {SDL_SCANCODE_RSHIFT, VK_SHIFT, 0x36, 0},
      {SDL_SCANCODE_LCTRL, VK_CONTROL, 0x1D, 0},         {SDL_SCANCODE_RCTRL, VK_CONTROL, 0x1D, kKeyFlagE0},
      {SDL_SCANCODE_LALT, VK_MENU, 0x38, 0},             {SDL_SCANCODE_RALT, VK_MENU, 0x38, kKeyFlagE0},
  };
  for (const auto& c : cases) {
    for (bool num_lock : {true, false}) {
      SCOPED_TRACE(static_cast<int>(c.sdl));
      auto m = map_sdl_scancode(c.sdl, num_lock);
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(m->vkey, c.vkey);
      EXPECT_NE(m->vkey, VK_LSHIFT) << "side-specific codes are never reported by raw input";
      EXPECT_NE(m->vkey, VK_RCONTROL);
      EXPECT_EQ(m->scan, c.scan);
      EXPECT_EQ(m->prefix_flags, c.prefix);
    }
  }
}

TEST(SdlKeyMapTest, KeypadFollowsNumLockLikeRawInput) {
  struct Pad {
    SDL_Scancode sdl;
    std::uint16_t on;   // NumLock on
    std::uint16_t off;  // NumLock off
    std::uint8_t scan;
  };
  const Pad cases[] = {
      {SDL_SCANCODE_KP_0, VK_NUMPAD0, VK_INSERT, 0x52},     {SDL_SCANCODE_KP_1, VK_NUMPAD0 + 1, VK_END, 0x4F},
      {SDL_SCANCODE_KP_2, VK_NUMPAD0 + 2, VK_DOWN, 0x50},   {SDL_SCANCODE_KP_3, VK_NUMPAD0 + 3, VK_NEXT, 0x51},
      {SDL_SCANCODE_KP_4, VK_NUMPAD0 + 4, VK_LEFT, 0x4B},   {SDL_SCANCODE_KP_5, VK_NUMPAD0 + 5, VK_CLEAR, 0x4C},
      {SDL_SCANCODE_KP_6, VK_NUMPAD0 + 6, VK_RIGHT, 0x4D},  {SDL_SCANCODE_KP_7, VK_NUMPAD0 + 7, VK_HOME, 0x47},
      {SDL_SCANCODE_KP_8, VK_NUMPAD0 + 8, VK_UP, 0x48},     {SDL_SCANCODE_KP_9, VK_NUMPAD0 + 9, VK_PRIOR, 0x49},
      {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL, VK_DELETE, 0x53},
      // Keys that do not follow NumLock keep their code.
      {SDL_SCANCODE_KP_PLUS, 0x6B, 0x6B, 0x4E},             {SDL_SCANCODE_KP_MULTIPLY, 0x6A, 0x6A, 0x37},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sdl));
    auto on = map_sdl_scancode(c.sdl, true);
    auto off = map_sdl_scancode(c.sdl, false);
    ASSERT_TRUE(on && off);
    EXPECT_EQ(on->vkey, c.on);
    EXPECT_EQ(off->vkey, c.off);
    // The keypad's own make code without E0 either way: that is how the agent
    // tells keypad Home from the navigation block's Home (E0 47).
    EXPECT_EQ(on->scan, c.scan);
    EXPECT_EQ(off->scan, c.scan);
    EXPECT_EQ(on->prefix_flags, 0);
    EXPECT_EQ(off->prefix_flags, 0);
  }
  EXPECT_EQ(map_sdl_scancode(SDL_SCANCODE_HOME, false)->prefix_flags, kKeyFlagE0);
  EXPECT_EQ(map_sdl_scancode(SDL_SCANCODE_A, false)->vkey, 0x41) << "NumLock touches only the keypad";
}

TEST(SdlKeyMapTest, KeysOutsideThe105KeyboardMapToNothing) {
  for (SDL_Scancode s : {SDL_SCANCODE_UNKNOWN, SDL_SCANCODE_F13, SDL_SCANCODE_F24,
                         SDL_SCANCODE_MUTE, SDL_SCANCODE_KP_EQUALS, SDL_SCANCODE_AUDIONEXT,
                         static_cast<SDL_Scancode>(SDL_NUM_SCANCODES - 1),
                         SDL_NUM_SCANCODES})
    EXPECT_FALSE(map_sdl_scancode(s).has_value()) << s;
}

TEST(SdlKeyMapTest, TheFullKeyboardIsCoveredAndEveryPhysicalKeyIsDistinct) {
  // 104 keys of the US board + the ISO key (VK_OEM_102) + the ISO hash key,
  // which shares the backslash position's codes.
  int mapped = 0;
  std::set<std::pair<std::uint8_t, std::uint8_t>> positions;  // (scan, prefix)
  for (int i = 0; i < SDL_NUM_SCANCODES; ++i) {
    auto m = map_sdl_scancode(static_cast<SDL_Scancode>(i));
    if (!m) continue;
    ++mapped;
    positions.insert({m->scan, m->prefix_flags});
    EXPECT_NE(m->vkey, 0) << i;
    EXPECT_NE(m->scan, 0) << i;
  }
  EXPECT_EQ(mapped, 106);
  EXPECT_EQ(positions.size(), 105u) << "each key but the ISO hash has its own make code";
}

}  // namespace
}  // namespace ov
