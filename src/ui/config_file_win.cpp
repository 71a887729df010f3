// config.json under the roaming AppData known folder, in "Orvanta". The
// folder's and file's access follow the user's profile (no modes to set).
#include "ui/config_file.h"

#include <windows.h>

#include "platform/paths.h"

namespace ov::ui::config_file {
namespace {

// Closes the handle on every exit, including a thrown WriteError. close does nothing on an already
// closed handle and reports whether CloseHandle succeeded, so an explicit close can be checked and
// the destructor then has nothing left to do.
struct FileHandle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~FileHandle() { close(); }
  bool close() {
    if (h == INVALID_HANDLE_VALUE) return true;
    const BOOL ok = ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    return ok != FALSE;
  }
};

}  // namespace

std::filesystem::path default_path() {
  auto home = paths::config_home();
  if (home.empty()) return {};
  return home / "Orvanta" / "config.json";
}

void make_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
}

bool replace(const std::filesystem::path& path, const std::string& text) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  // Only a directory is refused; a missing file passes.
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  FileHandle file;
  // Share mode 0 keeps others from opening the temporary file while it is written, and
  // CREATE_ALWAYS truncates a leftover one.
  file.h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file.h == INVALID_HANDLE_VALUE) return false;
  auto fail = [&](const char* what) {
    file.close();
    ::DeleteFileW(tmp.c_str());
    throw WriteError(what);
  };
  size_t done = 0;
  while (done < text.size()) {
    const size_t left = text.size() - done;
    // WriteFile counts bytes in a DWORD, so the text goes out in pieces of at most 1 GiB; 3 GiB
    // takes three calls.
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD n = 0;
    // Zero bytes written counts as a failure so the loop cannot spin forever.
    if (!::WriteFile(file.h, text.data() + done, chunk, &n, nullptr) || n == 0) fail("write failed");
    done += n;
  }
  if (!::FlushFileBuffers(file.h)) fail("flush failed");
  if (!file.close()) fail("close failed");
  // WRITE_THROUGH makes the move return only once it has reached the disk.
  if (!::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail("replace failed");
  }
  return true;
}

}  // namespace ov::ui::config_file
