// The HTTP primitives against real servers on loopback: address parsing,
// request shape, proxy choice, failures and certificate verification.
#include "ui/http_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "canned_http_server.h"

namespace {

using ov::test::CannedHttpServer;
using ov::ui::BackendAddress;
using ov::ui::parse_backend_address;

// One row: input text, https flag, expected host and port.
struct AddressCase {
  const char* text;
  bool https;
  const char* host;
  int port;
};

TEST(HttpClientAddress, ParsesHostAndPortOrFallsBackToWholeText) {
  const AddressCase cases[] = {
      {"backend:8080", false, "backend", 8080},
      {"backend:8080", true, "backend", 8080},
      {"backend", false, "backend", 80},
      {"backend", true, "backend", 443},
      {"backend:", false, "backend:", 80},
      {"backend:", true, "backend:", 443},
      {"backend:80a", false, "backend:80a", 80},
      {"backend:70000", true, "backend:70000", 443},
      {"backend:65535", false, "backend", 65535},
      {"backend:1", false, "backend", 1},
      {"backend:0", false, "backend:0", 80},
      {"backend:-1", false, "backend:-1", 80},
      {"backend:+80", false, "backend:+80", 80},
      {"backend:99999999999999999999", false, "backend:99999999999999999999", 80},
      {"a:1:2", false, "a:1:2", 80},  // only the first ':' splits
      {"", true, "", 443},
  };
  // Per the table, text splits at the first ':' only when the rest is all digits in 1..65535;
  // otherwise the whole text is the host and the port is 80, or 443 with https. Example:
  // "backend:0" keeps "backend:0" as host with port 80.
  for (const auto& c : cases) {
    auto hp = parse_backend_address(c.text, c.https);
    EXPECT_EQ(hp.host, c.host) << c.text;
    EXPECT_EQ(hp.port, c.port) << c.text;
  }
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Points at the canned loopback server over plain HTTP.
  BackendAddress address() const { return {server.host(), false}; }
  CannedHttpServer server;
};

TEST_F(HttpClientTest, PostSendsJsonBodyContentTypeTokenAndUserAgent) {
  server.answer(201, R"({"ok":true})");
  auto r = ov::ui::http_post(address(), "/api/x?y=1", R"({"a":1})", "tok123");
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"({"ok":true})");
  auto seen = server.last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/x?y=1");
  EXPECT_EQ(seen.body, R"({"a":1})");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok123");
  EXPECT_EQ(seen.header("User-Agent"), "OrvantaLauncher/1.0");
}

// With an empty token no Authorization is sent, and GET and DELETE carry no body, so no
// Content-Type either.
TEST_F(HttpClientTest, GetAndDeleteWithoutTokenSendNoAuthorizationNorContentType) {
  server.answer(200, "[]");
  auto g = ov::ui::http_get(address(), "/api/servers?page=1", "");
  EXPECT_EQ(g.status, 200);
  EXPECT_EQ(g.body, "[]");
  auto d = ov::ui::http_delete(address(), "/api/sessions/s1", "");
  EXPECT_EQ(d.status, 200);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/servers?page=1");
  EXPECT_EQ(seen[1].method, "DELETE");
  EXPECT_EQ(seen[1].target, "/api/sessions/s1");
  for (const auto& s : seen) {
    EXPECT_FALSE(s.has_header("Authorization"));
    EXPECT_FALSE(s.has_header("Content-Type"));
    EXPECT_EQ(s.header("User-Agent"), "OrvantaLauncher/1.0");
  }
}

TEST_F(HttpClientTest, GetWithTokenSendsBearer) {
  server.answer(200, "{}");
  ov::ui::http_get(address(), "/api/auth/me", "abc");
  EXPECT_EQ(server.last().header("Authorization"), "Bearer abc");
}

TEST_F(HttpClientTest, ErrorStatusKeepsItsBody) {
  server.answer(404, R"({"detail":"nope"})");
  auto r = ov::ui::http_get(address(), "/missing", "");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"detail":"nope"})");
}

TEST_F(HttpClientTest, TokenWithLineBreakIsRefusedWithoutSending) {
  server.answer(200, "{}");
  // A CR LF in the token would add a header line; the request is refused with status 0 and an
  // empty body, and nothing reaches the server.
  auto r = ov::ui::http_get(address(), "/api/auth/me", "abc\r\nX-Evil: 1");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, HostThatWouldChangeTheUrlIsRefused) {
  server.answer(200, "{}");
  // Each host would alter the URL: '@' adds user info, '/' starts a path, a space breaks it; all
  // are refused before any connection.
  for (std::string host : {"evil@" + server.host(), server.host() + "/x", std::string("a b")}) {
    auto r = ov::ui::http_get({host, false}, "/p", "");
    EXPECT_EQ(r.status, 0) << host;
    EXPECT_TRUE(r.body.empty()) << host;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientFailure, NoServerGivesStatusZeroAndEmptyBody) {
  // A loopback port with nothing listening; every method then reports status 0 and an empty body,
  // the same shape as a refused request.
  BackendAddress addr{"127.0.0.1:" + std::to_string(ov::test::closed_loopback_port()), false};
  for (auto r : {ov::ui::http_get(addr, "/a", "t"), ov::ui::http_post(addr, "/a", "{}", "t"),
                 ov::ui::http_delete(addr, "/a", "t")}) {
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.body.empty());
  }
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The earlier value, if any, is kept so the destructor can restore it; name_ must outlive the
    // object.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty when the variable was unset, so the destructor unsets it again.
  std::optional<std::string> old_;
};

TEST_F(HttpClientTest, PlainPostGoesDirectWhileGetUsesTheEnvironmentProxy) {
  CannedHttpServer proxy;
  proxy.answer(200, R"({"via":"proxy"})");
  server.answer(200, R"({"via":"direct"})");
  ScopedEnv http_proxy("http_proxy", "http://" + proxy.host());
  // Both spellings of no_proxy are cleared so loopback is not exempted from the proxy.
  ScopedEnv no_proxy("no_proxy", "");
  ScopedEnv no_proxy_upper("NO_PROXY", "");

  // POST goes straight to the server despite http_proxy; GET and DELETE go through the proxy,
  // which answers them itself.
  auto post = ov::ui::http_post(address(), "/api/auth/login", "{}", "");
  EXPECT_EQ(post.body, R"({"via":"direct"})");
  auto get = ov::ui::http_get(address(), "/api/servers", "");
  EXPECT_EQ(get.body, R"({"via":"proxy"})");
  auto del = ov::ui::http_delete(address(), "/api/sessions/1", "");
  EXPECT_EQ(del.status, 200);

  auto via_proxy = proxy.requests();
  ASSERT_EQ(via_proxy.size(), 2u);
  EXPECT_EQ(via_proxy[0].method, "GET");
  EXPECT_EQ(via_proxy[1].method, "DELETE");
  auto direct = server.requests();
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0].method, "POST");
}

// A self-signed certificate made at test time; verification must refuse it.
class SelfSignedTls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus rand() keeps concurrent runs from sharing a directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("ov_tls_" + std::to_string(::getpid()) + "_" + std::to_string(::rand()));
    std::filesystem::create_directories(dir_);
    cert_ = (dir_ / "cert.pem").string();
    key_ = (dir_ / "key.pem").string();
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                      "-addext subjectAltName=IP:127.0.0.1 -keyout " + key_ + " -out " + cert_ +
                      " >/dev/null 2>&1";
    // Without a working openssl the test is skipped rather than failed.
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl could not make a certificate";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
  std::string cert_, key_;
};

TEST_F(SelfSignedTls, HttpsToSelfSignedServerFails) {
  httplib::SSLServer tls(cert_.c_str(), key_.c_str());
  ASSERT_TRUE(tls.is_valid());
  CannedHttpServer server(&tls);
  server.answer(200, R"({"token":"x"})");

  // The server works for a client that does not verify...
  httplib::SSLClient lax("127.0.0.1", server.port());
  // Turning verification off shows the server itself answers, so later failures come from
  // verification.
  lax.enable_server_certificate_verification(false);
  auto lax_result = lax.Get("/probe");
  ASSERT_TRUE(lax_result);
  EXPECT_EQ(lax_result->status, 200);

  // ...and the launcher's requests, which verify, get nothing.
  BackendAddress addr{server.host(), true};
  // With https set, the launcher verifies the certificate; the untrusted self-signed one makes
  // both requests end with status 0 and no body.
  auto r = ov::ui::http_post(addr, "/api/auth/login", "{}", "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.body.empty());
  auto g = ov::ui::http_get(addr, "/api/servers", "");
  EXPECT_EQ(g.status, 0);
  EXPECT_TRUE(g.body.empty());
  // Only the lax probe reached the handler.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
