#pragma once
#include <filesystem>

namespace ov {

// Creates the "launcher" logger (colour console + rotating launcher.log,
// 5 MiB x 3), makes it the default, level info, every line flushed, and
// installs the terminate handler. Returns the log file's path.
std::filesystem::path setup_logging();

// Logs the exception in flight (if any), flushes the log and aborts.
[[noreturn]] void terminate_handler();

}  // namespace ov
