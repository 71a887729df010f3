#include "ui/async_op.h"

namespace ov::ui {

AsyncOp::~AsyncOp() {
  if (worker_.joinable()) worker_.join();
}

bool AsyncOp::drain() {
  if (!done_.exchange(false)) return false;
  busy_.store(false);
  std::function<void()> completion;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    completion = std::move(completion_);
    completion_ = nullptr;
  }
  // Run outside the lock: a completion may launch this op again.
  if (completion) completion();
  return static_cast<bool>(completion);
}

}  // namespace ov::ui
