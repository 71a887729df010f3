// AsyncOp: one worker at a time, launches dropped while busy or while a
// completion waits, completions on the draining thread, the destructor
// joining a running worker, and the launcher's drain order.
#include "ui/async_op.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ui/launcher_impl.h"

namespace {

using namespace ov::ui;
using namespace std::chrono_literals;

// Polls pred every millisecond until the limit, then checks once more, so a condition met right at
// the deadline still counts.
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

TEST(AsyncOp, WorkRunsOnAWorkerAndTheCompletionOnTheDrainingThread) {
  AsyncOp op;
  std::thread::id work_thread;
  std::thread::id done_thread;
  int received = 0;
  ASSERT_TRUE(op.launch(
      [&] {
        work_thread = std::this_thread::get_id();
        return 42;
      },
      [&](int value) {
        done_thread = std::this_thread::get_id();
        received = value;
      }));
  ASSERT_TRUE(wait_for([&] { return op.done(); }));
  // done() only means the worker returned; its value waits inside op until drain().
  EXPECT_EQ(received, 0) << "the completion must wait for drain()";
  EXPECT_TRUE(op.drain());
  EXPECT_EQ(received, 42);
  EXPECT_NE(work_thread, std::this_thread::get_id());
  EXPECT_EQ(done_thread, std::this_thread::get_id());
  EXPECT_FALSE(op.busy());
  EXPECT_FALSE(op.drain()) << "a completion runs once";
}

TEST(AsyncOp, LaunchWhileBusyOrWhileACompletionWaitsIsDropped) {
  AsyncOp op;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> works{0};
  std::vector<int> completions;
  ASSERT_TRUE(op.launch(
      [&, gate] {
        gate.wait();
        ++works;
        return 1;
      },
      [&](int v) { completions.push_back(v); }));
  EXPECT_TRUE(op.busy());
  // While the worker runs: dropped, not queued.
  EXPECT_FALSE(op.launch([&] { ++works; return 2; }, [&](int v) { completions.push_back(v); }));
  release.set_value();
  ASSERT_TRUE(wait_for([&] { return op.done(); }));
  // The worker finished but its completion has not run: still dropped, so
  // the waiting result cannot be overwritten.
  EXPECT_TRUE(op.busy());
  EXPECT_FALSE(op.launch([&] { ++works; return 3; }, [&](int v) { completions.push_back(v); }));
  EXPECT_TRUE(op.drain());
  EXPECT_EQ(completions, std::vector<int>({1}));
  // works at 1 shows that the dropped launches never ran their work, not just their completions.
  EXPECT_EQ(works.load(), 1);

  // Once drained, the next launch runs (joining the finished worker first).
  ASSERT_TRUE(op.launch([&] { ++works; return 4; }, [&](int v) { completions.push_back(v); }));
  ASSERT_TRUE(wait_for([&] { return op.done(); }));
  EXPECT_TRUE(op.drain());
  EXPECT_EQ(completions, std::vector<int>({1, 4}));
}

TEST(AsyncOp, DrainWithoutAWaitingCompletionDoesNothing) {
  AsyncOp op;
  EXPECT_FALSE(op.drain());
  EXPECT_FALSE(op.busy());
  EXPECT_FALSE(op.done());
}

TEST(AsyncOp, ACompletionMayLaunchTheSameOpAgain) {
  AsyncOp op;
  std::vector<std::string> seen;
  std::function<void(std::string)> again = [&](std::string v) {
    seen.push_back(v);
    if (seen.size() == 1) {
      // This launch succeeds from inside drain(), so the op no longer counts as busy by the time
      // its completion is called.
      EXPECT_TRUE(op.launch([] { return std::string("second"); }, again));
    }
  };
  ASSERT_TRUE(op.launch([] { return std::string("first"); }, again));
  ASSERT_TRUE(wait_for([&] { return op.done(); }));
  // The first drain runs the completion that launches "second"; the second drain delivers it.
  op.drain();
  ASSERT_TRUE(wait_for([&] { return op.done(); }));
  op.drain();
  EXPECT_EQ(seen, std::vector<std::string>({"first", "second"}));
}

TEST(AsyncOp, DestructorJoinsARunningWorker) {
  std::atomic<bool> finished{false};
  std::atomic<bool> completion_ran{false};
  std::promise<void> started;
  {
    AsyncOp op;
    ASSERT_TRUE(op.launch(
        [&] {
          started.set_value();
          // The sleep keeps the worker running when the scope closes, so finished is true
          // afterwards only if the destructor joined it.
          std::this_thread::sleep_for(150ms);
          finished = true;
          return 0;
        },
        [&](int) { completion_ran = true; }));
    started.get_future().wait();
    EXPECT_FALSE(finished.load());
  }
  EXPECT_TRUE(finished.load()) << "the destructor returned before the worker ended";
  EXPECT_FALSE(completion_ran.load()) << "a completion runs only in drain()";
}

TEST(AsyncOp, LauncherDrainsAccountBrowseSessionProfileInThatOrder) {
  NativeLauncher::Impl impl;
  std::vector<std::string> order;
  // Launched in the reverse order and finished at different times: the
  // order of the completions is the drain's, not the workers'.
  ASSERT_TRUE(impl.profile_op.launch([] { return 0; }, [&](int) { order.push_back("profile"); }));
  ASSERT_TRUE(impl.session_op.launch([] { return 0; }, [&](int) { order.push_back("session"); }));
  ASSERT_TRUE(impl.browse_op.launch([] { return 0; }, [&](int) { order.push_back("browse"); }));
  ASSERT_TRUE(impl.account_op.launch([] { return 0; }, [&](int) { order.push_back("account"); }));
  // All four workers must be done before drain_ops, so the order seen comes from draining alone,
  // not from timing.
  ASSERT_TRUE(wait_for([&] {
    return impl.account_op.done() && impl.browse_op.done() && impl.session_op.done() && impl.profile_op.done();
  }));
  drain_ops(impl);
  EXPECT_EQ(order, std::vector<std::string>({"account", "browse", "session", "profile"}));
}

}  // namespace
