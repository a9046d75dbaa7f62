// Archive copies against the stand-in over the client's real session: the
// inserts and queries written here byte by byte (each field named) inside
// the client's own transaction verbs, the answers compared with bytes
// worked out by hand; what a refused insert leaves is checked to be
// nothing, archive copies go when their days are over, and an inventory
// of the layout before archive copies opens with what it held.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "session/verbs/cu_txn.h"
#include "standin_fixture.h"
#include "support/manual_clock.h"
#include "support/peers/tcp_script_peer.h"
#include "support/server/server_transaction.h"

namespace {

using qeltest::byteString;
using qeltest::StandInTest;
using qeltest::verbHex;

std::string u16(uint32_t v) { return byteString({static_cast<int>(v >> 8), static_cast<int>(v & 0xFF)}); }
std::string u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }
std::string desc(size_t offset, size_t length) { return u16(offset) + u16(length); }
std::string data(const std::string& bytes) { return u16(4 + bytes.size()) + byteString({0x07, 0xA5}) + bytes; }

// FSAdd of "/home" (no type, no information block).
const std::string kFSAddHome = byteString({0x00, 0x28, 0xB0, 0xA5}) + desc(0, 5) + desc(5, 0) +
                               desc(5, 0) + byteString({0x2F, 0, 0}) + std::string(16, '\0') +
                               "/home";

const std::string kInfo = byteString({1, 2, 3, 4});

// ArchIns (0x89, fixed 47) of "/docs/" "a.txt" in file space 1, class 1,
// copy group 1, owner "ann", description "June", object info 01 02 03 04,
// estimate 5.
const std::string kArchInsA =
    byteString({0x00, 0x45, 0x89, 0xA5}) +  // length 69, ArchIns
    byteString({0x00, 0x00, 0x00, 0x01}) +  // fsID 1
    byteString({0x01}) +                    // objType FILE
    byteString({0x00, 0x00, 0x00, 0x06}) +  // hl: offset 0, 6 bytes
    byteString({0x00, 0x06, 0x00, 0x05}) +  // ll: offset 6, 5 bytes
    byteString({0x00, 0x00, 0x00, 0x01}) +  // copyGroup 1
    byteString({0x00, 0x00, 0x00, 0x01}) +  // mgmtClass 1
    byteString({0x00, 0x0B, 0x00, 0x03}) +  // owner: offset 11, 3 bytes
    byteString({0x00, 0x0E, 0x00, 0x04}) +  // descr: offset 14, 4 bytes
    byteString({0x00, 0x12, 0x00, 0x04}) +  // objInfo: offset 18, 4 bytes
    byteString({0, 0, 0, 0, 0, 0, 0, 5}) +  // sizeEstimateHi, Lo
    byteString({0x00, 0x00}) +              // spaceWait, mountWait
    "/docs/" + "a.txt" + "ann" + "June" + kInfo;

// ArchIns of another copy, field by field as kArchInsA.
std::string archIns(uint32_t fsID, const std::string& ll, uint32_t mgmtClass,
                    const std::string& descr) {
  const std::string d = "/docs/" + ll + descr;
  return u16(47 + d.size()) + byteString({0x89, 0xA5}) + u32(fsID) + byteString({0x01}) +
         desc(0, 6) + desc(6, ll.size()) + u32(mgmtClass) + u32(mgmtClass) + desc(0, 0) +
         desc(6 + ll.size(), descr.size()) + desc(0, 0) + u32(0) + u32(0) + byteString({0, 0}) + d;
}

// ArchInsNorm in its short form (version 0, fixed 70) naming the file
// space "/home" and class "STANDARD" (node, platform, domain and copy
// group left out), of "/n/" "x" with the description "Q3".
const std::string kArchInsNormX =
    byteString({0x00, 0x59, 0x92, 0xA5}) +  // length 89, ArchInsNorm
    byteString({0x00}) +                    // version 0: the short form
    desc(0, 0) + desc(0, 0) + desc(0, 0) +  // nodeName, platform, domainName
    desc(0, 5) +                            // fsName "/home"
    byteString({0x01}) +                    // objType FILE
    desc(5, 3) + desc(8, 1) +               // hl "/n/", ll "x"
    desc(9, 0) + desc(9, 8) +               // copyGroupName none, mgmtClassName
    desc(17, 0) + desc(17, 2) +             // owner none, descr "Q3"
    desc(19, 0) +                           // objInfo none
    u32(0) + u32(0) +                       // sizeEstimateHi, Lo
    std::string(7, '\0') +                  // archiveDate
    byteString({0, 0}) +                    // spaceWait, mountWait
    byteString({0, 0, 0}) +                 // bytes 67 to 69
    "/home" + "/n/" + "x" + "STANDARD" + "Q3";

// ArchQry (0x46, fixed 67) of file space 1, any type, hl "/docs/", ll and
// owner "*" (0x18), any dates and description.
const std::string kArchQryDocs =
    byteString({0x00, 0x4B, 0x46, 0xA5}) +  // length 75, ArchQry
    desc(0, 0) +                            // node: none
    u32(1) + byteString({0xFF}) +           // fsID 1, objType any
    desc(0, 6) + desc(6, 1) +               // hl "/docs/", ll 0x18
    u32(1) + u32(1) +                       // copyGroup, mgmtClass
    desc(7, 1) +                            // owner 0x18
    byteString({0x00}) +                    // ordering
    std::string(28, '\0') +                 // insertion and expiration bounds: none
    desc(0, 0) + byteString({0x00}) +       // descr: any, defunct
    "/docs/" + byteString({0x18}) + byteString({0x18});

// ArchDescQry (0x45, fixed 46): every description of every owner.
const std::string kArchDescQryAll =
    byteString({0x00, 0x30, 0x45, 0xA5}) +  // length 48, ArchDescQry
    desc(0, 0) +                            // node: none
    desc(0, 1) + desc(1, 1) +               // descr 0x18, owner 0x18
    std::string(14, '\0') +                 // insertion bounds: none
    std::string(16, '\0') +                 // bytes 30 to 45
    byteString({0x18, 0x18});

// 2020-09-13 12:26:40 UTC as the wire writes it, and 365 days later.
const std::string kDay1 = byteString({0x07, 0xE4, 9, 13, 12, 26, 40});
const std::string kDay1Plus365 = byteString({0x07, 0xE5, 9, 13, 12, 26, 40});

// The answer for archive copy 1 (a.txt), kept 365 days.
const std::string kRespA =
    byteString({0x00, 0x77, 0xC3, 0xA5}) +  // length 119, ArchQryRespEnhanced2
    u32(1) + byteString({0x01}) +           // fsID, objType
    desc(0, 6) + desc(6, 5) +               // hl, ll
    u32(1) + u32(1) +                       // copyGroup, mgmtClass
    desc(11, 3) +                           // owner
    u32(0) + u32(1) +                       // versIdHi, versIdLo
    std::string(12, '\0') + u32(0) + u32(1) +  // restoreOrder1 to 5
    byteString({0x10}) +                    // mediaClass fixed
    kDay1 + kDay1Plus365 +                  // insDate, expDate
    desc(14, 4) + byteString({0x00}) +      // descr, defunct
    desc(18, 4) +                           // objInfo
    byteString({0x00, 0x00}) +              // retentionInitiated, objHeld
    std::string(14, '\0') +                 // reserved
    "/docs/" + "a.txt" + "ann" + "June" + kInfo;

// The description of copy 1 in file space "/home".
const std::string kDescRespJune =
    byteString({0x00, 0x38, 0x0F, 0xA5}) +  // length 56, ArchDescQryResp
    desc(0, 4) + desc(4, 5) +               // descr "June", fsName "/home"
    u32(1) + desc(9, 3) +                   // fsId, owner "ann"
    kDay1 + byteString({0x00}) +            // insDate, descrVer
    byteString({0x00, 0x00}) +              // codePage
    std::string(14, '\0') +                 // reserved
    "June" + "/home" + "ann";

std::string endTxn(uint8_t vote, uint8_t reason) { return byteString({0x00, 0x06, 0x13, 0xA5, vote, reason}); }

class StandInArchiveTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    clock_.setWall(1600000000);
  }
  void start(const std::string& classes) {
    configure("node NODE1 secret\n" + classes);
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  }
  // The verbs in one transaction of the client's: the server's EndTxn.
  std::string transaction(const std::vector<std::string>& verbs) {
    if (cuBeginTxn(sess) != 0) return "no BeginTxn";
    for (const std::string& v : verbs)
      if (sendVerb(v) != 0) return "send failed";
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    if (cuEndTxn(sess, &vote, &reason) != 0) return "no EndTxn";
    return endTxn(vote, reason);
  }
  // The answers to a query up to and with the server's EndTxn.
  std::vector<std::string> query(const std::string& verb) {
    std::vector<std::string> out;
    if (cuBeginTxn(sess) != 0 || sendVerb(verb) != 0) return out;
    for (;;) {
      std::string v = receiveVerb();
      out.push_back(v);
      if (v.size() < 4 || static_cast<uint8_t>(v[2]) == 0x13) return out;
    }
  }
  std::vector<qelserver::ArchiveRecord> archivesAfterStop() {
    std::vector<qelserver::ArchiveRecord> out;
    sessClose(sess);
    stopServer();
    EXPECT_EQ(0, server->inventory().open(dir.path()));
    EXPECT_EQ(0, server->inventory().listArchives("NODE1", &out));
    return out;
  }
  qeltest::ManualClock clock_;
};

TEST_F(StandInArchiveTest, AnArchiveCopyIsStoredWithItsDescriptionAndQueriedBack) {
  start("class STANDARD archive 365\n");
  ASSERT_EQ(endTxn(1, 0), transaction({kFSAddHome}));
  ASSERT_EQ(endTxn(1, 0), transaction({kArchInsA, data("first")}));
  std::vector<std::string> r = query(kArchQryDocs);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(verbHex(kRespA), verbHex(r[0]));
  EXPECT_EQ(verbHex(endTxn(1, 0)), verbHex(r[1]));
  r = query(kArchDescQryAll);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(verbHex(kDescRespJune), verbHex(r[0]));
  EXPECT_EQ(verbHex(endTxn(1, 0)), verbHex(r[1]));

  // A second copy of the same name with another description stays beside
  // the first; the normalised insert names its class and file space.
  ASSERT_EQ(endTxn(1, 0), transaction({archIns(1, "a.txt", 1, "July"), data("second")}));
  ASSERT_EQ(endTxn(1, 0), transaction({kArchInsNormX}));
  r = query(kArchQryDocs);
  ASSERT_EQ(r.size(), 3u) << "both copies of a.txt, not x under /n/";
  EXPECT_EQ(verbHex(r[1].substr(29, 8)), verbHex(u32(0) + u32(2)));
  r = query(kArchDescQryAll);
  ASSERT_EQ(r.size(), 4u) << "June, July, Q3";

  std::vector<qelserver::ArchiveRecord> all = archivesAfterStop();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].descr, u"June");
  EXPECT_EQ(all[0].size, 5u);
  EXPECT_EQ(storedData(all[0].content), "first");
  EXPECT_EQ(storedData(all[1].content), "second");
  EXPECT_EQ(all[2].hl, u"/n/");
  EXPECT_EQ(all[2].descr, u"Q3");
  EXPECT_EQ(all[2].mgmtClass, 1u);
}

// What a transaction cannot take aborts it with the reason, and nothing
// of it is stored: no archive copy, no content file.
TEST_F(StandInArchiveTest, ARefusedArchiveInsertLeavesNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> verbs;
    uint8_t reason;
  } cases[] = {
      {"an unregistered file space", {archIns(9, "b", 1, "x"), data("lost")},
       qelserver::kReasonNoFileSpace},
      {"a class without an archive copy group", {archIns(1, "b", 2, "x"), data("lost")},
       qelserver::kReasonNoArchiveGroup},
      {"data before its insert", {data("lost"), archIns(1, "b", 1, "x")},
       qelserver::kReasonProtocol},
      {"a good copy with a refused one", {kArchInsA, data("lost"), archIns(1, "b", 2, "x")},
       qelserver::kReasonNoArchiveGroup},
  };
  start("class STANDARD archive 30\nclass NOARCH\n");
  ASSERT_EQ(endTxn(1, 0), transaction({kFSAddHome}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(verbHex(endTxn(2, c.reason)), verbHex(transaction(c.verbs)));
    EXPECT_EQ(verbHex(endTxn(2, qelserver::kReasonNoMatch)), verbHex(query(kArchQryDocs).back()));
  }
  EXPECT_TRUE(archivesAfterStop().empty());
  EXPECT_TRUE(contentNames().empty());
}

// A copy goes with its content once its copy group's days are over (at
// the next commit of the node).
TEST_F(StandInArchiveTest, ArchiveCopiesGoWhenTheirDaysAreOver) {
  start("class STANDARD archive 2\n");
  ASSERT_EQ(endTxn(1, 0), transaction({kFSAddHome}));
  ASSERT_EQ(endTxn(1, 0), transaction({kArchInsA, data("old")}));
  clock_.advanceMs(86400ull * 1000);
  ASSERT_EQ(endTxn(1, 0), transaction({archIns(1, "b", 1, "later"), data("new")}));
  clock_.advanceMs(86400ull * 1000 + 1000);
  ASSERT_EQ(endTxn(1, 0), transaction({kFSAddHome}));  // any commit
  const std::vector<qelserver::ArchiveRecord> left = archivesAfterStop();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ll, u"b");
  EXPECT_EQ(contentNames(), std::vector<std::string>{left[0].content});
}

// An inventory of the layout before archive copies and events (3) keeps
// its nodes, file spaces and versions and gains both tables.
TEST_F(StandInArchiveTest, AnInventoryOfTheEarlierLayoutOpensWithWhatItHeld) {
  configure("node NODE1 secret\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_EQ(endTxn(1, 0), transaction({kFSAddHome}));
  const std::string backIns = u16(43 + 7) + byteString({0x8D, 0xA5}) + u32(1) + byteString({1}) +
                              desc(0, 6) + desc(6, 1) + u32(1) + u32(1) + desc(0, 0) +
                              desc(0, 0) + u32(0) + u32(0) + byteString({0, 0}) + "/docs/" + "v";
  ASSERT_EQ(endTxn(1, 0), transaction({backIns, data("kept")}));
  sessClose(sess);
  stopServer();
  server->inventory().close();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((dir.path() + "/" + qelserver::kInventoryFileName).c_str(), &db));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "DROP TABLE archives; DROP TABLE events;"
                                          " PRAGMA user_version = 3;", nullptr, nullptr, nullptr));
    sqlite3_close(db);
  }
  configure("node NODE1 secret\nclass STANDARD archive 30\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret")) << "the node and its keys stayed";
  ASSERT_EQ(endTxn(1, 0), transaction({kArchInsA, data("new")}));
  const std::vector<qelserver::ArchiveRecord> archives = archivesAfterStop();
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(archives[0].id, 2u) << "after version 1: one id space";
  std::vector<qelserver::VersionRecord> versions;
  ASSERT_EQ(0, server->inventory().listVersions("NODE1", &versions));
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].ll, u"v");
  EXPECT_EQ(storedData(versions[0].content), "kept");
  server->inventory().close();
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((dir.path() + "/" + qelserver::kInventoryFileName).c_str(), &db));
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
  EXPECT_EQ(sqlite3_column_int(st, 0), 8) << "brought up to the latest layout";
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// An inventory of layout 7 (file spaces without an image date) keeps its
// file spaces, which have no image date until one is set.
TEST_F(StandInArchiveTest, ALayout7InventoryGainsTheImageDate) {
  configure("node NODE1 secret\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_EQ(endTxn(1, 0), transaction({kFSAddHome}));
  sessClose(sess);
  stopServer();
  server->inventory().close();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((dir.path() + "/" + qelserver::kInventoryFileName).c_str(), &db));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "ALTER TABLE filespaces DROP COLUMN incr_image;"
                                          " PRAGMA user_version = 7;", nullptr, nullptr, nullptr));
    sqlite3_close(db);
  }
  startServer();
  std::vector<qelserver::FileSpaceRecord> spaces;
  ASSERT_EQ(0, server->inventory().listFileSpaces("NODE1", &spaces));
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_EQ(spaces[0].name, u"/home");
  EXPECT_EQ(std::string(spaces[0].incrImage, spaces[0].incrImage + 7), std::string(7, '\0'));
}

}  // namespace
