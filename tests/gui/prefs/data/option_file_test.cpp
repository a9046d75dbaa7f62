// The options-file model: lines keep their bytes through a read and a
// write, the end rules of the two files, the stanzas of the system file,
// and writes that replace the file at once.
#include "gui/prefs/data/option_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/file_system.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

using qeltest::FsOp;

// Puts real files into a temporary directory, runs them through DOptionFile (the user file) or
// DSystemFile (the one with stanzas), and compares the bytes that end up on disk. Tests that edit
// keep one order: read, change the list that lines() gives, then write. For a system file that
// list belongs to the current stanza, so which stanza is selected decides where an edit lands.
// Names copies the parsed parts of a line, so that whole lists of lines can be compared and
// printed. FaultyFileSystem makes file operations fail for as long as it is in scope.
struct Names {
  std::string name, value;
  int comment;
};

// The list must not be null. DSystemFile::lines() gives null when no stanza is current, and a
// caller has to rule that out first.
std::vector<Names> namesOf(DLineList* lines) {
  std::vector<Names> out;
  for (const DLine& l : lines->items()) out.push_back({l.name, l.value, l.isComment});
  return out;
}

bool operator==(const Names& a, const Names& b) {
  return a.name == b.name && a.value == b.value && a.comment == b.comment;
}
// Lets a failed comparison print the parts of a line instead of raw bytes. It stands in the
// namespace of Names so that the test library finds it by argument lookup.
std::ostream& operator<<(std::ostream& os, const Names& n) {
  return os << "{" << n.name << "|" << n.value << "|" << n.comment << "}";
}

class OptionFileTest : public ::testing::Test {
 protected:
  // The test library builds a new fixture for each test, so the directory starts out empty and the
  // default name can be used again without leftovers.
  DString name(const std::string& file = "qel.opt") const { return DString(dir.file(file).c_str()); }
  qeltest::TempDir dir;
};

// Blanks, tabs and a carriage return all end the name. The name is put in upper case but not
// completed, so "tcpp" becomes TCPP and not TCPPORT, while the value keeps its case and its inner
// blanks. A blank line, or one whose first non-blank is a star, counts as a comment with empty
// name and value.
TEST(DLineTest, ParseTakesTheFirstWordAsNameAndTheTrimmedRestAsValue) {
  struct Case {
    std::string text;
    Names want;
  } cases[] = {
      {"  nodename  Mine  ", {"NODENAME", "Mine", 0}},
      {"PASSWORDACCESS", {"PASSWORDACCESS", "", 0}},
      {"QUIET\t", {"QUIET", "", 0}},
      {"DOMAIN c: \"d: e\"", {"DOMAIN", "c: \"d: e\"", 0}},
      {"tcpp\t\t1500 \t", {"TCPP", "1500", 0}},
      {"NAME\rrest", {"NAME", "rest", 0}},
      {"Frobnicate yes please", {"FROBNICATE", "yes please", 0}},
      {"", {"", "", 1}},
      {" \t ", {"", "", 1}},
      {"*NODENAME x", {"", "", 1}},
      {"   * indented comment", {"", "", 1}},
  };
  for (const Case& c : cases) {
    DLine l = DLine::parse(c.text);
    EXPECT_EQ((Names{l.name, l.value, l.isComment}), c.want) << c.text;
    EXPECT_EQ(l.isBuilt, 0);
    // The argument 1 asks for an indent, which a line that was read ignores; it affects built
    // lines alone.
    EXPECT_EQ(l.print(1), c.text) << "a read line prints as read";
  }
}

// The indent is three blanks, and the tab is printed even when the value is empty. "-any-" stands
// for any value, but the names must be equal as texts: TCPP does not match TCPPORT here, because
// no option table is consulted.
TEST(DLineTest, BuiltLinesPrintNameTabValueAndMatchAnyValue) {
  EXPECT_EQ(DLine("QUIET", "").print(0), "QUIET\t");
  EXPECT_EQ(DLine("TCPPORT", "1500").print(1), "   TCPPORT\t1500");
  EXPECT_TRUE(DLine::parse("TCPPORT 1500").matches(DLine("TCPPORT", "-any-")));
  EXPECT_TRUE(DLine::parse("TCPPORT 1500").matches(DLine("TCPPORT", "1500")));
  EXPECT_FALSE(DLine::parse("TCPPORT 1500").matches(DLine("TCPPORT", "1501")));
  EXPECT_FALSE(DLine::parse("TCPP 1500").matches(DLine("TCPPORT", "-any-")));
}

// What a file reads as and what its write gives back: every byte, except
// that the user file ends its last line (with the first line's end) and the
// system file has none after its last.
TEST_F(OptionFileTest, LinesComeBackByteForByteButForTheEndRules) {
  // The line is 20,007 bytes long, so reading into a fixed buffer of a few thousand bytes would
  // split or cut it.
  const std::string longLine = "DOMAIN " + std::string(20000, 'x');
  struct Case {
    const char* what;
    // The bytes put in the file, then what each class must leave there. For "A 1\r\nB 2" the user
    // file adds "\r\n", the end of its first line, and the system file adds nothing. A lone final
    // carriage return counts as a line end: the user file keeps it, the system file drops it.
    std::string in, user, system;
  } cases[] = {
      {"comments and blanks", "* a comment\n\n   \t \n  * indented\nNODENAME me\n",
       "* a comment\n\n   \t \n  * indented\nNODENAME me\n",
       "* a comment\n\n   \t \n  * indented\nNODENAME me"},
      {"a tab-only line", "\t\nTCPPORT 1\n", "\t\nTCPPORT 1\n", "\t\nTCPPORT 1"},
      {"names in lower case and abbreviated", "  nodename  Mine  \ntcpp   1500 \n",
       "  nodename  Mine  \ntcpp   1500 \n", "  nodename  Mine  \ntcpp   1500 "},
      {"an unknown option", "FROBNICATE yes please\n", "FROBNICATE yes please\n",
       "FROBNICATE yes please"},
      {"CRLF", "NODENAME a\r\nTCPPORT 1500\r\n", "NODENAME a\r\nTCPPORT 1500\r\n",
       "NODENAME a\r\nTCPPORT 1500"},
      {"a carriage return inside a line", "NODENAME a\rb c\nTCPPORT 1\n",
       "NODENAME a\rb c\nTCPPORT 1\n", "NODENAME a\rb c\nTCPPORT 1"},
      {"a 20,000-byte line", longLine + "\nTCPPORT 1\n", longLine + "\nTCPPORT 1\n",
       longLine + "\nTCPPORT 1"},
      {"no final end", "NODENAME a\nTCPPORT 1500", "NODENAME a\nTCPPORT 1500\n",
       "NODENAME a\nTCPPORT 1500"},
      {"no final end, CRLF", "A 1\r\nB 2", "A 1\r\nB 2\r\n", "A 1\r\nB 2"},
      {"a carriage return ending the file", "A 1\nB 2\r", "A 1\nB 2\r", "A 1\nB 2"},
      {"three stanzas",
       "* global\nNODENAME n\nSERVERNAME one\n  TCPPORT 1\nservername two\n TCPPORT 2\n"
       "ServerName three\nTCPPORT 3\n",
       "* global\nNODENAME n\nSERVERNAME one\n  TCPPORT 1\nservername two\n TCPPORT 2\n"
       "ServerName three\nTCPPORT 3\n",
       "* global\nNODENAME n\nSERVERNAME one\n  TCPPORT 1\nservername two\n TCPPORT 2\n"
       "ServerName three\nTCPPORT 3"},
  };
  for (const Case& c : cases) {
    dir.write("u.opt", c.in);
    DOptionFile user(name("u.opt"));
    ASSERT_EQ(user.read(), 1) << c.what;
    EXPECT_EQ(user.render(), c.user) << c.what;
    ASSERT_EQ(user.write(), 1) << c.what;
    EXPECT_EQ(dir.read("u.opt"), c.user) << c.what;

    dir.write("s.sys", c.in);
    DSystemFile system(name("s.sys"));
    ASSERT_EQ(system.read(), 1) << c.what;
    ASSERT_EQ(system.write(), 1) << c.what;
    EXPECT_EQ(dir.read("s.sys"), c.system) << c.what;
  }
}

TEST_F(OptionFileTest, AFileWrittenUnchangedIsNotRewritten) {
  dir.write("qel.opt", "NODENAME a\n");
  DOptionFile f(name());
  ASSERT_EQ(f.read(), 1);
  struct stat before, after;
  ASSERT_EQ(::stat(dir.file("qel.opt").c_str(), &before), 0);
  ASSERT_EQ(f.write(), 1);
  ASSERT_EQ(::stat(dir.file("qel.opt").c_str(), &after), 0);
  // A changed file is replaced through a rename and so gets a new inode; the same inode shows that
  // the write was skipped. The text ends with a newline, otherwise the end rule alone would count
  // as a change.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(OptionFileTest, BuiltLinesTakeTheFirstLinesEnd) {
  dir.write("qel.opt", "NODENAME a\r\nTCPPORT 1\n");
  DOptionFile f(name());
  ASSERT_EQ(f.read(), 1);
  // The new line gets "\r\n" from the first line although its neighbour ends in "\n"; lines that
  // were read keep their own ends.
  f.lines()->append(DLine("QUIET", ""));
  ASSERT_EQ(f.write(), 1);
  EXPECT_EQ(dir.read("qel.opt"), "NODENAME a\r\nTCPPORT 1\nQUIET\t\r\n");

  // A system file's built lines of a stanza are indented, its built header
  // is not, and the line that was last gains the end it now needs.
  dir.write("s.sys", "SERVERNAME one\nTCPPORT 1");
  DSystemFile s(name("s.sys"));
  ASSERT_EQ(s.read(), 1);
  // The stanza read last is the current one, so SSL goes into stanza one.
  s.lines()->append(DLine("SSL", "YES"));
  DStanza two;
  // The stanza needs a list of its own before lines can be appended. Its SERVERNAME line is kept
  // apart in the header and is not part of that list.
  two.lines = std::make_shared<DLineList>();
  two.name = "TWO";
  two.header = DLine("SERVERNAME", "TWO");
  two.lines->append(DLine("TCPSERVERADDRESS", "127.0.0.1"));
  s.addStanza(two);
  ASSERT_EQ(s.write(), 1);
  EXPECT_EQ(dir.read("s.sys"),
            "SERVERNAME one\nTCPPORT 1\n   SSL\tYES\nSERVERNAME\tTWO\n   TCPSERVERADDRESS\t127.0.0.1");
}

TEST_F(OptionFileTest, OnlyTheFullWordServerNameOpensAStanza) {
  dir.write("s.sys", "NODENAME n\nSERVERN abbreviated\nTCPPORT 1\nSERVERNAME Real\nTCPPORT 2\n");
  DSystemFile s(name("s.sys"));
  ASSERT_EQ(s.read(), 1);
  // The lines before the first SERVERNAME form a stanza with an empty name, which selectStanza("")
  // picks. SERVERN stays in it as an ordinary line, so there are two stanzas and not three.
  ASSERT_EQ(s.stanzas().size(), 2u);
  auto first = s.stanzas().begin();
  EXPECT_EQ(namesOf(first->lines.get()),
            (std::vector<Names>{{"NODENAME", "n", 0}, {"SERVERN", "abbreviated", 0}, {"TCPPORT", "1", 0}}));
  auto second = std::next(first);
  EXPECT_EQ(second->name, "Real");
  // The pointers are equal because lines() hands out the stanza's own list, so edits made through
  // it reach the file.
  EXPECT_EQ(s.lines(), second->lines.get()) << "the last stanza read is current";

  // The stanza of a name in any case; the list's own find is exact.
  EXPECT_EQ(s.selectStanza("real"), 1);
  EXPECT_EQ(s.lines(), second->lines.get());
  DStanza probe;
  probe.name = "real";
  EXPECT_EQ(s.stanzas().find(probe), s.stanzas().end());
  EXPECT_EQ(s.selectStanza(""), 1);
  EXPECT_EQ(s.lines(), first->lines.get());
  EXPECT_EQ(s.selectStanza("missing"), 0);
  EXPECT_EQ(s.lines(), first->lines.get()) << "a name not found keeps the current stanza";
}

TEST_F(OptionFileTest, RemovingTheCurrentTemporaryStanzaLeavesNoneCurrent) {
  DSystemFile s(name("s.sys"));
  ASSERT_EQ(s.create(), 1);
  EXPECT_EQ(dir.read("s.sys"), "SERVERNAME\tSETUPWIZARDDEFAULTSERVERNAME\n\tTCPSERVERADDRESS\t127.0.0.1\n");
  ASSERT_EQ(s.read(), 1);
  // The leading nameless stanza exists even when the file starts with a SERVERNAME line, so the
  // created file reads as two.
  ASSERT_EQ(s.stanzas().size(), 2u);
  s.removeTemporaryServer();
  EXPECT_EQ(s.stanzas().size(), 1u);
  // Removing the current stanza does not move on to another one. Until selectStanza is called
  // there is no list to edit.
  EXPECT_EQ(s.lines(), nullptr);
  EXPECT_EQ(s.selectStanza(""), 1);
  EXPECT_NE(s.lines(), nullptr);
}

TEST_F(OptionFileTest, CreateEmptiesTheUserFileAndKeepsItsMode) {
  dir.write("qel.opt", "NODENAME a\n");
  ASSERT_EQ(::chmod(dir.file("qel.opt").c_str(), 0640), 0);
  DOptionFile f(name());
  ASSERT_EQ(f.create(), 1);
  EXPECT_EQ(dir.read("qel.opt"), "");
  struct stat st;
  ASSERT_EQ(::stat(dir.file("qel.opt").c_str(), &st), 0);
  // The mask strips the file type from st_mode and leaves the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(OptionFileTest, ReadingAMissingFileKeepsTheEarlierLines) {
  dir.write("qel.opt", "NODENAME a\n");
  DOptionFile f(name());
  ASSERT_EQ(f.read(), 1);
  ASSERT_EQ(::unlink(dir.file("qel.opt").c_str()), 0);
  // A failed read returns 0 and leaves the model as it was, so a caller has to look at the result
  // to know that the lines are old.
  EXPECT_EQ(f.read(), 0);
  EXPECT_EQ(f.exists(), 0);
  ASSERT_NE(f.lines(), nullptr);
  EXPECT_EQ(namesOf(f.lines()), (std::vector<Names>{{"NODENAME", "a", 0}}));
}

// UTF-16 text cannot be written back faithfully: it is neither read nor
// offered for writing.
TEST_F(OptionFileTest, AUtf16FileIsNotEdited) {
  for (std::string bom : {std::string("\xFF\xFE", 2), std::string("\xFE\xFF", 2)}) {
    // The lengths are given explicitly because the text holds zero bytes, at which a plain C
    // string would end. The byte order mark decides the outcome: the same text follows both marks.
    dir.write("qel.opt", bom + std::string("N\0O\0", 4));
    DOptionFile f(name());
    EXPECT_EQ(f.exists(), 1);
    EXPECT_EQ(f.read(), 0);
    EXPECT_EQ(f.canWrite(), 0);
    EXPECT_EQ(f.write(), 0);
  }
}

TEST_F(OptionFileTest, CanWriteChangesNothing) {
  struct Case {
    const char* what;
    std::string file;
    int want;
  } cases[] = {
      {"an existing file", "qel.opt", 1},
      {"a missing file", "new.opt", 1},
      {"a missing directory", "no/such/qel.opt", 0},
      {"a directory", "sub", 0},
  };
  dir.write("qel.opt", "NODENAME a\n");
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(DOptionFile(name(c.file)).canWrite(), c.want) << c.what;
  }
  EXPECT_EQ(dir.read("qel.opt"), "NODENAME a\n");
  EXPECT_NE(::access(dir.file("qel.opt").c_str(), F_OK), -1);
  EXPECT_EQ(::access(dir.file("new.opt").c_str(), F_OK), -1) << "nothing is created";
  EXPECT_EQ(::access(dir.file("no").c_str(), F_OK), -1);

  // A file that does not open for writing is not writable.
  qeltest::FaultyFileSystem faulty;
  // The file exists and its directory can be written, so the answer 0 comes from the open that
  // fails.
  faulty.failFrom(FsOp::kOpen, 1, 5, "qel.opt");
  EXPECT_EQ(DOptionFile(name()).canWrite(), 0);
}

TEST_F(OptionFileTest, ALinkedFileIsReplacedAndTheLinkStays) {
  dir.write("real/qel.opt", "NODENAME a\n");
  // The target is relative and resolves against the link's own directory. A rename onto the link
  // itself would put a plain file in its place and leave real/qel.opt with the old bytes.
  ASSERT_EQ(::symlink("real/qel.opt", dir.file("qel.opt").c_str()), 0);
  DOptionFile f(name());
  ASSERT_EQ(f.read(), 1);
  f.lines()->append(DLine("TCPPORT", "1"));
  ASSERT_EQ(f.write(), 1);
  struct stat st;
  // lstat looks at the link itself; stat would follow it and never report a link.
  ASSERT_EQ(::lstat(dir.file("qel.opt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(dir.read("real/qel.opt"), "NODENAME a\nTCPPORT\t1\n");
}

// A crash at any step of a write, or a full disk, leaves the old file or
// the new one, never a part.
TEST_F(OptionFileTest, AWriteThatDiesLeavesTheOldBytesOrTheNew) {
  const std::string before = "* keep me\nNODENAME a\n";
  const std::string after = "* keep me\nNODENAME a\nTCPPORT\t1\n";
  struct Case {
    const char* what;
    FsOp op;
  } crashes[] = {{"the write", FsOp::kWrite}, {"the sync", FsOp::kSync}, {"the rename", FsOp::kRename},
                 {"the directory's sync", FsOp::kSyncDir}};
  for (const Case& c : crashes) {
    // Restores the old bytes, since the crash before may already have left the new ones in place.
    dir.write("qel.opt", before);
    DOptionFile f(name());
    ASSERT_EQ(f.read(), 1);
    f.lines()->append(DLine("TCPPORT", "1"));
    int rc;
    {
      // The fault ends with this scope, so the result is read back through a working file system.
      qeltest::FaultyFileSystem faulty;
      faulty.crashAt(c.op, 1);
      rc = f.write();
    }
    const std::string now = dir.read("qel.opt");
    EXPECT_TRUE(now == before || now == after) << c.what << ": " << now;
    // Success is a promise: once write() returns 1 the old bytes are no longer acceptable, while
    // after a failure either state will do.
    if (rc == 1) {
      EXPECT_EQ(now, after) << c.what;
    }
  }
  dir.write("qel.opt", before);
  DOptionFile f(name());
  ASSERT_EQ(f.read(), 1);
  f.lines()->append(DLine("TCPPORT", "1"));
  {
    qeltest::FaultyFileSystem faulty;
    faulty.fullDiskAfter(4);
    // A full disk is an error the program survives, so here the result must be 0 and the old bytes
    // must remain.
    EXPECT_EQ(f.write(), 0);
  }
  EXPECT_EQ(dir.read("qel.opt"), before);
}

}  // namespace
