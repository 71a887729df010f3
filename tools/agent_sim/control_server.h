#pragma once
// The agent's TCP control channel: one client at a time, one compact JSON
// object per line. Authenticates the client's token, hands out fresh
// session keys and answers pings; everything it sees is reported.
#include "reporter.h"

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sim {

struct SessionKeys {
  std::array<std::uint8_t, 32> video{};
  std::array<std::uint8_t, 32> audio{};
  std::array<std::uint8_t, 32> input{};
};

struct AuthRequest {
  int codec = 0;
  int width = 0;
  int height = 0;
  int fps = 0;
  int bitrate = 0;
  std::string udp_ip;
  asio::ip::address peer;
};

// How the handshake answers: normally session_ready; the other modes let
// tests provoke each rejection path of the client.
struct ControlBehaviour {
  std::string token = "devtoken";
  std::string reject_text;        // non-empty: {"type":"error","error":...}
  std::string raw_reply;          // non-empty: this exact line instead of any reply
  bool no_reply = false;          // read auth, then stay silent
  bool close_after_auth = false;  // read auth, then close without a reply
  int video_key_size = 32;
  bool omit_audio_key = false;
  bool answer_pings = true;
  std::size_t long_line_after_ping = 0;  // non-zero: answer the first ping with this many bytes and no line feed
};

struct ControlHooks {
  std::function<void(const SessionKeys&, const AuthRequest&)> on_session_start;
  std::function<void()> on_request_idr;
  std::function<void(const nlohmann::json&)> on_settings;
  std::function<void()> on_session_end;
};

class ControlServer {
 public:
  ControlServer(asio::io_context& io, const asio::ip::tcp::endpoint& listen, ControlBehaviour behaviour,
                ControlHooks hooks, Reporter& reporter);
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  class Connection;
  void accept();

  asio::io_context& io_;
  asio::ip::tcp::acceptor acceptor_;
  ControlBehaviour behaviour_;
  ControlHooks hooks_;
  Reporter& reporter_;
  std::weak_ptr<Connection> current_;
};

std::string base64(const std::uint8_t* data, std::size_t size);
// Hex of an 8-byte BLAKE2b hash: names a key in reports without revealing it.
std::string fingerprint(const std::uint8_t* data, std::size_t size);

}  // namespace sim
