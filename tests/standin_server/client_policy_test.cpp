// The client's own policy-set query against the stand-in: the active
// policy set of the configuration loaded through the session's object and
// dumped, the class look-ups the binding relies on, a policy spread over
// several replies, and the normalised inserts naming the domain, classes
// and copy groups of the set the stand-in served.
#include <gtest/gtest.h>

#include <string>

#include "options/policy_set.h"
#include "session/verbs/cu_archive_verbs.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_fs_verbs.h"
#include "session/verbs/cu_insert_services.h"
#include "session/verbs/cu_policy_names.h"
#include "session/verbs/cu_psqry.h"
#include "session/verbs/cu_txn.h"
#include "session/signon/cu_signon.h"
#include "standin_fixture.h"

namespace {

using qeltest::StandInTest;

class StandInClientPolicyTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    psqSetSessionServices(sessPolicySetServices());
  }
  void TearDown() override {
    cuResetInsertServices();
    psqSetSessionServices(nullptr);
    StandInTest::TearDown();
  }
  // The stand-in with this configuration, signed on and its active set
  // loaded into the session's policy set.
  void loadSet(const std::string& config) {
    configure(config);
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    ASSERT_NE(sess->policySet, nullptr);
    ASSERT_EQ(psQueryPolicySet(sess->policySet, sess, nullptr), 0);
  }
};

TEST_F(StandInClientPolicyTest, TheActiveSetIsLoadedAndDumped) {
  ASSERT_NO_FATAL_FAILURE(
      loadSet("node NODE1 secret\ndomain dom1\npolicyset ps1\n"
              "class std versions 3 deleted-versions 1 retain-extra 30 retain-only 60\n"));
  PolicySetObj* ps = sess->policySet;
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

// Each class's backup copy group carries the frequency, mode, serialization
// and destination the configuration gives it.
TEST_F(StandInClientPolicyTest, BackupCopyGroupsCarryTheirConfiguredValues) {
  ASSERT_NO_FATAL_FAILURE(loadSet(
      "node NODE1 secret\n"
      "class fast frequency 3 mode absolute serialization shrdynamic destination fastpool\n"
      "class plain\n"));
  PolicySetObj* ps = sess->policySet;
  const psBackupCG* fast = ps->findByName(ps, u"FAST", nullptr)->backupCG;
  const psBackupCG* plain = ps->findByName(ps, u"PLAIN", nullptr)->backupCG;
  ASSERT_TRUE(fast != nullptr && plain != nullptr);
  EXPECT_EQ(fast->frequency, 3);
  EXPECT_EQ(fast->mode, 2);
  EXPECT_EQ(fast->serialization, PS_SERIAL_SHARED_DYNAMIC);
  EXPECT_EQ(std::u16string(fast->destination), u"FASTPOOL");
  EXPECT_EQ(plain->frequency, 0);
  EXPECT_EQ(plain->mode, PS_MODE_MODIFIED);
  EXPECT_EQ(plain->serialization, PS_SERIAL_STATIC);
  EXPECT_EQ(std::u16string(plain->destination), u"BACKUPPOOL");
}

// A lanfree class's backup copy group says its data go to a storage agent
// (item 4120); the others' do not.
TEST_F(StandInClientPolicyTest, LanFreeClassMarksItsBackupCopyGroup) {
  ASSERT_NO_FATAL_FAILURE(loadSet(
      "node NODE1 secret\n"
      "class plain archive 30\n"
      "class direct lanfree archive 30\n"));
  PolicySetObj* ps = sess->policySet;
  const psMgmtClass* plain = ps->findByName(ps, u"PLAIN", nullptr);
  const psMgmtClass* direct = ps->findByName(ps, u"DIRECT", nullptr);
  ASSERT_TRUE(plain != nullptr && direct != nullptr);
  ASSERT_TRUE(plain->backupCG != nullptr && direct->backupCG != nullptr);
  EXPECT_EQ(direct->backupCG->flag4120, 1);
  EXPECT_EQ(plain->backupCG->flag4120, 0);
  ASSERT_NE(direct->archiveCG, nullptr);
  EXPECT_EQ(direct->archiveCG->flag4120, 0);
}

TEST_F(StandInClientPolicyTest, ManyClassesOverSeveralReplies) {
  std::string config = "node NODE1 secret\n";
  for (int i = 0; i < 400; ++i) config += "class CLASS_WITH_A_LONG_NAME_" + std::to_string(i) + "\n";
  ASSERT_NO_FATAL_FAILURE(loadSet(config));
  psPolicySetData* d = sess->policySet->policySetData(sess->policySet, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->classCount, 400);
  EXPECT_EQ(d->longestName, 26);  // "CLASS_WITH_A_LONG_NAME_399"
  EXPECT_NE(sess->policySet->findByName(sess->policySet, u"CLASS_WITH_A_LONG_NAME_399", nullptr), nullptr);
}

// The names of the normalised inserts come from the policy set the
// stand-in served, as the client's start-up registers them: none before
// the set is loaded (refused, nothing sent); then BackInsNorm and the
// short ArchInsNorm name the domain, the class and its copy group, and
// the stand-in (which refuses another domain or copy group) binds each
// object to the class of that name. A class without an archive copy group
// is refused before anything is sent.
TEST_F(StandInClientPolicyTest, NormalisedInsertsNameTheServedPolicySet) {
  configure("node NODE1 secret\ndomain dom1\n"
            "class std archive 30\nclass long default versions 5\n"
            "function 15 no\nfunction 29 yes\nfunction 33 no\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  cuRegisterInsertServices(cuPolicySetNameServices());
  ASSERT_EQ(0, cuFSAdd(sess, u"/home", nullptr, nullptr, 0, u'/', 0, 0, 0));
  ASSERT_EQ(0, cuFSQry(sess, nullptr, u"/home", 0));
  cuFSQryEntry fs;
  ASSERT_EQ(0, cuGetFSQryResp(sess, &fs));
  ASSERT_EQ(RC_FINISHED, cuGetFSQryResp(sess, &fs));
  cuNameSpec spec;
  spec.fsID = fs.fsID;
  spec.fs = u"/home";
  spec.hl = u"/docs";
  spec.dirDelim = u'/';
  spec.bIsFSCaseSensitive = 1;

  spec.ll = u"/early.txt";
  EXPECT_EQ(RC_PSQRY_NO_POLICY_SET,
            cuBackIns(sess, &spec, OBJ_TYPE_FILE, 1, 1, nullptr, nullptr, 0, 0, 0, nullptr,
                      nullptr, 0, nullptr, 0))
      << "no policy set loaded yet";
  EXPECT_EQ(0, cuPing(sess)) << "nothing was sent";

  ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
  ASSERT_EQ(0, cuBeginTxn(sess));
  spec.ll = u"/std.txt";
  ASSERT_EQ(0, cuBackIns(sess, &spec, OBJ_TYPE_FILE, 1, 1, nullptr, nullptr, 0, 0, 0, nullptr,
                         nullptr, 0, nullptr, 0));
  spec.ll = u"/default.txt";
  ASSERT_EQ(0, cuBackIns(sess, &spec, OBJ_TYPE_FILE, 2, 2, nullptr, nullptr, 0, 0, 0, nullptr,
                         nullptr, 0, nullptr, 0));
  spec.ll = u"/kept.txt";
  ASSERT_EQ(0, cuArchIns(sess, &spec, OBJ_TYPE_FILE, 1, 1, nullptr, u"for a year", nullptr, 0, 0, 0));
  EXPECT_EQ(RC_PS_NO_SUCH_CLASS,
            cuArchIns(sess, &spec, OBJ_TYPE_FILE, 2, 2, nullptr, u"never", nullptr, 0, 0, 0))
      << "LONG has no archive copy group";
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  ASSERT_EQ(0, cuEndTxn(sess, &vote, &reason));
  EXPECT_EQ(vote, TXN_VOTE_COMMIT) << "the domain and copy groups are the server's; reason "
                                   << static_cast<int>(reason);

  sessClose(sess);
  stopServer();
  const std::vector<qelserver::VersionRecord> versions = versionsAfterStop("NODE1");
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].ll, u"std.txt");
  EXPECT_EQ(versions[0].mgmtClass, 1u) << "bound by the name STD";
  EXPECT_EQ(versions[1].ll, u"default.txt");
  EXPECT_EQ(versions[1].mgmtClass, 2u) << "the default class, named DEFAULT";
  std::vector<qelserver::ArchiveRecord> archives;
  ASSERT_EQ(0, server->inventory().listArchives("NODE1", &archives));
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(archives[0].ll, u"kept.txt");
  EXPECT_EQ(archives[0].mgmtClass, 1u);
  EXPECT_EQ(archives[0].descr, u"for a year");
}

}  // namespace
