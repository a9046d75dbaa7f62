// The LAN-free protocol in the client's process: the client's own session
// (LAN-free on) over the in-process channel to the virtual server, the
// server and a storage agent as stand-ins on threads of the test over TCP.
// The test sends the client's verbs itself where it wants a verb the
// engines would not send just then, and reads what each peer took from
// its counts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "client/client_modules.h"
#include "comm/core/comm_obj.h"
#include "comm/methods/qln_method.h"
#include "common/nls/dates.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "options/opt_block.h"
#include "options/policy_set.h"
#include "session/signon/cu_signon.h"
#include "session/verbs/cu_nqr.h"
#include "standin_server/standin_fixture.h"
#include "support/temp_dir.h"
#include "support/thread_manager_env.h"
#include "support/tls_peer.h"
#include "support/trace_file.h"
#include "vserver/lanfree/lanfree_protocol.h"
#include "vserver/vs_frame.h"
#include "vserver/vs_modes.h"
#include "vserver/vs_stubs.h"

namespace {

const vsModeFactories kLanFree = {vsNewBackupSetManagerNotBuilt, nullptr, vsNewZrmSessionManagerNotBuilt,
                                  vsNewLanFreeProtocol};

constexpr const char* kClasses =
    "node NODE1 secret\n"
    "class standard default\n"
    "class lanfree lanfree\n";

std::string verbOf(uint32_t code, uint32_t fixed, const std::string& fields = "") {
  std::string v(fixed, '\0');
  v.replace(4, fields.size(), fields);
  verbPutHeader(reinterpret_cast<uint8_t*>(v.data()), code, fixed);
  return v;
}

class LanFreeInProcess : public qeltest::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    threads_ = std::make_unique<qeltest::ThreadManagerEnv>();
    ASSERT_TRUE(threads_->ok());
    optSetGlobalOptions(opt);
    qsRegisterServiceTables();
    vsSetModeFactories(&kLanFree);
    qlnSetServerHooks(vsServerHooks());
    trace_ = std::make_unique<qeltest::TraceFile>(dir);
  }
  void TearDown() override {
    if (sess != nullptr) sessRelease(&sess);
    commTermAll();  // stops the virtual server: the protocols have ended
    agent_.reset();
    vsSetModeFactories(nullptr);
    optSetGlobalOptions(nullptr);
    trace_.reset();
    threads_.reset();
    StandInTest::TearDown();
  }
  // The server on the test's directory, the agent on its own naming it
  // (or the port given), and the client's LAN-free options.
  void startBoth(const std::string& serverExtra = "", const std::string& agentPipe = "") {
    configure(std::string(kClasses) + "function 21 yes\nfunction 23 yes\n" + serverExtra);
    startServer();
    startAgent(server->port(), agentPipe);
  }
  void startAgent(int namedPort, const std::string& pipeName = "") {
    agentDir_.write(qelserver::kConfigFileName, std::string(kClasses) + "storageagent 127.0.0.1 " +
                                                    std::to_string(namedPort) + " AGENT1 " + dir.path() +
                                                    "\nfunction 21 yes\nfunction 23 yes\n");
    agent_ = std::make_unique<qelserver::StorageServer>();
    qelserver::ServerOptions o;
    o.dir = agentDir_.path();
    o.pipeName = pipeName;
    ASSERT_EQ(0, agent_->start(o)) << agent_->message();
    opt->v.enablelanfree = 1;
    opt->v.lanfreecommmethod = pipeName.empty() ? COMM_METHOD_TCPIP : COMM_METHOD_NAMEDPIPE;
    opt->v.lanfreetcpport = agent_->port();
    const std::u16string address = u"127.0.0.1";
    std::copy(address.begin(), address.end(), opt->v.lanfreetcpserveraddress);
  }
  // The verbs up to and with an EndTxn (or EndNoQueryRestore); its first
  // byte after the header (0 when none came).
  uint8_t untilEndTxn(uint32_t end = 0x13) {
    for (int i = 0; i < 50; ++i) {
      const std::string v = receiveVerb();
      if (v.empty()) return 0;
      if (verbCode(reinterpret_cast<const uint8_t*>(v.data())) == end) return static_cast<uint8_t>(v[4]);
    }
    return 0;
  }

  std::unique_ptr<qeltest::ThreadManagerEnv> threads_;
  std::unique_ptr<qeltest::TraceFile> trace_;
  qeltest::TempDir agentDir_;
  std::unique_ptr<qelserver::StorageServer> agent_;
};

// A transaction of the LAN-free class goes to the agent, one with only
// EndTxn to the server; the statistics are the agent's, then zeros; the
// sign-off goes out enhanced to both, whose maps have bit 23.
TEST_F(LanFreeInProcess, DestinationsStatisticsAndSignOff) {
  ASSERT_NO_FATAL_FAILURE(startBoth());
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
  const int serverCommits = server->counts().commits;

  // BeginTxn, the class LANFREE (2, copy group 2) of a backup, EndTxn.
  ASSERT_EQ(0, sendVerb(verbOf(0x12, 4)));
  ASSERT_EQ(0, cuVsTxnMcSetting(sess, 2, 2, 0));
  ASSERT_EQ(0, sendVerb(verbOf(0x13, 6, std::string(1, '\x01'))));
  EXPECT_EQ(untilEndTxn(), 1);
  EXPECT_EQ(agent_->counts().commits, 1);
  EXPECT_EQ(server->counts().commits, serverCommits);

  // BeginTxn and EndTxn alone: the server's.
  ASSERT_EQ(0, sendVerb(verbOf(0x12, 4)));
  ASSERT_EQ(0, sendVerb(verbOf(0x13, 6, std::string(1, '\x01'))));
  EXPECT_EQ(untilEndTxn(), 1);
  EXPECT_EQ(server->counts().commits, serverCommits + 1);
  EXPECT_EQ(agent_->counts().commits, 1);

  uint64_t c[4] = {9, 9, 9, 9};
  ASSERT_EQ(0, cuGetStats(sess));
  ASSERT_EQ(0, cuGetStatsResp(sess, &c[0], &c[1], &c[2], &c[3]));
  EXPECT_GE(c[0], 4u + 41u);  // BeginTxn and VsTxnMcSetting at least
  EXPECT_EQ(c[1], 6u);        // the agent's EndTxn
  EXPECT_EQ(c[2], 0u);
  EXPECT_EQ(c[3], 0u);
  ASSERT_EQ(0, cuGetStats(sess));
  ASSERT_EQ(0, cuGetStatsResp(sess, &c[0], &c[1], &c[2], &c[3]));
  EXPECT_EQ(c[0] + c[1] + c[2] + c[3], 0u);

  sessRelease(&sess);
  commTermAll();
  EXPECT_EQ(stopServer().enhancedSignOffs, 1);
  agent_->stop();
  EXPECT_EQ(agent_->counts().enhancedSignOffs, 1);
}

// A no-query restore the client asks of the server (processLAN 2) goes to
// the server; one with a time stamp to the agent, with the agent's name.
TEST_F(LanFreeInProcess, NoQueryRestoresByTheirRestoreInformation) {
  ASSERT_NO_FATAL_FAILURE(startBoth());
  trace_->open("VERBINFO");
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  const uint32_t fsID = addFileSpace(u"/fs", u'/');
  ASSERT_NE(fsID, 0u);
  cuNqrFileSpec spec{};
  spec.fsID = fsID;
  spec.fs = u"/fs";
  spec.hl = u"";
  spec.ll = u"/*";
  spec.dirDelim = u'/';
  NqrRestoreInfo info{};
  const uint8_t toServer = 2, lanFree = 1;
  qsDate stamp{};
  qsDateNow(&stamp);
  ASSERT_EQ(0, cuNoQryRestore(sess, &spec, nullptr, nullptr, &info, 0, nullptr, 0, nullptr, &toServer,
                              nullptr, nullptr));
  untilEndTxn(0x55);
  EXPECT_EQ(server->counts().nqrRequests, 1);
  EXPECT_EQ(agent_->counts().nqrRequests, 0);
  sessRelease(&sess);

  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_EQ(0, cuNoQryRestore(sess, &spec, nullptr, nullptr, &info, 0, nullptr, 0, nullptr, &lanFree,
                              &stamp, nullptr));
  untilEndTxn(0x55);
  EXPECT_EQ(agent_->counts().nqrRequests, 1);
  EXPECT_EQ(server->counts().nqrRequests, 1);
  EXPECT_NE(trace_->text().find("Added AGENT1 into verb."), std::string::npos);
}

// A verb before Identify ends the conversation before any peer is asked.
TEST_F(LanFreeInProcess, AVerbBeforeIdentifyIsRefused) {
  ASSERT_NO_FATAL_FAILURE(startBoth());
  std::copy_n(u"NODE1", 6, opt->v.nodename);
  sess = new_Session(opt, 0);
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(0, sessInit(sess));
  ASSERT_EQ(0, sessOpen(sess));
  ASSERT_EQ(0, sendVerb(verbOf(0x18, 4)));
  EXPECT_EQ(receiveVerb(), "");
  sessRelease(&sess);
  commTermAll();
  EXPECT_EQ(stopServer().connections, 0);
  agent_->stop();
  EXPECT_EQ(agent_->counts().connections, 0);
}

// The agent reached over its named pipe, "\\.\pipe\lanfree", takes the
// LAN-free class's transaction.
TEST_F(LanFreeInProcess, TheAgentOverItsNamedPipe) {
  ASSERT_NO_FATAL_FAILURE(startBoth("", "\\\\.\\pipe\\lanfree"));
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
  ASSERT_EQ(0, sendVerb(verbOf(0x12, 4)));
  ASSERT_EQ(0, cuVsTxnMcSetting(sess, 2, 2, 0));
  ASSERT_EQ(0, sendVerb(verbOf(0x13, 6, std::string(1, '\x01'))));
  EXPECT_EQ(untilEndTxn(), 1);
  EXPECT_EQ(agent_->counts().commits, 1);
}

// A client that goes without SignOff: the protocol pings the server, and
// on the answer signs off itself; its threads end.
TEST_F(LanFreeInProcess, AClientGoneWithoutSignOffIsSignedOffByTheProtocol) {
  ASSERT_NO_FATAL_FAILURE(startBoth());
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_EQ(server->counts().signOffs, 0);
  sess->commFailed = 1;  // the close sends no SignOff
  sessClose(sess);
  for (int i = 0; i < 3000 && server->counts().signOffs == 0; ++i) usleep(10000);
  EXPECT_EQ(server->counts().signOffs, 1);
  EXPECT_EQ(server->counts().enhancedSignOffs, 0);  // the protocol's own SignOff
}

// The client's options ask for TLS: the protocol's connection to the
// server is a TLS one (the stand-in answering is a TLS peer that echoes).
TEST_F(LanFreeInProcess, TheServerConnectionUsesTlsWhenTheOptionsAskForIt) {
  const qeltest::TlsCertificates certs = qeltest::makeTlsCertificates({"localhost"}, {"127.0.0.1"});
  dir.write("qelcert.pem", certs.authorityPem);
  setenv("QEL_DIR", dir.path().c_str(), 1);
  qeltest::TlsEchoServer echo(certs);
  ASSERT_NO_FATAL_FAILURE(startAgent(echo.port()));
  const std::u16string address = u"127.0.0.1";
  std::copy(address.begin(), address.end(), opt->v.tcpserveraddress);
  opt->v.tcpserveraddress[address.size()] = 0;
  opt->v.tcpport = echo.port();
  opt->v.ssl = 1;
  std::copy_n(u"NODE1", 6, opt->v.nodename);
  password = "secret";
  sess = new_Session(opt, 1);
  ASSERT_NE(sess, nullptr);
  EXPECT_NE(0, scSignOnWithPrompt(sess));  // an echo is no server
  sessRelease(&sess);
  EXPECT_EQ(echo.handshakes(), 1);
  unsetenv("QEL_DIR");
}

}  // namespace
