/*
 * Turns Windows raw input for the stream window into InputEvent records and passes them on.
 * RawInputSubclass puts window_proc in front of the window's own procedure, so each WM_INPUT
 * reaches handle_wm_input, which copies the record out and hands it to handle_raw_input. There,
 * translate_raw_input decodes the record, key events update the held-key list, and every event is
 * numbered, queued and, when a sink is set, sent at once. One mutex guards the queue, the held
 * keys, the button mask and the sink, so events leave in order. start or start_hwnd must succeed
 * before any record is processed, and release_all lets go of everything the agent was told is
 * held.
 */
#include "media/raw_input_capture.h"

#include "platform/clock.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace ov {

namespace {

constexpr USHORT kUsagePageGeneric = 1;
constexpr USHORT kUsageMouse = 2;
constexpr USHORT kUsageKeyboard = 6;
// Virtual-key code of the made-up halves of multi-byte make codes (the 45
// after Pause's E1 1D): forwarded as reported, never tracked as held.
constexpr USHORT kFakeVkey = 0xFF;

// Button transitions in the order they are applied: flag, mask bit, press.
struct ButtonFlag {
  USHORT flag;
  std::uint8_t bit;
  bool press;
};
// Because the flags are applied in this order, an up in the same report as a down of the same
// button wins. A left down and a left up together leave the mask as it was, so no button event is
// sent.
constexpr ButtonFlag kButtonFlags[] = {
    {RI_MOUSE_LEFT_BUTTON_DOWN, kMouseLeft, true},     {RI_MOUSE_LEFT_BUTTON_UP, kMouseLeft, false},
    {RI_MOUSE_RIGHT_BUTTON_DOWN, kMouseRight, true},   {RI_MOUSE_RIGHT_BUTTON_UP, kMouseRight, false},
    {RI_MOUSE_MIDDLE_BUTTON_DOWN, kMouseMiddle, true}, {RI_MOUSE_MIDDLE_BUTTON_UP, kMouseMiddle, false},
};

// Appends up to three events for one mouse report, in the order button state, motion, wheel, and
// returns how many it added. buttons is the caller's running mask and is updated in place.
std::size_t translate_mouse(const RAWMOUSE& m, std::uint8_t& buttons, std::uint64_t ts_us,
                            std::vector<InputEvent>& out) {
  std::size_t n = 0;
  const std::uint8_t before = buttons;
  for (const ButtonFlag& b : kButtonFlags) {
    if ((m.usButtonFlags & b.flag) == 0) continue;
    buttons = static_cast<std::uint8_t>(b.press ? (buttons | b.bit) : (buttons & ~b.bit));
  }
  // One button_state record carries the whole new mask, and it is sent only when the mask differs
  // from the one before the report.
  if (buttons != before) {
    out.push_back(InputEvent::button_state(buttons, ts_us));
    ++n;
  }
  // Only relative reports become motion; absolute positions and zero deltas produce nothing.
  if ((m.usFlags & MOUSE_MOVE_ABSOLUTE) == 0 && (m.lLastX != 0 || m.lLastY != 0)) {
    out.push_back(InputEvent::motion(m.lLastX, m.lLastY, buttons, ts_us));
    ++n;
  }
  if ((m.usButtonFlags & RI_MOUSE_WHEEL) != 0) {
    // The wheel delta arrives unsigned in usButtonData, and the cast to SHORT restores its sign:
    // 0xFF88 becomes -120.
    out.push_back(InputEvent::wheel(static_cast<SHORT>(m.usButtonData), ts_us));
    ++n;
  }
  return n;
}

}  // namespace

// Returns the number of events appended. Record types other than mouse and keyboard add none and
// return 0.
std::size_t translate_raw_input(const RAWINPUT& record, std::uint8_t& buttons, std::uint64_t ts_us,
                                std::vector<InputEvent>& out) {
  switch (record.header.dwType) {
    case RIM_TYPEMOUSE: return translate_mouse(record.data.mouse, buttons, ts_us, out);
    case RIM_TYPEKEYBOARD: {
      const RAWKEYBOARD& k = record.data.keyboard;
      const bool down = (k.Flags & RI_KEY_BREAK) == 0;  // auto-repeat is a press too
      // Only the low byte of the make code and the low byte of the flags travel in the event.
      out.push_back(InputEvent::key(down, k.VKey, static_cast<std::uint8_t>(k.MakeCode & 0xFF),
                                    static_cast<std::uint8_t>(k.Flags & 0xFF), ts_us));
      return 1;
    }
    default: return 0;
  }
}

RawInputWin::~RawInputWin() { stop(); }

bool RawInputWin::start(SDL_Window* window) {
  HWND hwnd = nullptr;
  if (window != nullptr) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_WINDOWS)
      hwnd = info.info.win.window;
  }
  return start_hwnd(hwnd);
}

// hwnd_ is stored even when it is null, which makes later reregister calls return false.
bool RawInputWin::start_hwnd(HWND hwnd) {
  hwnd_ = hwnd;
  if (hwnd == nullptr) {
    spdlog::error("RawInputWin: null HWND");
    return false;
  }
  // Devices are registered before the state is reset and before running_ is set, so a failed
  // registration leaves the capture stopped.
  if (!register_devices()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    buttons_ = 0;
    held_.clear();
    pending_.clear();
    sequence_ = 0;
  }
  // This is set last because handle_wm_input and handle_raw_input drop records until this store,
  // so they never see the state before its reset.
  running_.store(true);
  spdlog::info("RawInputWin: started input capture");
  return true;
}

bool RawInputWin::register_devices() {
  // RIDEV_INPUTSINK lets mouse reports reach the window while it is not in the foreground. The
  // keyboard, registered with no flags, only reports while the window is in the foreground.
  RAWINPUTDEVICE devices[2] = {
      {kUsagePageGeneric, kUsageMouse, RIDEV_INPUTSINK, hwnd_},
      {kUsagePageGeneric, kUsageKeyboard, 0, hwnd_},
  };
  if (!RegisterRawInputDevices(devices, 2, sizeof(RAWINPUTDEVICE))) {
    spdlog::error("RawInputWin: RegisterRawInputDevices failed (err={})", GetLastError());
    return false;
  }
  spdlog::debug("RawInputWin: registered mouse + keyboard raw input");
  return true;
}

void RawInputWin::stop() {
  // The exchange makes stop idempotent: only the call that finds running_ true unregisters, so the
  // destructor after an explicit stop does nothing.
  if (!running_.exchange(false)) return;
  // RIDEV_REMOVE entries require a null target window.
  RAWINPUTDEVICE devices[2] = {
      {kUsagePageGeneric, kUsageMouse, RIDEV_REMOVE, nullptr},
      {kUsagePageGeneric, kUsageKeyboard, RIDEV_REMOVE, nullptr},
  };
  if (!RegisterRawInputDevices(devices, 2, sizeof(RAWINPUTDEVICE)))
    spdlog::debug("RawInputWin: removing the registration failed (err={})", GetLastError());
  spdlog::info("RawInputWin: stopped");
}

bool RawInputWin::reregister() {
  if (!running_.load() || hwnd_ == nullptr) return false;
  return register_devices();
}

void RawInputWin::set_immediate_sink(Sink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

void RawInputWin::set_forwarding_gate(Gate gate) {
  std::lock_guard<std::mutex> lock(mutex_);
  gate_ = std::move(gate);
}

std::vector<InputEvent> RawInputWin::drain_events() {
  std::lock_guard<std::mutex> lock(mutex_);
  spare_.clear();
  // pending_ is left empty, and its events are returned in queue order.
  pending_.swap(spare_);
  return spare_;
}

std::size_t RawInputWin::release_all() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t n = release_all_locked();
  emit_locked();
  return n;
}

std::size_t RawInputWin::held_keys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_.size();
}

std::uint8_t RawInputWin::held_buttons() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buttons_;
}

// The caller holds mutex_. Queues a break for every held key with the codes it was pressed with,
// then one button record with an empty mask if any button was down, and returns the number queued.
// held_ and buttons_ are empty afterwards.
std::size_t RawInputWin::release_all_locked() {
  std::size_t n = 0;
  const std::uint64_t now = now_us();
  // Most recently pressed first, as fingers would let go.
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    queue(InputEvent::key(false, it->vkey, it->scan, static_cast<std::uint8_t>(it->prefix_flags | kKeyFlagBreak),
                          now));
    ++n;
  }
  held_.clear();
  if (buttons_ != 0) {
    buttons_ = 0;
    queue(InputEvent::button_state(0, now));
    ++n;
  }
  return n;
}

void RawInputWin::queue(InputEvent event) {
  event.set_sequence(sequence_++);
  // At kMaxPending the oldest event is dropped, so an undrained queue keeps only the newest
  // events. Sequence numbers still advance, which leaves a gap.
  if (pending_.size() >= kMaxPending) pending_.erase(pending_.begin());
  pending_.push_back(event);
}

// A key is one physical key by its make code and prefix: pressed once while
// held, however often it repeats.
void RawInputWin::track_key(const InputEvent& event) {
  if (event.vkey() == kFakeVkey) return;
  // Only the E0 and E1 bits take part in a key's identity, so the break bit of a release does not
  // stop it from matching its press.
  const std::uint8_t prefix = event.key_flags() & (kKeyFlagE0 | kKeyFlagE1);
  auto held = std::find_if(held_.begin(), held_.end(), [&](const HeldKey& k) {
    return k.scan == event.scan_code() && k.prefix_flags == prefix;
  });
  if (event.kind() == kInputKeyUp) {
    if (held != held_.end()) held_.erase(held);
  } else if (held == held_.end()) {
    held_.push_back({event.scan_code(), prefix, event.vkey()});
  }
}

void RawInputWin::emit_locked() {
  // Without a sink, events stay in pending_ for drain_events. The sink runs with mutex_ held, so
  // it must not call any method of this object that takes the lock.
  if (!sink_ || pending_.empty()) return;
  spare_.clear();
  pending_.swap(spare_);
  sink_(spare_);
}

void RawInputWin::handle_wm_input(HRAWINPUT handle) {
  if (!running_.load()) return;
  UINT size = 0;
  // This first call only asks for the record size, and it returns 0 on success.
  if (GetRawInputData(handle, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)) != 0) return;
  // Records larger than kMaxRecordBytes are dropped rather than read.
  if (size == 0 || size > kMaxRecordBytes) return;
  alignas(RAWINPUT) std::uint8_t buffer[kMaxRecordBytes] = {};
  UINT got = size;
  // The second call must return exactly the size reported by the first; otherwise the record is
  // skipped.
  if (GetRawInputData(handle, RID_INPUT, buffer, &got, sizeof(RAWINPUTHEADER)) != size) return;
  RAWINPUT record;
  std::memset(&record, 0, sizeof(record));
  // Copying at most sizeof(RAWINPUT) into a zeroed record means a shorter record leaves the rest
  // zero and a longer record is cut off.
  std::memcpy(&record, buffer, std::min<std::size_t>(size, sizeof(record)));
  handle_raw_input(record);
}

void RawInputWin::handle_raw_input(const RAWINPUT& record) {
  if (!running_.load()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (gate_ && !gate_()) {
    // Forwarding is off: the agent must not keep anything pressed.
    if (release_all_locked() > 0) emit_locked();
    return;
  }
  decoded_.clear();
  // decoded_ is reused for every record. A record that yields no events sends nothing.
  if (translate_raw_input(record, buttons_, now_us(), decoded_) == 0) return;
  for (const InputEvent& e : decoded_) {
    // Only key events change the held-key list; the button mask is kept by translate_raw_input
    // through buttons_.
    if (e.kind() == kInputKeyDown || e.kind() == kInputKeyUp) track_key(e);
    queue(e);
  }
  // There is one sink call per raw record, carrying all of that record's events.
  emit_locked();
}

bool RawInputSubclass::install(HWND hwnd, RawInputWin* capture) {
  // Fails for a null window, or when a subclass is already installed; call remove first to install
  // again.
  if (hwnd == nullptr || context_ != nullptr) return false;
  auto context = std::make_unique<RawInputWindowContext>();
  context->capture.store(capture);
  // The static window_proc finds the context through this window property, not through the object.
  if (!SetPropW(hwnd, kPropertyName, context.get())) {
    spdlog::error("RawInputWin: SetPropW failed (err={})", GetLastError());
    return false;
  }
  // SetWindowLongPtrW returns 0 both on failure and when the previous value was 0, so the error
  // code is cleared first and checked afterwards.
  SetLastError(0);
  const LONG_PTR previous =
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RawInputSubclass::window_proc));
  if (previous == 0 && GetLastError() != 0) {
    spdlog::error("RawInputWin: SetWindowLongPtrW failed (err={})", GetLastError());
    // On failure the property is removed, and the context is freed when it leaves scope.
    RemovePropW(hwnd, kPropertyName);
    return false;
  }
  context->previous = reinterpret_cast<WNDPROC>(previous);
  hwnd_ = hwnd;
  // context_ owns the context while the window property only points at it, so the context must
  // stay alive until remove.
  context_ = std::move(context);
  spdlog::info("WndProc subclassed for direct WM_INPUT handling");
  return true;
}

void RawInputSubclass::set_capture(RawInputWin* capture) {
  // The store is atomic, so window_proc sees the new capture, or null to stop forwarding, without
  // the procedure being replaced.
  if (context_) context_->capture.store(capture);
}

void RawInputSubclass::remove() {
  if (!context_) return;
  // When the property is already gone (the window was destroyed, or someone
  // removed it) the procedure can no longer reach the context: it only goes.
  if (RemovePropW(hwnd_, kPropertyName) != nullptr && context_->previous != nullptr)
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(context_->previous));
  context_.reset();
  hwnd_ = nullptr;
}

LRESULT CALLBACK RawInputSubclass::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* context = static_cast<RawInputWindowContext*>(GetPropW(hwnd, kPropertyName));
  // A window without the property gets default handling.
  if (context == nullptr) return DefWindowProcW(hwnd, msg, wparam, lparam);
  if (msg == WM_INPUT) {
    RawInputWin* capture = context->capture.load();
    if (capture != nullptr) {
      // Exceptions are caught here so that none crosses the Win32 callback boundary.
      try {
        capture->handle_wm_input(reinterpret_cast<HRAWINPUT>(lparam));
      } catch (const std::exception& e) {
        spdlog::error("RawInputWin: WM_INPUT exception: {}", e.what());
      } catch (...) {
        spdlog::error("RawInputWin: WM_INPUT unknown exception");
      }
    }
  }
  // WM_INPUT is passed on as well, so the previous procedure still receives every message.
  if (context->previous != nullptr) return CallWindowProcW(context->previous, hwnd, msg, wparam, lparam);
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace ov
