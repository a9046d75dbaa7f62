// The temporary names of restored files: of a bounded length whatever the
// file's name, recognised again, and removed only when the restore that
// made them is gone, never anything else.
#include "fileio/stream/restore_temp_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/file_system.h"
#include "host/utf.h"
#include "support/temp_dir.h"

namespace {

// A pid that ran and is gone: a child that ended and was reaped.
uint32_t deadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<uint32_t>(child);
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  std::unique_ptr<host::DirReader> d;
  EXPECT_EQ(host::fileSystem().openDir(dir, &d), 0u);
  for (std::string n; d != nullptr && d->next(&n) == 0;) out.push_back(n);
  std::sort(out.begin(), out.end());
  return out;
}

std::string utf8(const std::u16string& s) { return host::toUtf8(s); }

// The file's name as it is while the whole fits; cut at a character, never
// inside one, where it would not.
TEST(RestoreTempName, FitsEveryNameAndReadsBack) {
  const std::u16string clef = u"\U0001D11E";  // four bytes in UTF-8
  struct Case {
    const char* what;
    std::u16string name;
    std::string want;  // "" : only the length is checked
  } cases[] = {
      {"a short name", u"report.txt", ".report.txt.qelrst4294967295_4294967295"},
      {"255 bytes", std::u16string(255, u'n'), ".qelrst"},
      {"characters of three bytes", std::u16string(100, u'\u20AC'), ".qelrst"},
      {"pairs of surrogates", [&] { std::u16string s; for (int i = 0; i < 70; ++i) s += clef; return s; }(), ".qelrst"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string temp = utf8(fioRestoreTempName(c.name, 4294967295u, 4294967295u));
    EXPECT_LE(temp.size(), FIO_RESTORE_TEMP_NAME_MAX);
    EXPECT_LE(temp.size() + 1, 255u) << "room for the link's mark within NAME_MAX";
    if (c.want.size() > 8) {
      EXPECT_EQ(temp, c.want);
    } else {
      // As much of the name as fits, each character whole.
      const std::string name = utf8(c.name);
      const size_t kept = temp.size() - 1 - std::string(".qelrst4294967295_4294967295").size();
      EXPECT_EQ(temp.substr(1, kept), name.substr(0, kept));
      EXPECT_GT(kept + 4, FIO_RESTORE_TEMP_NAME_MAX - 1 - 28) << "no more cut than a character";
      EXPECT_EQ(utf8(host::toUtf16(temp)), temp) << "no character cut in two";
    }
    uint32_t pid = 0;
    EXPECT_TRUE(fioParseRestoreTempName(temp, &pid));
    EXPECT_EQ(pid, 4294967295u);
  }
  struct Parse {
    const char* name;
    bool recognised;
    uint32_t pid;
  } parses[] = {
      {".report.txt.qelrst77_1", true, 77},
      {".report.txt.qelrst77_1l", true, 77},
      {".a.qelrst9_9.qelrst31_2", true, 31},  // a name holding the tag: the last counts
      {".x.qelrst", false, 0},
      {".x.qelrst123", false, 0},
      {".x.qelrst123_", false, 0},
      {".x.qelrst_4", false, 0},
      {".x.qelrst12a_4", false, 0},
      {".x.qelrst0_4", false, 0},
      {".x.qelrst99999999999_4", false, 0},  // no pid
      {"x.qelrst12_4", false, 0},             // no leading dot
      {".qelrst12_4", false, 0},              // no name
      {".bashrc", false, 0},
  };
  for (const Parse& c : parses) {
    uint32_t pid = 0;
    EXPECT_EQ(fioParseRestoreTempName(c.name, &pid), c.recognised) << c.name;
    if (c.recognised) {
      EXPECT_EQ(pid, c.pid) << c.name;
    }
  }
}

// Only the temporary files of restores that are gone go, through the
// directory given or by path.
TEST(RestoreTempName, OnlyADeadRestoresFilesAreRemoved) {
  const uint32_t dead = deadPid();
  const std::string self = std::to_string(::getpid());
  const std::string parent = std::to_string(::getppid());
  for (bool beneath : {true, false}) {
    SCOPED_TRACE(beneath ? "through the directory" : "by path");
    qeltest::TempDir dir;
    const std::vector<std::string> gone = {utf8(fioRestoreTempName(u"a", dead, 1)),
                                           utf8(fioRestoreTempName(u"a", dead, 2)) + "l",
                                           ".big.iso.qelrst" + std::to_string(dead) + "_3"};
    const std::vector<std::string> kept = {
        ".a.qelrst" + self + "_1",                       // this restore's own
        ".a.qelrst" + parent + "_1",                     // a running process's
        "notes.qelrst" + std::to_string(dead) + "_1",  // no temporary name
        ".a.qelrst" + std::to_string(dead) + "_x",
        "user-file",
    };
    for (const std::string& n : gone) dir.write(n, "left");
    for (const std::string& n : kept) dir.write(n, "mine");
    // A directory of that name is no file of a restore.
    const std::string deadDir = utf8(fioRestoreTempName(u"d", dead, 9));
    ASSERT_EQ(host::fileSystem().mkdir(dir.file(deadDir), 0755), 0u);
    std::unique_ptr<host::BeneathDir> held;
    if (beneath) {
      ASSERT_EQ(host::fileSystem().openBeneath(dir.path(), "", &held), 0u);
    }
    EXPECT_EQ(fioRemoveDeadRestoreTemps(held.get(), dir.path()), 3);
    std::vector<std::string> want = kept;
    want.push_back(deadDir);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(namesIn(dir.path()), want);
  }
}

}  // namespace
