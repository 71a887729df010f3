#pragma once
// Picks a control port P whose whole session block (UDP P-3..P+2, TCP P) is
// free on loopback right now.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>

namespace ov::test {

inline bool port_free(std::uint16_t port, int type) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

inline std::uint16_t free_session_port() {
  std::random_device rd;
  std::mt19937 rng(rd());
  std::uniform_int_distribution<int> dist(20000, 60000);
  for (int tries = 0; tries < 200; ++tries) {
    const auto p = static_cast<std::uint16_t>(dist(rng));
    bool ok = port_free(p, SOCK_STREAM);
    for (int d = -3; ok && d <= 2; ++d) ok = port_free(static_cast<std::uint16_t>(p + d), SOCK_DGRAM);
    if (ok) return p;
  }
  return 0;
}

}  // namespace ov::test
