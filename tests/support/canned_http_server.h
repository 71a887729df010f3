#pragma once
// A real HTTP server on loopback that answers every request with one canned
// status and body and records what it received. Tests of the backend client
// talk to it through libcurl like to a real backend.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ov::test {

struct SeenRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string body;
  httplib::Headers headers;

  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class CannedHttpServer {
 public:
  explicit CannedHttpServer(httplib::Server* server = nullptr)
      : owned_(server ? nullptr : new httplib::Server), server_(server ? server : owned_.get()) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back({req.method, req.target, req.body, req.headers});
      res.status = status_;
      if (!body_.empty()) res.set_content(body_, "application/json");
    };
    // Bodiless requests are taken before routing, so absolute-form targets
    // (proxy requests) are recorded too; bodies are read only for routed
    // handlers.
    server_->set_pre_routing_handler([handler](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "POST" || req.method == "PUT") return httplib::Server::HandlerResponse::Unhandled;
      handler(req, res);
      return httplib::Server::HandlerResponse::Handled;
    });
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() before the accept loop runs would be lost; wait for it.
    while (port_ > 0 && !server_->is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~CannedHttpServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  CannedHttpServer(const CannedHttpServer&) = delete;
  CannedHttpServer& operator=(const CannedHttpServer&) = delete;

  void answer(int status, std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  std::vector<SeenRequest> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  SeenRequest last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.empty() ? SeenRequest{} : seen_.back();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
  }
  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<httplib::Server> owned_;
  httplib::Server* server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  std::vector<SeenRequest> seen_;
};

// A loopback TCP port that nothing listens on (bound once, then released).
inline int closed_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace ov::test
