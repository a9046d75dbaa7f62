// The snapshot-manager mode's session manager serving TCP: the stand-in's
// accept and socket method with the mode's conversation instead of its
// own (each connection a session with its own pool of 32 KiB verbs), and
// the client's real sign-on and policy-set query over the TCP/IP method.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "comm/crypt/pswd_store.h"
#include "options/opt_block.h"
#include "options/policy_set.h"
#include "session/verbs/cu_psqry.h"
#include "standin_fixture.h"
#include "vserver/zrm/zrm_session_manager.h"
#include "vserver/zrmdb/zrmdb_holder.h"
#include "vserver/zrmdb/zrmdb_np_db.h"

namespace {

int zrmConversation(DccVirtualServerSession* s, void* holder) {
  DccZRMVirtualServerSessionManager m(static_cast<ZrmDbHolder*>(holder));
  return m.runSession(s);
}

class ZrmTcpTest : public qeltest::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    // The databases beneath the test's directory (drive C: is the root).
    std::string stage = "C:" + dir.file("zrm");
    for (char& c : stage)
      if (c == '/') c = '\\';
    std::u16string alt(stage.begin(), stage.end());
    std::copy(alt.begin(), alt.end(), block_.v.vssaltstagingdir);
    optSetGlobalOptions(&block_);
    holder_ = std::make_unique<ZrmDbHolder>();
    optSetGlobalOptions(nullptr);
    ASSERT_EQ(holder_->getInitRc(), 0);
    server = std::make_unique<qelserver::StorageServer>();
    qelserver::ServerOptions o;
    o.dir = dir.path();
    o.conversation = zrmConversation;
    o.conversationArg = holder_.get();
    ASSERT_EQ(0, server->start(o)) << server->message();
    char pw[65] = {};
    pswdSnapshotManagerPassword(pw);
    secret_ = pw;
  }
  void TearDown() override {
    if (sess != nullptr) sessRelease(&sess);
    server.reset();
    holder_.reset();
    StandInTest::TearDown();
  }

  optStruct block_{};
  std::unique_ptr<ZrmDbHolder> holder_;
  std::string secret_;
};

TEST_F(ZrmTcpTest, APolicySetLargerThanOneVerbComesInWholeClasses) {
  ASSERT_EQ(signOn(u"NODE1", "wrong"), RC_AUTH_FAILURE);  // the secret is the installation's
  ASSERT_EQ(signOn(u"NODE1", secret_), 0);
  // 150 classes of about 440 bytes of items each: two verbs of 32 KiB and
  // more.
  ZrmDbNodeProxyDatabase* np = holder_->nodeProxyDb();
  ASSERT_EQ(np->ZrmDbNodeProxyDbOpen(1, 5, 0), 0);
  const std::u16string description(254, u'd');
  for (int i = 0; i < 150; ++i) {
    const std::u16string name = u"MC" + std::u16string(1, static_cast<char16_t>(u'A' + i / 26)) +
                                std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u"_0123456789";
    ASSERT_EQ(np->ZrmDbNodeProxyDbAddMC(u"STANDARD", u"STANDARD", name.c_str(), 0, description.c_str(), 0, 0,
                                        nullptr),
              0);
    ASSERT_EQ(np->ZrmDbNodeProxyDbAddCG(u"STANDARD", u"STANDARD", name.c_str(), u"STANDARD", 3, 1, 30, 60,
                                        nullptr, 0, 0, nullptr),
              0);
  }
  np->ZrmDbNodeProxyDbClose(0);
  psqSetSessionServices(sessPolicySetServices());
  PolicySetObj* ps = new_PolicySetObj(opt);
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(psQueryPolicySet(ps, sess, opt->v.nodename), 0);
  const psPolicySetData* d = ps->policySetData(ps, nullptr);
  ASSERT_NE(d, nullptr);
  std::set<std::u16string> names;
  int classes = 0;
  for (const psMgmtClass* m = d->classes; m != nullptr; m = m->next) {
    ++classes;
    names.insert(m->name);
  }
  EXPECT_EQ(classes, 151);
  EXPECT_EQ(names.size(), 151u);
  delete_PolicySetObj(ps);
  psqSetSessionServices(nullptr);
}

}  // namespace
