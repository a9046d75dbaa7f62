// The policy-set, option-set, event and object-set verbs against the
// socketpair peer: hand-laid bytes of every verb the client sends and
// hand-made replies, malformed ones and the server's interruptions
// included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "session/verbs/cu_event_log.h"
#include "session/verbs/cu_fs_verbs.h"
#include "session/verbs/cu_object_set_verbs.h"
#include "session/verbs/cu_optqry.h"
#include "session/verbs/cu_psqry.h"
#include "session/verbs/cu_txn.h"
#include "inventory_verbs_fixture.h"
#include "support/peers/message_capture.h"

namespace {

using qeltest::bytes;
using qeltest::dateBytes;
using qeltest::endTxnVerb;
using qeltest::hex;
using qeltest::kBeginTxnVerb;

class PolicyEventVerbs : public qeltest::InventoryVerbs {};

const std::string kPing = bytes({0x00, 0x04, 0x18, 0xA5});

TEST_F(PolicyEventVerbs, PolicySetQueryAndItsReplies) {
  ASSERT_EQ(cuPSQry(sess, u"nodeb"), 0);
  EXPECT_EQ(sent(4), hex(kBeginTxnVerb));
  EXPECT_EQ(sent(13), hex(bytes({0x00, 0x0D, 0xA0, 0xA5,  // 13 bytes, PSQry
                                 0x00, 0x00, 0x00, 0x05,  // node: offset 0, 5 bytes
                                 'N', 'O', 'D', 'E', 'B'})));
  ASSERT_EQ(cuPSQry(sess, nullptr), 0);
  EXPECT_EQ(sent(12), hex(kBeginTxnVerb + bytes({0x00, 0x08, 0xA0, 0xA5, 0, 0, 0, 0})));

  const std::string resp = bytes({0x00, 0x0B, 0xA1, 0xA5, 0x00, 0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC});
  std::string bad = resp;
  bad[7] = 0x04;  // the data runs past the verb
  method->peerSend(resp + bad + kPing + endTxnVerb(2, 2) + endTxnVerb(2, 9) + endTxnVerb(2, 0) +
                   endTxnVerb(1, 0));
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(cuGetPSQryResp(sess, &data, &len), 0);
  ASSERT_EQ(len, 3u);
  EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(data), len)), "AA BB CC");
  EXPECT_EQ(cuGetPSQryResp(sess, &data, &len), RC_UNEXPECTED_VERB);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(cuGetPSQryResp(sess, &data, &len), RC_UNEXPECTED_VERB);
  EXPECT_EQ(cuGetPSQryResp(sess, &data, &len), RC_PSQRY_NO_POLICY_SET) << "reason 2";
  EXPECT_EQ(cuGetPSQryResp(sess, &data, &len), 9);
  EXPECT_EQ(cuGetPSQryResp(sess, &data, &len), RC_TXN_ABORT_NO_REASON);
  EXPECT_EQ(cuGetPSQryResp(sess, &data, &len), RC_FINISHED);
}

// A transaction that cannot be begun is logged as such, not as a failed
// query send.
TEST_F(PolicyEventVerbs, PolicySetQueryWhoseTransactionCannotBegin) {
  qeltest::MessageCapture messages;
  method->failWrite(1, -60);
  EXPECT_NE(cuPSQry(sess, u"nodeb"), 0);
  EXPECT_NE(messages.find(20135), nullptr);
  EXPECT_EQ(messages.find(20137), nullptr);
}

// The option set's reader in the same places: 0 at the commit, 2 for
// reason 2 (not 188), and no success for an abort without a reason.
TEST_F(PolicyEventVerbs, OptionSetReaderEndsAsThePolicySetsDoesNot) {
  method->peerSend(endTxnVerb(1, 0) + endTxnVerb(2, 2) + endTxnVerb(2, 0));
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(cuGetOptQryResp(sess, &data, &len), 0);
  EXPECT_EQ(cuGetOptQryResp(sess, &data, &len), 2);
  EXPECT_EQ(cuGetOptQryResp(sess, &data, &len), RC_TXN_ABORT_NO_REASON);
}

// Events are formatted from the repository the build generated.
class EventVerbs : public PolicyEventVerbs {
 protected:
  void SetUp() override {
    PolicyEventVerbs::SetUp();
    nlsCreateObject(nullptr, 0);
    nlsSetOutputMode(NLS_OUTPUT_QUIET);
    const char* b = std::getenv("QEL_BUILD_DIR");
    const std::string repo = std::string(b != nullptr ? b : ".") + "/generated";
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", 10, repo.c_str(), nullptr), 0);
    functions({6});
    wanted({14999, 14031});
  }
  void TearDown() override {
    nlsTerm();
    nlsCreateObject(nullptr, 0);
    PolicyEventVerbs::TearDown();
  }
  void wanted(std::initializer_list<int> numbers) {
    uint8_t vector[125] = {};
    for (int n : numbers) vector[(n - 14000) / 8] |= static_cast<uint8_t>(0x80 >> ((n - 14000) % 8));
    sessSetEventVector(sess, vector, sizeof vector);
  }
};

// Message 14999 "ZUB4999I %s" with the insert "hello": the typed insert
// item, then the text, both described by their descriptors.
const std::string kHelloEvent =
    bytes({0x00, 0x35, 0xE0, 0xA5,  // 53 bytes, EventLog
           0x3A, 0x97,              // eventNum 14999
           0x02,                    // severity: information
           0x00, 0x01,              // numInserts
           0x15,                    // charSet ASCII
           0x00, 0x00, 0x00, 0x09,  // inserts: offset 0, 9 bytes
           0x00, 0x09, 0x00, 0x0E,  // msgText: offset 9, 14 bytes
           0x00, 0x00, 0x00, 0x00,  // sourceTrail
           0, 0, 0, 0, 0, 0, 0, 0,
           0x00, 0x09, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o'}) +  // item: 9 bytes, string
    "ZUB4999I hello";

TEST_F(EventVerbs, WantedEventsGoToTheServer) {
  ASSERT_EQ(cuLogEvent(EVENT_TO_SERVER, sess, 14999, "hello"), 0);
  EXPECT_EQ(sent(53), hex(kHelloEvent));

  struct Case {
    std::initializer_list<int> functions, wanted;
    int flags;
  } quiet[] = {
      {{6}, {}, EVENT_TO_SERVER},                  // not in the vector
      {{}, {14999}, EVENT_TO_SERVER},              // no function 6
      {{6}, {14999}, EVENT_TO_SYSTEM_LOG},         // the system log alone
  };
  for (const Case& c : quiet) {
    functions(c.functions);
    wanted(c.wanted);
    EXPECT_EQ(cuLogEvent(c.flags, sess, 14999, "hello"), 0);
  }
  EXPECT_EQ(cuLogEvent(EVENT_TO_SERVER, nullptr, 14999, "hello"), 0);
  EXPECT_EQ(drained(), "");
  EXPECT_EQ(sessIsEventEnabled(sess, 13999), 0);

  functions({6});
  wanted({14999});
  ASSERT_EQ(cuLogEvent(EVENT_TO_SERVER | EVENT_CACHE, sess, 14999, "hello"), 0);
  EXPECT_EQ(drained(), "") << "cached, not sent";
  ASSERT_EQ(sessFlushEvent(sess), 0);
  EXPECT_EQ(sent(53), hex(kHelloEvent));
}

// A formatted event of 3,512 bytes goes whole; one of 3,513 is replaced by
// message 14999 carrying the first 200 bytes of its text, "..." and the
// last 200 bytes of the formatted message.
TEST_F(EventVerbs, LongEventsAreShortened) {
  // 14031 "ZUB4031E The name '%ls' is too long.\n": 2 x 1,737 + 38 bytes.
  const std::u16string name(1737, u'n');
  ASSERT_EQ(cuLogEvent(EVENT_TO_SERVER, sess, 14031, name.c_str()), 0);
  const std::string whole = nextVerb();
  EXPECT_EQ(whole.size(), 30u + 3512u);
  EXPECT_EQ(hex(whole.substr(4, 2)), "36 CF");  // 14031

  // 14999 "ZUB4999I %s": 2 x 1,750 + 13 bytes.
  const std::string big = std::string(1750, 'x');
  EXPECT_EQ(cuLogEvent(EVENT_TO_SERVER, sess, 14999, big.c_str()), RC_EVENT_TOO_LONG);
  const std::string shortened = "ZUB4999I " + std::string(191, 'x') + "..." + std::string(200, 'x');
  const std::string v = nextVerb();
  EXPECT_EQ(hex(v.substr(0, 18)), hex(bytes({0x03, 0x51, 0xE0, 0xA5,  // 849 bytes
                                             0x3A, 0x97, 0x02, 0x00, 0x01, 0x15,
                                             0x00, 0x00, 0x01, 0x97,  // the item, 407 bytes
                                             0x01, 0x97, 0x01, 0x9C})));  // the text, 412
  EXPECT_EQ(v.substr(30), bytes({0x01, 0x97, 0x00, 0x05}) + shortened + "ZUB4999I " + shortened);
  EXPECT_EQ(drained(), "") << "the long message itself never goes";
}

TEST_F(PolicyEventVerbs, ObjectDescriptionQueryAndItsReplies) {
  const qsDate lo = qeltest::date1(), hi = qeltest::date2();
  ASSERT_EQ(cuObjectDescQry(sess, 3, u"nb", nullptr, &lo, &hi, u"d*"), 0);
  EXPECT_EQ(sent(53), hex(bytes({0x00, 0x35, 0xB8, 0xA5,  // 53 bytes, ObjectDescQry
                                 0x01,                    // version
                                 0x00, 0x00, 0x00, 0x02,  // node "NB"
                                 0x00, 0x02, 0x00, 0x02,  // descr "d" 0x18
                                 0x00, 0x04, 0x00, 0x01,  // owner: none, "*" encoded
                                 0x07, 0xE9, 0x0C, 0x11, 0x0A, 0x1E, 0x00,
                                 0x07, 0xEA, 0x01, 0x02, 0x03, 0x04, 0x05,
                                 0x03, 0x00,              // objectSetType, objectSetDataType
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 'N', 'B', 'd', 0x18, 0x18})));

  const std::string resp = bytes({0x00, 0x2D, 0xB9, 0xA5,  // 45 bytes, ObjectDescQryResp
                                  0x01,                    // version
                                  0x00, 0x00, 0x00, 0x04,  // descr
                                  0x00, 0x04, 0x00, 0x03}) +  // owner
                           dateBytes(lo) +
                           bytes({0x02, 0x03, 0x00,  // descrVer, objectSetType, dataType
                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
                           "descann";
  std::string bad = resp;
  bad[12] = 0x10;  // the owner runs past the verb
  const std::string volume = bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x23, 0x01});  // GetVolumeInfo, 35 bytes
  auto volumeOrder = [&](int order) { return volume + bytes({order, 1}) + std::string(20, '\0'); };
  method->peerSend(resp + bad + bytes({0x00, 0x04, 0x09, 0xA5}) + volumeOrder(1) + volumeOrder(3) +
                   volumeOrder(5) + kPing + endTxnVerb(2, 42) + endTxnVerb(1, 0));
  cuObjectDesc d;
  ASSERT_EQ(cuObjectDescQryResp(sess, &d), 0);
  EXPECT_EQ(std::u16string(d.descr), u"desc");
  EXPECT_EQ(std::u16string(d.owner), u"ann");
  EXPECT_EQ(dateBytes(d.insDate), dateBytes(lo));
  EXPECT_EQ(d.descrVer, 2);
  EXPECT_EQ(d.objectSetType, 3);
  for (int rc : {static_cast<int>(RC_UNEXPECTED_VERB), static_cast<int>(RC_OBJSET_CONFIRM),
                 static_cast<int>(RC_OBJSET_VOLUME_FIRST), static_cast<int>(RC_OBJSET_VOLUME_LAST),
                 static_cast<int>(RC_OBJSET_VOLUME_OTHER), static_cast<int>(RC_UNEXPECTED_VERB), 42,
                 static_cast<int>(RC_FINISHED)}) {
    EXPECT_EQ(cuObjectDescQryResp(sess, &d), rc);
  }
}

TEST_F(PolicyEventVerbs, ObjectSetQueryAndTheSetsRecord) {
  const qsDate lo = qeltest::date1(), hi = qeltest::date2();
  ASSERT_EQ(cuObjectSetQuery(sess, u"nb", nullptr, u"set1", 1, u"x", &lo, &hi, nullptr, nullptr, 2, 1),
            0);
  EXPECT_EQ(sent(98), hex(bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x14, 0x00,
                                 0x00, 0x00, 0x00, 0x62,  // 98 bytes, ObjectSetQuery
                                 0x02,                    // version
                                 0x00, 0x00, 0x00, 0x02,  // node "NB"
                                 0x00, 0x02, 0x00, 0x01,  // owner "*" encoded
                                 0x00, 0x03, 0x00, 0x04,  // objectSetName "SET1"
                                 0x01,                    // objectSetType
                                 0x00, 0x07, 0x00, 0x01,  // descr "x"
                                 0x07, 0xE9, 0x0C, 0x11, 0x0A, 0x1E, 0x00,
                                 0x07, 0xEA, 0x01, 0x02, 0x03, 0x04, 0x05,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // expiration dates
                                 0x02, 0x01,              // objectSetDataType, tocReqd
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 'N', 'B', 0x18, 'S', 'E', 'T', '1', 'x'})));

  const std::string record =
      bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x11, 0x00,
             0x00, 0x00, 0x00, 0x8E,  // 142 bytes, ObjectSetInsNorm
             0x01,                    // version
             0x00, 0x00, 0x00, 0x02,  // nodeName "N1"
             0x00, 0x02, 0x00, 0x02,  // platform "Lx"
             0x00, 0x04, 0x00, 0x01,  // domainName "D"
             0x00, 0x05, 0x00, 0x01,  // objectSetName "S"
             0x07, 0x01,              // objectSetType, tocExists
             0x00, 0x06, 0x00, 0x04,  // fsNameList "/a/b"
             0x00, 0x0A, 0x00, 0x02,  // descr "ds"
             0x00, 0x0C, 0x00, 0x00,  // command: empty
             0x00, 0x0C, 0x00, 0x02,  // langAttr "EN"
             0x00, 0x00, 0x00, 0x1E}) +  // retention 30
      dateBytes(lo) +                   // generationDate
      bytes({0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,  // objId
             0x00, 0x0E, 0x00, 0x01,  // owner "o": not returned
             0x00, 0x00, 0x00, 0x00,  // copyGroupName
             0x00, 0x00, 0x00, 0x00,  // mgmtClassName
             0x00, 0x0F, 0x00, 0x03,  // serverName "SRV"
             0x04, 0x05,              // protocol, dataType
             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // baseObjId
             0x00, 0x12, 0x00, 0x02,  // nodeNmList "N2"
             0x06, 0x01}) +           // baseDataType, skipMTOC
      std::string(24, '\0') + "N1LxDS/a/bdsENoSRVN2";
  std::string bad = record;
  bad[34] = 0x7F;  // the name list runs past the verb
  method->peerSend(record + bad + endTxnVerb(1, 0));
  auto r = std::make_unique<cuObjectSetRecord>();
  ASSERT_EQ(cuObjectSetQryResp(sess, r.get()), 0);
  EXPECT_EQ(std::u16string(r->nodeName), u"N1");
  EXPECT_EQ(std::u16string(r->platform), u"Lx");
  EXPECT_EQ(std::u16string(r->domainName), u"D");
  EXPECT_EQ(std::u16string(r->objectSetName), u"S");
  EXPECT_EQ(r->objectSetType, 7);
  EXPECT_EQ(r->tocExists, 1);
  ASSERT_NE(r->fsNameList, nullptr);
  EXPECT_EQ(std::u16string(r->fsNameList), u"/a/b");
  memFree(r->fsNameList, __FILE__, __LINE__);
  EXPECT_EQ(std::u16string(r->descr), u"ds");
  EXPECT_EQ(std::u16string(r->command), u"");
  EXPECT_EQ(std::u16string(r->langAttr), u"EN");
  EXPECT_EQ(r->retention, 30u);
  EXPECT_EQ(dateBytes(r->generationDate), dateBytes(lo));
  EXPECT_EQ(r->objId, 0x0000000100000002ull);
  EXPECT_EQ(std::u16string(r->serverName), u"SRV");
  EXPECT_EQ(r->protocol, 4);
  EXPECT_EQ(r->dataType, 5);
  EXPECT_EQ(r->baseObjId, 0u);
  EXPECT_EQ(std::u16string(r->nodeNmList), u"N2");
  EXPECT_EQ(r->baseDataType, 6);
  EXPECT_EQ(cuObjectSetQryResp(sess, r.get()), RC_UNEXPECTED_VERB);
  EXPECT_EQ(r->fsNameList, nullptr);
  EXPECT_EQ(cuObjectSetQryResp(sess, r.get()), RC_FINISHED);
}

TEST_F(PolicyEventVerbs, FileSpacesOfAnObjectSet) {
  const uint8_t volType = 2;
  ASSERT_EQ(cuFSObjectSetQry(sess, nullptr, u"/h", u"set", &volType, 0, 0), 0);
  EXPECT_EQ(sent(4), hex(kBeginTxnVerb));
  EXPECT_EQ(sent(54), hex(bytes({0x00, 0x36, 0xBA, 0xA5,  // 54 bytes, FSObjectSetQry
                                 0x00, 0x00, 0x00, 0x00,  // node: none
                                 0x00, 0x00, 0x00, 0x02,  // fsName "/h"
                                 0x00, 0x02, 0x00, 0x03,  // objSetName "SET"
                                 0x02, 0x00,              // volType, dataType
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 '/', 'h', 'S', 'E', 'T'})));
  ASSERT_EQ(cuFSObjectSetQry(sess, nullptr, nullptr, u"set", nullptr, 1, 0), 0);
  sent(4);
  EXPECT_EQ(nextVerb().substr(49), "set") << "the case kept when asked";

  // An FSQryRespEnhanced with a 282-byte information block.
  std::string info(282, '\0');
  for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<char>(i);
  const std::string reply = bytes({0x01, 0x6B, 0xB5, 0xA5,  // 363 bytes
                                   0x00, 0x00, 0x00, 0x02,  // fsName "/h"
                                   0x00, 0x00, 0x00, 0x04,  // fsID
                                   0x00, 0x02, 0x00, 0x03,  // fsType "FAT"
                                   0x00, 0x05, 0x01, 0x1A,  // fsInfo: 282 bytes
                                   0x5C, 0x00, 0x00}) +     // delimiter '\', codePage
                            std::string(53, '\0') + "/hFAT" + info;
  method->peerSend(reply + bytes({0x00, 0x04, 0x09, 0xA5}) + endTxnVerb(2, 2) + kPing);
  cuFSQryEntry e;
  ASSERT_EQ(cuGetObjSetFSQryResp(sess, &e), 0);
  EXPECT_EQ(std::u16string(e.name), u"/h");
  EXPECT_EQ(std::u16string(e.type), u"FAT");
  EXPECT_EQ(e.fsID, 4u);
  EXPECT_EQ(e.infoLength, 282) << "the whole length";
  EXPECT_EQ(hex(std::string(e.info, e.info + 17)), hex(info.substr(0, 16) + std::string(1, '\0')))
      << "16 bytes copied";
  EXPECT_EQ(e.dirDelimiterByte, 0x5C);
  EXPECT_EQ(cuGetObjSetFSQryResp(sess, &e), RC_OBJSET_CONFIRM);
  EXPECT_EQ(cuGetObjSetFSQryResp(sess, &e), 2);
  EXPECT_EQ(cuGetObjSetFSQryResp(sess, &e), RC_UNEXPECTED_VERB);
}

TEST_F(PolicyEventVerbs, VolumeInformationAnswer) {
  const uint8_t specs[2] = {0xAA, 0xBB};
  ASSERT_EQ(cuSendGetVolumeInfoResp(sess, 4, u"VOL1", specs, 2), 0);
  EXPECT_EQ(sent(44), hex(bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x00, 0x01,
                                 0x00, 0x00, 0x00, 0x2C,  // 44 bytes, GetVolumeInfoResp
                                 0x02, 0x04,              // version, volumeType
                                 0x00, 0x02, 0x00, 0x04,  // volumeName after the recSpecs records
                                 0x00, 0x00, 0x00, 0x02,  // recSpecs
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0xAA, 0xBB, 'V', 'O', 'L', '1'})));
}

}  // namespace
