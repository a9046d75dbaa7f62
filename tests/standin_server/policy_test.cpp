// The node's active policy set from the stand-in: PSQry inside the
// client's own BeginTxn, answered by PSQryResp verbs whose items are
// compared with bytes worked out by hand, then the server's EndTxn; a
// policy of many classes is spread over several answers, each class whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/policy_set.h"
#include "session/signon/cu_signon.h"
#include "session/verbs/cu_psqry.h"
#include "session/verbs/cu_txn.h"
#include "standin_fixture.h"
#include "support/peers/tcp_script_peer.h"

namespace {

using qeltest::byteString;
using qeltest::StandInTest;
using qeltest::verbHex;

// PSQry (0xA0, fixed 8) without a node: the session's own.
const std::string kPSQry = byteString({0x00, 0x08, 0xA0, 0xA5, 0x00, 0x00, 0x00, 0x00});
const std::string kEndTxnOk = byteString({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00});

// The answer for domain DOM1, policy set PS1 and one class STD of 3
// versions (1 once deleted), 30 and 60 days.
const std::string kPolicyAnswer =
    byteString({0x00, 0xEB, 0xA1, 0xA5,   // length 235, PSQryResp
                0x00, 0x00, 0x00, 0xE3}) +  // psData: offset 0, 227 bytes
    byteString({0x00, 0x08, 0x07, 0xDA}) + "DOM1" +   // 2010 domain
    byteString({0x00, 0x07, 0x07, 0xE4}) + "PS1" +    // 2020 policy set
    byteString({0x00, 0x0B, 0x07, 0xEE}) + std::string(7, '\0') +  // 2030 activated
    byteString({0x00, 0x07, 0x07, 0xF8}) + "STD" +    // 2040 default class
    byteString({0x00, 0x08, 0x08, 0x02, 0, 0, 0, 1}) +  // 2050 its number
    byteString({0x00, 0x08, 0x08, 0x0C, 0, 0, 0, 1}) +  // 2060 grace-period class
    byteString({0x00, 0x06, 0x08, 0x16, 0, 0}) +        // 2070 grace backup retention
    byteString({0x00, 0x06, 0x08, 0x20, 0, 0}) +        // 2080 grace archive retention
    byteString({0x00, 0xA6, 0x0B, 0xB8}) +              // 3000 class, 166 bytes
    byteString({0x00, 0x07, 0x0B, 0xC2}) + "STD" +      //   3010 name
    byteString({0x00, 0x04, 0x0B, 0xD6}) +              //   3030 description: none
    byteString({0x00, 0x08, 0x0B, 0xCC, 0, 0, 0, 1}) +  //   3020 number
    byteString({0x00, 0x05, 0x0B, 0xE0, 3}) +           //   3040 space management: none
    byteString({0x00, 0x06, 0x0B, 0xEA, 0, 0}) +        //   3050 days before migration
    byteString({0x00, 0x05, 0x0B, 0xF4, 1}) +           //   3060 backup before migration
    byteString({0x00, 0x0F, 0x0B, 0xFE}) + "SPACEMGPOOL" +  // 3070 migration destination
    byteString({0x00, 0x05, 0x0C, 0x08, 0}) +           //   3080
    byteString({0x00, 0x05, 0x0C, 0x0D, 0}) +           //   3085
    byteString({0x00, 0x05, 0x0C, 0x12, 0}) +           //   3090
    byteString({0x00, 0x61, 0x0F, 0xA0}) +              //   4000 backup copy group, 97 bytes
    byteString({0x00, 0x0C, 0x0F, 0xAA}) + "STANDARD" + //     4010 name
    byteString({0x00, 0x08, 0x0F, 0xB4, 0, 0, 0, 1}) +  //     4020 number
    byteString({0x00, 0x06, 0x0F, 0xBE, 0, 0}) +        //     4030 frequency
    byteString({0x00, 0x06, 0x0F, 0xC8, 0, 3}) +        //     4040 versions exist
    byteString({0x00, 0x06, 0x0F, 0xD2, 0, 1}) +        //     4050 versions deleted
    byteString({0x00, 0x06, 0x0F, 0xDC, 0, 30}) +       //     4060 retain extra
    byteString({0x00, 0x06, 0x0F, 0xE6, 0, 60}) +       //     4070 retain only
    byteString({0x00, 0x05, 0x0F, 0xFA, 1}) +           //     4090 serialization static
    byteString({0x00, 0x05, 0x10, 0x04, 1}) +           //     4100 mode modified
    byteString({0x00, 0x0E, 0x10, 0x0E}) + "BACKUPPOOL" +  //   4110 destination
    byteString({0x00, 0x04, 0x10, 0x1E}) +              //     4126
    byteString({0x00, 0x05, 0x10, 0x18, 0}) +           //     4120
    byteString({0x00, 0x05, 0x10, 0x1D, 0}) +           //     4125
    byteString({0x00, 0x05, 0x10, 0x22, 0});            //     4130

class StandInPolicyTest : public StandInTest {
 protected:
  std::vector<std::string> query() {
    std::vector<std::string> out;
    if (cuBeginTxn(sess) != 0 || sendVerb(kPSQry) != 0) return out;
    for (;;) {
      std::string v = receiveVerb();
      out.push_back(v);
      if (v.size() < 4 || static_cast<uint8_t>(v[2]) != 0xA1) return out;
    }
  }
};

TEST_F(StandInPolicyTest, TheActivePolicySetComesFromTheConfiguration) {
  configure("node NODE1 secret\ndomain dom1\npolicyset ps1\n"
            "class std versions 3 deleted-versions 1 retain-extra 30 retain-only 60\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  const std::vector<std::string> r = query();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(verbHex(kPolicyAnswer), verbHex(r[0]));
  EXPECT_EQ(verbHex(kEndTxnOk), verbHex(r[1]));
  EXPECT_EQ(0, cuPing(sess)) << "the transaction is over";
}

// A class that takes archive copies carries its archive copy group after
// the backup one: the answer above with the class 82 bytes longer.
TEST_F(StandInPolicyTest, AClassThatTakesArchiveCopiesHasItsArchiveCopyGroup) {
  configure("node NODE1 secret\ndomain dom1\npolicyset ps1\n"
            "class std versions 3 deleted-versions 1 retain-extra 30 retain-only 60 archive 90\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  const std::string archiveGroup =
      byteString({0x00, 0x52, 0x0F, 0xA1}) +              // 4001 archive copy group, 82 bytes
      byteString({0x00, 0x0C, 0x0F, 0xAA}) + "STANDARD" + //   4010 name
      byteString({0x00, 0x08, 0x0F, 0xB4, 0, 0, 0, 1}) +  //   4020 number
      byteString({0x00, 0x06, 0x0F, 0xBE, 0, 0}) +        //   4030 frequency
      byteString({0x00, 0x06, 0x0F, 0xF0, 0, 90}) +       //   4080 days each copy is kept
      byteString({0x00, 0x05, 0x0F, 0xFA, 1}) +           //   4090 serialization static
      byteString({0x00, 0x05, 0x10, 0x04, 2}) +           //   4100 mode absolute
      byteString({0x00, 0x0F, 0x10, 0x0E}) + "ARCHIVEPOOL" +  // 4110 destination
      byteString({0x00, 0x05, 0x10, 0x18, 0}) +           //   4120
      byteString({0x00, 0x05, 0x10, 0x1D, 0}) +           //   4125
      byteString({0x00, 0x05, 0x10, 0x2C, 0}) +           //   4140
      byteString({0x00, 0x06, 0x10, 0x36, 0, 0});         //   4150
  const std::string expected =
      byteString({0x01, 0x3D, 0xA1, 0xA5,    // length 317, PSQryResp
                  0x00, 0x00, 0x01, 0x35}) +  // psData: offset 0, 309 bytes
      kPolicyAnswer.substr(8, 61) +           // the top-level items up to the class
      byteString({0x00, 0xF8, 0x0B, 0xB8}) +  // 3000 class, 248 bytes
      kPolicyAnswer.substr(73) + archiveGroup;
  const std::vector<std::string> r = query();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(verbHex(expected), verbHex(r[0]));
  EXPECT_EQ(verbHex(kEndTxnOk), verbHex(r[1]));
}

// Items of a psData run: their codes at the top level, each checked to
// lie inside the run.
std::vector<int> topCodes(const std::string& run) {
  std::vector<int> codes;
  for (size_t at = 0; at < run.size();) {
    const size_t len = (static_cast<uint8_t>(run[at]) << 8) | static_cast<uint8_t>(run[at + 1]);
    EXPECT_GE(len, 4u);
    EXPECT_LE(at + len, run.size());
    if (len < 4 || at + len > run.size()) break;
    codes.push_back((static_cast<uint8_t>(run[at + 2]) << 8) | static_cast<uint8_t>(run[at + 3]));
    at += len;
  }
  return codes;
}

TEST_F(StandInPolicyTest, ManyClassesAreSpreadOverSeveralAnswers) {
  std::string config = "node NODE1 secret\n";
  const int kClasses = 400;
  for (int i = 0; i < kClasses; ++i) config += "class CLASS_WITH_A_LONG_NAME_" + std::to_string(i) + "\n";
  configure(config);
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  const std::vector<std::string> r = query();
  ASSERT_GE(r.size(), 4u) << "more than one answer";
  EXPECT_EQ(verbHex(kEndTxnOk), verbHex(r.back()));
  int classes = 0;
  for (size_t i = 0; i + 1 < r.size(); ++i) {
    SCOPED_TRACE(i);
    const size_t length = (static_cast<uint8_t>(r[i][6]) << 8) | static_cast<uint8_t>(r[i][7]);
    ASSERT_EQ(r[i].size(), 8 + length);
    EXPECT_LE(length, 32728u);
    const std::vector<int> codes = topCodes(r[i].substr(8));
    if (i == 0) {
      ASSERT_GE(codes.size(), 8u);
      EXPECT_EQ(codes[0], 2010);
    }
    for (int c : codes) classes += c == 3000;
  }
  EXPECT_EQ(classes, kClasses);
}

// The client's own policy-set object reads the stand-in's answer: the
// domain, the default class, and each class with its copy group.
TEST_F(StandInPolicyTest, TheClientsPolicySetObjectReadsIt) {
  psqSetSessionServices(sessPolicySetServices());
  configure("node NODE1 secret\ndomain dom1\npolicyset ps1\n"
            "class std versions 3 deleted-versions 1 retain-extra 30 retain-only 60\n"
            "class long default versions 9 deleted-versions 4\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_NE(sess->policySet, nullptr);
  ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
  const psMgmtClass* def = psDefaultClass(sess->policySet);
  ASSERT_NE(def, nullptr);
  ASSERT_NE(def->backupCG, nullptr);
  EXPECT_EQ(def->number, 2u);
  EXPECT_EQ(def->backupCG->versionsExist, 9);
  const psMgmtClass* std =
      sess->policySet->findByNumber(sess->policySet, 1, nullptr);
  ASSERT_NE(std, nullptr);
  EXPECT_EQ(std::u16string(std->name), u"STD");
  ASSERT_NE(std->backupCG, nullptr);
  EXPECT_EQ(std::u16string(std->backupCG->name), u"STANDARD");
  EXPECT_EQ(std->backupCG->versionsExist, 3);
  EXPECT_EQ(std->backupCG->versionsDeleted, 1);
  EXPECT_EQ(std->backupCG->retainExtra, 30);
  EXPECT_EQ(std->backupCG->retainOnly, 60);
  EXPECT_EQ(0, cuPing(sess)) << "the query's transaction is over";
}

}  // namespace
