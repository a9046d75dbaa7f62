// The file-space database: its file's control record and entries byte by
// byte, ids and keys, updates and renames, queries of any size, one node at
// a time, node names that cannot become file names, and the file protocol
// every snapshot-manager database follows: the recovery of a file left
// open or damaged from its saved copy, the save at destruction, and what
// full disks and crashes in both leave.
#include <gtest/gtest.h>

#include <sys/file.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/trace/test_flags.h"
#include "common/util/rc.h"
#include "support/faulty_file_system.h"
#include "support/manual_clock.h"
#include "vserver/zrmdb/gtex.h"
#include "vserver/zrmdb/zrmdb_fs_db.h"
#include "zrmdb_fixture.h"

namespace {

using namespace zdbfmt;
using qeltest::placed;
using qeltest::utf16le;

// 2020-09-13 12:26:40 UTC, the manual clock's start.
const std::string kStartDate = "\x07\xE4\x09\x0D\x0C\x1A\x28";

std::string u32le(uint32_t v) {
  std::string s(4, '\0');
  putU32LE(s.data(), v);
  return s;
}
std::string u16le(uint16_t v) {
  std::string s(2, '\0');
  putU16LE(s.data(), v);
  return s;
}
std::string u64le(uint64_t v) {
  std::string s(8, '\0');
  putU64LE(s.data(), v);
  return s;
}
// A byte string of a literal, its zero bytes included.
template <size_t N>
std::string raw(const char (&s)[N]) {
  return std::string(s, N - 1);
}
const std::string kHeader = raw("\x0E\xB0\xBA\xBA\x01\x01\x00\x00\x00");

class FsDbTest : public qeltest::ZrmDbTest {
 protected:
  void TearDown() override {
    trClearTestFlags();
    qeltest::ZrmDbTest::TearDown();
  }
  std::unique_ptr<ZrmDbFilespaceDatabase> newDb(int saveDays = 1) {
    auto db = std::make_unique<ZrmDbFilespaceDatabase>(kKeySize, kDataSize);
    EXPECT_EQ(db->ZrmDbFSDbInit(kStage, 7, saveDays), 0);
    return db;
  }
  std::string file(const std::string& node) const {
    return dbPath("QlnZrm__" + node + ".FilespacesDB.QlnZrmDb");
  }
  // The record stored under key in a closed database file.
  std::string entry(const std::string& path, const std::u16string& key) {
    cacheObject co(kDataSize, kKeySize, kDbidFilespaces, nullptr, 0);
    if (co.dbOpen(path.c_str(), 0) != 1) return "(no file)";
    const uint8_t* d = co.dbQueryEntry(key.c_str());
    std::string out = d != nullptr && d != CACHE_QUERY_FAILED
                          ? std::string(reinterpret_cast<const char*>(d), kDataSize)
                          : std::string();
    co.dbClose();
    return out;
  }
  // The file as a process that ended while it had the file open leaves it:
  // the bytes on disk while open, written over the closed file.
  void leaveOpen(const std::string& node, void (*change)(ZrmDbFilespaceDatabase*)) {
    auto db = newDb();
    ASSERT_EQ(db->ZrmDbFSDbOpen(q(node).c_str(), 1, 5, 0), 0);
    change(db.get());
    std::string image = readFile(file(node));
    db->ZrmDbFSDbClose(0);
    db.reset();
    writeFile(file(node), image);
  }
  // A lock of the file's name that no one in this process holds.
  bool lockFree(const std::u16string& name) {
    gtex* g = nullptr;
    if (gtex::CreateGtex(&g, name.c_str()) != 0) return false;
    bool free = g->lockCount() == 0;
    gtex::DestroyGtex(g);
    return free;
  }
  qeltest::ManualClock clock;
};

TEST_F(FsDbTest, NewFileControlRecordAndEntriesAreExact) {
  {
    auto db = newDb();
    ASSERT_EQ(db->ZrmDbFSDbOpen(u"NODE1", 1, 5, 0), 0);
    EXPECT_EQ(db->ZrmDbFSDbAdd(u"/home", u"EXT4", '/', 0x7000, 0x100000002ull, 0x300000004ull, 3,
                               reinterpret_cast<const uint8_t*>("abc")),
              1u);
    db->ZrmDbFSDbClose(0);
  }
  const std::string expected = placed(
      532, {{0, u32le(2)},
            {4, raw("\x01\x01\x00\x00")},
            {9, "\x0E\xB0\xBA\xBA"},
            {17, kStartDate},
            {24, kStartDate},
            {31, u16le(7)},
            {33, kStartDate},  // saved at the destruction: it had never been
            {40, u16le(1)},
            {46, u32le(1) + u32le(1)},
            {66, raw("\x00\x01")},
            {68, utf16le("NODE1")},
            {324, "\xF7\x7B\xBF\x6E\xF6\x80" + std::string(9, '\0') + "\x02"},
            {340, utf16le("Pelorn Virtual Server (FileSpaces)")},
            {468, utf16le("Windows")}});
  EXPECT_EQ(qeltest::hex(ctrlOf(file("NODE1"))), qeltest::hex(expected));

  EXPECT_EQ(qeltest::hex(entry(file("NODE1"), kGlobalKey)),
            qeltest::hex(placed(kDataSize, {{0, kHeader},
                                            {9, u32le(0)},
                                            {37, u32le(1) + u32le(1)}})));
  EXPECT_EQ(qeltest::hex(entry(file("NODE1"), u"::FILESPACE::/home")),
            qeltest::hex(placed(kDataSize, {{0, kHeader},
                                            {9, u32le(3)},
                                            {13, u16le(5) + u16le(13)},
                                            {37, u32le(1)},
                                            {41, u16le('/') + u16le(0x7000)},
                                            {53, u16le(3)},
                                            {83, u64le(0x300000004ull) + u64le(0x100000002ull)},
                                            {99, utf16le("EXT4")},
                                            {165, "abc"}})));
  EXPECT_EQ(qeltest::hex(entry(file("NODE1"), u"::FSID::00000001")),
            qeltest::hex(placed(kDataSize, {{0, kHeader},
                                            {9, u32le(4)},
                                            {13, u16le(8) + u16le(8)},
                                            {37, utf16le("/home")}})));
  // The saved copy is whole and closed, and knows its date.
  EXPECT_EQ(ctrlOf(file("NODE1") + ".SaveDb").substr(33, 7), kStartDate);
  EXPECT_EQ(ctrlOf(file("NODE1") + ".SaveDb").substr(13, 4), u32le(0));
}

TEST_F(FsDbTest, IdsKeysAndTheDumpOfThreeFileSpaces) {
  auto db = newDb();
  ASSERT_EQ(db->ZrmDbFSDbOpen(u"N", 1, 5, 0), 0);
  EXPECT_EQ(db->ZrmDbFSDbAdd(u"/a", u"", '/', 0, 0, 0, 0, nullptr), 1u);
  EXPECT_EQ(db->ZrmDbFSDbAdd(u"/b", u"", '/', 0, 0, 0, 0, nullptr), 2u);
  EXPECT_EQ(db->ZrmDbFSDbAdd(u"/c", u"", '/', 0, 0, 0, 0, nullptr), 3u);
  EXPECT_EQ(db->ZrmDbFSDbAdd(u"/b", u"XFS", '\\', 1, 1, 1, 0, nullptr), 2u);  // known: unchanged
  EXPECT_EQ(db->lastUsedFsId(), 3u);
  EXPECT_EQ(db->numberOfFs(), 3u);
  uint8_t info[kFsInfoBlockSize];
  ASSERT_EQ(db->zrmdbFSDbGetFSInfo(u"/b", info), 0);
  EXPECT_EQ(getU16LE(info + 4), '/');  // the delimiter of the first add
  qsChar name[16];
  EXPECT_EQ(std::u16string(db->zrmdbFSDbGetFSName(3, name, 16)), u"/c");
  EXPECT_EQ(db->zrmdbFSDbGetFSName(4, name, 16), nullptr);
  EXPECT_EQ(db->lastResult, RC_FILE_NOT_FOUND);
  db->ZrmDbFSDbDump(q(dir.file("dump.out")).c_str());
  db->ZrmDbFSDbClose(0);
  std::string dump = readFile(dir.file("dump.out"));
  EXPECT_NE(dump.find("\n\nPelorn Filespace Database Dump\n\n   db name           = Pelorn Virtual "
                      "Server (FileSpaces)\n   db platform       = Windows\n   db version        = "
                      "1.1.0.0\n   db magic          = 0xbabab00e\n   db func bitmap    = "
                      "0xf77bbf6ef68000000000000000000002\n   node name         = N\n   number of "
                      "fs      = 3\n   last used fsid    = 3\n   reclaim interval  = 7 day(s)\n"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("   save interval     = 1 day(s)\n"), std::string::npos);
  EXPECT_NE(dump.find("::0::GLOBALINFO   (number of fs=3, last used fsid=3)\n"), std::string::npos);
  EXPECT_NE(dump.find("::FILESPACE::/a    (fsName='/a')\n   fs name       = '/a'\n   fsid          "
                      "= 0001\n   type          = (not set)\n   code page     = 0x0\n   dir "
                      "delimiter = 0x2f\n   capacity      = 0.0\n   occupancy     = 0.0\n   "
                      "fsinfo length = 0\n\n"),
            std::string::npos);
  EXPECT_NE(dump.find("::FSID::00000003    (fsid=0003, fs name='/c')\n"), std::string::npos);
}

// Renames through an update, dates, bounds, and a rename onto a name
// another file space has.
TEST_F(FsDbTest, UpdatesAsTheActionBitsSay) {
  auto db = newDb();
  ASSERT_EQ(db->ZrmDbFSDbOpen(u"N", 1, 5, 0), 0);
  ASSERT_EQ(db->ZrmDbFSDbAdd(u"/data", u"EXT4", '/', 0, 0, 0, 0, nullptr), 1u);
  ASSERT_EQ(db->ZrmDbFSDbAdd(u"/other", u"EXT4", '/', 0, 0, 0, 0, nullptr), 2u);
  qsDate when;
  qsDateNow(&when);
  const std::string big(514, 'x');
  const std::u16string longType(33, u't');
  struct Case {
    const char* what;
    uint32_t fsid, bits;
    const qsChar* newName;
    const qsChar* type;
    uint16_t infoLen;
    int rc;
    const char16_t* nameAfter;  // the name of id 1 afterwards
  } cases[] = {
      {"the same name: no rename", 1, 0x01, u"/data", nullptr, 0, 0, u"/data"},
      {"onto another file space's name", 1, 0x01, u"/other", nullptr, 0, RC_FILE_EXISTS, u"/data"},
      {"information over 513 bytes", 1, 0x04, nullptr, nullptr, 514, RC_INVALID_PARM, u"/data"},
      {"a type over 32 characters", 1, 0x02, nullptr, longType.c_str(), 0, RC_INVALID_PARM, u"/data"},
      {"an id without entry", 9, 0x02, nullptr, u"XFS", 0, RC_FILE_NOT_FOUND, u"/data"},
      {"fsid 0", 0, 0x02, nullptr, u"XFS", 0, -1, u"/data"},
      {"a name differing in case only", 1, 0x01 | 0x18, u"/DATA", nullptr, 0, 0, u"/DATA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(db->ZrmDbFSDbUpdate(c.fsid, c.bits, c.newName, c.type, nullptr, nullptr, nullptr, &when,
                                  nullptr, nullptr, c.infoLen,
                                  reinterpret_cast<const uint8_t*>(big.data())),
              c.rc);
    qsChar name[32];
    ASSERT_NE(db->zrmdbFSDbGetFSName(1, name, 32), nullptr);
    EXPECT_EQ(std::u16string(name), c.nameAfter);
  }
  uint8_t info[kFsInfoBlockSize];
  EXPECT_EQ(db->zrmdbFSDbGetFSInfo(u"/data", info), RC_FILE_NOT_FOUND);
  ASSERT_EQ(db->zrmdbFSDbGetFSInfo(u"/DATA", info), 0);
  uint8_t d[7];
  qsDateStore(&when, d);
  EXPECT_EQ(std::memcmp(info + (kFsBackupStart - 37), d, 7), 0);  // both dates from one argument
  EXPECT_EQ(std::memcmp(info + (kFsBackupComplete - 37), d, 7), 0);
  ASSERT_EQ(db->zrmdbFSDbGetFSInfo(u"/other", info), 0);
  EXPECT_EQ(getU32LE(info), 2u);  // the other file space kept its entry
  EXPECT_EQ(db->ZrmDbFSDbDelete(u"/nothing"), RC_FILE_NOT_FOUND);
  EXPECT_EQ(db->ZrmDbFSDbDelete(u"/other"), 0);
  EXPECT_EQ(db->zrmdbFSDbGetFSName(2, reinterpret_cast<qsChar*>(info), 32), nullptr);
  EXPECT_EQ(db->numberOfFs(), 1u);
  EXPECT_EQ(db->ZrmDbFSDbAdd(u"/new", u"", '/', 0, 0, 0, 0, nullptr), 3u);  // never id 2 again
  EXPECT_EQ(db->ZrmDbFSDbAdd(u"/x", u"", '/', 0, 0, 0, 514, reinterpret_cast<const uint8_t*>(big.data())),
            0u);
  EXPECT_EQ(db->lastResult, RC_INVALID_PARM);
  db->ZrmDbFSDbClose(0);
}

TEST_F(FsDbTest, QueriesAnswerAnyNumberOfFileSpaces) {
  auto db = newDb();
  ASSERT_EQ(db->ZrmDbFSDbOpen(u"N", 1, 5, 0), 0);
  for (int i = 0; i < 1500; ++i) {
    std::u16string n = u"/fs" + q(std::to_string(10000 + i));
    ASSERT_EQ(db->ZrmDbFSDbAdd(n.c_str(), u"", '/', 0, 0, 0, 0, nullptr), static_cast<uint32_t>(i + 1));
  }
  ZrmDbFSQueryHandle* h = db->ZrmDbFSDbQueryBegin(nullptr);
  ASSERT_NE(h, nullptr);
  int n = 0;
  ZrmDbFSInfo* r = nullptr;
  int rc;
  while ((rc = db->ZrmDbFSDbGetNextQueryResult(h, &r)) == 0) {
    EXPECT_EQ(r->fsId(), static_cast<uint32_t>(n + 1));
    ZrmDbFilespaceDatabase::ZrmDbFSDbFreeQueryResult(r);
    ++n;
  }
  EXPECT_EQ(rc, RC_ZRMDB_QUERY_END);
  EXPECT_EQ(n, 1500);
  db->ZrmDbFSDbQueryEnd(h);
  h = db->ZrmDbFSDbQueryBegin(u"/unknown");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(db->ZrmDbFSDbGetNextQueryResult(h, &r), RC_ZRMDB_QUERY_END);
  db->ZrmDbFSDbQueryEnd(h);
  auto list = db->ZrmDbFsDbLoadFSList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->size(), 1500u);
  db->ZrmDbFSDbClose(0);
}

// The object serves one node at a time: an open for another node waits for
// the real close of the first, and never gets the first node's file.
TEST_F(FsDbTest, AnotherNodeWaitsForTheRealClose) {
  auto db = newDb();
  ASSERT_EQ(db->ZrmDbFSDbOpen(u"A", 1, 5, 0), 0);
  ASSERT_EQ(db->ZrmDbFSDbOpen(u"A", 1, 5, 0), 0);  // nested
  EXPECT_EQ(db->ZrmDbFSDbOpen(u"B", 1, 2, 0), RC_LOCK_TIMEOUT);
  std::atomic<int> rcB{-99};
  std::thread other([&] { rcB = db->ZrmDbFSDbOpen(u"B", 1, 600, 0); });
  db->ZrmDbFSDbClose(0);  // not the real close: B still waits
  EXPECT_EQ(rcB.load(), -99);
  EXPECT_EQ(db->nodeName(), u"A");
  db->ZrmDbFSDbClose(0);
  other.join();
  EXPECT_EQ(rcB.load(), 0);
  EXPECT_EQ(db->nodeName(), u"B");
  EXPECT_EQ(db->ZrmDbFSDbAdd(u"/b", u"", '/', 0, 0, 0, 0, nullptr), 1u);
  db->ZrmDbFSDbClose(0);
  EXPECT_TRUE(exists(file("A")));
  EXPECT_TRUE(exists(file("B")));
}

// Node names become file and lock names only when they cannot leave the
// databases' directory or name another object.
TEST_F(FsDbTest, UnsafeNodeNamesAreRefused) {
  auto db = newDb();
  const std::u16string tooLong(64, u'n');
  const std::u16string names[] = {u"..\\..\\etc", u"a/b", u"a\\b", u"C:x", u"a..b", u"x\ny",
                                  u"a|b", tooLong};
  for (const auto& n : names) {
    SCOPED_TRACE(host::toUtf8(n));
    EXPECT_EQ(db->ZrmDbFSDbOpen(n.c_str(), 1, 5, 0), -1);
    EXPECT_EQ(db->lastResult, RC_INVALID_PARM);
  }
  EXPECT_EQ(db->ZrmDbFSDbOpen(u"", 1, 5, 0), -1);
  EXPECT_EQ(db->ZrmDbFSDbOpen(tooLong.substr(1).c_str(), 1, 5, 0), 0);  // 63 fits
  db->ZrmDbFSDbClose(0);
  EXPECT_FALSE(exists(dir.file("etc.FilespacesDB.QlnZrmDb")));
}

// The recovery check at the first open of a file: a file a process left
// open or that is damaged comes back from its saved copy, with message
// 1700 and the damaged file kept; without a whole saved copy the open is
// refused and the file left as it is; the lock is free after every refusal.
TEST_F(FsDbTest, RecoveryRestoresOrRefuses) {
  struct Case {
    const char* what;
    bool save;             // a saved copy exists (made at a clean close)
    bool saveLeftOpen;     // the saved copy itself was left open
    const char* damage;    // "open", "corrupt", "version"
    int openRc, lastResult;
    bool restored;
  } cases[] = {
      {"left open, saved", true, false, "open", 0, 0, true},
      {"left open, never saved", false, false, "open", -1, RC_ZRMDB_NOT_RESTORED, false},
      {"left open, the copy half", true, true, "open", -1, RC_ZRMDB_NOT_RESTORED, false},
      {"damaged, saved", true, false, "corrupt", 0, 0, true},
      {"version 1.0.0.0", true, false, "version", -1, RC_ZRMDB_DOWNLEVEL, false},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string node = "R" + std::to_string(++serial);
    const std::u16string n = q(node);
    {
      auto db = newDb(c.save ? 0 : 30);
      ASSERT_EQ(db->ZrmDbFSDbOpen(n.c_str(), 1, 5, 0), 0);
      ASSERT_EQ(db->ZrmDbFSDbAdd(u"/saved", u"", '/', 0, 0, 0, 0, nullptr), 1u);
      db->ZrmDbFSDbClose(0);
    }
    if (!c.save) std::remove((file(node) + ".SaveDb").c_str());
    if (c.saveLeftOpen) {
      std::string s = readFile(file(node) + ".SaveDb");
      s[4] = 1;  // the state word of the tree: opened
      writeFile(file(node) + ".SaveDb", s);
    }
    std::string damaged;
    if (std::string(c.damage) == "open") {
      leaveOpen(node, [](ZrmDbFilespaceDatabase* d) {
        ASSERT_EQ(d->ZrmDbFSDbAdd(u"/lost", u"", '/', 0, 0, 0, 0, nullptr), 2u);
      });
      damaged = readFile(file(node));
    } else {
      damaged = readFile(file(node));
      if (std::string(c.damage) == "corrupt") {
        damaged[4] = 2;  // the state word: damaged
      } else {
        damaged[36 + 5 + 5] = 0;  // version 1.0.0.0
      }
      writeFile(file(node), damaged);
    }
    issued.messages.clear();
    auto db = newDb(30);
    EXPECT_EQ(db->ZrmDbFSDbOpen(n.c_str(), 1, 5, 0), c.openRc);
    EXPECT_EQ(db->lastResult, c.lastResult);
    EXPECT_EQ(issued.hasMessage(1700), c.restored);
    EXPECT_EQ(lockFree(u"Global\\ZrmDbFilespacesLock_" + n), c.openRc != 0);
    if (c.restored) {
      EXPECT_EQ(issued.messages.back(), "1700 Q:\\stage\\.QlnZrmDatabases\\QlnZrm__" + node +
                                            ".FilespacesDB.QlnZrmDb|09/13/2020 12:26:40");
      EXPECT_TRUE(readFile(file(node) + ".CorruptDb") == damaged);
      uint8_t info[kFsInfoBlockSize];
      EXPECT_EQ(db->zrmdbFSDbGetFSInfo(u"/saved", info), 0);
      EXPECT_EQ(db->zrmdbFSDbGetFSInfo(u"/lost", info), RC_FILE_NOT_FOUND);
      db->ZrmDbFSDbClose(0);
    } else {
      if (c.openRc == 0) db->ZrmDbFSDbClose(0);
      EXPECT_TRUE(readFile(file(node)) == damaged);  // never a half-restored file
      EXPECT_FALSE(exists(file(node) + ".CorruptDb"));
    }
  }
}

// A forced recovery (ZRMDBFORCEFSDBRECOVERY) restores a closed file once;
// a file another process holds open is never replaced under it.
TEST_F(FsDbTest, ForcedRecoveryAndAFileInUse) {
  {
    auto db = newDb(0);
    ASSERT_EQ(db->ZrmDbFSDbOpen(u"F", 1, 5, 0), 0);
    ASSERT_EQ(db->ZrmDbFSDbAdd(u"/one", u"", '/', 0, 0, 0, 0, nullptr), 1u);
    db->ZrmDbFSDbClose(0);
  }
  {
    auto db = newDb(30);
    ASSERT_EQ(db->ZrmDbFSDbOpen(u"F", 1, 5, 0), 0);
    ASSERT_EQ(db->ZrmDbFSDbAdd(u"/two", u"", '/', 0, 0, 0, 0, nullptr), 2u);
    db->ZrmDbFSDbClose(0);
  }
  TF_ZRMDBFORCEFSDBRECOVERY.set = 1;
  auto db = newDb(30);
  ASSERT_EQ(db->ZrmDbFSDbOpen(u"F", 1, 5, 0), 0);
  EXPECT_EQ(TF_ZRMDBFORCEFSDBRECOVERY.set, 0);
  EXPECT_TRUE(issued.hasMessage(1700));
  uint8_t info[kFsInfoBlockSize];
  EXPECT_EQ(db->zrmdbFSDbGetFSInfo(u"/two", info), RC_FILE_NOT_FOUND);
  db->ZrmDbFSDbClose(0);

  std::string image;
  leaveOpen("F", [](ZrmDbFilespaceDatabase*) {});
  int fd = ::open(file("F").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);  // another process's open
  int restored = -1;
  EXPECT_EQ(ZrmDbCheckRecovery(q("Q:\\stage\\.QlnZrmDatabases\\QlnZrm__F.FilespacesDB.QlnZrmDb").c_str(),
                               &restored, 0),
            RC_BT_STILL_OPEN);
  EXPECT_EQ(restored, 0);
  ::close(fd);
}

// The save at destruction: when the interval has passed or the file was
// never saved, whole or not at all; a full disk or a crash in the save
// leaves the saved copy as it was, and the next recovery uses it.
TEST_F(FsDbTest, SaveIsWholeOrNothing) {
  {
    auto db = newDb(1);
    ASSERT_EQ(db->ZrmDbFSDbOpen(u"S", 1, 5, 0), 0);
    ASSERT_EQ(db->ZrmDbFSDbAdd(u"/first", u"", '/', 0, 0, 0, 0, nullptr), 1u);
    db->ZrmDbFSDbClose(0);
  }  // never saved: saved now
  const std::string first = readFile(file("S") + ".SaveDb");
  ASSERT_FALSE(first.empty());
  {
    auto db = newDb(1);
    ASSERT_EQ(db->ZrmDbFSDbOpen(u"S", 1, 5, 0), 0);
    ASSERT_EQ(db->ZrmDbFSDbAdd(u"/second", u"", '/', 0, 0, 0, 0, nullptr), 2u);
    db->ZrmDbFSDbClose(0);
  }  // saved today: the interval of a day has not passed
  EXPECT_TRUE(readFile(file("S") + ".SaveDb") == first);
  clock.advanceMs(24ull * 3600 * 1000);
  for (int fault = 0; fault < 2; ++fault) {
    SCOPED_TRACE(fault == 0 ? "full disk" : "crash at the rename");
    {
      auto db = newDb(1);
      ASSERT_EQ(db->ZrmDbFSDbOpen(u"S", 1, 5, 0), 0);
      qeltest::FaultyFileSystem faulty;
      if (fault == 0) {
        faulty.fullDiskAfter(6000, ".SaveDb");
      } else {
        faulty.crashAt(qeltest::FsOp::kRename, 1, ".SaveDb");
      }
      db->ZrmDbFSDbClose(0);
      db.reset();
    }
    EXPECT_TRUE(readFile(file("S") + ".SaveDb") == first);
    if (fault == 0) {
      EXPECT_FALSE(exists(file("S") + ".SaveDb.tmp"));
    }
  }
  {
    auto db = newDb(1);
    ASSERT_EQ(db->ZrmDbFSDbOpen(u"S", 1, 5, 0), 0);
    db->ZrmDbFSDbClose(0);
  }  // the day has passed: saved now, with both file spaces
  EXPECT_FALSE(readFile(file("S") + ".SaveDb") == first);
  leaveOpen("S", [](ZrmDbFilespaceDatabase* d) {
    ASSERT_EQ(d->ZrmDbFSDbAdd(u"/third", u"", '/', 0, 0, 0, 0, nullptr), 3u);
  });
  auto db = newDb(30);
  ASSERT_EQ(db->ZrmDbFSDbOpen(u"S", 1, 5, 0), 0);
  uint8_t info[kFsInfoBlockSize];
  EXPECT_EQ(db->zrmdbFSDbGetFSInfo(u"/second", info), 0);
  EXPECT_EQ(db->zrmdbFSDbGetFSInfo(u"/third", info), RC_FILE_NOT_FOUND);
  db->ZrmDbFSDbClose(0);
}

// A restore that a full disk or a crash stops leaves the damaged file
// under its name, never a part of the copy; the next open restores it.
TEST_F(FsDbTest, InterruptedRestoreLeavesTheFileAsItWas) {
  {
    auto db = newDb(0);
    ASSERT_EQ(db->ZrmDbFSDbOpen(u"T", 1, 5, 0), 0);
    ASSERT_EQ(db->ZrmDbFSDbAdd(u"/kept", u"", '/', 0, 0, 0, 0, nullptr), 1u);
    db->ZrmDbFSDbClose(0);
  }
  leaveOpen("T", [](ZrmDbFilespaceDatabase*) {});
  const std::string damaged = readFile(file("T"));
  for (int fault = 0; fault < 3; ++fault) {
    SCOPED_TRACE(fault);
    auto db = newDb(30);
    {
      qeltest::FaultyFileSystem faulty;
      if (fault == 0) faulty.fullDiskAfter(3000, ".tmp");
      if (fault == 1) faulty.crashAt(qeltest::FsOp::kRename, 2);  // the copy's own rename
      if (fault == 2) faulty.crashAt(qeltest::FsOp::kSync, 1);
      EXPECT_EQ(db->ZrmDbFSDbOpen(u"T", 1, 5, 0), -1);
      EXPECT_EQ(db->lastResult, RC_ZRMDB_NOT_RESTORED);
    }
    EXPECT_TRUE(readFile(file("T")) == damaged);
    EXPECT_TRUE(lockFree(u"Global\\ZrmDbFilespacesLock_T"));
    db.reset();
  }
  auto db = newDb(30);
  ASSERT_EQ(db->ZrmDbFSDbOpen(u"T", 1, 5, 0), 0);
  uint8_t info[kFsInfoBlockSize];
  EXPECT_EQ(db->zrmdbFSDbGetFSInfo(u"/kept", info), 0);
  db->ZrmDbFSDbClose(0);
}

}  // namespace

namespace {

// A reclaim interval of 0 (ZRMDBRECLAIMINTERVAL) reclaims at every real
// close: the file is compacted in place, its entries kept, the date noted;
// ZRMDBDUMPFSDB leaves the dump beside the databases.
TEST_F(FsDbTest, ReclaimAtEveryCloseAndTheDumpFlag) {
  TF_ZRMDBRECLAIMINTERVAL.set = 1;
  TF_ZRMDBRECLAIMINTERVAL.value = 0;
  TF_ZRMDBDUMPFSDB.set = 1;
  auto db = newDb();
  EXPECT_EQ(db->reclaimInterval(), 0);
  ASSERT_EQ(db->ZrmDbFSDbOpen(u"C", 1, 5, 0), 0);
  for (int i = 0; i < 50; ++i)
    ASSERT_NE(db->ZrmDbFSDbAdd(q("/fs" + std::to_string(i)).c_str(), u"", '/', 0, 0, 0, 0, nullptr), 0u);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(db->ZrmDbFSDbDelete(q("/fs" + std::to_string(i)).c_str()), 0);
  clock.advanceMs(3600 * 1000);
  db->ZrmDbFSDbClose(0);
  EXPECT_FALSE(exists(file("C") + ".reclaim.copy"));
  EXPECT_EQ(ctrlOf(file("C")).substr(24, 7), "\x07\xE4\x09\x0D\x0D\x1A\x28");  // an hour later
  EXPECT_NE(readFile(dbPath("fsdbdump.out")).find("::FILESPACE::/fs45"), std::string::npos);
  ASSERT_EQ(db->ZrmDbFSDbOpen(u"C", 1, 5, 0), 0);
  auto list = db->ZrmDbFsDbLoadFSList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->size(), 10u);
  db->ZrmDbFSDbClose(0);
}

}  // namespace
