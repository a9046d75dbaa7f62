/*
 * Checks reading and editing of INI-style settings files by calling the profile functions on a
 * real file in a temporary directory. Tests mostly lay down exact bytes, go through the host
 * calls, and then compare both the returned values and the raw bytes left on disk, because a
 * correct value can still hide damage to neighbouring lines. The later tests cover refusals,
 * crashes and full disks in mid-write, and threads and a second process writing at once.
 */
#include "host/profile_string.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/win_error.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

using host::ProfileEntry;

// gtest builds a new fixture for each test, so no test sees another's settings.ini. The file does
// not exist until write() or a successful profile write makes it, which the missing-file and
// first-write tests rely on.
class ProfileStringTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("settings.ini"); }
  void write(const std::string& bytes) const { dir_.write("settings.ini", bytes); }
  std::string read() const { return dir_.read("settings.ini"); }
  // The default is a marker no test file contains, so a missing key can be told from an empty one:
  // "Empty=" gives "" with 0, while "novalue" gives the marker with kErrNotFoundAttr.
  std::u16string get(std::u16string_view section, std::u16string_view key, uint32_t* rc) const {
    std::u16string out;
    *rc = host::profileGetString(path(), section, key, u"<default>", &out);
    return out;
  }
  qeltest::TempDir dir_;
};

// A file written by hand, read key by key: the parsing rules in one table.
TEST_F(ProfileStringTest, ReadsSectionsAndKeysAsTheFileHasThem) {
  // Each line probes one rule: a commented-out header opens no section, blanks around names and
  // values are dropped, and only a matching pair of quotes is removed, so Half keeps its lone
  // quote. The literal is split after \x9F because the following e is a hex digit and would be
  // taken into the escape.
  write(
      "\xEF\xBB\xBF"
      "orphan=before any section\r\n"
      "; [Main]\r\n"
      "  [ Main ]  \r\n"
      "  Path = C:\\qel\\data  \r\n"
      "Quoted=\"  kept blanks  \"\r\n"
      "Single='x'\r\n"
      "Half=\"open\r\n"
      "Empty=\r\n"
      "novalue\r\n"
      "Path=second of a repeated key\r\n"
      "eq=a=b\r\n"
      "[fileSystemStatistics.\\\\srv\\share[1]]\r\n"
      "maxPath=0x10\r\n"
      "[\xC3\x84rger]\r\n"
      "Stra\xC3\x9F" "e=umlaut\r\n"
      "[main]\r\n"
      "Late=in a repeated section\r\n");
  // Names match without regard to case, and of repeated names the first wins: PATH gives
  // C:\qel\data, not the later value. The share section shows that a header runs to its last
  // bracket, so "[1]" stays part of the name.
  struct Case {
    std::u16string section, key, value;
    uint32_t rc;
  } cases[] = {
      {u"main", u"PATH", u"C:\\qel\\data", 0},
      {u"Main", u"Quoted", u"  kept blanks  ", 0},
      {u"Main", u"Single", u"x", 0},
      {u"Main", u"Half", u"\"open", 0},
      {u"Main", u"Empty", u"", 0},
      {u"Main", u"eq", u"a=b", 0},
      {u"Main", u"novalue", u"<default>", host::kErrNotFoundAttr},
      {u"Main", u"orphan", u"<default>", host::kErrNotFoundAttr},
      {u"Main", u"Late", u"<default>", host::kErrNotFoundAttr},  // the first section counts
      {u"fileSystemStatistics.\\\\srv\\share[1]", u"maxpath", u"0x10", 0},
      {u"\u00e4RGER", u"STRASSE", u"umlaut", 0},  // full case folding
      {u"Other", u"Path", u"<default>", host::kErrNotFoundAttr},
  };
  for (const Case& c : cases) {
    uint32_t rc = 99;
    EXPECT_EQ(c.value, get(c.section, c.key, &rc)) << std::string(c.key.begin(), c.key.end());
    EXPECT_EQ(c.rc, rc);
  }
  std::vector<std::u16string> names;
  // Names come in file order with the spelling of the file, trimmed; the second header, [main],
  // adds no entry.
  ASSERT_EQ(0u, host::profileGetSectionNames(path(), &names));
  EXPECT_EQ((std::vector<std::u16string>{u"Main", u"fileSystemStatistics.\\\\srv\\share[1]",
                                         u"\u00c4rger"}),
            names);
  std::vector<ProfileEntry> entries;
  ASSERT_EQ(0u, host::profileGetSection(path(), u"MAIN", &entries));
  // Six remain of eight lines under the first [Main]: novalue has no equals sign and the second
  // Path is a repeat, which leaves eq at index 5.
  ASSERT_EQ(6u, entries.size());
  EXPECT_EQ(u"Path", entries[0].key);
  EXPECT_EQ(u"C:\\qel\\data", entries[0].value);
  EXPECT_EQ(u"eq", entries[5].key);
}

TEST_F(ProfileStringTest, MissingFileGivesTheDefault) {
  uint32_t rc = 0;
  EXPECT_EQ(u"<default>", get(u"Main", u"Path", &rc));
  EXPECT_EQ(static_cast<uint32_t>(host::kErrFileNotFound), rc);
  // Filled beforehand to show that a failed call empties the list instead of leaving old entries
  // in it.
  std::vector<ProfileEntry> entries{{u"x", u"y"}};
  EXPECT_EQ(static_cast<uint32_t>(host::kErrFileNotFound),
            host::profileGetSection(path(), u"Main", &entries));
  EXPECT_TRUE(entries.empty());
}

TEST_F(ProfileStringTest, WritesChangeOneLineAndKeepTheRest) {
  write(
      "; settings\r\n"
      "[A]\r\n"
      "one=1\r\n"
      "garbage line\r\n"
      "two=2\r\n"
      "\r\n"
      "[B]\r\n"
      "one=b1\r\n");
  // Both sections hold a key "one"; only the one in [A] may change, so b1 must survive.
  ASSERT_EQ(0u, host::profileWriteString(path(), u"a", u"ONE", u"first"));
  ASSERT_EQ(0u, host::profileWriteString(path(), u"A", u"three", u"3"));
  ASSERT_EQ(0u, host::profileWriteString(path(), u"C", u"new", u"c"));
  // The key keeps its spelling; a new key goes after the section's last
  // key; a new section goes to the end; the file's line ends stay.
  EXPECT_EQ(
      "; settings\r\n"
      "[A]\r\n"
      "one=first\r\n"
      "garbage line\r\n"
      "two=2\r\n"
      "three=3\r\n"
      "\r\n"
      "[B]\r\n"
      "one=b1\r\n"
      "[C]\r\n"
      "new=c\r\n",
      read());

  ASSERT_EQ(0u, host::profileDeleteKey(path(), u"A", u"two"));
  // Takes the header and its keys, but the blank line above [B] counts as part of [A] and stays.
  ASSERT_EQ(0u, host::profileDeleteSection(path(), u"b"));
  // Replaces the whole section: new=c from the earlier write is gone afterwards.
  ASSERT_EQ(0u, host::profileWriteSection(path(), u"C", {{u"x", u"1"}, {u"y", u"2"}}));
  EXPECT_EQ(
      "; settings\r\n"
      "[A]\r\n"
      "one=first\r\n"
      "garbage line\r\n"
      "three=3\r\n"
      "\r\n"
      "[C]\r\n"
      "x=1\r\n"
      "y=2\r\n",
      read());
}

// Bytes outside the lines a write changes stay as they were: every
// byte-order mark at the start (a file may carry two), each line's own end,
// a last line without one; a value written to the first section reads back.
TEST_F(ProfileStringTest, AWriteKeepsTheMarksAndTheLineEndsOfTheLinesItLeaves) {
  write(
      "\xEF\xBB\xBF\xEF\xBB\xBF"
      "[Main]\r\n"
      "one=1\n"
      "two=2\r\n"
      "[Other]\r\n"
      "last=x");
  // The replaced line keeps its bare LF, while the key added next gets CRLF.
  ASSERT_EQ(0u, host::profileWriteString(path(), u"Main", u"one", u"first"));
  ASSERT_EQ(0u, host::profileWriteString(path(), u"Main", u"three", u"3"));
  uint32_t rc = 99;
  // Finding the key also proves that the second byte-order mark does not hide the [Main] header.
  EXPECT_EQ(u"first", get(u"Main", u"one", &rc));
  EXPECT_EQ(0u, rc);
  EXPECT_EQ(u"3", get(u"Main", u"three", &rc));
  EXPECT_EQ(
      "\xEF\xBB\xBF\xEF\xBB\xBF"
      "[Main]\r\n"
      "one=first\n"
      "two=2\r\n"
      "three=3\r\n"
      "[Other]\r\n"
      "last=x",
      read());
  // The last line has no end of its own, so it must gain one first, or the new key would run on as
  // "last=xmore=y". The two lines are 8 bytes each, hence the 16 compared.
  ASSERT_EQ(0u, host::profileWriteString(path(), u"Other", u"more", u"y"));
  EXPECT_EQ(read().substr(read().size() - 16), "last=x\r\nmore=y\r\n");
}

TEST_F(ProfileStringTest, FirstWriteCreatesFileSectionAndKey) {
  ASSERT_EQ(0u, host::profileWriteString(path(), u"fileSystemStatistics./home", u"maxPath",
                                         u"4096"));
  // With no existing line ends to follow, a new file gets plain LF and no byte-order mark.
  EXPECT_EQ("[fileSystemStatistics./home]\nmaxPath=4096\n", read());
  // Removing from a file that is not there makes none.
  const std::string other = dir_.file("none.ini");
  EXPECT_EQ(0u, host::profileDeleteKey(other, u"S", u"k"));
  EXPECT_EQ(0u, host::profileDeleteSection(other, u"S"));
  EXPECT_NE(0, access(other.c_str(), F_OK));
}

TEST_F(ProfileStringTest, ValuesReadBackAsWritten) {
  // Reading trims blanks and strips a pair of quotes, so values that begin or end with either come
  // back whole only if the writer protects them.
  const std::u16string values[] = {u"  leading and trailing  ", u"\"quoted\"", u"'single'",
                                   u"\"half", u"", u"\u65e5\u672c\u8a9e \U0001F600", u"a=b;c"};
  for (const std::u16string& v : values) {
    ASSERT_EQ(0u, host::profileWriteString(path(), u"S", u"k", v));
    uint32_t rc = 99;
    EXPECT_EQ(v, get(u"S", u"k", &rc));
    EXPECT_EQ(0u, rc);
  }
}

TEST_F(ProfileStringTest, NamesAndValuesThatWouldMakeOtherLinesAreRefused) {
  write("[S]\nk=v\n");
  // Each case would be read back as something else: a line break starts a new line, "a=b" splits
  // at its first equals sign, "[k" looks like a header, ";k" like a comment, and outer blanks are
  // trimmed. The value with a NUL needs its explicit length of 3, since the constructor would
  // otherwise stop after "a".
  struct Case {
    std::u16string section, key, value;
  } cases[] = {
      {u"S", u"k", u"v\n[Injected]"}, {u"S", u"k", u"v\rx"}, {u"S", u"k", std::u16string(u"a\0b", 3)},
      {u"S]\n[T", u"k", u"v"},       {u"", u"k", u"v"},     {u" S", u"k", u"v"},
      {u"S", u"", u"v"},              {u"S", u"a=b", u"v"},  {u"S", u"[k", u"v"},
      {u"S", u";k", u"v"},            {u"S", u"k ", u"v"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<uint32_t>(host::kErrInvalidParameter),
              host::profileWriteString(path(), c.section, c.key, c.value));
  EXPECT_EQ("[S]\nk=v\n", read());
}

TEST_F(ProfileStringTest, AnOversizedFileIsRefusedNotRead) {
  // The header, "k=" and the final newline add 7 bytes to a value that already fills the limit.
  write("[S]\nk=" + std::string(host::kProfileMaxBytes, 'x') + "\n");
  uint32_t rc = 0;
  EXPECT_EQ(u"<default>", get(u"S", u"k", &rc));
  EXPECT_EQ(static_cast<uint32_t>(host::kErrInvalidData), rc);
  EXPECT_EQ(static_cast<uint32_t>(host::kErrInvalidData),
            host::profileWriteString(path(), u"S", u"j", u"1"));
}

// A crash anywhere in a write leaves the old file; a failed write says so.
TEST_F(ProfileStringTest, CrashOrFailureMidWriteKeepsTheOldFile) {
  write("[S]\nk=old\n");
  for (qeltest::FsOp op : {qeltest::FsOp::kWrite, qeltest::FsOp::kSync, qeltest::FsOp::kRename}) {
    {
      // Nothing hands this object to the write, so it takes effect just by existing; the inner
      // braces end it before the file is checked and the next one is made.
      qeltest::FaultyFileSystem faulty;
      faulty.crashAt(op, 1, "settings.ini");
      EXPECT_NE(0u, host::profileWriteString(path(), u"S", u"k", u"new"));
      // Proves that the write really reached the operation; without this, an error from elsewhere
      // would pass as a crash.
      EXPECT_TRUE(faulty.crashed());
    }
    EXPECT_EQ("[S]\nk=old\n", read());
  }
  qeltest::FaultyFileSystem faulty;
  faulty.fullDiskAfter(3, "settings.ini");
  EXPECT_EQ(static_cast<uint32_t>(host::kErrDiskFull),
            host::profileWriteString(path(), u"S", u"k", u"new"));
  EXPECT_EQ("[S]\nk=old\n", read());
}

// Writers of one file, threads and processes at once, lose no key.
TEST_F(ProfileStringTest, ConcurrentWritersLoseNothing) {
  constexpr int kKeys = 40;
  // Returns a result instead of using EXPECT, because a failure recorded in the forked child would
  // never reach the parent's test report.
  auto writer = [this](const std::u16string& who) {
    for (int i = 0; i < kKeys; ++i) {
      std::string num = std::to_string(i);
      const std::u16string key = who + std::u16string(num.begin(), num.end());
      if (host::profileWriteString(path(), u"S", key, key) != 0) return false;
    }
    return true;
  };
  // Forks before the threads start, so the child is not copied while another thread holds a lock.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit skips destructors and exit handlers, so the child does not tear down the fixture the
  // parent is still using.
  if (child == 0) _exit(writer(u"p") ? 0 : 1);
  bool ok1 = false, ok2 = false;
  std::thread t1([&] { ok1 = writer(u"a"); });
  std::thread t2([&] { ok2 = writer(u"b"); });
  t1.join();
  t2.join();
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(ok1 && ok2);
  std::vector<ProfileEntry> entries;
  ASSERT_EQ(0u, host::profileGetSection(path(), u"S", &entries));
  // The prefixes p, a and b keep the keys distinct, so 3 * 40 = 120 must be there; one writer
  // saving over another's change would leave fewer.
  EXPECT_EQ(static_cast<size_t>(3 * kKeys), entries.size());
}

}  // namespace
