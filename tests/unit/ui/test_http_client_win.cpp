// The WinHTTP form of the HTTP client against a one-request HTTP server on
// loopback (asio), run under Wine in CI: what goes out on the wire and what
// comes back.
#include "ui/http_client.h"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <cstdlib>
#include <string>
#include <thread>

#include "log_capture.h"

namespace ov::ui {
namespace {

using asio::ip::tcp;

// Accepts one connection, records the request (head and body) and answers
// with the given status and body.
class OneRequestServer {
 public:
  OneRequestServer(int status, std::string body)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), status_(status),
        body_(std::move(body)) {
    thread_ = std::thread([this] { serve(); });
  }
  // The acceptor is closed before the join so that a serve() still waiting for a client does not
  // keep the join waiting. The error code is ignored because a failed close changes nothing for
  // the test.
  ~OneRequestServer() {
    std::error_code ignored;
    acceptor_.close(ignored);
    if (thread_.joinable()) thread_.join();
  }
  // This is the port the system chose for the port-0 bind, which the client is then pointed at.
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // The request as received; call after the client returned.
  std::string request() {
    // Joining first means serve() has finished writing request_ and sending the answer, so reading
    // request_ needs no lock.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void serve() {
    std::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec) return;
    asio::streambuf buf;
    // read_until can read past the blank line, so buf may already hold part or all of the body.
    // head_len counts up to and including "\r\n\r\n".
    const std::size_t head_len = asio::read_until(socket, buf, "\r\n\r\n", ec);
    if (ec) return;
    std::string all(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    const std::string head = all.substr(0, head_len);
    std::size_t want = 0;
    // The match is exact and case-sensitive. The 16 skips the label "Content-Length: ", and
    // strtoul stops at the "\r" after the digits.
    if (auto at = head.find("Content-Length: "); at != std::string::npos) {
      want = static_cast<std::size_t>(std::strtoul(head.c_str() + at + 16, nullptr, 10));
    }
    // Only the body bytes still missing are read. For example, if the head is 150 bytes, buf holds
    // 150 bytes and want is 7, then exactly 7 more are read. all is rebuilt from the whole buffer,
    // head included.
    if (all.size() - head_len < want) {
      asio::read(socket, buf, asio::transfer_exactly(want - (all.size() - head_len)), ec);
      all.assign(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    }
    request_ = all;
    // Content-Length and "Connection: close" tell the client where the body ends. With body "" the
    // answer ends right after the blank line.
    const std::string answer = "HTTP/1.1 " + std::to_string(status_) + " Canned\r\nContent-Type: application/json\r\n" +
                               "Content-Length: " + std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" +
                               body_;
    asio::write(socket, asio::buffer(answer), ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  int status_;
  std::string body_;
  std::string request_;
  std::thread thread_;
};

// This gives plain HTTP to host:port on loopback.
BackendAddress loopback(std::uint16_t port) { return {"127.0.0.1:" + std::to_string(port), false}; }

TEST(HttpClientWin, PostSendsBodyJsonTypeTokenAndUserAgent) {
  OneRequestServer server(201, R"({"ok":true})");
  const HttpResponse r = http_post(loopback(server.port()), "/api/v1/login?x=1", R"({"a":1})", "tok123");
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"({"ok":true})");
  const std::string seen = server.request();
  // rfind(..., 0) == 0 checks that the request starts with this line.
  EXPECT_EQ(seen.rfind("POST /api/v1/login?x=1 HTTP/1.1\r\n", 0), 0u) << seen;
  EXPECT_NE(seen.find("User-Agent: OrvantaLauncher/1.0\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Authorization: Bearer tok123\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Content-Type: application/json\r\n"), std::string::npos) << seen;
  // The last 7 bytes must be the body: {"a":1} is 7 characters long.
  EXPECT_EQ(seen.substr(seen.size() - 7), R"({"a":1})") << seen;
}

TEST(HttpClientWin, GetWithoutTokenSendsNoAuthorizationAndKeepsAnErrorBody) {
  OneRequestServer server(404, R"({"error":"nope"})");
  const HttpResponse r = http_get(loopback(server.port()), "/api/v1/servers", "");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":"nope"})");
  const std::string seen = server.request();
  EXPECT_EQ(seen.rfind("GET /api/v1/servers HTTP/1.1\r\n", 0), 0u) << seen;
  // An empty token must add no Authorization header, and a GET without a body sends no
  // Content-Type.
  EXPECT_EQ(seen.find("Authorization:"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Content-Type:"), std::string::npos) << seen;
}

TEST(HttpClientWin, DeleteUsesItsVerb) {
  OneRequestServer server(204, "");
  const HttpResponse r = http_delete(loopback(server.port()), "/api/v1/sessions/7", "tok");
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(server.request().rfind("DELETE /api/v1/sessions/7 HTTP/1.1\r\n", 0), 0u);
}

TEST(HttpClientWin, TokenWithLineBreakIsRefusedWithoutSending) {
  test::LogCapture logs;
  // Port 9 is never contacted, because the CR LF in the token must stop the request before any
  // connection is made.
  const HttpResponse r = http_get({"127.0.0.1:9", false}, "/x", "tok\r\nX-Injected: 1");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(logs.contains("HttpClient: GET /x refused: unusable backend host or token")) << logs.text();
  EXPECT_FALSE(logs.contains("X-Injected")) << "the token never reaches a log line";
}

TEST(HttpClientWin, NoServerGivesStatusZeroAndEmptyBody) {
  std::uint16_t port = 0;
  {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = probe.local_endpoint().port();
  }
  test::LogCapture logs;
  const HttpResponse r = http_get(loopback(port), "/x", "secret-token");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(logs.contains("HttpClient: GET /x failed:")) << logs.text();
  EXPECT_FALSE(logs.contains("secret-token"));
}

}  // namespace
}  // namespace ov::ui
