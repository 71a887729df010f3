#pragma once
// One kind of background work of the launcher window: at most one worker
// thread at a time runs a blocking call (a backend request) and leaves a
// completion that the UI thread runs between frames. A launch while busy is
// dropped, not queued; there is no cancellation.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace ov::ui {

class AsyncOp {
 public:
  AsyncOp() = default;
  AsyncOp(const AsyncOp&) = delete;
  AsyncOp& operator=(const AsyncOp&) = delete;
  // Joins a worker that is still running; a completion not yet drained is dropped.
  ~AsyncOp();

  // Starts `work` (callable taking nothing, returning a result) on a worker
  // thread; `done(result)` later runs on the UI thread in drain(). Ignored
  // (returns false) while a worker runs or its completion has not been
  // drained yet, so no result is ever overwritten.
  template <class Work, class Done>
  bool launch(Work work, Done done) {
    if (busy_.load() || done_.load()) return false;
    if (worker_.joinable()) worker_.join();  // finished: its completion was drained
    busy_.store(true);
    done_.store(false);
    worker_ = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
      auto result = work();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        completion_ = [done = std::move(done), result = std::move(result)]() mutable {
          done(std::move(result));
        };
      }
      done_.store(true);
      busy_.store(false);
    });
    return true;
  }

  // UI thread: runs the waiting completion, if any; true when one ran.
  bool drain();

  // A worker runs or its completion waits: the screens show a spinner
  // instead of the button that would launch.
  bool busy() const { return busy_.load() || done_.load(); }
  // A completion waits for the UI thread.
  bool done() const { return done_.load(); }

 private:
  std::atomic<bool> busy_{false};
  std::atomic<bool> done_{false};
  std::function<void()> completion_;  // guarded by mutex_
  std::mutex mutex_;
  std::thread worker_;
};

}  // namespace ov::ui
