#pragma once
// The agent's input port: decrypts every input datagram with the session's
// input key and reports each event; datagrams that fail authentication or
// are malformed are rejected and counted.
#include <asio.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>

namespace sim {

class InputReceiver {
 public:
  using Report = std::function<void(const nlohmann::json&)>;

  // Binds the UDP socket on `listen` and starts receiving; throws on failure.
  InputReceiver(asio::io_context& io, const asio::ip::udp::endpoint& listen, Report report);
  InputReceiver(const InputReceiver&) = delete;
  InputReceiver& operator=(const InputReceiver&) = delete;

  void start(const std::array<std::uint8_t, 32>& key);
  void stop();
  std::uint16_t port() const;

  // Decodes one 28-byte plaintext event into its report line.
  static nlohmann::json describe(const std::uint8_t* event28);

 private:
  void receive();
  void on_datagram(std::size_t n);
  void reject(const char* reason, std::size_t n);

  asio::strand<asio::io_context::executor_type> strand_;
  asio::ip::udp::socket socket_;
  Report report_;
  std::array<std::uint8_t, 32> key_{};
  bool active_ = false;
  std::array<std::uint8_t, 256> buffer_{};
  asio::ip::udp::endpoint from_;
  std::uint64_t accepted_ = 0;
  std::uint64_t rejected_ = 0;
};

}  // namespace sim
