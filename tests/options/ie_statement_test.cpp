// Include-exclude statements as the option layer hands them over: syntax,
// return codes, raw texts, classes, sources and the include-exclude file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/nls/msg_numbers.h"
#include "host/volumes.h"
#include "ie_fixture.h"
#include "options/opt_file.h"
#include "options/opt_process.h"
#include "support/temp_dir.h"

namespace ietest {
namespace {

using IeStatementTest = IeTest;

// What the binding reads from the lists for one object: the state word of
// the deciding statement (kind All) and its class; directories from the
// directory-exclude list.
struct Decision {
  // Mode and source index in one number: an exclude from the options file gives 0, one from the
  // server 8.
  uint32_t word;
  // Empty when no statement matches or the deciding one names no class.
  std::string mc;
};

// Looks up the file list without regard to case (the last argument is 0). No match gives mode 2,
// included implicitly, which differs from mode 1, included by a statement.
Decision DecideFile(ieListSet* set, const std::string& name) {
  const InclExclEntry* e = mxMatchIEEntry(set, set->fileInExList, W(name).c_str(), FUNC_IE_ALL, 0);
  if (e == nullptr) return {mxStateWord(2, 0), ""};
  return {mxStateWord(e->modeIE == IE_INCLUDE ? 1 : 0, e->sourceIndex),
          e->mcName != nullptr ? Mb(e->mcName) : ""};
}

// The directory list holds excludes only, so a match means mode 0 and its absence mode 3, not the
// 2 used for files.
uint32_t DecideDir(ieListSet* set, const std::string& name) {
  const DirExclEntry* d = mxMatchDirExclEntry(set, W(name).c_str(), 0);
  return d == nullptr ? mxStateWord(3, 0) : mxStateWord(0, d->sourceIndex);
}

// The server's statements are added after those of the options file and so are asked first. An
// example is keep\k.txt: it matches the EXCLUDE, the INCLUDE with MCKEEP and the forced server
// INCLUDE, and the last of these gives SRVMC.
TEST_F(IeStatementTest, OptionsFileAndServerSetDecideWithTheLaterSourceWinning) {
  ASSERT_EQ(Stmt("EXCLUDE c:\\data\\...\\*"), 0);
  ASSERT_EQ(Stmt("INCLUDE c:\\data\\...\\*.doc mcDoc"), 0);
  ASSERT_EQ(Stmt("INCLUDE c:\\data\\keep\\* MCKEEP"), 0);
  ASSERT_EQ(Stmt("EXCLUDE.DIR c:\\data\\tmp"), 0);
  ASSERT_EQ(ServerStmt("EXCLUDE c:\\data\\...\\secret.doc"), 0);
  ASSERT_EQ(ServerStmt("INCLUDE c:\\data\\keep\\*.txt SRVMC", OPT_SRC_SERVER_FORCED), 0);
  ASSERT_EQ(ServerStmt("EXCLUDE.DIR c:\\data\\old"), 0);

  struct Row {
    const char* name;
    uint32_t word;
    const char* mc;
  } rows[] = {
      {"c:\\data\\a.txt", mxStateWord(0, IE_SRC_OPTFILE), ""},
      {"C:\\DATA\\x\\y\\b.DOC", mxStateWord(1, IE_SRC_OPTFILE), "MCDOC"},
      {"c:\\data\\x\\secret.doc", mxStateWord(0, IE_SRC_SERVER), ""},
      {"c:\\data\\keep\\k.dat", mxStateWord(1, IE_SRC_OPTFILE), "MCKEEP"},
      {"c:\\data\\keep\\k.txt", mxStateWord(1, IE_SRC_SERVER), "SRVMC"},
      {"c:\\other\\z.txt", mxStateWord(2, 0), ""},
  };
  for (const Row& r : rows) {
    Decision d = DecideFile(set, r.name);
    EXPECT_EQ(d.word, r.word) << r.name;
    EXPECT_EQ(d.mc, r.mc) << r.name;
  }
  EXPECT_EQ(DecideDir(set, "c:\\data\\tmp"), mxStateWord(0, IE_SRC_OPTFILE));
  EXPECT_EQ(DecideDir(set, "c:\\data\\old"), mxStateWord(0, IE_SRC_SERVER));
  EXPECT_EQ(DecideDir(set, "c:\\data\\x"), mxStateWord(3, 0));
  // The same two answers as plain numbers, so that a change in how the word is packed shows up
  // even if mxStateWord changes with it.
  EXPECT_EQ(DecideDir(set, "c:\\data\\tmp"), 0u);
  EXPECT_EQ(DecideDir(set, "c:\\data\\old"), 8u);

  // Server statements carry their source bytes; only the options file's
  // texts are recorded for display, newest first.
  EXPECT_EQ(set->fileInExList->sourceByte, OPT_SRC_SERVER_FORCED);
  ASSERT_NE(set->stmtTextList, nullptr);
  // Without a class the recorded text ends in the blank that would stand before one.
  EXPECT_STREQ(set->stmtTextList->text, "EXCLUDE.DIR \"c:\\data\\tmp\" ");
  size_t texts = 0;
  for (const ieStmtText* t = set->stmtTextList; t; t = t->next) ++texts;
  EXPECT_EQ(texts, 4u);

  // A server option set applied again first removes the server's statements.
  EXPECT_EQ(mxRemoveIEEntries(set, OPT_SRC_SERVER | OPT_SRC_SERVER_FORCED, -1), 0);
  // With the server's EXCLUDE gone, the options file's INCLUDE for *.doc decides again.
  EXPECT_EQ(DecideFile(set, "c:\\data\\x\\secret.doc").word, mxStateWord(1, IE_SRC_OPTFILE));
  EXPECT_EQ(DecideFile(set, "c:\\data\\keep\\k.txt").mc, "MCKEEP");
  EXPECT_EQ(DecideDir(set, "c:\\data\\old"), mxStateWord(3, 0));
  EXPECT_EQ(Count(set->fileInExList), 3u);
}

// Order decides, not how narrow a pattern is: the third statement wins for c:\x because it was
// read last, and c:\y falls back to the EXCLUDE before it.
TEST_F(IeStatementTest, LastStatementOfTheFileWins) {
  ASSERT_EQ(Stmt("INCLUDE c:\\...\\*.log"), 0);
  ASSERT_EQ(Stmt("EXCLUDE c:\\...\\*.log"), 0);
  EXPECT_EQ(mxMatchIEList(set, set->fileInExList, u"c:\\x\\a.log", FUNC_IE_ALL, 0), IE_EXCLUDE);
  ASSERT_EQ(Stmt("INCLUDE c:\\x\\*.log MC2"), 0);
  EXPECT_EQ(mxMatchIEList(set, set->fileInExList, u"c:\\x\\a.log", FUNC_IE_ALL, 0), IE_INCLUDE);
  EXPECT_EQ(mxMatchIEList(set, set->fileInExList, u"c:\\y\\a.log", FUNC_IE_ALL, 0), IE_EXCLUDE);
  // Kinds do not mix: no EXCLUDE.ARCHIVE statement, no answer for kind 2.
  EXPECT_EQ(mxMatchIEList(set, set->fileInExList, u"c:\\x\\a.log", FUNC_IE_ARCHIVE, 0), 0);
  // An exact-case look-up.
  EXPECT_EQ(mxMatchIEList(set, set->fileInExList, u"C:\\Y\\A.LOG", FUNC_IE_ALL, 1), 0);
}

// One statement with the code it must return and, if accepted, the text kept for display.
struct SyntaxCase {
  const char* statement;
  int rc;
  const char* raw;  // recorded statement text when rc is 0 (null: not checked)
};

TEST_F(IeStatementTest, StatementSyntaxAndReturnCodes) {
  // In the accepted cases the pattern is recorded in double quotes, or in single quotes when it
  // contains a double one. Tokens after an EXCLUDE pattern are dropped, FOO=1 is not taken as a
  // class, and a service name is recorded without quotes.
  const SyntaxCase cases[] = {
      {"INCLUDE \"c:\\a b\\*\" Mc1", 0, "INCLUDE \"c:\\a b\\*\" Mc1"},
      {"INCLUDE 'c:\\say\"hi\\*'", 0, "INCLUDE 'c:\\say\"hi\\*' "},
      {"EXCLUDE c:\\x\\* IGNORED TOKENS", 0, "EXCLUDE \"c:\\x\\*\" "},
      {"INCLUDE c:\\x\\* FOO=1", 0, "INCLUDE \"c:\\x\\*\" "},
      {"EXCLUDE.SYSTEMSERVICE EventLog", 0, "EXCLUDE.SYSTEMSERVICE EventLog"},
      {"INCLUDE \"c:\\a", RC_OPT_UNMATCHED_QUOTE, nullptr},
      {"INCLUDE c:\\x\\* \"MC", RC_OPT_UNMATCHED_QUOTE, nullptr},
      {"INCLUDE c:\\[abc", 412, nullptr},
      {"INCLUDE c:\\....\\*", 148, nullptr},
      {"INCLUDE c:\\x...\\*", 149, nullptr},
      {"INCLUDE a*:\\x", 135, nullptr},
      {"INCLUDE.FS c:", RC_OPT_INVALID, nullptr},
      {"INCLUDE.FS c: MYCLASS", RC_OPT_INVALID, nullptr},
      {"INCLUDE.FS a=b SNAPSHOTPROVIDERFS=VSS", RC_OPT_INVALID, nullptr},
      {"EXCLUDE.FS a=b", RC_OPT_INVALID, nullptr},
      {"INCLUDE.FS c: BOGUSOPTION=1", RC_OPT_INVALID, nullptr},
      {"INCLUDE.FS c: TOC=yes", RC_OPT_INVALID, nullptr},
      {"INCLUDE.FS c: SNAPSHOTPROVIDERFS=maybe", RC_OPT_INVALID, nullptr},
      {"INCLUDE.FS c: SNAPSHOTPROVIDERFS", RC_OPT_INVALID, nullptr},
      {"INCLUDE.IMAGE d: DYNAMICIMAGE=yes", RC_OPT_INVALID, nullptr},
      {"INCLUDE.FS.NAS /vol/fs TOC=maybe", RC_OPT_INVALID, nullptr},
      {"INCLUDE.SIZE c:\\big\\* SIZE=10M", RC_OPT_INVALID, nullptr},
      {"INCLUDE.SIZE c:\\big\\* BIGMC", RC_OPT_INVALID, nullptr},
      {"INCLUDE.SYSTEMOBJECT REGISTRY", RC_INVALID_PARM, nullptr},
      {"EXCLUDE.SYSTEMOBJECT ALL", RC_INVALID_PARM, nullptr},
      {"EXCLUDE.SYSTEMSERVICE ALL", RC_INVALID_PARM, nullptr},
      {"INCLUDE.SYSTEMSTATE SOMETHING", RC_INVALID_PARM, nullptr},
  };
  for (const SyntaxCase& c : cases) {
    SCOPED_TRACE(c.statement);
    // Each case starts from empty lists; otherwise the null checks below would see what an earlier
    // accepted statement left behind.
    mxFreeIELists(set);
    EXPECT_EQ(Stmt(c.statement), c.rc);
    if (c.rc != 0) {
      // A refused statement leaves no entry and no text behind.
      EXPECT_EQ(set->fileInExList, nullptr);
      EXPECT_EQ(set->sizeList, nullptr);
      EXPECT_EQ(set->stmtTextList, nullptr);
    } else if (c.raw != nullptr) {
      ASSERT_NE(set->stmtTextList, nullptr);
      EXPECT_STREQ(set->stmtTextList->text, c.raw);
    }
  }
}

// Patterns written as Linux paths decide for the client's names of those
// paths, on the drive the volume table gives each directory; the pattern
// language is the same, with "/" between the names.
TEST_F(IeStatementTest, LinuxPathPatternsDecideForTheirClientNames) {
  host::VolumeTable volumes;
  // Paths below /mnt/data get client names on D:, the others in this test on C:.
  volumes.setDrive(u'D', "/mnt/data");
  host::setVolumes(&volumes);
  struct Statement {
    const char* text;
    int rc;
  } statements[] = {
      {"INCLUDE.ENCRYPT /home/ann/.../*", 0},
      {"EXCLUDE /home/ann/*.tmp", 0},
      {"INCLUDE /mnt/data/*.db", 0},
      {"EXCLUDE build/*.o", 0},
      {"EXCLUDE.DIR /home/ann/cache/", 0},
      {"INCLUDE /home/[ab]?[a-z]/notes/", 0},
      // The directory wildcard still needs a name after it.
      {"EXCLUDE /home/ann/...", RC_IE_COMPILE_SYNTAX},
  };
  for (const Statement& st : statements) EXPECT_EQ(Stmt(st.text), st.rc) << st.text;

  // x.tmp in sub gives 0 because "*" stays within one directory and the encrypt statement is of
  // another kind. The two base.db rows show that the pattern for /mnt/data turned into one for D:,
  // so the same path on C: does not match.
  struct Row {
    const char* name;
    int kind;
    int mode;  // 0: no statement matches
  } rows[] = {
      {"C:\\home\\ann\\letter.txt", FUNC_IE_ENCRYPT, IE_INCLUDE},
      {"C:\\home\\ann\\docs\\2024\\letter.txt", FUNC_IE_ENCRYPT, IE_INCLUDE},
      {"C:\\home\\bob\\letter.txt", FUNC_IE_ENCRYPT, 0},
      {"C:\\home\\ann\\x.tmp", FUNC_IE_ALL, IE_EXCLUDE},
      {"C:\\home\\ann\\sub\\x.tmp", FUNC_IE_ALL, 0},
      {"D:\\base.db", FUNC_IE_ALL, IE_INCLUDE},
      {"C:\\mnt\\data\\base.db", FUNC_IE_ALL, 0},
      {"C:\\src\\build\\a.o", FUNC_IE_ALL, IE_EXCLUDE},
      {"D:\\build\\a.o", FUNC_IE_ALL, IE_EXCLUDE},
      {"C:\\home\\bob\\notes", FUNC_IE_ALL, IE_INCLUDE},
      {"C:\\home\\carl\\notes", FUNC_IE_ALL, 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(mxMatchIEList(set, set->fileInExList, W(r.name).c_str(), r.kind, 1), r.mode) << r.name;
  EXPECT_NE(mxMatchDirExclEntry(set, W("C:\\home\\ann\\cache").c_str(), 1), nullptr);
  // Excluding a directory says nothing about its parent.
  EXPECT_EQ(mxMatchDirExclEntry(set, W("C:\\home\\ann").c_str(), 1), nullptr);
  // The table is a local variable, so the global pointer to it must be cleared before the test
  // returns. The checks above are EXPECTs, which do not return early, so this line is reached.
  host::setVolumes(nullptr);
}

TEST_F(IeStatementTest, PatternLengthLimit) {
  // 8,192 bytes pass the statement check and then overflow the compiled
  // form (411); one byte more is refused before compiling (400).
  std::string name(8192 - 3, 'a');
  EXPECT_EQ(Stmt("EXCLUDE.DIR c:\\" + name), 411);
  EXPECT_EQ(Stmt("EXCLUDE.DIR c:\\" + name + "b"), RC_OPT_INVALID);
  EXPECT_EQ(Stmt("EXCLUDE.DIR c:\\" + std::string(4000, 'a')), 0);
  // Only the statement with 4,000 letters was added; neither refusal left an entry.
  EXPECT_EQ(Count(set->dirExList), 1u);
}

// The syntax is still judged, as the unmatched quote shows, but the lists, the texts and the flag
// in the options stay untouched.
TEST_F(IeStatementTest, CheckOnlyAddsNothing) {
  EXPECT_EQ(optSetOptionByName(opt, "c:\\x\\* MC", "INCLUDE", 1, 0, OPT_SRC_FILE), 0);
  EXPECT_EQ(optSetOptionByName(opt, "\"c:\\x", "INCLUDE", 1, 0, OPT_SRC_FILE),
            RC_OPT_UNMATCHED_QUOTE);
  EXPECT_EQ(set->fileInExList, nullptr);
  EXPECT_EQ(set->stmtTextList, nullptr);
  EXPECT_EQ(opt->inclExclFlag, 0);
}

TEST_F(IeStatementTest, EntriesKeepClassLineAndBlockFlag) {
  ASSERT_EQ(Stmt("INCLUDE c:\\x\\* lowerMc", OPT_SRC_FILE, 42), 0);
  const InclExclEntry* e = set->fileInExList;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Mb(e->mcName), "LOWERMC");
  EXPECT_EQ(e->sourceLine, 42);
  EXPECT_EQ(e->modeIE, IE_INCLUDE);
  EXPECT_EQ(e->funcIE, FUNC_IE_ALL);
  EXPECT_EQ(Mb(e->rawText), "c:\\x\\*");
  // Raised by the first statement added; a check alone leaves it at 0.
  EXPECT_EQ(opt->inclExclFlag, 1);
  // The compiled copy is exactly as long as the compiler said.
  uint16_t work[MX_COMPILED_MAX / 2];
  size_t len = 0;
  std::u16string p = u"c:\\x\\*";
  // Compiled with the set's own matching characters, as different ones could give another result.
  // The length is in bytes, which is what memcmp needs.
  ASSERT_EQ(mxCompile(p.data(), work, sizeof work, &len, set->matchChars, 0), 0);
  ASSERT_EQ(e->patternLength, len);
  EXPECT_EQ(std::memcmp(e->pattern, work, len), 0);

  ASSERT_EQ(Stmt("EXCLUDE.RESTORE c:\\r\\*"), 0);
  // EXCLUDE.RESTORE also raises a flag on the set, besides the entry in the list.
  EXPECT_EQ(set->restoreExclude, 1);
}

TEST_F(IeStatementTest, SystemObjectsStatesAndServices) {
  ASSERT_EQ(Stmt("INCLUDE.SYSTEMOBJECT all SYSMC"), 0);
  ASSERT_EQ(Stmt("EXCLUDE.SYSTEMOBJECT registry"), 0);
  ASSERT_EQ(Stmt("INCLUDE.SYSTEMSTATE ALL StateMc"), 0);
  ASSERT_EQ(Stmt("EXCLUDE.SYSTEMSERVICE Spooler"), 0);
  // 0 is the answer for something excluded, 3 when no exclude applies. The later EXCLUDE takes one
  // object out of the earlier INCLUDE for all of them.
  EXPECT_EQ(mxIsSystemObjectIncluded(set->fileInExList, 0x20000), 0);
  EXPECT_EQ(mxIsSystemObjectIncluded(set->fileInExList, IE_SYSOBJ_ALL), 3);
  EXPECT_EQ(mxIsSystemObjectIncluded(set->fileInExList, 0x200), 3);
  // Service names match in any case, and a service no statement names counts as included.
  EXPECT_EQ(mxIsSystemServiceIncluded(set->fileInExList, u"SPOOLER"), 0);
  EXPECT_EQ(mxIsSystemServiceIncluded(set->fileInExList, u"Other"), 3);
  qsChar mc[32];
  mxGetSystemStateMC(set->fileInExList, mc, 32);
  EXPECT_EQ(Mb(mc), "STATEMC");
  // The newest entry is at the head, so this is the Spooler statement and the one after it the
  // system state.
  EXPECT_EQ(set->fileInExList->rawTextFlag, 1u);  // the service name is kept
  EXPECT_EQ(set->fileInExList->next->objectId, IE_SYSSTATE_ALL);
}

TEST_F(IeStatementTest, DuplicatesAreReportedAndKept) {
  ASSERT_EQ(Stmt("INCLUDE c:\\dup\\* MC1", OPT_SRC_FILE, 1), 0);
  EXPECT_FALSE(Issued("Duplicate"));
  // Differs from the first in case and class only and still counts as a duplicate. The message
  // shows the pattern as the first statement wrote it.
  ASSERT_EQ(Stmt("INCLUDE C:\\DUP\\* MC2", OPT_SRC_FILE, 2), 0);
  EXPECT_TRUE(Issued("Duplicate INCLUDE statement: 'c:\\dup\\*'")) << Messages().size();
  // The duplicate raises the client's return code to 8, although the statement itself returned 0.
  EXPECT_EQ(GlobalrC::instance()->rc(), 8);
  ASSERT_EQ(Count(set->fileInExList), 2u);
  EXPECT_EQ(Mb(set->fileInExList->mcName), "MC2");  // last read first

  // Cleared so that the next check cannot be met by the message already found.
  Messages().clear();
  ASSERT_EQ(ServerStmt("EXCLUDE c:\\srv\\*"), 0);
  ASSERT_EQ(ServerStmt("EXCLUDE c:\\srv\\*"), 0);
  EXPECT_TRUE(Issued("Duplicate EXCLUDE statement from the server: 'c:\\srv\\*'"));

  // Different kinds are no duplicates; API clients hear nothing.
  Messages().clear();
  ASSERT_EQ(Stmt("EXCLUDE.BACKUP c:\\srv\\*"), 0);
  EXPECT_FALSE(Issued("Duplicate"));
  // init sets up the options anew for an API client, so set has to be fetched from them again.
  init(ctCLAPI);
  set = opt->v.inclexcl;
  ASSERT_EQ(Stmt("EXCLUDE c:\\api\\*"), 0);
  ASSERT_EQ(Stmt("EXCLUDE c:\\api\\*"), 0);
  EXPECT_FALSE(Issued("Duplicate"));
}

// Calls the wide callback directly. It accepts INCLUDE.FS with a bare drive or with a class, both
// of which the byte form refuses in the syntax table.
TEST_F(IeStatementTest, WideCallbackRules) {
  const optDescriptor* fs = optGetDescriptor(opt, OPT_ID_INCLUDE_FS);
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(mxIECallBackW(opt, u"c:", "INCLUDE.FS", 3, fs, 1, OPT_SRC_FILE), 0);
  EXPECT_EQ(mxIECallBackW(opt, u"d: FSMC", "INCLUDE.FS", 4, fs, 1, OPT_SRC_FILE), 0);
  ASSERT_EQ(Count(set->fileInExList), 2u);
  // The drive becomes a pattern for everything on it, while the text recorded for display keeps
  // "d:" as it was typed.
  EXPECT_EQ(Mb(set->fileInExList->rawText), "d:\\*\\*");
  EXPECT_EQ(Mb(set->fileInExList->mcName), "FSMC");
  EXPECT_EQ(std::string(set->stmtTextList->text), "INCLUDE.FS \"d:\" FSMC");
  // The wide pattern limit counts characters.
  const optDescriptor* dir = optGetDescriptor(opt, OPT_ID_EXCLUDE_DIR);
  // These are 5,003 characters, within the limit here. In UTF-8 each of the 5,000 accented letters
  // takes two bytes, which makes 10,003, so the byte form refuses the same name.
  std::u16string longName = u"c:\\" + std::u16string(5000, u'\u00e9');
  EXPECT_EQ(mxIECallBackW(opt, longName.c_str(), "EXCLUDE.DIR", 1, dir, 1, OPT_SRC_FILE), 0);
  EXPECT_EQ(Stmt("EXCLUDE.DIR " + Mb(longName.c_str())), RC_OPT_INVALID);  // bytes
  std::u16string tooLong = u"c:\\" + std::u16string(8190, u'a');  // 8,193 characters
  EXPECT_EQ(mxIECallBackW(opt, tooLong.c_str(), "EXCLUDE.DIR", 1, dir, 1, OPT_SRC_FILE),
            RC_OPT_INVALID);
  EXPECT_EQ(mxIECallBackW(opt, u"\"c:\\x", "EXCLUDE.DIR", 1, dir, 1, OPT_SRC_FILE),
            RC_OPT_UNMATCHED_QUOTE);
  // Only the long name accepted first is in the list; the refusals after it added nothing.
  EXPECT_EQ(Count(set->dirExList), 1u);
}

// The quotes enclose pattern and class together, so they must go before the statement is split.
// Left in place, they would make "c:\app\* APPMC" one pattern without a class.
TEST_F(IeStatementTest, QuotesAroundAnApplicationStatementAreRemoved) {
  ASSERT_EQ(Stmt("INCLUDE \"c:\\app\\* APPMC\"", OPT_SRC_APPL), 0);
  EXPECT_EQ(Mb(set->fileInExList->rawText), "c:\\app\\*");
  EXPECT_EQ(Mb(set->fileInExList->mcName), "APPMC");
  EXPECT_EQ(set->fileInExList->sourceByte, OPT_SRC_APPL);
}

class IeFileTest : public IeTest {
 protected:
  // Returns the full path, in the form an INCLEXCL statement takes.
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    dir_.write(name, bytes);
    return dir_.path() + "/" + name;
  }
  qeltest::TempDir dir_;
};

TEST_F(IeFileTest, InclExclFileStatementsCarryTheFileIndex) {
  // The file mixes a comment, a blank line and keywords in small letters, all of which the reader
  // has to take.
  std::string first = WriteFile("ie1.txt",
                                "* a comment\n"
                                "exclude c:\\f1\\*\n"
                                "\n"
                                "include c:\\f1\\keep\\* FILEMC\n"
                                "EXCLUDE.DIR c:\\f1\\tmp\n");
  std::string second = WriteFile("ie2.txt", "EXCLUDE c:\\f2\\*\n");
  ASSERT_EQ(Stmt("EXCLUDE c:\\opt\\*"), 0);
  ASSERT_EQ(Stmt("INCLEXCL " + first), 0);
  ASSERT_EQ(Stmt("INCLEXCL \"" + second + "\""), 0);
  EXPECT_EQ(mxGetIESourceTag(set), IE_SRC_OPTFILE);  // restored after each file
  EXPECT_EQ(set->fileNameCount, 2u);

  Decision d = DecideFile(set, "c:\\f1\\keep\\x");
  // The files are numbered from 4 in the order they are read, so the first has 4 and the second 5.
  EXPECT_EQ(d.word, mxStateWord(1, 4));
  EXPECT_EQ(d.mc, "FILEMC");
  EXPECT_EQ(DecideFile(set, "c:\\f2\\y").word, mxStateWord(0, 5));
  EXPECT_EQ(DecideFile(set, "c:\\opt\\y").word, mxStateWord(0, 0));
  EXPECT_EQ(DecideDir(set, "c:\\f1\\tmp"), mxStateWord(0, 4));
  // The source byte is the same as for the options file itself; only the source index tells the
  // files apart.
  EXPECT_EQ(set->dirExList->sourceByte, OPT_SRC_FILE);

  // One statement text per file, after the options file's own statement.
  std::vector<std::string> texts;
  for (const ieStmtText* t = set->stmtTextList; t; t = t->next) texts.push_back(t->text);
  // Statements read from the two files leave no texts of their own, only the INCLEXCL that named
  // each file.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "INCLEXCL \"" + second + "\"");
  EXPECT_EQ(texts[1], "INCLEXCL \"" + first + "\"");
  EXPECT_EQ(texts[2], "EXCLUDE \"c:\\opt\\*\" ");

  // The name is kept with its quotes. An index that belongs to no source, such as 9, gives an
  // empty string and not null, so it can be printed as it is.
  EXPECT_EQ(std::string(mxGetIESourceName(set, 5)), "\"" + second + "\"");
  EXPECT_EQ(std::string(mxGetIESourceName(set, 9)), "");
  EXPECT_EQ(std::string(mxGetIESourceName(set, IE_SRC_SERVER)), "Server");
  EXPECT_EQ(std::string(mxGetIESourceName(set, IE_SRC_SYSTEM)), "System excludes");

  // A file is read once.
  size_t before = Count(set->fileInExList);
  ASSERT_EQ(Stmt("INCLEXCL " + first), 0);
  EXPECT_EQ(Count(set->fileInExList), before);
  EXPECT_EQ(set->fileNameCount, 2u);

  // Source-index removal takes one file's statements out.
  EXPECT_EQ(mxRemoveIEEntries(set, 4095, 4), 0);
  EXPECT_EQ(DecideFile(set, "c:\\f1\\keep\\x").word, mxStateWord(2, 0));
  EXPECT_EQ(DecideDir(set, "c:\\f1\\tmp"), mxStateWord(3, 0));
  // The second file keeps index 5 after the removal; the remaining files are not renumbered.
  EXPECT_EQ(DecideFile(set, "c:\\f2\\y").word, mxStateWord(0, 5));
}

TEST_F(IeFileTest, UnicodeFileAndFailures) {
  // The byte order mark FF FE announces little-endian UTF-16, in which each ASCII character is
  // followed by a zero byte. The line ends in CR LF, and neither may end up in the pattern.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("EXCLUDE c:\\u\\*\r\n")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  std::string path = WriteFile("ieu.txt", utf16);
  ASSERT_EQ(Stmt("INCLEXCL " + path), 0);
  EXPECT_EQ(mxMatchIEList(set, set->fileInExList, u"c:\\u\\f", FUNC_IE_ALL, 0), IE_EXCLUDE);

  EXPECT_EQ(Stmt("INCLEXCL " + dir_.path() + "/missing.txt"), RC_OPT_INVALID);
  EXPECT_TRUE(Issued("missing.txt"));
  // The source tag goes back to the options file after a failure too; otherwise later statements
  // would be credited to the file that failed.
  EXPECT_EQ(mxGetIESourceTag(set), IE_SRC_OPTFILE);

  // The first bad statement stops the reading with its code.
  std::string bad = WriteFile("iebad.txt", "EXCLUDE c:\\b1\\*\nINCLUDE \"c:\\b2\nEXCLUDE c:\\b3\\*\n");
  EXPECT_EQ(Stmt("INCLEXCL " + bad), RC_OPT_UNMATCHED_QUOTE);
  // What was read before the bad line stays in force, so a failed INCLEXCL can leave part of its
  // file applied.
  EXPECT_EQ(mxMatchIEList(set, set->fileInExList, u"c:\\b1\\x", FUNC_IE_ALL, 0), IE_EXCLUDE);
  EXPECT_EQ(mxMatchIEList(set, set->fileInExList, u"c:\\b3\\x", FUNC_IE_ALL, 0), 0);
  EXPECT_EQ(mxGetIESourceTag(set), IE_SRC_OPTFILE);

  EXPECT_EQ(Stmt("INCLEXCL \"unbalanced"), RC_OPT_UNMATCHED_QUOTE);
}

// The error record of an options file names the include-exclude file at
// fault: its name, the failing line's number and text for a bad statement;
// its name and message 420 when it is missing. A stored 420 stays.
TEST_F(IeFileTest, ErrorRecordNamesTheIncludeExcludeFile) {
  // The record comes from new_OptErrObj and has to go back through delete_OptErrObj, also when an
  // ASSERT leaves the test early.
  struct ErrDeleter {
    void operator()(optErrObj* e) const { delete_OptErrObj(e); }
  };
  std::unique_ptr<optErrObj, ErrDeleter> err(new_OptErrObj());
  ASSERT_NE(err, nullptr);
  auto processFile = [&](const std::string& name, const std::string& body) {
    std::string path = WriteFile(name, body);
    // The path is passed in a writable buffer of OPT_PATH_BYTES, and strcpy relies on the path
    // being shorter than that.
    std::vector<char> buf(OPT_PATH_BYTES, '\0');
    std::strcpy(buf.data(), path.c_str());
    return optProcessOptions(opt, OPT_KIND_OPTIONS_FILE, buf.data(), OPT_SRC_FILE, err.get(), 1);
  };

  std::string rules = WriteFile("rules.txt",
                                "* rules\n"
                                "EXCLUDE c:\\t2\\*\n"
                                "  exclude.fs c:\\bad=name\n"
                                "EXCLUDE c:\\t4\\*\n");
  EXPECT_EQ(processFile("a.opt", "SUBDIR YES\nINCLEXCL " + rules + "\nTCPPORT 1601\n"),
            RC_OPT_INVALID);
  EXPECT_EQ(Mb(err->fileName), rules);
  EXPECT_EQ(err->lineNumber, 3);
  // The line is stored without its leading blanks, and the option name in capitals whatever the
  // file wrote.
  EXPECT_EQ(Mb(err->line), "exclude.fs c:\\bad=name");
  EXPECT_EQ(Mb(err->optionName), "EXCLUDE.FS");
  EXPECT_EQ(err->rc, RC_OPT_INVALID);

  // The options start afresh, but err is kept, so the checks below also show that its old contents
  // are overwritten.
  init(ctCLBackup);
  set = opt->v.inclexcl;
  const std::string missing = dir_.path() + "/missing.txt";
  EXPECT_EQ(processFile("b.opt", "SUBDIR YES\nINCLEXCL " + missing + "\n"), RC_OPT_INVALID);
  EXPECT_EQ(Mb(err->fileName), missing);
  // For a missing file the name is that of the include-exclude file, while line number and text
  // belong to the INCLEXCL statement in b.opt.
  EXPECT_EQ(err->lineNumber, 2);
  EXPECT_EQ(Mb(err->line), "INCLEXCL " + missing);
  // The record holds 420 although the call itself returned RC_OPT_INVALID.
  EXPECT_EQ(err->rc, MSG_OPT_FILE_UNREADABLE);
  EXPECT_TRUE(Issued("missing.txt"));

  // Later outcomes do not replace the stored 420.
  init(ctCLBackup);
  set = opt->v.inclexcl;
  EXPECT_EQ(processFile("c.opt", "NOSUCHOPTION 1\n"), RC_OPT_INVALID);
  // The option name does follow the new error; only the code stays.
  EXPECT_EQ(Mb(err->optionName), "NOSUCHOPTION");
  EXPECT_EQ(err->rc, MSG_OPT_FILE_UNREADABLE);
  // Even a file without errors does not reset the code, so a caller that reuses the record must go
  // by the returned value.
  EXPECT_EQ(processFile("d.opt", "SUBDIR YES\n"), RC_OK);
  EXPECT_EQ(err->rc, MSG_OPT_FILE_UNREADABLE);
}

}  // namespace
}  // namespace ietest
