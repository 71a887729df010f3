/*
 * Implements SecretStore two ways, through libsecret's Secret Service on the session bus and
 * through per-name key files, and picks between them. In both stores find does the real work and
 * lookup just drops the error. make_default_secret_store takes the Secret Service only when
 * secret_service_available finds an unlocked default collection; otherwise it uses key files under
 * the data home folder.
 */
#include "platform/secret_store.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"

namespace ov {
namespace {

const SecretSchema* token_key_schema() {
  // Items are matched on one string attribute, "name"; the nullptr entry ends the attribute list
  // and the trailing zeros fill the reserved fields.
  static const SecretSchema schema = {
      "org.orvanta.TokenKey",
      SECRET_SCHEMA_NONE,
      {
          {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

class SecretServiceStore final : public SecretStore {
 public:
  std::optional<std::string> lookup(const std::string& name) override { return find(name).secret; }

  Found find(const std::string& name) override {
    GError* error = nullptr;
    // Blocks until the service answers; the trailing nullptr ends the attribute name/value list.
    gchar* value = secret_password_lookup_sync(token_key_schema(), nullptr, &error, "name",
                                               name.c_str(), nullptr);
    // An error is reported as a store failure, never as a missing secret, so the caller can tell a
    // locked or silent service from an absent key.
    if (error) {
      Found failed{std::nullopt, error->message ? error->message : "unknown error"};
      spdlog::warn("SecretStore: Secret Service lookup failed: {}", failed.error);
      g_error_free(error);
      return failed;
    }
    // A null value without an error means no item matched the name.
    if (!value) return {};
    std::string out(value);
    secret_password_free(value);
    return {std::move(out), {}};
  }

  bool store(const std::string& name, std::string_view secret) override {
    GError* error = nullptr;
    std::string text(secret);
    // Stores into the default collection; an item with the same schema and name attribute is
    // replaced.
    gboolean ok = secret_password_store_sync(token_key_schema(), SECRET_COLLECTION_DEFAULT,
                                             "Orvanta token key", text.c_str(), nullptr, &error,
                                             "name", name.c_str(), nullptr);
    if (error) {
      spdlog::warn("SecretStore: Secret Service store failed: {}", error->message);
      g_error_free(error);
      return false;
    }
    return ok != FALSE;
  }

  std::string kind() const override { return "Secret Service"; }
};

class KeyFileStore final : public SecretStore {
 public:
  explicit KeyFileStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::optional<std::string> lookup(const std::string& name) override { return find(name).secret; }

  Found find(const std::string& name) override {
    // O_NOFOLLOW refuses a symbolic link at the key file's own name instead of reading its target.
    int fd = ::open(file_for(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      // A missing file is the only case reported as no secret; every other open error is a store
      // failure.
      if (errno == ENOENT) return {};
      return {std::nullopt, std::strerror(errno)};
    }
    std::string out;
    char buf[256];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        ::close(fd);
        return {std::nullopt, std::strerror(err)};
      }
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
      // Caps the read at a little over 4096 bytes, so an unexpectedly large file is rejected
      // rather than loaded whole.
      if (out.size() > 4096) {  // a key file is a few dozen bytes: this is not one
        ::close(fd);
        return {std::nullopt, "the key file is too large"};
      }
    }
    ::close(fd);
    return {std::move(out), {}};
  }

  bool store(const std::string& name, std::string_view secret) override {
    if (!make_private_dirs(dir_)) return false;
    // Written beside the final name, then renamed, so a reader never sees a
    // half-written key.
    auto final_path = file_for(name);
    auto tmp_path = final_path;
    tmp_path += ".tmp";
    // Mode 0600 applies only when the file is created; the fchmod also narrows a temp file left
    // over from an earlier attempt.
    int fd = ::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    size_t done = 0;
    while (done < secret.size()) {
      ssize_t n = ::write(fd, secret.data() + done, secret.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        ::unlink(tmp_path.c_str());
        return false;
      }
      done += static_cast<size_t>(n);
    }
    // fsync before rename keeps a crash from leaving an empty file under the final name; a failed
    // fsync or close still removes the temp file.
    bool ok = ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp_path.c_str(), final_path.c_str()) != 0) {
      ::unlink(tmp_path.c_str());
      return false;
    }
    return true;
  }

  std::string kind() const override { return "key file"; }

 private:
  std::filesystem::path file_for(const std::string& name) const { return dir_ / (name + ".key"); }

  static bool make_private_dirs(const std::filesystem::path& dir) {
    std::filesystem::path built;
    // Creates each prefix of the path in turn and ignores EEXIST, so folders that already exist
    // keep their mode and only new ones get 0700.
    for (const auto& part : dir) {
      built /= part;
      if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    // An existing non-directory at the path fails here even though mkdir reported EEXIST.
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  std::filesystem::path dir_;
};

}  // namespace

bool secret_service_available() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return false;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(
      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION), nullptr, &error);
  if (!service) {
    if (error) g_error_free(error);
    return false;
  }
  // A missing or locked default collection would need an interactive prompt
  // to create or unlock; the launcher never blocks on one.
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                       SECRET_COLLECTION_NONE, nullptr, &error);
  // Usable only when the default collection exists and is unlocked; when the alias lookup fails,
  // collection is null and the answer is false.
  bool usable = collection && !secret_collection_get_locked(collection);
  if (error) g_error_free(error);
  if (collection) g_object_unref(collection);
  g_object_unref(service);
  return usable;
}

std::unique_ptr<SecretStore> make_secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

std::unique_ptr<SecretStore> make_key_file_store(std::filesystem::path dir) {
  return std::make_unique<KeyFileStore>(std::move(dir));
}

std::unique_ptr<SecretStore> make_secret_store_of_kind(const std::string& kind) {
  if (kind == "Secret Service") return make_secret_service_store();
  if (kind == "key file") {
    auto data = paths::data_home();
    if (data.empty()) return nullptr;
    return make_key_file_store(data / "orvanta");
  }
  return nullptr;
}

std::unique_ptr<SecretStore> make_default_secret_store() {
  // Availability is checked once, at creation; a service that stops answering later shows up as
  // find errors, not as a switch to key files.
  if (secret_service_available()) return make_secret_service_store();
  auto data = paths::data_home();
  if (data.empty()) return nullptr;
  return make_key_file_store(data / "orvanta");
}

}  // namespace ov
