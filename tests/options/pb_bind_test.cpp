// Management-class binding over tables of include-exclude lists, names and
// operation kinds: the state, the deciding statement's source, the class
// and copy group; directories; INCLUDE.SIZE; the reporting forms.
#include "options/pb_bind.h"

#include <gtest/gtest.h>

#include "common/trace/trace.h"
#include "common/util/global_rc.h"
#include "ps_fixture.h"
#include "options/opt_fs_services.h"
#include "options/opt_value.h"
#include "options/policy_set.h"
#include "policy_set_fixture.h"

using ietest::Mb;
using pstest::Class;
using pstest::Header;

namespace {

// STANDARD (default, number 1): backup 11, archive 12; MCX (2): backup 21,
// archive 22; NOARCH (3): backup 31 only; NOBACK (4): archive 42 only.
std::vector<uint8_t> Reply() {
  // The copy group numbers are the class number followed by 1 for backup or 2 for archive, so 21
  // can only be MCX's backup group. A wrong binding therefore shows in the number as well as in
  // the name.
  return Header()
      .sub(3000, Class("STANDARD", 1, 30, 10))
      .sub(3000, Class("MCX", 2, 60, 20))
      .sub(3000, Class("NOARCH", 3, 90))
      .sub(3000, Class("NOBACK", 4, 0, 40, 0, false))
      .b;
}

// Lists() prepares everything a test needs: it reads the statements into the include-exclude set,
// ties the policy set to the option block and runs the query against the scripted reply. Tests
// that change class options call SetOption() first, so that the values are in place when the query
// runs.
class BindTest : public pstest::PolicySetTestBase {
 protected:
  // Statements (options file, line order as given; "S:" marks a server
  // statement, "X:" a built-in system exclude), then the query.
  void Lists(const std::vector<std::string>& statements) {
    for (const std::string& s : statements) {
      // rfind with position 0 matches only at the start of the string, so it serves as a prefix
      // test; substr(2) then drops the mark.
      if (s.rfind("S:", 0) == 0) {
        ASSERT_EQ(ServerStmt(s.substr(2)), 0) << s;
      } else if (s.rfind("X:", 0) == 0) {
        // The source tag belongs to the set and stays until it is changed. It is put back after
        // the statement, otherwise the unmarked statements that follow would be recorded as system
        // ones.
        mxSetIESourceTag(set, IE_SRC_SYSTEM);
        ASSERT_EQ(Stmt(s.substr(2), OPT_SRC_FILE), 0) << s;
        mxSetIESourceTag(set, IE_SRC_OPTFILE);
      } else {
        ASSERT_EQ(Stmt(s), 0) << s;
      }
    }
    ps->bind(ps, opt);
    // Assigned anew on each call, because a table test calls Lists() once per case and each query
    // needs its own reply.
    script.replies = {Reply()};
    ASSERT_EQ(psQueryPolicySet(ps, nullptr, nullptr), 0);
  }
  // Replaces an allocated string option: the old value is released through the options' own free
  // routine before the pointer is overwritten with a newly allocated wide copy.
  void SetOption(qsChar** at, const char* value) {
    optFreeAllocString(at);
    int rc = 0;
    *at = optDupWide(value, &rc);
  }
  // A null class becomes "-", so a missing binding fails as a text mismatch instead of
  // dereferencing null.
  static std::string Name(const psMgmtClass* mc) { return mc != nullptr ? Mb(mc->name) : "-"; }

};

// The last three fields have defaults, so most rows stop at cgNum. A row that needs a later field
// must spell out those before it: "1, 11, 0, 1, 1" means class 1, copy group 11, no attribute
// flags, file-system type 1 and bypass on.
struct FileCase {
  const char* what;
  std::vector<std::string> statements;
  const char16_t* name;
  int op;
  uint32_t state;
  int source;           // -1: not looked at
  const char* mc;       // bound class, "-" none
  uint32_t mcNum, cgNum;
  uint16_t attrFlags = 0;
  uint8_t fsType = 1;
  int bypass = 0;
};

// Binds one name per case and checks state, source, class and numbers. The numbers depend on the
// operation: an excluded backup has 0 and 0, an excluded archive keeps the default class's 1 and
// 12, and an image gets a class number but copy group 0.
TEST_F(BindTest, FilesByOperationKind) {
  const FileCase cases[] = {
      {"no statement: implicit include, default class", {}, u"c:\\a.txt", PB_OP_BACKUP,
       PB_IMPLICIT_INCLUDE, -1, "DEFAULT", 1, 11},
      {"EXCLUDE decides a backup", {"EXCLUDE c:\\...\\*.tmp"}, u"c:\\a.tmp", PB_OP_BACKUP,
       PB_EXCLUDED, IE_SRC_OPTFILE, "DEFAULT", 0, 0},
      {"EXCLUDE leaves archives alone", {"EXCLUDE c:\\...\\*.tmp"}, u"c:\\a.tmp", PB_OP_ARCHIVE,
       PB_IMPLICIT_INCLUDE, -1, "DEFAULT", 1, 12},
      {"EXCLUDE.ARCHIVE decides an archive", {"EXCLUDE.ARCHIVE c:\\...\\*.tmp"}, u"c:\\a.tmp",
       PB_OP_ARCHIVE, PB_EXCLUDED, IE_SRC_OPTFILE, "DEFAULT", 1, 12},
      {"EXCLUDE.ARCHIVE leaves backups alone", {"EXCLUDE.ARCHIVE c:\\...\\*.tmp"}, u"c:\\a.tmp",
       PB_OP_BACKUP, PB_IMPLICIT_INCLUDE, -1, "DEFAULT", 1, 11},
      {"EXCLUDE.BACKUP decides a backup", {"EXCLUDE.BACKUP c:\\...\\*.tmp"}, u"c:\\d\\a.tmp",
       PB_OP_BACKUP, PB_EXCLUDED, IE_SRC_OPTFILE, "DEFAULT", 0, 0},
      {"INCLUDE with a class, backup", {"INCLUDE c:\\...\\* MCX"}, u"c:\\x\\y", PB_OP_BACKUP,
       PB_INCLUDED, IE_SRC_OPTFILE, "MCX", 2, 21},
      {"INCLUDE with a class, archive", {"INCLUDE c:\\...\\* MCX"}, u"c:\\x\\y", PB_OP_ARCHIVE,
       PB_INCLUDED, IE_SRC_OPTFILE, "MCX", 2, 22},
      {"INCLUDE.BACKUP does not decide an archive", {"INCLUDE.BACKUP c:\\...\\* MCX"}, u"c:\\x",
       PB_OP_ARCHIVE, PB_IMPLICIT_INCLUDE, -1, "DEFAULT", 1, 12},
      {"the statement read last wins",
       {"INCLUDE c:\\...\\*.tmp MCX", "EXCLUDE c:\\...\\*.tmp"}, u"c:\\a.tmp", PB_OP_BACKUP,
       PB_EXCLUDED, IE_SRC_OPTFILE, "DEFAULT", 0, 0},
      {"the statement read last wins, other way",
       {"EXCLUDE c:\\...\\*.tmp", "INCLUDE c:\\...\\*.tmp MCX"}, u"c:\\a.tmp", PB_OP_BACKUP,
       PB_INCLUDED, IE_SRC_OPTFILE, "MCX", 2, 21},
      {"a server statement reports source 1", {"S:EXCLUDE c:\\...\\*.tmp"}, u"c:\\a.tmp",
       PB_OP_BACKUP, PB_EXCLUDED, IE_SRC_SERVER, "DEFAULT", 0, 0},
      {"group operation: a matching EXCLUDE includes implicitly", {"EXCLUDE c:\\...\\*"},
       u"c:\\g", PB_OP_GROUP_FIRST, PB_IMPLICIT_INCLUDE, -1, "DEFAULT", 1, 11},
      {"bypassExclude includes implicitly", {"EXCLUDE c:\\...\\*"}, u"c:\\g", PB_OP_BACKUP,
       PB_IMPLICIT_INCLUDE, -1, "DEFAULT", 1, 11, 0, 1, 1},
      {"file-system type 7 is always included", {"EXCLUDE c:\\...\\*"}, u"c:\\g", PB_OP_BACKUP,
       PB_IMPLICIT_INCLUDE, -1, "DEFAULT", 1, 11, 0, PB_FS_TYPE_7},
      {"image: plain EXCLUDE does not decide", {"EXCLUDE c:\\...\\*"}, u"c:\\g", PB_OP_IMAGE,
       PB_IMPLICIT_INCLUDE, -1, "DEFAULT", 1, 0},
      {"image: EXCLUDE.IMAGE decides", {"EXCLUDE.IMAGE c:"}, u"c:\\v\\w", PB_OP_IMAGE,
       PB_EXCLUDED, IE_SRC_OPTFILE, "DEFAULT", 0, 0},
      {"image: INCLUDE.IMAGE binds the class number only", {"INCLUDE.IMAGE c: MCX"},
       u"c:\\v\\w", PB_OP_IMAGE, PB_INCLUDED, IE_SRC_OPTFILE, "MCX", 2, 0},
      {"space management: EXCLUDE.SPACEMGMT", {"EXCLUDE.SPACEMGMT c:\\...\\*"}, u"c:\\g",
       PB_OP_SPACEMGMT, PB_EXCLUDED, IE_SRC_OPTFILE, "DEFAULT", 0, 0},
      {"symlink: ATTRIBUTE.SYMLINK exclude", {"EXCLUDE.ATTRIBUTE.SYMLINK c:\\...\\*"}, u"c:\\l",
       PB_OP_BACKUP, PB_EXCLUDED, IE_SRC_OPTFILE, "DEFAULT", 0, 0, PB_ATTR_SYMLINK},
      {"symlink rule ignores a plain file", {"EXCLUDE.ATTRIBUTE.SYMLINK c:\\...\\*"}, u"c:\\l",
       PB_OP_BACKUP, PB_IMPLICIT_INCLUDE, -1, "DEFAULT", 1, 11},
      {"symlink rule comes before the list order",
       {"INCLUDE.ATTRIBUTE.SYMLINK c:\\...\\* MCX", "EXCLUDE c:\\...\\*"}, u"c:\\l",
       PB_OP_BACKUP, PB_INCLUDED, IE_SRC_OPTFILE, "MCX", 2, 21, PB_ATTR_SYMLINK},
      {"virtual file system: a system exclude does not decide", {"X:EXCLUDE c:\\...\\*.vhd"},
       u"c:\\v.vhd", PB_OP_BACKUP, PB_IMPLICIT_INCLUDE, -1, "DEFAULT", 1, 11,
       PB_ATTR_VIRTUAL_FS},
      {"virtual file system: an options-file exclude behind it is honoured",
       {"EXCLUDE c:\\...\\*.vhd", "X:EXCLUDE c:\\...\\*.vhd"}, u"c:\\v.vhd", PB_OP_BACKUP,
       PB_EXCLUDED, IE_SRC_OPTFILE, "DEFAULT", 0, 0, PB_ATTR_VIRTUAL_FS},
      {"an ordinary object: the system exclude decides", {"X:EXCLUDE c:\\...\\*.vhd"},
       u"c:\\v.vhd", PB_OP_BACKUP, PB_EXCLUDED, IE_SRC_SYSTEM, "DEFAULT", 0, 0},
      {"a class without the needed copy group keeps its numbers",
       {"INCLUDE c:\\...\\* NOARCH"}, u"c:\\n", PB_OP_ARCHIVE, PB_INCLUDED, IE_SRC_OPTFILE,
       "NOARCH", 3, 0},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The set lives for the whole test, so the previous case's statements must go first; otherwise
    // they would pile up and could decide this case.
    mxFreeIELists(set);
    Lists(c.statements);
    pbBindEntry e{};
    e.fsType = c.fsType;
    e.attr.attrFlags = c.attrFlags;
    EXPECT_EQ(pbFileBind(ps, c.name, &e, c.op, PB_SYSOBJ_NONE, c.bypass), 0);
    // e.state holds more than the state, so pbState() takes the state out before the comparison.
    EXPECT_EQ(pbState(e.state), c.state);
    // The deciding statement's source sits in bits 3 to 5 of the state word. A server statement,
    // source 1, therefore adds 8 to the bare state.
    if (c.source >= 0) {
      EXPECT_EQ((e.state >> 3) & 7, static_cast<uint32_t>(c.source));
    }
    // No statement decided an implicit include, so the whole word must equal the bare state, with
    // no source added.
    if (c.state == PB_IMPLICIT_INCLUDE) {
      EXPECT_EQ(e.state, PB_IMPLICIT_INCLUDE);
    }
    EXPECT_EQ(Name(e.attr.mc), c.mc);
    EXPECT_EQ(e.attr.mcNum, c.mcNum);
    EXPECT_EQ(e.attr.cgNum, c.cgNum);
  }
}

// The two options name classes that each have only the copy group their operation needs: NOBACK
// has archive group 42 and NOARCH has backup group 31. Both win over the MCX of the matching
// INCLUDE, but BACKMC applies only under PB_OP_BACKUP_BACKMC, as the last call shows.
TEST_F(BindTest, ArchmcAndBackmcReplaceTheClass) {
  SetOption(&opt->v.archmc, "NOBACK");
  SetOption(&opt->v.backmc, "NOARCH");
  Lists({"INCLUDE c:\\...\\* MCX"});
  pbBindEntry e{};
  pbFileBind(ps, u"c:\\f", &e, PB_OP_ARCHIVE, 0, 0);
  EXPECT_EQ(Name(e.attr.mc), "NOBACK");
  EXPECT_EQ(e.attr.cgNum, 42u);
  pbFileBind(ps, u"c:\\f", &e, PB_OP_BACKUP_BACKMC, 0, 0);
  EXPECT_EQ(Name(e.attr.mc), "NOARCH");
  EXPECT_EQ(e.attr.cgNum, 31u);
  // A plain backup keeps the statement's class.
  pbFileBind(ps, u"c:\\f", &e, PB_OP_BACKUP, 0, 0);
  EXPECT_EQ(Name(e.attr.mc), "MCX");
}

TEST_F(BindTest, SystemObjects) {
  Lists({"INCLUDE.SYSTEMOBJECT ALL MCX"});
  psMgmtClass* mc = nullptr;
  // 99 is no real source, so the check below proves that the call wrote the value.
  uint32_t source = 99;
  EXPECT_EQ(IncludeObj(&source, 1, PB_OP_BACKUP, ps, 5, u"SYSOBJ", &mc, 0, 0), PB_INCLUDED);
  EXPECT_EQ(Name(mc), "MCX");
  EXPECT_EQ(source, IE_SRC_OPTFILE);
  // Types 32 and 64 follow no rule: implicitly included.
  EXPECT_EQ(IncludeObj(&source, 1, PB_OP_BACKUP, ps, PB_SYSOBJ_PLAIN_32, u"X", &mc, 0, 0),
            PB_IMPLICIT_INCLUDE);
}

TEST_F(BindTest, TestFlagExcludeSizeExcludesLargeObjects) {
  Lists({"INCLUDE c:\\...\\* MCX"});
  // The flag is a global, and it takes both set and value to turn the limit on here.
  TF_EXCLUDESIZE.set = 1;
  TF_EXCLUDESIZE.value = 1;
  pbBindEntry e{};
  // One byte over 1 MiB (1048576). The limit is strict: the second bind, at exactly 1048576, stays
  // included.
  e.attr.size = 1048577;
  pbFileBind(ps, u"c:\\big", &e, PB_OP_BACKUP, 0, 0);
  EXPECT_EQ(pbState(e.state), PB_EXCLUDED);
  EXPECT_EQ(Name(e.attr.mc), "DEFAULT");
  // Starts from an empty entry so that nothing of the excluded result carries over.
  e = pbBindEntry{};
  e.attr.size = 1048576;
  pbFileBind(ps, u"c:\\big", &e, PB_OP_BACKUP, 0, 0);
  EXPECT_EQ(pbState(e.state), PB_INCLUDED);
  // Switches the global flag off again, since it would otherwise exclude large objects in later
  // tests of this process.
  TF_EXCLUDESIZE.set = 0;
  TF_EXCLUDESIZE.value = 0;
}

// 1K is 1024 and 10K is 10240, so an object of 20480 bytes is large enough for both statements.
// For c:\a.bin the later one, NOBACK, is taken for an archive with group 42; a backup cannot use
// it and falls back to MCX with group 21.
TEST_F(BindTest, IncludeSizeBindsFromItsSizeOn) {
  Lists({"INCLUDE.SIZE c:\\...\\* MCX SIZE=1K", "INCLUDE.SIZE c:\\...\\*.bin NOBACK SIZE=10K"});
  struct Case {
    uint64_t size;
    const char16_t* name;
    int op;
    const char* mc;
    uint32_t cgNum;
  } cases[] = {
      {1023, u"c:\\a", PB_OP_BACKUP, "DEFAULT", 11},
      {1024, u"c:\\a", PB_OP_BACKUP, "MCX", 21},   // exactly the size
      {1024, u"c:\\a", PB_OP_ARCHIVE, "MCX", 22},
      {1024, u"c:\\a", PB_OP_IMAGE, "DEFAULT", 0},  // not for images
      // NOBACK has no backup copy group: passed over for MCX's entry.
      {20480, u"c:\\a.bin", PB_OP_BACKUP, "MCX", 21},
      {20480, u"c:\\a.bin", PB_OP_ARCHIVE, "NOBACK", 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Mb(c.name) + " " + std::to_string(c.size) + " op " + std::to_string(c.op));
    // The return code is kept in a process-wide object; destroying it lets each case start without
    // the code raised by an earlier one.
    GlobalrC::destroy();
    pbBindEntry e{};
    e.attr.size = c.size;
    pbFileBind(ps, c.name, &e, c.op, 0, 0);
    EXPECT_EQ(Name(e.attr.mc), c.mc);
    EXPECT_EQ(e.attr.cgNum, c.cgNum);
  }
  // The class without the copy group raises the return code (message 7500).
  GlobalrC::destroy();
  // Repeats the backup case by itself after the reset, so that the 8 can only come from this one
  // bind. The object is still bound, to MCX; passing over NOBACK is what raises the code.
  pbBindEntry e{};
  e.attr.size = 20480;
  pbFileBind(ps, u"c:\\a.bin", &e, PB_OP_BACKUP, 0, 0);
  EXPECT_EQ(GlobalrC::instance()->rc(), 8);
}

// Directories are matched against the EXCLUDE.DIR statements and take their class from DIRMC, here
// NOARCH, even when they are excluded. The entry is reused from call to call, so each check looks
// at what the latest call wrote.
TEST_F(BindTest, Directories) {
  SetOption(&opt->v.dirmc, "NOARCH");
  Lists({"EXCLUDE.DIR c:\\tmp", "S:EXCLUDE.DIR c:\\srv"});
  pbBindEntry e{};
  EXPECT_EQ(pbBindDirObject(ps, u"c:\\tmp", &e, PB_OP_BACKUP, 0), PB_EXCLUDED);
  // The function answers the bare state, while the entry's word also carries the source.
  // mxStateWord() builds the same combination, so both parts are compared at once.
  EXPECT_EQ(e.state, mxStateWord(PB_EXCLUDED, IE_SRC_OPTFILE));
  EXPECT_EQ(Name(e.attr.mc), "NOARCH");
  EXPECT_EQ(pbBindDirObject(ps, u"c:\\srv", &e, PB_OP_BACKUP, 0), PB_EXCLUDED);
  EXPECT_EQ(e.state, mxStateWord(PB_EXCLUDED, IE_SRC_SERVER));
  EXPECT_EQ(pbBindDirObject(ps, u"c:\\keep", &e, PB_OP_BACKUP, 0), PB_DIR_NOT_EXCLUDED);
  EXPECT_EQ(e.attr.cgNum, 31u);
  // Archives take the archive directory class: the largest retention.
  EXPECT_EQ(pbBindDirObject(ps, u"c:\\tmp", &e, PB_OP_ARCHIVE, 0), PB_IMPLICIT_INCLUDE);
  // The archive values in Reply() are 10 for STANDARD, 20 for MCX and 40 for NOBACK, and NOARCH
  // has none, so NOBACK wins with group 42. The EXCLUDE.DIR for c:\tmp does not hold for an
  // archive.
  EXPECT_EQ(Name(e.attr.mc), "NOBACK");
  EXPECT_EQ(e.attr.cgNum, 42u);
  // A system object is never excluded by EXCLUDE.DIR.
  EXPECT_EQ(pbBindDirObject(ps, u"c:\\tmp", &e, PB_OP_BACKUP, 5), PB_DIR_NOT_EXCLUDED);
  // Without a directory class the directory is excluded.
  ps->getClassOption(ps, PS_MC_DIRMC)->mc = nullptr;
  // Comes last because the binds above need the class that was just taken away. The entry is
  // carried over from them, so a zero class number shows that this call clears it.
  EXPECT_EQ(pbBindCopyGroup(ps, &e, PB_OP_BACKUP), PB_EXCLUDED);
  EXPECT_EQ(e.attr.mcNum, 0u);
}

// An object counts as excluded either by its state or because it was included with a class that
// lacks the copy group its operation needs. Lists() gets no statements, since only the classes of
// the reply are wanted.
TEST_F(BindTest, IsObjExcluded) {
  Lists({});
  psMgmtClass* noArch = ps->findByName(ps, u"NOARCH", nullptr);
  psMgmtClass* noBack = ps->findByName(ps, u"NOBACK", nullptr);
  // NOBACK fails for backup, image, the group operation and PB_OP_32 but passes for an archive.
  // NOARCH fails for PB_OP_ARCHIVE but not for PB_OP_ARCHIVE2. An implicit include with no class
  // at all is not excluded.
  struct Case {
    uint32_t state;
    psMgmtClass* mc;
    int op;
    int excluded;
  } cases[] = {
      {PB_EXCLUDED, nullptr, PB_OP_BACKUP, 1},
      {PB_IMPLICIT_EXCLUDE, nullptr, PB_OP_BACKUP, 1},
      {PB_INCLUDED, noBack, PB_OP_BACKUP, 1},
      {PB_INCLUDED, noBack, PB_OP_IMAGE, 1},
      {PB_INCLUDED, noBack, PB_OP_GROUP_LAST, 1},
      {PB_INCLUDED, noBack, PB_OP_32, 1},
      {PB_INCLUDED, noBack, PB_OP_ARCHIVE, 0},
      {PB_INCLUDED, noArch, PB_OP_ARCHIVE, 1},
      {PB_INCLUDED, noArch, PB_OP_ARCHIVE2, 0},
      {PB_DIR_NOT_EXCLUDED, noArch, PB_OP_BACKUP, 0},
      {PB_IMPLICIT_INCLUDE, nullptr, PB_OP_BACKUP, 0},
  };
  for (const Case& c : cases) {
    pbBindEntry e{};
    e.state = c.state;
    e.attr.mc = c.mc;
    EXPECT_EQ(pbIsObjExcluded(&e, c.op), c.excluded) << c.state << " " << c.op;
  }
  // A null entry is accepted and counts as not excluded.
  EXPECT_EQ(pbIsObjExcluded(nullptr, PB_OP_BACKUP), 0);
}

// The reporting calls give back the statement's keyword and its quoted pattern without the class,
// so "INCLUDE c:\...\* MCX" loses its MCX. Symlink rules have a form of their own, with other
// wording and no quotes.
TEST_F(BindTest, DecidingStatementAsText) {
  Lists({"INCLUDE c:\\...\\* MCX", "EXCLUDE.BACKUP c:\\...\\*.tmp", "EXCLUDE.DIR c:\\tmp",
         "EXCLUDE.ATTRIBUTE.SYMLINK c:\\...\\*.lnk", "S:EXCLUDE.ARCHIVE c:\\...\\*.arc"});
  struct Case {
    const char16_t* name;
    int op;
    uint16_t attrFlags;
    const char* text;
    uint32_t source;
  } cases[] = {
      {u"c:\\a.tmp", PB_OP_BACKUP, 0, "EXCLUDE.BACKUP \"c:\\...\\*.tmp\"", IE_SRC_OPTFILE},
      {u"c:\\a.doc", PB_OP_BACKUP, 0, "INCLUDE \"c:\\...\\*\"", IE_SRC_OPTFILE},
      {u"c:\\a.arc", PB_OP_ARCHIVE, 0, "EXCLUDE.ARCHIVE \"c:\\...\\*.arc\"", IE_SRC_SERVER},
      {u"c:\\a.lnk", PB_OP_BACKUP, PB_ATTR_SYMLINK, "Exclude Symlink c:\\...\\*.lnk",
       IE_SRC_OPTFILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both outputs are filled with recognisable values, so a call that fails to write them cannot
    // pass.
    qsChar text[256] = u"unchanged";
    uint32_t source = 99;
    EXPECT_EQ(pbGetIEFilePattern(ps, c.name, c.op, 1, c.attrFlags, text, 256, &source), 1);
    EXPECT_EQ(Mb(text), c.text);
    EXPECT_EQ(source, c.source);
  }
  // An archive of a name no archive statement covers: nothing decides.
  qsChar text[256] = u"unchanged";
  uint32_t source = 99;
  // A plain INCLUDE does bind an archive in FilesByOperationKind, yet this call does not report
  // it: it answers 0 and leaves both text and source as they were.
  EXPECT_EQ(pbGetIEFilePattern(ps, u"c:\\a.doc", PB_OP_ARCHIVE, 1, 0, text, 256, &source), 0);
  EXPECT_EQ(Mb(text), "unchanged");
  EXPECT_EQ(source, 99u);
  EXPECT_EQ(pbGetIEDirPattern(ps, u"c:\\tmp", PB_OP_BACKUP, 1, 0, text, 256, &source), 1);
  EXPECT_EQ(Mb(text), "EXCLUDE.DIR \"c:\\tmp\"");
  EXPECT_EQ(pbGetIEDirPattern(ps, u"c:\\other", PB_OP_BACKUP, 1, 0, text, 256, &source), 0);
  // A short buffer gets what fits, terminated.
  qsChar small[8];
  // The length counts characters including the terminator, so a buffer of 8 holds the seven
  // letters of "EXCLUDE" and the rest is cut. The answer is still 1, so it does not tell the
  // caller that the text was shortened.
  EXPECT_EQ(pbGetIEDirPattern(ps, u"c:\\tmp", PB_OP_BACKUP, 1, 0, small, 8, &source), 1);
  EXPECT_EQ(Mb(small), "EXCLUDE");
}

// The statement is in upper case and the name in lower case, so they match only when case is
// ignored, as happens before any service is registered.
TEST_F(BindTest, CaseFollowsTheFileLayer) {
  Lists({"EXCLUDE c:\\...\\*.TMP"});
  pbBindEntry e{};
  pbFileBind(ps, u"c:\\a.tmp", &e, PB_OP_BACKUP, 0, 0);
  EXPECT_EQ(pbState(e.state), PB_EXCLUDED);
  optFsServices fs{};
  // The service answers case-sensitive for every path. It is registered after Lists() and still
  // changes the result, so case is settled when a name is bound and not when the statement is
  // read.
  fs.fsIsCaseSensitive = [](const qsChar*) { return 1; };
  optRegisterFsServices(fs);
  e = pbBindEntry{};
  pbFileBind(ps, u"c:\\a.tmp", &e, PB_OP_BACKUP, 0, 0);
  EXPECT_EQ(pbState(e.state), PB_IMPLICIT_INCLUDE);
  // The registered services outlast the test object, so they are reset here; otherwise later tests
  // would match names case-sensitively.
  optResetFsServices();
}

}  // namespace
