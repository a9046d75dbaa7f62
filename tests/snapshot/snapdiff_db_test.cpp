// The snapshot-difference change database: its record bytes, a database
// filled as the plug-in fills it and queried back, closing and deleting,
// the result codes, the change log against a fixture, and the backup
// engine's services over it.
#include "snapshot/snapdiff_db.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "backup/walk/snapdiff_backup.h"
#include "cache/btree/cache_object_format.h"
#include "common/nls/dates.h"
#include "common/trace/test_flags.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "snapshot/snapdiff_db_format.h"
#include "snapshot/snapdiff_log.h"
#include "snapshot/snapdiff_services.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

// 2023-11-14 22:13:20 and a day and an hour later, in seconds since 1970.
constexpr uint64_t kT0 = 1700000000, kT1 = 1700086400, kT2 = 1700003600;

// The control data as a plug-in hands it over.
std::vector<uint8_t> controlData() {
  // The zero fill does two jobs: the gaps between the fields stay zero, and each text ends in a
  // null, because put copies strlen bytes and leaves the terminator out.
  std::vector<uint8_t> c(sdfmt::kCtrlSize, 0);
  auto put = [&](size_t at, const char* s) { std::memcpy(c.data() + at, s, std::strlen(s)); };
  put(0, "plug-in's own");
  put(44, "base_snap");
  put(300, "diff_snap");
  put(556, "/vol/vol1");
  // The offsets are those from which the log takes its heading: 44 and 300 (44 + 256) hold the
  // base and difference snapshot names, 556 (300 + 256) the volume, and 1069 (556 + 513) the mount
  // point. Moving one changes the heading that the change log test compares.
  put(1069, "/mnt/vol1");
  // 2026-12-18 08:30:00: the year big-endian.
  const uint8_t generated[7] = {0x07, 0xEA, 12, 18, 8, 30, 0};
  // 0x07EA is 2026. The seven bytes lie at 1582, past the first 1,536 bytes that the kept file's
  // control record is compared with, so the date is checked through the log heading and not
  // through that record.
  std::memcpy(c.data() + 1582, generated, 7);
  return c;
}

// The working directory, the time zone and the log's test flag belong to the whole process, so
// SetUp puts them in a known state. TearDown restores the directory and the flag, while TZ stays
// at UTC.
class SnapdiffDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log's texts in the default formats, its times in UTC, and its
    // file in the current directory: the test's own.
    setenv("TZ", "UTC", 1);
    // The C library takes up a changed TZ at this call; without it the expected 22:13:20 could
    // come out in the machine's own zone.
    tzset();
    // The old directory has to be saved before the chdir, since TearDown has no other way back to
    // it.
    ASSERT_NE(getcwd(savedCwd, sizeof savedCwd), nullptr);
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    TF_SNAPDIFFCHANGELOG = testFlag{};
  }
  void TearDown() override {
    TF_SNAPDIFFCHANGELOG = testFlag{};
    // TearDown runs before the fixture's members are destroyed, so the process has left the
    // temporary directory by the time dir goes.
    EXPECT_EQ(0, chdir(savedCwd));
  }
  // A database filled as the plug-in fills it.
  SnapdiffDB* filled(const std::string& name, uint16_t batch,
                     const std::vector<std::pair<std::u16string, snapdiffChange>>& changes) {
    const std::vector<uint8_t> ctrl = controlData();
    // The caller owns the returned object and deletes it. The checks in this helper are not fatal,
    // so a pointer comes back even when the creation or an insert fails. The control data vector
    // ends with this function, so using the database afterwards needs a constructor that keeps its
    // own copy.
    auto* db = new SnapdiffDB(ctrl.data(), static_cast<uint16_t>(ctrl.size()), batch);
    EXPECT_EQ(0, db->dbCreate(dir.file(name).c_str()));
    for (const auto& [key, change] : changes) EXPECT_EQ(0, db->addChange(key.c_str(), change));
    return db;
  }
  std::string writeLog(SnapdiffDB* db, snapdiffStats* stats) {
    snapdiffLogCtx ctx;
    EXPECT_EQ(0, snapdiffLogOpen(db, &ctx, stats));
    // The log is written by the query itself: snapdiffLogRecord is the callback and ctx carries
    // the log's state from record to record. The close comes before the read so that the text is
    // complete, and the relative log name is found in dir because SetUp made that the current
    // directory.
    EXPECT_EQ(0, db->SnapdiffDBQuery(snapdiffLogRecord, &ctx, SNAPDIFF_QUERY_ENTIRE));
    snapdiffLogClose(&ctx);
    return dir.read(SNAPDIFF_CHANGELOG_NAME);
  }

  qeltest::TempDir dir;
  char savedCwd[4096] = {};
};

// Five changes: three files created, a directory deleted, one of action 7.
const std::vector<std::pair<std::u16string, snapdiffChange>> kFive = {
    {u"\\a", {SNAPDIFF_CREATED, 1, kT0, kT1, 0}},
    {u"\\b", {SNAPDIFF_CREATED, 1, kT0, kT1, 1}},
    {u"\\c", {SNAPDIFF_CREATED, 1, kT0, kT1, 0}},
    {u"\\d", {SNAPDIFF_DELETED, 2, kT0, kT2, 1}},
    {u"\\e", {7, 1, kT0, kT1, 0}},
};

// The layout adds up to 4 + 1 + 8 + 8 + 8 + 4 + 1 = 34 bytes. No two bytes of the two times are
// equal, so a swapped byte order or a shifted offset shows up in the comparison.
TEST_F(SnapdiffDbTest, AChangeRecordIsItsThirtyFourBytes) {
  // action 1 (modified), type 5, created 0x0102030405060708, modified
  // 0x1112131415161718, flags 1; the gaps at 13 and 29 stay zero.
  const uint8_t want[34] = {0x01, 0x00, 0x00, 0x00,                          // 0 action
                            0x05,                                            // 4 type
                            0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // 5 created
                            0, 0, 0, 0, 0, 0, 0, 0,                          // 13 reserved
                            0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  // 21 modified
                            0, 0, 0, 0,                                      // 29 reserved
                            0x01};                                           // 33 flags
  uint8_t got[34];
  // A filler other than zero makes the reserved gaps count: an encoder that skipped them would
  // leave 0xEE there and fail the comparison.
  std::memset(got, 0xEE, sizeof got);
  snapdiffEncode({1, 5, 0x0102030405060708, 0x1112131415161718, 1}, got);
  EXPECT_EQ(0, std::memcmp(want, got, sizeof want));
  // Decoding starts from the expected bytes and not from the encoder's output, so an error made
  // alike in both directions cannot cancel itself out.
  const snapdiffChange back = snapdiffDecode(want);
  EXPECT_EQ(1u, back.action);
  EXPECT_EQ(5, back.objectType);
  EXPECT_EQ(0x0102030405060708u, back.created);
  EXPECT_EQ(0x1112131415161718u, back.modified);
  EXPECT_EQ(1, back.flags);
}

// The keys go in as z, a, m and are expected back as a, m, z, so the order must come from the
// database and not from the inserts.
TEST_F(SnapdiffDbTest, AFilledDatabaseIsQueriedBackInNameOrder) {
  SnapdiffDB* db = filled("q.db", 10,
                          {{u"\\z\\last", {SNAPDIFF_MODIFIED, 1, 5, 6, 0}},
                           {u"\\a", {SNAPDIFF_DELETED, 2, 7, 8, 1}},
                           {u"\\m", {SNAPDIFF_CREATED, 5, 9, 10, 0}}});
  struct Seen {
    std::vector<std::u16string> names;
    std::vector<snapdiffChange> changes;
    // The limit of 100 lies well above the three records, so the first walk runs to its end; the
    // second sets it to 2.
    size_t stopAfter = 100;
  } seen;
  // The lambda captures nothing, which lets it serve as a plain function pointer; its state
  // travels through user. It copies the name and the change, so the checks after the walk do not
  // depend on the pointers it was given.
  auto record = [](const qsChar* name, const snapdiffChange* c, void* user) {
    auto* s = static_cast<Seen*>(user);
    s->names.push_back(name);
    s->changes.push_back(*c);
    return s->names.size() >= s->stopAfter ? 4321 : 0;
  };
  ASSERT_EQ(0, db->SnapdiffDBQuery(record, &seen, SNAPDIFF_QUERY_ENTIRE));
  EXPECT_EQ((std::vector<std::u16string>{u"\\a", u"\\m", u"\\z\\last"}), seen.names);
  // This check is fatal because the lines after it index the vector up to 2.
  ASSERT_EQ(3u, seen.changes.size());
  EXPECT_EQ(SNAPDIFF_DELETED, seen.changes[0].action);
  EXPECT_EQ(2, seen.changes[0].objectType);
  EXPECT_EQ(7u, seen.changes[0].created);
  EXPECT_EQ(8u, seen.changes[0].modified);
  EXPECT_EQ(1, seen.changes[0].flags);
  EXPECT_EQ(5, seen.changes[1].objectType);
  EXPECT_EQ(SNAPDIFF_MODIFIED, seen.changes[2].action);
  // A callback's failure ends the walk and is the query's result.
  seen = Seen{};
  // With a limit of 2 the callback returns 0 for \a and 4321 for \m. The walk stops there, so two
  // names are seen and \z\last is not reached.
  seen.stopAfter = 2;
  EXPECT_EQ(4321, db->SnapdiffDBQuery(record, &seen, SNAPDIFF_QUERY_ENTIRE));
  EXPECT_EQ(2u, seen.names.size());
  // Once closed it is not queried again.
  db->SnapdiffDBClose(SNAPDIFF_CLOSE_KEEP);
  seen = Seen{};
  EXPECT_EQ(701, db->SnapdiffDBQuery(record, &seen, SNAPDIFF_QUERY_ENTIRE));
  EXPECT_TRUE(seen.names.empty());
  delete db;
}

TEST_F(SnapdiffDbTest, ResultCodesAreMappedByOneTable) {
  // Three codes have a result of their own: 12 gives 102, 28 gives 700 and 119 gives 702. The
  // remaining failures fall to 701, among them a negative code and 13, the direct neighbour of 12.
  const int table[][2] = {{0, 0}, {12, 102}, {28, 700}, {119, 702}, {5, 701}, {13, 701}, {-1, 701}, {104, 701}};
  for (const auto& row : table) EXPECT_EQ(row[1], mapDBResult(row[0])) << row[0];
}

TEST_F(SnapdiffDbTest, DeletingRemovesTheFileClosingKeepsItWithTheControlData) {
  SnapdiffDB* gone = filled("gone.db", 1, kFive);
  gone->SnapdiffDBClose(SNAPDIFF_CLOSE_DELETE);
  EXPECT_EQ(0u, gone->open);
  EXPECT_NE(0, access(dir.file("gone.db").c_str(), F_OK));
  delete gone;

  SnapdiffDB* kept = filled("kept.db", 1, kFive);
  kept->SnapdiffDBClose(SNAPDIFF_CLOSE_KEEP);
  EXPECT_EQ(0u, kept->open);
  delete kept;
  // The file is looked for after the object has been deleted, so this covers the destructor too:
  // after a close that keeps the file, deleting the object must not remove it.
  ASSERT_EQ(0, access(dir.file("kept.db").c_str(), F_OK));
  uint8_t record[cofmt::kRecordSize] = {};
  const std::u16string path = host::toUtf16(dir.file("kept.db"));
  ASSERT_EQ(0, dbReadCtrlRec(path.c_str(), record, nullptr));
  // The stored control data: the first 1,536 bytes of the plug-in's.
  const std::vector<uint8_t> ctrl = controlData();
  EXPECT_EQ(0, std::memcmp(record + cofmt::kCallerData, ctrl.data(), cofmt::kCallerDataSize));
}

TEST_F(SnapdiffDbTest, TheChangeLogReportsEveryChangeInBatches) {
  SnapdiffDB* db = filled("log.db", 2, kFive);
  snapdiffStats stats;
  const std::string log = writeLog(db, &stats);
  const std::string columns =
      "\n\n  Type Action Created             Modified            Object\n"
      "  ---- ------ ------------------- ------------------- ------\n";
  // The text is compared whole, so each blank and newline counts. A batch of 2 puts the column
  // heading before \a, \c and \e. The star follows flags 1, as in \b and \d, and action 7 prints
  // as "other" without an object type. kT2 is kT0 plus 3,600 seconds, hence 23:13:20.
  const std::string want =
      "\n\n-----------------------------------------------------------\n"
      "Snapdiff Database generated at 12/18/2026 08:30:00\n"
      "   db file           '" + dir.file("log.db") + "'\n"
      "   filter            'All Files/Directories'\n"
      "   volume            /vol/vol1\n"
      "   mount point       /mnt/vol1\n"
      "   base snapshot     base_snap\n"
      "   diff snapshot     diff_snap\n"
      "   batch Size        2\n\n"
      "   * - File/Directory contains non-7 Bit Ascii Characters \n\n" +
      columns +
      "  file create 11/14/2023 22:13:20 11/15/2023 22:13:20\t\\a\n"
      "* file create 11/14/2023 22:13:20 11/15/2023 22:13:20\t\\b\n" +
      columns +
      "  file create 11/14/2023 22:13:20 11/15/2023 22:13:20\t\\c\n"
      "* dir delete  11/14/2023 22:13:20 11/14/2023 23:13:20\t\\d\n" +
      columns +
      "  other       11/14/2023 22:13:20 11/15/2023 22:13:20\t\\e\n"
      "\n\nChange Statisics\n\n"
      "    3 File Creates\n"
      "    0 Dir  Creates\n"
      "    0 File Deletes\n"
      "    1 Dir  Deletes\n"
      "    0 File Modifies\n"
      "    0 Dir  Modifies\n"
      "    1 Other\n\n"
      "    Total Changes: 5\n\n";
  EXPECT_EQ(want, log);
  // The statistics in their order: dir and file creates, modifies, deletes, other.
  EXPECT_EQ(0u, stats.dirCreates);
  // The counters add up to the five records: 3 file creates, 1 directory delete and 1 other.
  EXPECT_EQ(3u, stats.fileCreates);
  EXPECT_EQ(1u, stats.dirDeletes);
  EXPECT_EQ(0u, stats.fileDeletes);
  EXPECT_EQ(1u, stats.other);
  delete db;
}

TEST_F(SnapdiffDbTest, WithTheExtendedFilterOnlyMarkedNamesAreReported) {
  // The flag has to be set before the log is opened and written. Value 2 narrows the report to
  // records with flags 1, which are \b and \d out of the five.
  TF_SNAPDIFFCHANGELOG.set = 1;
  TF_SNAPDIFFCHANGELOG.value = 2;
  SnapdiffDB* db = filled("ext.db", 0, kFive);
  snapdiffStats stats;
  const std::string log = writeLog(db, &stats);
  EXPECT_NE(std::string::npos, log.find("   filter            'Files/Directories containing extended characters'\n"));
  EXPECT_NE(std::string::npos, log.find("   batch Size        0\n"));
  // A batch size of 0: one column header.
  size_t headers = 0;
  // The search goes on one character past each hit, so it moves forward and ends once no further
  // heading is found.
  for (size_t at = log.find("  Type Action"); at != std::string::npos; at = log.find("  Type Action", at + 1))
    ++headers;
  EXPECT_EQ(1u, headers);
  EXPECT_NE(std::string::npos, log.find("* file create 11/14/2023 22:13:20 11/15/2023 22:13:20\t\\b\n"));
  EXPECT_NE(std::string::npos, log.find("* dir delete  11/14/2023 22:13:20 11/14/2023 23:13:20\t\\d\n"));
  EXPECT_EQ(std::string::npos, log.find("\\a\n"));
  // The trailing blanks and the small letter tie this to a change line; the statistics print
  // "Other" with a capital, so their line cannot match.
  EXPECT_EQ(std::string::npos, log.find("other      "));
  // The statistics follow the filter: \a, \c and \e are not counted, which leaves one file create,
  // one directory delete and a total of 2.
  EXPECT_NE(std::string::npos, log.find("    1 File Creates\n    0 Dir  Creates\n    0 File Deletes\n    1 Dir  Deletes\n"));
  EXPECT_NE(std::string::npos, log.find("    Total Changes: 2\n"));
  delete db;
}

TEST_F(SnapdiffDbTest, ALogThatCannotBeWrittenIsSkippedWithoutEndingTheQuery) {
  SnapdiffDB* db = filled("fault.db", 2, kFive);
  snapdiffStats stats;
  {
    // Cannot be opened: -1 and nothing written.
    qeltest::FaultyFileSystem faulty;
    faulty.failCall(qeltest::FsOp::kOpen, 1, host::kErrIoDevice, SNAPDIFF_CHANGELOG_NAME);
    snapdiffLogCtx ctx;
    EXPECT_EQ(-1, snapdiffLogOpen(db, &ctx, &stats));
    // The context of a log that failed to open may still be passed to the query and the close: the
    // callback returns 0, so a missing log does not turn into a failed query.
    EXPECT_EQ(0, db->SnapdiffDBQuery(snapdiffLogRecord, &ctx, SNAPDIFF_QUERY_ENTIRE));
    snapdiffLogClose(&ctx);
  }
  EXPECT_EQ(std::string(), dir.read(SNAPDIFF_CHANGELOG_NAME));
  {
    // A write failing half-way closes the log; the query still walks every record.
    qeltest::FaultyFileSystem faulty;
    // The first three writes go through, which is enough for \a to reach the file; the fourth
    // fails and \b is missing from it.
    faulty.failCall(qeltest::FsOp::kWrite, 4, host::kErrDiskFull, SNAPDIFF_CHANGELOG_NAME);
    snapdiffLogCtx ctx;
    ASSERT_EQ(0, snapdiffLogOpen(db, &ctx, &stats));
    int seen = 0;
    struct Both {
      snapdiffLogCtx* ctx;
      int* seen;
    } both{&ctx, &seen};
    auto record = [](const qsChar* n, const snapdiffChange* c, void* u) {
      auto* b = static_cast<Both*>(u);
      // The count is taken before the record is passed on, so it shows how far the query walked
      // whatever the log did: 5 records walked against 1 line logged.
      ++*b->seen;
      return snapdiffLogRecord(n, c, b->ctx);
    };
    EXPECT_EQ(0, db->SnapdiffDBQuery(record, &both, SNAPDIFF_QUERY_ENTIRE));
    snapdiffLogClose(&ctx);
    EXPECT_EQ(5, seen);
    EXPECT_EQ(1u, ctx.lines);
  }
  const std::string log = dir.read(SNAPDIFF_CHANGELOG_NAME);
  EXPECT_NE(std::string::npos, log.find("\\a\n"));
  EXPECT_EQ(std::string::npos, log.find("\\b\n"));
  // Without control data there is nothing to report.
  SnapdiffDB bare(nullptr, 0, 1);
  snapdiffLogCtx ctx;
  EXPECT_EQ(-1, snapdiffLogOpen(&bare, &ctx, &stats));
  EXPECT_EQ(-1, snapdiffLogOpen(db, nullptr, &stats));
  EXPECT_EQ(-1, snapdiffLogOpen(db, &ctx, nullptr));
  delete db;
}

TEST_F(SnapdiffDbTest, ADatabaseThatCannotBeMadeSaysSo) {
  qeltest::FaultyFileSystem faulty;
  // The opens of this file fail from the first one on, so a second attempt inside dbCreate would
  // not succeed either.
  faulty.failFrom(qeltest::FsOp::kOpen, 1, host::kErrIoDevice, "made.db");
  SnapdiffDB db(nullptr, 0, 1);
  EXPECT_EQ(701, db.dbCreate(dir.file("made.db").c_str()));
  EXPECT_EQ(0u, db.open);
  auto count = [](const qsChar*, const snapdiffChange*, void*) { return 0; };
  // A database that was not opened answers a query with 701, the same code as one that has been
  // closed.
  EXPECT_EQ(701, db.SnapdiffDBQuery(count, nullptr, SNAPDIFF_QUERY_ENTIRE));
}

TEST_F(SnapdiffDbTest, TheBackupEngineReadsTheDatabaseThroughItsServices) {
  baSnapDiffServices s;
  snapdiffFillServices(&s);
  SnapdiffDB* db = filled("svc.db", 1, kFive);
  struct Entry {
    std::u16string path;
    uint8_t action, type, flags;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> seen;
  auto fn = [](const qsChar* path, const baSnapDiffEntry* e, void* user) {
    static_cast<std::vector<Entry>*>(user)->push_back({path, e->action, e->objectType, e->flags});
    return 0;
  };
  ASSERT_EQ(0, s.query(db, fn, &seen));
  // The services translate the stored values: created becomes BA_SNAPDIFF_CREATE, deleted becomes
  // BA_SNAPDIFF_DELETE, action 7 becomes BA_SNAPDIFF_OTHER, and flags 1 becomes
  // BA_SNAPDIFF_NAME_FILTERED. The object type passes through as it is.
  const std::vector<Entry> want = {{u"\\a", BA_SNAPDIFF_CREATE, 1, 0},
                                   {u"\\b", BA_SNAPDIFF_CREATE, 1, BA_SNAPDIFF_NAME_FILTERED},
                                   {u"\\c", BA_SNAPDIFF_CREATE, 1, 0},
                                   {u"\\d", BA_SNAPDIFF_DELETE, 2, BA_SNAPDIFF_NAME_FILTERED},
                                   {u"\\e", BA_SNAPDIFF_OTHER, 1, 0}};
  EXPECT_TRUE(want == seen);
  // The test hands db over here and does not delete it afterwards, unlike the tests that close the
  // database themselves.
  s.closeAndDelete(db);
  EXPECT_NE(0, access(dir.file("svc.db").c_str(), F_OK));
}

}  // namespace
