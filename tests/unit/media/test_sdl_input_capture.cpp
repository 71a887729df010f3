#include "media/sdl_input_capture.h"

#include "log_capture.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace ov {
namespace {

// A hidden window on SDL's dummy video driver; events are pushed with
// SDL_PushEvent, which runs the event watch on this thread.
class SdlInputCaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }

  void SetUp() override {
    window = SDL_CreateWindow("t", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    id = SDL_GetWindowID(window);
  }
  void TearDown() override {
    capture.stop();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_DestroyWindow(window);
  }

  void push(SDL_Event e) {
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void motion(int xrel, int yrel, std::uint32_t win = 0) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = win ? win : id;
    e.motion.xrel = xrel;
    e.motion.yrel = yrel;
    push(e);
  }
  void button(bool down, Uint8 which) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = id;
    e.button.button = which;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    push(e);
  }
  void wheel(int x, int y, Uint32 direction = SDL_MOUSEWHEEL_NORMAL) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = id;
    e.wheel.x = x;
    e.wheel.y = y;
    e.wheel.direction = direction;
    push(e);
  }
  void key(bool down, SDL_Scancode sc, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = id;
    e.key.repeat = repeat ? 1 : 0;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    push(e);
  }

  SDL_Window* window = nullptr;
  std::uint32_t id = 0;
  SdlInputCapture capture;
};

TEST_F(SdlInputCaptureTest, MotionIsClampedAndZeroMotionDropped) {
  ASSERT_TRUE(capture.start(window));
  motion(5, -3);
  motion(40000, -40000);
  motion(0, 0);
  auto evs = capture.drain_events();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].kind(), kInputMouseMove);
  EXPECT_EQ(evs[0].dx(), 5);
  EXPECT_EQ(evs[0].dy(), -3);
  EXPECT_EQ(evs[1].dx(), 32767);
  EXPECT_EQ(evs[1].dy(), -32768);
  EXPECT_EQ(evs[0].sequence(), 0);
  EXPECT_EQ(evs[1].sequence(), 1);
  EXPECT_GT(evs[0].timestamp_us(), 0u);
  EXPECT_TRUE(capture.drain_events().empty()) << "a second drain finds nothing";
}

TEST_F(SdlInputCaptureTest, ButtonEventOnlyWhenTheMaskChanges) {
  ASSERT_TRUE(capture.start(window));
  struct Step {
    bool down;
    Uint8 which;
    int expect_mask;  // -1: no event
  };
  const Step steps[] = {
      {true, SDL_BUTTON_LEFT, 1},   {true, SDL_BUTTON_LEFT, -1},  // already pressed
      {true, SDL_BUTTON_RIGHT, 3},  {true, SDL_BUTTON_X1, -1},    {true, SDL_BUTTON_X2, -1},
      {true, SDL_BUTTON_MIDDLE, 7}, {false, SDL_BUTTON_LEFT, 6},  {false, SDL_BUTTON_X1, -1},
      {false, SDL_BUTTON_LEFT, -1}, {false, SDL_BUTTON_RIGHT, 4}, {false, SDL_BUTTON_MIDDLE, 0},
  };
  for (const auto& s : steps) {
    button(s.down, s.which);
    auto evs = capture.drain_events();
    if (s.expect_mask < 0) {
      EXPECT_TRUE(evs.empty()) << int(s.which);
      continue;
    }
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].kind(), kInputMouseButtons);
    EXPECT_EQ(evs[0].buttons(), s.expect_mask);
  }
  // Motion carries the current mask.
  button(true, SDL_BUTTON_RIGHT);
  motion(1, 2);
  auto evs = capture.drain_events();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[1].buttons(), kMouseRight);
}

TEST_F(SdlInputCaptureTest, VerticalWheelIn120UnitsHorizontalIgnored) {
  ASSERT_TRUE(capture.start(window));
  wheel(0, 1);
  wheel(0, -2);
  wheel(0, 1, SDL_MOUSEWHEEL_FLIPPED);
  wheel(3, 0);  // horizontal only
  wheel(0, 1000);
  auto evs = capture.drain_events();
  ASSERT_EQ(evs.size(), 4u);
  for (const auto& e : evs) EXPECT_EQ(e.kind(), kInputMouseWheel);
  EXPECT_EQ(evs[0].wheel_delta(), 120);
  EXPECT_EQ(evs[1].wheel_delta(), -240);
  EXPECT_EQ(evs[2].wheel_delta(), -120);
  EXPECT_EQ(evs[3].wheel_delta(), 32767);
}

TEST_F(SdlInputCaptureTest, KeysDownRepeatAndUpWithWindowsCodes) {
  ASSERT_TRUE(capture.start(window));
  key(true, SDL_SCANCODE_A);
  key(true, SDL_SCANCODE_A, true);  // auto-repeat is a key press too
  key(false, SDL_SCANCODE_A);
  key(true, SDL_SCANCODE_RIGHT);
  key(false, SDL_SCANCODE_RIGHT);
  key(true, SDL_SCANCODE_F20);  // not on the keyboard: nothing
  auto evs = capture.drain_events();
  ASSERT_EQ(evs.size(), 5u);
  struct Want {
    std::uint8_t kind;
    std::uint16_t vkey;
    std::uint8_t scan, flags;
  };
  const Want want[] = {
      {kInputKeyDown, 0x41, 0x1E, 0}, {kInputKeyDown, 0x41, 0x1E, 0}, {kInputKeyUp, 0x41, 0x1E, 1},
      {kInputKeyDown, 0x27, 0x4D, 2}, {kInputKeyUp, 0x27, 0x4D, 3},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(evs[i].kind(), want[i].kind) << i;
    EXPECT_EQ(evs[i].vkey(), want[i].vkey) << i;
    EXPECT_EQ(evs[i].scan_code(), want[i].scan) << i;
    EXPECT_EQ(evs[i].key_flags(), want[i].flags) << i;
  }
}

TEST_F(SdlInputCaptureTest, OtherWindowsAndOtherEventsAreIgnored) {
  ASSERT_TRUE(capture.start(window));
  motion(3, 3, id + 1000);
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = id;
  push(e);
  EXPECT_TRUE(capture.drain_events().empty());
}

TEST_F(SdlInputCaptureTest, ImmediateSinkGetsEachEventsOutputAtOnce) {
  std::vector<std::vector<InputEvent>> batches;
  capture.set_immediate_sink([&](const std::vector<InputEvent>& evs) { batches.push_back(evs); });
  ASSERT_TRUE(capture.start(window));
  button(true, SDL_BUTTON_LEFT);
  ASSERT_EQ(batches.size(), 1u) << "sent from inside the event watch";
  motion(0, 0);  // produced nothing: no call
  key(true, SDL_SCANCODE_SPACE);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].size(), 1u);
  EXPECT_EQ(batches[0][0].kind(), kInputMouseButtons);
  EXPECT_EQ(batches[1][0].kind(), kInputKeyDown);
  EXPECT_EQ(batches[1][0].sequence(), 1);
  EXPECT_TRUE(capture.drain_events().empty()) << "each event leaves exactly once";
}

TEST_F(SdlInputCaptureTest, ClosedGateQueuesAndSendsNothing) {
  bool open = false;
  int sink_calls = 0;
  capture.set_forwarding_gate([&] { return open; });
  capture.set_immediate_sink([&](const std::vector<InputEvent>&) { ++sink_calls; });
  ASSERT_TRUE(capture.start(window));
  motion(4, 4);
  button(true, SDL_BUTTON_LEFT);
  key(true, SDL_SCANCODE_W);
  EXPECT_EQ(sink_calls, 0);
  EXPECT_TRUE(capture.drain_events().empty());
  open = true;
  key(false, SDL_SCANCODE_W);
  EXPECT_EQ(sink_calls, 1);
}

TEST_F(SdlInputCaptureTest, LifecycleLines) {
  test::LogCapture log;
  SdlInputCapture never;
  never.stop();
  EXPECT_FALSE(log.contains("SdlInputCapture: stopped"));
  EXPECT_FALSE(never.reregister());
  EXPECT_FALSE(never.start(nullptr));
  EXPECT_TRUE(log.contains("[error] SdlInputCapture: null window"));
  EXPECT_STREQ(never.name(), "SdlInputCapture");

  ASSERT_TRUE(capture.start(window));
  EXPECT_TRUE(log.contains("[debug] SdlInputCapture: registered mouse + keyboard event watch"));
  EXPECT_TRUE(log.contains("[info] SdlInputCapture: started input capture"));
  EXPECT_TRUE(capture.reregister());
  EXPECT_EQ(log.count("SdlInputCapture: started input capture"), 1);
  motion(1, 1);
  EXPECT_EQ(capture.drain_events().size(), 1u) << "one watch after re-registering";
  capture.stop();
  capture.stop();
  EXPECT_EQ(log.count("[info] SdlInputCapture: stopped"), 1);
  motion(1, 1);
  EXPECT_TRUE(capture.drain_events().empty());
}

TEST_F(SdlInputCaptureTest, RestartResetsButtonsAndSequence) {
  ASSERT_TRUE(capture.start(window));
  button(true, SDL_BUTTON_LEFT);
  motion(1, 1);
  capture.stop();
  ASSERT_TRUE(capture.start(window));
  motion(1, 1);
  auto evs = capture.drain_events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].sequence(), 0);
  EXPECT_EQ(evs[0].buttons(), 0);
}

}  // namespace
}  // namespace ov
