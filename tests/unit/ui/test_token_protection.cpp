// Token protection: round trip on the same key, empty token for anything
// foreign or damaged, private key files, and the Secret Service path inside a
// private D-Bus session with gnome-keyring.
#include "ui/token_protection.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "log_capture.h"
#include "platform/secret_store.h"

namespace {

using ov::ui::TokenProtector;
namespace fs = std::filesystem;

// Sets an environment variable, or removes it when value is nullptr, for one scope. The destructor
// puts back the earlier value or its absence. name_ keeps the caller's pointer, so the name must
// outlive the object; callers pass literals.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Process id, tag and test name keep parallel runs and separate tests apart. Leftovers from an
// earlier run are removed, but the folder itself is not created.
fs::path fresh_dir(const std::string& tag) {
  auto dir = fs::temp_directory_path() /
             ("ov_tok_" + std::to_string(::getpid()) + "_" + tag + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  return dir;
}

// Only the permission bits are returned. If stat fails, the zero-initialised struct yields 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

std::vector<unsigned char> decode(const std::string& b64) {
  // Decoded Base64 is never longer than its text, so a buffer of the text's length always fits.
  // Passing no ignore characters makes any character outside the alphabet a failure, which returns
  // an empty vector.
  std::vector<unsigned char> out(b64.size());
  size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(len);
  return out;
}

// A store that refuses to keep anything.
class RefusingStore : public ov::SecretStore {
 public:
  // Lookup never finds anything and store always fails, which exercises a protector whose store
  // cannot keep a key.
  std::optional<std::string> lookup(const std::string&) override { return std::nullopt; }
  bool store(const std::string&, std::string_view) override { return false; }
  std::string kind() const override { return "refusing"; }
};

// The protector sits in an optional so it can be built in SetUp over the per-test key folder.
class KeyFileProtection : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fresh_dir("a");
    protector.emplace(std::shared_ptr<ov::SecretStore>(ov::make_key_file_store(dir / "orvanta")));
  }
  // Also removes the second folder that some tests create for another key.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove_all(fresh_dir("b"), ec);
  }
  fs::path dir;
  std::optional<TokenProtector> protector;
};

// The token ends in a multi-byte UTF-8 sequence, so non-ASCII bytes must survive the round trip.
TEST_F(KeyFileProtection, RoundTripsWithFreshNonceAndKeepsTheKeyPrivate) {
  const std::string token = "eyJhbGciOi.payload.sig-\xd0\xaf";
  std::string a = protector->protect(token);
  std::string b = protector->protect(token);
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);  // random nonce per protection
  EXPECT_EQ(a.find(token), std::string::npos);
  EXPECT_EQ(a.find_first_of("\r\n"), std::string::npos);
  // Decoded length is the libsodium secretbox nonce plus MAC plus the token's bytes, so the blob
  // is nonce, tag and ciphertext with nothing else added.
  EXPECT_EQ(decode(a).size(), crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + token.size());
  EXPECT_EQ(protector->unprotect(a), token);
  EXPECT_EQ(protector->unprotect(b), token);

  // The key file is owner-only (0600) inside an owner-only folder (0700).
  auto key_file = dir / "orvanta" / "token-key.key";
  ASSERT_TRUE(fs::exists(key_file));
  EXPECT_EQ(mode_of(key_file), 0600u);
  EXPECT_EQ(mode_of(dir / "orvanta"), 0700u);

  // A second protector over the same folder (a later run) reads the same key.
  TokenProtector later(std::shared_ptr<ov::SecretStore>(ov::make_key_file_store(dir / "orvanta")));
  // A second protector over the same folder reads the stored key rather than making a new one.
  EXPECT_EQ(later.unprotect(a), token);
}

TEST_F(KeyFileProtection, ForeignDamagedOrMalformedBlobsGiveEmpty) {
  std::string good = protector->protect("token-1");
  ASSERT_EQ(protector->unprotect(good), "token-1");

  TokenProtector other_user(
      std::shared_ptr<ov::SecretStore>(ov::make_key_file_store(fresh_dir("b") / "orvanta")));
  std::string foreign = other_user.protect("token-2");
  ASSERT_FALSE(foreign.empty());

  std::string flipped = good;
  // Flips one character between A and B, so it always differs from the original.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  const std::string blobs[] = {
      foreign,
      flipped,
      good.substr(0, good.size() - 4),
      good + "AAAA",
      "",
      "not base64 at all!",
      good.substr(0, 8),
      std::string(good.size(), '='),
  };
  // Every variant opens to an empty string: another key, a flipped character, truncated, extended,
  // empty, not Base64, too short, or all padding.
  for (const auto& blob : blobs) EXPECT_EQ(protector->unprotect(blob), "") << blob;
  EXPECT_EQ(other_user.unprotect(good), "");
}

// unprotect only looks the key up; a key file appears only when protect needs one.
TEST_F(KeyFileProtection, UnprotectWithoutKeyNeitherSucceedsNorCreatesOne) {
  TokenProtector maker(std::shared_ptr<ov::SecretStore>(ov::make_key_file_store(fresh_dir("b"))));
  std::string blob = maker.protect("x");
  EXPECT_EQ(protector->unprotect(blob), "");
  EXPECT_FALSE(fs::exists(dir / "orvanta" / "token-key.key"));
}

// Replacing the key with a folder makes reading it fail, which is not the same as the key being
// absent. protect then refuses instead of generating a key that would overwrite the stored one,
// and the log gives the OS error text.
TEST_F(KeyFileProtection, AnUnreadableKeyIsNeitherReplacedNorUsedAndTheLogSaysWhy) {
  std::string blob = protector->protect("tok");
  ASSERT_FALSE(blob.empty());
  const fs::path key = dir / "orvanta" / "token-key.key";
  const fs::path aside = dir / "orvanta" / "aside";
  fs::rename(key, aside);
  fs::create_directory(key);  // reading it fails (a folder), unlike a missing key
  ov::test::LogCapture log;
  // An empty result here means no new key was written.
  EXPECT_EQ(protector->protect("tok2"), "") << "a fresh key would have replaced the stored one";
  EXPECT_TRUE(fs::is_directory(key));
  EXPECT_EQ(protector->unprotect(blob), "");
  EXPECT_TRUE(log.contains("TokenProtection: cannot open the stored token: the key file could not be read (Is a directory)"))
      << log.text();
  fs::remove(key);
  fs::rename(aside, key);
  EXPECT_EQ(protector->unprotect(blob), "tok");
}

TEST_F(KeyFileProtection, DamagedKeyFileGivesEmpty) {
  std::string blob = protector->protect("tok");
  // Truncating the key file to five bytes leaves a key of the wrong length, which opens nothing.
  std::ofstream(dir / "orvanta" / "token-key.key", std::ios::trunc) << "short";
  EXPECT_EQ(protector->unprotect(blob), "");
}

// With no store, or a store that cannot save a key, protect yields an empty string rather than a
// blob nobody could open later.
TEST(TokenProtectionStore, NoStoreOrRefusingStoreProtectsToEmpty) {
  TokenProtector none(nullptr);
  EXPECT_EQ(none.protect("t"), "");
  EXPECT_EQ(none.unprotect("AAAA"), "");
  TokenProtector refusing(std::make_shared<RefusingStore>());
  EXPECT_EQ(refusing.protect("t"), "");
}

// Without a session bus address the Secret Service is unavailable. The default store is then a key
// file per name, kept as <name>.key under XDG_DATA_HOME/orvanta.
TEST(SecretStoreChoice, WithoutSessionBusTheKeyFileUnderXdgDataHomeIsUsed) {
  auto dir = fresh_dir("x");
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv data("XDG_DATA_HOME", dir.c_str());
  EXPECT_FALSE(ov::secret_service_available());
  auto store = ov::make_default_secret_store();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->kind(), "key file");
  ASSERT_TRUE(store->store("probe", "value"));
  EXPECT_TRUE(fs::exists(dir / "orvanta" / "probe.key"));
  EXPECT_EQ(store->lookup("probe").value_or(""), "value");
  fs::remove_all(dir);
}

// ---- Secret Service -------------------------------------------------------
// The parent test runs this binary again inside `dbus-run-session` with an
// unlocked gnome-keyring on private folders; the disabled tests below are
// what runs there.

bool on_path(const char* program) {
  // Uses the shell's `command -v`, so a zero exit status means the program is found on PATH.
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The child gets a private HOME, data, config and runtime folders and no inherited bus address.
// dbus-run-session starts a fresh bus, gnome-keyring-daemon is unlocked with a password on stdin,
// and then the shell execs this binary ($0) with only the disabled SecretServiceInSession tests
// selected. All output goes to a log file that the parent reads afterwards.
TEST(SecretServiceKeyring, RoundTripInsidePrivateKeyringSession) {
  if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon"))
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
  auto dir = fresh_dir("kr");
  fs::create_directories(dir / "run");
  // owner_all is 0700, the owner-only runtime folder the keyring daemon expects.
  fs::permissions(dir / "run", fs::perms::owner_all);
  auto self = fs::read_symlink("/proc/self/exe");
  auto log = dir / "child.log";
  std::string cmd =
      "cd '" + dir.string() + "' && env -u DBUS_SESSION_BUS_ADDRESS HOME='" + dir.string() +
      "' XDG_DATA_HOME='" + (dir / "data").string() + "' XDG_CONFIG_HOME='" +
      (dir / "config").string() + "' XDG_RUNTIME_DIR='" + (dir / "run").string() +
      "' OV_TEST_KEYRING_DATA='" + (dir / "data").string() +
      "' timeout 120 dbus-run-session -- sh -c "
      "'echo -n ov-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "
      "exec \"$0\" --gtest_also_run_disabled_tests --gtest_filter=SecretServiceInSession.*' '" +
      self.string() + "' > '" + log.string() + "' 2>&1";
  int rc = std::system(cmd.c_str());
  std::ifstream in(log);
  std::stringstream out;
  out << in.rdbuf();
  EXPECT_EQ(rc, 0) << out.str();
  std::string text = out.str();
  const std::string passed = "[  PASSED  ] ";
  auto at = text.find(passed);
  ASSERT_NE(at, std::string::npos) << text;
  // Reads the number after gtest's PASSED marker; it must be 2, the two in-session tests below.
  EXPECT_EQ(std::atoi(text.c_str() + at + passed.size()), 2) << text;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Runs only inside the child session. There the default store must be the Secret Service and the
// module-level protect_token must use it.
TEST(SecretServiceInSession, DISABLED_DefaultStoreIsTheSecretServiceAndRoundTrips) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  ASSERT_TRUE(ov::secret_service_available());
  auto store = ov::make_default_secret_store();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->kind(), "Secret Service");

  std::string blob = ov::ui::protect_token("bearer-in-keyring");
  ASSERT_FALSE(blob.empty());
  EXPECT_EQ(ov::ui::unprotect_token(blob), "bearer-in-keyring");
  // The key went to the keyring, not to a key file.
  const char* data = std::getenv("OV_TEST_KEYRING_DATA");
  // The data folder comes from the parent's environment, so the test can prove no key file was
  // written there.
  ASSERT_NE(data, nullptr);
  EXPECT_FALSE(fs::exists(fs::path(data) / "orvanta" / "token-key.key"));
  // A protector with another user's key cannot open it.
  auto other = fresh_dir("other");
  // A key-file protector over an unrelated folder has a different key and must not open the
  // keyring-protected blob.
  TokenProtector foreign(std::shared_ptr<ov::SecretStore>(ov::make_key_file_store(other)));
  EXPECT_EQ(foreign.unprotect(blob), "");
  fs::remove_all(other);
}

TEST(SecretServiceInSession, DISABLED_StoreAndLookupThroughLibsecret) {
  auto store = ov::make_secret_service_store();
  EXPECT_FALSE(store->lookup("absent-name").has_value());
  ASSERT_TRUE(store->store("probe", "c2VjcmV0"));
  EXPECT_EQ(store->lookup("probe").value_or(""), "c2VjcmV0");
  // Storing under an existing name replaces the value rather than adding a second entry.
  ASSERT_TRUE(store->store("probe", "replaced"));
  EXPECT_EQ(store->lookup("probe").value_or(""), "replaced");
}

}  // namespace
