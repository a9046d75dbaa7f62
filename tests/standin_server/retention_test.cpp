// Deletes and retention against the stand-in over TCP: ArchDel through the
// client's builder and ObjectDel and ObjectSignal in bytes worked out from
// their layouts; each committed, aborted by the client (nothing changed)
// and refused without the sign-on's delete right; a held copy neither
// expires nor deletes until released; an event-based copy's days begin
// with its event.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "session/verbs/cu_archive_verbs.h"
#include "session/verbs/cu_txn.h"
#include "standin_fixture.h"
#include "support/manual_clock.h"
#include "support/peers/tcp_script_peer.h"

namespace {

using qeltest::byteString;
using qeltest::StandInTest;

std::string u32(uint32_t v) {
  return byteString({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF),
                     static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)});
}
std::string u16(uint32_t v) { return byteString({static_cast<int>(v >> 8), static_cast<int>(v & 0xFF)}); }
std::string desc(size_t offset, size_t length) { return u16(offset) + u16(length); }
std::string data(const std::string& bytes) { return u16(4 + bytes.size()) + byteString({0x07, 0xA5}) + bytes; }
std::string id64(uint64_t id) { return u32(static_cast<uint32_t>(id >> 32)) + u32(static_cast<uint32_t>(id)); }

const std::string kFSAddHome = byteString({0x00, 0x28, 0xB0, 0xA5}) + desc(0, 5) + desc(5, 0) +
                               desc(5, 0) + byteString({'/', 0, 0}) + std::string(16, '\0') + "/home";

// ArchIns (0x89, fixed 47) of "/docs/" ll in file space 1 and the class.
std::string archIns(const std::string& ll, uint32_t mgmtClass) {
  const std::string d = "/docs/" + ll;
  return u16(47 + d.size()) + byteString({0x89, 0xA5}) + u32(1) + byteString({0x01}) + desc(0, 6) +
         desc(6, ll.size()) + u32(mgmtClass) + u32(mgmtClass) + desc(0, 0) + desc(0, 0) +
         desc(0, 0) + u32(0) + u32(0) + byteString({0, 0}) + d;
}
// BackIns (0x8D, fixed 43) of "/docs/" ll in file space 1, class 1.
std::string backIns(const std::string& ll) {
  const std::string d = "/docs/" + ll;
  return u16(43 + d.size()) + byteString({0x8D, 0xA5}) + u32(1) + byteString({0x01}) + desc(0, 6) +
         desc(6, ll.size()) + u32(1) + u32(1) + desc(0, 0) + desc(0, 0) + u32(0) + u32(0) +
         byteString({0, 0}) + d;
}
// ObjectDel (0x9A, 30 bytes): version 0, the repository, the id, 16
// reserved bytes.
std::string objectDel(uint8_t repository, uint64_t id) {
  return byteString({0x00, 0x1E, 0x9A, 0xA5, 0x00, repository}) + id64(id) + std::string(16, '\0');
}
// ObjectSignal (extended 0x50000, fixed 38): version 0, the type, the
// list's descriptor, 20 reserved bytes, the ids.
std::string objectSignal(uint8_t type, const std::vector<uint64_t>& ids) {
  std::string list;
  for (uint64_t id : ids) list += id64(id);
  return byteString({0x00, 0x00, 0x08, 0xA5, 0x00, 0x05, 0x00, 0x00}) + u32(38 + list.size()) +
         byteString({0x00, type}) + desc(0, list.size()) + std::string(20, '\0') + list;
}
std::string endTxn(uint8_t vote, uint8_t reason) { return byteString({0x00, 0x06, 0x13, 0xA5, vote, reason}); }
const std::string kCommit = endTxn(1, 0);

constexpr uint64_t kDayMs = 86400ull * 1000;

class StandInRetentionTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    clock_.setWall(1600000000);
  }
  // NODE1 with an archive copy of class STD (30 days, id 1), one of the
  // event-based class EV (10 days, id 2) and a backup version (id 3), each
  // with data.
  void start(const std::string& rights) {
    configure("node NODE1 secret\nclass std archive 30\nclass ev archive 10 event-based\n"
              "txngrouplimit 2\n" + rights);
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    ASSERT_EQ(kCommit, transaction({kFSAddHome}));
    ASSERT_EQ(kCommit, transaction({archIns("std.txt", 1), data("kept"),
                                    archIns("ev.txt", 2), data("event"), backIns("b.txt"),
                                    data("backed up")}));
  }
  // The verbs in one transaction; the server's EndTxn to the vote.
  std::string transaction(const std::vector<std::string>& verbs, uint8_t vote = TXN_VOTE_COMMIT) {
    if (cuBeginTxn(sess) != 0) return "no BeginTxn";
    for (const std::string& v : verbs)
      if (sendVerb(v) != 0) return "send failed";
    uint8_t reason = 0;
    if (cuEndTxn(sess, &vote, &reason) != 0) return "no EndTxn";
    return endTxn(vote, reason);
  }
  // What is stored: archive ids, version ids, and the content files.
  std::vector<uint64_t> archives() {
    std::vector<qelserver::ArchiveRecord> a;
    EXPECT_EQ(0, server->inventory().listArchives("NODE1", &a));
    std::vector<uint64_t> out;
    for (const auto& r : a) out.push_back(r.id);
    return out;
  }
  std::vector<uint64_t> versions() {
    std::vector<qelserver::VersionRecord> a;
    EXPECT_EQ(0, server->inventory().listVersions("NODE1", &a));
    std::vector<uint64_t> out;
    for (const auto& r : a) out.push_back(r.id);
    return out;
  }
  size_t contentFiles() { return contentNames().size(); }
  // A transaction that changes nothing of the stored objects: commits run
  // the expiry.
  void expire() { ASSERT_EQ(kCommit, transaction({kFSAddHome})); }
  qeltest::ManualClock clock_;
};

// Each delete committed, voted abort by the client, and refused without
// the right it needs (abort 107): only the commit changes anything.
TEST_F(StandInRetentionTest, DeletesCommitAbortAndNeedTheirRight) {
  struct Case {
    const char* what;
    const char* rights;
    bool viaBuilder;  // cuArchDel, else ObjectDel's bytes
    uint8_t repository;
    uint64_t id;
    uint8_t vote;
    std::string answer;
    bool gone;
  };
  const std::vector<Case> cases = {
      {"ArchDel", "", true, 10, 1, 1, kCommit, true},
      {"ArchDel voted abort", "", true, 10, 1, 2, endTxn(2, 3), false},
      {"ArchDel without the right", "archdelete no\n", true, 10, 1, 1, endTxn(2, 107), false},
      {"ObjectDel of an archive copy", "", false, 10, 1, 1, kCommit, true},
      {"ObjectDel of a version", "backdelete yes\n", false, 11, 3, 1, kCommit, true},
      {"ObjectDel of a version without the right", "", false, 11, 3, 1, endTxn(2, 107), false},
      {"ObjectDel of an archive copy without the right", "archdelete no\n", false, 10, 2, 1,
       endTxn(2, 107), false},
      {"ObjectDel of nothing", "backdelete yes\n", false, 11, 99, 1, endTxn(2, 104), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (sess != nullptr) sessRelease(&sess);
    server.reset();
    std::remove(dir.file(qelserver::kInventoryFileName).c_str());
    start(c.rights);
    const size_t files = contentFiles();
    std::string answer;
    if (c.viaBuilder) {
      ASSERT_EQ(0, cuBeginTxn(sess));
      ASSERT_EQ(0, cuArchDel(sess, c.id));
      uint8_t vote = c.vote, reason = 0;
      ASSERT_EQ(0, cuEndTxn(sess, &vote, &reason));
      answer = endTxn(vote, reason);
    } else {
      answer = transaction({objectDel(c.repository, c.id)}, c.vote);
    }
    EXPECT_EQ(answer, c.answer);
    const std::vector<uint64_t> a = archives(), v = versions();
    const bool present = std::count(a.begin(), a.end(), c.id) + std::count(v.begin(), v.end(), c.id) > 0;
    EXPECT_EQ(present, !c.gone && c.id != 99);
    EXPECT_EQ(contentFiles(), c.gone ? files - 1 : files);
  }
}

// HOLD keeps a copy past its days and from ArchDel (abort 108); RELEASE
// lets the next commit expire it.
TEST_F(StandInRetentionTest, AHeldCopyNeitherExpiresNorDeletes) {
  start("");
  EXPECT_EQ(kCommit, transaction({objectSignal(2, {1})}));
  EXPECT_EQ(endTxn(2, 108), transaction({objectDel(10, 1)}));
  clock_.advanceMs(31 * kDayMs);
  expire();
  EXPECT_EQ(archives(), (std::vector<uint64_t>{1, 2})) << "held, and EV awaits its event";
  EXPECT_EQ(kCommit, transaction({objectSignal(3, {1})}));
  EXPECT_EQ(archives(), std::vector<uint64_t>{2}) << "released past its days: gone at that commit";
  EXPECT_EQ(contentFiles(), 2u);
}

// An event-based copy keeps until its event and then its days; an event
// for a copy of another group aborts with 109 and changes nothing; the
// second event of a copy does not move its days.
TEST_F(StandInRetentionTest, AnEventBasedCopyCountsItsDaysFromTheEvent) {
  start("");
  clock_.advanceMs(11 * kDayMs);
  expire();
  EXPECT_EQ(archives(), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(endTxn(2, 109), transaction({objectSignal(1, {1, 2})}));
  EXPECT_EQ(kCommit, transaction({objectSignal(1, {2})}));
  clock_.advanceMs(5 * kDayMs);
  EXPECT_EQ(kCommit, transaction({objectSignal(1, {2})}));
  clock_.advanceMs(5 * kDayMs + 1000);
  expire();
  EXPECT_EQ(archives(), std::vector<uint64_t>{1}) << "ten days after the first event";
}

// Signals the stand-in refuses: a type it does not know (abort 113), more
// ids than the group limit (abort 110), ids of nothing (abort 104); a list
// whose length is no multiple of 8 ends the connection. Nothing changes.
TEST_F(StandInRetentionTest, RefusedSignalsChangeNothing) {
  start("");
  EXPECT_EQ(endTxn(2, 113), transaction({objectSignal(4, {1})}));
  EXPECT_EQ(endTxn(2, 110), transaction({objectSignal(2, {1, 2, 1})}));
  EXPECT_EQ(endTxn(2, 104), transaction({objectSignal(2, {1, 77})}));
  std::string bad = objectSignal(2, {1});
  bad[17] = 7;  // the list's length
  bad.resize(bad.size() - 1);
  bad[11] = static_cast<char>(bad.size());
  ASSERT_EQ(0, cuBeginTxn(sess));
  ASSERT_EQ(0, sendVerb(bad));
  EXPECT_EQ(receiveVerb(), "");
  EXPECT_EQ(stopServer().refusedVerbs, 1);
  std::vector<qelserver::ArchiveRecord> a;
  EXPECT_EQ(0, server->inventory().open(dir.path()));
  ASSERT_EQ(0, server->inventory().listArchives("NODE1", &a));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_FALSE(a[0].held);
  EXPECT_FALSE(a[1].retentionInitiated);
}

// An inventory of layout 4 (no keys, no retention marks, no restores) is
// brought to layout 5 in place: its copies and versions keep their data,
// a copy counts as running its days, unheld, and holds and restores work.
TEST_F(StandInRetentionTest, ALayout4InventoryIsUpgraded) {
  start("");
  sessRelease(&sess);
  stopServer();
  server->inventory().close();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(dir.file(qelserver::kInventoryFileName).c_str(), &db));
    EXPECT_EQ(SQLITE_OK,
              sqlite3_exec(db,
                           "DROP TABLE group_members; ALTER TABLE versions DROP COLUMN leader;"
                           " ALTER TABLE versions DROP COLUMN group_type;"
                           " ALTER TABLE versions DROP COLUMN sealed_key;"
                           " ALTER TABLE archives DROP COLUMN sealed_key;"
                           " ALTER TABLE archives DROP COLUMN event_based;"
                           " ALTER TABLE archives DROP COLUMN retention_initiated;"
                           " ALTER TABLE archives DROP COLUMN held;"
                           " DROP TABLE restores; PRAGMA user_version = 4;",
                           nullptr, nullptr, nullptr));
    sqlite3_close(db);
  }
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  std::vector<qelserver::ArchiveRecord> a;
  ASSERT_EQ(0, server->inventory().listArchives("NODE1", &a));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_TRUE(a[1].retentionInitiated) << "a copy of layout 4 runs its days";
  EXPECT_FALSE(a[1].eventBased);
  EXPECT_FALSE(a[0].held);
  EXPECT_EQ(storedData(a[0].content), "kept");
  EXPECT_EQ(kCommit, transaction({objectSignal(2, {1})}));
  EXPECT_EQ(endTxn(2, 108), transaction({objectDel(10, 1)}));
  qelserver::RestoreRecord r;
  r.node = "NODE1";
  EXPECT_EQ(0, server->inventory().addRestore(&r));
  EXPECT_EQ(r.sessionNum, 1u);
}

}  // namespace
