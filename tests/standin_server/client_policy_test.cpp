// The client's own policy-set query against the stand-in: the active
// policy set of the configuration loaded through the session's object and
// dumped, the class look-ups the binding relies on, and a policy spread
// over several replies.
#include <gtest/gtest.h>

#include <string>

#include "options/policy_set.h"
#include "session/cu_psqry.h"
#include "session/cu_signon.h"
#include "standin_fixture.h"

namespace {

using qeltest::StandInTest;

class StandInClientPolicyTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    sessRegisterPolicyServices();
  }
  void TearDown() override {
    psqSetSessionServices(nullptr);
    StandInTest::TearDown();
  }
};

TEST_F(StandInClientPolicyTest, TheActiveSetIsLoadedAndDumped) {
  configure("node NODE1 secret\ndomain dom1\npolicyset ps1\n"
            "class std versions 3 deleted-versions 1 retain-extra 30 retain-only 60\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  PolicySetObj* ps = sess->policySet;
  ASSERT_NE(ps, nullptr);
  ASSERT_EQ(psQueryPolicySet(ps, sess, nullptr), 0);
  psPolicySetData* d = ps->policySetData(ps, nullptr);
  ASSERT_NE(d, nullptr);
  const std::string dump = psFormatDump(d);
  for (const char* line : {
           "Policy Domain Name       : DOM1\n",
           "Policy Set Name          : PS1\n",
           "Default Mgmt Class Name  : STD\n",
           "Number of Mgmt Classes   : 1\n",
           "Has Backup Copy Group    : True\n",
           "Has Archive Copy Group   : False\n",
           "Mgmt Class Name          : STD\n",
           "Space Mgmt Technique     : None\n",
           "Migration Destination    : SPACEMGPOOL\n",
           "    ---- BACKUP Copy Group ----\n",
           "    Copy Group Name      : STANDARD\n",
           "    Versions Data Exists : 3\n",
           "    Versions Data Deleted: 1\n",
           "    Retain Extra Versions: 30\n",
           "    Retain Only Version  : 60\n",
           "    Copy Serialization   : Static\n",
           "    Copy Mode            : Modified\n",
           "    Copy Destination     : BACKUPPOOL\n",
       })
    EXPECT_NE(dump.find(line), std::string::npos) << line << dump;
  // The look-ups the binding and the query readers use.
  EXPECT_EQ(ps->findByName(ps, u"STD", nullptr)->number, 1u);
  EXPECT_EQ(ps->findByName(ps, u"DEFAULT", nullptr), psDefaultClass(ps));
  EXPECT_EQ(ps->findByNumber(ps, 1, nullptr), psDefaultClass(ps));
  EXPECT_EQ(ps->getClassOption(ps, PS_MC_DIRMC)->mc, ps->findByName(ps, u"STD", nullptr));
  EXPECT_EQ(0, cuPing(sess)) << "the query's transaction is over";
}

TEST_F(StandInClientPolicyTest, ManyClassesOverSeveralReplies) {
  std::string config = "node NODE1 secret\n";
  for (int i = 0; i < 400; ++i) config += "class CLASS_WITH_A_LONG_NAME_" + std::to_string(i) + "\n";
  configure(config);
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_EQ(psQueryPolicySet(sess->policySet, sess, nullptr), 0);
  psPolicySetData* d = sess->policySet->policySetData(sess->policySet, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->classCount, 400);
  EXPECT_EQ(d->longestName, 26);  // "CLASS_WITH_A_LONG_NAME_399"
  EXPECT_NE(sess->policySet->findByName(sess->policySet, u"CLASS_WITH_A_LONG_NAME_399", nullptr), nullptr);
}

}  // namespace
