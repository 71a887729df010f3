// config.json under $XDG_CONFIG_HOME/orvanta, folders 0700 and the file 0600.
#include "ui/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"

namespace ov::ui::config_file {

std::filesystem::path default_path() {
  auto home = paths::config_home();
  if (home.empty()) return {};
  return home / "orvanta" / "config.json";
}

void make_dirs(const std::filesystem::path& dir) {
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    // Walks the path one component at a time. An existing folder (EEXIST, "/" included) is passed
    // over, and the first other failure stops the walk. Mode 0700, less the umask, applies only to
    // folders created here.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

bool replace(const std::filesystem::path& path, const std::string& text) {
  struct stat st {};
  // A missing file passes. An existing path that is neither a regular file nor a symbolic link is
  // refused before anything is written.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return false;
  }
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  // O_NOFOLLOW refuses a temporary path that is a symbolic link. O_CREAT's mode applies only to a
  // new file, hence the fchmod for a leftover one.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  auto fail = [&](const char* what) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    throw WriteError(what);
  };
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written counts as a failure so the loop cannot spin forever.
    if (n <= 0) fail("write failed");
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) fail("sync failed");
  int closed = ::close(fd);
  // Marked closed before the result is checked so fail does not close it a second time.
  fd = -1;
  if (closed != 0) fail("close failed");
  if (::rename(tmp.c_str(), path.c_str()) != 0) fail("rename failed");
  return true;
}

}  // namespace ov::ui::config_file
