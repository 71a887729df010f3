/*
 * Encrypts the session token with libsodium secretbox under a random per-user key, which a
 * SecretStore keeps as Base64 under the name token-key, and reverses it. protect reads the key,
 * creating and verifying it on first use, and returns Base64 of the nonce, MAC and ciphertext.
 * unprotect decodes that layout, picks the store by the recorded kind, reads the key and opens the
 * box. Each failure path returns an empty string, and key copies are zeroed as soon as they have
 * been used. The default protector creates its store lazily, behind a mutex, on first use.
 */
#include "ui/token_protection.h"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <optional>
#include <vector>

namespace ov::ui {
namespace {

constexpr const char* kKeyName = "token-key";

bool sodium_ready() {
  // The function-local static runs sodium_init once, even across threads. A failed init stays
  // failed for the rest of the run, and then protect and unprotect both return empty.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string to_base64(const unsigned char* data, size_t len) {
  std::string out(sodium_base64_encoded_len(len, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, len, sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_encoded_len counts the NUL that the encoder writes into the string, so dropping
  // it leaves only the Base64 text.
  out.resize(out.size() - 1);  // the encoder's terminating NUL
  return out;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  // text.size() / 4 * 3 + 3 bounds the decoded length. With no ignore set, whitespace is rejected,
  // and the end check rejects anything after valid Base64, so only the whole string decodes.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The stored key decoded, when it exists and has the right length; `error`
// tells a store that failed from one without a usable key.
struct KeyRead {
  std::optional<std::vector<unsigned char>> key;
  std::string error;     // the store could not be asked
  bool damaged = false;  // a secret is there but is not a key
};

KeyRead read_key(SecretStore& store) {
  SecretStore::Found found = store.find(kKeyName);
  KeyRead r;
  if (!found.error.empty()) {
    r.error = std::move(found.error);
    return r;
  }
  if (!found.secret) return r;
  auto key = from_base64(*found.secret);
  // The Base64 copy of the key is wiped once decoded, whether or not it turned out to be a key.
  sodium_memzero(found.secret->data(), found.secret->size());
  // A secret that is not Base64, or is not crypto_secretbox_KEYBYTES long, marks the key damaged.
  // protect then makes a new key, and unprotect reports the damage.
  if (!key || key->size() != crypto_secretbox_KEYBYTES) {
    if (key) sodium_memzero(key->data(), key->size());
    r.damaged = true;
    return r;
  }
  r.key = std::move(key);
  return r;
}

void cannot_open(const std::string& why) { spdlog::warn("TokenProtection: cannot open the stored token: {}", why); }

// The default store is chosen on first use, so a launcher without a stored
// token never talks to the session bus.
class LazyDefaultStore final : public SecretStore {
 public:
  // Each operation forwards to the store made on first use. With no store, lookup and find report
  // nothing and store reports failure.
  std::optional<std::string> lookup(const std::string& name) override {
    SecretStore* s = get();
    return s ? s->lookup(name) : std::nullopt;
  }
  Found find(const std::string& name) override {
    SecretStore* s = get();
    return s ? s->find(name) : Found{};
  }
  bool store(const std::string& name, std::string_view secret) override {
    SecretStore* s = get();
    return s && s->store(name, secret);
  }
  std::string kind() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    // kind never creates the store, so it gives the generic name until some operation has run.
    return store_ ? store_->kind() : "secret store";
  }

 private:
  SecretStore* get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!chosen_) {
      store_ = make_default_secret_store();
      // chosen_ is set even when no store could be made, so a failed creation is not retried.
      chosen_ = true;
      if (store_) spdlog::info("TokenProtection: keeping the token key in the {}", store_->kind());
    }
    return store_.get();
  }

  mutable std::mutex mutex_;
  bool chosen_ = false;
  std::unique_ptr<SecretStore> store_;
};

}  // namespace

TokenProtector::TokenProtector(std::shared_ptr<SecretStore> store, StoreOfKind of_kind)
    : store_(std::move(store)), of_kind_(std::move(of_kind)) {}

std::shared_ptr<SecretStore> TokenProtector::store_for(const std::string& kind) const {
  // An empty kind, or no factory, means the default store.
  if (kind.empty() || !of_kind_) return store_;
  return of_kind_(kind);
}

std::string TokenProtector::protect(std::string_view token, std::string* used_kind,
                                    const std::string& pinned_kind) const {
  if (!sodium_ready()) return {};
  // A pinned kind keeps new text in the store recorded for the earlier token.
  std::shared_ptr<SecretStore> store = pinned_kind.empty() ? store_ : store_for(pinned_kind);
  if (!store) store = store_;  // the recorded store cannot be had: protect where new tokens go
  if (!store) return {};
  KeyRead read = read_key(*store);
  if (!read.error.empty()) {
    // A store that cannot be asked may well hold the key: never replace it.
    spdlog::warn("TokenProtection: the {} could not be read ({}); the token key is left as it is", store->kind(),
                 read.error);
    return {};
  }
  auto key = std::move(read.key);
  if (!key) {
    // First protection for this user (or a damaged key): make the key and keep it.
    std::vector<unsigned char> fresh(crypto_secretbox_KEYBYTES);
    crypto_secretbox_keygen(fresh.data());
    std::string text = to_base64(fresh.data(), fresh.size());
    bool stored = store->store(kKeyName, text);
    sodium_memzero(text.data(), text.size());
    if (!stored) {
      sodium_memzero(fresh.data(), fresh.size());
      spdlog::warn("TokenProtection: could not store the token key in the {}", store->kind());
      return {};
    }
    // Read it back so a store that silently dropped it is noticed now.
    key = read_key(*store).key;
    bool same = key && sodium_memcmp(key->data(), fresh.data(), fresh.size()) == 0;
    sodium_memzero(fresh.data(), fresh.size());
    if (!same) {
      if (key) sodium_memzero(key->data(), key->size());
      spdlog::warn("TokenProtection: the {} did not keep the token key", store->kind());
      return {};
    }
  }
  // used_kind is filled only once a key is in hand, so a caller can record which store opens this
  // text.
  if (used_kind) *used_kind = store->kind();
  // The layout is the nonce, then the MAC and ciphertext that crypto_secretbox_easy writes. A
  // 32-byte token gives 24 + 16 + 32 = 72 bytes, or 96 Base64 characters. A fresh random nonce on
  // each call makes the same token protect to different text each time.
  std::vector<unsigned char> blob(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                  token.size());
  randombytes_buf(blob.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(blob.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                        blob.data(), key->data());
  sodium_memzero(key->data(), key->size());
  return to_base64(blob.data(), blob.size());
}

std::string TokenProtector::unprotect(std::string_view token_enc, const std::string& kind) const {
  if (token_enc.empty() || !sodium_ready()) return {};
  auto blob = from_base64(token_enc);
  if (!blob || blob->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    cannot_open("the stored text is damaged");
    return {};
  }
  // Unlike protect, this does not fall back to the default store: a recorded kind whose store
  // cannot be had is reported and yields empty.
  std::shared_ptr<SecretStore> store = store_for(kind);
  if (!store) {
    cannot_open("the " + (kind.empty() ? std::string("secret store") : kind) + " it was protected with is not available");
    return {};
  }
  KeyRead read = read_key(*store);
  if (!read.error.empty()) {
    cannot_open("the " + store->kind() + " could not be read (" + read.error + ")");
    return {};
  }
  if (!read.key) {
    cannot_open(read.damaged ? "the token key in the " + store->kind() + " is damaged"
                             : "there is no token key in the " + store->kind());
    return {};
  }
  auto key = std::move(read.key);
  // The plain-text length is the blob minus nonce and MAC, and the size check above keeps this
  // from going below zero.
  std::string token(blob->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(token.data()),
                                      blob->data() + crypto_secretbox_NONCEBYTES,
                                      blob->size() - crypto_secretbox_NONCEBYTES, blob->data(),
                                      key->data());
  sodium_memzero(key->data(), key->size());
  if (rc != 0) {
    // open_easy fails alike for a wrong key and for any altered byte, since the MAC covers the
    // whole ciphertext.
    cannot_open("it was protected under another key");
    return {};
  }
  return token;
}

const TokenProtector& TokenProtector::default_protector() {
  // For each lookup by a non-empty kind, store_for calls this lambda, which calls
  // make_secret_store_of_kind.
  static const TokenProtector protector(std::make_shared<LazyDefaultStore>(), [](const std::string& kind) {
    return std::shared_ptr<SecretStore>(make_secret_store_of_kind(kind));
  });
  return protector;
}

// Records no kind, so text from here is opened by unprotect_token through the default store.
std::string protect_token(std::string_view token) {
  return TokenProtector::default_protector().protect(token);
}

std::string unprotect_token(std::string_view token_enc) {
  return TokenProtector::default_protector().unprotect(token_enc);
}

}  // namespace ov::ui
