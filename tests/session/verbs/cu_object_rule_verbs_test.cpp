// The retrieve, delete, registration and draining verbs and the access-rule
// and proxy-node verbs against the socketpair peer. Every verb the client
// sends is compared with bytes laid out by hand from the verb layouts;
// every reply is a hand-made fixture whose fields must land where they
// belong, malformed ones included.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/util/rc.h"
#include "host/byte_order.h"
#include "session/core/func_map.h"
#include "session/session_fixture.h"
#include "session/signon/sc_check.h"
#include "session/verbs/cu_auth_rules.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_optqry.h"
#include "session/verbs/cu_txn.h"

namespace {

using qeltest::bytes;
using qeltest::hex;

// A plain verb starts with a two-byte big-endian length that counts the header itself, then the
// verb code and 0xA5. This one is a bare header, so its length is 4.
const std::string kBeginTxn = bytes({0x00, 0x04, 0x12, 0xA5});
// The same six bytes serve in both directions: tests queue them as the server's answer and also
// expect them from the client. The fifth byte is the vote, 1 for commit, and the sixth the reason.
const std::string kEndTxnCommit = bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00});

// Builds the server's closing verb when the outcome matters: vote 2 aborts, and the reason then
// decides the return code of the call under test. Both arguments must fit in one byte.
std::string endTxn(int vote, int reason) { return bytes({0x00, 0x06, 0x13, 0xA5, vote, reason}); }

// Gives each test a fresh session whose far end is scripted. Replies are queued with peerSend
// before the client call that reads them, because the call and the test run one after the other.
// What the client wrote is then taken off in order.
class ObjectRuleVerbs : public qeltest::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The session has to exist before the attributes below can be set on it.
    ASSERT_NE(make(), nullptr);
    sessSetUint8(sess, sessAttrId::charSet, CS_ASCII);
    // This name travels in ProxyNodeBegin, so the byte layouts in ProxyBeginAndEnd depend on its
    // five letters.
    sessSetString(sess, sessAttrId::platform, u"Linux");
  }
  // Replaces the whole function map rather than adding to it: the local map starts at zero, so
  // functions({}) describes a server with no optional functions even after an earlier call set
  // some.
  void functions(std::initializer_list<int> bits) {
    uint8_t map[16] = {};
    for (int b : bits) funcMapSet(map, b);
    sessSetServerFuncMap(sess, map);
  }
  // Takes exactly n bytes off the stream and leaves the rest for the next read. A wrong n
  // therefore shifts every later comparison in the same test.
  std::string sent(size_t n) { return hex(method->peerRecv(n)); }
};

TEST_F(ObjectRuleVerbs, ObjRtrvCarriesEachIdAsTwoHalves) {
  // The values make swapped or lost halves visible: the first has 1 in the high half and 2 in the
  // low, the second has only high bits, the third only low ones. Ten bytes of fixed part plus
  // three ids of 8 bytes give the 34 bytes expected below.
  const uint64_t ids[3] = {0x0000000100000002ull, 0xFFFFFFFF00000000ull, 7};
  ASSERT_EQ(cuObjRtrv(sess, ids, 3, REPOS_BACKUP, 2), 0);
  EXPECT_EQ(sent(34), hex(bytes({
                          0x00, 0x22, 0x48, 0xA5,  // 34 bytes, ObjRtrv
                          0x0B,                    // repository backup
                          0x02,                    // mountWait
                          0x00, 0x00, 0x00, 0x18,  // versIdList: offset 0, 24 bytes
                          0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,
                          0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07})));
  // The array holds only three ids, so the refusal has to rest on the count alone, before the list
  // is read.
  EXPECT_EQ(cuObjRtrv(sess, ids, OBJ_RTRV_MAX_IDS + 1, REPOS_BACKUP, 0), RC_INVALID_PARM);
  EXPECT_EQ(method->peerDrain(), "") << "nothing sent for a list that does not fit";
}

TEST_F(ObjectRuleVerbs, ObjRtrvEnhancedHasTheExtendedHeader) {
  // A null list is valid together with a count of 0. The verb then ends after its fixed part of 40
  // bytes: 12 of extended header and 28 of fields, the last 16 of them zero.
  ASSERT_EQ(cuObjRtrvEnhanced(sess, nullptr, 0, REPOS_ARCHIVE, 1, 0x01020304), 0);
  EXPECT_EQ(sent(40), hex(bytes({
                          0x00, 0x00, 0x08, 0xA5,                          // extended header
                          0x00, 0x02, 0xF4, 0x00, 0x00, 0x00, 0x00, 0x28,  // 0x2F400, 40 bytes
                          0x00, 0x01,                                      // verbVersion
                          0x0A, 0x01,                                      // archive, mountWait 1
                          0x01, 0x02, 0x03, 0x04,                          // tocSetToken
                          0x00, 0x00, 0x00, 0x00,                          // versIdList empty
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
  // One id adds 8 bytes to the fixed 40, so the header length at offset 8 becomes 48 (0x30). The
  // list descriptor at offset 20 reads offset 0, length 8, and the id itself starts at 40, where
  // the variable data begins.
  const uint64_t id = 0x1122334455667788ull;
  ASSERT_EQ(cuObjRtrvEnhanced(sess, &id, 1, REPOS_BACKUP, 0, 0), 0);
  const std::string v = method->peerRecv(48);
  EXPECT_EQ(hex(v.substr(8, 4)), "00 00 00 30");
  EXPECT_EQ(hex(v.substr(20, 4)), "00 00 00 08");
  EXPECT_EQ(hex(v.substr(40)), "11 22 33 44 55 66 77 88");
}

TEST_F(ObjectRuleVerbs, ObjectDelNeedsTheServerFunction) {
  // With an empty function map the call must fail before writing, which the drain confirms.
  // Setting the one bit afterwards shows that nothing else held it back.
  functions({});
  EXPECT_EQ(cuobjectDel(sess, REPOS_BACKUP, 5), RC_DOWNLEVEL_SERVER);
  EXPECT_EQ(method->peerDrain(), "");
  functions({FUNC_OBJECT_DEL});
  // The halves 0x0A and 0x0B differ, so a swapped order would show. The 30 bytes are 4 of header,
  // 2 for version and repository, 8 for the id and 16 zero bytes.
  ASSERT_EQ(cuobjectDel(sess, REPOS_ARCHIVE, 0x0000000A0000000Bull), 0);
  EXPECT_EQ(sent(30), hex(bytes({
                          0x00, 0x1E, 0x9A, 0xA5,  // 30 bytes, ObjectDel
                          0x00, 0x0A,              // version 0, archive
                          0x00, 0x00, 0x00, 0x0A,  // versIdHi
                          0x00, 0x00, 0x00, 0x0B,  // versIdLo
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
}

TEST_F(ObjectRuleVerbs, OpenRegInItsOwnTransaction) {
  // The server's vote is queued first because cuOpenReg sends its three verbs and then reads the
  // answer within the same call.
  method->peerSend(kEndTxnCommit);
  ASSERT_EQ(cuOpenReg(sess, "secret", "ann"), 0);
  EXPECT_EQ(sent(4), hex(kBeginTxn));
  // The password goes out in upper case while the contact keeps its case. Offsets count from the
  // start of the variable data at byte 12, so the contact begins at 6, right after SECRET, and the
  // total is 12 + 6 + 3 = 21.
  EXPECT_EQ(sent(21), hex(bytes({
                          0x00, 0x15, 0xDD, 0xA5,  // 21 bytes, OpenReg
                          0x00, 0x00, 0x00, 0x06,  // verifier: offset 0, 6 bytes
                          0x00, 0x06, 0x00, 0x03,  // contact: offset 6, 3 bytes
                          'S', 'E', 'C', 'R', 'E', 'T', 'a', 'n', 'n'})));
  EXPECT_EQ(sent(6), hex(kEndTxnCommit));

  // On an abort the reason itself becomes the return code. Reason 0 would look like success, so
  // the next case expects a code of its own for it.
  method->peerSend(endTxn(2, 9));
  EXPECT_EQ(cuOpenReg(sess, "pw", nullptr), 9) << "the server's reason";
  // Clears BeginTxn (4), OpenReg (12 fixed bytes plus the two of the password, the null contact
  // adding none) and EndTxn (6). Bytes left here would make the drain at the end of the test fail.
  method->peerRecv(4 + 14 + 6);
  method->peerSend(endTxn(2, 0));
  EXPECT_EQ(cuOpenReg(sess, "pw", nullptr), RC_TXN_ABORT_NO_REASON) << "an abort without a reason";
  method->peerRecv(4 + 14 + 6);

  // Both strings are too long for their field. An empty password is refused as well, whereas the
  // null contact above was accepted.
  const std::string longPw(65, 'p');
  const std::string longContact(256, 'c');
  EXPECT_EQ(cuOpenReg(sess, longPw.c_str(), "x"), RC_OPENREG_BAD_ARGUMENT);
  EXPECT_EQ(cuOpenReg(sess, "", "x"), RC_OPENREG_BAD_ARGUMENT);
  EXPECT_EQ(cuOpenReg(sess, "pw", longContact.c_str()), RC_OPENREG_BAD_ARGUMENT);
  EXPECT_EQ(method->peerDrain(), "") << "refused before anything is sent";
}

TEST_F(ObjectRuleVerbs, DrainingLoopsAnswerWhatTheServerAsks) {
  const std::string confirm = bytes({0x00, 0x04, 0x09, 0xA5});
  // The length 0x24 is 36: the 4-byte header and 32 zero bytes.
  const std::string mediaMount = std::string(bytes({0x00, 0x24, 0x57, 0xA5})) + std::string(32, '\0');
  const std::string endNqr = bytes({0x00, 0x05, 0x55, 0xA5, 0x00});
  // All four verbs are queued at once. cuFlushServer has to work through them in order and return
  // at the last one, verb 0x55, so the replies checked below come out in the order of the
  // questions.
  method->peerSend(kEndTxnCommit + confirm + mediaMount + endNqr);
  ASSERT_EQ(cuFlushServer(sess), 0);
  EXPECT_EQ(sent(6), hex(bytes({0x00, 0x06, 0x54, 0xA5, 0x02, 0x01})));        // EndTxnResp abort, confirm
  EXPECT_EQ(sent(7), hex(bytes({0x00, 0x07, 0x56, 0xA5, 0x02, 0x00, 0x00})));  // ConfirmRespNum no
  EXPECT_EQ(method->peerDrain(), "") << "no MediaMountResp outside a no-query restore";

  // Only this attribute differs from the run above. The same mount request now gets a five-byte
  // answer, verb 0x58 with 0x02.
  sessSetUint32(sess, sessAttrId::nqrActive, 1);
  method->peerSend(mediaMount + endNqr);
  ASSERT_EQ(cuFlushServer(sess), 0);
  EXPECT_EQ(sent(5), hex(bytes({0x00, 0x05, 0x58, 0xA5, 0x02})));

  // This loop answers a confirm with verb 0x0A, not with the 0x56 that cuFlushServer uses for the
  // same question.
  method->peerSend(confirm + bytes({0x00, 0x04, 0x18, 0xA5}) + kEndTxnCommit);
  ASSERT_EQ(cuRecvUntilEndTxn(sess), 0);
  EXPECT_EQ(sent(5), hex(bytes({0x00, 0x05, 0x0A, 0xA5, 0x02})));  // ConfirmResp stop
}

// A rule for node "nodeb" on file space 7, path "\dir\*".
std::unique_ptr<cuRulePath> rulePath(uint32_t fsId) {
  auto p = std::make_unique<cuRulePath>();
  // Zeroing first leaves every field not set below at 0, unicodeNames among them, which the test
  // of the double definition switches on by itself.
  std::memset(p.get(), 0, sizeof *p);
  p->fsID = fsId;
  // The counts include the terminator: four characters and a zero here, two and a zero for the
  // name below.
  std::memcpy(p->hl, u"\\dir", 5 * sizeof(qsChar));
  std::memcpy(p->ll, u"\\*", 3 * sizeof(qsChar));
  p->dirDelim = u'\\';
  p->hasNames = 1;
  return p;
}

// The AuthDef of that rule: hl with the delimiter at its end, ll without,
// both upper-cased, the wildcard as 0x18.
const std::string kAuthDef = bytes({
    0x00, 0x24, 0xC1, 0xA5,  // 36 bytes, AuthDef
    0x0B,                    // repository backup
    0x00, 0x00, 0x00, 0x05,  // node: offset 0, 5 bytes
    0x00, 0x05, 0x00, 0x00,  // owner: empty
    0x00, 0x00, 0x00, 0x07,  // fsId
    0x00, 0x05, 0x00, 0x05,  // hl: offset 5, 5 bytes
    0x00, 0x0A, 0x00, 0x01,  // ll: offset 10, 1 byte
    'N', 'O', 'D', 'E', 'B', '\\', 'D', 'I', 'R', '\\', 0x18});

TEST_F(ObjectRuleVerbs, AccessRuleDefinedInThePlainForm) {
  // Without the enhanced function the enhanced entry point must fall back to the plain AuthDef.
  // Its 36 bytes are 25 fixed ones plus NODEB, the path with its closing delimiter and the single
  // wildcard byte.
  functions({});
  auto p = rulePath(7);
  method->peerSend(kEndTxnCommit);
  ASSERT_EQ(cuAuthDefEnhanced(sess, REPOS_BACKUP, u"nodeb", nullptr, p.get()), 0);
  EXPECT_EQ(sent(4), hex(kBeginTxn));
  EXPECT_EQ(sent(36), hex(kAuthDef));
  EXPECT_EQ(sent(6), hex(kEndTxnCommit));
  // cuAuthDef hands back the reason of an abort as its result, as cuOpenReg does.
  method->peerSend(endTxn(2, 41));
  EXPECT_EQ(cuAuthDef(nullptr, sess, REPOS_BACKUP, u"nodeb", p.get()), 41);
}

TEST_F(ObjectRuleVerbs, RuleForEveryFileSpaceIsDefinedTwice) {
  functions({FUNC_AUTH_DEF_ENHANCED});
  // File space 0 stands for every file space. Together with unicodeNames and the server function
  // it leads to two definitions, first the enhanced verb and then the plain one.
  auto p = rulePath(0);
  p->unicodeNames = 1;
  // Each definition runs in its own transaction, so two votes are needed. With only one queued the
  // second transaction would find no answer.
  method->peerSend(kEndTxnCommit + kEndTxnCommit);
  ASSERT_EQ(cuAuthDefEnhanced(sess, REPOS_ARCHIVE, u"nodeb", u"ann", p.get()), 0);
  EXPECT_EQ(sent(4), hex(kBeginTxn));
  // Only the start of the enhanced verb is compared. Its own length field then tells how much
  // remains to be skipped, so the next read begins exactly at EndTxn.
  const std::string head = method->peerRecv(8);
  EXPECT_EQ(hex(head.substr(2, 6)), "C8 A5 0A 01 70 00") << "enhanced, version 1, UTF-8 code page";
  method->peerRecv(getU16BE(reinterpret_cast<const uint8_t*>(head.data())) - 8);
  EXPECT_EQ(sent(6), hex(kEndTxnCommit));
  EXPECT_EQ(sent(4), hex(kBeginTxn));
  // The plain form is 25 fixed bytes plus 14 of data. The owner takes three bytes after NODEB,
  // which moves the path to offset 8 and the wildcard to 13.
  EXPECT_EQ(sent(39), hex(bytes({
                          0x00, 0x27, 0xC1, 0xA5, 0x0A,
                          0x00, 0x00, 0x00, 0x05,  // node
                          0x00, 0x05, 0x00, 0x03,  // owner "ann" as given
                          0x00, 0x00, 0x00, 0x00,  // every file space
                          0x00, 0x08, 0x00, 0x05, 0x00, 0x0D, 0x00, 0x01,
                          'N', 'O', 'D', 'E', 'B', 'a', 'n', 'n', '\\', 'D', 'I', 'R', '\\', 0x18})));
  // The call changes the caller's structure: the flag is cleared for the plain definition and
  // stays cleared afterwards.
  EXPECT_EQ(p->unicodeNames, 0);
}

TEST_F(ObjectRuleVerbs, RuleListReadUntilItsEnd) {
  // AuthQryResp of rule 3: archive, node "NODEB", owner "ann", fsId 7,
  // hl "\DIR\", ll 0x18 "X".
  const std::string resp = bytes({
      0x00, 0x2C, 0xC2, 0xA5,  // 44 bytes, AuthQryResp
      0x00, 0x00, 0x00, 0x03,  // ruleNum
      0x0A,                    // archive
      0x00, 0x00, 0x00, 0x05, 0x00, 0x05, 0x00, 0x03,
      0x00, 0x00, 0x00, 0x07,
      0x00, 0x08, 0x00, 0x05, 0x00, 0x0D, 0x00, 0x02,
      'N', 'O', 'D', 'E', 'B', 'a', 'n', 'n', '\\', 'D', 'I', 'R', '\\', 0x18, 'X'});
  std::string bad = resp;
  // Byte 26 is the low byte of the ll offset. With 0x40 the name would start at 29 + 64 = 93, far
  // beyond the 44 bytes of the verb.
  bad[26] = 0x40;  // ll placed past the verb's end
  // cuAuthQry only sends, so the whole series can be queued beforehand. Each later
  // cuGetAuthQryResp takes one verb: a good rule, a damaged one, an abort with reason 2, a commit,
  // and a verb that does not belong there.
  method->peerSend(resp + bad + endTxn(2, 2) + endTxn(1, 0) + bytes({0x00, 0x04, 0x18, 0xA5}));
  ASSERT_EQ(cuAuthQry(sess), 0);
  EXPECT_EQ(sent(4), hex(kBeginTxn));
  EXPECT_EQ(sent(4), hex(bytes({0x00, 0x04, 0x04, 0xA5})));

  uint32_t rule = 0;
  uint8_t repos = 0;
  // The buffers start non-empty so that a field left unwritten would show.
  qsChar node[SESS_NAME_CHARS] = u"x", owner[SESS_NAME_CHARS] = u"x";
  auto p = rulePath(0);
  ASSERT_EQ(cuGetAuthQryResp(sess, &rule, &repos, node, owner, p.get()), 0);
  EXPECT_EQ(rule, 3u);
  EXPECT_EQ(repos, REPOS_ARCHIVE);
  EXPECT_EQ(std::u16string(node), u"NODEB");
  EXPECT_EQ(std::u16string(owner), u"ann");
  EXPECT_EQ(p->fsID, 7u);
  // Reading reverses what defining does: the closing delimiter is dropped from hl, ll gets a
  // leading one, and 0x18 turns back into an asterisk.
  EXPECT_EQ(std::u16string(p->hl), u"\\DIR");
  EXPECT_EQ(std::u16string(p->ll), u"\\*X");

  // The damaged reply takes up its turn. The next call goes on with the following verb, so one bad
  // rule does not put the reader out of step.
  EXPECT_EQ(cuGetAuthQryResp(sess, &rule, &repos, node, owner, p.get()), RC_UNEXPECTED_VERB);
  EXPECT_EQ(cuGetAuthQryResp(sess, &rule, &repos, node, owner, p.get()), RC_NOT_FOUND);
  // After the abort both names are empty, so a caller cannot mistake the previous rule's names for
  // a result.
  EXPECT_EQ(node[0], 0);
  EXPECT_EQ(owner[0], 0);
  EXPECT_EQ(cuGetAuthQryResp(sess, &rule, &repos, node, owner, p.get()), RC_FINISHED);
  EXPECT_EQ(cuGetAuthQryResp(sess, &rule, &repos, node, owner, p.get()), RC_UNEXPECTED_VERB);
}

TEST_F(ObjectRuleVerbs, RuleDeletedInItsOwnTransaction) {
  method->peerSend(kEndTxnCommit);
  ASSERT_EQ(cuAuthDel(sess, 0x01020304), 0);
  EXPECT_EQ(sent(4), hex(kBeginTxn));
  // Four different bytes in the rule number make its big-endian order visible.
  EXPECT_EQ(sent(8), hex(bytes({0x00, 0x08, 0x03, 0xA5, 0x01, 0x02, 0x03, 0x04})));
  EXPECT_EQ(sent(6), hex(kEndTxnCommit));
}

TEST_F(ObjectRuleVerbs, ProxyBeginAndEnd) {
  // Differing bytes show the order in which the id is sent. It sits after the two descriptors, at
  // offset 21.
  sessSetUint16(sess, sessAttrId::proxyAffinityID, 0x0102);
  ASSERT_EQ(cuProxyNodeBegin(sess, nullptr), 0);
  EXPECT_EQ(sent(36), hex(bytes({
                          0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x11, 0x00, 0x00, 0x00, 0x00, 0x24,
                          0x01,                    // proxBegVer
                          0x00, 0x00, 0x00, 0x00,  // targetNode: none
                          0x00, 0x00, 0x00, 0x05,  // platform
                          0x01, 0x02,              // serverAffinityID
                          0, 0, 0, 0, 0, 0, 0, 0, 'L', 'i', 'n', 'u', 'x'})));
  // With a target the name comes first in the data and pushes the platform to offset 5. The fixed
  // part is 31 bytes, so the verb grows from 36 to 41, and the node name is sent in upper case.
  ASSERT_EQ(cuProxyNodeBegin(sess, u"nodeb"), 0);
  const std::string v = method->peerRecv(41);
  EXPECT_EQ(hex(v.substr(13, 8)), "00 00 00 05 00 05 00 05");
  EXPECT_EQ(v.substr(31), "NODEBLinux");
  ASSERT_EQ(cuProxyNodeEnd(sess), 0);
  EXPECT_EQ(sent(25), hex(bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x13, 0x00, 0x00, 0x00, 0x00, 0x19,
                                 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
}

// ProxyNodeOpResp with opRc, node "NODEB", platform "LNX" and an event
// vector of n bytes.
std::string proxyResp(int opRc, size_t vectorLen) {
  std::string v = bytes({
      0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x01, 0x01, 0x00, opRc,  // verbVer, opType, opRc
      0x00, 0x00, 0x00, 0x05,  // nodeName
      0x00, 0x05, 0x00, 0x03,  // platform
      0x01, 0x02, 0x03, 0x04, 0x05,  // compression, encryption, archDel, backDel, disasterBackDel
      0x01, 0x2C,              // txnGroupLimit 300
      0x02, 0x01,              // subfileBackup, autofsrename
      0x00, 0x10,              // maxNumMP 16
      0x02,                    // protocol
      0x00, 0x08, 0x00, 0x00,  // eventVector: offset 8, length below
      0xAB, 0xCD,              // serverAffinityID
      0, 0, 0, 0, 0, 0, 0, 0});
  // Bytes 38 and 39 hold the vector's length. The data starts at 50, and the vector follows the 8
  // bytes of names.
  v[38] = static_cast<char>(vectorLen >> 8);
  v[39] = static_cast<char>(vectorLen & 0xFF);
  // With all bits set, any event looked up in an accepted vector reads as enabled.
  v += "NODEBLNX" + std::string(vectorLen, '\xFF');
  // The total is written last, once the variable data is in place. With an empty vector it is 50 +
  // 8 = 58.
  putU32BE(reinterpret_cast<uint8_t*>(&v[8]), static_cast<uint32_t>(v.size()));
  return v;
}

TEST_F(ObjectRuleVerbs, ProxyAnswerReplacesTheNodesPolicyValues) {
  // A nonzero opRc is added to a base, so the caller can tell the server's refusals from other
  // return codes.
  method->peerSend(proxyResp(3, 0));
  EXPECT_EQ(cuProxyNodeOpResp(sess), RC_PROXY_RESULT_BASE + 3);

  // Each policy field carries a distinct value, so one read from a neighbouring offset would fail.
  // The group limit 0x012C is 300 and needs both of its bytes.
  method->peerSend(proxyResp(0, SESS_EVENT_VECTOR_LEN));
  ASSERT_EQ(cuProxyNodeOpResp(sess), 0);
  EXPECT_EQ(std::u16string(sessGetString(sess, sessAttrId::serverPlatform)), u"LNX");
  EXPECT_EQ(sessGetUint16(sess, sessAttrId::proxyAffinityID), 0xABCD);
  EXPECT_EQ(sessGetUint8(sess, sessAttrId::compression), 1);
  EXPECT_EQ(sessGetUint8(sess, sessAttrId::disasterBackDel), 5);
  EXPECT_EQ(sessGetUint16(sess, sessAttrId::txnGroupLimit), 300);
  EXPECT_EQ(sessGetUint16(sess, sessAttrId::maxNumMP), 16);
  EXPECT_EQ(sessGetUint8(sess, sessAttrId::protocol), 2);
  EXPECT_EQ(sessIsEventEnabled(sess, 14000), 1);

  // A vector one byte short is not an error: the call still succeeds, but the events enabled by
  // the previous answer must be gone.
  method->peerSend(proxyResp(0, SESS_EVENT_VECTOR_LEN - 1));
  ASSERT_EQ(cuProxyNodeOpResp(sess), 0);
  EXPECT_EQ(sessIsEventEnabled(sess, 14000), 0) << "a vector of another size leaves it all zero";

  std::string bad = proxyResp(0, 4);
  // The vector would now run from 58 to 58 + 64 = 122 in a verb of 62 bytes, so the whole reply is
  // rejected.
  bad[39] = 0x40;  // the vector runs past the verb
  method->peerSend(bad);
  EXPECT_EQ(cuProxyNodeOpResp(sess), RC_UNEXPECTED_VERB);
}

TEST_F(ObjectRuleVerbs, OptionSetQueryAndItsReplies) {
  // OptQryResp with 8 bytes of option data (one record: COMPRESSION yes).
  const std::string resp = std::string(bytes({0x00, 0x1C, 0xA3, 0xA5, 0x00, 0x00, 0x00, 0x08})) +
                           std::string(12, '\0') + bytes({0x00, 0x08, 0x00, 0x1C, 0x00, 'y', 'e', 's'});
  std::string bad = resp;
  // The data starts at byte 20, so a length of 32 would end at 52 while the verb has 28 bytes.
  bad[7] = 0x20;  // the data runs past the verb
  method->peerSend(resp + bad + endTxn(2, 2) + endTxn(1, 0) + bytes({0x00, 0x04, 0x18, 0xA5}));
  ASSERT_EQ(cuOptQry(sess), 0);
  EXPECT_EQ(sent(4), hex(kBeginTxn));
  EXPECT_EQ(sent(16), hex(std::string(bytes({0x00, 0x10, 0xA2, 0xA5})) + std::string(12, '\0')));
  const uint8_t* data = nullptr;
  uint32_t len = 0;
  // Here RC_MORE_DATA is the result that delivers data, and 0 marks the end after the commit. The
  // rule list differs: it returns 0 for an entry and RC_FINISHED at its end.
  ASSERT_EQ(cuGetOptQryResp(sess, &data, &len), RC_MORE_DATA);
  ASSERT_EQ(len, 8u);
  EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(data), len)), "00 08 00 1C 00 79 65 73");
  EXPECT_EQ(cuGetOptQryResp(sess, &data, &len), RC_UNEXPECTED_VERB);
  // The pointer from the previous good reply must not survive a rejected one.
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(cuGetOptQryResp(sess, &data, &len), RC_NOT_FOUND);
  EXPECT_EQ(cuGetOptQryResp(sess, &data, &len), 0);
  EXPECT_EQ(cuGetOptQryResp(sess, &data, &len), RC_UNEXPECTED_VERB);
}

}  // namespace

namespace {

// The proxy check refuses without the server's proxy function and with
// CLUSTERNODE set; either way the session ends and message 1662 is logged.
TEST_F(ObjectRuleVerbs, ProxyCheckRefusalsTableOfCases) {
  struct Case {
    const char* what;
    bool proxyFunction;
    int clusterNode;
    int rc;
  };
  // The second case grants the proxy function, so its refusal can only come from the CLUSTERNODE
  // setting.
  const Case cases[] = {
      {"server without the proxy function", false, 0, 996},
      {"CLUSTERNODE set", true, 1, RC_PROXY_CLUSTERNODE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp made the session for the first case. Each pass releases its own at the end, so later
    // passes need a new one before they set any attributes.
    if (sess == nullptr) {
      ASSERT_NE(make(), nullptr);
    }
    if (c.proxyFunction) {
      functions({FUNC_PROXY_NODE});
    } else {
      functions({});
    }
    opt->v.clusternode = c.clusterNode;
    sessSetString(sess, sessAttrId::asNode, u"target");
    // Marks the check as still to be done. AsNodeCheck must clear the mark even when it refuses.
    sessSetUint32(sess, sessAttrId::asNodeCheckPending, 1);
    capture->clear();
    EXPECT_EQ(AsNodeCheck(sess), c.rc);
    EXPECT_EQ(sessGetUint32(sess, sessAttrId::asNodeCheckPending), 0u);
    // A refusal ends the session but does not free it, so its state and attributes can still be
    // read until sessRelease below.
    EXPECT_EQ(sess->state, sUninit) << "closed and terminated";
    EXPECT_TRUE(capture->logged(1662));
    const std::string sent = method->peerDrain();
    EXPECT_TRUE(sent.empty() || hex(sent) == "00 04 14 A5") << "no proxy verb, at most SignOff: " << hex(sent);
    // Takes the pointer's address and leaves it null, which is what the test at the top of the
    // loop relies on.
    sessRelease(&sess);
  }
}

}  // namespace
