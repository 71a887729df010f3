// Raw Input capture: the decoding of raw records (synthetic RAWINPUT
// records, since Windows cannot be made to deliver WM_INPUT with data), the
// capture's queue, gate, sink and held-input bookkeeping, its registration
// with a real SDL window, and the window procedure subclass. Needs a display
// (SDL window): run under Xvfb.
#include "media/raw_input_capture.h"

#include "log_capture.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ov {
namespace {

// A mouse record with the full RAWINPUT size. It defaults to relative motion and no button data.
RAWINPUT mouse_record(USHORT button_flags, LONG dx, LONG dy, USHORT button_data = 0,
                      USHORT move_flags = MOUSE_MOVE_RELATIVE) {
  RAWINPUT r{};
  r.header.dwType = RIM_TYPEMOUSE;
  r.header.dwSize = sizeof(RAWINPUT);
  r.data.mouse.usFlags = move_flags;
  r.data.mouse.usButtonFlags = button_flags;
  r.data.mouse.usButtonData = button_data;
  r.data.mouse.lLastX = dx;
  r.data.mouse.lLastY = dy;
  return r;
}

// Message is derived from the break flag: a release is WM_KEYUP, anything else WM_KEYDOWN.
RAWINPUT key_record(USHORT make_code, USHORT flags, USHORT vkey) {
  RAWINPUT r{};
  r.header.dwType = RIM_TYPEKEYBOARD;
  r.header.dwSize = sizeof(RAWINPUT);
  r.data.keyboard.MakeCode = make_code;
  r.data.keyboard.Flags = flags;
  r.data.keyboard.VKey = vkey;
  r.data.keyboard.Message = (flags & RI_KEY_BREAK) ? WM_KEYUP : WM_KEYDOWN;
  return r;
}

// What one expected event says, in the terms of its kind.
struct Want {
  // One of the kInput* kinds; the meaning of a, b and c depends on it.
  std::uint8_t kind;
  int a;  // dx, vkey
  int b;  // dy, wheel delta, scan code
  int c;  // buttons, key flags
};

// Reduces an event to the fields its kind carries. A buttons event drops motion, a wheel event
// keeps only the delta, and any other kind is read as a key.
Want describe(const InputEvent& e) {
  switch (e.kind()) {
    case kInputMouseMove: return {e.kind(), e.dx(), e.dy(), e.buttons()};
    case kInputMouseButtons: return {e.kind(), 0, 0, e.buttons()};
    case kInputMouseWheel: return {e.kind(), 0, e.wheel_delta(), 0};
    default: return {e.kind(), e.vkey(), e.scan_code(), e.key_flags()};
  }
}

// Prints events as {kind,a,b,c} for failure messages.
std::string show(const std::vector<Want>& v) {
  std::string s;
  for (const Want& w : v)
    s += "{" + std::to_string(w.kind) + "," + std::to_string(w.a) + "," + std::to_string(w.b) + "," +
         std::to_string(w.c) + "} ";
  return s;
}

// Lets `got == c.want` compare vectors of Want.
bool operator==(const Want& x, const Want& y) { return x.kind == y.kind && x.a == y.a && x.b == y.b && x.c == y.c; }

// buttons_before is the mask passed in; buttons_after is the mask translate must leave behind.
struct Case {
  const char* what;
  RAWINPUT record;
  std::uint8_t buttons_before;
  std::vector<Want> want;
  std::uint8_t buttons_after;
};

// The table fixes the encoding. Button bits: left 1, right 2, middle 4. Key flags: break 1, E0 2,
// E1 4. The low byte of Flags passes through, so 0x108 gives 8. Within one record the order is
// buttons, then move, then wheel. Motion is clamped to 16 bits: 40000 gives 32767. Wheel data is
// read as signed: 0xFF88 gives -120.
TEST(TranslateRawInput, TableOfRecords) {
  const USHORT E0 = RI_KEY_E0, E1 = RI_KEY_E1, BRK = RI_KEY_BREAK;
  // A buttons event appears only when the mask changes. Absolute motion gives no move, and button
  // 4/5 and the horizontal wheel give nothing.
  const std::vector<Case> cases = {
      {"left press with motion: buttons first, then the move with the new mask",
       mouse_record(RI_MOUSE_LEFT_BUTTON_DOWN, 5, -3), 0,
       {{kInputMouseButtons, 0, 0, 1}, {kInputMouseMove, 5, -3, 1}}, 1},
      {"motion beyond 16 bits is clamped", mouse_record(0, 40000, -40000), 0,
       {{kInputMouseMove, 32767, -32768, 0}}, 0},
      {"motion carries the held buttons", mouse_record(0, -1, 2), 6, {{kInputMouseMove, -1, 2, 6}}, 6},
      {"no motion, no buttons: nothing", mouse_record(0, 0, 0), 0, {}, 0},
      {"absolute motion: no move, buttons and wheel still",
       mouse_record(RI_MOUSE_RIGHT_BUTTON_DOWN | RI_MOUSE_WHEEL, 30000, 20000, 120, MOUSE_MOVE_ABSOLUTE), 0,
       {{kInputMouseButtons, 0, 0, 2}, {kInputMouseWheel, 0, 120, 0}}, 2},
      {"absolute virtual-desktop motion: nothing",
       mouse_record(0, 100, 100, 0, MOUSE_MOVE_ABSOLUTE | MOUSE_VIRTUAL_DESKTOP), 0, {}, 0},
      {"press of a held button: no buttons event", mouse_record(RI_MOUSE_LEFT_BUTTON_DOWN, 0, 0), 1, {}, 1},
      {"wheel down one notch", mouse_record(RI_MOUSE_WHEEL, 0, 0, static_cast<USHORT>(-120)), 0,
       {{kInputMouseWheel, 0, -120, 0}}, 0},
      {"all three in one record, in order buttons, move, wheel",
       mouse_record(RI_MOUSE_MIDDLE_BUTTON_DOWN | RI_MOUSE_WHEEL, 7, 0, 240), 1,
       {{kInputMouseButtons, 0, 0, 5}, {kInputMouseMove, 7, 0, 5}, {kInputMouseWheel, 0, 240, 0}}, 5},
      {"flags applied in order: left up, right and middle down",
       mouse_record(RI_MOUSE_LEFT_BUTTON_UP | RI_MOUSE_RIGHT_BUTTON_DOWN | RI_MOUSE_MIDDLE_BUTTON_DOWN, 0, 0), 1,
       {{kInputMouseButtons, 0, 0, 6}}, 6},
      {"press and release in one record leave the mask as it was",
       mouse_record(RI_MOUSE_LEFT_BUTTON_DOWN | RI_MOUSE_LEFT_BUTTON_UP, 0, 0), 0, {}, 0},
      {"release of every button", mouse_record(RI_MOUSE_LEFT_BUTTON_UP | RI_MOUSE_RIGHT_BUTTON_UP |
                                                   RI_MOUSE_MIDDLE_BUTTON_UP, 0, 0),
       7, {{kInputMouseButtons, 0, 0, 0}}, 0},
      {"extra buttons and horizontal wheel: nothing",
       mouse_record(RI_MOUSE_BUTTON_4_DOWN | RI_MOUSE_BUTTON_5_UP | RI_MOUSE_HWHEEL, 0, 0, 120), 0, {}, 0},
      {"A pressed", key_record(0x1E, 0, 'A'), 0, {{kInputKeyDown, 'A', 0x1E, 0}}, 0},
      {"A released", key_record(0x1E, BRK, 'A'), 0, {{kInputKeyUp, 'A', 0x1E, 1}}, 0},
      {"right Ctrl (E0) pressed", key_record(0x1D, E0, VK_CONTROL), 0, {{kInputKeyDown, VK_CONTROL, 0x1D, 2}}, 0},
      {"right Ctrl (E0) released", key_record(0x1D, E0 | BRK, VK_CONTROL), 0,
       {{kInputKeyUp, VK_CONTROL, 0x1D, 3}}, 0},
      {"Pause: the E1 1D record", key_record(0x1D, E1, VK_PAUSE), 0, {{kInputKeyDown, VK_PAUSE, 0x1D, 4}}, 0},
      {"Pause: the made-up 45 record as reported", key_record(0x45, 0, 0xFF), 0, {{kInputKeyDown, 0xFF, 0x45, 0}},
       0},
      {"Pause released", key_record(0x1D, E1 | BRK, VK_PAUSE), 0, {{kInputKeyUp, VK_PAUSE, 0x1D, 5}}, 0},
      {"NumLock", key_record(0x45, 0, VK_NUMLOCK), 0, {{kInputKeyDown, VK_NUMLOCK, 0x45, 0}}, 0},
      {"keypad 7 with NumLock off reports Home without E0", key_record(0x47, 0, VK_HOME), 0,
       {{kInputKeyDown, VK_HOME, 0x47, 0}}, 0},
      {"the Home key itself has E0", key_record(0x47, E0, VK_HOME), 0, {{kInputKeyDown, VK_HOME, 0x47, 2}}, 0},
      {"only the low bytes of make code and flags",
       key_record(0x11E, static_cast<USHORT>(0x108), 'A'), 0, {{kInputKeyDown, 'A', 0x1E, 8}}, 0},
      {"a keyboard record leaves the buttons alone", key_record(0x39, 0, VK_SPACE), 3,
       {{kInputKeyDown, VK_SPACE, 0x39, 0}}, 3},
  };
  for (const Case& c : cases) {
    std::uint8_t buttons = c.buttons_before;
    std::vector<InputEvent> out;
    // Returns how many events it appended to out, updates the button mask by reference, and stamps
    // each event with the given time.
    const std::size_t n = translate_raw_input(c.record, buttons, 123456789, out);
    std::vector<Want> got;
    for (const InputEvent& e : out) {
      got.push_back(describe(e));
      EXPECT_EQ(e.version(), 1) << c.what;
      EXPECT_EQ(e.timestamp_us(), 123456789u) << c.what;
      // translate itself leaves the sequence at 0; numbering is done by the capture, as the queue
      // test shows.
      EXPECT_EQ(e.sequence(), 0) << c.what;
      // Every kind leaves bytes 17 and up of the fixed-size event zero.
      for (std::size_t i = 17; i < kInputEventSize; ++i) EXPECT_EQ(e.bytes[i], 0) << c.what << " byte " << i;
    }
    // The return value must agree with what was appended.
    EXPECT_EQ(n, out.size()) << c.what;
    EXPECT_TRUE(got == c.want) << c.what << ": got " << show(got) << " want " << show(c.want);
    EXPECT_EQ(buttons, c.buttons_after) << c.what;
  }
}

// translate keeps no record of held keys, so three downs of the same key give three KeyDown
// events.
TEST(TranslateRawInput, KeyRepeatIsAPressEachTime) {
  std::uint8_t buttons = 0;
  std::vector<InputEvent> out;
  const RAWINPUT down = key_record(0x11, 0, 'W');
  for (int i = 0; i < 3; ++i) translate_raw_input(down, buttons, 1, out);
  ASSERT_EQ(out.size(), 3u);
  for (const InputEvent& e : out) EXPECT_EQ(e.kind(), kInputKeyDown);
}

// A HID record yields nothing and leaves the mask as it was.
TEST(TranslateRawInput, OtherDevicesProduceNothing) {
  RAWINPUT r{};
  r.header.dwType = RIM_TYPEHID;
  std::uint8_t buttons = 1;
  std::vector<InputEvent> out;
  EXPECT_EQ(translate_raw_input(r, buttons, 1, out), 0u);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(buttons, 1);
}

// A real (hidden) SDL window per test: Raw Input registration and the
// subclass need a window of this process.
class RawInputWindow : public ::testing::Test {
 protected:
  // SDL video is set up once for the whole suite; creating windows needs a display.
  static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << "needs a display: " << SDL_GetError(); }
  static void TearDownTestSuite() { SDL_Quit(); }

  void SetUp() override {
    // Hidden, 320x240: only its HWND is used.
    window_ = SDL_CreateWindow("raw input test", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo requires the version field to be filled in first.
    SDL_VERSION(&info.version);
    ASSERT_EQ(SDL_GetWindowWMInfo(window_, &info), SDL_TRUE) << SDL_GetError();
    hwnd_ = info.info.win.window;
    ASSERT_NE(hwnd_, nullptr);
  }
  void TearDown() override {
    if (window_ != nullptr) SDL_DestroyWindow(window_);
  }

  // The registrations of this process for the generic mouse and keyboard.
  static std::vector<RAWINPUTDEVICE> registered() {
    // The first call, with a null buffer, only reports the count; the second fills the vector.
    UINT n = 0;
    GetRegisteredRawInputDevices(nullptr, &n, sizeof(RAWINPUTDEVICE));
    std::vector<RAWINPUTDEVICE> v(n);
    if (n > 0) {
      const UINT got = GetRegisteredRawInputDevices(v.data(), &n, sizeof(RAWINPUTDEVICE));
      // A result of (UINT)-1 signals failure, which is treated as no registrations.
      v.resize(got == static_cast<UINT>(-1) ? 0 : got);
    }
    return v;
  }

  SDL_Window* window_ = nullptr;
  HWND hwnd_ = nullptr;
};

// Usage page 1 with usage 2 is the mouse and usage 6 the keyboard. The mouse is registered with
// RIDEV_INPUTSINK and the keyboard with no flags, both aimed at the window.
TEST_F(RawInputWindow, StartRegistersBothDevicesForTheWindowAndStopRemovesThem) {
  test::LogCapture log;
  RawInputWin capture;
  EXPECT_STREQ(capture.name(), "RawInputWin");
  ASSERT_TRUE(capture.start(window_)) << log.text();
  EXPECT_TRUE(capture.running());
  EXPECT_EQ(capture.window(), hwnd_);
  EXPECT_TRUE(log.contains("[debug] RawInputWin: registered mouse + keyboard raw input"));
  EXPECT_TRUE(log.contains("[info] RawInputWin: started input capture"));

  const auto devices = registered();
  bool mouse = false, keyboard = false;
  for (const RAWINPUTDEVICE& d : devices) {
    if (d.usUsagePage != 1) continue;
    if (d.usUsage == 2) {
      mouse = true;
      EXPECT_EQ(d.dwFlags, static_cast<DWORD>(RIDEV_INPUTSINK));
      EXPECT_EQ(d.hwndTarget, hwnd_);
    }
    if (d.usUsage == 6) {
      keyboard = true;
      EXPECT_EQ(d.dwFlags, 0u);
      EXPECT_EQ(d.hwndTarget, hwnd_);
    }
  }
  EXPECT_TRUE(mouse && keyboard) << devices.size() << " registrations";

  // reregister registers again and logs the debug line a second time, but is not a second start.
  EXPECT_TRUE(capture.reregister());
  EXPECT_EQ(log.count("RawInputWin: registered mouse + keyboard raw input"), 2);
  EXPECT_EQ(log.count("RawInputWin: started input capture"), 1);

  capture.stop();
  EXPECT_FALSE(capture.running());
  EXPECT_TRUE(log.contains("[info] RawInputWin: stopped"));
  // After stop, no page-1 mouse or keyboard registration of this process remains.
  for (const RAWINPUTDEVICE& d : registered())
    EXPECT_FALSE(d.usUsagePage == 1 && (d.usUsage == 2 || d.usUsage == 6)) << "usage " << d.usUsage;
  // Once stopped, reregister fails, and a second stop logs nothing.
  EXPECT_FALSE(capture.reregister());
  capture.stop();
  EXPECT_EQ(log.count("RawInputWin: stopped"), 1);
}

TEST_F(RawInputWindow, NullWindowFailsAndStopWithoutStartSaysNothing) {
  test::LogCapture log;
  RawInputWin capture;
  // Stop before any start must leave the log empty.
  capture.stop();
  EXPECT_EQ(log.text(), "");
  EXPECT_FALSE(capture.start(nullptr));
  EXPECT_TRUE(log.contains("[error] RawInputWin: null HWND"));
  EXPECT_FALSE(capture.running());
  EXPECT_FALSE(capture.reregister());
  // Not running: records are ignored.
  capture.handle_raw_input(key_record(0x1E, 0, 'A'));
  EXPECT_TRUE(capture.drain_events().empty());
}

// The capture numbers events from 0 in queue order. One record may give two events, so numbering
// counts events, not records.
TEST_F(RawInputWindow, QueuesRecordsNumberedUntilDrained) {
  RawInputWin capture;
  ASSERT_TRUE(capture.start(window_));
  capture.handle_raw_input(mouse_record(RI_MOUSE_LEFT_BUTTON_DOWN, 5, -3));
  capture.handle_raw_input(key_record(0x1E, 0, 'A'));
  auto events = capture.drain_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind(), kInputMouseButtons);
  EXPECT_EQ(events[1].kind(), kInputMouseMove);
  EXPECT_EQ(events[2].kind(), kInputKeyDown);
  for (std::uint16_t i = 0; i < 3; ++i) EXPECT_EQ(events[i].sequence(), i);
  EXPECT_GT(events[0].timestamp_us(), 0u);
  // Stamped by the capture's own clock: nonzero and not decreasing.
  EXPECT_LE(events[0].timestamp_us(), events[2].timestamp_us());
  EXPECT_TRUE(capture.drain_events().empty());

  // A full queue drops its oldest events.
  for (std::size_t i = 0; i < RawInputWin::kMaxPending + 6; ++i) capture.handle_raw_input(mouse_record(0, 1, 0));
  events = capture.drain_events();
  ASSERT_EQ(events.size(), RawInputWin::kMaxPending);
  // Numbering continued from 3 after the earlier drain. Of kMaxPending + 6 moves, the six oldest
  // were dropped, so the first one kept is 3 + 6 = 9.
  EXPECT_EQ(events.front().sequence(), 3 + 6);
}

// A restart clears the held mask and the queue, and starts numbering at 0 again.
TEST_F(RawInputWindow, RestartResetsSequenceAndButtons) {
  RawInputWin capture;
  ASSERT_TRUE(capture.start(window_));
  capture.handle_raw_input(mouse_record(RI_MOUSE_RIGHT_BUTTON_DOWN, 0, 0));
  EXPECT_EQ(capture.held_buttons(), kMouseRight);
  capture.stop();
  ASSERT_TRUE(capture.start(window_));
  EXPECT_EQ(capture.held_buttons(), 0);
  EXPECT_TRUE(capture.drain_events().empty());
  capture.handle_raw_input(mouse_record(0, 1, 1));
  const auto events = capture.drain_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].sequence(), 0);
  // The right button held before the stop is forgotten, so the move carries mask 0.
  EXPECT_EQ(events[0].buttons(), 0);
}

// With a sink, each record's events go out in one call and nothing is queued. A record with no
// events makes no call. Numbering continues across batches: the first batch is 0 to 2, so the
// key-up is 3.
TEST_F(RawInputWindow, SinkTakesEventsAtOnceInOrder) {
  RawInputWin capture;
  std::vector<std::vector<InputEvent>> batches;
  capture.set_immediate_sink([&](const std::vector<InputEvent>& e) { batches.push_back(e); });
  ASSERT_TRUE(capture.start(window_));
  capture.handle_raw_input(mouse_record(RI_MOUSE_LEFT_BUTTON_DOWN | RI_MOUSE_WHEEL, 2, 2, 120));
  capture.handle_raw_input(mouse_record(0, 0, 0));  // nothing: no call
  capture.handle_raw_input(key_record(0x1E, RI_KEY_BREAK, 'A'));
  ASSERT_EQ(batches.size(), 2u);
  ASSERT_EQ(batches[0].size(), 3u);
  EXPECT_EQ(batches[0][0].kind(), kInputMouseButtons);
  EXPECT_EQ(batches[0][1].kind(), kInputMouseMove);
  EXPECT_EQ(batches[0][2].kind(), kInputMouseWheel);
  ASSERT_EQ(batches[1].size(), 1u);
  EXPECT_EQ(batches[1][0].kind(), kInputKeyUp);
  EXPECT_EQ(batches[1][0].sequence(), 3);
  EXPECT_TRUE(capture.drain_events().empty());
}

// When the gate closes, the next record makes the capture release what is held: key-ups first,
// then a buttons event with mask 0. The record itself is dropped. Records that arrive while closed
// change neither the held keys nor the mask.
TEST_F(RawInputWindow, ClosedGateQueuesNothingAndReleasesWhatIsHeld) {
  RawInputWin capture;
  bool open = true;
  capture.set_forwarding_gate([&] { return open; });
  ASSERT_TRUE(capture.start(window_));
  capture.handle_raw_input(key_record(0x2A, 0, VK_SHIFT));
  capture.handle_raw_input(mouse_record(RI_MOUSE_LEFT_BUTTON_DOWN, 0, 0));
  EXPECT_EQ(capture.drain_events().size(), 2u);

  open = false;
  capture.handle_raw_input(mouse_record(0, 10, 10));
  auto events = capture.drain_events();
  ASSERT_EQ(events.size(), 2u);  // the releases, not the motion
  EXPECT_EQ(events[0].kind(), kInputKeyUp);
  EXPECT_EQ(events[0].vkey(), VK_SHIFT);
  EXPECT_EQ(events[0].key_flags(), kKeyFlagBreak);
  EXPECT_EQ(events[1].kind(), kInputMouseButtons);
  EXPECT_EQ(events[1].buttons(), 0);
  capture.handle_raw_input(key_record(0x1E, 0, 'A'));
  capture.handle_raw_input(mouse_record(RI_MOUSE_RIGHT_BUTTON_DOWN, 0, 0));
  EXPECT_TRUE(capture.drain_events().empty());
  EXPECT_EQ(capture.held_keys(), 0u);
  EXPECT_EQ(capture.held_buttons(), 0);

  open = true;
  // Once reopened, input flows again, and the dx of the first motion comes through unchanged.
  capture.handle_raw_input(mouse_record(0, 3, 4));
  events = capture.drain_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dx(), 3);
}

// Held keys are tracked by press. A repeat adds nothing and a release removes the key. Pause's E1
// half counts as a key, but its half with vkey 0xFF does not. That leaves A, right Ctrl and Pause:
// three keys.
TEST_F(RawInputWindow, ReleaseAllLetsGoOfHeldKeysAndButtons) {
  RawInputWin capture;
  std::vector<InputEvent> sent;
  ASSERT_TRUE(capture.start(window_));
  capture.handle_raw_input(key_record(0x1E, 0, 'A'));
  capture.handle_raw_input(key_record(0x1D, RI_KEY_E0, VK_CONTROL));
  capture.handle_raw_input(key_record(0x1E, 0, 'A'));               // repeat: still one key
  capture.handle_raw_input(key_record(0x1D, RI_KEY_E1, VK_PAUSE));  // Pause's first half
  capture.handle_raw_input(key_record(0x45, 0, 0xFF));              // its made-up half: not a key
  capture.handle_raw_input(key_record(0x10, 0, 'Q'));
  capture.handle_raw_input(key_record(0x10, RI_KEY_BREAK, 'Q'));    // released: forgotten
  capture.handle_raw_input(mouse_record(RI_MOUSE_LEFT_BUTTON_DOWN | RI_MOUSE_MIDDLE_BUTTON_DOWN, 0, 0));
  EXPECT_EQ(capture.held_keys(), 3u);
  EXPECT_EQ(capture.held_buttons(), kMouseLeft | kMouseMiddle);
  capture.drain_events();

  // Attached after the drain, so the release events below go only to the sink.
  capture.set_immediate_sink([&](const std::vector<InputEvent>& e) { sent.insert(sent.end(), e.begin(), e.end()); });
  // Three key-ups plus one buttons event: 4.
  EXPECT_EQ(capture.release_all(), 4u);
  ASSERT_EQ(sent.size(), 4u);
  // Most recent first, with the codes they were pressed with.
  EXPECT_EQ(sent[0].kind(), kInputKeyUp);
  EXPECT_EQ(sent[0].vkey(), VK_PAUSE);
  EXPECT_EQ(sent[0].scan_code(), 0x1D);
  // Released with the flags it was pressed with plus break: E1 | break.
  EXPECT_EQ(sent[0].key_flags(), kKeyFlagE1 | kKeyFlagBreak);
  EXPECT_EQ(sent[1].vkey(), VK_CONTROL);
  EXPECT_EQ(sent[1].key_flags(), kKeyFlagE0 | kKeyFlagBreak);
  // The order is the reverse of first press. A's repeat did not move it, so A, pressed first, is
  // released last among the keys.
  EXPECT_EQ(sent[2].vkey(), 'A');
  EXPECT_EQ(sent[2].scan_code(), 0x1E);
  EXPECT_EQ(sent[2].key_flags(), kKeyFlagBreak);
  // The buttons release comes after all the key-ups.
  EXPECT_EQ(sent[3].kind(), kInputMouseButtons);
  EXPECT_EQ(sent[3].buttons(), 0);
  EXPECT_EQ(capture.held_keys(), 0u);
  EXPECT_EQ(capture.held_buttons(), 0);
  // Nothing is held any more, so 0 is returned and the sink is not called.
  EXPECT_EQ(capture.release_all(), 0u);
  EXPECT_EQ(sent.size(), 4u);
}

// The destructor of a running capture stops it: one stop line, and the registrations are gone.
TEST_F(RawInputWindow, DestroyedWhileRunningUnregisters) {
  test::LogCapture log;
  {
    RawInputWin capture;
    ASSERT_TRUE(capture.start(window_));
  }
  EXPECT_EQ(log.count("RawInputWin: stopped"), 1);
  for (const RAWINPUTDEVICE& d : registered())
    EXPECT_FALSE(d.usUsagePage == 1 && (d.usUsage == 2 || d.usUsage == 6));
}

// A procedure put in before the subclass, to see what reaches the previous
// procedure; it passes everything on to the window's own.
struct Spy {
  // Statics shared by every test that uses Spy; `seen` is cleared at the start of each.
  static inline WNDPROC original = nullptr;
  static inline std::vector<UINT> seen;
  // Records each message. WM_APP + 7 is answered with 4242 so that a result can be traced back
  // through the subclass; everything else goes to the saved procedure.
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    seen.push_back(msg);
    if (msg == WM_APP + 7) return 4242;
    return CallWindowProcW(original, hwnd, msg, w, l);
  }
};

// Spy is installed before the subclass, so Spy becomes the procedure the subclass chains to.
TEST_F(RawInputWindow, SubclassChainsToThePreviousProcedureAndIsRemovedCleanly) {
  test::LogCapture log;
  Spy::seen.clear();
  // SetWindowLongPtrW returns the procedure it replaced, here the window's own.
  Spy::original =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Spy::proc)));
  ASSERT_NE(Spy::original, nullptr);

  RawInputWin capture;
  ASSERT_TRUE(capture.start(window_));
  {
    RawInputSubclass subclass;
    ASSERT_TRUE(subclass.install(hwnd_, &capture));
    // A second install on the same object is refused.
    EXPECT_FALSE(subclass.install(hwnd_, &capture));  // once per object
    EXPECT_TRUE(log.contains("[info] WndProc subclassed for direct WM_INPUT handling"));
    EXPECT_EQ(GetWindowLongPtrW(hwnd_, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&RawInputSubclass::window_proc));
    EXPECT_EQ(subclass.previous(), &Spy::proc);
    // The window property holds the shared context: the capture pointer, read atomically, and the
    // previous procedure.
    auto* context = static_cast<RawInputWindowContext*>(GetPropW(hwnd_, L"Orvanta_LauncherCtx"));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->capture.load(), &capture);
    EXPECT_EQ(context->previous, &Spy::proc);

    // Every message goes on to the previous procedure, with its result back.
    EXPECT_EQ(SendMessageW(hwnd_, WM_APP + 7, 0, 0), 4242);
    // A WM_INPUT whose data cannot be read queues nothing and still goes on.
    SendMessageW(hwnd_, WM_INPUT, RIM_INPUT, 0);
    EXPECT_TRUE(capture.drain_events().empty());
    // Spy saw both messages, in the order they were sent.
    ASSERT_EQ(Spy::seen.size(), 2u);
    EXPECT_EQ(Spy::seen[0], static_cast<UINT>(WM_APP + 7));
    EXPECT_EQ(Spy::seen[1], static_cast<UINT>(WM_INPUT));

    // Without a capture messages only pass on.
    subclass.set_capture(nullptr);
    // set_capture writes through to the context the window procedure reads.
    EXPECT_EQ(context->capture.load(), nullptr);
    // With no capture the message just passes on; the result is whatever the chain returns, here
    // 0.
    EXPECT_EQ(SendMessageW(hwnd_, WM_INPUT, RIM_INPUT, 0), 0);
    EXPECT_EQ(Spy::seen.size(), 3u);

    // remove puts Spy back as the window procedure and deletes the property.
    subclass.remove();
    EXPECT_FALSE(subclass.installed());
    EXPECT_EQ(GetWindowLongPtrW(hwnd_, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&Spy::proc));
    EXPECT_EQ(GetPropW(hwnd_, L"Orvanta_LauncherCtx"), nullptr);
    subclass.remove();  // nothing left to do
    EXPECT_EQ(GetWindowLongPtrW(hwnd_, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&Spy::proc));
  }
  // With the subclass gone, Spy still answers.
  EXPECT_EQ(SendMessageW(hwnd_, WM_APP + 7, 0, 0), 4242);
  // Puts back the window's own procedure before the window is destroyed in TearDown.
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Spy::original));
}

// The destructor removes the subclass. Installing with a null capture is allowed, but a null
// window is refused.
TEST_F(RawInputWindow, SubclassIsRemovedWhenItsOwnerGoes) {
  const LONG_PTR own = GetWindowLongPtrW(hwnd_, GWLP_WNDPROC);
  {
    RawInputSubclass subclass;
    ASSERT_TRUE(subclass.install(hwnd_, nullptr));
    EXPECT_NE(GetWindowLongPtrW(hwnd_, GWLP_WNDPROC), own);
  }
  EXPECT_EQ(GetWindowLongPtrW(hwnd_, GWLP_WNDPROC), own);
  EXPECT_EQ(GetPropW(hwnd_, L"Orvanta_LauncherCtx"), nullptr);
  RawInputSubclass none;
  EXPECT_FALSE(none.install(nullptr, nullptr));
}

// Called directly on a window with no property, window_proc falls back to DefWindowProcW: WM_APP +
// 7 gives 0, and Spy is never reached.
TEST_F(RawInputWindow, ProcedureWithoutThePropertyIsTheDefaultOne) {
  Spy::seen.clear();
  // No property on this window: DefWindowProcW answers, nothing else runs.
  EXPECT_EQ(RawInputSubclass::window_proc(hwnd_, WM_APP + 7, 0, 0), 0);
  EXPECT_EQ(RawInputSubclass::window_proc(hwnd_, WM_GETTEXTLENGTH, 0, 0),
            DefWindowProcW(hwnd_, WM_GETTEXTLENGTH, 0, 0));
  EXPECT_TRUE(Spy::seen.empty());
}

}  // namespace
}  // namespace ov
