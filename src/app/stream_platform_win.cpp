#include "app/stream_platform.h"

// The controller (asio) first: asio's Winsock headers must come before windows.h.
#include "session/launcher.h"
#include "media/raw_input_capture.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <windows.h>
#include <timeapi.h>

namespace ov {

struct StreamPlatform::State {
  RawInputSubclass subclass;
};

StreamPlatform::StreamPlatform() : state_(std::make_unique<State>()) {
  // Sleeps and waits of the session wake within 1 ms instead of the default
  // 15.6 ms tick.
  timeBeginPeriod(1);
}

StreamPlatform::~StreamPlatform() {
  detach();
  timeEndPeriod(1);
}

void StreamPlatform::attach(SDL_Window* window, Launcher& launcher) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info)) return;  // no handle: no raw input path
  // Logs "WndProc subclassed for direct WM_INPUT handling" when done.
  state_->subclass.install(info.info.win.window, launcher.input_capture());
}

void StreamPlatform::detach() { state_->subclass.remove(); }

}  // namespace ov
