// Option values of INCLUDE.FS, INCLUDE.IMAGE, INCLUDE.FS.NAS and
// INCLUDE.SIZE statements.
#include <gtest/gtest.h>

#include <cstring>

#include "common/trace/trace.h"
#include "ie_fixture.h"
#include "options/opt_block.h"

namespace ietest {
namespace {

using IeOptValuesTest = IeTest;

// A bare drive is stored as a pattern covering everything on it, c:\*\*. Each value has an
// "Entered" flag beside it, which separates a value the statement gave from a default such as
// dynamicImage here.
TEST_F(IeOptValuesTest, FileSystemStatementValues) {
  ASSERT_EQ(Stmt("INCLUDE.FS c: SNAPSHOTPROVIDERFS=VSS"), 0);
  const InclExclEntry* e = set->fileInExList;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Mb(e->rawText), "c:\\*\\*");
  ASSERT_NE(e->optValues, nullptr);
  EXPECT_EQ(e->optValues->valid, 1);
  EXPECT_EQ(e->optValues->snapProviderFs, IE_SNAP_VSS);
  EXPECT_EQ(e->optValues->snapProviderFsEntered, 1);
  EXPECT_EQ(e->optValues->dynamicImage, IE_DYNAMIC_IMAGE_NO);
  EXPECT_STREQ(set->stmtTextList->text, "INCLUDE.FS \"c:\"  SNAPSHOTPROVIDERFS=VSS");

  // The values reach look-ups of kind 10 by name.
  int found = 0;
  // The look-up hands out the entry's own values and not a copy, so a change made through this
  // pointer changes the statement.
  ieOptValues* v = mxGetIEEntryOptValues(set, set->fileInExList, u"C:\\x\\y", FUNC_IE_FS, 0,
                                         &found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(v, e->optValues);

  // Option names may be shortened, as memoryeff and filelev show. DISKCACHEM sets two values,
  // memEffBackup and diskCacheMethod, whereas a plain yes further down sets only the first.
  ASSERT_EQ(Stmt("INCLUDE.FS d:\\*\\* memoryeff=diskcachem diskcacheloc=\"d:\\cache dir\" "
                 "snapshotcachesize=7 snapshotfsidleretries=3 snapshotproviderfs=lvsa "
                 "filelev=dynamic"),
            0);
  v = set->fileInExList->optValues;
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(Mb(set->fileInExList->rawText), "d:\\*\\*");  // suffix not doubled
  EXPECT_EQ(v->memEffBackup, 1);
  EXPECT_EQ(v->diskCacheMethod, 1);
  EXPECT_EQ(v->memEffEntered, 1);
  EXPECT_EQ(v->memEffEntered2, 1);
  EXPECT_EQ(Mb(v->diskCacheLocation), "d:\\cache dir");
  EXPECT_EQ(v->diskCacheLocEntered, 1);
  // Some values are kept in a small option block that belongs to the statement, which is why the
  // test's own block is checked for an unchanged cache size below.
  EXPECT_EQ(v->opt->v.snapshotcachesize, 7);
  EXPECT_EQ(v->snapCacheSizeEntered, 1);
  EXPECT_EQ(v->opt->v.snapshotfsidleretries, 3u);
  EXPECT_EQ(v->snapFsIdleRetriesEntered, 1);
  EXPECT_EQ(v->snapProviderFs, IE_SNAP_LVSA);
  // An option that is not supported here only issues a message; the statement as a whole was
  // accepted with 0 and its other values took effect.
  EXPECT_TRUE(Issued("'FILELEV=dynamic' is not supported")) << Messages().size();
  // The block's own values are not changed by a statement's values.
  EXPECT_NE(opt->v.snapshotcachesize, 7);

  ASSERT_EQ(Stmt("INCLUDE.FS e: MEMORYEFFICIENTBACKUP=yes"), 0);
  EXPECT_EQ(set->fileInExList->optValues->memEffBackup, 1);
  EXPECT_EQ(set->fileInExList->optValues->diskCacheMethod, 0);
  EXPECT_EQ(Stmt("INCLUDE.FS f: MEMORYEFFICIENTBACKUP=perhaps"), RC_OPT_INVALID);
  EXPECT_EQ(Stmt("INCLUDE.FS f: SNAPSHOTCACHESIZE=500"), RC_OPT_INVALID);  // range 1-100
  EXPECT_EQ(Stmt("INCLUDE.FS f: SNAPSHOTPROVIDERFS=VS"), RC_OPT_INVALID);  // too short
}

// Snapshot providers other than NONE need Windows 2000 or later.
TEST_F(IeOptValuesTest, SnapshotProvidersNeedWindows2000) {
  {
    // The inner block puts the old version out of force before 5.0 is set for the second half,
    // where statements refused above are accepted unchanged.
    opttest::ScopedWindowsVersion nt4(4, 0);
    EXPECT_EQ(Stmt("INCLUDE.FS c: SNAPSHOTPROVIDERFS=VSS"), RC_OPT_INVALID);
    EXPECT_EQ(Stmt("INCLUDE.IMAGE d: SNAPSHOTPROVIDERIMAGE=LINUX_LVM"), RC_OPT_INVALID);
    EXPECT_EQ(Stmt("INCLUDE.FS e: SNAPSHOTPROVIDERFS=NONE"), 0);
    EXPECT_EQ(Stmt("INCLUDE.IMAGE f: SNAPSHOTPROVIDERIMAGE=NONE"), 0);
  }
  opttest::ScopedWindowsVersion w2k(5, 0);
  EXPECT_EQ(Stmt("INCLUDE.FS c: SNAPSHOTPROVIDERFS=VSS"), 0);
  EXPECT_EQ(Stmt("INCLUDE.IMAGE d: SNAPSHOTPROVIDERIMAGE=LINUX_LVM"), 0);
}

// A statement naming a Linux path covers everything below that path in the
// client's form ("/dev/sdb1" the image "C:\dev\sdb1\IMGHL\IMGLL"), and
// not a longer name beside it; a drive's as before.
TEST_F(IeOptValuesTest, AnImageOrFileSystemStatementOfALinuxPathMatchesWhatIsBelowIt) {
  ASSERT_EQ(Stmt("INCLUDE.IMAGE /dev/sdb1 imagegapsize=64k"), 0);
  ASSERT_EQ(Stmt("INCLUDE.IMAGE d: imagegapsize=32k"), 0);
  struct Row {
    const char16_t* name;
    int found;
  } rows[] = {
      {u"C:\\dev\\sdb1\\IMGHL\\IMGLL", 1},
      {u"C:\\dev\\sdb12\\IMGHL\\IMGLL", 0},
      {u"C:\\dev\\IMGHL\\IMGLL", 0},
      {u"D:\\IMGHL\\IMGLL", 1},
  };
  for (const Row& r : rows) {
    // Starting at -1 shows a look-up that leaves found unset, since neither 0 nor 1 would match
    // it.
    int found = -1;
    (void)mxGetIEEntryOptValues(set, set->fileInExList, r.name, FUNC_IE_IMAGE, 1, &found);
    EXPECT_EQ(found, r.found) << Mb(r.name);
  }
}

TEST_F(IeOptValuesTest, ImageStatementValues) {
  // The first word after the pattern has no equals sign and becomes mcName; the words after it are
  // read as name and value pairs.
  ASSERT_EQ(Stmt("INCLUDE.IMAGE d: IMAGEMC dynamicimage=no imagegapsize=64k "
                 "snapshotprovideri=linux_lvm"),
            0);
  const InclExclEntry* e = set->fileInExList;
  ASSERT_NE(e->optValues, nullptr);
  EXPECT_EQ(Mb(e->mcName), "IMAGEMC");
  EXPECT_EQ(e->optValues->dynamicImageEntered, 1);
  EXPECT_EQ(e->optValues->imageGapSizeEntered, 1);
  EXPECT_EQ(e->optValues->snapProviderImage, IE_SNAP_LINUX_LVM);
  EXPECT_EQ(e->optValues->opt->imageGapGiven, 1);
  // Only INCLUDE.IMAGE and INCLUDE.FS take snapshot values.
  EXPECT_EQ(Stmt("INCLUDE.IMAGE d: SNAPSHOTPROVIDERFS=VSS"), RC_OPT_INVALID);
  EXPECT_EQ(Stmt("INCLUDE.IMAGE d: MEMORYEFFICIENTBACKUP=yes"), RC_OPT_INVALID);

  ieOptValues* v = set->fileInExList->optValues;
  // 55 differs from the default of 1, so the reset has something visible to undo.
  v->opt->v.snapshotcachesize = 55;
  // The reset restores defaults and also clears the flags that say a value was given: the gap size
  // goes from 64 back to 32 and imageGapGiven to 0. A flag left set would pass a default off as
  // the user's choice.
  EXPECT_EQ(mxResetIEOptValues(v), 0);
  EXPECT_EQ(v->dynamicImageEntered, 0);
  EXPECT_EQ(v->snapProviderImage, IE_SNAP_NONE);
  EXPECT_EQ(v->dynamicImage, IE_DYNAMIC_IMAGE_NO);
  EXPECT_EQ(v->opt->v.snapshotcachesize, 1);
  EXPECT_EQ(v->opt->v.imagegapsize, 32u);
  EXPECT_EQ(v->opt->imageGapGiven, 0);
  EXPECT_EQ(v->opt->v.snapshotfsidlewait, 2000u);
  EXPECT_EQ(v->opt->idleWaitSecond, 50u);
  EXPECT_EQ(v->opt->idleWaitSecondGiven, 0);
  EXPECT_EQ(mxResetIEOptValues(nullptr), RC_INVALID_PARM);
}

TEST_F(IeOptValuesTest, NasTocValues) {
  // A bad value fails an INCLUDE, while an EXCLUDE with TOC=yes is accepted and simply gets no
  // TocValue. An INCLUDE without TOC has none either, which is not the same as TOC=no with its
  // value 0.
  const struct {
    const char* statement;
    int rc;
    int toc;  // -1: no TocValue
  } rows[] = {
      {"INCLUDE.FS.NAS /fs TOC=pre", 0, 2},
      {"INCLUDE.FS.NAS /fs TOC=Y", 0, 1},
      {"INCLUDE.FS.NAS /fs toc=no", 0, 0},
      {"INCLUDE.FS.NAS /fs NASMC TOC=yes", 0, 1},
      {"INCLUDE.FS.NAS /fs", 0, -1},
      {"EXCLUDE.FS.NAS /fs TOC=yes", 0, -1},
      {"INCLUDE.FS.NAS /fs TOC=maybe", RC_OPT_INVALID, -1},
      {"INCLUDE.FS.NAS /fs TOC=", RC_OPT_INVALID, -1},
      {"INCLUDE.FS.NAS /fs SIZE=1", RC_OPT_INVALID, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.statement);
    // Emptying the lists makes the head entry the one this row added.
    mxFreeIELists(set);
    // The statement comes from the server so that the source byte checked below is not the default
    // of Stmt.
    ASSERT_EQ(Stmt(r.statement, OPT_SRC_SERVER), r.rc);
    if (r.rc != 0) continue;
    const InclExclEntry* e = set->fileInExList;
    ASSERT_NE(e, nullptr);
    if (r.toc < 0) {
      EXPECT_EQ(e->tocValue, nullptr);
    } else {
      ASSERT_NE(e->tocValue, nullptr);
      EXPECT_EQ(e->tocValue->value, r.toc);
      EXPECT_EQ(e->tocValue->entered, 1);
      EXPECT_EQ(e->tocValue->sourceByte, OPT_SRC_SERVER);
    }
  }
}

TEST_F(IeOptValuesTest, SizeStatements) {
  ASSERT_EQ(Stmt("INCLUDE.SIZE c:\\big\\* BIGMC SIZE=10M"), 0);
  ASSERT_EQ(Stmt("INCLUDE.SIZE c:\\huge\\* HUGEMC size=2g"), 0);
  ASSERT_EQ(Count(set->sizeList), 2u);
  EXPECT_EQ(set->fileInExList, nullptr);
  // The later statement is at the head: 2g is 2 times 2^30 bytes, and behind it 10M is 10 times
  // 2^20.
  EXPECT_EQ(set->sizeList->size, 2ull << 30);
  EXPECT_EQ(Mb(set->sizeList->mcName), "HUGEMC");
  EXPECT_EQ(set->sizeList->next->size, 10ull << 20);
  // A size that is no number and an empty quoted one fail with different codes. Neither leaves an
  // entry behind, as the unchanged count of two shows.
  EXPECT_EQ(Stmt("INCLUDE.SIZE c:\\x\\* MC SIZE=lots"), RC_INVALID_PARM);
  EXPECT_EQ(Stmt("INCLUDE.SIZE c:\\x\\* MC SIZE=\"\""), RC_OPT_INVALID);
  EXPECT_EQ(Count(set->sizeList), 2u);
}

TEST_F(IeOptValuesTest, SplitAndSetterArguments) {
  char name[64], value[64], raw[128] = "INCLUDE.FS \"c:\" ";
  // The name comes back in capitals and the value without its quotes, while raw gets a space and
  // the word exactly as written. Because raw already ended in a space, two stand before "method";
  // the same gap appears in the statement text of the first test.
  EXPECT_EQ(mxSplitOptionValue("method=\"snapshot\"", name, sizeof name, value, sizeof value,
                               raw, sizeof raw),
            0);
  EXPECT_STREQ(name, "METHOD");
  EXPECT_STREQ(value, "snapshot");
  EXPECT_STREQ(raw, "INCLUDE.FS \"c:\"  method=\"snapshot\"");
  EXPECT_EQ(mxSplitOptionValue("noequals", name, sizeof name, value, sizeof value, raw,
                               sizeof raw),
            RC_OPT_INVALID);
  EXPECT_EQ(mxSplitOptionValue(nullptr, name, sizeof name, value, sizeof value, raw, sizeof raw),
            RC_NO_MEMORY);

  // An entry on the stack, all zero but for its mode and kind, is enough for the setters. Being an
  // exclude, it must be refused option values.
  InclExclEntry exclude{};
  exclude.modeIE = IE_EXCLUDE;
  exclude.funcIE = FUNC_IE_FS;
  EXPECT_EQ(mxSetSnapshotOptValue(opt, OPT_ID_SNAPSHOTCACHESIZE, "x", "5", &exclude),
            RC_OPT_INVALID);
  // The entry is the same refused exclude, so the different code shows that a null value is
  // noticed before the entry is looked at.
  EXPECT_EQ(mxSetSnapshotOptValue(opt, OPT_ID_SNAPSHOTCACHESIZE, "x", nullptr, &exclude),
            RC_INVALID_PARM);
  EXPECT_EQ(mxSetTocValue(OPT_ID_TOC, "x", "yes", nullptr), RC_INVALID_PARM);
  EXPECT_EQ(mxSetSizeValue(OPT_ID_SIZE, "x", "1", &exclude), RC_OPT_INVALID);
  // No refused call may have attached a values object to the entry, which nobody would free here.
  EXPECT_EQ(exclude.optValues, nullptr);
  EXPECT_EQ(mxProcessOptionValue(opt, "NOSUCHOPTION", "1", &exclude), RC_OPT_INVALID);
  EXPECT_EQ(mxProcessOptionValue(opt, "TOC", "yes", &exclude), RC_OPT_INVALID);
  EXPECT_FALSE(mxOptionValuesAllowed(IE_EXCLUDE, FUNC_IE_FS));
  EXPECT_TRUE(mxOptionValuesAllowed(IE_INCLUDE, FUNC_IE_SIZE));
  // Option values go with certain include kinds only; a plain INCLUDE takes none.
  EXPECT_FALSE(mxOptionValuesAllowed(IE_INCLUDE, FUNC_IE_ALL));
  EXPECT_EQ(TraceIEOptValue(1, nullptr), RC_NO_MEMORY);
}

}  // namespace
}  // namespace ietest

namespace ietest {
namespace {

// The traced paths run with the include-exclude trace on (no trace file is
// open, so the lines go nowhere; the sanitizers check the formatting).
TEST_F(IeOptValuesTest, TracedStatementsBehaveAlike) {
  // The trace switch is global to the program, so its old value is kept and put back at the end
  // for the tests that follow.
  const uint8_t saved = TR_INCLEXCL;
  TR_INCLEXCL = 1;
  // The number is given in quotes; the last check of this test reads it back as 5.
  EXPECT_EQ(Stmt("INCLUDE.FS c: SNAPSHOTPROVIDERFS=VSS SNAPSHOTFSIDLERETRIES=\"5\""), 0);
  EXPECT_EQ(Stmt("INCLUDE.IMAGE d: IMAGEGAPSIZE=1m"), 0);
  EXPECT_EQ(Stmt("INCLUDE.FS.NAS /v TOC=no"), 0);
  EXPECT_EQ(Stmt("INCLUDE.FS.NAS /v"), 0);
  // The kind takes no option values, yet the extra word does not make the statement fail.
  EXPECT_EQ(Stmt("INCLUDE c:\\t\\* FOO=1"), 0);
  EXPECT_EQ(Stmt("INCLUDE c:\\t\\*"), 0);
  EXPECT_EQ(Stmt("INCLUDE.SIZE c:\\t\\*"), RC_OPT_INVALID);
  EXPECT_EQ(Stmt("INCLUDE c:\\[t"), 412);
  EXPECT_EQ(Stmt("INCLUDE \"c:\\t"), RC_OPT_UNMATCHED_QUOTE);
  EXPECT_EQ(Stmt("INCLUDE.SYSTEMSTATE ALL"), 0);
  EXPECT_EQ(Stmt("EXCLUDE.DIR c:\\t"), 0);
  uint32_t id = 0;
  EXPECT_EQ(mxRemoveDirExclude(opt, u"c:\\t", &id), 0);
  for (const InclExclEntry* e = set->fileInExList; e != nullptr; e = e->next)
    EXPECT_EQ(TraceIEOptValue(TR_INCLEXCL, e), 0);
  // New statements go to the head, so the oldest, the INCLUDE.FS from the start of the test, is
  // found at the tail.
  const InclExclEntry* last = set->fileInExList;
  while (last->next != nullptr) last = last->next;
  ASSERT_NE(last->optValues, nullptr);
  EXPECT_EQ(last->optValues->opt->v.snapshotfsidleretries, 5u);
  TR_INCLEXCL = saved;
}

TEST_F(IeOptValuesTest, OptionsFileSourceNameIsTheGlobalBlocksFile) {
  // The source name is read from the global option block, so the test's block takes its place for
  // a moment. The old one has to be back before the fixture tears this block down, or the global
  // pointer would outlive it.
  optStruct* saved = optGetGlobalOptions();
  const std::u16string path = u"/etc/qel/qel.opt";
  // The one extra unit copies the terminator, and the count is turned into bytes because memcpy
  // knows nothing of 16-bit units.
  std::memcpy(opt->optionsFilePath, path.c_str(), (path.size() + 1) * sizeof(qsChar));
  optSetGlobalOptions(opt);
  EXPECT_STREQ(mxGetIESourceName(set, IE_SRC_OPTFILE), "/etc/qel/qel.opt");
  // Generated statements come from no file, so they have a fixed name that does not depend on the
  // path set above.
  EXPECT_STREQ(mxGetIESourceName(set, IE_SRC_GENERATED), "Backup/Archive Client");
  optSetGlobalOptions(saved);
}

}  // namespace
}  // namespace ietest
