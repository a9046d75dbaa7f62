// A requestor made while another thread puts the VSS files on the remote
// client leaves that transfer alone: the producers waiting for it are told
// by its end. One made afterwards starts its operation's round afresh.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "backup/control/backup_spec.h"
#include "backup/control/producer.h"
#include "backup/walk/remote_request.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "options/opt_struct.h"
#include "platform/os_version.h"
#include "session/core/sess.h"
#include "session/tcp_session_fixture.h"
#include "support/peers/c2c_agent_peer.h"
#include "support/temp_dir.h"
#include "vss/records/exclude_cache.h"
#include "vss/requestor/vss_requestor.h"

namespace {

using qeltest::C2CAgentPeer;
using Session = C2CAgentPeer::Session;

constexpr uint32_t kBackup = 0x12500, kPerformAction = 0x1BA00;

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

int goOn(int, void*, void*) { return RC_GO_ON; }

// Runs a peer agent on loopback and points a remote spec at its port. The transfer state lives
// outside the fixture, so it is reset both before and after each test and one test can't pass a
// finished transfer on to the next.
class VssRemoteFilesTest : public qeltest::TcpSessionTest {
 protected:
  void SetUp() override {
    TcpSessionTest::SetUp();
    opt->v.commmethod = COMM_METHOD_TCPIP;
    const std::u16string pw = u"secret";
    // The loop runs one step past the end to write the terminating zero: "secret" fills 0 to 5 and
    // index 6 gets 0.
    for (size_t i = 0; i <= pw.size(); ++i) opt->v.password[i] = i < pw.size() ? pw[i] : 0;
    const char* p = psGetPlatformName();
    C2CAgentPeer::Options o;
    o.platform = wide(p != nullptr ? p : "");
    agent = std::make_unique<C2CAgentPeer>(o);
    remote.node = u"REMOTE";
    remote.address = u"127.0.0.1";
    remote.port = wide(std::to_string(agent->acceptorPort()));
    baResetRemoteFilesState();
  }
  void TearDown() override {
    agent.reset();
    baResetRemoteFilesState();
    vssDeleteExcludeCache();
    TcpSessionTest::TearDown();
  }

  std::unique_ptr<C2CAgentPeer> agent;
  baRemoteSpec remote;
  qeltest::TempDir dir;
};

TEST_F(VssRemoteFilesTest, ARequestorMadeDuringTheSendLeavesItSending) {
  dir.write("writer.xml", "<components/>");
  std::u16string local = u"C:";
  // Turns the Linux path into a client path, so /tmp/t/writer.xml becomes C:\tmp\t\writer.xml.
  for (char c : dir.file("writer.xml")) local.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  baRemoteVss vss;
  vss.files = {{local, u"D:\\staging\\writer.xml"}};
  vss.requestsLeft = 1;
  remote.vss = &vss;
  // The handler writes this and the test body reads it. The -1 means that no perform-action
  // request has come yet.
  std::atomic<int32_t> during{-1};
  agent->setHandler([&during](const Session& s, const std::string& v) -> std::vector<std::string> {
    const uint32_t code = C2CAgentPeer::codeOf(v);
    if (code == kBackup)
      return {C2CAgentPeer::backupResp(u"C:", u"\\data", u"\\f", 0), C2CAgentPeer::endTxn(0, 0)};
    // Only the first such request makes a second requestor; a later one must not overwrite the
    // state recorded in mid-transfer.
    if (code == kPerformAction && during.load() == -1) {
      { VssRequestor another; }
      // Read after the inner block, so the other requestor has been both made and destroyed by
      // then.
      during = baRemoteFilesState();
    }
    return C2CAgentPeer::defaultAnswer(s, v);
  });
  Sess* sess = new_Session(opt, 0);
  sessSetString(sess, sessAttrId::node, u"NODE1");
  baRequestCtx* ctx = baCreateRequestCtx(sess, goOn, nullptr, nullptr, nullptr);
  backupSpec r = baInitBackupSpec(fmNewFileSpec(u"C:", u"\\data", u"\\*"), BA_REQ_SELECTIVE);
  r.remoteRequest = 1;
  r.remoteSpecP = &remote;
  EXPECT_EQ(RC_OK, baHandleRemote(ctx, &r));
  EXPECT_EQ(BA_REMOTE_FILES_SENDING, during.load()) << "the new requestor reset a transfer under way";
  EXPECT_EQ(BA_REMOTE_FILES_SENT, baRemoteFilesState());
  { VssRequestor next; }
  // The state was SENT just before, so it is the new requestor that took it back to NOT_SENT.
  EXPECT_EQ(BA_REMOTE_FILES_NOT_SENT, baRemoteFilesState()) << "a new operation sends its own files";
  baFreeBackupSpecMembers(&r);
  baFreeRequestCtx(ctx);
  sessRelease(&sess);
}

}  // namespace
