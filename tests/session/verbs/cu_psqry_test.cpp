// The policy-set query over the socketpair peer: the PSQry bytes, the
// PSQryResp verbs read into the session's policy set, and the replies that
// end, abort or break the query.
#include "session/verbs/cu_psqry.h"

#include <gtest/gtest.h>

#include "common/util/rc.h"
#include "host/byte_order.h"
#include "options/policy_set.h"
#include "options/policy_set_fixture.h"
#include "session/session_fixture.h"

namespace {

using qeltest::bytes;

// Wraps policy items in one reply verb with an 8-byte fixed part. Both lengths are patched in
// afterwards: bytes 6-7 take the item length, and bytes 0-1 the total, which is written last
// because it counts the items too. Five item bytes give 5 and 13.
std::string PsQryResp(const std::vector<uint8_t>& items) {
  std::string v = bytes({0x00, 0x00, 0xA1, 0xA5, 0x00, 0x00, 0x00, 0x00});  // offset 0
  putU16BE(&v[6], static_cast<uint32_t>(items.size()));
  v.append(items.begin(), items.end());
  putU16BE(&v[0], static_cast<uint32_t>(v.size()));
  return v;
}

class PsQryTest : public qeltest::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    psqSetSessionServices(sessPolicySetServices());
    ASSERT_NE(make(), nullptr);
    sessSetUint8(sess, sessAttrId::charSet, CS_ASCII);
    sessSetString(sess, sessAttrId::node, u"NODE1");
    // The tests dereference the policy set directly, so a fatal failure here keeps their bodies
    // from running on a null pointer.
    ASSERT_NE(sess->policySet, nullptr);
  }
  void TearDown() override {
    // The services are registered without naming a session, so they are cleared here rather than
    // left set for the next test.
    psqSetSessionServices(nullptr);
    SessionTest::TearDown();
  }
};

TEST_F(PsQryTest, TheReplyBecomesTheActiveSet) {
  // The reply in two verbs: the header items, then the classes.
  const std::vector<uint8_t>& all = pstest::ReplyBytes();
  // 71 bytes. The cut must fall between two items, because an item that runs past its own verb is
  // refused as malformed.
  const size_t header = 12 + 8 + 11 + 12 + 8 + 8 + 6 + 6;  // items 2010 to 2080
  // Replies are queued before the query is made, since the call reads them to the end before it
  // returns.
  method->peerSend(PsQryResp(std::vector<uint8_t>(all.begin(), all.begin() + header)));
  method->peerSend(PsQryResp(std::vector<uint8_t>(all.begin() + header, all.end())));
  method->peerSend(bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00}));  // EndTxn, commit
  ASSERT_EQ(psQueryPolicySet(sess->policySet, sess, nullptr), 0);
  // BeginTxn, then PSQry for the session's own node: no node field.
  EXPECT_EQ(method->peerRecv(12), bytes({0x00, 0x04, 0x12, 0xA5,  // BeginTxn
                                         0x00, 0x08, 0xA0, 0xA5, 0x00, 0x00, 0x00, 0x00}));
  psPolicySetData* d = sess->policySet->policySetData(sess->policySet, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->classCount, 2);
  const std::string dump = psFormatDump(d);
  EXPECT_NE(dump.find("Policy Set Name          : COLD\n"), std::string::npos);
  EXPECT_NE(dump.find("Mgmt Class Name          : MCX\n"), std::string::npos);
  // The directory class: the one keeping the only version longest (MCX, 90 days).
  psClassOption* dir = sess->policySet->getClassOption(sess->policySet, PS_MC_DIRMC);
  ASSERT_NE(dir->mc, nullptr);
  EXPECT_EQ(dir->mc->number, 2u);
}

TEST_F(PsQryTest, AnotherNodeIsNamedUpperCased) {
  method->peerSend(PsQryResp(pstest::ReplyBytes()));
  method->peerSend(bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00}));
  ASSERT_EQ(psQueryPolicySet(sess->policySet, sess, u"other"), 0);
  EXPECT_EQ(method->peerRecv(17), bytes({0x00, 0x04, 0x12, 0xA5, 0x00, 0x0D, 0xA0, 0xA5, 0x00, 0x00, 0x00, 0x05, 'O', 'T',
                                         'H', 'E', 'R'}));
  // Any non-null second argument will do here; 1 is no real address and must not be dereferenced.
  // Null, which found the set after the query for the session's own node, finds nothing after one
  // for another node.
  EXPECT_NE(sess->policySet->policySetData(sess->policySet, reinterpret_cast<const void*>(1)),
            nullptr);
  EXPECT_EQ(sess->policySet->policySetData(sess->policySet, nullptr), nullptr);
}

// An abort with reason 2 becomes 188, while reason 7 comes back unchanged. The last two cases
// break at different levels: one verb claims 9 item bytes but holds 2, the other has a correct
// verb length around an item that claims 12 bytes and has 5.
TEST_F(PsQryTest, EndsAbortsAndBrokenReplies) {
  struct Case {
    const char* what;
    std::string reply;
    int rc;
    // Zero means that no message is checked for the case.
    int message;
  } cases[] = {
      {"no policy set for the node", bytes({0x00, 0x06, 0x13, 0xA5, 0x02, 0x02}), 188, 20140},
      {"aborted for another reason", bytes({0x00, 0x06, 0x13, 0xA5, 0x02, 0x07}), 7, 20140},
      {"another verb", bytes({0x00, 0x04, 0x18, 0xA5}), RC_UNEXPECTED_VERB, 20141},
      {"items past the verb", bytes({0x00, 0x0A, 0xA1, 0xA5, 0x00, 0x00, 0x00, 0x09, 0x00, 0x09}),
       RC_UNEXPECTED_VERB, 0},
      {"an item past its verb's items",
       PsQryResp({0x00, 0x0C, 0x07, 0xDA, 'S'}), RC_MALFORMED_REPLY, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    method->peerSend(c.reply);
    EXPECT_EQ(psQueryPolicySet(sess->policySet, sess, nullptr), c.rc);
    // Takes the request off the peer's end, 4 bytes of BeginTxn and 8 of PSQry, so the next case
    // does not start behind it.
    method->peerRecv(12);
    if (c.message != 0) {
      EXPECT_NE(capture->find(c.message), nullptr);
    }
    // A case may leave the session no longer signed on; the next one then gets a new session,
    // whose node name has to be set again.
    if (sess->state != sSignedOn) {
      sessRelease(&sess);
      ASSERT_NE(make(), nullptr);
      sessSetString(sess, sessAttrId::node, u"NODE1");
    }
  }
}

}  // namespace
