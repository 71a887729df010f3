// The WinHTTP client over HTTPS, run under Wine against two TLS servers on
// the Linux side (tests/support/https_test_server.py, started by ctest as a
// fixture; OV_HTTPS_FIXTURE names its folder). The test trusts one server's
// self-signed certificate by adding it to the user's Root store for the
// test's duration; certificate checks in the client stay on throughout.
#include "ui/http_client.h"

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "log_capture.h"

namespace ov::ui {
namespace {

using nlohmann::json;

std::string fixture_dir() {
  const char* dir = std::getenv("OV_HTTPS_FIXTURE");
  if (dir == nullptr || *dir == '\0') return {};
  // The fixture runs on the Linux side; Wine shows its root as drive Z:.
  return dir[0] == '/' ? std::string("Z:") + dir : std::string(dir);
}

std::vector<BYTE> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A certificate in the current user's Root store, removed again on destruction.
class TrustedRoot {
 public:
  explicit TrustedRoot(const std::vector<BYTE>& der) {
    store_ = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store_ == nullptr) return;
    ::CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                       CERT_STORE_ADD_REPLACE_EXISTING, &cert_);
    // Wine keeps a registry store's changes in memory until committed; the
    // chain engine opens the store apart and would not see them.
    ::CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  }
  ~TrustedRoot() {
    remove();
    if (store_ != nullptr) ::CertCloseStore(store_, 0);
  }
  bool added() const { return cert_ != nullptr; }
  void remove() {
    if (cert_ == nullptr) return;
    ::CertDeleteCertificateFromStore(cert_);  // frees the context too
    cert_ = nullptr;
    ::CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  }

 private:
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT cert_ = nullptr;
};

bool in_user_root(const std::vector<BYTE>& der) {
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) return false;
  PCCERT_CONTEXT cert = ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  PCCERT_CONTEXT found = cert == nullptr ? nullptr
                                          : ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                                         CERT_FIND_EXISTING, cert, nullptr);
  if (found != nullptr) ::CertFreeCertificateContext(found);
  if (cert != nullptr) ::CertFreeCertificateContext(cert);
  ::CertCloseStore(store, 0);
  return found != nullptr;
}

// Windows names a refused certificate a secure failure (12175), Wine a secure
// channel error (12157).
bool refused_as_tls(const std::string& log) {
  return log.find("(WinHTTP error " + std::to_string(ERROR_WINHTTP_SECURE_FAILURE) + ")") != std::string::npos ||
         log.find("(WinHTTP error " + std::to_string(ERROR_WINHTTP_SECURE_CHANNEL_ERROR) + ")") != std::string::npos;
}

class HttpsClientWin : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fixture_dir();
    ASSERT_FALSE(dir.empty()) << "OV_HTTPS_FIXTURE is not set: run through ctest (fixture ov_https_servers)";
    std::ifstream ports(dir + "/ports");
    ASSERT_TRUE(ports >> trusted_port >> untrusted_port) << "no ports in " << dir;
    trusted_der = read_bytes(dir + "/trusted.der");
    ASSERT_FALSE(trusted_der.empty());
  }
  BackendAddress trusted() const { return {"localhost:" + std::to_string(trusted_port), true}; }
  BackendAddress untrusted() const { return {"localhost:" + std::to_string(untrusted_port), true}; }

  std::string dir;
  int trusted_port = 0;
  int untrusted_port = 0;
  std::vector<BYTE> trusted_der;
};

TEST_F(HttpsClientWin, RequestsSucceedToAServerWhoseCertificateTheUserTrusts) {
  TrustedRoot root(trusted_der);
  ASSERT_TRUE(root.added()) << ::GetLastError();
  ASSERT_TRUE(in_user_root(trusted_der));
  test::LogCapture log;
  const HttpResponse get = http_get(trusted(), "/api/v1/servers?page=2", "tls-token");
  EXPECT_EQ(get.status, 200) << log.text();
  ASSERT_FALSE(get.body.empty()) << log.text();
  const json g = json::parse(get.body);
  EXPECT_EQ(g["tls"], true);
  EXPECT_EQ(g["method"], "GET");
  EXPECT_EQ(g["path"], "/api/v1/servers?page=2");
  EXPECT_EQ(g["authorized"], true);

  const HttpResponse post = http_post(trusted(), "/api/v1/login", R"({"email":"a@b"})", "");
  EXPECT_EQ(post.status, 200) << log.text();
  const json p = json::parse(post.body.empty() ? "{}" : post.body);
  EXPECT_EQ(p["method"], "POST");
  EXPECT_EQ(p["body_length"], 15);
  EXPECT_EQ(p["authorized"], false);
  EXPECT_FALSE(log.contains("tls-token"));

  // The test leaves the user's Root store as it found it.
  root.remove();
  EXPECT_FALSE(in_user_root(trusted_der));
}

TEST_F(HttpsClientWin, AnUntrustedCertificateFailsWithAClearError) {
  TrustedRoot root(trusted_der);  // the other server's certificate is trusted, not this one
  ASSERT_TRUE(root.added());
  test::LogCapture log;
  const HttpResponse r = http_get(untrusted(), "/api/v1/servers", "tls-token");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(log.count("HttpClient: GET /api/v1/servers failed: "), 1) << log.text();
  EXPECT_TRUE(log.contains(": TLS refused: ")) << log.text();
  EXPECT_TRUE(refused_as_tls(log.text())) << log.text();
  EXPECT_FALSE(log.contains("tls-token"));
}

// Run in a process of its own (ctest names it with a filter): Wine's chain
// engine reads the Root store once per process, so a certificate trusted
// earlier in the process would stay trusted.
using HttpsClientWinFreshProcess = HttpsClientWin;

TEST_F(HttpsClientWinFreshProcess, TheSameServerIsRefusedWithoutTheStoreEntry) {
  ASSERT_FALSE(in_user_root(trusted_der));
  test::LogCapture log;
  const HttpResponse r = http_get(trusted(), "/x", "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(log.contains(": TLS refused: ")) << log.text();
  EXPECT_TRUE(refused_as_tls(log.text())) << log.text();
}

}  // namespace
}  // namespace ov::ui
