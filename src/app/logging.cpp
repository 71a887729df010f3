/*
 * Sets up process logging once at start: a colour console sink plus a rotating file sink in the
 * log directory, joined in one logger that becomes the default. If the file cannot be opened, the
 * program keeps the console sink alone. The level starts at info and can be raised through an
 * environment variable. The terminate handler logs any exception in flight through this logger and
 * then aborts, so it relies on setup_logging having run first.
 */
#include "app/logging.h"

#include "platform/paths.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

namespace ov {

std::filesystem::path setup_logging() {
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic));

  std::filesystem::path dir = paths::log_dir();
  std::error_code ec;
  // Errors from creating the directory land in ec and are ignored; a real failure then shows up as
  // the file sink's exception below.
  std::filesystem::create_directories(dir, ec);
  const std::filesystem::path file = dir / "launcher.log";
  try {
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        file.string(), 5 * 1024 * 1024, 3, false));
  } catch (const spdlog::spdlog_ex& e) {
    // Logging to the console alone is better than no program at all.
    std::fprintf(stderr, "cannot open log file %s: %s\n", file.string().c_str(), e.what());
  }

  auto logger = std::make_shared<spdlog::logger>("launcher", sinks.begin(), sinks.end());
  // Removes any logger already registered under this name, so installing the new one cannot clash
  // with it.
  spdlog::drop("launcher");
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::info);
  // OV_LOG_LEVEL=debug (or trace) adds the detail a bug report needs, such
  // as the stream's diagnostics figures every 10 s; other values are ignored.
  if (const char* level = std::getenv("OV_LOG_LEVEL")) {
    const std::string text = level;
    if (text == "debug") spdlog::set_level(spdlog::level::debug);
    if (text == "trace") spdlog::set_level(spdlog::level::trace);
  }
  std::set_terminate(&terminate_handler);
  spdlog::flush_on(spdlog::level::debug);
  spdlog::set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] [%t] %v", spdlog::pattern_time_type::local);
  return file;
}

void terminate_handler() {
  if (auto ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      spdlog::critical("Unhandled exception: {}", e.what());
    } catch (...) {
      spdlog::critical("Unhandled non-std exception");
    }
  }
  spdlog::shutdown();
  std::abort();
}

}  // namespace ov
