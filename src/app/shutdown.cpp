/*
 * Holds the process-wide shutdown flag and the SIGINT/SIGTERM handler that sets it.
 */
#include "app/shutdown.h"

#include <csignal>

namespace ov {
namespace {
std::atomic<bool> g_shutdown{false};
// A signal handler may only touch atomics that are lock-free.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_signal(int) { g_shutdown.store(true); }
}  // namespace

std::atomic<bool>& shutdown_flag() { return g_shutdown; }

void install_signal_handlers() {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
}

}  // namespace ov
