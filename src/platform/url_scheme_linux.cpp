#include "platform/url_scheme.h"

#include "ov_icon_svg.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace ov {
namespace url_scheme {
namespace {

namespace fs = std::filesystem;

// The code's number, a colon, then the generic category's message for it.
std::string error_text(int code) { return std::to_string(code) + ": " + std::generic_category().message(code); }

// The lead byte fixes the length (2, 3 or 4) and the top bits of the code point, and each
// continuation byte must be 10xxxxxx and adds six bits. E.g. C0 80 decodes to 0 in two bytes and
// is rejected as overlong, and ED A0 80 decodes to U+D800 and is rejected as a surrogate.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

// Reads the whole file; 0 or an errno value.
int read_all(const fs::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  out.clear();
  char buf[16384];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

// Loops because write may take only part of the buffer. On failure errno stays as write set it,
// and replace_file_with_text returns it.
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes a file beside `dest` and renames it over `dest`, so that `dest` is
// either the old file or the complete new one, and a process running the old
// file keeps its (now unlinked) copy. `fill` writes the content into the
// descriptor. Returns 0 or an errno value.
template <typename Fill>
int replace_file(const fs::path& dest, mode_t mode, Fill&& fill) {
  // The hidden temporary sits in dest's own folder, so the rename stays on one file system.
  // mkostemp rewrites the six X in place and needs a writable NUL-terminated buffer, hence the
  // vector.
  std::string tmpl = (dest.parent_path() / ("." + dest.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  // The first error wins: later steps run only while err is 0, except close, which always runs.
  // fsync comes before the rename, so the content is on disk before it takes dest's name.
  int err = fill(fd);
  if (err == 0 && ::fchmod(fd, mode) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(name.data(), dest.c_str()) != 0) err = errno;
  // On any failure the temporary file is removed and dest is left as it was.
  if (err != 0) ::unlink(name.data());
  return err;
}

int replace_file_with_text(const fs::path& dest, std::string_view text, mode_t mode) {
  return replace_file(dest, mode, [&](int fd) { return write_all(fd, text.data(), text.size()) ? 0 : errno; });
}

// True when `dest` already holds exactly the bytes and mode of `in`.
bool same_content(int in, const struct stat& in_st, const fs::path& dest) {
  const int fd = ::open(dest.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // A differing size or permission bits settles the answer before any byte is read.
  bool same = ::fstat(fd, &st) == 0 && st.st_size == in_st.st_size && (st.st_mode & 0777) == (in_st.st_mode & 0777);
  // Compared in 1 MiB chunks at equal offsets. pread leaves in's file position at its start, where
  // copy_program's later read begins.
  std::vector<char> a(1 << 20), b(1 << 20);
  for (off_t off = 0; same && off < in_st.st_size;) {
    const ssize_t n = ::pread(in, a.data(), a.size(), off);
    if (n <= 0) {
      same = false;
      break;
    }
    size_t got = 0;
    // The destination may return fewer bytes than asked, so it is read until the chunk is full.
    // End of file or an error leaves got below n, which counts as different.
    while (got < static_cast<size_t>(n)) {
      const ssize_t m = ::pread(fd, b.data() + got, static_cast<size_t>(n) - got, off + static_cast<off_t>(got));
      if (m <= 0) break;
      got += static_cast<size_t>(m);
    }
    same = got == static_cast<size_t>(n) && std::memcmp(a.data(), b.data(), got) == 0;
    off += n;
  }
  ::close(fd);
  return same;
}

// The installed copy: the running program's bytes, execute bits kept. A copy
// that already holds the same bytes is left as it is (no rewrite at every start).
int copy_program(const fs::path& from, const fs::path& dest) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  if (same_content(in, st, dest)) {
    ::close(in);
    return 0;
  }
  const int err = replace_file(dest, st.st_mode & 0777, [&](int out) {
    std::vector<char> buf(1 << 20);
    while (true) {
      const ssize_t n = ::read(in, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return 0;
      if (!write_all(out, buf.data(), static_cast<size_t>(n))) return errno;
    }
  });
  ::close(in);
  return err;
}

// Same file: equal paths, or two names of one file (a symlinked data folder).
bool same_file(const fs::path& a, const fs::path& b) {
  // Lexical comparison covers paths that do not exist yet. fs::equivalent catches two names of one
  // existing file, and any error from it, such as a missing copy, counts as not the same.
  if (a.lexically_normal() == b.lexically_normal()) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

std::string find_tool(const std::string& name) {
  // A name with a slash is only checked for execute permission, not searched for.
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* env = std::getenv("PATH");
  std::string_view path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    // Empty PATH entries are skipped; e.g. "/opt/x:/usr/bin" tries /opt/x/<name> and then
    // /usr/bin/<name>.
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return {};
}

// Runs the tool on the applications folder with an argument vector (no
// shell), output to /dev/null. True when it exits with status 0.
bool run_desktop_database(const std::string& tool, const fs::path& apps, std::chrono::milliseconds timeout) {
  const std::string exe = find_tool(tool);
  if (exe.empty()) {
    spdlog::debug("register_url_scheme: {} not found, MIME cache not refreshed", tool);
    return false;
  }
  // All three standard streams of the child are /dev/null, so the tool neither reads this
  // program's input nor writes into its output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string arg0 = exe, quiet = "-q", dir = apps.string();
  char* argv[] = {arg0.data(), quiet.data(), dir.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, hence rc goes to error_text.
  const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    spdlog::warn("register_url_scheme: {} failed ({})", tool, error_text(rc));
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    // WNOHANG returns 0 while the child runs, so the loop polls every 5 ms and can stop at the
    // deadline; EINTR just polls again.
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      spdlog::warn("register_url_scheme: {} failed ({})", tool, error_text(errno));
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      spdlog::warn("register_url_scheme: {} failed (stopped after {} ms)", tool, timeout.count());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status)) {
    spdlog::warn("register_url_scheme: {} failed (exit status {})", tool, WEXITSTATUS(status));
  } else {
    spdlog::warn("register_url_scheme: {} failed (signal {})", tool, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  return false;
}

// Sets the default handler in mimeapps.list without disturbing the rest.
bool set_default(const fs::path& config_home) {
  std::error_code ec;
  fs::path file = config_home / "mimeapps.list";
  // A symlinked list (kept with the user's dotfiles) is edited where it points.
  if (fs::is_symlink(file, ec)) {
    const fs::path real = fs::canonical(file, ec);
    if (!ec) file = real;
  }
  std::string text;
  // A new list gets 0644; an existing one keeps its permission bits through the rewrite.
  mode_t mode = 0644;
  const int rerr = read_all(file, text);
  if (rerr == 0) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) mode = st.st_mode & 0777;
  } else if (rerr != ENOENT) {
    spdlog::warn("register_url_scheme: could not update {} ({})", file.string(), error_text(rerr));
    return false;
  } else {
    fs::create_directories(file.parent_path(), ec);
  }
  const auto edited = with_default_handler(text, kMimeType, kDesktopId);
  if (!edited) {
    spdlog::warn("register_url_scheme: {} cannot be parsed — left unchanged", file.string());
    return false;
  }
  // A list that already names the entry is not rewritten. A missing file is always written, since
  // the edited text is never empty.
  if (rerr == 0 && *edited == text) return true;
  if (const int werr = replace_file_with_text(file, *edited, mode); werr != 0) {
    spdlog::warn("register_url_scheme: could not update {} ({})", file.string(), error_text(werr));
    return false;
  }
  return true;
}

// The scalable icon the desktop entry names, in the user's icon theme folder.
void install_user_icon(const fs::path& data_home) {
  const fs::path dir = data_home / "icons" / "hicolor" / "scalable" / "apps";
  const fs::path file = dir / "orvanta.svg";
  const std::string_view svg(reinterpret_cast<const char*>(kIconSvg), kIconSvg_size);
  std::string current;
  // The icon is rewritten only when its bytes differ from kIconSvg.
  if (read_all(file, current) == 0 && current == svg) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (const int err = replace_file_with_text(file, svg, 0644); err != 0) {
    spdlog::warn("register_url_scheme: could not write the icon {} ({})", file.string(), error_text(err));
  }
}

bool is_reserved(char c) {
  // strchr also matches the string's terminating NUL when c is '\0', so the extra test keeps NUL
  // out of the reserved set.
  return std::strchr(" \t\n\r\"'\\><~|&;$*?#()`", c) != nullptr && c != '\0';
}

}  // namespace

std::optional<std::string> exec_argument(std::string_view arg) {
  if (!valid_utf8(arg)) return std::nullopt;
  // An empty argument is quoted so it still shows as "" on the Exec line.
  bool quote = arg.empty();
  for (char c : arg) {
    const auto u = static_cast<unsigned char>(c);
    // Tab, newline and carriage return pass; they are reserved, so they force quotes and are
    // escaped at the string-value level below.
    if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F) return std::nullopt;
    if (is_reserved(c)) quote = true;
  }
  // Argument level: double quotes, with " ` $ \ escaped inside; "%%" for "%".
  std::string argument;
  // E.g. /home/a b/x%y holds a space and becomes "/home/a b/x%%y" in quotes. The path a\b gives
  // "a\\b" here and "a\\\\b" after the string-value escapes.
  if (quote) argument += '"';
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
    // A literal % is doubled even unquoted, because the entry reader takes % as the start of a
    // field code such as %u.
    if (c == '%') argument += '%';
    argument += c;
  }
  if (quote) argument += '"';
  // String-value level, undone first by a reader: \\ \n \t \r.
  std::string value;
  for (char c : argument) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::optional<std::string> desktop_entry(const fs::path& target) {
  const auto exec = exec_argument(target.string());
  if (!exec) return std::nullopt;
  // %u hands the clicked link to the program. MimeType ties the entry to kMimeType, which
  // set_default then points at this entry.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Orvanta\n"
         "Comment=Rent a gaming PC by the hour and play it here\n"
         "Exec=" +
         *exec +
         " %u\n"
         "Icon=orvanta\n"
         "Terminal=false\n"
         "NoDisplay=false\n"
         "Categories=Game;\n"
         "MimeType=" +
         std::string(kMimeType) + ";\n";
}

std::optional<std::string> with_default_handler(std::string_view text, std::string_view mime,
                                                 std::string_view desktop_id) {
  if (!valid_utf8(text)) return std::nullopt;
  struct Line {
    std::string_view raw;  // without the newline
    bool default_group = false;
    bool key_line = false;
    bool ours = false;  // the mime's line in [Default Applications]
  };
  std::vector<Line> lines;
  // Splits on '\n' only, so a final newline adds no empty line and CRLF lines keep '\r' in raw;
  // e.g. "a\nb\n" and "a\nb" both give two lines.
  for (size_t pos = 0; pos < text.size();) {
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    lines.push_back({text.substr(pos, end - pos)});
    pos = end + 1;
  }
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  };
  bool in_group = false, in_default = false;
  for (Line& line : lines) {
    const std::string_view s = trim(line.raw);
    // Blank and comment lines take the current group's flag, so they count as inside [Default
    // Applications] when the insertion point is chosen.
    if (s.empty() || s.front() == '#') {
      line.default_group = in_default;
      continue;
    }
    if (s.front() == '[') {
      // A header needs a name of at least one character and no inner brackets; otherwise the whole
      // text is refused and left unchanged.
      if (s.size() < 3 || s.back() != ']') return std::nullopt;
      const std::string_view name = s.substr(1, s.size() - 2);
      if (name.find_first_of("[]") != std::string_view::npos) return std::nullopt;
      in_group = true;
      in_default = name == "Default Applications";
      line.default_group = in_default;
      continue;
    }
    const size_t eq = s.find('=');
    // A key line needs '=', a non-empty key and a group before it; a key above every header fails
    // the parse.
    if (eq == std::string_view::npos || !in_group || trim(s.substr(0, eq)).empty()) return std::nullopt;
    line.default_group = in_default;
    line.key_line = true;
    // The key is trimmed first, so "x-scheme-handler/orvanta = old.desktop" matches too.
    line.ours = in_default && trim(s.substr(0, eq)) == mime;
  }

  const std::string entry = std::string(mime) + "=" + std::string(desktop_id);
  // A line that ended in '\r' gets its new entry with '\r', keeping CRLF files consistent.
  auto with_cr = [](std::string_view raw, const std::string& body) {
    return !raw.empty() && raw.back() == '\r' ? body + "\r" : body;
  };
  bool replaced = false;
  // When the mime already has a line in the group, every such line is rewritten in place and
  // nothing is inserted.
  for (const Line& line : lines) replaced = replaced || line.ours;
  // Where a new line goes: after the last key of the first [Default
  // Applications] group, or after its header when it has no keys.
  size_t insert_after = lines.size();
  if (!replaced) {
    // Takes the last header or key line of the first default group; the first non-default line
    // after a match ends the search. E.g. "[Default Applications]\ntext/html=b.desktop\n\n[Added
    // Associations]\n" gives 1, so the entry goes between the html line and the blank line.
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!lines[i].default_group) {
        if (insert_after != lines.size()) break;
        continue;
      }
      const std::string_view s = trim(lines[i].raw);
      if (!s.empty() && (s.front() == '[' || lines[i].key_line)) insert_after = i;
    }
  }

  std::string out;
  out.reserve(text.size() + entry.size() + 32);
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool last = i + 1 == lines.size();
    // Only the last line can lack a newline, when the text did not end with one.
    const bool had_newline = !last || (!text.empty() && text.back() == '\n');
    if (lines[i].ours) {
      out += with_cr(lines[i].raw, entry);
    } else {
      out += lines[i].raw;
    }
    if (had_newline) out += '\n';
    if (i == insert_after) {
      // After a final line without a newline, the newline goes before the entry and none after it,
      // keeping that shape.
      if (!had_newline) out += '\n';
      out += with_cr(lines[i].raw, entry);
      if (had_newline) out += '\n';
    }
  }
  // No [Default Applications] group: one is appended after a blank line, or alone when the text is
  // empty.
  if (!replaced && insert_after == lines.size()) {
    if (!out.empty() && out.back() != '\n') out += '\n';
    if (!out.empty()) out += '\n';
    out += "[Default Applications]\n" + entry + "\n";
  }
  return out;
}

Outcome register_with(const Context& ctx) {
  Outcome out;
  out.target = ctx.running;
  // Without a data folder there is nowhere for the entry, so the emptied target reports that
  // nothing was registered.
  if (ctx.data_home.empty()) {
    spdlog::warn(
        "register_url_scheme: no XDG data folder (neither XDG_DATA_HOME nor HOME is set) — nothing registered");
    out.target.clear();
    return out;
  }
  // E.g. running /usr/bin/orvanta with system_bin /usr/bin is a package install;
  // /home/u/Downloads/orvanta is not. An empty system_bin turns the check off.
  const bool package_install =
      !ctx.system_bin.empty() && ctx.running.parent_path().lexically_normal() == ctx.system_bin.lexically_normal();
  std::error_code ec;
  if (!package_install) {
    const fs::path installed = ctx.data_home / "orvanta" / "orvanta";
    // Already running from the installed copy: no copy onto itself.
    if (same_file(ctx.running, installed)) {
      out.target = installed;
    } else {
      fs::create_directories(installed.parent_path(), ec);  // an existing folder is fine
      // In production the bytes come from /proc/self/exe, not from the running path.
      const fs::path& from = ctx.running_file.empty() ? ctx.running : ctx.running_file;
      if (const int err = copy_program(from, installed); err == 0) {
        spdlog::info("register_url_scheme: refreshed installed copy at {}", installed.string());
        out.target = installed;
        out.copied = true;
      } else {
        spdlog::warn("register_url_scheme: failed to refresh installed copy at {} ({})", installed.string(),
                     error_text(err));
      }
    }
  }

  const auto entry = desktop_entry(out.target);
  if (!entry) {
    spdlog::warn("register_url_scheme: {} cannot be written in a desktop entry (not UTF-8 text) — nothing registered",
                 out.target.string());
    out.target.clear();
    return out;
  }
  const fs::path apps = ctx.data_home / "applications";
  const fs::path entry_file = apps / kDesktopId;
  // Errors from create_directories are not checked here; a failure shows up when the entry file
  // cannot be written.
  fs::create_directories(apps, ec);
  if (const int err = replace_file_with_text(entry_file, *entry, 0644); err != 0) {
    spdlog::warn("register_url_scheme: could not open/create {} ({})", entry_file.string(), error_text(err));
    out.target.clear();
    return out;
  }
  out.entry_written = true;
  // The package installs the icon system-wide; a per-user one would shadow it.
  if (!package_install) install_user_icon(ctx.data_home);

  if (ctx.config_home.empty()) {
    spdlog::warn("register_url_scheme: no XDG config folder (neither XDG_CONFIG_HOME nor HOME is set) — "
                 "default handler not set");
  } else {
    out.default_set = set_default(ctx.config_home);
  }
  // An empty tool name leaves the cache alone and database_updated false.
  if (!ctx.desktop_database_tool.empty()) {
    out.database_updated = run_desktop_database(ctx.desktop_database_tool, apps, ctx.tool_timeout);
  }
  // Reached whenever the entry was written, even when setting the default or refreshing the cache
  // failed.
  spdlog::info("URL scheme orvanta:// registered -> {}", out.target.string());
  return out;
}

}  // namespace url_scheme

void register_url_scheme() {
  // Any exception from the path or filesystem code is logged and ends registration, so start-up
  // goes on.
  try {
    std::vector<char> buf(4096);
    ssize_t n = 0;
    while (true) {
      // readlink writes no NUL and cuts long targets silently, so a result that fills the buffer
      // may be cut; the buffer doubles (4096, 8192, ...) until the path fits.
      n = ::readlink("/proc/self/exe", buf.data(), buf.size());
      if (n < 0 || static_cast<size_t>(n) < buf.size()) break;
      buf.resize(buf.size() * 2);
    }
    if (n < 0) {
      spdlog::warn("register_url_scheme: readlink(/proc/self/exe) failed ({})", url_scheme::error_text(errno));
      return;
    }
    url_scheme::Context ctx;
    ctx.running = std::filesystem::path(std::string(buf.data(), static_cast<size_t>(n)));
    ctx.running_file = "/proc/self/exe";  // readable even when the file was moved or deleted
    ctx.data_home = paths::data_home();
    ctx.config_home = paths::config_home();
    url_scheme::register_with(ctx);
  } catch (const std::exception& e) {
    spdlog::warn("register_url_scheme: skipped ({})", e.what());
  } catch (...) {
    spdlog::warn("register_url_scheme: skipped");
  }
}

}  // namespace ov
