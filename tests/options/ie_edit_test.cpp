/*
 * Runs iePrepareStatement against an options file in a temporary directory and checks both results
 * of an edit, the text on disk and the include-exclude lists in memory. The fixture points QEL_DIR
 * at that directory, writes a start text and feeds two of its statements to the lists by hand, so
 * file and lists begin in step. The edit tests then cover plain changes, the Unicode file used for
 * patterns the code page cannot hold, taking exclusions back, and failing renames. The last two
 * tests ask which statement decides an object and how a single line is classified.
 */
#include "options/ie_edit.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/string/env_vars.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "ie_fixture.h"
#include "options/opt_lines.h"
#include "options/policy_set.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

using ietest::W;

// The SERVERNAME line opens the first server stanza, so it marks the point before which an added
// statement has to land. A statement written after it would stand inside the stanza.
const std::string kStart =
    "* the user's options\n"
    "NODENAME alpha\n"
    "INCLUDE \"c:\\data\\*.doc\"\n"
    "EXCLUDE.DIR \"c:\\temp\"\n"
    "SERVERNAME one\n"
    "   TCPPORT 1500\n";

// The options file qel.opt in the client directory (QEL_DIR), its
// statements read into the block's lists as the options file gives them.
class IeEditTest : public ietest::IeTest {
 protected:
  // The environment has to be set before qsReadEnvVars runs, because a later change of QEL_DIR
  // only counts after another call. QEL_CONFIG is removed so that a value from the shell running
  // the tests has no part in the outcome.
  void SetUp() override {
    IeTest::SetUp();
    unsetenv("QEL_CONFIG");
    setenv("QEL_DIR", dir_.path().c_str(), 1);
    qsReadEnvVars(nullptr);
    write(kStart);
    // Writing the file does not touch the lists, so the two include-exclude statements of kStart
    // are entered here as well. A statement added to kStart needs its own call here if a test
    // looks for it in the lists.
    ASSERT_EQ(Stmt("INCLUDE c:\\data\\*.doc"), 0);
    ASSERT_EQ(Stmt("EXCLUDE.DIR c:\\temp"), 0);
  }
  void TearDown() override {
    unsetenv("QEL_DIR");
    qsFreeEnvVars(nullptr);
    IeTest::TearDown();
  }
  void write(const std::string& text) { dir_.write("qel.opt", text); }
  std::string options() { return dir_.read("qel.opt"); }
  // Searches from the head, where the latest options file statement stands, so the first hit is
  // the newest of that type. Directory exclusions are kept in another list and are never found
  // here; dirExcluded looks for those.
  const InclExclEntry* newest(uint16_t type) {
    for (const InclExclEntry* e = set->fileInExList; e != nullptr; e = e->next)
      if (e->modeIE == type) return e;
    return nullptr;
  }
  // The last argument 0 makes the match ignore case.
  bool dirExcluded(const std::u16string& pattern) {
    return mxMatchDirExclEntry(set, pattern.c_str(), 0) != nullptr;
  }
  qeltest::TempDir dir_;
};

TEST_F(IeEditTest, EditsGiveTheExpectedOptionsFile) {
  struct Case {
    const char* name;
    std::u16string pattern;
    int type, kind;
    std::string want;
  } cases[] = {
      {"add an exclude before the first stanza", u"c:\\data\\a.tmp", IE_EDIT_EXCLUDE, 0,
       "* the user's options\n"
       "NODENAME alpha\n"
       "INCLUDE \"c:\\data\\*.doc\"\n"
       "EXCLUDE.DIR \"c:\\temp\"\n"
       "EXCLUDE \"c:\\data\\a.tmp\"\n"
       "SERVERNAME one\n"
       "   TCPPORT 1500\n"},
      {"change: an exclude replaces the include of its pattern", u"c:\\data\\*.doc",
       IE_EDIT_EXCLUDE, 0,
       "* the user's options\n"
       "NODENAME alpha\n"
       "EXCLUDE.DIR \"c:\\temp\"\n"
       "EXCLUDE \"c:\\data\\*.doc\"\n"
       "SERVERNAME one\n"
       "   TCPPORT 1500\n"},
      {"reorder: an include given again moves behind the others", u"C:\\DATA\\*.DOC",
       IE_EDIT_INCLUDE, 0,
       "* the user's options\n"
       "NODENAME alpha\n"
       "EXCLUDE.DIR \"c:\\temp\"\n"
       "INCLUDE \"C:\\DATA\\*.DOC\"\n"
       "SERVERNAME one\n"
       "   TCPPORT 1500\n"},
      {"an archive include", u"c:\\x\\*", IE_EDIT_INCLUDE, IE_EDIT_KIND_ARCHIVE,
       "* the user's options\n"
       "NODENAME alpha\n"
       "INCLUDE \"c:\\data\\*.doc\"\n"
       "EXCLUDE.DIR \"c:\\temp\"\n"
       "INCLUDE.ARCHIVE \"c:\\x\\*\"\n"
       "SERVERNAME one\n"
       "   TCPPORT 1500\n"},
      {"a directory exclusion", u"c:\\cache", IE_EDIT_EXCLUDE, IE_EDIT_KIND_DIR,
       "* the user's options\n"
       "NODENAME alpha\n"
       "INCLUDE \"c:\\data\\*.doc\"\n"
       "EXCLUDE.DIR \"c:\\temp\"\n"
       "EXCLUDE.DIR \"c:\\cache\"\n"
       "SERVERNAME one\n"
       "   TCPPORT 1500\n"},
      {"remove: a directory exclusion taken back", u"EXCLUDE.DIR \"c:\\temp\"", IE_EDIT_INCLUDE,
       IE_EDIT_KIND_DIR,
       "* the user's options\n"
       "NODENAME alpha\n"
       "INCLUDE \"c:\\data\\*.doc\"\n"
       "SERVERNAME one\n"
       "   TCPPORT 1500\n"},
  };
  for (const Case& c : cases) {
    // Only the file goes back to its start for each case. The lists keep the effect of every case,
    // and the checks after the loop rely on that: c:\cache is still excluded because the fifth
    // case added it and nothing took it back.
    write(kStart);
    // Most cases pass a bare pattern. The take-back case passes the whole statement as the lists
    // print it, EXCLUDE.DIR with the quoted path, together with the include type and the directory
    // kind.
    EXPECT_EQ(iePrepareStatement(opt, nullptr, c.pattern.c_str(), nullptr, c.type, c.kind), 0)
        << c.name;
    EXPECT_EQ(options(), c.want) << c.name;
  }
  // The lists follow: the last exclusion of c:\temp is gone, c:\cache and
  // the newest exclude and include are there with the options file as
  // their source (source byte 8, the GUI's).
  EXPECT_FALSE(dirExcluded(u"c:\\temp"));
  EXPECT_TRUE(dirExcluded(u"c:\\cache"));
  // Two cases add an include, the reordered *.doc one and then the archive one, so the newest must
  // be the archive include. Moving the cases around changes what is expected here.
  const InclExclEntry* include = newest(IE_INCLUDE);
  ASSERT_NE(include, nullptr);
  EXPECT_EQ(include->funcIE, FUNC_IE_ARCHIVE);
  EXPECT_EQ(include->sourceIndex, 0u);
  EXPECT_EQ(include->sourceByte, 8);
  EXPECT_EQ(include->mcName, nullptr);
}

TEST_F(IeEditTest, AStatementGoesAtTheEndOfAFileWithoutStanzas) {
  write("NODENAME alpha");  // no line end
  ASSERT_EQ(iePrepareStatement(opt, nullptr, u"c:\\a", nullptr, IE_EDIT_EXCLUDE, 0), 0);
  // The unfinished last line is closed first. Without that the result would read "NODENAME
  // alphaEXCLUDE" and both statements would be lost.
  EXPECT_EQ(options(), "NODENAME alpha\nEXCLUDE \"c:\\a\"\n");
}

TEST_F(IeEditTest, APatternOutsideTheCodePageGoesIntoAUnicodeFile) {
  // A lone surrogate has no multibyte form.
  const std::u16string bad = std::u16string(u"c:\\") + char16_t(0xD800);
  // The edit still succeeds, but the options file receives an INCLEXCL line in place of the
  // statement, and the statement itself goes into the file named there.
  ASSERT_EQ(iePrepareStatement(opt, nullptr, bad.c_str(), nullptr, IE_EDIT_EXCLUDE, 0), 0);
  const std::string ieFile = dir_.path() + "\\qelie000.txt";
  EXPECT_EQ(options(), "* the user's options\n"
                       "NODENAME alpha\n"
                       "INCLUDE \"c:\\data\\*.doc\"\n"
                       "EXCLUDE.DIR \"c:\\temp\"\n"
                       "INCLEXCL \"" + ieFile + "\"\n"
                       "SERVERNAME one\n"
                       "   TCPPORT 1500\n");
  // The length is passed because the text is full of zero bytes and would otherwise end at the
  // first one. It is 2 bytes for the mark plus 16 units of 2 bytes: 12 up to the backslash, the
  // surrogate, the quote, CR and LF. The mark is a literal of its own because the E after it would
  // be read as another hex digit of \xFE.
  const std::string first = std::string(
      "\xFF\xFE"                                      // byte-order mark
      "E\0X\0C\0L\0U\0D\0E\0 \0\"\0c\0:\0\\\0"        // EXCLUDE "c:\.
      "\x00\xD8"                                      // U+D800
      "\"\0\r\0\n\0",                                 // ", CR, LF
      2 + 2 * 16);
  EXPECT_EQ(dir_.read("qelie000.txt"), first);
  const InclExclEntry* e = newest(IE_EXCLUDE);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->sourceIndex, 4u);  // the first include-exclude file
  // The set keeps the file name with the quotes it has on the INCLEXCL line.
  EXPECT_STREQ(set->fileNames->name, ("\"" + ieFile + "\"").c_str());

  // The next one goes into the file the INCLEXCL line names, after a CR LF;
  // the options file stays as it is.
  const std::string before = options();
  // A low surrogate on its own this time, which has no multibyte form either, so the statement
  // must again go to the Unicode file.
  const std::u16string dir = std::u16string(u"c:\\d") + char16_t(0xDC00);
  ASSERT_EQ(iePrepareStatement(opt, nullptr, dir.c_str(), nullptr, IE_EDIT_EXCLUDE,
                               IE_EDIT_KIND_DIR),
            0);
  EXPECT_EQ(options(), before);
  // Four bytes for the leading CR LF, then 21 units: 13 for EXCLUDE.DIR, the space and the quote,
  // 4 for c:\d, the surrogate, and 3 for the quote, CR and LF.
  const std::string second = std::string(
      "\r\0\n\0"                                                       // CR, LF
      "E\0X\0C\0L\0U\0D\0E\0.\0D\0I\0R\0 \0\"\0c\0:\0\\\0d\0"         // EXCLUDE.DIR "c:\d
      "\x00\xDC"                                                       // U+DC00
      "\"\0\r\0\n\0",
      4 + 2 * 21);
  EXPECT_EQ(dir_.read("qelie000.txt"), first + second);

  // Taking it back rewrites the Unicode file without that line.
  ASSERT_EQ(iePrepareStatement(opt, nullptr, (u"EXCLUDE.DIR \"" + dir + u"\"").c_str(), nullptr,
                               IE_EDIT_INCLUDE, IE_EDIT_KIND_DIR),
            0);
  // The CR LF written ahead of the removed statement is not part of its line, so it stays behind
  // as an empty line.
  EXPECT_EQ(dir_.read("qelie000.txt"), first + std::string("\r\0\n\0", 4));
}

TEST_F(IeEditTest, TakingBackADriveWildcardExclusionAndOneThatIsNotThere) {
  write("EXCLUDE.DIR \"*:\\temp\"\nNODENAME alpha\n");
  // The list entry is made from "*:\temp" while the take-back below names "*\temp". Both the list
  // entry and the file line have to be recognised from that shorter form.
  ASSERT_EQ(Stmt("EXCLUDE.DIR *:\\temp"), 0);
  // The lists print the drive wildcard as "*".
  EXPECT_EQ(iePrepareStatement(opt, nullptr, u"EXCLUDE.DIR \"*\\temp\"", nullptr,
                               IE_EDIT_INCLUDE, IE_EDIT_KIND_DIR),
            0);
  EXPECT_EQ(options(), "NODENAME alpha\n");

  write(kStart);
  // No list entry and no line has this directory, so the call reports that and must leave the file
  // byte for byte as it was.
  EXPECT_EQ(iePrepareStatement(opt, nullptr, u"EXCLUDE.DIR \"c:\\nowhere\"", nullptr,
                               IE_EDIT_INCLUDE, IE_EDIT_KIND_DIR),
            RC_IE_NOT_FOUND);
  EXPECT_EQ(options(), kStart);
}

TEST_F(IeEditTest, AFailedWriteChangesNeitherTheFileNorTheLists) {
  ::chmod(dir_.file("qel.opt").c_str(), 0640);
  {
    // The faults last as long as this object. The inner block ends them, so the same edit can
    // succeed further down.
    qeltest::FaultyFileSystem fs;
    // Failing renames, counted from the first, are enough to make both edits fail, and the old
    // file is still complete afterwards.
    fs.failFrom(qeltest::FsOp::kRename, 1);
    EXPECT_EQ(iePrepareStatement(opt, nullptr, u"c:\\new", nullptr, IE_EDIT_EXCLUDE, 0),
              RC_WRITE_FAILED);
    EXPECT_EQ(options(), kStart);
    // SetUp enters no plain exclude, so a null result proves that the failed edit left nothing in
    // the list.
    EXPECT_EQ(newest(IE_EXCLUDE), nullptr);
    // A take-back that cannot rewrite the file puts the exclusion back.
    EXPECT_EQ(iePrepareStatement(opt, nullptr, u"EXCLUDE.DIR \"c:\\temp\"", nullptr,
                                 IE_EDIT_INCLUDE, IE_EDIT_KIND_DIR),
              RC_IE_FILE_NOT_WRITTEN);
    EXPECT_EQ(options(), kStart);
    EXPECT_TRUE(dirExcluded(u"c:\\temp"));
  }
  ASSERT_EQ(iePrepareStatement(opt, nullptr, u"c:\\new", nullptr, IE_EDIT_EXCLUDE, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.file("qel.opt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the rewritten file keeps its mode
  unsetenv("QEL_DIR");
  // Writing elsewhere/x creates the directory elsewhere but not elsewhere/missing. With QEL_DIR
  // pointing there and the environment read again, the edit already fails at reading the options
  // file.
  dir_.write("elsewhere/x", "");
  setenv("QEL_DIR", dir_.file("elsewhere/missing").c_str(), 1);
  qsReadEnvVars(nullptr);
  EXPECT_EQ(iePrepareStatement(opt, nullptr, u"c:\\new", nullptr, IE_EDIT_EXCLUDE, 0),
            RC_READ_FAILED);
}

TEST_F(IeEditTest, TheGuiSeesTheStatementThatDecidesAnObject) {
  ASSERT_EQ(iePrepareStatement(opt, nullptr, u"c:\\data\\*.tmp", nullptr, IE_EDIT_EXCLUDE, 0), 0);
  PolicySetObj* ps = new_PolicySetObj(opt);
  ASSERT_NE(ps, nullptr);
  // The rows with objectType 2 name a directory and are decided by EXCLUDE.DIR, the rows with 1
  // name a file. c:\data\a.tmp lies beside the *.doc include but only matches the new *.tmp
  // exclude, so that one decides.
  struct Case {
    const char16_t* name;
    int operationKind, objectType;
    const char16_t* want;  // null: nothing decides
  } cases[] = {
      {u"c:\\data\\a.tmp", 0, 1, u"EXCLUDE \"c:\\data\\*.tmp\""},
      {u"c:\\data\\a.doc", 0, 1, u"INCLUDE \"c:\\data\\*.doc\""},
      {u"c:\\other\\a.doc", 0, 1, nullptr},
      {u"c:\\temp", 0, 2, u"EXCLUDE.DIR \"c:\\temp\""},
      {u"c:\\temp", 3, 2, nullptr},  // an archive asks the file statements
  };
  for (const Case& c : cases) {
    // Both results start with values that cannot be right. When nothing decides, the text must
    // come back empty and not as "stale"; the source is only checked when a statement was found.
    qsChar text[256] = u"stale";
    uint32_t source = 99;
    int found = ieGetPattern(ps, c.name, 0, 0, c.operationKind, c.objectType, text, 256, &source);
    EXPECT_EQ(found, c.want != nullptr ? 1 : 0) << host::toUtf8(c.name);
    EXPECT_EQ(std::u16string(text), c.want != nullptr ? c.want : u"") << host::toUtf8(c.name);
    if (c.want != nullptr) {
      EXPECT_EQ(source, 0u);
    }
  }
  delete_PolicySetObj(ps);
}

TEST(IeMatchOptFileLine, ClassifiesLines) {
  // With notDirectory set, another include or exclude line and an INCLEXCL line count as
  // candidates, and INCLUDE and EXCLUDE of one pattern are the same statement. Patterns compare
  // without regard to case and after ranges are expanded: [a-c] equals [abc] but not [abd].
  struct Case {
    const char* line;
    const char* name;
    const char* pattern;
    int notDirectory;
    int want;
  } cases[] = {
      {"EXCLUDE \"c:\\a\"", "EXCLUDE", "C:\\A", 1, IE_LINE_SAME_STATEMENT},
      {"  include c:\\a  ", "EXCLUDE", "c:\\a", 1, IE_LINE_SAME_STATEMENT},  // the twin
      {"EXCLUDE.FILE \"c:\\a\"", "EXCLUDE", "c:\\a", 1, IE_LINE_SAME_STATEMENT},
      {"EXCLUDE.FILE.BACKUP \"c:\\a\"", "EXCLUDE", "c:\\a", 1, IE_LINE_SAME_STATEMENT},
      {"EXCLUDE.BACKUP \"c:\\a\"", "EXCLUDE", "c:\\a", 1, IE_LINE_SAME_STATEMENT},
      {"EXCLUDE \"c:\\b\"", "EXCLUDE", "c:\\a", 1, IE_LINE_CANDIDATE},
      {"INCLEXCL \"c:\\ie.txt\"", "EXCLUDE", "c:\\a", 1, IE_LINE_CANDIDATE},
      {"SERVERNAME one", "EXCLUDE", "c:\\a", 1, IE_LINE_SERVER_STANZA},
      {"SE one", "EXCLUDE", "c:\\a", 1, IE_LINE_SERVER_STANZA},
      {"*EXCLUDE \"c:\\a\"", "EXCLUDE", "c:\\a", 1, IE_LINE_OTHER},
      {"EXCLUDE.ARCHIVE \"c:\\a\"", "EXCLUDE", "c:\\a", 1, IE_LINE_OTHER},
      {"EXCLUDE.DIR \"c:\\a\"", "EXCLUDE", "c:\\a", 1, IE_LINE_OTHER},
      {"NODENAME alpha", "EXCLUDE", "c:\\a", 1, IE_LINE_OTHER},
      {"", "EXCLUDE", "c:\\a", 1, IE_LINE_OTHER},
      // Directories: no twin, another pattern is just another line.
      {"INCLUDE \"c:\\a\"", "EXCLUDE.DIR", "c:\\a", 0, IE_LINE_OTHER},
      {"EXCLUDE.DIR \"c:\\b\"", "EXCLUDE.DIR", "c:\\a", 0, IE_LINE_OTHER},
      {"EXCLUDE.DIR \"?:\\temp\"", "EXCLUDE.DIR", "*\\temp", 0, IE_LINE_SAME_STATEMENT},
      // A class is printed with its ranges written out.
      {"EXCLUDE.DIR \"c:\\...\\[a-c]x\"", "EXCLUDE.DIR", "c:\\...\\[abc]X", 0,
       IE_LINE_SAME_STATEMENT},
      {"EXCLUDE.DIR \"c:\\[a-c]x\"", "EXCLUDE.DIR", "c:\\[abd]x", 0, IE_LINE_OTHER},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ieMatchOptFileLine(c.line, c.name, c.pattern, c.notDirectory), c.want) << c.line;
  // The wide form gets lines of a Unicode file, which end in CR LF. A CR left at the end must not
  // spoil the comparison of the pattern.
  EXPECT_EQ(ieMatchOptFileLine(u"EXCLUDE \"c:\\a\"\r", "EXCLUDE", u"c:\\a", 1),
            IE_LINE_SAME_STATEMENT);
}

}  // namespace
