/*
 * Replaces spdlog's process-wide default logger with one that writes "[level] message" lines into
 * an in-memory stream, and puts the previous logger back on destruction, so nested captures must
 * end in reverse order. Readers flush the sink, then copy the stream text.
 */
#pragma once
// Captures spdlog output of the default logger for assertions on log lines.
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace ov::test {

class LogCapture {
 public:
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace) {
    previous_ = spdlog::default_logger();
    // The sink writes into stream_ by reference, so stream_ must outlive every use of this logger.
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    sink_->set_pattern("[%l] %v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(level);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() {
    sink_->flush();
    std::lock_guard<std::mutex> lock(mutex_);
    return stream_.str();
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::istringstream in(text());
    // Lines are split on '\n', so a message that contains newlines counts as several lines.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Number of lines containing `needle`.
  int count(const std::string& needle) {
    auto all = lines();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& l) {
      return l.find(needle) != std::string::npos;
    }));
  }
  // Searches the whole text, so unlike count a needle can match across a line break.
  bool contains(const std::string& needle) { return text().find(needle) != std::string::npos; }

 private:
  std::mutex mutex_;
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace ov::test
