// One frame's share of waiting input: every change of a key reaches ImGui in
// a frame of its own, so no press is lost between two frames; a click ends
// its frame, so keys after it go where it moved the focus; the order of all
// events is kept.
#include "ui/frame_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ov::ui::input_events_for_frame;

SDL_Event key(Uint32 type, SDL_Scancode code) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.scancode = code;
  return e;
}
SDL_Event down(SDL_Scancode code) { return key(SDL_KEYDOWN, code); }
SDL_Event up(SDL_Scancode code) { return key(SDL_KEYUP, code); }
SDL_Event other(Uint32 type) {
  SDL_Event e{};
  e.type = type;
  return e;
}

// Frame sizes for a whole queue, taking each frame's share off the front.
std::vector<size_t> frames(std::deque<SDL_Event> queue) {
  std::vector<size_t> out;
  while (!queue.empty()) {
    const size_t n = input_events_for_frame(queue);
    if (n == 0) return {};  // would never drain
    out.push_back(n);
    queue.erase(queue.begin(), queue.begin() + static_cast<long>(n));
  }
  return out;
}

TEST(FrameInput, EachChangeOfAKeyGetsItsOwnFrame) {
  struct Case {
    std::string what;
    std::deque<SDL_Event> queue;
    std::vector<size_t> frames;
  };
  const Case cases[] = {
      {"nothing waiting", {}, {}},
      {"motion and text", {other(SDL_MOUSEMOTION), other(SDL_TEXTINPUT), other(SDL_MOUSEMOTION)}, {3}},
      {"a click ends its frame", {other(SDL_MOUSEMOTION), other(SDL_MOUSEBUTTONDOWN), other(SDL_MOUSEBUTTONUP),
                                  other(SDL_TEXTINPUT)}, {2, 1, 1}},
      {"double click", {other(SDL_MOUSEBUTTONDOWN), other(SDL_MOUSEBUTTONUP), other(SDL_MOUSEBUTTONDOWN),
                        other(SDL_MOUSEBUTTONUP)}, {1, 1, 1, 1}},
      {"a tap: press then release", {down(SDL_SCANCODE_RETURN), up(SDL_SCANCODE_RETURN)}, {1, 1}},
      {"tap with its text", {down(SDL_SCANCODE_D), other(SDL_TEXTINPUT), up(SDL_SCANCODE_D)}, {2, 1}},
      {"repeated key", {down(SDL_SCANCODE_BACKSPACE), up(SDL_SCANCODE_BACKSPACE), down(SDL_SCANCODE_BACKSPACE),
                        up(SDL_SCANCODE_BACKSPACE)}, {1, 1, 1, 1}},
      {"quick Ctrl+A", {down(SDL_SCANCODE_LCTRL), down(SDL_SCANCODE_A), up(SDL_SCANCODE_A), up(SDL_SCANCODE_LCTRL)},
       {2, 2}},
      {"two different keys", {down(SDL_SCANCODE_A), down(SDL_SCANCODE_B)}, {2}},
      {"typing, a click, typing on", {down(SDL_SCANCODE_L), up(SDL_SCANCODE_L), other(SDL_MOUSEBUTTONDOWN),
                                      other(SDL_MOUSEBUTTONUP), down(SDL_SCANCODE_X), other(SDL_TEXTINPUT),
                                      up(SDL_SCANCODE_X), down(SDL_SCANCODE_Y)}, {1, 2, 1, 2, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(frames(c.queue), c.frames) << c.what;
}

SDL_Event motion(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}
SDL_Event button(Uint32 type, Uint8 which, int x, int y) {
  SDL_Event e{};
  e.type = type;
  e.button.button = which;
  e.button.x = x;
  e.button.y = y;
  return e;
}

// A click on one field, typing, then a move to the next field, all waiting:
// each frame's pointer is where its own events put it, not where the pointer
// is by the time the frame is drawn.
TEST(FrameInput, ThePointerOfAFrameIsWhereItsEventsLeaveIt) {
  std::deque<SDL_Event> queue = {motion(100, 40), button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 100, 40),
                                 button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 100, 40), down(SDL_SCANCODE_N),
                                 other(SDL_TEXTINPUT), up(SDL_SCANCODE_N), motion(100, 120),
                                 button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 100, 120)};
  ov::ui::MouseFromEvents mouse;
  EXPECT_FALSE(mouse.known);
  struct Seen {
    float x, y;
    bool left;
  };
  std::vector<Seen> seen;
  while (!queue.empty()) {
    for (size_t n = input_events_for_frame(queue); n > 0; --n) {
      mouse.track(queue.front());
      queue.pop_front();
    }
    seen.push_back({mouse.x, mouse.y, mouse.buttons[0]});
  }
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(mouse.known && mouse.inside);
  // The press; its release; the typing, still over the first field; the
  // move and the second press.
  EXPECT_TRUE(seen[0].left);
  EXPECT_EQ(seen[0].y, 40);
  EXPECT_FALSE(seen[1].left);
  EXPECT_EQ(seen[1].y, 40);
  EXPECT_FALSE(seen[2].left);
  EXPECT_EQ(seen[2].y, 40);
  EXPECT_TRUE(seen[3].left);
  EXPECT_EQ(seen[3].y, 120);

  SDL_Event leave{};
  leave.type = SDL_WINDOWEVENT;
  leave.window.event = SDL_WINDOWEVENT_LEAVE;
  mouse.track(leave);
  EXPECT_FALSE(mouse.inside);
  mouse.track(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 5, 6));
  EXPECT_TRUE(mouse.inside && mouse.buttons[1]);
}

}  // namespace
