/*
 * Death tests for the terminate handler that setup_logging installs. An exception that escapes a
 * thread must be written to launcher.log as a critical line, with its message for std exceptions
 * or a non-std note otherwise. The log must be flushed before the process aborts. A bare
 * std::terminate must not write an "Unhandled" line.
 */
#include "app/logging.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ov {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TerminateHandler : public ::testing::Test {
 protected:
  // The directory is unique to each process, and OV_LOG_DIR is set before the death-test child
  // runs setup_logging, so the parent reads the file the child wrote.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("ov-term-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    setenv("OV_LOG_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(TerminateHandler, LogsStdExceptionFlushesAndAborts) {
  EXPECT_DEATH(
      {
        setup_logging();
        std::thread([] { throw std::runtime_error("boom in a worker"); }).join();
      },
      "");
  // The file is read in the parent after the child has died, so finding the line shows it was
  // flushed before the abort.
  EXPECT_NE(read_file(dir_ / "launcher.log").find("[critical] [") , std::string::npos);
  EXPECT_NE(read_file(dir_ / "launcher.log").find("Unhandled exception: boom in a worker"), std::string::npos);
}

TEST_F(TerminateHandler, OtherExceptionTypesAndNoException) {
  EXPECT_DEATH(
      {
        setup_logging();
        std::thread([] { throw 42; }).join();
      },
      "");
  EXPECT_NE(read_file(dir_ / "launcher.log").find("Unhandled non-std exception"), std::string::npos);
  // Removing the log means the next check sees only what the second child wrote.
  std::filesystem::remove(dir_ / "launcher.log");
  EXPECT_DEATH(
      {
        setup_logging();
        std::terminate();
      },
      "");
  EXPECT_EQ(read_file(dir_ / "launcher.log").find("Unhandled"), std::string::npos);
}

}  // namespace
}  // namespace ov
