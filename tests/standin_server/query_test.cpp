// Backup queries against the stand-in over the client's real session: the
// versions a transaction committed come back with their attribute blocks
// as stored, in BackQryRespEnhanced3 (compared with bytes worked out by
// hand) and BackActiveQryResp, chosen by names, state and point in time,
// and the same after a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/verbs/cu_txn.h"
#include "standin_fixture.h"
#include "support/manual_clock.h"
#include "support/peers/tcp_script_peer.h"

namespace {

using qeltest::byteString;
using qeltest::StandInTest;
using qeltest::verbHex;

std::string u16(uint32_t v) { return byteString({static_cast<int>(v >> 8), static_cast<int>(v & 0xFF)}); }
std::string u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }
std::string desc(size_t offset, size_t length) { return u16(offset) + u16(length); }

// An attribute block as a client writes it: major 7, minor 9, the
// dependent part at 22 of 4 bytes, operating system 22, file system 1,
// client type 1, size 11, type word 1 (file), no flags, build 34, level 0;
// the dependent part; a 1-byte case map for hl and one for ll.
const std::string kBlock = byteString({0x07, 0x09, 0x16, 0x00, 0x04,  // versions, dep offset, length
                                       0x16, 0x01, 0x01,              // os, fs, client type
                                       0, 0, 0, 0, 0, 0, 0, 0x0B,     // size hi, lo
                                       0x00, 0x01, 0x00, 0x00,        // type word, flag bytes
                                       0x22, 0x00,                    // build, level
                                       0xA1, 0xA2, 0xA3, 0xA4,        // dependent part
                                       0x01, 0x00, 0x00});            // case maps

// FSAdd of "/home" (no type, no information block).
const std::string kFSAddHome = byteString({0x00, 0x28, 0xB0, 0xA5}) + desc(0, 5) + desc(5, 0) +
                               desc(5, 0) + byteString({0x2F, 0, 0}) + std::string(16, '\0') +
                               "/home";

// BackIns (0x8D) of "/docs/" "a.txt", owner "ann", the block above.
std::string backInsA() {
  const std::string data = std::string("/docs/") + "a.txt" + "ann" + kBlock;
  return u16(43 + data.size()) + byteString({0x8D, 0xA5}) + u32(1) + byteString({1}) +
         desc(0, 6) + desc(6, 5) + u32(1) + u32(1) + desc(11, 3) + desc(14, kBlock.size()) +
         u32(0) + u32(1024) + byteString({0, 0}) + data;
}

std::string data(const std::string& bytes) { return u16(4 + bytes.size()) + byteString({0x07, 0xA5}) + bytes; }

// BackQry (0x47, fixed 43) of file space 1, any type, hl "/docs/", ll and
// owner "*" (0x18), the state and point in time given.
std::string backQry(uint8_t state, const std::string& pit = std::string(7, '\0'),
                    const std::string& ll = byteString({0x18})) {
  return u16(43 + 6 + ll.size() + 1) + byteString({0x47, 0xA5}) +  // length, BackQry
         desc(0, 0) + u32(1) + byteString({0xFF}) +                // node, fsID, objType
         desc(0, 6) + desc(6, ll.size()) + u32(1) + u32(1) +       // hl, ll, groups
         desc(6 + ll.size(), 1) + byteString({state, 0, 0}) + pit +  // owner, state, ordering
         "/docs/" + ll + byteString({0x18});
}

// 2020-09-13 12:26:40 UTC as the wire writes it, and one day later.
const std::string kDay1 = byteString({0x07, 0xE4, 9, 13, 12, 26, 40});
const std::string kDay2 = byteString({0x07, 0xE4, 9, 14, 12, 26, 40});

// The answer for version 1 of a.txt, active, inserted on day 1.
const std::string kRespA1 =
    u16(131 + 14 + kBlock.size()) + byteString({0x4D, 0xA5}) +  // BackQryRespEnhanced3
    u32(1) + byteString({0x01}) +          // fsID, objType
    desc(0, 6) + desc(6, 5) +              // hl, ll
    u32(1) + u32(1) +                      // copyGroup, mgmtClass
    desc(11, 3) +                          // owner
    u32(0) + u32(1) +                      // versIdHi, versIdLo
    std::string(12, '\0') + u32(0) + u32(1) +  // restoreOrder1 to 5
    byteString({0x10, 0x01}) +             // mediaClass fixed, objState active
    kDay1 + std::string(7, '\0') +         // insDate, expDate
    byteString({0x00}) +                   // defunct
    desc(14, kBlock.size()) +              // objInfo
    std::string(1 + 8 + 20, '\0') +        // groupType, groupObjId, baseRestoreOrder
    desc(0, 0) + byteString({0, 0}) +      // baseObjInfo, isGroupLeader, tocStatus
    desc(0, 0) + std::string(14, '\0') +   // groupInfo, reserved
    "/docs/" + "a.txt" + "ann" + kBlock;

class StandInQueryTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    clock_.setWall(1600000000);
    configure("node NODE1 secret\n");
  }
  std::string commit(const std::vector<std::string>& verbs) {
    if (cuBeginTxn(sess) != 0) return "failed";
    for (const std::string& v : verbs)
      if (sendVerb(v) != 0) return "failed";
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    if (cuEndTxn(sess, &vote, &reason) != 0) return "failed";
    return std::to_string(vote) + "/" + std::to_string(reason);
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
  qeltest::ManualClock clock_;
};

TEST_F(StandInQueryTest, CommittedVersionsAreQueriedBackWithTheirAttributeBlocks) {
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_EQ("1/0", commit({kFSAddHome}));
  ASSERT_EQ("1/0", commit({backInsA(), data("first")}));
  const std::string endOk = byteString({0x00, 0x06, 0x13, 0xA5, 1, 0});
  std::vector<std::string> r = query(backQry(1));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(verbHex(kRespA1), verbHex(r[0]));
  EXPECT_EQ(verbHex(endOk), verbHex(r[1]));

  // A second version a day later: the first turns inactive, to expire 30
  // days after (the default class's retain-extra).
  clock_.advanceMs(86400ull * 1000);
  ASSERT_EQ("1/0", commit({backInsA(), data("second")}));
  const std::string kExp = byteString({0x07, 0xE4, 10, 14, 12, 26, 40});
  struct Case {
    const char* what;
    std::string verb;
    std::vector<std::pair<uint32_t, uint8_t>> versions;  // id, state
  } cases[] = {
      {"active", backQry(1), {{2, 1}}},
      {"inactive", backQry(2), {{1, 2}}},
      {"both, the active one first", backQry(255), {{2, 1}, {1, 2}}},
      {"at a time of the first", backQry(1, byteString({0x07, 0xE4, 9, 13, 23, 0, 0})), {{1, 2}}},
      {"before anything", backQry(1, byteString({0x07, 0xE4, 9, 12, 0, 0, 0})), {}},
      {"another name", backQry(255, std::string(7, '\0'), "b" + byteString({0x19})), {}},
      {"a name's pattern", backQry(255, std::string(7, '\0'), "a" + byteString({0x18})),
       {{2, 1}, {1, 2}}},
  };
  for (int restart = 0; restart < 2; ++restart) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (restart ? " after a restart" : ""));
      r = query(c.verb);
      ASSERT_EQ(r.size(), c.versions.size() + 1);
      for (size_t i = 0; i < c.versions.size(); ++i) {
        ASSERT_GT(r[i].size(), 131u);
        EXPECT_EQ(verbHex(r[i].substr(29, 8)), verbHex(u32(0) + u32(c.versions[i].first)));
        EXPECT_EQ(static_cast<uint8_t>(r[i][58]), c.versions[i].second);
        EXPECT_EQ(verbHex(r[i].substr(59, 7)), verbHex(c.versions[i].first == 1 ? kDay1 : kDay2));
        EXPECT_EQ(verbHex(r[i].substr(66, 7)),
                  verbHex(c.versions[i].second == 2 ? kExp : std::string(7, '\0')));
        EXPECT_EQ(verbHex(r[i].substr(r[i].size() - kBlock.size())), verbHex(kBlock))
            << "the attribute block as stored";
      }
      EXPECT_EQ(verbHex(c.versions.empty() ? byteString({0x00, 0x06, 0x13, 0xA5, 2, 2}) : endOk),
                verbHex(r.back()));
    }
    sessClose(sess);
    stopServer();
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  }

  // BackActiveQry (0x60) of file space 1, files: the active version only.
  r = query(byteString({0x00, 0x09, 0x60, 0xA5}) + u32(1) + byteString({1}));
  ASSERT_EQ(r.size(), 2u);
  const std::string active = u16(36 + 14 + kBlock.size()) + byteString({0x61, 0xA5}) +  // BackActiveQryResp
                             desc(0, 6) + desc(6, 5) + u32(1) + u32(1) +  // hl, ll, groups
                             desc(11, 3) + kDay2 + byteString({0x00}) +  // owner, insDate, defunct
                             desc(14, kBlock.size()) + "/docs/" + "a.txt" + "ann" + kBlock;
  EXPECT_EQ(verbHex(active), verbHex(r[0]));
  EXPECT_EQ(verbHex(endOk), verbHex(r[1]));
}

}  // namespace
