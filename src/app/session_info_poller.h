#pragma once
// Keeps the overlay's session-information record fresh for streams started
// from the launcher: every 2 s it asks the backend for the active session
// (duration, cost, server) and the user (balance). Failures are silent and
// keep the previous values. Stop is prompt: the wait runs in 100 ms steps,
// and a backend call still in flight at stop is left to finish on its own
// (it owns what it touches), so the stream's teardown never waits for it.
#include "app/stream_window.h"
#include "ui/backend_api.h"
#include "ui/overlay_imgui.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ov {

class SessionInfoPoller {
 public:
  // The two backend calls; tests and the real client pass the backend client's.
  struct Calls {
    std::function<ui::ActiveSession(const ui::BackendAddress&, const std::string&)> active_session;
    std::function<ui::UserProfile(const ui::BackendAddress&, const std::string&)> me;
    static Calls backend();
  };

  static constexpr int kStepMs = 100;
  static constexpr int kSteps = 20;

  SessionInfoPoller(BackendContext backend, std::shared_ptr<ui::SharedSessionInfo> info, Calls calls = Calls::backend());
  ~SessionInfoPoller();
  SessionInfoPoller(const SessionInfoPoller&) = delete;
  SessionInfoPoller& operator=(const SessionInfoPoller&) = delete;

  void start();
  // Requests the stop and waits up to `grace_ms` for the thread; a thread
  // still inside a backend call then finishes in the background.
  // True when the thread ended within the grace time.
  bool stop(int grace_ms = 1000);
  std::uint64_t polls() const;

  // One round: both calls, then the record under its lock.
  static void poll_once(const BackendContext& backend, const Calls& calls, ui::SharedSessionInfo& info);

 private:
  struct Shared {
    BackendContext backend;
    std::shared_ptr<ui::SharedSessionInfo> info;
    Calls calls;
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    bool done = false;
    std::atomic<std::uint64_t> polls{0};
  };
  static void run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace ov
