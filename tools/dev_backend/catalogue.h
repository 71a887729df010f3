#pragma once
// The demo gaming PCs the backend offers for rent.
#include <cstdint>
#include <string>
#include <vector>

namespace devbackend {

struct Server {
  std::string id;
  std::string hostname;
  std::string gpu_model;
  int gpu_vram_mb = 0;
  std::string cpu_model;
  int ram_mb = 0;
  std::string status;  // "online", "in_session", "offline"
  int price_per_hour_cents = 0;
  std::string max_resolution;
  int max_fps = 0;
  std::vector<std::string> codecs;
  double rating = 0;
  int total_sessions = 0;
  int live_fps = 0;
  int live_latency_ms = 0;
};

std::vector<Server> demo_catalogue();

}  // namespace devbackend
