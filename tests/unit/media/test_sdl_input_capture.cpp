/*
 * Tests SdlInputCapture by pushing synthetic SDL events at a hidden window on SDL's dummy video
 * driver and checking the InputEvents it produces. Results are read either through drain_events or
 * through an immediate sink set before start. The sink is called before push returns, so every
 * check can follow its event directly. The suite-wide SDL_Init must come before any window is
 * created, and each test's TearDown stops the capture and empties SDL's queue so nothing carries
 * over.
 */
#include "media/sdl_input_capture.h"

#include "log_capture.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace ov {
namespace {

// A hidden window on SDL's dummy video driver; events are pushed with
// SDL_PushEvent, which runs the event watch on this thread.
class SdlInputCaptureTest : public ::testing::Test {
 protected:
  // SDL picks its video driver at SDL_Init, so the variable must be set first; the dummy driver
  // needs no display.
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }

  // A fresh window per test; its id is what every helper stamps on the events it builds.
  void SetUp() override {
    window = SDL_CreateWindow("t", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    id = SDL_GetWindowID(window);
  }
  // Flushing drops anything still in SDL's queue so the next test's window never sees it.
  void TearDown() override {
    capture.stop();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_DestroyWindow(window);
  }

  // SDL_PushEvent returns 1 only when the event was queued. Nothing here polls the queue, so it is
  // flushed at once to keep it from filling up over hundreds of pushes.
  void push(SDL_Event e) {
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  // A win of 0 means the fixture's own window; a nonzero id addresses some other window.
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
  // With SDL_MOUSEWHEEL_FLIPPED the capture inverts the sign, so y=1 yields -120.
  void wheel(int x, int y, Uint32 direction = SDL_MOUSEWHEEL_NORMAL) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = id;
    e.wheel.x = x;
    e.wheel.y = y;
    e.wheel.direction = direction;
    push(e);
  }
  // NumLock is on by default; only keypad keys depend on it, and one test overrides it.
  void key(bool down, SDL_Scancode sc, bool repeat = false, Uint16 mod = KMOD_NUM) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = id;
    e.key.repeat = repeat ? 1 : 0;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    push(e);
  }

  SDL_Window* window = nullptr;
  std::uint32_t id = 0;
  SdlInputCapture capture;
};

// Deltas clamp to the int16 range (40000 to 32767, -40000 to -32768). The zero move emits nothing
// and takes no sequence number, so the two events are numbered 0 and 1.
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

// Mask bits as traced by the steps: left 1, right 2, middle 4. So left+right is 3, adding middle
// gives 7, and releasing left leaves 6. X1/X2 and repeated states produce no event.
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
  // Draining after every step isolates each step's output.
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
  // The queue now holds the right-button event and this motion; the motion reports mask
  // kMouseRight.
  motion(1, 2);
  auto evs = capture.drain_events();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[1].buttons(), kMouseRight);
}

// One notch is 120 units: -2 gives -240. 1000 notches would be 120000 and clamp to 32767. The
// purely horizontal event yields nothing, leaving four.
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
  // In key_flags, bit 1 marks a release. The arrow key also carries bit 2, so its down is 2 and
  // its up is 3.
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

// An event for a different window id and a non-input event for this window both yield nothing.
TEST_F(SdlInputCaptureTest, OtherWindowsAndOtherEventsAreIgnored) {
  ASSERT_TRUE(capture.start(window));
  motion(3, 3, id + 1000);
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = id;
  push(e);
  EXPECT_TRUE(capture.drain_events().empty());
}

// The sink receives each event's output inside the watch. The zero motion makes no call and uses
// no sequence number, so the key is sequence 1. Delivered events are not queued again.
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

// While the gate returns false, nothing reaches the sink or drain_events. Once it opens, the next
// event goes out in a single sink call.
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

// What the agent believes held after these events, by (vkey, scan, E0/E1).
struct AgentView {
  // Flags are masked with 6 to drop the release bit, so a key's down and up map to the same tuple.
  std::set<std::tuple<std::uint16_t, std::uint8_t, std::uint8_t>> keys;
  std::uint8_t buttons = 0;
  // Downs insert and ups erase; a button event replaces the whole mask.
  void apply(const std::vector<InputEvent>& evs) {
    for (const auto& e : evs) {
      const auto k = std::make_tuple(e.vkey(), e.scan_code(), static_cast<std::uint8_t>(e.key_flags() & 6));
      if (e.kind() == kInputKeyDown) keys.insert(k);
      if (e.kind() == kInputKeyUp) keys.erase(k);
      if (e.kind() == kInputMouseButtons) buttons = e.buttons();
    }
  }
};

// The repeat adds nothing and A is pressed then released, so LSHIFT, RALT and Q stay held.
// release_all sends three key-ups plus one button record with mask 0, totalling 4; a second call
// has nothing left to send.
TEST_F(SdlInputCaptureTest, ReleaseAllLetsGoOfEveryHeldKeyAndButtonOnce) {
  AgentView agent;
  capture.set_immediate_sink([&](const std::vector<InputEvent>& evs) { agent.apply(evs); });
  ASSERT_TRUE(capture.start(window));
  key(true, SDL_SCANCODE_LSHIFT);
  key(true, SDL_SCANCODE_RALT);
  key(true, SDL_SCANCODE_Q);
  key(true, SDL_SCANCODE_Q, true);  // a repeat holds nothing extra
  button(true, SDL_BUTTON_LEFT);
  button(true, SDL_BUTTON_RIGHT);
  key(true, SDL_SCANCODE_A);
  key(false, SDL_SCANCODE_A);
  ASSERT_EQ(agent.keys.size(), 3u);
  EXPECT_EQ(capture.held_keys(), 3u);
  EXPECT_EQ(capture.held_buttons(), kMouseLeft | kMouseRight);

  EXPECT_EQ(capture.release_all(), 4u) << "three keys and one button record";
  EXPECT_TRUE(agent.keys.empty());
  EXPECT_EQ(agent.buttons, 0);
  EXPECT_EQ(capture.held_keys(), 0u);
  EXPECT_EQ(capture.release_all(), 0u) << "nothing left to release";
}

// Closing the gate mid-chord: the first event after closing makes the capture release every held
// key and button to the sink. Later events send nothing until the gate reopens.
TEST_F(SdlInputCaptureTest, AChordWhoseUpsArriveWithTheGateClosedLeavesNothingHeld) {
  // The hot-key case: the downs pass, the overlay opens, the ups come later.
  bool open = true;
  AgentView agent;
  std::vector<InputEvent> sent;
  capture.set_forwarding_gate([&] { return open; });
  capture.set_immediate_sink([&](const std::vector<InputEvent>& evs) {
    agent.apply(evs);
    sent.insert(sent.end(), evs.begin(), evs.end());
  });
  ASSERT_TRUE(capture.start(window));
  key(true, SDL_SCANCODE_LSHIFT);
  key(true, SDL_SCANCODE_LALT);
  button(true, SDL_BUTTON_MIDDLE);
  key(true, SDL_SCANCODE_Q);
  ASSERT_EQ(agent.keys.size(), 3u);
  open = false;
  key(false, SDL_SCANCODE_Q);
  EXPECT_TRUE(agent.keys.empty()) << "the first event behind the closed gate releases everything";
  EXPECT_EQ(agent.buttons, 0);
  // Counts what was sent up to and including the release, so later growth is detectable.
  const std::size_t after_release = sent.size();
  key(false, SDL_SCANCODE_LALT);
  key(false, SDL_SCANCODE_LSHIFT);
  button(false, SDL_BUTTON_MIDDLE);
  key(true, SDL_SCANCODE_B);
  EXPECT_EQ(sent.size(), after_release) << "nothing else while the gate is closed";
  open = true;
  // B was pressed while the gate was closed and so never held; this press after reopening is the
  // only key the agent sees held.
  key(true, SDL_SCANCODE_B);
  EXPECT_EQ(agent.keys.size(), 1u);
}

// The release reuses the vkey chosen at press time (NumLock off gave 0x24) even though NumLock
// changed meanwhile. A new press takes the current state and gives 0x67.
TEST_F(SdlInputCaptureTest, AKeyIsReleasedWithTheCodesItWasPressedWith) {
  std::vector<InputEvent> sent;
  capture.set_immediate_sink([&](const std::vector<InputEvent>& evs) { sent.insert(sent.end(), evs.begin(), evs.end()); });
  ASSERT_TRUE(capture.start(window));
  key(true, SDL_SCANCODE_KP_7, false, KMOD_NONE);  // NumLock off: VK_HOME
  key(false, SDL_SCANCODE_KP_7, false, KMOD_NUM);  // NumLock came on meanwhile
  key(true, SDL_SCANCODE_KP_7, false, KMOD_NUM);   // VK_NUMPAD7
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].vkey(), 0x24);
  EXPECT_EQ(sent[1].vkey(), 0x24);
  EXPECT_EQ(sent[1].key_flags(), kKeyFlagBreak);
  EXPECT_EQ(sent[2].vkey(), 0x67);
}

TEST_F(SdlInputCaptureTest, WithASinkEventsLeaveInOrderFromOnePlaceOnly) {
  // Another thread calling drain_events (the old second sender) must never
  // get an event, and the sink sees every sequence number in order.
  std::vector<std::uint16_t> seqs;
  capture.set_immediate_sink([&](const std::vector<InputEvent>& evs) {
    for (const auto& e : evs) seqs.push_back(e.sequence());
  });
  ASSERT_TRUE(capture.start(window));
  std::atomic<bool> done{false};
  std::atomic<std::size_t> stolen{0};
  // Spins on drain_events while the sink is in use; any event it receives counts as stolen.
  std::thread drainer([&] {
    while (!done.load()) stolen += capture.drain_events().size();
  });
  // 500 down/up pairs give 1000 events, numbered 0 through 999.
  for (int i = 0; i < 500; ++i) {
    key(true, SDL_SCANCODE_A);
    key(false, SDL_SCANCODE_A);
  }
  done = true;
  drainer.join();
  EXPECT_EQ(stolen.load(), 0u);
  ASSERT_EQ(seqs.size(), 1000u);
  for (std::size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], i);
}

TEST_F(SdlInputCaptureTest, WithoutASinkTheQueueIsBounded) {
  ASSERT_TRUE(capture.start(window));
  // Without a sink events pile up. Ten more than kMaxPending are pushed, so the ten oldest
  // (sequences 0 to 9) are dropped and the first survivor is 10.
  for (std::size_t i = 0; i < SdlInputCapture::kMaxPending + 10; ++i) motion(1, 0);
  auto evs = capture.drain_events();
  ASSERT_EQ(evs.size(), SdlInputCapture::kMaxPending);
  EXPECT_EQ(evs.front().sequence(), 10) << "the oldest went";
}

TEST_F(SdlInputCaptureTest, LifecycleLines) {
  test::LogCapture log;
  // A capture that was never started: stop logs nothing, reregister fails, and a null window is
  // rejected with an error line.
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
  // On a running capture reregister succeeds without a second start line. A single event
  // afterwards shows the watch was replaced, not added twice.
  EXPECT_TRUE(capture.reregister());
  EXPECT_EQ(log.count("SdlInputCapture: started input capture"), 1);
  motion(1, 1);
  EXPECT_EQ(capture.drain_events().size(), 1u) << "one watch after re-registering";
  capture.stop();
  capture.stop();
  EXPECT_EQ(log.count("[info] SdlInputCapture: stopped"), 1);
  // After stop the watch is gone, so events are no longer captured.
  motion(1, 1);
  EXPECT_TRUE(capture.drain_events().empty());
}

// Left is still held at stop. After restarting, the mask is back to 0 and numbering starts again
// at 0.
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
