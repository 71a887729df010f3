#include "session/launcher.h"

#include "platform/clock.h"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

namespace ov {

PortPlan PortPlan::from_control_port(std::uint16_t port, std::uint16_t ice_port) {
  PortPlan plan{};
  if (port < 3) {
    plan = {47998, 47999, 48000, 48002, 48003};
  } else {
    plan.video_local = static_cast<std::uint16_t>(port - 3);
    plan.audio_local = static_cast<std::uint16_t>(port - 2);
    plan.agent_input = static_cast<std::uint16_t>(port - 1);
    plan.agent_video = static_cast<std::uint16_t>(port + 1);
    plan.agent_audio = static_cast<std::uint16_t>(port + 2);
  }
  if (ice_port != 0) plan.agent_video = ice_port;
  return plan;
}

Launcher::Launcher() : control_(io_) {
  if (sodium_init() < 0) spdlog::critical("Launcher: libsodium init failed");
}

Launcher::~Launcher() { shutdown(); }

bool Launcher::connect(const ConnectionParams& params, SDL_Window* window) {
  (void)window;
  params_ = params;
  bitrate_kbps_.store(params.bitrate);
  spdlog::info("Launcher: connecting to {}:{}", params.host, params.port);

  if (!control_.handshake(params_, keys_, budget_)) {
    spdlog::error("Launcher: TCP handshake failed");
    return false;
  }

  // The handshake ran `io_` to completion on this thread; let it run again.
  io_.restart();
  work_guard_.emplace(io_.get_executor());
  start_io_threads();
  running_.store(true);
  spdlog::info("Launcher: session active ({}x{} @ {}fps, codec={})", params_.width, params_.height, params_.fps,
               static_cast<int>(params_.codec));
  return true;
}

void Launcher::start_io_threads() {
  const unsigned hw = std::thread::hardware_concurrency();
  const int n = static_cast<int>(std::clamp(hw, 2u, 4u));
  spdlog::debug("Launcher: starting {} ASIO IO threads", n);
  for (int i = 0; i < n; ++i) io_threads_.emplace_back([this, i] { io_thread_main(i); });
}

void Launcher::io_thread_main(int index) {
  spdlog::debug("Launcher: IO thread {} started", index);
  try {
    io_.run();
  } catch (const std::exception& e) {
    spdlog::critical("Launcher: IO thread {} exception: {}", index, e.what());
  } catch (...) {
    spdlog::critical("Launcher: IO thread {} unknown exception", index);
  }
  spdlog::debug("Launcher: IO thread {} exited", index);
}

void Launcher::send_control(const std::string& text) { control_.send(text); }

void Launcher::set_overlay_draw(std::function<void()> draw) {
  std::lock_guard<std::mutex> lock(render_mutex_);
  overlay_draw_ = std::move(draw);
}

void Launcher::reregister_raw_input() {}

void Launcher::run() {
  if (!running_.load()) return;
  spdlog::info("Launcher: entering main run loop");
  while (running_.load()) {
    if (stop_requested_.load()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  spdlog::info("Launcher: run loop exited");
}

void Launcher::shutdown() {
  if (stop_requested_.exchange(true)) return;
  spdlog::info("Launcher: shutdown requested");
  running_.store(false);

  control_.close();
  work_guard_.reset();
  io_.stop();
  const auto self = std::this_thread::get_id();
  for (auto& t : io_threads_) {
    if (!t.joinable()) continue;
    if (t.get_id() == self) {
      t.detach();  // never join the calling thread itself
    } else {
      t.join();
    }
  }
  io_threads_.clear();

  if (decoder_) decoder_->shutdown();
  if (renderer_) renderer_->shutdown();
  spdlog::info("Launcher: shutdown complete");
}

}  // namespace ov
