/*
 * Builds the fixed list of eight demo PCs that Marketplace copies into servers_ when it is
 * constructed.
 */
#include "catalogue.h"

namespace devbackend {

// Fields follow Server's declaration order; prices are cents per hour and memory is in MB. srv-04
// starts as in_session with no rental behind it, so create_session answers 409 for it. srv-08 is
// offline, and server_json turns its zero live values into a null realtimeStatus.
std::vector<Server> demo_catalogue() {
  // id, host, GPU, VRAM, CPU, RAM, status, price, resolution, fps, codecs,
  // rating, sessions, live fps, live latency
  return {
      {"srv-01", "fra-4090-01", "NVIDIA GeForce RTX 4090", 24576, "AMD Ryzen 9 7950X", 65536,
       "online", 249, "3840x2160", 144, {"h264", "hevc", "av1"}, 4.9, 1287, 144, 9},
      {"srv-02", "ams-4080-02", "NVIDIA GeForce RTX 4080", 16384, "Intel Core i9-13900K", 32768,
       "online", 189, "3840x2160", 120, {"h264", "hevc", "av1"}, 4.8, 964, 120, 12},
      {"srv-03", "waw-4070ti-03", "NVIDIA GeForce RTX 4070 Ti", 12288, "Intel Core i7-13700K",
       32768, "online", 149, "2560x1440", 165, {"h264", "hevc", "av1"}, 4.7, 611, 165, 11},
      {"srv-04", "sto-3080-04", "NVIDIA GeForce RTX 3080", 10240, "AMD Ryzen 7 5800X3D", 32768,
       "in_session", 119, "2560x1440", 144, {"h264", "hevc"}, 4.6, 2210, 138, 15},
      {"srv-05", "hel-7900xtx-05", "AMD Radeon RX 7900 XTX", 24576, "AMD Ryzen 9 7900X", 65536,
       "online", 199, "3840x2160", 120, {"h264", "hevc", "av1"}, 4.5, 402, 118, 14},
      {"srv-06", "vie-3070-06", "NVIDIA GeForce RTX 3070", 8192, "Intel Core i7-12700K", 16384,
       "online", 89, "2560x1440", 120, {"h264", "hevc"}, 4.4, 1733, 119, 18},
      {"srv-07", "prg-3060-07", "NVIDIA GeForce RTX 3060", 12288, "Intel Core i5-12600K", 16384,
       "online", 59, "1920x1080", 60, {"h264"}, 4.1, 3120, 60, 22},
      {"srv-08", "mad-4060-08", "NVIDIA GeForce RTX 4060", 8192, "AMD Ryzen 5 7600X", 16384,
       "offline", 69, "1920x1080", 144, {"h264", "hevc", "av1"}, 4.3, 288, 0, 0},
  };
}

}  // namespace devbackend
