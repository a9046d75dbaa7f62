// File spaces and backup transactions against the stand-in, over the
// client's real session after the real sign-on: the verbs are written here
// byte by byte (each field named), the client's own transaction verbs
// (cuBeginTxn, cuEndTxn) open and close the transactions, and the answers
// are compared with bytes worked out by hand. What a transaction commits is
// read back from the inventory and the content files; what an abort, a
// dropped connection or a refused verb leaves is checked to be nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/clock.h"
#include "session/signon/cu_signon.h"
#include "session/verbs/cu_txn.h"
#include "standin_fixture.h"
#include "support/faulty_file_system.h"
#include "support/manual_clock.h"
#include "support/peers/tcp_script_peer.h"
#include "support/server/server_transaction.h"

namespace {

using qeltest::byteString;
using qeltest::StandInTest;
using qeltest::verbHex;

std::string u32(uint32_t v) {
  return byteString({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF),
                     static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)});
}
std::string u16(uint32_t v) { return byteString({static_cast<int>(v >> 8), static_cast<int>(v & 0xFF)}); }
// A descriptor: offset into the data area, length.
std::string desc(size_t offset, size_t length) { return u16(offset) + u16(length); }

// FSAdd of "/home", type "EXT4", an 8-byte information block, delimiter
// '/', code page 0, occupancy 0x100000002 and capacity 0x300000004.
const std::string kInfo = byteString({0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x02, 0x03});
const std::string kFSAddHome =
    byteString({0x00, 0x34, 0xB0, 0xA5}) +  // length 52, FSAdd, magic
    byteString({0x00, 0x00, 0x00, 0x05}) +  // fsName: offset 0, 5 bytes
    byteString({0x00, 0x05, 0x00, 0x04}) +  // fsType: offset 5, 4 bytes
    byteString({0x00, 0x09, 0x00, 0x08}) +  // fsInfo: offset 9, 8 bytes
    byteString({0x2F}) +                    // dirDelimiter '/'
    byteString({0x00, 0x00}) +              // codePage
    byteString({0, 0, 0, 1, 0, 0, 0, 2}) +  // occupancyHi, occupancyLo
    byteString({0, 0, 0, 3, 0, 0, 0, 4}) +  // capacityHi, capacityLo
    "/home" + "EXT4" + kInfo;               // the data area

// FSQry for every file space: no node, the pattern "*" encoded.
const std::string kFSQryAll = byteString({0x00, 0x0D, 0xB3, 0xA5,   // length 13, FSQry
                                          0x00, 0x00, 0x00, 0x00,   // node: none
                                          0x00, 0x00, 0x00, 0x01,   // fsName: 1 byte
                                          0x18});                   // '*' as the wire has it

// The answer for "/home" as the first file space of the node.
const std::string kFSQryRespHome =
    byteString({0x00, 0x5D, 0xB5, 0xA5}) +  // length 93, FSQryRespEnhanced
    byteString({0x00, 0x00, 0x00, 0x05}) +  // fsName: offset 0, 5 bytes
    byteString({0x00, 0x00, 0x00, 0x01}) +  // fsID 1
    byteString({0x00, 0x05, 0x00, 0x04}) +  // fsType: offset 5, 4 bytes
    byteString({0x00, 0x09, 0x00, 0x08}) +  // fsInfo: offset 9, 8 bytes
    byteString({0x2F, 0x00, 0x00}) +        // dirDelimiter, codePage
    std::string(14, '\0') +                 // backStartDate, backCompleteDate: none
    byteString({0, 0, 0, 1, 0, 0, 0, 2}) +  // occupancy
    byteString({0, 0, 0, 3, 0, 0, 0, 4}) +  // capacity
    std::string(7, '\0') + byteString({0x00}) +  // incrImageDate, fsRenameState
    std::string(7, '\0') +                  // deletionDate
    byteString({0, 0, 0, 0, 0, 0, 0, 0}) +  // maxPathLength, objectCount
    "/home" + "EXT4" + kInfo;

// The server's EndTxn: commit, and abort with a reason.
std::string endTxn(uint8_t vote, uint8_t reason) { return byteString({0x00, 0x06, 0x13, 0xA5, vote, reason}); }

// BackIns (0x8D, fixed 43) of "/docs/" "a.txt" in file space 1, class 1,
// copy group 1, owner "ann", object info 01 02 03 04, estimate 1,024.
const std::string kBackInsA =
    byteString({0x00, 0x3D, 0x8D, 0xA5}) +  // length 61, BackIns
    byteString({0x00, 0x00, 0x00, 0x01}) +  // fsID 1
    byteString({0x01}) +                    // objType FILE
    byteString({0x00, 0x00, 0x00, 0x06}) +  // hl: offset 0, 6 bytes
    byteString({0x00, 0x06, 0x00, 0x05}) +  // ll: offset 6, 5 bytes
    byteString({0x00, 0x00, 0x00, 0x01}) +  // copyGroup 1
    byteString({0x00, 0x00, 0x00, 0x01}) +  // mgmtClass 1
    byteString({0x00, 0x0B, 0x00, 0x03}) +  // owner: offset 11, 3 bytes
    byteString({0x00, 0x0E, 0x00, 0x04}) +  // objInfo: offset 14, 4 bytes
    byteString({0, 0, 0, 0, 0, 0, 0x04, 0x00}) +  // sizeEstimateHi, Lo
    byteString({0x00, 0x00}) +              // spaceWait, mountWait
    "/docs/" + "a.txt" + "ann" + byteString({1, 2, 3, 4});

// BackIns of another object, field by field as kBackInsA.
std::string backIns(uint32_t fsID, const std::string& hl, const std::string& ll,
                    uint32_t mgmtClass = 1) {
  const std::string data = hl + ll;
  return u16(43 + data.size()) + byteString({0x8D, 0xA5}) + u32(fsID) + byteString({0x01}) +
         desc(0, hl.size()) + desc(hl.size(), ll.size()) + u32(1) + u32(mgmtClass) +
         desc(0, 0) + desc(0, 0) + u32(0) + u32(100) + byteString({0, 0}) + data;
}

// BackInsNorm (0x8F, fixed 66) naming the file space "/home" and class
// "STANDARD" (node, platform and domain left out), of "/n/" "x".
const std::string kBackInsNormX =
    byteString({0x00, 0x53, 0x8F, 0xA5}) +  // length 83, BackInsNorm
    byteString({0x00}) +                    // version 0
    desc(0, 0) + desc(0, 0) + desc(0, 0) +  // nodeName, platform, domainName
    desc(0, 5) +                            // fsName "/home"
    byteString({0x01}) +                    // objType FILE
    desc(5, 3) + desc(8, 1) +               // hl "/n/", ll "x"
    desc(9, 0) + desc(9, 8) +               // copyGroupName none, mgmtClassName
    desc(17, 0) + desc(17, 0) +             // owner, objInfo
    u32(0) + u32(0) +                       // sizeEstimate
    std::string(7, '\0') +                  // backupDate
    byteString({0x00, 0x00}) +              // spaceWait, mountWait
    std::string(3, '\0') +                  // 63 to 65: no field
    "/home" + "/n/" + "x" + "STANDARD";

// A Data verb (4-byte header) and an ExtData verb (12-byte header).
std::string data(const std::string& bytes) {
  return u16(4 + bytes.size()) + byteString({0x07, 0xA5}) + bytes;
}
std::string extData(const std::string& bytes) {
  return byteString({0x00, 0x00, 0x08, 0xA5}) + u32(0x100) + u32(12 + bytes.size()) + bytes;
}

// BackDel (0x8C, fixed 21) of an object of file space 1.
std::string backDel(const std::string& hl, const std::string& ll) {
  return u16(21 + hl.size() + ll.size()) + byteString({0x8C, 0xA5}) + u32(1) + byteString({1}) +
         desc(0, hl.size()) + desc(hl.size(), ll.size()) + u32(1) + hl + ll;
}

// BackUpd (0x91, fixed 31) of an object of file space 1, copy group 1:
// the action bits (1 the owner, 2 the object information) and the new
// owner and object information.
std::string backUpd(const std::string& hl, const std::string& ll, uint16_t action, const std::string& owner,
                    const std::string& objInfo) {
  const size_t names = hl.size() + ll.size();
  return u16(31 + names + owner.size() + objInfo.size()) + byteString({0x91, 0xA5}) + u32(1) +
         byteString({1}) + desc(0, hl.size()) + desc(hl.size(), ll.size()) + u32(1) + u16(action) +
         desc(names, owner.size()) + desc(names + owner.size(), objInfo.size()) + hl + ll + owner + objInfo;
}

class StandInTxnTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    configure("node NODE1 secret\n");
  }
  void signOnNode1() { ASSERT_EQ(0, signOn(u"NODE1", "secret")); }
  // BeginTxn, the verbs, EndTxn with the client's vote: the server's vote
  // and reason as one EndTxn's bytes (empty when the exchange failed).
  std::string transaction(const std::vector<std::string>& verbs, uint8_t vote = TXN_VOTE_COMMIT) {
    if (cuBeginTxn(sess) != 0) return "";
    for (const std::string& v : verbs)
      if (sendVerb(v) != 0) return "";
    uint8_t reason = 0;
    if (cuEndTxn(sess, &vote, &reason) != 0) return "";
    return endTxn(vote, reason);
  }
  void registerHome() { ASSERT_EQ(endTxn(1, 0), transaction({kFSAddHome})); }
  std::string contentFile(const qelserver::VersionRecord& v) {
    return storedData(v.content);
  }
};

TEST_F(StandInTxnTest, FileSpacesAreRegisteredQueriedUpdatedAndDeleted) {
  startServer();
  signOnNode1();
  registerHome();
  ASSERT_EQ(0, cuBeginTxn(sess));
  ASSERT_EQ(0, sendVerb(kFSQryAll));
  EXPECT_EQ(verbHex(kFSQryRespHome), verbHex(receiveVerb()));
  EXPECT_EQ(verbHex(endTxn(1, 0)), verbHex(receiveVerb())) << "the list's end";

  // Registering the name again keeps the first record.
  ASSERT_EQ(endTxn(1, 0), transaction({kFSAddHome}));
  // FSUpd (0xB1, fixed 39) of file space 1: new type "XFS" and occupancy
  // 9 (bits 0x0002 and 0x0020); the capacity given but not asked for.
  const std::string upd = byteString({0x00, 0x2A, 0xB1, 0xA5}) + u32(1) + u16(0x0022) +
                          desc(0, 0) + desc(0, 3) + desc(3, 0) + byteString({0x2F}) + u32(0) +
                          u32(9) + u32(0) + u32(77) + "XFS";
  ASSERT_EQ(endTxn(1, 0), transaction({upd}));
  // Patterns: "/h*" finds it, "/x?" does not (the list's end then says 2).
  const std::string queryH = byteString({0x00, 0x0F, 0xB3, 0xA5}) + desc(0, 0) + desc(0, 3) +
                             "/h" + byteString({0x18});
  const std::string queryX = byteString({0x00, 0x0F, 0xB3, 0xA5}) + desc(0, 0) + desc(0, 3) +
                             "/x" + byteString({0x19});
  ASSERT_EQ(0, cuBeginTxn(sess));
  ASSERT_EQ(0, sendVerb(queryH));
  const std::string resp = receiveVerb();
  ASSERT_GE(resp.size(), 76u);
  EXPECT_EQ(verbHex(resp.substr(37, 8)), verbHex(byteString({0, 0, 0, 0, 0, 0, 0, 9})));
  EXPECT_EQ(verbHex(resp.substr(45, 8)), verbHex(byteString({0, 0, 0, 3, 0, 0, 0, 4})))
      << "capacity unchanged";
  EXPECT_EQ(resp.substr(76 + 5, 3), "XFS");
  EXPECT_EQ(verbHex(endTxn(1, 0)), verbHex(receiveVerb()));
  ASSERT_EQ(0, cuBeginTxn(sess));
  ASSERT_EQ(0, sendVerb(queryX));
  EXPECT_EQ(verbHex(endTxn(2, 2)), verbHex(receiveVerb())) << "nothing matched";

  // FSDel (0xB2, fixed 9) of file space 1, repository 11 (backup).
  const std::string del = byteString({0x00, 0x09, 0xB2, 0xA5}) + u32(1) + byteString({11});
  ASSERT_EQ(endTxn(1, 0), transaction({del}));
  ASSERT_EQ(0, cuBeginTxn(sess));
  ASSERT_EQ(0, sendVerb(kFSQryAll));
  EXPECT_EQ(verbHex(endTxn(2, 2)), verbHex(receiveVerb()));
  sessClose(sess);
  stopServer();
  EXPECT_TRUE(fileSpacesAfterStop("NODE1").empty());
}

// A transaction of a few objects with data commits them with their object
// info and their data in content files named by their ids; a restart on
// the directory keeps all of it.
TEST_F(StandInTxnTest, ABackupTransactionCommitsObjectsWithTheirData) {
  startServer();
  signOnNode1();
  registerHome();
  const std::string big(40000, 'z');  // more than one basic verb holds
  ASSERT_EQ(endTxn(1, 0), transaction({kBackInsA, data("hello "), data("world"),
                                       backIns(1, "/docs/", "b.txt"), extData(big),
                                       backIns(1, "/docs/", "empty"), kBackInsNormX, data("x!")}));
  sessClose(sess);
  for (int restart = 0; restart < 2; ++restart) {
    SCOPED_TRACE(restart == 0 ? "as committed" : "after a restart");
    stopServer();
    const std::vector<qelserver::VersionRecord> v = versionsAfterStop("NODE1");
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].hl, u"/docs/");
    EXPECT_EQ(v[0].ll, u"a.txt");
    EXPECT_EQ(v[0].owner, u"ann");
    EXPECT_EQ(v[0].objType, 1);
    EXPECT_EQ(v[0].fsID, 1u);
    EXPECT_EQ(v[0].mgmtClass, 1u);
    EXPECT_EQ(v[0].sizeEstimate, 1024u);
    EXPECT_EQ(verbHex(v[0].objInfo), verbHex(byteString({1, 2, 3, 4})));
    EXPECT_EQ(v[0].state, qelserver::kStateActive);
    qelserver::ContentExtent first, second;
    ASSERT_TRUE(qelserver::parseContent(v[0].content, &first)) << v[0].content;
    ASSERT_TRUE(qelserver::parseContent(v[1].content, &second)) << v[1].content;
    EXPECT_EQ(first.length, 11u);
    EXPECT_EQ(second.pack, first.pack) << "one transaction's data in one pack";
    EXPECT_EQ(second.offset, first.offset + first.length);
    EXPECT_EQ(contentFile(v[0]), "hello world");
    EXPECT_EQ(contentFile(v[1]), big);
    EXPECT_EQ(v[2].ll, u"empty");
    EXPECT_EQ(v[2].content, "") << "no data, no content file";
    EXPECT_EQ(v[3].hl, u"/n/");
    EXPECT_EQ(v[3].mgmtClass, 1u) << "bound to STANDARD by name";
    EXPECT_EQ(contentFile(v[3]), "x!");
    EXPECT_EQ(contentNames().size(), 3u);
    startServer();
  }
}

// Nothing of an aborted transaction stays: the client's abort vote, a
// connection dropped in the middle, a content file that cannot be written.
TEST_F(StandInTxnTest, AnAbortedTransactionLeavesNothing) {
  startServer();
  signOnNode1();
  registerHome();
  EXPECT_EQ(endTxn(2, 3), transaction({kBackInsA, data("hello")}, TXN_VOTE_ABORT));
  // Dropped after the data: the server finds the connection gone.
  ASSERT_EQ(0, cuBeginTxn(sess));
  ASSERT_EQ(0, sendVerb(kBackInsA));
  ASSERT_EQ(0, sendVerb(data("half of it")));
  sessForceShutdown(sess);
  sessRelease(&sess);
  {
    // A full disk under the content directory.
    qeltest::FaultyFileSystem faulty;
    faulty.fullDiskAfter(4);
    signOnNode1();
    EXPECT_EQ(endTxn(2, qelserver::kReasonStoreFailed),
              transaction({kBackInsA, data("more than four bytes")}));
    sessClose(sess);
    const qelserver::ServerCounts n = stopServer();
    EXPECT_EQ(n.aborts, 2);
  }
  EXPECT_TRUE(versionsAfterStop("NODE1").empty());
  EXPECT_TRUE(contentNames().empty());
}

// BackUpd rewrites the active version's owner and object information,
// each only when its action bit is set; an object not stored aborts.
TEST_F(StandInTxnTest, AnUpdateRewritesTheActiveVersion) {
  startServer();
  signOnNode1();
  registerHome();
  ASSERT_EQ(endTxn(1, 0), transaction({kBackInsA}));
  EXPECT_EQ(endTxn(1, 0), transaction({backUpd("/docs/", "a.txt", 2, "eve", byteString({9, 8, 7}))}));
  EXPECT_EQ(endTxn(1, 0), transaction({backUpd("/docs/", "a.txt", 1, "bob", byteString({5}))}));
  EXPECT_EQ(endTxn(2, qelserver::kReasonNoMatch), transaction({backUpd("/docs/", "b.txt", 2, "", byteString({1}))}));
  sessClose(sess);
  stopServer();
  const std::vector<qelserver::VersionRecord> v = versionsAfterStop("NODE1");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].objInfo, byteString({9, 8, 7}));
  EXPECT_EQ(v[0].owner, u"bob");
  EXPECT_EQ(v[0].state, qelserver::kStateActive);
}

// Versions as the copy group keeps them: a class of 2 versions keeps the
// active one and one inactive one, the oldest goes with its content; a
// deleted file keeps its deleted-versions (here 1), and once the only
// version is older than retain-only days it goes too.
TEST_F(StandInTxnTest, VersionLimitsExpireTheOldestVersions) {
  qeltest::ManualClock clock;
  configure("node NODE1 secret\nclass STANDARD versions 2 deleted-versions 1 retain-only 5\n");
  startServer();
  signOnNode1();
  registerHome();
  for (const char* text : {"one", "two", "three"}) {
    clock.advanceMs(1000);
    ASSERT_EQ(endTxn(1, 0), transaction({kBackInsA, data(text)}));
  }
  sessClose(sess);
  stopServer();
  std::vector<qelserver::VersionRecord> v = versionsAfterStop("NODE1");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(contentFile(v[0]), "two");
  EXPECT_EQ(v[0].state, qelserver::kStateInactive);
  EXPECT_EQ(v[0].deactivated, v[1].inserted);
  EXPECT_EQ(contentFile(v[1]), "three");
  EXPECT_EQ(v[1].state, qelserver::kStateActive);
  EXPECT_EQ(contentNames().size(), 2u);

  startServer();
  signOnNode1();
  ASSERT_EQ(endTxn(1, 0), transaction({backDel("/docs/", "a.txt")}));
  v.clear();
  ASSERT_EQ(0, server->inventory().listVersions("NODE1", &v));
  ASSERT_EQ(v.size(), 1u) << "one version of a deleted file";
  EXPECT_EQ(contentFile(v[0]), "three");
  clock.advanceMs(6ull * 86400 * 1000);
  ASSERT_EQ(endTxn(1, 0), transaction({backIns(1, "/docs/", "other")}));
  sessClose(sess);
  stopServer();
  v = versionsAfterStop("NODE1");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].ll, u"other");
  EXPECT_TRUE(contentNames().empty());
}

// An object sent again in the transaction that first stores it: each
// insert after the first makes the one before inactive, and the copy
// group's limit applies to them at the commit as to versions stored
// before.
TEST_F(StandInTxnTest, AnObjectSentAgainInItsFirstTransactionKeepsTheVersionsLimit) {
  configure("node NODE1 secret\nclass STANDARD versions 2\n");
  startServer();
  signOnNode1();
  registerHome();
  ASSERT_EQ(endTxn(1, 0), transaction({kBackInsA, data("one"), kBackInsA, data("two"), kBackInsA,
                                       data("three")}));
  sessClose(sess);
  stopServer();
  const std::vector<qelserver::VersionRecord> v = versionsAfterStop("NODE1");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(contentFile(v[0]), "two");
  EXPECT_EQ(v[0].state, qelserver::kStateInactive);
  EXPECT_EQ(contentFile(v[1]), "three");
  EXPECT_EQ(v[1].state, qelserver::kStateActive);
  EXPECT_EQ(contentNames().size(), 2u) << "the first version's data let go";
}

// A file space deleted (by another session) while a transaction is
// sending objects into it, after the server took the transaction's first
// insert into it: the transaction aborts with reason 104 at its end and
// leaves nothing stored.
TEST_F(StandInTxnTest, AFileSpaceDeletedWhileATransactionSendsIntoItAbortsTheTransaction) {
  startServer();
  signOnNode1();
  registerHome();
  ASSERT_EQ(0, cuBeginTxn(sess));
  ASSERT_EQ(0, sendVerb(kBackInsA));
  ASSERT_EQ(0, sendVerb(data("before the delete")));
  ASSERT_EQ(0, cuConfirm(sess)) << "the server has taken the verbs before it";
  {
    qelserver::Inventory& inv = server->inventory();
    qelserver::Transaction del(inv.contentStore());
    del.add(qelserver::TxnFsDel{1});
    ASSERT_EQ(0, inv.commit("NODE1", &del, server->config(), host::wallMicros()));
  }
  ASSERT_EQ(0, sendVerb(backIns(1, "/docs/", "b.txt")));
  ASSERT_EQ(0, sendVerb(data("after the delete")));
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  ASSERT_EQ(0, cuEndTxn(sess, &vote, &reason));
  EXPECT_EQ(vote, TXN_VOTE_ABORT);
  EXPECT_EQ(reason, qelserver::kReasonNoFileSpace);
  sessClose(sess);
  stopServer();
  EXPECT_TRUE(versionsAfterStop("NODE1").empty());
  EXPECT_TRUE(contentNames().empty()) << "no data of the aborted transaction left";
}

// The server's log of committed changes: each connection's changes in
// the order they went in, with the verb, the file space's name and the
// object's names; an aborted transaction (the client's vote or the
// server's) logs nothing. An expiry (BackDel) deactivates the active
// version and keeps it as the deleted-versions limit says.
TEST_F(StandInTxnTest, CommittedChangesAreLoggedPerConnection) {
  configure("node NODE1 secret\nfault abort-txn 17 1\n");
  startServer();
  signOnNode1();
  EXPECT_EQ(endTxn(2, 17), transaction({kFSAddHome})) << "aborted by the fault";
  registerHome();
  ASSERT_EQ(endTxn(1, 0), transaction({kBackInsA, data("hello"), kBackInsNormX}));
  EXPECT_EQ(endTxn(2, 3), transaction({backIns(1, "/docs/", "gone")}, TXN_VOTE_ABORT));
  signOnNode1();  // a second connection
  ASSERT_EQ(endTxn(1, 0), transaction({backDel("/docs/", "a.txt")}));
  ASSERT_EQ(endTxn(1, 0), transaction({backDel("/docs/", "never-stored")}));

  const std::vector<qelserver::ConnectionChanges> log = server->committedChanges();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].connection, log[1].connection);
  std::vector<std::string> first, second;
  for (const auto& c : log[0].changes) first.push_back(qelserver::describe(c));
  for (const auto& c : log[1].changes) second.push_back(qelserver::describe(c));
  EXPECT_EQ(first, (std::vector<std::string>{"FSAdd /home", "BackIns /home /docs/ a.txt",
                                              "BackIns /home /n/ x"}));
  EXPECT_EQ(second, (std::vector<std::string>{"BackDel /home /docs/ a.txt",
                                               "BackDel /home /docs/ never-stored"}));
  EXPECT_EQ(log[1].changes[0].objType, 1);

  std::vector<qelserver::VersionRecord> v;
  ASSERT_EQ(0, server->inventory().listVersions("NODE1", &v));
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].ll, u"a.txt");
  EXPECT_EQ(v[0].state, qelserver::kStateInactive) << "expired, not removed";
  EXPECT_NE(v[0].deactivated, 0);
  EXPECT_EQ(contentFile(v[0]), "hello");
  EXPECT_EQ(v[1].state, qelserver::kStateActive);

  server->clearCommittedChanges();
  EXPECT_TRUE(server->committedChanges().empty());
  ASSERT_EQ(endTxn(1, 0), transaction({backIns(1, "/docs/", "new")}));
  ASSERT_EQ(server->committedChanges().size(), 1u);
  EXPECT_EQ(qelserver::describe(server->committedChanges()[0].changes.at(0)), "BackIns /home /docs/ new");
}

// With deleted-versions 0 an expired file keeps no version at all, and an
// expiry leaves the other objects of its directory alone.
TEST_F(StandInTxnTest, AnExpiryKeepsTheDeletedVersionsLimit) {
  configure("node NODE1 secret\nclass STANDARD versions 3 deleted-versions 0\n");
  startServer();
  signOnNode1();
  registerHome();
  ASSERT_EQ(endTxn(1, 0), transaction({kBackInsA, data("one"), backIns(1, "/docs/", "b")}));
  ASSERT_EQ(endTxn(1, 0), transaction({kBackInsA, data("two")}));
  ASSERT_EQ(endTxn(1, 0), transaction({backDel("/docs/", "a.txt")}));
  std::vector<qelserver::VersionRecord> v;
  ASSERT_EQ(0, server->inventory().listVersions("NODE1", &v));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].ll, u"b");
  EXPECT_EQ(v[0].state, qelserver::kStateActive);
  sessClose(sess);
  stopServer();
  EXPECT_EQ(contentNames().size(), 0u) << "the expired versions' data went with them";
}

// Scripted faults: the server votes abort with the configured reason on
// the first transaction (nothing of it stays) and commits the next; a
// delayed answer waits on the server's clock.
TEST_F(StandInTxnTest, ScriptedFaultsAbortATransactionAndDelayAnAnswer) {
  qeltest::ManualClock clock;
  configure("node NODE1 secret\nfault abort-txn 17 1\nfault delay 0x18 2500\n");
  startServer();
  signOnNode1();
  EXPECT_EQ(endTxn(2, 17), transaction({kFSAddHome})) << "aborted by the fault";
  EXPECT_EQ(endTxn(1, 0), transaction({kFSAddHome}));
  const uint64_t before = clock.sleptMicros();
  EXPECT_EQ(0, cuPing(sess));
  EXPECT_EQ(clock.sleptMicros() - before, 2'500'000u);
  ASSERT_EQ(endTxn(1, 0), transaction({kBackInsA, data("kept")}));
  sessClose(sess);
  const qelserver::ServerCounts n = stopServer();
  EXPECT_EQ(n.aborts, 1);
  EXPECT_EQ(n.commits, 2);
  const std::vector<qelserver::VersionRecord> v = versionsAfterStop("NODE1");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(contentFile(v[0]), "kept");
}

// Inside a transaction a verb it cannot take dooms it: the EndTxn answers
// abort with the reason and nothing of the transaction stays.
TEST_F(StandInTxnTest, AVerbTheTransactionCannotTakeAbortsIt) {
  struct Case {
    const char* what;
    std::vector<std::string> verbs;
    uint8_t reason;
  } cases[] = {
      {"data before its insert", {data("orphan"), kBackInsA}, qelserver::kReasonProtocol},
      {"data after a delete", {backDel("/docs/", "a.txt"), data("x")}, qelserver::kReasonProtocol},
      {"a file space not registered", {backIns(7, "/d/", "f"), data("x")},
       qelserver::kReasonNoFileSpace},
      {"a file space not registered, by name",
       {byteString({0x00, 0x53, 0x8F, 0xA5}) + kBackInsNormX.substr(4, 13) + desc(0, 5) +
        kBackInsNormX.substr(21, 45) + "/nope" + "/n/" + "x" + "STANDARD"},
       qelserver::kReasonNoFileSpace},
      {"an update of a file space not registered",
       {byteString({0x00, 0x27, 0xB1, 0xA5}) + u32(5) + u16(0x0020) + std::string(29, '\0')},
       qelserver::kReasonNoFileSpace},
      {"an FSAdd without a name", {byteString({0x00, 0x23, 0xB0, 0xA5}) + std::string(31, '\0')},
       qelserver::kReasonProtocol},
      {"a normalised insert naming another domain",
       {byteString({0x00, 0x58, 0x8F, 0xA5, 0x00}) +  // length 88, BackInsNorm, version 0
        desc(0, 0) + desc(0, 0) + desc(0, 5) +       // nodeName, platform, domainName "OTHER"
        desc(5, 5) + byteString({0x01}) +            // fsName "/home", objType
        desc(10, 3) + desc(13, 1) +                  // hl "/n/", ll "x"
        desc(14, 0) + desc(14, 8) +                  // copyGroupName none, mgmtClassName
        desc(22, 0) + desc(22, 0) + std::string(20, '\0') +  // owner, objInfo, 46 to 65
        "OTHER" + "/home" + "/n/" + "x" + "STANDARD"},
       qelserver::kReasonPolicyMismatch},
      {"a normalised insert naming another copy group",
       {byteString({0x00, 0x5A, 0x8F, 0xA5, 0x00}) +  // length 90, BackInsNorm, version 0
        desc(0, 0) + desc(0, 0) + desc(0, 0) +       // nodeName, platform, domainName
        desc(0, 5) + byteString({0x01}) +            // fsName "/home", objType
        desc(5, 3) + desc(8, 1) +                    // hl "/n/", ll "x"
        desc(9, 7) + desc(16, 8) +                   // copyGroupName "BACKUP2", mgmtClassName
        desc(24, 0) + desc(24, 0) + std::string(20, '\0') +  // owner, objInfo, 46 to 65
        "/home" + "/n/" + "x" + "BACKUP2" + "STANDARD"},
       qelserver::kReasonPolicyMismatch},
  };
  startServer();
  signOnNode1();
  registerHome();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> verbs = c.verbs;
    verbs.push_back(backIns(1, "/docs/", "after"));
    EXPECT_EQ(verbHex(endTxn(2, c.reason)), verbHex(transaction(verbs)));
  }
  EXPECT_EQ(0, cuPing(sess)) << "the session goes on";
  sessClose(sess);
  stopServer();
  EXPECT_TRUE(versionsAfterStop("NODE1").empty());
  EXPECT_TRUE(contentNames().empty());
  const std::vector<qelserver::FileSpaceRecord> fs = fileSpacesAfterStop("NODE1");
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].occupancy, 0x100000002u) << "the update was not applied";
}

// Outside a transaction (or where a new one cannot begin) a transaction's
// verb is a protocol violation: the connection ends unanswered and nothing
// changes.
TEST_F(StandInTxnTest, TransactionVerbsOutOfOrderEndTheConnection) {
  enum Before { kNothing, kBeginTxn, kAChange };
  struct Case {
    const char* what;
    Before before;
    std::string bad;
  } cases[] = {
      {"an insert outside a transaction", kNothing, kBackInsA},
      {"data outside a transaction", kNothing, data("x")},
      {"FSAdd outside a transaction", kNothing, kFSAddHome},
      {"EndTxn outside a transaction", kNothing, byteString({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00})},
      {"AuthDel outside a transaction", kNothing, byteString({0x00, 0x08, 0x03, 0xA5, 0, 0, 0, 1})},
      {"BeginTxn inside a transaction", kAChange, byteString({0x00, 0x04, 0x12, 0xA5})},
      {"a query in a transaction with changes", kAChange, kFSQryAll},
      // OpenReg (0xDD, fixed 12) of password "PW", no contact, in a
      // session that signed on as the node.
      {"OpenReg outside a registration session", kBeginTxn,
       byteString({0x00, 0x0E, 0xDD, 0xA5, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 'P', 'W'})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startServer();
    signOnNode1();
    if (c.before != kNothing) {
      ASSERT_EQ(0, cuBeginTxn(sess));
    }
    if (c.before == kAChange) {
      ASSERT_EQ(0, sendVerb(kFSAddHome));
    }
    ASSERT_EQ(0, sendVerb(c.bad));
    EXPECT_EQ(receiveVerb(), "") << "no answer, the connection ended";
    sessRelease(&sess);
    const qelserver::ServerCounts n = stopServer();
    EXPECT_EQ(n.refusedVerbs, 1);
    EXPECT_EQ(n.commits, 0);
    EXPECT_TRUE(fileSpacesAfterStop("NODE1").empty());
    EXPECT_TRUE(contentNames().empty());
  }
}

}  // namespace
