/*
 * Runs the TCP side of the control channel. ControlServer accepts clients and keeps only the
 * newest one. Each Connection reads newline-terminated JSON: lines go to handle_auth until a valid
 * token arrives, then to the ping, keyframe, stats and settings handlers. Replies go out through
 * send, events through the shared Reporter, and session changes through ControlHooks. A connection
 * calls on_session_end only if it reached session_ready, at most once, when its read fails or its
 * socket is closed. base64 and fingerprint encode keys for the reply and for the reports.
 */
#include "control_server.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace sim {

// sodium_base64_encoded_len counts the terminating NUL, so the string is cut back at that NUL
// afterwards: 32 key bytes give a 45-byte buffer and a 44-character result.
std::string base64(const std::uint8_t* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Unkeyed 8-byte crypto_generichash (BLAKE2b), written as 16 lowercase hex digits with the high
// nibble first.
std::string fingerprint(const std::uint8_t* data, std::size_t size) {
  unsigned char h[8];
  crypto_generichash(h, sizeof h, data, size, nullptr, 0);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : h) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

// One client. It owns its socket and is kept alive only by the shared pointers held by its pending
// read and write handlers; the server holds just a weak pointer to it.
class ControlServer::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::ip::tcp::socket socket, ControlServer& server)
      : socket_(std::move(socket)), server_(server) {}

  // The peer address is reported as an empty string if it can no longer be read.
  void start() {
    asio::error_code ec;
    const auto peer = socket_.remote_endpoint(ec);
    server_.reporter_.report({{"event", "connected"}, {"peer", ec ? "" : peer.address().to_string()}});
    read_line();
  }

  // Errors are ignored. Closing aborts the pending read, and that read's handler then calls end,
  // so a closed client still reports its disconnect.
  void close() {
    asio::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

 private:
  void read_line() {
    // The captured self keeps the connection alive until the handler has run.
    auto self = shared_from_this();
    asio::async_read_until(socket_, asio::dynamic_buffer(buffer_), '\n',
                           [this, self](const asio::error_code& ec, std::size_t n) {
                             if (ec) {
                               end(ec.message());
                               return;
                             }
                             // n counts up to and including the line feed, so the feed is dropped.
                             // Bytes read past it stay in buffer_ and form the start of the next
                             // line. A carriage return before the feed stays in the line.
                             std::string line = buffer_.substr(0, n - 1);
                             buffer_.erase(0, n);
                             if (handle(line)) read_line();
                           });
  }

  // ended_ makes the disconnect report and the hook happen once. A client that never got
  // session_ready does not trigger on_session_end.
  void end(const std::string& why) {
    if (ended_) return;
    ended_ = true;
    server_.reporter_.report({{"event", "disconnected"}, {"reason", why}});
    if (authenticated_ && server_.hooks_.on_session_end) server_.hooks_.on_session_end();
  }

  // Returns whether to keep reading.
  bool handle(const std::string& line) {
    nlohmann::json msg;
    try {
      // Invalid JSON is reported by length only and then skipped; the connection keeps reading.
      msg = nlohmann::json::parse(line);
    } catch (const std::exception&) {
      server_.reporter_.report({{"event", "bad_line"}, {"length", line.size()}});
      return true;
    }
    // A non-object, or a missing or non-string type, gives an empty type. Before authentication
    // that fails the token check; after it, the line is reported as unknown_message.
    const std::string type = msg.is_object() && msg.contains("type") && msg["type"].is_string()
                                 ? msg["type"].get<std::string>()
                                 : "";
    // Every line before session_ready counts as an auth attempt, so a rejected client can retry on
    // the same connection.
    if (!authenticated_) return handle_auth(type, msg);
    if (type == "ping") {
      server_.reporter_.report({{"event", "ping"}});
      // Only the first ping gets the long line, and it has no line feed. Later pings fall through
      // to the normal pong branch.
      if (server_.behaviour_.long_line_after_ping > 0 && !long_line_sent_) {
        long_line_sent_ = true;
        server_.reporter_.report({{"event", "long_line"}, {"length", server_.behaviour_.long_line_after_ping}});
        send(std::string(server_.behaviour_.long_line_after_ping, 'x'));
      } else if (server_.behaviour_.answer_pings) {
        nlohmann::json pong = {{"type", "pong"}};
        // ts is copied back unchanged, whatever its JSON type.
        if (msg.contains("ts")) pong["ts"] = msg["ts"];
        send(pong.dump() + "\n");
      }
    } else if (type == "request_idr") {
      server_.reporter_.report({{"event", "request_idr"}});
      if (server_.hooks_.on_request_idr) server_.hooks_.on_request_idr();
    } else if (type == "stats") {
      // Reported as the client sent it, with type swapped for event.
      nlohmann::json e = msg;
      e["event"] = "stats";
      e.erase("type");
      server_.reporter_.report(e);
    } else if (type == "set_settings") {
      nlohmann::json e = msg;
      e["event"] = "set_settings";
      e.erase("type");
      server_.reporter_.report(e);
      if (server_.hooks_.on_settings) server_.hooks_.on_settings(msg);
    } else {
      server_.reporter_.report({{"event", "unknown_message"}, {"type", type}});
    }
    return true;
  }

  // Returns -1 when the field is absent or not an integer, so a report can tell a missing field
  // apart from 0.
  static int int_field(const nlohmann::json& msg, const char* key) {
    auto it = msg.find(key);
    return it != msg.end() && it->is_number_integer() ? it->get<int>() : -1;
  }

  bool handle_auth(const std::string& type, const nlohmann::json& msg) {
    const auto& b = server_.behaviour_;
    std::string token;
    if (msg.contains("token") && msg["token"].is_string()) token = msg["token"].get<std::string>();
    // The lengths are compared first because sodium_memcmp needs equal sizes; the bytes are then
    // compared in constant time.
    const bool token_ok = type == "auth" && token.size() == b.token.size() &&
                          sodium_memcmp(token.data(), b.token.data(), token.size()) == 0;
    AuthRequest req;
    req.codec = int_field(msg, "codec");
    req.width = int_field(msg, "width");
    req.height = int_field(msg, "height");
    req.fps = int_field(msg, "fps");
    req.bitrate = int_field(msg, "bitrate");
    if (msg.contains("udp_ip") && msg["udp_ip"].is_string()) req.udp_ip = msg["udp_ip"].get<std::string>();
    asio::error_code ec;
    req.peer = socket_.remote_endpoint(ec).address();
    // The token itself is never reported.
    std::vector<std::string> keys;
    // Only the field names are collected. The is_object test leaves the list empty for arrays and
    // scalars.
    for (auto it = msg.begin(); msg.is_object() && it != msg.end(); ++it) keys.push_back(it.key());
    server_.reporter_.report({{"event", "auth"}, {"type", type}, {"token_ok", token_ok}, {"codec", req.codec},
                              {"width", req.width}, {"height", req.height}, {"fps", req.fps},
                              {"bitrate", req.bitrate}, {"udp_ip", req.udp_ip}, {"keys", keys},
                              {"raw_length", msg.dump().size()}});
    // The modes are checked in a fixed order: close_after_auth, then no_reply, then raw_reply,
    // then rejection, then session_ready. In each mode except session_ready, authenticated_ stays
    // false and no keys are made.
    if (b.close_after_auth) {
      close();
      return false;
    }
    if (b.no_reply) return true;
    if (!b.raw_reply.empty()) {
      send(b.raw_reply + "\n");
      return true;
    }
    // An explicit reject text is used even for a correct token. Otherwise a wrong token gets "bad
    // token".
    if (!b.reject_text.empty() || !token_ok) {
      send(nlohmann::json{{"type", "error"}, {"error", b.reject_text.empty() ? "bad token" : b.reject_text}}
               .dump() +
           "\n");
      return true;
    }
    SessionKeys keys_out;
    randombytes_buf(keys_out.video.data(), keys_out.video.size());
    randombytes_buf(keys_out.audio.data(), keys_out.audio.size());
    randombytes_buf(keys_out.input.data(), keys_out.input.size());
    // Clamped to 0..32. For example, 16 sends the first 16 bytes as 24 base64 characters, and -5
    // sends an empty string. The hook still receives the full 32-byte key.
    const std::size_t vsize = static_cast<std::size_t>(std::max(0, std::min(32, b.video_key_size)));
    nlohmann::json ready = {{"type", "session_ready"},
                            {"video_key", base64(keys_out.video.data(), vsize)},
                            {"input_key", base64(keys_out.input.data(), keys_out.input.size())}};
    if (!b.omit_audio_key) ready["audio_key"] = base64(keys_out.audio.data(), keys_out.audio.size());
    send(ready.dump() + "\n");
    // From here on, lines go to the session handlers instead of handle_auth.
    authenticated_ = true;
    // The keys themselves never leave the agent: the report names each by a
    // short BLAKE2b fingerprint that a test can compute from the client's copy.
    server_.reporter_.report({{"event", "session_ready"},
                              {"key_ids",
                               {{"video", fingerprint(keys_out.video.data(), vsize)},
                                {"audio", b.omit_audio_key ? "" : fingerprint(keys_out.audio.data(), 32)},
                                {"input", fingerprint(keys_out.input.data(), 32)}}}});
    // Runs after the reply is queued and the key_ids are reported.
    if (server_.hooks_.on_session_start) server_.hooks_.on_session_start(keys_out, req);
    return true;
  }

  // The text is moved into a shared_ptr captured by the completion handler, so the buffer outlives
  // the asynchronous write. Write errors are ignored.
  void send(std::string text) {
    auto self = shared_from_this();
    auto buf = std::make_shared<std::string>(std::move(text));
    asio::async_write(socket_, asio::buffer(*buf), [self, buf](const asio::error_code&, std::size_t) {});
  }

  asio::ip::tcp::socket socket_;
  ControlServer& server_;
  std::string buffer_;
  bool authenticated_ = false;
  bool ended_ = false;
  bool long_line_sent_ = false;
};

ControlServer::ControlServer(asio::io_context& io, const asio::ip::tcp::endpoint& listen,
                             ControlBehaviour behaviour, ControlHooks hooks, Reporter& reporter)
    : io_(io), acceptor_(io), behaviour_(std::move(behaviour)), hooks_(std::move(hooks)), reporter_(reporter) {
  // reuse_address lets a restarted emulator bind the port while earlier connections linger in
  // TIME_WAIT.
  acceptor_.open(listen.protocol());
  acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  acceptor_.bind(listen);
  acceptor_.listen();
  accept();
}

void ControlServer::accept() {
  // On an accept error the loop is not re-armed, and no further clients are accepted.
  acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    if (ec) return;
    // A new client replaces the previous one, as an agent serves one renter.
    if (auto old = current_.lock()) old->close();
    // Disables Nagle so that short JSON lines leave at once.
    socket.set_option(asio::ip::tcp::no_delay(true));
    auto conn = std::make_shared<Connection>(std::move(socket), *this);
    current_ = conn;
    conn->start();
    accept();
  });
}

}  // namespace sim
