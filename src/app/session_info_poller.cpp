/*
 * Runs one background thread that calls two backend functions every 2 s and writes the results
 * into a shared session-information record. Everything the thread touches lives in a Shared block
 * owned through shared_ptr by both the poller and the thread's lambda. A thread detached at stop
 * therefore keeps that block alive after the poller is destroyed. The stop and done flags are
 * guarded by one mutex and signalled through one condition variable: stop() sets stop and waits
 * for done, and run() sets done as it exits.
 */
#include "app/session_info_poller.h"

#include <spdlog/spdlog.h>

#include <chrono>

namespace ov {

SessionInfoPoller::Calls SessionInfoPoller::Calls::backend() {
  Calls c;
  c.active_session = [](const ui::BackendAddress& a, const std::string& t) { return ui::get_active_session(a, t); };
  c.me = [](const ui::BackendAddress& a, const std::string& t) { return ui::get_me(a, t); };
  return c;
}

SessionInfoPoller::SessionInfoPoller(BackendContext backend, std::shared_ptr<ui::SharedSessionInfo> info, Calls calls)
    : shared_(std::make_shared<Shared>()) {
  shared_->backend = std::move(backend);
  shared_->info = std::move(info);
  shared_->calls = std::move(calls);
}

SessionInfoPoller::~SessionInfoPoller() { stop(); }

void SessionInfoPoller::start() {
  // A second start while the thread runs, or a start without a record to fill, does nothing.
  if (thread_.joinable() || !shared_->info) return;
  spdlog::info("Session-information poller started");
  auto shared = shared_;
  thread_ = std::thread([shared] { run(shared); });
}

bool SessionInfoPoller::stop(int grace_ms) {
  if (!thread_.joinable()) return true;
  bool finished = false;
  {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
    shared_->cv.notify_all();
    // The predicate also catches a done flag that was set before this wait began.
    finished = shared_->cv.wait_for(lock, std::chrono::milliseconds(grace_ms), [&] { return shared_->done; });
  }
  if (finished) {
    thread_.join();
  } else {
    spdlog::warn("Session-information poller: backend call still running at stop - left to finish");
    // Detaching is possible because the thread holds its own copy of the shared block.
    thread_.detach();
  }
  return finished;
}

std::uint64_t SessionInfoPoller::polls() const { return shared_->polls.load(); }

void SessionInfoPoller::poll_once(const BackendContext& backend, const Calls& calls, ui::SharedSessionInfo& info) {
  const ui::BackendAddress address{backend.saas_url, backend.use_https};
  ui::ActiveSession session;
  ui::UserProfile me;
  try {
    if (calls.active_session) session = calls.active_session(address, backend.saas_token);
  } catch (...) {
    session = ui::ActiveSession{};
  }
  try {
    if (calls.me) me = calls.me(address, backend.saas_token);
  } catch (...) {
    me = ui::UserProfile{};
  }
  std::lock_guard<std::mutex> lock(info.mutex);
  // valid turns false only when both calls fail; the fields of a failed call keep their previous
  // values.
  info.record.valid = session.found || me.ok;
  if (session.found) {
    info.record.elapsed_seconds = session.duration_sec;
    info.record.cost_cents = session.cost_cents;
    info.record.server_name = session.server_hostname;
  }
  if (me.ok) info.record.balance_cents = me.balance_cents;
}

void SessionInfoPoller::run(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (shared->stop) break;
    }
    poll_once(shared->backend, shared->calls, *shared->info);
    shared->polls.fetch_add(1);
    // 2 s in 20 steps of 100 ms; a stop request ends the wait at once.
    std::unique_lock<std::mutex> lock(shared->mutex);
    bool stop = false;
    for (int i = 0; i < kSteps && !stop; ++i) {
      // wait_for with a predicate returns true once stop is set, which ends this loop and then the
      // outer one.
      stop = shared->cv.wait_for(lock, std::chrono::milliseconds(kStepMs), [&] { return shared->stop; });
    }
    if (stop) break;
  }
  std::lock_guard<std::mutex> lock(shared->mutex);
  shared->done = true;
  shared->cv.notify_all();
}

}  // namespace ov
