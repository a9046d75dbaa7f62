/*
 * Tests a list of text lines, a KEY=value profile and a text file object that copies and saves,
 * mostly by comparing the bytes left in a temporary directory. Lines are held without their line
 * ends and are written back with a plain newline after each. The return conventions differ and are
 * easy to mix up: list reads and writes give 0 for success and -1 for failure, the profile's get,
 * set and remove calls and the file object's copy and save give 1 or 0, and the profile's flush
 * gives 0 when it succeeds.
 */
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "common/util/line_file.h"
#include "common/util/profile.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

// Widens byte by byte without decoding UTF-8, so it is right only for ASCII text, and the
// temporary directory's path has to be ASCII too.
std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(TextLineListTest, IndexWalkRemoveAndAppend) {
  TextLineList list;
  for (int i = 0; i < 8; ++i) list.append(W("line" + std::to_string(i)).c_str());
  // A null line is stored as an empty one, so it counts as the ninth and index 8 reads as "".
  list.append(nullptr);
  EXPECT_EQ(9, list.count());
  EXPECT_EQ(u"line5", std::u16string(list.get(5)));
  EXPECT_EQ(u"line6", std::u16string(list.get(6)));
  EXPECT_EQ(u"line7", std::u16string(list.get(7)));
  // A step back after a forward walk, so a list that remembers its last position must not search
  // only onward from it.
  EXPECT_EQ(u"line2", std::u16string(list.get(2)));
  EXPECT_EQ(u"", std::u16string(list.get(8)));
  EXPECT_EQ(nullptr, list.get(9));
  EXPECT_EQ(nullptr, list.get(-1));
  list.remove(8);
  list.remove(7);  // the last line goes: line6 is the last now
  list.append(u"tail");
  EXPECT_EQ(8, list.count());
  EXPECT_EQ(u"line6", std::u16string(list.get(6)));
  // The appended line directly follows line6, which shows that the end of the list moved back when
  // line7 went.
  EXPECT_EQ(u"tail", std::u16string(list.get(7)));
  list.replace(0, u"first");
  // The list has 8 lines here; replacing one past the end changes nothing and adds nothing.
  list.replace(20, u"ignored");
  list.remove(0);
  EXPECT_EQ(u"line1", std::u16string(list.get(0)));
}

TEST(TextLineListTest, ReadAndAtomicWrite) {
  qeltest::TempDir dir;
  // The two files differ only in the final newline. Both must read as five lines: a missing
  // newline loses no line, and a present one adds no empty line.
  dir.write("a.txt", "one\r\ntwo\n\n\xc3\xa9t\xc3\xa9\nlast");
  dir.write("b.txt", "one\r\ntwo\n\n\xc3\xa9t\xc3\xa9\nlast\n");
  TextLineList a(W(dir.file("a.txt")).c_str());
  TextLineList b(W(dir.file("b.txt")).c_str());
  ASSERT_EQ(5, a.count());
  ASSERT_EQ(5, b.count());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(std::u16string(a.get(i)), std::u16string(b.get(i)));
  // The two UTF-8 bytes c3 a9 become the single character U+00E9.
  EXPECT_EQ(u"\u00e9t\u00e9", std::u16string(a.get(3)));
  EXPECT_EQ(u"", std::u16string(a.get(2)));
  // A line longer than one read piece stays one line.
  std::string longLine(5000, 'x');
  dir.write("long.txt", longLine + "\nend\n");
  TextLineList l(W(dir.file("long.txt")).c_str());
  ASSERT_EQ(2, l.count());
  EXPECT_EQ(5000u, std::u16string(l.get(0)).size());

  // The write puts a new file in place of the old one, so the permission bits have to be carried
  // over; 0640 is set here to tell them from a default mode.
  chmod(dir.file("a.txt").c_str(), 0640);
  ASSERT_EQ(0, a.write(W(dir.file("a.txt")).c_str()));
  // The first line's CR LF has become a plain newline, and the last line has gained one.
  EXPECT_EQ("one\ntwo\n\n\xc3\xa9t\xc3\xa9\nlast\n", dir.read("a.txt"));
  struct stat st;
  ASSERT_EQ(0, stat(dir.file("a.txt").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);
  EXPECT_EQ(-1, TextLineList().read(W(dir.file("missing")).c_str()));
  EXPECT_EQ(-1, a.write(W(dir.file("nodir/x.txt")).c_str()));
}

// The list replaces its file at once: a full disk or a crash just before
// the rename leaves the old lines.
TEST(TextLineListTest, WriteOnFullDiskOrCrashKeepsTheOldFile) {
  qeltest::TempDir dir;
  dir.write("a.txt", "old\n");
  TextLineList list;
  for (int i = 0; i < 50; ++i) list.append(W("a new line " + std::to_string(i)).c_str());
  for (int crash = 0; crash < 2; ++crash) {
    // Lives for one pass only, so the fault is gone again before the final write, which must
    // succeed.
    qeltest::FaultyFileSystem faulty;
    if (crash) {
      faulty.crashAt(qeltest::FsOp::kRename, 1);
    } else {
      // The 50 lines come to 690 bytes, so the limit is hit in the middle of the data.
      faulty.fullDiskAfter(100);
    }
    EXPECT_EQ(-1, list.write(W(dir.file("a.txt")).c_str())) << crash;
    EXPECT_EQ("old\n", dir.read("a.txt")) << crash;
  }
  ASSERT_EQ(0, list.write(W(dir.file("a.txt")).c_str()));
  EXPECT_EQ(0u, dir.read("a.txt").find("a new line 0\n"));
}

TEST(TextProfileTest, CreatedUpdatedWithOtherKeysKept) {
  qeltest::TempDir dir;
  std::u16string name = W(dir.file("wizard.ini"));
  {
    TextProfile p(name.c_str());
    EXPECT_FALSE(p.exists());
    EXPECT_EQ(1, p.setInt(u"COUNT", 3));
    EXPECT_EQ(1, p.setString(u"NODE", u"alpha"));
    EXPECT_EQ(1, p.setDouble(u"RATE", 2.5));
    EXPECT_EQ(0, p.flush());
  }
  EXPECT_EQ("COUNT=3\nNODE=alpha\nRATE=2.5\n", dir.read("wizard.ini"));
  // The file is rewritten behind the first profile, which has already ended; the second one reads
  // this text. RATE is missing from it, so the look-up at the end finds nothing.
  dir.write("wizard.ini", "# comment\nAB = 5\nABC=1\nNODE=alpha\n");
  TextProfile p(name.c_str());
  EXPECT_TRUE(p.exists());
  int32_t v = 0;
  EXPECT_EQ(1, p.getInt(u"AB", &v));
  EXPECT_EQ(5, v);
  EXPECT_EQ(1, p.getInt(u"ABC", &v));
  EXPECT_EQ(1, v);
  EXPECT_EQ(0, p.getInt(u"A", &v));  // a prefix of a key is no key
  EXPECT_EQ(1, p.setString(u"NODE", u"alpha"));
  EXPECT_FALSE(p.modified());  // same value: line left alone
  EXPECT_EQ(1, p.setInt(u"AB", 6));
  EXPECT_TRUE(p.modified());
  EXPECT_EQ(1, p.remove(u"NODE"));
  // Removing a key that does not exist counts as success; a null key, tested further down, does
  // not.
  EXPECT_EQ(1, p.remove(u"NOPE"));
  EXPECT_EQ(0, p.flush());
  EXPECT_FALSE(p.modified());
  // A changed line is written anew without the blanks around the equals sign. The comment and the
  // ABC line keep their text and place.
  EXPECT_EQ("# comment\nAB=6\nABC=1\n", dir.read("wizard.ini"));
  qsChar buf[4];
  EXPECT_EQ(1, p.getString(u"ABC", buf, 4));
  EXPECT_EQ(u"1", std::u16string(buf));
  double d = 0;
  EXPECT_EQ(0, p.getDouble(u"RATE", &d));
}

TEST(TextProfileTest, LimitsAndInMemory) {
  TextProfile p;
  EXPECT_EQ(0, p.setInt(nullptr, 1));
  EXPECT_EQ(0, p.remove(nullptr));
  std::u16string big(480, u'v');
  EXPECT_EQ(1, p.setString(u"K", big.c_str()));
  std::u16string longest(485, u'v');
  // The limit counts key and value without the equals sign: 4 + 485 = 489 is accepted, 4 + 486 =
  // 490 is refused.
  EXPECT_EQ(1, p.setString(u"KEYS", longest.c_str()));  // 489 characters
  longest.push_back(u'v');
  EXPECT_EQ(0, p.setString(u"KEYS", longest.c_str()));  // 490
  EXPECT_EQ(0, p.flush());  // no file: nothing written
  // The flush reports success, yet the changes stay marked as unsaved because they went nowhere.
  EXPECT_TRUE(p.modified());
}

TEST(TextFileTest, CopyToAndSave) {
  qeltest::TempDir dir;
  dir.write("src.opt", "NODENAME x\n");
  TextFile f;
  EXPECT_EQ(0, f.copyTo(W(dir.file("dst.opt")).c_str()));  // no name yet
  f.open(W(dir.file("src.opt")).c_str());
  ASSERT_NE(nullptr, f.lines());
  // A target that differs from the source only in letter case is refused as the same file, even
  // where the file system would tell the two apart.
  std::string upper = dir.path() + "/SRC.OPT";
  EXPECT_EQ(0, f.copyTo(W(upper).c_str()));
  EXPECT_EQ("NODENAME x\n", dir.read("src.opt"));
  EXPECT_EQ(0, f.copyTo(W(dir.file("nodir/dst.opt")).c_str()));
  EXPECT_EQ(1, f.copyTo(W(dir.file("dst.opt")).c_str()));
  EXPECT_EQ("NODENAME x\n", dir.read("dst.opt"));
  EXPECT_TRUE(f.copied());
  f.lines()->append(u"PASSWORDACCESS GENERATE");
  EXPECT_EQ(1, f.save());
  // save writes to the name that was opened; the copy made before keeps the old contents.
  EXPECT_EQ("NODENAME x\nPASSWORDACCESS GENERATE\n", dir.read("src.opt"));
  f.open(W(dir.file("src.opt")).c_str());  // same name: kept, flag cleared
  // For the same lines save gave 1 while the copied flag was on and gives 0 once reopening has
  // cleared it.
  EXPECT_EQ(0, f.save());
  // A file that cannot be read is never deleted by save.
  TextFile g;
  g.open(W(dir.file("absent.opt")).c_str());
  EXPECT_EQ(nullptr, g.lines());
  EXPECT_EQ(1, g.save());
}

}  // namespace
