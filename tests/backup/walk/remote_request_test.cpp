// Remote backups against the scripted remote client agent: two producers
// put the VSS backup's files once between them, the agent's outcome of each
// object is reported, and an answer the request does not expect ends it
// with 113.
#include "backup/walk/remote_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "backup/control/backup_spec.h"
#include "backup/control/producer.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "operation/progress/tasklet_status.h"
#include "options/opt_struct.h"
#include "platform/os_version.h"
#include "session/core/sess.h"
#include "session/tcp_session_fixture.h"
#include "support/peers/c2c_agent_peer.h"
#include "support/temp_dir.h"

namespace {

using qeltest::C2CAgentPeer;
using Session = C2CAgentPeer::Session;

// Message codes compared with codeOf(). The handlers choose their scripted answers by the first
// two, puts() counts the third, and the last serves as an answer that the backup request does not
// list.
constexpr uint32_t kBackup = 0x12500, kEndTxn = 0x10C00, kPerformAction = 0x1BA00, kDisconnect = 0x11B00;

// Each byte becomes one UTF-16 unit, which is right for ASCII such as a port number; a multi-byte
// UTF-8 character would come out as several units.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// Turns "/tmp/x/a" into "C:\tmp\x\a". The drive goes straight before the first character, so the
// path has to be absolute.
std::u16string windowsName(const std::string& linuxPath) {
  std::u16string w = u"C:";
  for (char c : linuxPath) w.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  return w;
}

// The counters are atomic because in the two-producer tests both contexts report to the same
// object from their own threads.
struct Seen {
  std::atomic<int> failed{0}, processed{0};
  // The user pointer is the &seen that context() hands over. Every code is answered with RC_GO_ON,
  // so a test's request is never stopped from here.
  static int callback(int code, void*, void* user) {
    auto* s = static_cast<Seen*>(user);
    if (code == BCB_FAILED) ++s->failed;
    if (code == BCB_PROCESSED) ++s->processed;
    return RC_GO_ON;
  }
};

class RemoteRequestTest : public qeltest::TcpSessionTest {
 protected:
  void SetUp() override {
    TcpSessionTest::SetUp();
    opt->v.commmethod = COMM_METHOD_TCPIP;
    const std::u16string pw = u"secret";
    // The loop runs one step past the text to write the terminator: six characters go to indexes 0
    // to 5 and index 6 gets 0.
    for (size_t i = 0; i <= pw.size(); ++i) opt->v.password[i] = i < pw.size() ? pw[i] : 0;
    const char* p = psGetPlatformName();
    C2CAgentPeer::Options o;
    // A null platform name becomes an empty one here, since a std::string must not be built from a
    // null pointer.
    o.platform = wide(p != nullptr ? p : "");
    agent = std::make_unique<C2CAgentPeer>(o);
    remote.node = u"REMOTE";
    remote.address = u"127.0.0.1";
    // The port is known only once the agent exists, so the agent has to be made before the remote
    // spec is filled.
    remote.port = wide(std::to_string(agent->acceptorPort()));
    // The state of the files belongs to the process and not to a context. Without the reset here
    // and in TearDown(), a SENT or FAILED left by one test would decide whether the next one
    // transfers anything.
    baResetRemoteFilesState();
  }
  void TearDown() override {
    agent.reset();
    baResetRemoteFilesState();
    TcpSessionTest::TearDown();
  }
  // A producer's context over a session of the node (not opened: the
  // remote request uses its own client-to-client session).
  baRequestCtx* context(Sess** s) {
    *s = new_Session(opt, 0);
    sessSetString(*s, sessAttrId::node, u"NODE1");
    // The caller owns both the context and the session. The tests free the context first and
    // release the session after it, as the context was built on that session.
    return baCreateRequestCtx(*s, Seen::callback, &seen, nullptr, nullptr);
  }
  // Each request points at the fixture's one remote spec, so producers running together share its
  // VSS record and that record's requestsLeft.
  backupSpec request() {
    backupSpec r = baInitBackupSpec(fmNewFileSpec(u"C:", u"\\data", u"\\*"), BA_REQ_SELECTIVE);
    r.remoteRequest = 1;
    r.remoteSpecP = &remote;
    return r;
  }
  // Adds up the perform-action verbs over all the agent's sessions, so the total is the same
  // whichever producer did the sending.
  static int puts(const std::vector<Session>& sessions) {
    int n = 0;
    for (const Session& s : sessions)
      for (const std::string& v : s.verbs) n += C2CAgentPeer::codeOf(v) == kPerformAction ? 1 : 0;
    return n;
  }

  std::unique_ptr<C2CAgentPeer> agent;
  baRemoteSpec remote;
  Seen seen;
  qeltest::TempDir dir;
};

TEST_F(RemoteRequestTest, TwoProducersPutTheVssFilesOnce) {
  dir.write("writer.xml", "<components/>");
  dir.write("backup.xml", "<backup/>");
  baRemoteVss vss;
  vss.files = {{windowsName(dir.file("writer.xml")), u"D:\\staging\\writer.xml"},
               {windowsName(dir.file("backup.xml")), u"D:\\staging\\backup.xml"}};
  // Set to the number of requests about to run, one for each producer.
  vss.requestsLeft = 2;
  remote.vss = &vss;
  agent->setHandler([](const Session& s, const std::string& v) -> std::vector<std::string> {
    const uint32_t code = C2CAgentPeer::codeOf(v);
    if (code == kBackup)
      return {C2CAgentPeer::backupResp(u"C:", u"\\data", u"\\f" + wide(std::to_string(s.index)), 0),
              C2CAgentPeer::endTxn(0, 0)};
    if (code == kEndTxn) {
      // A slow put, so that the other producer finds the transfer under way.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return {C2CAgentPeer::endTxn(0, 0)};
    }
    return C2CAgentPeer::defaultAnswer(s, v);
  });
  Sess* s1 = nullptr;
  Sess* s2 = nullptr;
  baRequestCtx* c1 = context(&s1);
  baRequestCtx* c2 = context(&s2);
  backupSpec r1 = request(), r2 = request();
  // Starting at -1 keeps a result that was never written from passing as RC_OK.
  int rc1 = -1, rc2 = -1;
  std::thread t1([&] { rc1 = baHandleRemote(c1, &r1); });
  std::thread t2([&] { rc2 = baHandleRemote(c2, &r2); });
  // The results are plain ints written by the threads, so they may be read only after both joins.
  t1.join();
  t2.join();
  EXPECT_EQ(RC_OK, rc1);
  EXPECT_EQ(RC_OK, rc2);
  EXPECT_EQ(BA_REMOTE_FILES_SENT, baRemoteFilesState());
  // Two files give two puts in total; if each producer sent its own copies there would be four.
  EXPECT_EQ(2, puts(agent->sessions())) << "each file once";
  EXPECT_EQ(0, seen.failed.load());
  // The last request of the VSS backup ended its producer's session; the
  // other's stays until its context ends.
  EXPECT_EQ(1, (c1->remoteSession == nullptr ? 1 : 0) + (c2->remoteSession == nullptr ? 1 : 0));
  // A third request finds the files sent.
  vss.requestsLeft = 1;
  backupSpec r3 = request();
  EXPECT_EQ(RC_OK, baHandleRemote(c1, &r3));
  // The count is still 2, so the third request went through without putting the files again.
  EXPECT_EQ(2, puts(agent->sessions()));
  for (backupSpec* r : {&r1, &r2, &r3}) baFreeBackupSpecMembers(r);
  baFreeRequestCtx(c1);
  baFreeRequestCtx(c2);
  sessRelease(&s1);
  sessRelease(&s2);
}

// A new VSS operation's round starts while the files are being sent: the
// send keeps its state (the producers waiting for it are told by its end);
// a round after it starts afresh.
TEST_F(RemoteRequestTest, ANewRoundDuringASendLeavesItSending) {
  dir.write("writer.xml", "<components/>");
  baRemoteVss vss;
  vss.files = {{windowsName(dir.file("writer.xml")), u"D:\\staging\\writer.xml"}};
  vss.requestsLeft = 1;
  remote.vss = &vss;
  // -1 means that no state has been sampled yet. The handler writes the value while the test's own
  // thread is inside baHandleRemote(), hence the atomic.
  std::atomic<int32_t> during{-1};
  agent->setHandler([&during](const Session& s, const std::string& v) -> std::vector<std::string> {
    const uint32_t code = C2CAgentPeer::codeOf(v);
    if (code == kBackup)
      return {C2CAgentPeer::backupResp(u"C:", u"\\data", u"\\f", 0), C2CAgentPeer::endTxn(0, 0)};
    // The put has arrived but is not yet answered, so the producer is still in the middle of its
    // send when the new round starts. The test for -1 limits this to the first put.
    if (code == kPerformAction && during.load() == -1) {
      baStartRemoteFilesRound();
      during = baRemoteFilesState();
    }
    return C2CAgentPeer::defaultAnswer(s, v);
  });
  Sess* s1 = nullptr;
  baRequestCtx* c1 = context(&s1);
  backupSpec r1 = request();
  EXPECT_EQ(RC_OK, baHandleRemote(c1, &r1));
  // The state read straight after the new round began is still SENDING, so the call did not put it
  // back to NOT_SENT.
  EXPECT_EQ(BA_REMOTE_FILES_SENDING, during.load());
  EXPECT_EQ(BA_REMOTE_FILES_SENT, baRemoteFilesState());
  baStartRemoteFilesRound();
  // The same call made once the send is over does clear SENT.
  EXPECT_EQ(BA_REMOTE_FILES_NOT_SENT, baRemoteFilesState());
  baFreeBackupSpecMembers(&r1);
  baFreeRequestCtx(c1);
  sessRelease(&s1);
}

TEST_F(RemoteRequestTest, AFailedTransferFailsEveryWaitingProducer) {
  dir.write("a", "x");
  baRemoteVss vss;
  vss.files = {{windowsName(dir.file("a")), u"D:\\a"}};
  // Two requests are due, so one producer sends the file while the other depends on the outcome.
  vss.requestsLeft = 2;
  remote.vss = &vss;
  agent->setHandler([](const Session& s, const std::string& v) -> std::vector<std::string> {
    if (C2CAgentPeer::codeOf(v) == kEndTxn) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return {C2CAgentPeer::endTxn(2, 28)};  // the agent refuses the file
    }
    return C2CAgentPeer::defaultAnswer(s, v);
  });
  Sess* s1 = nullptr;
  Sess* s2 = nullptr;
  baRequestCtx* c1 = context(&s1);
  baRequestCtx* c2 = context(&s2);
  backupSpec r1 = request(), r2 = request();
  int rc1 = -1, rc2 = -1;
  const auto start = std::chrono::steady_clock::now();
  std::thread t1([&] { rc1 = baHandleRemote(c1, &r1); });
  std::thread t2([&] { rc2 = baHandleRemote(c2, &r2); });
  t1.join();
  t2.join();
  // The reason 28 from the agent's refusal comes back unchanged, both to the producer that sent
  // and to the one that did not.
  EXPECT_EQ(28, rc1);
  EXPECT_EQ(28, rc2);
  // The handler delays its answer by only 100 ms, so ten seconds leaves ample room for a slow
  // machine and still catches a waiter that is left sleeping.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the waiter is woken at once";
  EXPECT_EQ(BA_REMOTE_FILES_FAILED, baRemoteFilesState());
  EXPECT_EQ(1, puts(agent->sessions())) << "the failed transfer is not tried again";
  for (backupSpec* r : {&r1, &r2}) baFreeBackupSpecMembers(r);
  baFreeRequestCtx(c1);
  baFreeRequestCtx(c2);
  sessRelease(&s1);
  sessRelease(&s2);
}

TEST_F(RemoteRequestTest, AgentOutcomesAndAnUnexpectedAnswer) {
  const struct {
    const char* name;
    std::vector<std::string> answer;  // to the backup request
    int rc;
    // The BCB_FAILED reports expected, which are not simply the failed objects: one object with
    // reason 12 brings two, while an aborted transaction that names no object brings one.
    int failed;
  } cases[] = {
      {"every object went", {C2CAgentPeer::backupResp(u"C:", u"\\data", u"\\f", 0), C2CAgentPeer::endTxn(0, 0)}, 0, 0},
      {"an object failed", {C2CAgentPeer::backupResp(u"C:", u"\\data", u"\\f", 12), C2CAgentPeer::endTxn(0, 0)},
       BA_RC_REMOTE_FAILED, 2},
      {"the transaction aborted", {C2CAgentPeer::endTxn(2, 9)}, BA_RC_REMOTE_FAILED, 1},
      {"an unlisted verb", {C2CAgentPeer::plain(kDisconnect, 30)}, RC_PROTOCOL_VIOLATION, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler keeps its own copy of the answer. The last handler stays in the agent until
    // TearDown(), when the table of cases is already gone.
    const std::vector<std::string> answer = c.answer;
    agent->setHandler([answer](const Session& s, const std::string& v) -> std::vector<std::string> {
      if (C2CAgentPeer::codeOf(v) == kBackup) return answer;
      return C2CAgentPeer::defaultAnswer(s, v);
    });
    // The counter is shared by all cases, so it has to start again at zero for each.
    seen.failed = 0;
    Sess* s = nullptr;
    // Each case gets a new context, so a remote session left by one answer, such as the unlisted
    // verb, is not carried into the next case.
    baRequestCtx* ctx = context(&s);
    backupSpec r = request();
    EXPECT_EQ(c.rc, baHandleRemote(ctx, &r));
    EXPECT_EQ(c.failed, seen.failed.load());
    baFreeBackupSpecMembers(&r);
    baFreeRequestCtx(ctx);
    sessRelease(&s);
  }
}

}  // namespace
