/*
 * Checks how file attribute records are built, compared, sized, stored and written back to disk.
 * The first tests work on records in memory: they start from one sample record, change a few
 * fields on the server's or the disk's side, and check the verdict or the number that comes out.
 * The later ones create real objects through the host layer, read them with fioGetAttrib and feed
 * the results to the same comparison or to the functions that set attributes and times. Options,
 * test flags and the file system state are shared by the whole process, so a test that changes
 * them has to put them back before it ends.
 */
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_fill.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/nls/dates.h"
#include "common/trace/test_flags.h"
#include "common/util/mem_pool.h"
#include "fileio/attrib/attrib_format.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_state.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/byte_order.h"
#include "host/file_system.h"
#include "host/volumes.h"
#include "host/xattr_names.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/uc_file.h"
#include "fileio/drive_fixture.h"

namespace {

// The record of a file on NTFS as a backup of this client reads it.
Attrib DiskRecord() {
  // Both sides of a comparison start from this record, so an untouched pair is equal and each case
  // has to spell out just its own difference.
  Attrib a{};
  fioInitAttrib(nullptr, &a);
  // 27 is the value the tests use for NTFS; cases that need other rules switch to 30.
  a.fs = 27;
  a.fileSize = 100;
  a.dep.dwFileAttributes = FILE_ATTR_ARCHIVE;
  a.dep.ftLastWriteTime = 133000000000000000ull;
  a.dep.DOW_wr_time = 0x6B2C;
  a.dep.DOW_wr_date = 0x5A81;
  a.dep.dwSDSize = 120;
  a.dep.securityCRC = 0xABCDEF01;
  a.dep.bContainsSecurity = 1;
  // The comparison tests lower the old record's build to 30, so the two sides can be told apart
  // when the version is carried over.
  a.build = 34;
  a.mod = 0;
  return a;
}

// Swaps the global option block for one whose values a test sets.
class WithOptions {
 public:
  WithOptions() : saved_(optGetGlobalOptions()), opt_(std::make_unique<optStruct>()) {
    // With 2, a differing short name does not count in a comparison; with 1 it does. Tests that
    // need short names set 1 themselves.
    opt_->v.enable8dot3namesupport = 2;
    optSetGlobalOptions(opt_.get());
  }
  // The old pointer goes back before opt_ frees its block, since members are destroyed after the
  // destructor's body. The global pointer therefore does not refer to freed memory.
  ~WithOptions() { optSetGlobalOptions(saved_); }
  optStruct* operator->() { return opt_.get(); }

 private:
  // Borrowed: this is the block that was active before, and it is not freed here.
  optStruct* saved_;
  std::unique_ptr<optStruct> opt_;
};

// One row of a comparison table: change edits a fresh pair of records, old being the server's and
// now the disk's, before they are compared.
struct CmpCase {
  const char* name;
  std::function<void(Attrib& old, Attrib& now)> change;
  int want;
  int contentChanged;  // with the out-argument given
};

// Each row changes as little as possible from an equal pair, so the expected verdict can be put
// down to that change. ATTRIBS_UPDATE means the attributes alone need sending, ATTRIBS_BACKUP the
// object itself; contentChanged separates changed data from changes such as security or the sparse
// bit.
TEST(FioCmpAttribs, EachFieldDecidesAsItShould) {
  WithOptions opt;
  const std::vector<CmpCase> cases = {
      {"identical", [](Attrib&, Attrib&) {}, ATTRIBS_EQUAL, 0},
      {"archive bit", [](Attrib&, Attrib& n) { n.dep.dwFileAttributes ^= FILE_ATTR_ARCHIVE; },
       ATTRIBS_EQUAL, 0},
      {"normal bit", [](Attrib&, Attrib& n) { n.dep.dwFileAttributes |= FILE_ATTR_NORMAL; },
       ATTRIBS_EQUAL, 0},
      {"hidden bit", [](Attrib&, Attrib& n) { n.dep.dwFileAttributes |= FILE_ATTR_HIDDEN; },
       ATTRIBS_UPDATE, 0},
      {"read-only bit", [](Attrib&, Attrib& n) { n.dep.dwFileAttributes |= FILE_ATTR_READONLY; },
       ATTRIBS_UPDATE, 0},
      {"size", [](Attrib&, Attrib& n) { n.fileSize = 101; }, ATTRIBS_BACKUP, 1},
      {"write time", [](Attrib&, Attrib& n) { n.dep.ftLastWriteTime += 1; }, ATTRIBS_BACKUP, 1},
      {"DOS time alone on NTFS", [](Attrib&, Attrib& n) { n.dep.DOW_wr_time += 1; },
       ATTRIBS_EQUAL, 0},
      {"DOS time on another file system",
       [](Attrib& o, Attrib& n) {
         // Away from NTFS the DOS time decides and the FILETIME is ignored, the reverse of the
         // rule for 27. This row and the next one test the two halves of that.
         o.fs = n.fs = 30;
         n.dep.DOW_wr_time += 1;
       },
       ATTRIBS_BACKUP, 1},
      {"FILETIME alone on another file system",
       [](Attrib& o, Attrib& n) {
         o.fs = n.fs = 30;
         n.dep.ftLastWriteTime += 1;
       },
       ATTRIBS_EQUAL, 0},
      {"security size", [](Attrib&, Attrib& n) { n.dep.dwSDSize = 140; }, ATTRIBS_BACKUP, 0},
      {"security CRC", [](Attrib&, Attrib& n) { n.dep.securityCRC ^= 1; }, ATTRIBS_BACKUP, 0},
      {"legacy CRC computed for the compare",
       [](Attrib&, Attrib& n) {
         n.dep.securityCRC ^= 1;
         // This equals the old record's securityCRC. A match on legacyCRC settles the comparison
         // although the current CRCs differ.
         n.dep.legacyCRC = 0xABCDEF01;
       },
       ATTRIBS_EQUAL, 0},
      {"server record in the legacy form",
       [](Attrib& o, Attrib& n) {
         // A zero dwSDSize together with a part size marks the legacy form, while the disk's
         // record still has dwSDSize 120. The two cannot be compared, and that verdict comes
         // before the changed file size, so content stays 0.
         o.dep.dwSDSize = 0;
         o.dep.dwOwnerSidSize = 28;
         n.fileSize = 5000;  // decided before any other outcome
       },
       ATTRIBS_ACL_INCOMPAT, 0},
      {"no security on the server, some now",
       [](Attrib& o, Attrib&) {
         // No part sizes are set here, so the old record counts as having no security at all, not
         // as one in the legacy form.
         o.dep.dwSDSize = 0;
         o.dep.securityCRC = 0;
       },
       ATTRIBS_BACKUP, 0},
      {"legacy sizes on both sides differ",
       [](Attrib& o, Attrib& n) {
         // With both sides in the legacy form the parts are compared directly: the owner sizes
         // agree at 28, the DACL sizes differ, 64 against 80.
         o.dep.dwSDSize = n.dep.dwSDSize = 0;
         o.dep.dwDaclSize = 64;
         n.dep.dwDaclSize = 80;
         n.dep.dwOwnerSidSize = o.dep.dwOwnerSidSize = 28;
       },
       ATTRIBS_BACKUP, 0},
      {"named streams", [](Attrib&, Attrib& n) { n.dep.totalNamedStreamSize = 10; },
       ATTRIBS_BACKUP, 1},
      {"share CRC", [](Attrib&, Attrib& n) { n.dep.shareCRC = 7; }, ATTRIBS_BACKUP, 0},
      {"encrypted bit", [](Attrib&, Attrib& n) { n.dep.dwFileAttributes |= FILE_ATTR_ENCRYPTED; },
       ATTRIBS_BACKUP, 1},
      {"sparse bit", [](Attrib&, Attrib& n) { n.dep.dwFileAttributes |= FILE_ATTR_SPARSE; },
       ATTRIBS_BACKUP, 0},
      {"reparse bit", [](Attrib&, Attrib& n) { n.dep.dwFileAttributes |= FILE_ATTR_REPARSE; },
       ATTRIBS_BACKUP, 0},
      {"server record of an older layout",
       [](Attrib& o, Attrib&) { o.attrFlags |= ATTRIB_FLAG_OLD_LAYOUT; }, ATTRIBS_UPDATE, 0},
      {"short name while short names are off",
       [](Attrib&, Attrib& n) { std::strcpy(n.dep.cAlternateFileName, "DATA~1.TXT"); },
       ATTRIBS_EQUAL, 0},
      {"stream form: size alone",
       [](Attrib& o, Attrib& n) {
         // In the stream form neither the file size nor the descriptor size counts; the next two
         // rows show fields that do.
         o.dep.bNTBackupFormat = n.dep.bNTBackupFormat = 1;
         n.fileSize = 999;
         n.dep.dwSDSize = 1;
       },
       ATTRIBS_EQUAL, 0},
      {"stream form: stream size",
       [](Attrib& o, Attrib& n) {
         o.dep.bNTBackupFormat = n.dep.bNTBackupFormat = 1;
         n.dep.totalBackupStreamSize = 4096;
       },
       ATTRIBS_BACKUP, 0},
      {"stream form: DFS data",
       [](Attrib& o, Attrib& n) {
         o.dep.bNTBackupFormat = n.dep.bNTBackupFormat = 1;
         n.dep.MSDfsSDBSize = 40;
       },
       ATTRIBS_BACKUP, 1},
      {"migrated stub recalled: offline bit alone",
       [](Attrib& o, Attrib&) {
         // Only the old record is a migrated stub. Losing the offline and reparse bits through a
         // recall is no change, whereas a reparse bit that differs without the migrated state
         // leads to a backup.
         o.attrFlags |= FIO_MIGRSTATE_MIGRATED;
         o.dep.dwFileAttributes |= FILE_ATTR_OFFLINE | FILE_ATTR_REPARSE;
       },
       ATTRIBS_EQUAL, 0},
  };
  for (const CmpCase& c : cases) {
    SCOPED_TRACE(c.name);
    Attrib old = DiskRecord(), now = DiskRecord();
    // Values unlike the 34 and 0 of the new record, so the checks below can see whether the old
    // version was copied across.
    old.build = 30;
    old.mod = 5;
    c.change(old, now);
    // -1 is neither expected result, so a call that failed to set the out-argument would show up,
    // also where 0 is wanted.
    int content = -1;
    // The comparison may write to its second record, so it gets a copy.
    Attrib copy = now;
    EXPECT_EQ(fioCmpAttribs(&old, &copy, &content), c.want);
    EXPECT_EQ(content, c.contentChanged);
    // An attribute update leaves the stored data as it is, so the record sent must keep the build
    // and mod of the client that backed that data up: 30 and 5 instead of 34 and 0.
    if (c.want == ATTRIBS_UPDATE) {
      EXPECT_EQ(copy.attrOnly, 1u);
      EXPECT_EQ(copy.build, 30);
      EXPECT_EQ(copy.mod, 5);
    } else {
      // With the other verdicts the record keeps its own version and is not marked as attributes
      // only.
      EXPECT_EQ(copy.attrOnly, 0u);
      EXPECT_EQ(copy.build, 34);
    }
  }
}

// The status-change time, where both records carry it: a moved one sends
// the object whole, whatever else agrees (a rewrite whose size and write
// time were put back, a mode, an attribute or a link count changed);
// where either record lacks it the comparison is the one above.
TEST(FioCmpAttribs, AMovedStatusChangeTimeSendsTheObject) {
  WithOptions opt;
  // The time counts only with its flag set. Rows that set linuxVersion alone stand for a record
  // that has the Linux part but no change time in it.
  auto withTime = [](Attrib& a, int64_t ns) {
    a.dep.linuxVersion = 1;
    a.dep.linuxFlags |= ATTRIB_LINUX_CHANGE_TIME;
    a.dep.changeTimeNs = ns;
  };
  const std::vector<CmpCase> cases = {
      {"the same time", [&](Attrib& o, Attrib& n) { withTime(o, 5); withTime(n, 5); }, ATTRIBS_EQUAL, 0},
      {"a moved time, all else the same",
       [&](Attrib& o, Attrib& n) { withTime(o, 5); withTime(n, 6); }, ATTRIBS_BACKUP, 1},
      {"a moved time and a hidden bit (no attribute update: the data may have changed too)",
       [&](Attrib& o, Attrib& n) {
         // 5 against 6 is a single nanosecond: the times are compared exactly, without rounding.
         withTime(o, 5);
         withTime(n, 6);
         n.dep.dwFileAttributes |= FILE_ATTR_HIDDEN;
       },
       ATTRIBS_BACKUP, 1},
      {"the same time and a hidden bit",
       [&](Attrib& o, Attrib& n) {
         withTime(o, 5);
         withTime(n, 5);
         n.dep.dwFileAttributes |= FILE_ATTR_HIDDEN;
       },
       ATTRIBS_UPDATE, 0},
      {"the server's record without the time (an older client's)",
       [&](Attrib& o, Attrib& n) {
         withTime(n, 6);
         o.dep.linuxVersion = 1;
       },
       ATTRIBS_EQUAL, 0},
      {"the server's record without the part at all", [&](Attrib&, Attrib& n) { withTime(n, 6); },
       ATTRIBS_EQUAL, 0},
      {"the disk's record without the time (not recorded under the options)",
       [&](Attrib& o, Attrib& n) {
         withTime(o, 5);
         n.dep.linuxVersion = 1;
       },
       ATTRIBS_EQUAL, 0},
      {"a moved time of a migrated stub: sent, but no content change",
       [&](Attrib& o, Attrib& n) {
         withTime(o, 5);
         withTime(n, 6);
         // The object is sent because its time moved, but for a migrated stub that is not reported
         // as changed content.
         o.attrFlags |= FIO_MIGRSTATE_MIGRATED;
       },
       ATTRIBS_BACKUP, 0},
  };
  for (const CmpCase& c : cases) {
    SCOPED_TRACE(c.name);
    Attrib old = DiskRecord(), now = DiskRecord();
    c.change(old, now);
    int content = -1;
    EXPECT_EQ(fioCmpAttribs(&old, &now, &content), c.want);
    EXPECT_EQ(content, c.contentChanged);
  }
  // A directory's moved time is no change while IGNOREDIRTIME is set.
  Attrib old = DiskRecord(), now = DiskRecord();
  // This pair has no options of its own to set: the switch is a test flag, and the same two
  // records give both verdicts.
  old.type = now.type = ATTRIB_TYPE_DIR;
  withTime(old, 5);
  withTime(now, 6);
  EXPECT_EQ(fioCmpAttribs(&old, &now, nullptr), ATTRIBS_BACKUP);
  // Between setting and clearing the flag only EXPECT is used. A failing ASSERT would leave the
  // test early with the flag still set for the tests after it.
  TF_IGNOREDIRTIME.set = 1;
  EXPECT_EQ(fioCmpAttribs(&old, &now, nullptr), ATTRIBS_EQUAL);
  TF_IGNOREDIRTIME.set = 0;
}

TEST(FioCmpAttribs, OptionsAndTestSettingsChangeTheMarks) {
  WithOptions opt;
  Attrib old = DiskRecord(), now = DiskRecord();
  std::strcpy(now.dep.cAlternateFileName, "DATA~1.TXT");
  // The old record has no short name, so once short names are on the new one is a difference, but
  // one that needs only an attribute update.
  opt->v.enable8dot3namesupport = 1;
  EXPECT_EQ(fioCmpAttribs(&old, &now, nullptr), ATTRIBS_UPDATE);

  // A new record is needed because the update verdict above wrote to this one, and because it
  // still holds the short name.
  now = DiskRecord();
  // 400 against 120 would lead to a backup; with permissions skipped, the security fields drop out
  // of the comparison.
  now.dep.dwSDSize = 400;
  opt->v.skipntpermissions = 1;
  EXPECT_EQ(fioCmpAttribs(&old, &now, nullptr), ATTRIBS_EQUAL);
  opt->v.skipntpermissions = 0;

  now = DiskRecord();
  now.dep.DOW_wr_date += 1;
  // DOS stamps do not count on NTFS by default; this flag brings them in, so one day's difference
  // in the date is enough.
  TF_CMPDOSTIMESTAMP.set = 1;
  EXPECT_EQ(fioCmpAttribs(&old, &now, nullptr), ATTRIBS_BACKUP);
  TF_CMPDOSTIMESTAMP.set = 0;
}

TEST(FioIsChangedSince, ReservedWordOrComparisonOrDate) {
  Attrib old = DiskRecord(), now = DiskRecord();
  EXPECT_FALSE(fioIsChangedSince(&old, &now, nullptr));
  now.reserved[3] = 9;  // outside the four bytes that count
  EXPECT_FALSE(fioIsChangedSince(&old, &now, nullptr));
  // One changed byte within the word that counts is enough, although the records agree in all the
  // fields that are normally compared.
  now.reserved[5] = 9;
  EXPECT_TRUE(fioIsChangedSince(&old, &now, nullptr));

  now = DiskRecord();
  qsDate before{}, after{};
  uint8_t* y = before.year;
  // FILETIME counts 100 ns steps, so 10000000 is one second and the two dates lie an hour before
  // and an hour after the write time. The records are equal, so only the date can decide: written
  // after the date given means changed.
  fioFileTimeToDate(now.dep.ftLastWriteTime - 10000000ull * 3600, y, &before.mon, &before.day,
                    &before.hour, &before.min, &before.sec, 1);
  fioFileTimeToDate(now.dep.ftLastWriteTime + 10000000ull * 3600, after.year, &after.mon,
                    &after.day, &after.hour, &after.min, &after.sec, 1);
  EXPECT_TRUE(fioIsChangedSince(&old, &now, &before));
  EXPECT_FALSE(fioIsChangedSince(&old, &now, &after));
}

// The wanted values are written as sums so that the share of each block can be seen. A plain
// 100-byte file gives 100 + 9 + 1 = 110, while an empty file or a plain directory gives 0, without
// the fixed parts.
TEST(FioGetObjectSize, DataAndEveryExtraBlock) {
  struct Case {
    const char* name;
    std::function<void(Attrib&)> change;
    uint64_t want;
  };
  // Takes away what the sample record would add by itself, leaving the bare data size to be
  // checked.
  auto plain = [](Attrib& a) {
    a.fs = 30;
    a.dep.bContainsSecurity = 0;
  };
  const std::vector<Case> cases = {
      {"100-byte file, no extras", [&](Attrib& a) { plain(a); }, 110},
      {"empty file, no extras", [&](Attrib& a) { plain(a); a.fileSize = 0; }, 0},
      {"directory", [&](Attrib& a) { plain(a); a.type = ATTRIB_TYPE_DIR; }, 0},
      {"NTFS file with its security", [](Attrib&) {}, 100 + 9 + 25 + 1},
      {"legacy security sizes",
       [](Attrib& a) {
         // The four part sizes are added one by one: 28 + 16 + 64 + 8 = 116, which makes 251 with
         // the 135 of the NTFS file above.
         a.dep.bContainsSecurity = 0;
         a.dep.dwOwnerSidSize = 28;
         a.dep.dwGroupSidSize = 16;
         a.dep.dwDaclSize = 64;
         a.dep.dwSaclSize = 8;
       },
       100 + 9 + 28 + 16 + 64 + 8 + 25 + 1},
      {"sparse, reparse and DFS blocks",
       [](Attrib& a) {
         a.dep.sparseSDBSize = 38;
         a.dep.repasrseSDBSize = 20;
         a.dep.MSDfsSDBSize = 12;
       },
       100 + 9 + 25 + 38 + 20 + 12 + 1},
      {"two named streams",
       [](Attrib& a) {
         // The 17 is counted per stream, the 6 once: 34 + 6 + 50 = 90 more than the 135 of the
         // file without streams.
         a.dep.numberOfNamedStreams = 2;
         a.dep.totalNamedStreamSize = 50;
       },
       100 + 9 + 25 + 17 * 2 + 6 + 50 + 1},
      {"local share of a root",
       [&](Attrib& a) {
         plain(a);
         a.type = ATTRIB_TYPE_DIR;
         a.dep.dwMachNameLen = 5;
         a.dep.dwShrNameLen = 6;
         a.dep.dwShrBuffLen = 100;
       },
       5 + 6 + 100 + 29 + 1},
      {"share of another machine",
       [&](Attrib& a) {
         plain(a);
         a.type = ATTRIB_TYPE_DIR;
         // All ones in a name length means no name. Neither length is added and the fixed 29 drops
         // out as well, leaving 64 + 1 = 65.
         a.dep.dwMachNameLen = a.dep.dwShrNameLen = 0xFFFFFFFFu;
         a.dep.dwShrBuffLen = 64;
       },
       64 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Attrib a = DiskRecord();
    c.change(a);
    EXPECT_EQ(fioGetObjectSize(&a), c.want);
  }
  // In the backup-stream form only the stream's size counts.
  Attrib a = DiskRecord();
  a.dep.totalBackupStreamSize = 1000;
  // The form is taken from the shared file system state here, not from the record's own
  // bNTBackupFormat. The 100 bytes of data and the security block no longer count: 1000 + 10 + 1 =
  // 1011.
  fioGetFsState()->bNTBackupFormat = 1;
  EXPECT_EQ(fioGetObjectSize(&a), 1000u + 10 + 1);
  fioGetFsState()->bNTBackupFormat = 0;
}

TEST(FioAttribString, PairsForEveryBit) {
  // 24 characters and the terminator; the text has the same length whichever bits are set.
  char text[25];
  fioAttribString(text, 0);
  EXPECT_STREQ(text, "-------------- -- -- -- ");
  fioAttribString(text, FILE_ATTR_DIRECTORY | FILE_ATTR_ARCHIVE | FILE_ATTR_SPARSE |
                            FILE_ATTR_ENCRYPTED);
  // Each bit owns two characters: "--" when clear, a letter and a blank or two letters when set.
  // The first seven pairs run together and a blank follows them, which is why "D " and "A " seem
  // to shift the dashes.
  EXPECT_STREQ(text, "D --A -------- XS -- XE ");
  EXPECT_EQ(std::strlen(text), 24u);
}

// The stored image puts the fields where the old clients' date filler does.
TEST(AttribImage, AgreesWithTheOldClientsDateFiller) {
  // Client type 14 below version 5: attribute, DOS time, DOS date at 0, 1, 3.
  const uint8_t record[] = {0x21, 0x2C, 0x6B, 0x81, 0x5A};
  uint8_t part[attribfmt::kDepBytes] = {};
  // The record is little-endian and unaligned: 2C 6B gives the time 0x6B2C and 81 5A the date
  // 0x5A81.
  ASSERT_EQ(attribFromDosDateTime(part, sizeof part, record, sizeof record, 14, 4), 0);
  AttribDep d{};
  attribDepFromImage(part, &d);
  EXPECT_EQ(d.attribVersion, 8);
  EXPECT_EQ(d.dwFileAttributes, 0x21u);
  EXPECT_EQ(d.DOW_wr_time, 0x6B2C);
  EXPECT_EQ(d.DOW_wr_date, 0x5A81);
  // The old record has a single time, so it has to serve as the creation time too.
  EXPECT_EQ(d.ftLastWriteTime, d.ftCreationTime);
}

// The offsets are checked as plain numbers because stored records must stay readable: moving a
// field would break them even if writing and reading still agreed with each other.
TEST(AttribImage, RecordRoundTripsAtItsOffsets) {
  Attrib a = DiskRecord();
  // Eight different bytes, so swapped halves or a wrong byte order cannot go unnoticed.
  a.fileSize = 0x0102030405060708ull;
  a.attrFlags = 0xA1B2C3D4;
  a.attrOnly = 1;
  a.dep.totalNamedStreamSize = 0x1122334455667788ull;
  a.dep.extVersion6[35] = 0x5A;
  // Not initialised, so the memcmp at the end relies on attribToImage filling the whole buffer,
  // reserved bytes included.
  uint8_t image[attribfmt::kRecordBytes];
  attribToImage(a, image);
  EXPECT_EQ(image[0], 22);                                 // os
  EXPECT_EQ(getU64LE(image + 3), 0x0102030405060708ull);  // fileSize, low half first
  EXPECT_EQ(image[3], 0x08);
  EXPECT_EQ(getU16LE(image + 11), 0x249);                  // type
  EXPECT_EQ(getU32LE(image + 32), 0xA1B2C3D4u);            // attrFlags
  EXPECT_EQ(image[36], 34);                                // build
  EXPECT_EQ(getU32LE(image + 38), 1u);                     // attrOnly
  EXPECT_EQ(image[42], 8);                                 // attribVersion
  EXPECT_EQ(getU32LE(image + 42 + 25), 120u);              // dwSDSize
  EXPECT_EQ(getU64LE(image + 42 + 147), 0x1122334455667788ull);
  EXPECT_EQ(image[248], 0x5A);
  Attrib back{};
  // Reading back and writing again covers the fields that have no check of their own: one lost on
  // the way would make the two images differ.
  attribFromImage(image, &back);
  uint8_t again[attribfmt::kRecordBytes];
  attribToImage(back, again);
  EXPECT_EQ(0, std::memcmp(image, again, sizeof image));
}

TEST(FioDates, DosPrecisionAndTheThreeTimes) {
  uint16_t dd = 0, dt = 0;
  // Before 1980 there is no DOS date.
  EXPECT_FALSE(fioFileTimeToDosDateTime(116444736000000000ull, &dd, &dt));
  uint64_t ft = 0;
  // The date 0x5A81 splits into 45, 4 and 1, that is 1980 + 45, April, the 1st. The time 0x6B2D
  // splits into 13, 25 and 13, and the last is doubled to 26 seconds.
  ASSERT_TRUE(fioDosDateTimeToFileTime(0x5A81, 0x6B2D, &ft));  // 2025-04-01 13:25:26
  ASSERT_TRUE(fioFileTimeToDosDateTime(ft + 10000000ull, &dd, &dt));  // one second later
  EXPECT_EQ(dd, 0x5A81);
  EXPECT_EQ(dt, 0x6B2D);  // two-second steps

  Attrib a{};
  a.dep.ftLastWriteTime = ft + 10000000ull;
  a.dep.ftCreationTime = ft;
  qsDate d{};
  // The write time is at second 27. With a last argument of 0 it is cut to the even second a DOS
  // time can hold, 26; with 1 it stays exact. The record's DOS fields are zero, so the result
  // comes from the FILETIME.
  fioGetAttribDate(&a, &d, ATTRIB_DATE_WRITE, 0);
  EXPECT_EQ(qsDateYear(&d), 2025);
  EXPECT_EQ(d.mon, 4);
  EXPECT_EQ(d.day, 1);
  EXPECT_EQ(d.hour, 13);
  EXPECT_EQ(d.min, 25);
  EXPECT_EQ(d.sec, 26);
  fioGetAttribDate(&a, &d, ATTRIB_DATE_WRITE, 1);
  EXPECT_EQ(d.sec, 27);
  qsDate untouched{};
  untouched.sec = 99;
  // 7 selects none of the record's times, and the date passed in must then stay as it was; 99
  // could not come from a real time.
  fioGetAttribDate(&a, &untouched, 7, 1);
  EXPECT_EQ(untouched.sec, 99);
}

// ---- On disk ----

class AttribDiskTest : public qeltest::DriveQTest {
 protected:
  void SetUp() override {
    DriveQTest::SetUp();
    // A failed ASSERT in SetUp keeps the test body from running, so no test goes on with the wrong
    // file system type.
    ASSERT_EQ(FioSetFsType(Spec(u"", u""), 27, 0x40 | 0x8), 0);
  }
  // An ASSERT that fails in here ends only this helper; the calling test is marked as failed but
  // carries on.
  void Write(const std::string& rel, const std::string& bytes) {
    ASSERT_EQ(host::replaceFileContents(Path(rel), bytes), 0u);
  }
};

TEST_F(AttribDiskTest, FileDirectoryAndMissingObject) {
  Write("data.txt", std::string(100, 'x'));
  std::string ctime(8, '\0');
  // The creation time is kept in an extended attribute, as a FILETIME in eight little-endian
  // bytes.
  putU64LE(ctime.data(), 132000000000000000ull);
  ASSERT_EQ(host::fileSystem().setXattr(Path("data.txt"), host::kXattrCreationTime, ctime), 0u);
  // The access time comes first, then the write time, both in nanoseconds since 1970. They are
  // multiples of 100, so the conversion to FILETIME loses nothing.
  ASSERT_EQ(host::fileSystem().setTimes(Path("data.txt"), 1700000000000000000ll,
                                        1710000000123456700ll, true),
            0u);

  Attrib a{};
  ASSERT_EQ(fioGetAttrib(Spec(u"", u"\\data.txt"), &a), 0);
  EXPECT_EQ(a.os, 22);
  EXPECT_EQ(a.fs, 27);
  EXPECT_EQ(a.client, 1);
  EXPECT_EQ(a.type, 0x249);
  EXPECT_EQ(a.fileSize, 100u);
  EXPECT_EQ(a.build, 34);
  EXPECT_EQ(a.dep.attribVersion, 8);
  EXPECT_EQ(a.dep.dwFileAttributes, FILE_ATTR_ARCHIVE);
  EXPECT_EQ(a.dep.ftCreationTime, 132000000000000000ull);
  // Nanoseconds become 100 ns steps, then the distance from 1601, where FILETIME starts, to 1970
  // is added.
  EXPECT_EQ(a.dep.ftLastWriteTime, (1710000000123456700ull / 100) + 116444736000000000ull);
  EXPECT_EQ(a.dep.ftLastAccessTime, (1700000000000000000ull / 100) + 116444736000000000ull);
  uint16_t dd, dt;
  fioFileTimeToDosDateTime(a.dep.ftLastWriteTime, &dd, &dt);
  EXPECT_EQ(a.dep.DOW_wr_date, dd);
  EXPECT_EQ(a.dep.DOW_wr_time, dt);
  EXPECT_EQ(a.dep.bContainsSecurity, 1u);
  EXPECT_NE(a.dep.dwSDSize, 0u);  // the descriptor the object is given by default
  EXPECT_EQ(a.dep.objDrive, 'Q');

  ASSERT_EQ(host::fileSystem().mkdir(Path("sub"), 0755), 0u);
  // The same record is used again, so the size of 0 also shows that the 100 left from the file is
  // overwritten.
  ASSERT_EQ(fioGetAttrib(Spec(u"", u"\\sub"), &a), 0);
  EXPECT_EQ(a.type, 0x24A);
  EXPECT_EQ(a.fileSize, 0u);
  EXPECT_NE(a.dep.dwFileAttributes & FILE_ATTR_DIRECTORY, 0u);

  // The return code reports the missing object, and the record's type is set as well, so it does
  // not keep the directory's 0x24A.
  EXPECT_EQ(fioGetAttrib(Spec(u"", u"\\gone.txt"), &a), 104);
  EXPECT_EQ(a.type, 0x86);
}

TEST_F(AttribDiskTest, SecurityDescriptorDecidesSizeAndCrc) {
  Write("f", "1");
  // Owner S-1-5-25185 only: a Windows owner, which changes nothing on
  // Linux, so the descriptor kept for the file stays its descriptor.
  std::string sd = {1, 0, 0, char(0x80), 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                    1, 1, 0, 0, 0, 0, 0, 5, 'a', 'b', 0, 0};
  ASSERT_EQ(host::fileSystem().setXattr(Path("f"), host::kXattrSecurity, sd), 0u);
  Attrib a{}, b{};
  ASSERT_EQ(fioGetAttrib(Spec(u"", u"\\f"), &a), 0);
  EXPECT_EQ(a.dep.dwSDSize, sd.size());
  // Changes one byte of the owner's last number. The size stays at 32, so the CRC alone has to
  // reveal the change.
  sd[29] = 'c';
  ASSERT_EQ(host::fileSystem().setXattr(Path("f"), host::kXattrSecurity, sd), 0u);
  ASSERT_EQ(fioGetAttrib(Spec(u"", u"\\f"), &b), 0);
  EXPECT_EQ(b.dep.dwSDSize, a.dep.dwSDSize);
  EXPECT_NE(b.dep.securityCRC, a.dep.securityCRC);
  EXPECT_EQ(fioCmpAttribs(&a, &b, nullptr), ATTRIBS_BACKUP);
  // The revision byte is not part of the CRC for revision 1.
  sd[0] = 1;
  // Byte 0 was 1 already; byte 1 is what differs from the descriptor before, and it must not
  // affect the CRC while it is not marked valid.
  sd[1] = 7;
  ASSERT_EQ(host::fileSystem().setXattr(Path("f"), host::kXattrSecurity, sd), 0u);
  Attrib c{};
  ASSERT_EQ(fioGetAttrib(Spec(u"", u"\\f"), &c), 0);
  EXPECT_EQ(c.dep.securityCRC, b.dep.securityCRC);
  // Marked valid, the resource-manager byte (a Linux object's set-id and
  // sticky bits) counts.
  auto crcOf = [](std::string d) {
    Attrib x{};
    EXPECT_EQ(fioAttribSecuritySummary(reinterpret_cast<const uint8_t*>(d.data()),
                                       static_cast<uint32_t>(d.size()), &x), 0);
    return x.dep.securityCRC;
  };
  // 0xC0 adds the bit 0x40 to the self-relative bit 0x80; in the control word that is 0x4000,
  // which marks byte 1 as valid.
  sd[3] = char(0xC0);
  sd[1] = 4;
  const uint32_t setuid = crcOf(sd);
  sd[1] = 1;
  EXPECT_NE(crcOf(sd), setuid);
  // With the mark gone byte 1 is ignored again: it holds 1 now and held 0 when b was read, yet the
  // CRCs agree.
  sd[3] = char(0x80);
  EXPECT_EQ(crcOf(sd), b.dep.securityCRC);
}

// The options a record depends on are the caller's: passed in, they hold
// whatever the process-wide options say; fioGetAttrib passes the active
// ones.
TEST_F(AttribDiskTest, OptionsArePassedInByTheCaller) {
  Write("f", "1");
  WithOptions global;
  global->v.skipntpermissions = 0;
  fioAttribOptions skip = fioAttribOptionsOf(nullptr);
  EXPECT_FALSE(skip.skipNtPermissions);
  EXPECT_EQ(skip.shortNames, 2);
  // Changes the local copy only. The global block still says 0, so the two reads below differ just
  // in where their options come from.
  skip.skipNtPermissions = true;
  Attrib withSecurity{}, without{};
  ASSERT_EQ(fioGetAttrib(Spec(u"", u"\\f"), &withSecurity), 0);
  EXPECT_EQ(withSecurity.dep.bContainsSecurity, 1);
  ASSERT_EQ(fioGetAttribWith(Spec(u"", u"\\f"), &without, skip), 0);
  EXPECT_EQ(without.dep.bContainsSecurity, 0);
  EXPECT_EQ(without.dep.dwSDSize, 0u);

  // Now the other way round: the global block asks to skip permissions, and a default set of
  // options passed in must still record them.
  global->v.skipntpermissions = 1;
  global->v.hsmreparsetag = 1;
  global->v.enable8dot3namesupport = 1;
  global->v.dfsbackupmntpnt = 1;
  const fioAttribOptions mine = fioAttribOptionsOf(optGetGlobalOptions());
  EXPECT_TRUE(mine.skipNtPermissions);
  EXPECT_TRUE(mine.hsmReparseTag);
  EXPECT_EQ(mine.shortNames, 1);
  EXPECT_TRUE(mine.dfsBackupMountPoint);
  ASSERT_EQ(fioGetAttribWith(Spec(u"", u"\\f"), &withSecurity, fioAttribOptions{}), 0);
  EXPECT_EQ(withSecurity.dep.bContainsSecurity, 1);
}

// A server record in the legacy form (the four parts' sizes and their
// CRC) against the current form: incompatible until the legacy summary of
// the disk's object is made, then compared part by part.
TEST_F(AttribDiskTest, LegacySecurityFormIsComparedPartByPart) {
  Write("f", "1");
  // A fixed mode makes the permissions independent of the umask, so the later change to 0664 is a
  // known one.
  ASSERT_EQ(host::fileSystem().chmod(Path("f"), 0644), 0u);
  TF_LEGACYNTSECURITY.set = 1;
  Attrib old{};
  // The result is kept and checked only after the flag is cleared, since a failing ASSERT would
  // leave the legacy form switched on for later tests.
  const int legacyRc = fioGetAttrib(Spec(u"", u"\\f"), &old);
  TF_LEGACYNTSECURITY.set = 0;
  ASSERT_EQ(legacyRc, 0);
  EXPECT_EQ(old.dep.dwSDSize, 0u);
  EXPECT_NE(old.dep.dwOwnerSidSize, 0u);
  EXPECT_NE(old.dep.dwGroupSidSize, 0u);
  EXPECT_NE(old.dep.dwDaclSize, 0u);
  EXPECT_NE(old.dep.securityCRC, 0u);

  Attrib now{};
  ASSERT_EQ(fioGetAttrib(Spec(u"", u"\\f"), &now), 0);
  ASSERT_NE(now.dep.dwSDSize, 0u);
  EXPECT_EQ(fioCmpAttribs(&old, &now, nullptr), ATTRIBS_ACL_INCOMPAT);
  // Adds the part sizes and legacyCRC to the record already read, which gives the comparison
  // something to match with the old form.
  ASSERT_EQ(fioGetLegacyAcl(Spec(u"", u"\\f"), &now), 0);
  EXPECT_EQ(now.dep.dwOwnerSidSize, old.dep.dwOwnerSidSize);
  EXPECT_EQ(now.dep.dwDaclSize, old.dep.dwDaclSize);
  EXPECT_EQ(now.dep.legacyCRC, old.dep.securityCRC);
  EXPECT_EQ(fioCmpAttribs(&old, &now, nullptr), ATTRIBS_EQUAL);

  // The group may write: the same sizes, another CRC.
  ASSERT_EQ(host::fileSystem().chmod(Path("f"), 0664), 0u);
  Attrib changed{};
  ASSERT_EQ(fioGetAttrib(Spec(u"", u"\\f"), &changed), 0);
  ASSERT_EQ(fioGetLegacyAcl(Spec(u"", u"\\f"), &changed), 0);
  EXPECT_EQ(changed.dep.dwDaclSize, old.dep.dwDaclSize);
  EXPECT_NE(changed.dep.legacyCRC, old.dep.securityCRC);
  EXPECT_EQ(fioCmpAttribs(&old, &changed, nullptr), ATTRIBS_BACKUP);

  EXPECT_NE(fioGetLegacyAcl(Spec(u"", u"\\gone"), &changed), 0);
}

TEST_F(AttribDiskTest, InjectedFailureAndCaseConflicts) {
  Write("Data.txt", "x");
  TF_FAILEDFILE.set = 1;
  TF_FAILEDRC.set = 1;
  // Any value the library would not return by itself will do; seeing it come back proves that the
  // injected failure was hit.
  TF_FAILEDRC.value = 4242;
  std::string pattern = "data.TXT";
  // The flag points into the local string, so it has to be cleared before the string goes away.
  // The pattern differs from the file's name in case, which shows that matching ignores case.
  TF_FAILEDFILE.text = pattern.data();
  Attrib a{};
  // The library reports it in its trace only; it writes nothing to the
  // program's standard output.
  testing::internal::CaptureStdout();
  EXPECT_EQ(fioGetAttrib(Spec(u"", u"\\Data.txt"), &a), 4242);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  TF_FAILEDFILE.text = nullptr;
  TF_FAILEDFILE.set = TF_FAILEDRC.set = 0;

  // "DATA.TXT" exists only in another case: found, unless names that
  // differ only in case are being checked.
  Write("DATA.TXT", "yy");
  // The files hold one and two bytes, so the size tells which of them was found.
  ASSERT_EQ(fioGetAttrib(Spec(u"", u"\\data.txt"), &a), 0);
  EXPECT_EQ(a.fileSize, 2u);
  // A process-wide switch, turned off again at the end of the test.
  fioSetCaseConflictCheck(1);
  EXPECT_EQ(fioGetAttrib(Spec(u"", u"\\data.txt"), &a), 993);
  // The name as written wins where it exists.
  ASSERT_EQ(fioGetAttrib(Spec(u"", u"\\Data.txt"), &a), 0);
  EXPECT_EQ(a.fileSize, 1u);
  fioSetCaseConflictCheck(0);
}

TEST_F(AttribDiskTest, RestoredAttributesAndTimes) {
  ASSERT_EQ(host::fileSystem().mkdir(Path("d"), 0755), 0u);
  Attrib a{};
  fioInitAttrib(nullptr, &a);
  a.fs = 27;
  a.type = ATTRIB_TYPE_DIR;
  a.dep.dwFileAttributes = FILE_ATTR_DIRECTORY | FILE_ATTR_HIDDEN;
  a.dep.ftCreationTime = 131000000000000000ull;
  a.dep.ftLastAccessTime = 132000000000000000ull;
  a.dep.ftLastWriteTime = 133000000000000000ull;
  // One call has to restore the attribute word and all three times; the record read back
  // afterwards must show none of them disturbed by setting another.
  EXPECT_EQ(FIOChgAttrib(Spec(u"", u"\\d"), &a), 0);
  Attrib back{};
  ASSERT_EQ(fioGetAttrib(Spec(u"", u"\\d"), &back), 0);
  EXPECT_EQ(back.dep.dwFileAttributes, FILE_ATTR_DIRECTORY | FILE_ATTR_HIDDEN);
  EXPECT_EQ(back.dep.ftCreationTime, a.dep.ftCreationTime);
  EXPECT_EQ(back.dep.ftLastAccessTime, a.dep.ftLastAccessTime);
  EXPECT_EQ(back.dep.ftLastWriteTime, a.dep.ftLastWriteTime);

  // The root of a file space is never changed.
  fileSpec* root = Spec(u"\\", u"");
  fmSetRootFlag(root, 1);
  a.dep.dwFileAttributes = FILE_ATTR_READONLY;
  // Leaving the root alone counts as success, so the return codes prove nothing by themselves; the
  // missing extended attribute below shows that nothing was written.
  EXPECT_EQ(fioSetAttrib(root, a.dep), 0);
  EXPECT_EQ(fioSetDirAttrib(root, &a), 0);
  std::string word;
  EXPECT_NE(host::fileSystem().getXattr(dir_.path(), host::kXattrAttrib, &word), 0u);
}

TEST_F(AttribDiskTest, ArchiveBitAndLastAccessResets) {
  Write("f", "abc");
  Attrib a{};
  ASSERT_EQ(fioGetAttrib(Spec(u"", u"\\f"), &a), 0);
  ASSERT_NE(a.dep.dwFileAttributes & FILE_ATTR_ARCHIVE, 0u);
  // The record passed in tells whether the bit is set; the object is read again into b to see the
  // change on disk.
  EXPECT_EQ(fioResetArchiveAttribute(&a, Spec(u"", u"\\f")), 0);
  Attrib b{};
  ASSERT_EQ(fioGetAttrib(Spec(u"", u"\\f"), &b), 0);
  EXPECT_EQ(b.dep.dwFileAttributes & FILE_ATTR_ARCHIVE, 0u);
  // Already clear: nothing changes.
  EXPECT_EQ(fioResetArchiveAttribute(&b, Spec(u"", u"\\f")), 0);

  const uint64_t atime = a.dep.ftLastAccessTime;
  // Moves the access time away from the recorded one, as reading the file for a backup could, so
  // that the reset has something to put back.
  ASSERT_EQ(host::fileSystem().setTimes(Path("f"), 1750000000000000000ll,
                                        1750000000000000000ll, true),
            0u);
  EXPECT_TRUE(fioResetBackupDate(&a, Spec(u"", u"\\f")));
  ASSERT_EQ(fioGetAttrib(Spec(u"", u"\\f"), &b), 0);
  EXPECT_EQ(b.dep.ftLastAccessTime, atime);
  EXPECT_FALSE(fioResetBackupDate(&a, Spec(u"", u"\\gone")));

  // A read-only object keeps its time unless asked to force it.
  a.dep.dwFileAttributes = FILE_ATTR_READONLY;
  // The attribute has to be on disk as well as in the record, so that both describe a read-only
  // file when the reset is refused.
  ASSERT_EQ(fioSetAttrib(Spec(u"", u"\\f"), a.dep), 0);
  EXPECT_FALSE(fioResetBackupDate(&a, Spec(u"", u"\\f")));
}

}  // namespace
