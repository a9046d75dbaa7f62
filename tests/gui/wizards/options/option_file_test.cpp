// The wizards' options-file editor over real files: which line a statement
// replaces, what a replaced line keeps, the stanzas of the system file, the
// include-exclude statements, the bytes written back and the traces.
#include "gui/wizards/options/option_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/trace/trace.h"
#include "options/opt_names.h"
#include "options/opt_tables.h"
#include "support/faulty_file_system.h"
#include "support/trace_file.h"
#include "wiz_fixture.h"

namespace {

using wiztest::WizFixture;

// Seeds an options file with exact bytes, loads it into the editor, changes the list of lines in
// memory and compares the file after setFile. Edits such as setOptionString and removeLines touch
// the list alone; setFile is the step that reaches the disk. userFile and systemFile do the
// seeding and loading for tests that start from a readable file. The last test needs no file: it
// checks the option name table that the editor's lookup rests on.
class OptionFileTest : public WizFixture {
 protected:
  // A failed load is reported with EXPECT because gtest's ASSERT macros need a function returning
  // void.
  std::unique_ptr<optionUserFileClass> userFile(const std::string& bytes) {
    dir.write("qel.opt", bytes);
    auto f = std::make_unique<optionUserFileClass>(opt, userName().c_str());
    EXPECT_EQ(f->getFile("r+"), 1);
    return f;
  }
  // The constructor gets no path: the file is found through the options directory that WizFixture
  // stores in opt, so it must be qel.sys in dir.
  std::unique_ptr<optionSystemFileClass> systemFile(const std::string& bytes) {
    dir.write("qel.sys", bytes);
    auto f = std::make_unique<optionSystemFileClass>(opt);
    EXPECT_EQ(f->getFile("r+"), 1);
    return f;
  }
};

struct SetCase {
  const char* name;
  std::string before;
  const char* statement;
  int result;
  std::string after;
};

// Of several matching lines the last is replaced, but for NODENAME the first. Abbreviations count
// as matches, so tcpp 1400 is a TCPPORT line while TCP 1400 is not. A kept comment moves by one
// blank: three blanks before "* old port" become four, since the new statement is followed by a
// blank and then the old gap.
TEST_F(OptionFileTest, SetOptionStringReplacesTheRightLineAndKeepsItsBytes) {
  const SetCase cases[] = {
      {"last of two lines", "tcpp 1400\nTCPPORT 1500\n", "TCPPORT 1600", 1,
       "tcpp 1400\nTCPPORT 1600\n"},
      {"first NODENAME", "NODENAME alpha\nNODENAME beta\n", "NODENAME gamma", 1,
       "NODENAME gamma\nNODENAME beta\n"},
      {"indentation and comment", "   tcpport 1500   * old port\n", "TCPPORT 1600", 1,
       "   TCPPORT 1600    * old port\n"},
      {"a line stating the text already stays", "TCPPORT 1600   * old port\n", "TCPPORT 1600", 1,
       "TCPPORT 1600   * old port\n"},
      {"tabs and a comment without a blank", "\tTCPPORT 1500\t\t*x y\n", "TCPPORT 1600", 1,
       "\tTCPPORT 1600 \t\t*x y\n"},
      // The options module refuses an option without a value.
      {"name alone refused", "NODENAME alpha\n", "NODENAME ", 0, "NODENAME alpha\n"},
      {"short token and comments never match", "TCP 1400\n*TCPPORT 1450\n  * TCPPORT 1475\n",
       "TCPPORT 1600", 1, "TCP 1400\n*TCPPORT 1450\n  * TCPPORT 1475\nTCPPORT 1600\n"},
      {"CR LF line keeps its end", "TCPPORT 1500\r\nNODENAME a\r\n", "TCPPORT 1600", 1,
       "TCPPORT 1600\r\nNODENAME a\r\n"},
      {"a new line ends as the file's", "NODENAME a\r\n", "TCPPORT 1600", 1,
       "NODENAME a\r\nTCPPORT 1600\r\n"},
      {"a last line gains a line feed", "NODENAME a", "TCPPORT 1600", 1,
       "NODENAME a\nTCPPORT 1600\n"},
      {"refused by the options module", "TCPPORT 1500\n", "TCPPORT 99999", 0, "TCPPORT 1500\n"},
      {"unknown option", "TCPPORT 1500\n", "NOSUCHOPTION 1", 0, "TCPPORT 1500\n"},
      {"a comment is no statement", "TCPPORT 1500\n", "* TCPPORT 1", 0, "TCPPORT 1500\n"},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = userFile(c.before);
    EXPECT_EQ(f->setOptionString(c.statement), c.result);
    // The write depends on the editor's own mark, yet the bytes are compared in either case: a
    // refused statement must leave the seed, and a change that sets no mark fails the comparison.
    if (f->changed()) {
      EXPECT_EQ(f->setFile(), 1);
    }
    EXPECT_EQ(user(), c.after);
  }
}

// A name and a blank in place of a line blanks it: it is not written.
TEST_F(OptionFileTest, ANameAloneRemovesTheLineAtWrite) {
  auto f = userFile("NODENAME alpha  * mine\nTCPPORT 1500\n");
  int known = 0;
  osListElement_t* line = f->locateOption("NODENAME", &known);
  ASSERT_NE(line, nullptr);
  // setOptionString refuses this same text, but replaceOptionString on a located line takes it as
  // a removal. The element stays in the list with a null string, which code walking the lines must
  // allow for, and setFile drops it together with its comment.
  EXPECT_EQ(f->replaceOptionString(line, "NODENAME "), 1);
  EXPECT_EQ(line->string, nullptr);
  ASSERT_EQ(f->setFile(), 1);
  EXPECT_EQ(user(), "TCPPORT 1500\n");
}

TEST_F(OptionFileTest, UnchangedLinesComeBackByteForByte) {
  const std::string longLine = "EXCLUDE /" + std::string(20000, 'x');
  const std::string file = "* comment\n\t\n   \nnodename lower\r\nTCPPORT 1500 \r inner CR\n" +
                           longLine + "\nSE srv1\nlast line without end";
  auto f = userFile(file);
  // A line ends at a line feed, so the lone carriage return inside the TCPPORT line does not split
  // it and the count is 8, the unterminated last line included.
  EXPECT_EQ(f->getStringCount(), 8);
  EXPECT_EQ(f->setOptionString("TCPPORT 1600"), 1);
  ASSERT_EQ(f->setFile(), 1);
  // The text after the old port was no comment, so it goes with the replaced value; the last line
  // gains a line feed.
  EXPECT_EQ(user(), "* comment\n\t\n   \nnodename lower\r\nTCPPORT 1600\n" + longLine +
                        "\nSE srv1\nlast line without end\n");
}

TEST_F(OptionFileTest, AFileThatCannotBeReadForUpdateIsNotWritten) {
  // Missing: "r+" creates nothing.
  optionUserFileClass missing(opt, userName().c_str());
  EXPECT_EQ(missing.getFile("r+"), 0);
  EXPECT_EQ(missing.setFile(), 0);
  struct stat st;
  EXPECT_NE(::stat(dir.file("qel.opt").c_str(), &st), 0);

  // Read only: edited in memory, never written.
  dir.write("qel.opt", "TCPPORT 1500\n");
  qeltest::FaultyFileSystem fs;
  fs.readOnly("qel.opt");
  optionUserFileClass ro(opt, userName().c_str());
  EXPECT_EQ(ro.getFile("r+"), 0);
  // Opening for update fails on a read-only file, but plain reading works and edits in memory
  // still return 1; the refusal comes at setFile.
  ASSERT_EQ(ro.getFile("r"), 1);
  EXPECT_EQ(ro.setOptionString("TCPPORT 1600"), 1);
  EXPECT_EQ(ro.setFile(), 0);
  EXPECT_EQ(user(), "TCPPORT 1500\n");

  // A NUL byte: the lines could not be kept, so the file is not taken.
  dir.write("qel.opt", std::string("TCPPORT 1500\nNODENAME a\0b\n", 26));
  // The seed is built with its length, 26, because a plain C string would end at the NUL and hide
  // the case.
  optionUserFileClass nul(opt, userName().c_str());
  EXPECT_EQ(nul.getFile("r"), 0);
}

TEST_F(OptionFileTest, ACrashAtTheRenameKeepsTheOldFile) {
  auto f = userFile("TCPPORT 1500\nNODENAME a\n");
  ASSERT_EQ(f->setOptionString("TCPPORT 1600"), 1);
  {
    qeltest::FaultyFileSystem fs;
    fs.crashAt(qeltest::FsOp::kRename, 1);
    // The fault lasts as long as fs, so the inner block ends it before the retry. A failed setFile
    // must leave the edited list usable, or the second call could not write the new port.
    EXPECT_EQ(f->setFile(), 0);
  }
  EXPECT_EQ(user(), "TCPPORT 1500\nNODENAME a\n");
  // The list is intact: once the disk is back the write goes through.
  EXPECT_EQ(f->setFile(), 1);
  EXPECT_EQ(user(), "TCPPORT 1600\nNODENAME a\n");
}

TEST_F(OptionFileTest, SystemFileStanzas) {
  {
    SCOPED_TRACE("appends stand in reverse order after the stanza line");
    auto f = systemFile("SERVERNAME srv1\n   TCPPORT 1500\n");
    EXPECT_EQ(f->appendOptionString("srv1", "TCPPORT 1601"), 1);
    EXPECT_EQ(f->appendOptionString("srv1", "NODENAME b"), 1);
    ASSERT_EQ(f->setFile(), 1);
    EXPECT_EQ(system(), "SERVERNAME srv1\nNODENAME b\nTCPPORT 1601\n   TCPPORT 1500\n");
  }
  {
    SCOPED_TRACE("a new stanza and an empty line after its servername line");
    auto f = systemFile("SERVERNAME srv1\nTCPPORT 1500\n");
    EXPECT_EQ(f->setOptionString("srv2", "TCPPORT 1600"), 1);
    ASSERT_EQ(f->setFile(), 1);
    EXPECT_EQ(system(), "SERVERNAME srv1\nTCPPORT 1500\nservername srv2\n\nTCPPORT 1600\n");
  }
  {
    SCOPED_TRACE("SE opens a stanza; lines are found inside their stanza only");
    auto f = systemFile("se srv1\nTCPPORT 1500\nSERVERNAME srv2\nTCPPORT 1700\n");
    // Stanza names are matched without regard to case, and the whole statement comes back, not
    // just its value.
    EXPECT_STREQ(f->getOptionString("SRV2", "TCPPORT"), "TCPPORT 1700");
    EXPECT_EQ(f->setOptionString("srv1", "TCPPORT 1600"), 1);
    EXPECT_EQ(f->setOptionString("srv1", "TCPPORT 99999"), 0);
    EXPECT_EQ(f->setOptionString("", "TCPPORT 1600"), 0);
    ASSERT_EQ(f->setFile(), 1);
    EXPECT_EQ(system(), "se srv1\nTCPPORT 1600\nSERVERNAME srv2\nTCPPORT 1700\n");
  }
  {
    SCOPED_TRACE("the temporary stanza loses its address and servername lines");
    auto f = systemFile(
        "SERVERNAME SETUPWIZARDDEFAULTSERVERNAME\n   TCPSERVERADDRESS 127.0.0.1\n"
        "   NODENAME x\nSERVERNAME srv1\n");
    f->removeTemporaryServer();
    ASSERT_EQ(f->setFile(), 1);
    EXPECT_EQ(system(), "   NODENAME x\nSERVERNAME srv1\n");
    auto g = systemFile("SERVERNAME srv1\n");
    g->removeTemporaryServer();
    EXPECT_FALSE(g->changed());
  }
}

TEST_F(OptionFileTest, IncludeExcludeStatementsTakeThePlaceOfTheFirstOld) {
  osListElement_t* fresh = newLineElement("EXCLUDE /c", 0);
  fresh->next = newLineElement("INCLUDE /d", 0);
  struct Case {
    std::string before;
    int found;
    std::string after;
  };
  const Case cases[] = {
      {"INCLUDE /a\nNODENAME n\nexclude.dir /b\nEXCLUDE.SYSTEMOBJECT x\n", 1,
       "EXCLUDE /c\nINCLUDE /d\nNODENAME n\nEXCLUDE.SYSTEMOBJECT x\n"},
      {"NODENAME n\n", 0, "NODENAME n\nEXCLUDE /c\nINCLUDE /d\n"},
  };
  for (const Case& c : cases) {
    auto f = userFile(c.before);
    int found = -1;
    osListElement_t* at = f->removeInclExclStmt(nullptr, &found);
    // found is a flag, not a count: the first case removes two lines and still expects 1.
    EXPECT_EQ(found, c.found);
    // The same fresh list serves both cases and is freed after the loop, so the insertion must
    // neither take ownership of its elements nor relink them.
    EXPECT_EQ(f->insertInclExclStmt(at, fresh), 1);
    ASSERT_EQ(f->setFile(), 1);
    EXPECT_EQ(user(), c.after);
  }
  listElementListDelete(fresh);
}

TEST_F(OptionFileTest, RemoveLinesTakesEveryLineOfTheOption) {
  auto f = userFile("verbose\nNODENAME a\nVERB\nVERBOSE  * again\n");
  f->removeLines("VERBOSE");
  EXPECT_EQ(f->appendOptionString("QUIET"), 1);
  ASSERT_EQ(f->setFile(), 1);
  EXPECT_EQ(user(), "NODENAME a\nQUIET\n");
}

TEST_F(OptionFileTest, TracesNameEachStepAndHideSecrets) {
  // The trace facility must run before the trace file is opened; being declared first, it is also
  // shut down last.
  wiztest::ScopedTrace scope;
  qeltest::TraceFile trace(dir);
  trace.open("ENTER CONFIG");
  auto f = userFile("VMCPW secret1\npassword pw2 * mine\nNODENAME a\n");
  EXPECT_EQ(f->setOptionString("VMCPW other3"), 1);
  ASSERT_EQ(f->setFile(), 1);
  std::string t = trace.text();
  EXPECT_NE(t.find("=========> Entering optionFileClass::setFile\n"), std::string::npos);
  EXPECT_NE(t.find("Option is Valid: 'VMCPW ********'.\n"), std::string::npos);
  EXPECT_NE(t.find("Wrote: VMCPW ********\n"), std::string::npos);
  EXPECT_NE(t.find("Wrote: password ********\n"), std::string::npos);
  EXPECT_NE(t.find("Wrote: NODENAME a\n"), std::string::npos);
  // The three secrets cover an old value, an untouched line and the new statement. The trace was
  // opened before loading, so reading must not show them either.
  for (const char* secret : {"secret1", "pw2", "other3"})
    EXPECT_EQ(t.find(secret), std::string::npos) << secret;
}

// The editor looks each line's option up once and keeps the row it found;
// that is the row the name table's order gives only while no text is an
// accepted abbreviation of two names.
TEST(OptionNameTable, NoTextAbbreviatesTwoOptions) {
  std::vector<const optNameEntry*> rows;
  for (const optNameEntry* r = optNameTable; r->id < OPT_ID_END; ++r) rows.push_back(r);
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t j = i + 1; j < rows.size(); ++j) {
      const char* a = rows[i]->name;
      const char* b = rows[j]->name;
      if (rows[i]->id == rows[j]->id) continue;
      size_t common = 0;
      while (a[common] != 0 && a[common] == b[common]) ++common;
      // The shortest text each accepts: its minimum, or the whole name.
      auto shortest = [](const optNameEntry* r) {
        return std::max<size_t>(1, std::min<size_t>(r->minAbbrev, std::strlen(r->name)));
      };
      // A text both options accept is a common prefix at least as long as both minimums. With 4
      // shared letters, minimums 3 and 5 pass because 4 < 5; minimums 3 and 4 fail, as those 4
      // letters would name both.
      EXPECT_LT(common, std::max(shortest(rows[i]), shortest(rows[j])))
          << a << " and " << b;
    }
  }
}

}  // namespace
