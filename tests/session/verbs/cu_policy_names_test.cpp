// The normalised inserts' names looked up in the session's active policy
// set, loaded through the policy-set query from the socketpair peer: the
// domain, the default class, a class of a number with its backup or
// archive copy group, and what answers when there is no set, no such copy
// group or a name that does not fit.
#include "session/verbs/cu_policy_names.h"

#include <gtest/gtest.h>

#include <string>

#include "common/util/rc.h"
#include "host/byte_order.h"
#include "options/policy_set.h"
#include "options/policy_set_fixture.h"
#include "session/session_fixture.h"
#include "session/verbs/cu_insert_services.h"
#include "session/verbs/cu_psqry.h"

namespace {

using qeltest::bytes;

std::string PsQryResp(const std::vector<uint8_t>& items) {
  std::string v = bytes({0x00, 0x00, 0xA1, 0xA5, 0x00, 0x00, 0x00, 0x00});
  putU16BE(&v[6], static_cast<uint32_t>(items.size()));
  v.append(items.begin(), items.end());
  putU16BE(&v[0], static_cast<uint32_t>(v.size()));
  return v;
}

class PolicyNamesTest : public qeltest::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    psqSetSessionServices(sessPolicySetServices());
    ASSERT_NE(make(), nullptr);
    sessSetUint8(sess, sessAttrId::charSet, CS_ASCII);
    sessSetString(sess, sessAttrId::node, u"NODE1");
  }
  void TearDown() override {
    cuResetInsertServices();
    psqSetSessionServices(nullptr);
    SessionTest::TearDown();
  }
  void load(const std::vector<uint8_t>& items) {
    method->peerSend(PsQryResp(items));
    method->peerSend(bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00}));  // EndTxn, commit
    ASSERT_EQ(psQueryPolicySet(sess->policySet, sess, nullptr), 0);
  }
};

TEST_F(PolicyNamesTest, NamesComeFromTheActiveSet) {
  qsChar name[CU_POLICY_NAME_CHARS];
  cuMgmtClassNames cls;
  EXPECT_EQ(RC_PSQRY_NO_POLICY_SET, cuPolicyDomainName(sess, name, CU_POLICY_NAME_CHARS));
  EXPECT_EQ(RC_PSQRY_NO_POLICY_SET, cuPolicyDefaultClassName(sess, name, CU_POLICY_NAME_CHARS));
  EXPECT_EQ(RC_PSQRY_NO_POLICY_SET, cuPolicyClassNames(sess, 1, 0, &cls));

  // Domain STANDARD; MCX (2) with a backup copy group MCX only; STANDARD
  // (1, the default) with a backup copy group STANDARD and a nameless
  // archive one; the grace-period class is number 3.
  load(pstest::ReplyBytes());
  ASSERT_EQ(0, cuPolicyDomainName(sess, name, CU_POLICY_NAME_CHARS));
  EXPECT_EQ(std::u16string(name), u"STANDARD");
  ASSERT_EQ(0, cuPolicyDefaultClassName(sess, name, CU_POLICY_NAME_CHARS));
  EXPECT_EQ(std::u16string(name), u"STANDARD");
  struct Case {
    uint32_t number;
    int archive;
    int rc;
    const char16_t* mgmtClass;
    const char16_t* copyGroup;
  } cases[] = {
      {2, 0, 0, u"MCX", u"MCX"},
      {1, 0, 0, u"DEFAULT", u"STANDARD"},   // the default class's record
      {77, 0, 0, u"DEFAULT", u"STANDARD"},  // no class has it: the default
      {2, 1, RC_PS_NO_SUCH_CLASS, u"", u""},  // MCX takes no archive copies
      {1, 1, RC_PS_NO_SUCH_CLASS, u"", u""},  // an archive copy group without a name
      {3, 0, RC_PS_NO_SUCH_CLASS, u"", u""},  // the grace period has no copy groups
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.number << " archive " << c.archive);
    EXPECT_EQ(c.rc, cuPolicyClassNames(sess, c.number, c.archive, &cls));
    EXPECT_EQ(std::u16string(cls.mgmtClass), c.mgmtClass);
    EXPECT_EQ(std::u16string(cls.copyGroup), c.copyGroup);
  }

  // Registered, they are the insert verbs' names.
  cuRegisterInsertServices(cuPolicySetNameServices());
  cuPolicyNames names;
  ASSERT_EQ(0, cuGetPolicyNames(sess, 2, 0, &names));
  EXPECT_EQ(std::u16string(names.domain), u"STANDARD");
  EXPECT_EQ(std::u16string(names.cls.mgmtClass), u"MCX");
}

// A name longer than the verbs' names hold is not cut: 119, and nothing.
TEST_F(PolicyNamesTest, ANameThatDoesNotFitIsRefusedWhole) {
  const std::string longName(CU_POLICY_NAME_CHARS, 'D');
  pstest::Items set;
  set.text(2010, longName).text(2020, "PS").text(2040, "STD").u32(2050, 1).u32(2060, 1);
  set.sub(3000, pstest::Class("STD", 1, 30, 30));
  load(set.b);
  qsChar name[CU_POLICY_NAME_CHARS] = {u'x'};
  EXPECT_EQ(RC_NAME_TOO_LONG, cuPolicyDomainName(sess, name, CU_POLICY_NAME_CHARS));
  EXPECT_EQ(name[0], 0);
}

}  // namespace
