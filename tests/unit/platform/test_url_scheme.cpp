#include "platform/url_scheme.h"

#include "log_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ov::url_scheme {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the parent folders, truncates and writes the text, then sets the mode exactly rather
// than through the umask; the temporary ofstream is flushed and closed at the end of its
// statement, before the mode is set.
void spit(const fs::path& p, const std::string& text,
          fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(p, perms);
}

// Mode 0755; the tests compare modes after masking with perms::all, so only these bits count.
const fs::perms kExec = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec;

// ---------------------------------------------------------------- Exec quoting

TEST(ExecArgument, QuotesAndEscapesByTheDesktopEntryRules) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"/usr/bin/orvanta", "/usr/bin/orvanta"},
      {"/home/ann/.local/share/orvanta/orvanta", "/home/ann/.local/share/orvanta/orvanta"},
      {"/home/a b/orvanta", R"("/home/a b/orvanta")"},
      {"/tmp/it's/orvanta", R"("/tmp/it's/orvanta")"},
      // Inside quotes a double quote is \" ; the string-value level doubles the backslash.
      {R"(/tmp/say "hi"/orvanta)", R"("/tmp/say \\"hi\\"/orvanta")"},
      // A literal backslash takes four backslashes in the file.
      {R"(/tmp/back\slash)", R"("/tmp/back\\\\slash")"},
      {"/tmp/$HOME/orvanta", R"("/tmp/\\$HOME/orvanta")"},
      {"/tmp/tick`/orvanta", R"("/tmp/tick\\`/orvanta")"},
      {"/tmp/100%/orvanta", "/tmp/100%%/orvanta"},
      {"/tmp/50% off/orvanta", R"("/tmp/50%% off/orvanta")"},
      {"/tmp/%u/orvanta", "/tmp/%%u/orvanta"},
      {"/tmp/a&b;c|d/orvanta", R"("/tmp/a&b;c|d/orvanta")"},
      {"/tmp/~x/(y)*?#<>/orvanta", R"("/tmp/~x/(y)*?#<>/orvanta")"},
      {"/tmp/Привет/игры/orvanta", "/tmp/Привет/игры/orvanta"},
      {"/tmp/日本 語/orvanta", R"("/tmp/日本 語/orvanta")"},
      {"/tmp/tab\there", R"("/tmp/tab\there")"},
      {"/tmp/line\nbreak", R"("/tmp/line\nbreak")"},
      {"/tmp/a=b,c/orvanta", "/tmp/a=b,c/orvanta"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    const auto got = exec_argument(c.in);
    // ASSERT stops at the first refused input, since dereferencing an empty result below would be
    // undefined.
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

TEST(ExecArgument, RefusesTextADesktopEntryCannotHold) {
  // Each input is invalid UTF-8 or holds a control byte (0x01, DEL, or a NUL kept in by the
  // length-taking constructor); unlike tab and newline, these are refused rather than escaped.
  for (std::string bad : {std::string("/tmp/\xff\xfe/orvanta"), std::string("/tmp/\xc0\xaf"),  // overlong '/'
                          std::string("/tmp/\xed\xa0\x80"),                                   // a surrogate
                          std::string("/tmp/\xe2\x82"),                                       // cut short
                          std::string("/tmp/\x01/orvanta"), std::string("/tmp/\x7f"),
                          std::string("/tmp/nul\0x", 10)}) {
    EXPECT_FALSE(exec_argument(bad).has_value()) << bad;
  }
}

// The entry made for /usr/bin/orvanta must equal the packaged data/orvanta.desktop byte for byte,
// so changing one without the other fails here; most expected lines carry their leading newline so
// each match starts a line.
TEST(DesktopEntry, PackagedEntryIsTheOneTheRegistrationWritesForUsrBin) {
  const auto entry = desktop_entry("/usr/bin/orvanta");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(*entry, slurp(fs::path(OV_SOURCE_DIR) / "data" / "orvanta.desktop"));
  for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Orvanta\n", "\nComment=",
                           "\nExec=/usr/bin/orvanta %u\n", "\nIcon=orvanta\n", "\nTerminal=false\n",
                           "\nNoDisplay=false\n", "\nCategories=Game;\n", "\nMimeType=x-scheme-handler/orvanta;\n"}) {
    EXPECT_NE(entry->find(line), std::string::npos) << line;
  }
  // A path the Exec quoting refuses makes the whole entry refused.
  EXPECT_FALSE(desktop_entry("/tmp/\xff/orvanta").has_value());
}

// ------------------------------------------------------------ mimeapps.list

constexpr const char* kOurs = "x-scheme-handler/orvanta=orvanta.desktop";

// The handler line is replaced in every [Default Applications] group, ignoring spaces around '=',
// or else appended after the group's last key line, before the blank lines and comments that lead
// into the next group, or else the group is added at the end, after a blank line when other groups
// exist. New lines follow the file's CRLF or LF endings, and a missing final newline stays
// missing.
TEST(MimeappsList, EditedNotReplaced) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string ours = kOurs;
  const std::vector<Case> cases = {
      {"empty file", "", "[Default Applications]\n" + ours + "\n"},
      {"group added after other groups",
       "# my handlers\n[Added Associations]\nimage/png=eog.desktop;\n",
       "# my handlers\n[Added Associations]\nimage/png=eog.desktop;\n\n[Default Applications]\n" + ours + "\n"},
      {"line added after the group's last key, comments and later groups kept",
       "# top comment\n[Added Associations]\nx-scheme-handler/orvanta=other.desktop;\n\n[Default Applications]\n"
       "# keep me\ntext/html=firefox.desktop\nx-scheme-handler/https=firefox.desktop\n\n# about removed\n"
       "[Removed Associations]\ntext/plain=gedit.desktop;\n",
       "# top comment\n[Added Associations]\nx-scheme-handler/orvanta=other.desktop;\n\n[Default Applications]\n"
       "# keep me\ntext/html=firefox.desktop\nx-scheme-handler/https=firefox.desktop\n" +
           ours +
           "\n\n# about removed\n"
           "[Removed Associations]\ntext/plain=gedit.desktop;\n"},
      {"existing line replaced in place",
       "[Default Applications]\nx-scheme-handler/orvanta=stale.desktop;old.desktop;\ntext/html=firefox.desktop\n",
       "[Default Applications]\n" + ours + "\ntext/html=firefox.desktop\n"},
      {"spaces around the equals sign", "[Default Applications]\n  x-scheme-handler/orvanta = stale.desktop\n",
       "[Default Applications]\n" + ours + "\n"},
      {"a longer key is another type", "[Default Applications]\nx-scheme-handler/orvantax=x.desktop\n",
       "[Default Applications]\nx-scheme-handler/orvantax=x.desktop\n" + ours + "\n"},
      {"group without keys", "[Default Applications]\n", "[Default Applications]\n" + ours + "\n"},
      {"no final newline kept", "[Default Applications]\ntext/html=firefox.desktop",
       "[Default Applications]\ntext/html=firefox.desktop\n" + ours},
      {"CRLF lines", "[Default Applications]\r\ntext/html=firefox.desktop\r\n",
       "[Default Applications]\r\ntext/html=firefox.desktop\r\n" + ours + "\r\n"},
      {"the line in every [Default Applications] group",
       "[Default Applications]\nx-scheme-handler/orvanta=a.desktop\n[Default Applications]\n"
       "x-scheme-handler/orvanta=b.desktop\n",
       "[Default Applications]\n" + ours + "\n[Default Applications]\n" + ours + "\n"},
      {"already the default: unchanged", "# c\n[Default Applications]\n" + ours + "\n",
       "# c\n[Default Applications]\n" + ours + "\n"},
      {"non-ASCII values kept", "[Default Applications]\ntext/x-заметка=редактор.desktop\n",
       "[Default Applications]\ntext/x-заметка=редактор.desktop\n" + ours + "\n"},
  };
  // A second application to its own output must return the same text, so an already registered
  // file is left byte for byte.
  for (const auto& c : cases) {
    const auto got = with_default_handler(c.in, kMimeType, kDesktopId);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.out) << c.name;
    // Applying it again changes nothing.
    EXPECT_EQ(with_default_handler(*got, kMimeType, kDesktopId), *got) << c.name;
  }
}

TEST(MimeappsList, DamagedFileIsNotParsed) {
  // Each input breaks the key-file form: text outside any group, an unclosed or malformed header,
  // an empty group name, a key with no name, or a value that is not UTF-8; no result is returned
  // for any of them.
  for (const std::string& bad : {
           std::string("this is not a key file\n"),
           std::string("text/html=firefox.desktop\n[Default Applications]\n"),  // key before any group
           std::string("[Default Applications\nx=y\n"),
           std::string("[Default]Applications]\n"),
           std::string("[]\n"),
           std::string("[Default Applications]\n=orphan value\n"),
           std::string("[Default Applications]\ntext/html=\xff\xfe\n"),
       }) {
    EXPECT_FALSE(with_default_handler(bad, kMimeType, kDesktopId).has_value()) << bad;
  }
}

// ------------------------------------------------------------ registration

class Registration : public ::testing::Test {
 protected:
  // Builds the tree under a new mkdtemp folder: an executable "program v1" under Downloads as the
  // running program, and data, config and system bin folders inside the tree. The Context is reset
  // first because table rows call SetUp again on the same fixture, where fields set by an earlier
  // row would otherwise remain.
  void SetUp() override {
    char tmpl[] = "/tmp/ov-url-scheme-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setup_ = Context{};
    program_ = root_ / "Downloads" / "orvanta";
    spit(program_, "program v1", kExec);
    setup_.running = program_;
    setup_.data_home = root_ / "data";
    setup_.config_home = root_ / "config";
    setup_.system_bin = root_ / "usr" / "bin";
    // No tool path; the DesktopDatabase tests set their own.
    setup_.desktop_database_tool.clear();
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form does not throw on a missing tree; table loops also call this before
    // SetUp to remove the previous row's tree.
    fs::remove_all(root_, ec);
  }

  // Where the tests expect the per-user copy, the desktop entry and the user's mimeapps.list, all
  // derived from the current Context so rows that move the folders follow.
  fs::path installed() const { return setup_.data_home / "orvanta" / "orvanta"; }
  fs::path entry() const { return setup_.data_home / "applications" / "orvanta.desktop"; }
  fs::path mimeapps() const { return setup_.config_home / "mimeapps.list"; }
  std::string exec_line() const {
    std::istringstream in(slurp(entry()));
    for (std::string line; std::getline(in, line);) {
      // rfind from position 0 matches only at the start, so this returns the first line that
      // begins with "Exec=", or an empty string when the entry is missing or has none.
      if (line.rfind("Exec=", 0) == 0) return line;
    }
    return {};
  }
  // Files other than `keep` in a folder (left-over temporary files).
  static std::vector<std::string> others(const fs::path& dir, const std::string& keep) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code form yields no entries for a missing folder, so an absent folder counts as
    // having no leftovers.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.path().filename() != keep) out.push_back(e.path().filename().string());
    }
    return out;
  }

  // The temporary tree, the running program's path (rows may move it into the system bin folder)
  // and the Context handed to register_with.
  fs::path root_;
  fs::path program_;
  Context setup_;
};

// Re-exposes the protected helpers publicly and hands out references to program_ and root_, so the
// table's lambdas, which are not members, can use them.
class Scenarios : public Registration {
 public:
  fs::path& program() { return program_; }
  fs::path& root() { return root_; }
  using Registration::entry;
  using Registration::exec_line;
  using Registration::installed;
  using Registration::mimeapps;
  using Registration::others;
};

// One start of the program: what is on disk before, what must hold after.
struct Scenario {
  const char* name;
  // Changes the files on disk and the Context before the call.
  std::function<void(Scenarios&, Context&)> arrange;
  // Sees the Outcome and the log captured during that one call only.
  std::function<void(Scenarios&, const Outcome&, test::LogCapture&)> check;
};

TEST_F(Scenarios, Table) {
  const std::string ours = kOurs;
  const std::vector<Scenario> table = {
      {"fresh start: copy installed, entry and default written",
       [](Scenarios&, Context&) {},
       [&](Scenarios& r, const Outcome& o, test::LogCapture& log) {
         auto& s = r;
         EXPECT_TRUE(o.copied);
         EXPECT_EQ(o.target, s.installed());
         EXPECT_EQ(slurp(s.installed()), "program v1");
         // Masking with perms::all drops the non-permission bits, so only 0755 is compared.
         EXPECT_EQ(fs::status(s.installed()).permissions() & fs::perms::all, kExec);
         EXPECT_EQ(s.exec_line(), "Exec=" + s.installed().string() + " %u");
         EXPECT_EQ(slurp(s.mimeapps()), "[Default Applications]\n" + ours + "\n");
         EXPECT_TRUE(o.entry_written && o.default_set);
         // The icon goes to icons/hicolor/scalable/apps under the data folder, two levels above
         // the copy, and must hold SVG text.
         EXPECT_NE(slurp(s.installed().parent_path().parent_path() / "icons/hicolor/scalable/apps/orvanta.svg")
                       .find("<svg"),
                   std::string::npos);
         EXPECT_EQ(log.count("[info] register_url_scheme: refreshed installed copy at " + s.installed().string()), 1);
         EXPECT_EQ(log.count("[info] URL scheme orvanta:// registered -> " + s.installed().string()), 1);
         EXPECT_EQ(log.count("[warning]"), 0) << log.text();
       }},
      {"started from the installed copy: nothing copied, one info line",
       [](Scenarios& r, Context& s) {
         auto& sc = r;
         spit(sc.installed(), "installed program", kExec);
         // The program runs from the installed copy, so nothing is copied and the only info line
         // is the registration one.
         s.running = sc.installed();
       },
       [](Scenarios& r, const Outcome& o, test::LogCapture& log) {
         auto& s = r;
         EXPECT_FALSE(o.copied);
         EXPECT_EQ(o.target, s.installed());
         EXPECT_EQ(slurp(s.installed()), "installed program");
         EXPECT_EQ(s.exec_line(), "Exec=" + s.installed().string() + " %u");
         EXPECT_EQ(log.count("[info]"), 1) << log.text();
         EXPECT_EQ(log.count("[info] URL scheme orvanta:// registered -> " + s.installed().string()), 1);
       }},
      {"data folder cannot be created: no copy, nothing registered, start-up goes on",
       [](Scenarios& r, Context& s) {
         auto& sc = r;
         spit(sc.root() / "not-a-folder", "a file");  // also stops root, unlike permissions
         s.data_home = sc.root() / "not-a-folder" / "data";
       },
       [](Scenarios& r, const Outcome& o, test::LogCapture& log) {
         auto& s = r;
         EXPECT_FALSE(o.copied);
         EXPECT_FALSE(o.entry_written);
         EXPECT_TRUE(o.target.empty());
         // The warning carries the errno and its text; ENOTDIR comes from the regular file on the
         // folder's path.
         EXPECT_EQ(log.count("[warning] register_url_scheme: failed to refresh installed copy at " +
                             (s.root() / "not-a-folder/data/orvanta/orvanta").string() + " (20: Not a directory)"),
                   1)
             << log.text();
         EXPECT_EQ(log.count("[warning] register_url_scheme: could not open/create " +
                             (s.root() / "not-a-folder/data/applications/orvanta.desktop").string()),
                   1)
             << log.text();
         EXPECT_FALSE(fs::exists(s.mimeapps()));  // no default pointing at a missing entry
         // No registration line at all when the entry could not be written.
         EXPECT_EQ(log.count("registered ->"), 0);
       }},
      {"existing mimeapps.list: other handlers and comments kept byte for byte",
       [](Scenarios& r, Context&) {
         auto& sc = r;
         // spit gives this file mode 0600, which the check later expects unchanged.
         spit(sc.mimeapps(),
              "# managed by hand\n[Default Applications]\ntext/html=firefox.desktop\n"
              "x-scheme-handler/orvanta=old-orvanta.desktop\n\n[Added Associations]\nimage/png=eog.desktop;\n");
       },
       [&](Scenarios& r, const Outcome& o, test::LogCapture&) {
         auto& s = r;
         EXPECT_TRUE(o.default_set);
         EXPECT_EQ(slurp(s.mimeapps()), "# managed by hand\n[Default Applications]\ntext/html=firefox.desktop\n" +
                                            ours + "\n\n[Added Associations]\nimage/png=eog.desktop;\n");
         EXPECT_EQ(fs::status(s.mimeapps()).permissions() & fs::perms::all,
                   fs::perms::owner_read | fs::perms::owner_write);  // the user's mode kept
       }},
      {"paths with spaces, quotes and a percent sign quoted in the Exec line",
       [](Scenarios& r, Context& s) {
         auto& sc = r;
         // The folder name holds an apostrophe, double quotes and a percent sign.
         s.data_home = sc.root() / "Ann's \"games\" 100%" / "share";
       },
       [](Scenarios& r, const Outcome& o, test::LogCapture&) {
         auto& s = r;
         ASSERT_TRUE(o.copied);
         // The whole path is in double quotes, each " is written \\" (the escape's backslash
         // doubled), % becomes %% and the apostrophe stays as is.
         EXPECT_EQ(s.exec_line(),
                   "Exec=\"" + s.root().string() + "/Ann's \\\\\"games\\\\\" 100%%/share/orvanta/orvanta\" %u");
       }},
      {"damaged mimeapps.list left alone and logged; the entry is still written",
       [](Scenarios& r, Context&) {
         // An unclosed group header makes the file unparsable.
         spit(r.mimeapps(), "[Default Applications\nthis is not a key file\n");
       },
       [](Scenarios& r, const Outcome& o, test::LogCapture& log) {
         auto& s = r;
         EXPECT_TRUE(o.entry_written);
         EXPECT_FALSE(o.default_set);
         EXPECT_EQ(slurp(s.mimeapps()), "[Default Applications\nthis is not a key file\n");
         EXPECT_EQ(log.count("[warning] register_url_scheme: " + s.mimeapps().string() +
                             " cannot be parsed — left unchanged"),
                   1)
             << log.text();
         // No temporary file is left beside mimeapps.list when the edit is abandoned.
         EXPECT_TRUE(s.others(s.mimeapps().parent_path(), "mimeapps.list").empty());
       }},
      {"unreadable mimeapps.list left alone and logged",
       [](Scenarios& r, Context&) { fs::create_directories(r.mimeapps()); },
       [](Scenarios& r, const Outcome& o, test::LogCapture& log) {
         auto& s = r;
         EXPECT_FALSE(o.default_set);
         // A folder in the place of mimeapps.list cannot be read as a file; it must still be there
         // afterwards.
         EXPECT_TRUE(fs::is_directory(s.mimeapps()));
         EXPECT_EQ(log.count("[warning] register_url_scheme: could not update " + s.mimeapps().string()), 1)
             << log.text();
         // The registration still completes without the default.
         EXPECT_EQ(log.count("registered ->"), 1);
       }},
      {"symlinked mimeapps.list edited where it points, the link kept",
       [](Scenarios& r, Context&) {
         auto& sc = r;
         spit(sc.root() / "dotfiles" / "mimeapps.list", "[Default Applications]\ntext/html=firefox.desktop\n");
         fs::create_directories(sc.mimeapps().parent_path());
         // mimeapps.list is a symlink into a dotfiles folder.
         fs::create_symlink(sc.root() / "dotfiles" / "mimeapps.list", sc.mimeapps());
       },
       [&](Scenarios& r, const Outcome& o, test::LogCapture&) {
         auto& s = r;
         EXPECT_TRUE(o.default_set);
         // The link itself survives, so the new text goes to its target rather than a regular file
         // replacing the link.
         EXPECT_TRUE(fs::is_symlink(s.mimeapps()));
         EXPECT_EQ(slurp(s.root() / "dotfiles" / "mimeapps.list"),
                   "[Default Applications]\ntext/html=firefox.desktop\n" + ours + "\n");
       }},
      {"package install in the system folder: no per-user copy, links point at it",
       [](Scenarios& r, Context& s) {
         auto& sc = r;
         // The program sits in the system bin folder, as a package would place it.
         sc.program() = s.system_bin / "orvanta";
         spit(sc.program(), "packaged program", kExec);
         s.running = sc.program();
       },
       [](Scenarios& r, const Outcome& o, test::LogCapture& log) {
         auto& s = r;
         EXPECT_FALSE(o.copied);
         EXPECT_FALSE(fs::exists(s.installed()));
         EXPECT_EQ(o.target, s.program());
         EXPECT_EQ(s.exec_line(), "Exec=" + s.program().string() + " %u");
         EXPECT_FALSE(fs::exists(s.root() / "data/icons"));  // the package's icon is not shadowed
         EXPECT_EQ(log.count("[info] URL scheme orvanta:// registered -> " + s.program().string()), 1);
       }},
      {"running file unreadable: the previous installed copy stays whole, links point at the program",
       [](Scenarios& r, Context& s) {
         auto& sc = r;
         spit(sc.installed(), "installed v0", kExec);
         // The file the copy is read from is set apart from running; pointing it at a missing path
         // makes the copy fail with ENOENT while running still names program_.
         s.running_file = sc.root() / "gone";
       },
       [](Scenarios& r, const Outcome& o, test::LogCapture& log) {
         auto& s = r;
         EXPECT_FALSE(o.copied);
         EXPECT_EQ(o.target, s.program());
         EXPECT_EQ(slurp(s.installed()), "installed v0");
         // No half-written temporary file remains beside the old copy.
         EXPECT_TRUE(s.others(s.installed().parent_path(), "orvanta").empty());
         EXPECT_EQ(log.count("[warning] register_url_scheme: failed to refresh installed copy at " +
                             s.installed().string() + " (2: No such file or directory)"),
                   1)
             << log.text();
         EXPECT_EQ(s.exec_line(), "Exec=" + s.program().string() + " %u");
       }},
      {"no config folder: entry written, default not set, logged",
       [](Scenarios&, Context& s) { s.config_home.clear(); },
       [](Scenarios&, const Outcome& o, test::LogCapture& log) {
         // Without a config folder only the default is skipped; the entry is still written.
         EXPECT_TRUE(o.entry_written);
         EXPECT_FALSE(o.default_set);
         EXPECT_EQ(log.count("[warning] register_url_scheme: no XDG config folder"), 1) << log.text();
       }},
      {"no data folder: nothing registered, logged",
       [](Scenarios&, Context& s) { s.data_home.clear(); },
       [](Scenarios& r, const Outcome& o, test::LogCapture& log) {
         EXPECT_TRUE(o.target.empty());
         EXPECT_FALSE(o.entry_written);
         EXPECT_FALSE(fs::exists(r.mimeapps()));
         EXPECT_EQ(log.count("[warning] register_url_scheme: no XDG data folder"), 1) << log.text();
       }},
      {"a path a desktop entry cannot hold: nothing registered, logged",
       [](Scenarios& r, Context& s) {
         auto& sc = r;
         // Byte 0xff is not UTF-8, so this data folder cannot appear in an Exec line.
         s.data_home = sc.root() / "bad\xff" / "share";
       },
       [](Scenarios& r, const Outcome& o, test::LogCapture& log) {
         EXPECT_TRUE(o.target.empty());
         EXPECT_FALSE(o.entry_written);
         EXPECT_FALSE(fs::exists(r.mimeapps()));
         EXPECT_EQ(log.count("cannot be written in a desktop entry"), 1) << log.text();
       }},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // Removes the previous row's tree and builds a fresh one, so rows never see one another's
    // files.
    TearDown();
    SetUp();
    row.arrange(*this, setup_);
    test::LogCapture log;
    const Outcome o = register_with(setup_);
    row.check(*this, o, log);
  }
}

TEST_F(Registration, RepeatedStartRefreshesTheCopyAndChangesNothingElse) {
  ASSERT_TRUE(register_with(setup_).copied);
  const std::string entry1 = slurp(entry());
  const std::string mime1 = slurp(mimeapps());
  spit(program_, "program v2", kExec);
  test::LogCapture log;
  const Outcome o = register_with(setup_);
  EXPECT_TRUE(o.copied);
  EXPECT_EQ(slurp(installed()), "program v2");
  EXPECT_EQ(slurp(entry()), entry1);
  EXPECT_EQ(slurp(mimeapps()), mime1);
  EXPECT_TRUE(others(installed().parent_path(), "orvanta").empty());
  EXPECT_TRUE(others(entry().parent_path(), "orvanta.desktop").empty());
  EXPECT_EQ(log.count("[warning]"), 0) << log.text();
}

TEST_F(Registration, AnInstalledCopyWithTheSameBytesAndModeIsNotRewritten) {
  // The inode number tells a file replaced by rename from one left untouched.
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(installed().c_str(), &st), 0);
    return st.st_ino;
  };
  ASSERT_TRUE(register_with(setup_).copied);
  const auto first = inode();
  {
    test::LogCapture log;
    EXPECT_TRUE(register_with(setup_).copied);  // up to date counts as refreshed
    // Same inode: an up-to-date copy is not rewritten.
    EXPECT_EQ(inode(), first);
    EXPECT_EQ(log.count("[info] register_url_scheme: refreshed installed copy at " + installed().string()), 1);
  }
  fs::permissions(installed(), fs::perms::owner_read | fs::perms::owner_write);  // execute bits lost
  ASSERT_TRUE(register_with(setup_).copied);
  // A mode mismatch alone makes it rewrite the copy and restore 0755.
  EXPECT_NE(inode(), first);
  EXPECT_EQ(fs::status(installed()).permissions() & fs::perms::all, kExec);
  const auto second = inode();
  // A different size makes it rewrite too.
  spit(program_, "program v1 but longer", kExec);
  ASSERT_TRUE(register_with(setup_).copied);
  EXPECT_NE(inode(), second);
  EXPECT_EQ(slurp(installed()), "program v1 but longer");
  spit(program_, "program v1 but LONGER", kExec);  // same size, other bytes
  ASSERT_TRUE(register_with(setup_).copied);
  // Equal size with other bytes is still caught, so contents are compared, not only the size.
  EXPECT_EQ(slurp(installed()), "program v1 but LONGER");
}

// A descriptor opened on the old copy keeps reading the old bytes after registration, because the
// new copy is renamed over the path and the old inode lives on while it is open.
TEST_F(Registration, ARunningInstalledCopyKeepsItsFileWhileTheNewOneReplacesIt) {
  spit(installed(), "old installed program", kExec);
  const int fd = ::open(installed().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat before {};
  ASSERT_EQ(::fstat(fd, &before), 0);
  ASSERT_TRUE(register_with(setup_).copied);
  char buf[64] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  ::close(fd);
  // A failed pread (n <= 0) gives an empty string, so the check fails instead of building a string
  // from a negative length.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "old installed program");
  struct stat after {};
  ASSERT_EQ(::stat(installed().c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // renamed over, not rewritten in place
  EXPECT_EQ(slurp(installed()), "program v1");
}

// The data folder is a symlink to real-data and running names the real path; the copy must be seen
// as the same file despite the other spelling, and o.target keeps the symlinked spelling.
TEST_F(Registration, InstalledCopyReachedThroughASymlinkedDataFolderIsNotCopiedOntoItself) {
  spit(root_ / "real-data" / "orvanta" / "orvanta", "installed", kExec);
  fs::create_symlink(root_ / "real-data", root_ / "data");
  setup_.running = root_ / "real-data" / "orvanta" / "orvanta";
  const Outcome o = register_with(setup_);
  EXPECT_FALSE(o.copied);
  EXPECT_EQ(slurp(root_ / "real-data" / "orvanta" / "orvanta"), "installed");
  EXPECT_EQ(o.target, installed());
}

// The start-up call itself: the running program from /proc/self/exe, the
// folders from XDG_DATA_HOME and XDG_CONFIG_HOME (set to temporary ones).
TEST_F(Registration, StartUpCallRegistersTheRunningProgramInTheXdgFolders) {
  // Sets a variable for the test and on exit restores the previous value or unsets it, so later
  // tests see the original environment.
  struct EnvGuard {
    std::string name;
    std::optional<std::string> old;
    EnvGuard(const char* n, const fs::path& value) : name(n) {
      if (const char* v = std::getenv(n)) old = v;
      ::setenv(n, value.c_str(), 1);
    }
    ~EnvGuard() {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  };
  const EnvGuard data("XDG_DATA_HOME", setup_.data_home);
  const EnvGuard config("XDG_CONFIG_HOME", setup_.config_home);
  test::LogCapture log;
  register_url_scheme();
  // The copy must hold the test binary's own bytes, read through /proc/self/exe.
  EXPECT_EQ(slurp(installed()), slurp("/proc/self/exe"));
  EXPECT_EQ(exec_line(), "Exec=" + installed().string() + " %u");
  EXPECT_NE(slurp(mimeapps()).find(kOurs), std::string::npos);
  EXPECT_EQ(log.count("[info] register_url_scheme: refreshed installed copy at " + installed().string()), 1);
  EXPECT_EQ(log.count("[info] URL scheme orvanta:// registered -> " + installed().string()), 1);
}

class DesktopDatabase : public Registration {
 protected:
  // A stand-in for update-desktop-database that records its arguments.
  fs::path tool(const std::string& body) {
    // Folder and file names contain spaces, so the tool's path must reach it as one argument.
    const fs::path t = root_ / "tools dir" / "fake tool";
    spit(t, "#!/bin/sh\n" + body, kExec);
    return t;
  }
  fs::path args_file() const { return root_ / "args.txt"; }
};

TEST_F(DesktopDatabase, RunWithAnArgumentVectorOnTheApplicationsFolder) {
  // The folder name holds ';' and '$HOME'; a shell would split or expand them, but the tool writes
  // each argument it gets on its own line, so the file must show exactly -q and the applications
  // folder.
  setup_.data_home = root_ / "my data; echo $HOME" / "share";
  setup_.desktop_database_tool =
      tool("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args_file().string() + "'\n").string();
  test::LogCapture log;
  const Outcome o = register_with(setup_);
  EXPECT_TRUE(o.database_updated);
  EXPECT_EQ(slurp(args_file()), "-q\n" + (setup_.data_home / "applications").string() + "\n");
  EXPECT_EQ(log.count("[warning]"), 0) << log.text();
}

TEST_F(DesktopDatabase, FailuresAreLoggedAndSkipped) {
  struct Case {
    const char* name;
    std::string body;  // empty: the tool does not exist
    std::string warn;  // expected warn line part; empty: none
  };
  // An absent tool is skipped without a warning, a non-zero exit is logged with its status, and a
  // tool still running after tool_timeout (200 ms here) is stopped and logged.
  const std::vector<Case> cases = {
      {"absent", "", ""},
      {"exit status", "exit 3\n", "failed (exit status 3)"},
      {"hangs", "exec sleep 30\n", "failed (stopped after 200 ms)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    setup_.desktop_database_tool =
        c.body.empty() ? (root_ / "no such tool").string() : tool(c.body).string();
    setup_.tool_timeout = std::chrono::milliseconds(200);
    test::LogCapture log;
    const Outcome o = register_with(setup_);
    EXPECT_FALSE(o.database_updated);
    // A tool failure leaves the entry and the default written.
    EXPECT_TRUE(o.entry_written && o.default_set);
    EXPECT_EQ(log.count("registered ->"), 1);
    if (c.warn.empty()) {
      EXPECT_EQ(log.count("[warning]"), 0) << log.text();
    } else {
      EXPECT_EQ(log.count(c.warn), 1) << log.text();
    }
  }
}

TEST_F(DesktopDatabase, RealToolBuildsTheCacheWithOurHandler) {
  // Skipped on machines without the real tool.
  if (::access("/usr/bin/update-desktop-database", X_OK) != 0) GTEST_SKIP() << "desktop-file-utils not installed";
  setup_.desktop_database_tool = "/usr/bin/update-desktop-database";
  const Outcome o = register_with(setup_);
  EXPECT_TRUE(o.database_updated);
  // The real tool writes mimeinfo.cache into the applications folder, listing orvanta.desktop for
  // the scheme.
  const std::string cache = slurp(setup_.data_home / "applications" / "mimeinfo.cache");
  EXPECT_NE(cache.find("x-scheme-handler/orvanta=orvanta.desktop;"), std::string::npos) << cache;
}

}  // namespace
}  // namespace ov::url_scheme
