// The request record: its defaults, the system-object kinds, and copies
// that own their members.
#include <cstring>
#include <string>
#include <vector>

#include "backup/backup_fixture.h"
#include "backup/control/backup_spec.h"
#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"

namespace qeltest {
namespace {

using SpecTest = BackupTest;

// The record is filled from two sources: fixed defaults, and the process options set here, which
// must be in place before the call.
TEST_F(SpecTest, InitTakesTheDefaultsAndTheProcessOptions) {
  opt->v.compression = 1;
  opt->v.compressalways = 0;
  opt->v.resetarchiveattribute = 1;
  opt->diskCacheMethod = 1;
  std::u16string where = u"/var/cache/qel";
  // The length includes the terminating zero, since the target is a plain character array.
  std::memcpy(opt->v.diskcachelocation, where.c_str(), (where.size() + 1) * sizeof(qsChar));

  backupSpec incr = baInitBackupSpec(fmNewFileSpec(u"\\\\host\\c$", u"\\dir", u"\\f"), BA_REQ_INCREMENTAL);
  EXPECT_EQ(incr.objectType, 1u);
  EXPECT_EQ(incr.useJournal, 1);
  EXPECT_EQ(incr.jnlIntegral, 1);
  EXPECT_EQ(incr.jnlState, 2);
  EXPECT_EQ(incr.tlMode, 1);
  EXPECT_EQ(incr.filesInTreeState, 2);
  EXPECT_EQ(incr.groupBlock.kind, 2);
  EXPECT_EQ(incr.txnMark, 255);
  EXPECT_EQ(incr.compression, 1);
  EXPECT_EQ(incr.compressAlways, 0);
  EXPECT_EQ(incr.resetArchiveAttr, 1);
  EXPECT_EQ(incr.useDiskCache, 1);
  EXPECT_EQ(std::u16string(incr.diskCacheLocation), where);

  // Only an incremental takes the disk cache, whatever the options say.
  for (int32_t type : {BA_REQ_INCR_BY_DATE, BA_REQ_SELECTIVE, BA_REQ_ARCHIVE, BA_REQ_INCR_NO_JOURNAL}) {
    // A null file spec is accepted; the record is then built from the type and the options alone.
    backupSpec other = baInitBackupSpec(nullptr, type);
    EXPECT_EQ(other.requestType, type);
    EXPECT_EQ(other.useDiskCache, 0) << type;
    EXPECT_EQ(other.diskCacheLocation[0], 0) << type;
  }
  baFreeBackupSpecMembers(&incr);
  // Freeing the members also clears the pointer, so the emptied record does not point at freed
  // memory.
  EXPECT_EQ(incr.fileSpecP, nullptr);
}

// Kind, then what the kind's row sets: request type, filesOnly, tlMode,
// the three wildcard flags, whether the names are emptied.
struct KindRow {
  // The wildcards field stands for three flags that move together. {256, 2, 0, 0, 1, false}
  // expects request type 2, filesOnly and tlMode 0, the three flags at 1 and the names kept.
  uint32_t kind;
  int32_t requestType;
  int32_t filesOnly, tlMode, wildcards;
  bool namesEmptied;
};

TEST_F(SpecTest, EachSystemObjectKindSetsItsRow) {
  const KindRow rows[] = {
      {32, 2, 1, 1, 0, true},       {0x20000, 2, 1, 1, 0, true}, {64, 2, 1, 1, 0, false},
      {0x40000, 2, 1, 1, 0, false}, {128, 2, 0, 0, 0, false},    {256, 2, 0, 0, 1, false},
      {512, 7, 1, 1, 0, false},     {0x10000, 7, 1, 1, 0, false}, {2048, 2, 0, 0, 0, false},
      {4096, 18, 1, 0, 0, false},   {0x4000, 18, 1, 0, 0, false}, {8192, 2, 0, 0, 1, false},
      {0x8000, 2, 1, 0, 0, false},  {0x200000, 2, 1, 0, 0, false}, {0x27FBE0, 2, 0, 0, 0, false},
  };
  for (const KindRow& r : rows) {
    backupSpec s = baInitBackupSpec(nullptr, BA_REQ_INCREMENTAL);
    // The fields are first set to values that differ from most of the expected ones, so that a
    // field the call forgets to write shows up. filesInTreeState, for one, must go from 1 back to
    // 2.
    s.isEntireFilespace = s.walkFlag = s.dirsOnly = 1;
    s.isFullyWildcarded = s.isWildcarded = s.isSubdirsIncluded = 1;
    s.filesInTreeState = 1;
    s.notSysObj = 7;
    // Non-empty names are needed to tell a kind that empties them from one that leaves them alone.
    s.sysObjName1[0] = u'A';
    s.sysObjName2[0] = u'B';
    ASSERT_EQ(baSetSysObjSpecType(&s, r.kind), RC_OK) << r.kind;
    EXPECT_EQ(s.objectType, r.kind);
    EXPECT_EQ(s.requestType, r.requestType) << r.kind;
    EXPECT_EQ(s.filesOnly, r.filesOnly) << r.kind;
    EXPECT_EQ(s.tlMode, r.tlMode) << r.kind;
    EXPECT_EQ(s.isFullyWildcarded, r.wildcards) << r.kind;
    EXPECT_EQ(s.isWildcarded, r.wildcards) << r.kind;
    EXPECT_EQ(s.isSubdirsIncluded, r.wildcards) << r.kind;
    EXPECT_EQ(s.sysObjName1[0] == 0, r.namesEmptied) << r.kind;
    EXPECT_EQ(s.sysObjName2[0] == 0, r.namesEmptied) << r.kind;
    EXPECT_EQ(s.walkFlag, 0);
    EXPECT_EQ(s.dirsOnly, 0);
    EXPECT_EQ(s.isEntireFilespace, 0);
    EXPECT_EQ(s.filesInTreeState, 2);
    EXPECT_EQ(s.compressAlways, 1);
    EXPECT_EQ(s.fullFsFlag, 1);
    EXPECT_EQ(s.notSysObj, 0);
    EXPECT_NE(s.sysObjAttribP, nullptr);
    EXPECT_NE(s.sysObjFileSpecP, nullptr);
    // A second kind on the same record reuses its system-object records.
    Attrib* attr = s.sysObjAttribP;
    // An equal pointer proves that the second call did not allocate a new attribute record and
    // lose the first.
    ASSERT_EQ(baSetSysObjSpecType(&s, 128), RC_OK);
    EXPECT_EQ(s.sysObjAttribP, attr);
    baFreeBackupSpecMembers(&s);
  }
}

TEST_F(SpecTest, KindsOutsideTheTableAreRefusedAndChangeNothing) {
  EXPECT_EQ(baSetSysObjSpecType(nullptr, 32), RC_INVALID_PARM);
  // Kinds are matched as whole values, not bit by bit. 32 and 64 are both valid, yet 32 | 64 is
  // refused. 0x27FBE0, the union of the other kinds in the table above, is valid, but not with bit
  // 1 added or bit 32 removed.
  for (uint32_t kind : {0u, 1u, 0x400u, 0x80000u, 32u | 64u, 512u | 2048u, 0x27FBE0u | 1u, 0x27FBE0u & ~32u}) {
    backupSpec s = baInitBackupSpec(nullptr, BA_REQ_SELECTIVE);
    s.isWildcarded = 1;
    backupSpec before;
    // A raw byte image, so that the comparison catches a change in any field. Its pointers are
    // those of s, so it must not be freed as a record of its own.
    std::memcpy(static_cast<void*>(&before), &s, sizeof s);
    EXPECT_EQ(baSetSysObjSpecType(&s, kind), RC_SYSOBJ_KIND_UNKNOWN) << std::hex << kind;
    EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0) << std::hex << kind;
  }
}

// Two copies are made so that independence is checked both ways: from the source, and from each
// other.
TEST_F(SpecTest, ACopyOwnsItsMembersAndOutlivesItsSource) {
  backupSpec s = baInitBackupSpec(fmNewFileSpec(u"\\\\host\\c$", u"\\docs", u"\\a.txt"), BA_REQ_ARCHIVE);
  s.archDescription = StrDup(u"monthly");
  s.hardLinksRoot = StrDup(u"\\links");
  s.snapDiffReason = StrDup(u"13500");
  // Kind 512 also changes the request type from archive to 7, which is the type the copy must
  // carry at the end.
  ASSERT_EQ(baSetSysObjSpecType(&s, 512), RC_OK);
  // A recognisable value in the nested record shows that its contents were copied and not just a
  // new record allocated.
  s.sysObjAttribP->fileSize = 4242;

  backupSpec* a = baCopyBackupSpec(&s);
  backupSpec* b = baCopyBackupSpec(&s);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Different addresses rule out shared strings; the reads after the frees below then show that
  // the contents came along.
  EXPECT_NE(a->archDescription, s.archDescription);
  EXPECT_NE(a->archDescription, b->archDescription);
  EXPECT_NE(a->fileSpecP, s.fileSpecP);
  EXPECT_NE(a->sysObjAttribP, s.sysObjAttribP);
  baFreeBackupSpecMembers(&s);  // the source goes first
  baDeleteBackupSpec(a);        // then one copy: the other keeps its own
  EXPECT_EQ(std::u16string(b->archDescription), u"monthly");
  EXPECT_EQ(std::u16string(b->hardLinksRoot), u"\\links");
  EXPECT_EQ(std::u16string(b->snapDiffReason), u"13500");
  EXPECT_EQ(b->sysObjAttribP->fileSize, 4242u);
  EXPECT_EQ(b->requestType, 7);
  baDeleteBackupSpec(b);
  // Copying null is allowed and gives null.
  EXPECT_EQ(baCopyBackupSpec(nullptr), nullptr);
}

}  // namespace
}  // namespace qeltest
