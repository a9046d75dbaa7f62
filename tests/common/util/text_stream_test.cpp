/*
 * Checks copying files by name, reading multibyte lines as wide text and opening files through
 * wide or Windows names, with real files in a temporary directory. The plain copy moves pieces of
 * a size the caller picks and reports a return code. The text copy goes line by line, answers 1 or
 * 0 and calls a registered GUI pump on the way. The volume table and the pump are global hooks, so
 * each test that sets one clears it again.
 */
#include "common/util/text_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/util/rc.h"
#include "host/volumes.h"
#include "platform/gui_hooks.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

// Right for ASCII only, so the tests append names with other letters as wide literals.
std::u16string w(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST(PkCopyFile, CopiesInPiecesOfAtMost64KiB) {
  qeltest::TempDir dir;
  std::string data;
  // The shifted part changes the pattern from one 256-byte block to the next. Without it every
  // block would look alike, and a lost or repeated block would be harder to notice.
  for (int i = 0; i < 200000; ++i) data.push_back(static_cast<char>(i * 7 + (i >> 8)));
  dir.write("src.bin", data);
  for (size_t piece : {size_t{1000000}, size_t{65536}, size_t{4096}, size_t{1}}) {
    // Copying byte by byte gets a shorter source. The target still holds 200000 bytes from the
    // round before, so the comparison also shows that it is truncated.
    if (piece == 1) {
      dir.write("src.bin", data.substr(0, 3000));
    }
    ASSERT_EQ(RC_OK, pkCopyFile(dir.file("src.bin").c_str(), dir.file("dst.bin").c_str(), piece)) << piece;
    EXPECT_EQ(dir.read("src.bin"), dir.read("dst.bin")) << piece;
  }
  dir.write("empty", "");
  EXPECT_EQ(RC_OK, pkCopyFile(dir.file("empty").c_str(), dir.file("dst.bin").c_str(), 512));
  EXPECT_EQ("", dir.read("dst.bin"));
}

TEST(PkCopyFile, FailuresAndWideNames) {
  qeltest::TempDir dir;
  dir.write("src \xc3\xa4.txt", "payload");
  EXPECT_EQ(RC_FILE_OPEN_FAILED, pkCopyFile(dir.file("missing").c_str(), dir.file("t").c_str(), 10));
  EXPECT_EQ(RC_FILE_OPEN_FAILED,
            pkCopyFile(dir.file("src \xc3\xa4.txt").c_str(), dir.file("no/such/dir/t").c_str(), 10));
  // A piece size of 0 could never make progress and is refused.
  EXPECT_EQ(RC_INVALID_PARM, pkCopyFile(dir.file("src \xc3\xa4.txt").c_str(), dir.file("t").c_str(), 0));
  // A directory opens but reads nothing where a piece is due.
  EXPECT_NE(RC_OK, pkCopyFile(dir.path().c_str(), dir.file("t").c_str(), 10));

  std::u16string src = w(dir.path()) + u"/src \u00e4.txt";
  std::u16string dst = w(dir.path()) + u"/dst \u00e4.txt";
  // Pieces of 3 split the seven bytes into 3, 3 and 1, so the last one is short.
  ASSERT_EQ(RC_OK, pkCopyFileW(src.c_str(), dst.c_str(), 3));
  EXPECT_EQ("payload", dir.read("dst \xc3\xa4.txt"));
  std::u16string tooLong(2000, u'x');
  EXPECT_EQ(RC_FILE_OPEN_FAILED, pkCopyFileW(tooLong.c_str(), dst.c_str(), 3));
}

TEST(PkCopyFile, WindowsNamesGoThroughTheVolumeTable) {
  qeltest::TempDir dir;
  dir.write("data/src.txt", "by drive letter");
  host::VolumeTable table;
  table.setDrive(u'Q', dir.path());
  host::setVolumes(&table);
  int rc = pkCopyFile("Q:\\data\\src.txt", "Q:\\data\\dst.txt", 4);
  // Drive R has no entry in the table, which ends in the same code as a missing file.
  int unmapped = pkCopyFile("R:\\data\\src.txt", "Q:\\data\\x.txt", 4);
  FILE* f = pkFopen(u"Q:\\data\\dst.txt", "r");
  // Cleared before the first check, because a failing ASSERT returns at once and would leave the
  // hook pointing at the local table.
  host::setVolumes(nullptr);
  EXPECT_EQ(RC_OK, rc);
  EXPECT_EQ("by drive letter", dir.read("data/dst.txt"));
  EXPECT_EQ(RC_FILE_OPEN_FAILED, unmapped);
  ASSERT_NE(nullptr, f);
  std::fclose(f);
}

TEST(PkCopyFile, ShortWriteIsReported) {
  qeltest::TempDir dir;
  dir.write("src", std::string(10000, 'x'));
  qeltest::FaultyFileSystem faulty;
  // The first piece of 4096 bytes fits below the limit of 5000, the second does not, so the
  // failure comes in the middle of the copy.
  faulty.fullDiskAfter(5000, "/dst");
  EXPECT_EQ(RC_WRITE_FAILED, pkCopyFile(dir.file("src").c_str(), dir.file("dst").c_str(), 4096));
  faulty.clearFaults();
  faulty.shortWrites(3);  // short writes alone are no failure
  EXPECT_EQ(RC_OK, pkCopyFile(dir.file("src").c_str(), dir.file("dst").c_str(), 4096));
  EXPECT_EQ(std::string(10000, 'x'), dir.read("dst"));
}

// The pump is a plain function without arguments, so its count has to live outside the test.
int g_pumps = 0;
void countPump() { ++g_pumps; }

TEST(PkCopyTextFile, CopiesLinesAndPumpsTheGui) {
  qeltest::TempDir dir;
  // Mixes a long line, characters of two and four bytes and a last line without a line end, which
  // the copy must not add.
  std::string text = "first line\n" + std::string(1500, 'y') + "\nlast \xc3\xa4\xf0\x9f\x98\x80 line";
  dir.write("in.txt", text);
  g_pumps = 0;
  psRegisterGuiPump(countPump);
  EXPECT_EQ(1, pkCopyTextFile(dir.file("in.txt").c_str(), dir.file("out.txt").c_str()));
  // Saved before the wide copy runs, since both copies raise the same counter.
  int narrowPumps = g_pumps;
  std::u16string in = w(dir.path()) + u"/in.txt";
  std::u16string out = w(dir.path()) + u"/outw.txt";
  EXPECT_EQ(1, pkCopyTextFileW(in.c_str(), out.c_str()));
  psRegisterGuiPump(nullptr);
  EXPECT_EQ(text, dir.read("out.txt"));
  EXPECT_EQ(text, dir.read("outw.txt"));
  EXPECT_GE(narrowPumps, 1);  // the first pump is never held back

  EXPECT_EQ(0, pkCopyTextFile(dir.file("missing").c_str(), dir.file("o").c_str()));
  std::u16string missing = w(dir.path()) + u"/missing";
  EXPECT_EQ(0, pkCopyTextFileW(missing.c_str(), out.c_str()));
}

TEST(PkFgetws, ReadsLinesOfMultibyteTextAsWide) {
  qeltest::TempDir dir;
  dir.write("in.txt", "ab\xc3\xa4\nx\xf0\x9f\x98\x80\xff\nend");
  std::u16string name = w(dir.path()) + u"/in.txt";
  FILE* f = pkFopen(name.c_str(), "r");
  ASSERT_NE(nullptr, f);
  qsChar buf[16];
  ASSERT_NE(nullptr, pkFgetws(buf, 16, f));
  EXPECT_EQ(u"ab\u00e4\n", std::u16string(buf));
  // A pair that no longer fits waits for the next read.
  ASSERT_NE(nullptr, pkFgetws(buf, 3, f));
  // Two characters fit beside the terminator. The x takes one, and the pair needs two, so the line
  // breaks off early and nothing is lost.
  EXPECT_EQ(u"x", std::u16string(buf));
  ASSERT_NE(nullptr, pkFgetws(buf, 16, f));
  EXPECT_EQ(u"\U0001F600\ufffd\n", std::u16string(buf));
  ASSERT_NE(nullptr, pkFgetws(buf, 16, f));
  EXPECT_EQ(u"end", std::u16string(buf));
  // The last line came back without a line end; only the read after it reports the end of the file
  // with null.
  EXPECT_EQ(nullptr, pkFgetws(buf, 16, f));
  std::fclose(f);
  EXPECT_EQ(nullptr, pkFopen(nullptr, "r"));
}

}  // namespace
