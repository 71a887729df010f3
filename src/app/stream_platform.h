#pragma once
// What the stream window does that only one platform needs, for the life of
// one stream: on Windows the 1 ms system timer period and the window
// procedure subclass that reads raw input; on Linux nothing (SDL's event
// watch captures input, the timer is fine-grained already).
#include <memory>

struct SDL_Window;

namespace ov {

class Launcher;

class StreamPlatform {
 public:
  // Raises the timer resolution.
  StreamPlatform();
  // Removes the subclass if still installed, restores the timer resolution.
  ~StreamPlatform();
  StreamPlatform(const StreamPlatform&) = delete;
  StreamPlatform& operator=(const StreamPlatform&) = delete;

  // Installs the window procedure subclass when the native handle is known.
  void attach(SDL_Window* window, Launcher& launcher);
  // Restores the window's own procedure.
  void detach();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ov
