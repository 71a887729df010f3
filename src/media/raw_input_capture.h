#pragma once
// Windows only: Raw Input capture of the stream window and the window
// procedure subclass that feeds it.
#include "media/input_capture.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ov {

// Decodes one raw input record into input events (sequence 0, timestamp
// `ts_us`), appended to `out` in the order buttons, move, wheel for a mouse
// record, one key event for a keyboard record; `buttons` is the mouse button
// mask before the record and is updated. Absolute motion, extra buttons and
// the horizontal wheel produce nothing; other device types produce nothing.
// Returns the number of events appended.
std::size_t translate_raw_input(const RAWINPUT& record, std::uint8_t& buttons, std::uint64_t ts_us,
                                std::vector<InputEvent>& out);

// Captures mouse and keyboard input of the stream window through Windows Raw
// Input: the window is registered for both devices (mouse also while in the
// background), and the subclassed window procedure (RawInputSubclass) hands
// every WM_INPUT to handle_wm_input on the window thread. With an immediate
// sink set, events leave through it at once, in order, under one lock;
// without one they wait for drain_events (bounded by kMaxPending). The
// capture remembers which keys and buttons the agent was told are down, so
// that release_all can let go of them whenever forwarding stops.
class RawInputWin final : public IInputCapture {
 public:
  using Sink = std::function<void(const std::vector<InputEvent>&)>;
  using Gate = std::function<bool()>;

  // Events kept for drain_events when no sink takes them; older ones go.
  static constexpr std::size_t kMaxPending = 1024;
  // Largest raw input record read from a WM_INPUT message.
  static constexpr UINT kMaxRecordBytes = 256;

  RawInputWin() = default;
  ~RawInputWin() override;
  RawInputWin(const RawInputWin&) = delete;
  RawInputWin& operator=(const RawInputWin&) = delete;

  // Registers the SDL window's native window for raw mouse and keyboard input.
  bool start(SDL_Window* window) override;
  // The same with the native window itself.
  bool start_hwnd(HWND hwnd);
  std::vector<InputEvent> drain_events() override;
  void stop() override;
  // Registers both devices again (a change of SDL's relative mouse mode
  // replaces the process's mouse registration); false when not running or
  // when the registration fails.
  bool reregister() override;
  const char* name() const override { return "RawInputWin"; }

  // Called after each record that produced events, with those events.
  void set_immediate_sink(Sink sink);
  // While it returns false (overlay shown, forwarding off) records are
  // neither decoded nor queued; the first one seen with the gate closed
  // releases whatever is still held.
  void set_forwarding_gate(Gate gate);
  // Key-ups for every key and a button record with no button for every
  // button the agent believes held, through the sink (or the queue); call it
  // whenever forwarding stops. Returns how many events it produced.
  std::size_t release_all();
  std::size_t held_keys() const;
  std::uint8_t held_buttons() const;

  bool running() const { return running_.load(); }
  HWND window() const { return hwnd_; }

  // The window procedure's work for one WM_INPUT: reads the record behind
  // `handle` (oversized or unreadable records are ignored) and handles it.
  void handle_wm_input(HRAWINPUT handle);
  // Gate, decoding, bookkeeping, queueing and sink for one record; exposed so
  // records can be driven directly.
  void handle_raw_input(const RAWINPUT& record);

 private:
  struct HeldKey {
    std::uint8_t scan;
    std::uint8_t prefix_flags;  // kKeyFlagE0 / kKeyFlagE1
    std::uint16_t vkey;
  };

  bool register_devices();
  // All below run with mutex_ held.
  void queue(InputEvent event);
  void track_key(const InputEvent& event);
  std::size_t release_all_locked();
  void emit_locked();

  HWND hwnd_ = nullptr;
  // One lock for the whole path from record to sink, so that events leave in
  // the order they happened whichever thread produced them.
  mutable std::mutex mutex_;
  std::vector<InputEvent> pending_;
  std::vector<InputEvent> spare_;
  std::vector<InputEvent> decoded_;
  std::vector<HeldKey> held_;
  std::uint8_t buttons_ = 0;
  std::uint16_t sequence_ = 0;
  std::atomic<bool> running_{false};
  Sink sink_;
  Gate gate_;
};

// The record the stream window carries as its "Orvanta_LauncherCtx"
// property: where WM_INPUT goes, and the window procedure that was
// installed before the subclass.
struct RawInputWindowContext {
  std::atomic<RawInputWin*> capture{nullptr};
  WNDPROC previous = nullptr;
};

// Subclasses the stream window's procedure so that raw input is handled the
// moment Windows delivers it, independent of the SDL event loop. Every
// message, WM_INPUT included, goes on to the previous procedure.
class RawInputSubclass {
 public:
  static constexpr const wchar_t* kPropertyName = L"Orvanta_LauncherCtx";

  RawInputSubclass() = default;
  ~RawInputSubclass() { remove(); }
  RawInputSubclass(const RawInputSubclass&) = delete;
  RawInputSubclass& operator=(const RawInputSubclass&) = delete;

  // Attaches the context to `hwnd` and installs the subclass procedure;
  // false when the window is null, already subclassed by this object, or a
  // Windows call fails (nothing is left changed then).
  bool install(HWND hwnd, RawInputWin* capture);
  // Points WM_INPUT at another capture (null: messages only pass on).
  void set_capture(RawInputWin* capture);
  // Removes the property and, when it was found, restores the previous
  // procedure and frees the context. Nothing when not installed.
  void remove();

  bool installed() const { return context_ != nullptr; }
  WNDPROC previous() const { return context_ ? context_->previous : nullptr; }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

 private:
  HWND hwnd_ = nullptr;
  std::unique_ptr<RawInputWindowContext> context_;
};

}  // namespace ov
