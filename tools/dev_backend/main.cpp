// ov-dev-backend: a local, in-memory marketplace backend for the launcher's
// tests and demo. See options.cpp for the command line.
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <thread>

#include "marketplace.h"
#include "options.h"

using devbackend::Marketplace;
using devbackend::Reply;

namespace {

// Every marketplace route answers through here: the reply's status, and its body serialised as
// JSON.
void send(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  res.set_content(reply.body.dump(), "application/json");
}

// With ?sort=fps&sort=price, emplace keeps fps because it never overwrites an existing key.
devbackend::Query query_of(const httplib::Request& req) {
  devbackend::Query q;
  for (const auto& [k, v] : req.params) q.emplace(k, v);  // first value of a key wins
  return q;
}

// Handlers capture market by reference, so market must outlive the server; main keeps both on its
// stack until listen returns.
void routes(httplib::Server& server, Marketplace& market) {
  server.Post("/api/auth/register", [&](const httplib::Request& req, httplib::Response& res) {
    send(res, market.register_user(req.body));
  });
  server.Post("/api/auth/login", [&](const httplib::Request& req, httplib::Response& res) {
    send(res, market.login(req.body));
  });
  server.Get("/api/auth/me", [&](const httplib::Request& req, httplib::Response& res) {
    send(res, market.me(req.get_header_value("Authorization")));
  });
  server.Get("/api/servers", [&](const httplib::Request& req, httplib::Response& res) {
    send(res, market.list_servers(query_of(req)));
  });
  // The regex capture is the server id; an unknown id gets 404 from get_server.
  server.Get(R"(/api/servers/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    send(res, market.get_server(req.matches[1]));
  });
  server.Post("/api/sessions", [&](const httplib::Request& req, httplib::Response& res) {
    send(res, market.create_session(req.get_header_value("Authorization"), req.body));
  });
  server.Get("/api/sessions/active", [&](const httplib::Request& req, httplib::Response& res) {
    send(res, market.active_session(req.get_header_value("Authorization")));
  });
  server.Get("/api/sessions/active/connect", [&](const httplib::Request& req, httplib::Response& res) {
    send(res, market.connect_info(req.get_header_value("Authorization")));
  });
  server.Delete(R"(/api/sessions/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    send(res, market.delete_session(req.get_header_value("Authorization"), req.matches[1]));
  });
  server.Get("/api/ice/candidate", [&](const httplib::Request& req, httplib::Response& res) {
    send(res, market.ice_candidate(req.get_header_value("Authorization"), query_of(req)));
  });
  server.Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  // Marketplace replies already carry a body and keep it; unmatched routes get a detail of Not
  // Found.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) {
      res.set_content(nlohmann::json{{"detail", res.status == 404 ? "Not Found" : "Error"}}.dump(),
                      "application/json");
    }
  });
  // An exception escaping a handler becomes a fixed 500 body, so its message is not sent.
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content(R"({"detail":"Internal server error"})", "application/json");
      });
  // Method, path and status only: no headers, bodies or query (tokens,
  // passwords) reach the log.
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::fprintf(stderr, "dev-backend: %s %s -> %d\n", req.method.c_str(), req.path.c_str(),
                 res.status);
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  bool help = false;
  auto options = devbackend::parse_options(argc, argv, error, help);
  if (help) {
    std::fputs(devbackend::kUsage, stdout);
    return 0;
  }
  if (!options) {
    std::fprintf(stderr, "ov-dev-backend: %s\n%s", error.c_str(), devbackend::kUsage);
    return 2;
  }

  // SIGINT/SIGTERM are taken by a waiting thread that stops the server, so
  // the rentals' agents are stopped on the way out.
  sigset_t stop_signals;
  // These signals are blocked before any thread exists, so the server's threads and the waiter
  // inherit the mask and only sigwait receives them.
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writes to a closed client connection then fail with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  Marketplace market(*options);
  httplib::Server server;
  routes(server, market);

  int port = options->port;
  // Port 0 means any free port; bind_to_any_port returns the port it chose, or -1 on failure.
  if (port == 0) {
    port = server.bind_to_any_port(options->host);
  } else if (!server.bind_to_port(options->host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "ov-dev-backend: cannot listen on %s:%d\n", options->host.c_str(),
                 options->port);
    return 1;
  }
  // This stdout line is the machine-read output and carries the real port when 0 was asked for.
  // The flush matters because a piped stdout is block-buffered.
  std::printf("listening %s:%d\n", options->host.c_str(), port);
  std::fflush(stdout);
  std::fprintf(stderr, "dev-backend: demo user %s, %lld cents\n", options->demo_email.c_str(),
               static_cast<long long>(options->demo_balance_cents));

  // Waits in sigwait for SIGINT or SIGTERM, then stops the server, which makes listen_after_bind
  // return.
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    if (sig != 0) std::fprintf(stderr, "dev-backend: signal %d, shutting down\n", sig);
    server.stop();
  });

  // Serves requests until server.stop; the rentals' agents are stopped right after, while the
  // process is still running.
  bool ok = server.listen_after_bind();
  market.shutdown();
  // Wake the waiter if the server ended on its own.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  // Exits with 1 when listening failed and 0 after a stop; bad options exit with 2 above.
  return ok ? 0 : 1;
}
