#pragma once
#include <atomic>

namespace ov {

// The process-wide shutdown flag: set by SIGINT/SIGTERM, never cleared.
std::atomic<bool>& shutdown_flag();

// Installs the SIGINT/SIGTERM handler that only sets the flag.
void install_signal_handlers();

}  // namespace ov
