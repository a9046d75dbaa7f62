// Client-to-client sessions over real loopback sockets against the scripted
// remote agent (tests/support/peers/c2c_agent_peer.h): two sessions at once
// with identify, sign-on and the challenge and answer, a remote backup on
// each (one answered, one aborted by the agent with its reason), a file put
// larger than two Data verbs, an error answer, a process stopped with its
// abort code, keep-alive pings on the test clock, the ending of one session
// while the other goes on, and the refusals of the set-up.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/util/rc.h"
#include "options/opt_struct.h"
#include "platform/os_version.h"
#include "session/c2c/c2c_session.h"
#include "session/c2c/ic_operations.h"
#include "session/c2c/ic_reply_collect.h"
#include "session/c2c/iccu_backup_verbs.h"
#include "session/c2c/iccu_session_verbs.h"
#include "session/core/sess.h"
#include "session/tcp_session_fixture.h"
#include "support/manual_clock.h"
#include "support/peers/c2c_agent_peer.h"
#include "support/temp_dir.h"

namespace {

using qeltest::C2CAgentPeer;
using Session = C2CAgentPeer::Session;
using Sessions = std::vector<Session>;

constexpr uint32_t kBackup = 0x12500, kKillProcess = 0x10E00, kEndTxn = 0x10C00;

std::u16string wide(const std::string& s) {
  std::u16string w;
  for (char c : s) w.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return w;
}
std::u16string windowsName(const std::string& linuxPath) {
  std::u16string w = u"C:";
  for (char c : linuxPath) w.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  return w;
}
uint16_t u16at(const std::string& v, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(v[at]) << 8) | static_cast<uint8_t>(v[at + 1]));
}

// The real TCP/IP method and a client option block (TcpSessionTest), with
// the node password the agent knows.
class C2CSessions : public qeltest::TcpSessionTest {
 protected:
  void SetUp() override {
    TcpSessionTest::SetUp();
    opt->v.commmethod = COMM_METHOD_TCPIP;
    const std::u16string pw = u"secret";
    for (size_t i = 0; i <= pw.size(); ++i) opt->v.password[i] = i < pw.size() ? pw[i] : 0;
    const char* p = psGetPlatformName();
    platform = wide(p != nullptr ? p : "");
  }
  C2CAgentPeer::Options agentOptions() {
    C2CAgentPeer::Options o;
    o.platform = platform;
    return o;
  }
  int open(C2C& c2c, const C2CAgentPeer& agent, const char16_t* node, uint16_t* handle) {
    const std::u16string port = wide(std::to_string(agent.acceptorPort()));
    return c2c.C2CInitSession(handle, node, nullptr, u"remote", u"127.0.0.1", port.c_str(), opt,
                              nullptr);
  }

  std::u16string platform;
  qeltest::TempDir dir;
};

// The agent's answers: session 1's backup is answered with one object and
// committed, session 2's aborted with reason 42; a file put is committed
// on session 1 and refused with reason 7 on session 2.
std::vector<std::string> scripted(const Session& s, const std::string& verb) {
  const uint32_t code = C2CAgentPeer::codeOf(verb);
  if (code == kBackup) {
    if (s.index == 1)
      return {C2CAgentPeer::backupResp(u"/home", u"\\dir\\", u"f", 0), C2CAgentPeer::endTxn(0, 0)};
    return {C2CAgentPeer::endTxn(2, 42)};
  }
  if (code == kEndTxn) {
    if (static_cast<uint8_t>(verb[14]) == 2) return {};  // the client's own abort
    return {C2CAgentPeer::endTxn(s.index == 1 ? 0 : 2, s.index == 1 ? 0 : 7)};
  }
  return C2CAgentPeer::defaultAnswer(s, verb);
}

TEST_F(C2CSessions, TwoSessionsAtOnce) {
  C2CAgentPeer agent(agentOptions());
  agent.setHandler(scripted);
  C2C c2c;
  uint16_t h1 = 0, h2 = 0;
  ASSERT_EQ(open(c2c, agent, u"NODE1", &h1), 0);
  ASSERT_EQ(open(c2c, agent, u"NODE2", &h2), 0);
  EXPECT_EQ(h1, 1);
  EXPECT_EQ(h2, 2);
  ASSERT_TRUE(agent.waitFor([](const Sessions& s) { return s.size() == 2 && s[1].authenticated; }));
  Sessions seen = agent.sessions();
  EXPECT_EQ(seen[0].nodeName, u"NODE1") << "identify carries the local node";
  EXPECT_EQ(seen[1].nodeName, u"NODE2");
  EXPECT_EQ(seen[0].signOnId, u"NODE1");
  EXPECT_TRUE(seen[0].authenticated) << "the node password was proven";
  EXPECT_TRUE(seen[0].tokenAnswered);

  // A remote backup on both sessions, the answers collected together.
  C2CBackupRequest req{};
  req.fs = u"/home";
  req.hl = u"\\dir\\";
  req.ll = u"*";
  ASSERT_EQ(icBackupSend(&c2c, h1, &req), 0);
  ASSERT_EQ(icBackupSend(&c2c, h2, &req), 0);
  icRespEntry entries[3] = {};
  entries[0].handle = h1;
  entries[1].handle = h2;
  ASSERT_EQ(icGetResp(&c2c, kBackup, 0, 0, entries), 0);
  EXPECT_EQ(entries[0].rc, 0);
  EXPECT_EQ(entries[0].verbsReceived, 1) << "the object's diBackupResp";
  EXPECT_EQ(entries[1].rc, 42) << "the agent's abort with its reason";
  icFreeRespEntries(entries);

  // A file of 70,000 bytes goes out in three pieces.
  std::string content(70000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 31) >> 3);
  dir.write("big", content);
  ASSERT_EQ(icFileDataPut(windowsName(dir.file("big")).c_str(), u"D:\\copy\\big", &c2c, h1), 0);
  seen = agent.sessions();
  EXPECT_EQ(seen[0].dataSizes, (std::vector<size_t>{32764, 32764, 4472}));
  EXPECT_TRUE(seen[0].fileData == content) << "the file arrives byte for byte";
  EXPECT_EQ(seen[0].remoteFile, u"D:\\copy\\big");

  // The other session's agent refuses the copy: its reason comes back.
  dir.write("small", "abc");
  EXPECT_EQ(icFileDataPut(windowsName(dir.file("small")).c_str(), u"D:\\x", &c2c, h2), 7);
  EXPECT_EQ(agent.sessions()[1].fileData, "abc");

  // A process stopped with its abort code.
  ASSERT_EQ(icKillProcessSend(&c2c, h2, 0x0105), 0);
  ASSERT_TRUE(agent.waitFor([](const Sessions& s) {
    return !s[1].verbs.empty() && C2CAgentPeer::codeOf(s[1].verbs.back()) == kKillProcess;
  }));
  EXPECT_EQ(u16at(agent.sessions()[1].verbs.back(), 14), 0x0105);

  // Ending session 1 leaves session 2 working; handle 1 answers 5851.
  ASSERT_EQ(c2c.C2CEndSession(h1), 0);
  ASSERT_TRUE(agent.waitFor([](const Sessions& s) { return s[0].disconnected && s[0].closed; }));
  EXPECT_EQ(c2c.C2CSendVerbBuffer(h1), RC_C2C_HANDLE_NOT_OPEN);
  EXPECT_EQ(icKillProcessSend(&c2c, h1, 1), RC_C2C_HANDLE_NOT_OPEN);
  EXPECT_EQ(c2c.C2CEndSession(h1), 0) << "an ended handle";
  EXPECT_EQ(c2c.C2CEndSession(0), 0);
  ASSERT_EQ(icKillProcessSend(&c2c, h2, 2), 0);
  uint16_t h3 = 0;
  ASSERT_EQ(open(c2c, agent, u"NODE3", &h3), 0) << "the mutex is free for the next set-up";
  EXPECT_EQ(h3, 3) << "handles are not reused";
}

TEST_F(C2CSessions, SignOnAsAnotherNodeWithTheAdministratorPassword) {
  C2CAgentPeer agent(agentOptions());
  C2C c2c;
  c2c.setSignOnNodeName(u"ADMIN");
  c2c.setAdministratorPassword("adminpw");
  uint16_t h = 0;
  ASSERT_EQ(open(c2c, agent, u"NODE1", &h), 0);
  ASSERT_TRUE(agent.waitFor([](const Sessions& s) { return s.size() == 1 && s[0].authenticated; }));
  EXPECT_EQ(agent.sessions()[0].nodeName, u"NODE1");
  EXPECT_EQ(agent.sessions()[0].signOnId, u"ADMIN");
  EXPECT_TRUE(agent.sessions()[0].asAdministrator) << "proven in the user-id field";

  C2CAgentPeer strict(agentOptions());
  C2C wrong;
  wrong.setSignOnNodeName(u"ADMIN");
  wrong.setAdministratorPassword("guess");
  EXPECT_EQ(open(wrong, strict, u"NODE1", &h), RC_AUTH_FAILURE);
}

TEST_F(C2CSessions, DestructorEndsEverySessionWithADisconnect) {
  C2CAgentPeer agent(agentOptions());
  {
    C2C c2c;
    uint16_t h1 = 0, h2 = 0;
    ASSERT_EQ(open(c2c, agent, u"NODE1", &h1), 0);
    ASSERT_EQ(open(c2c, agent, u"NODE2", &h2), 0);
  }
  ASSERT_TRUE(agent.waitFor([](const Sessions& s) {
    return s.size() == 2 && s[0].disconnected && s[1].disconnected && s[0].closed && s[1].closed;
  }));
}

TEST_F(C2CSessions, IdleSessionsArePingedAndPingAnswersSkipped) {
  qeltest::ManualClock clock;
  C2CAgentPeer agent(agentOptions());
  agent.setHandler(scripted);
  C2C c2c;
  c2c.setKeepAliveMinutes(1);
  uint16_t h1 = 0;
  ASSERT_EQ(open(c2c, agent, u"NODE1", &h1), 0);
  c2c.C2CWakeMonitor();
  clock.advanceMs(30 * 1000);
  c2c.C2CWakeMonitor();
  clock.advanceMs(31 * 1000);
  c2c.C2CWakeMonitor();
  ASSERT_TRUE(agent.waitFor([](const Sessions& s) { return s.size() == 1 && s[0].pings == 1; }))
      << "one ping once the session stayed idle a whole interval";
  // The agent's ping answer waits on the connection; the next receive
  // skips it and delivers the file put's answer.
  dir.write("f", "xyz");
  EXPECT_EQ(icFileDataPut(windowsName(dir.file("f")).c_str(), u"D:\\f", &c2c, h1), 0);
  EXPECT_EQ(agent.sessions()[0].pings, 1);

  c2c.setKeepAliveMinutes(0);
  clock.advanceMs(3600 * 1000);
  c2c.C2CWakeMonitor();
  dir.write("g", "q");
  EXPECT_EQ(icFileDataPut(windowsName(dir.file("g")).c_str(), u"D:\\g", &c2c, h1), 0);
  EXPECT_EQ(agent.sessions()[0].pings, 1) << "no pings with the keep-alive interval 0";
}

TEST_F(C2CSessions, OwnReceiveQueues) {
  C2CAgentPeer agent(agentOptions());
  agent.setHandler([](const Session& s, const std::string& v) {
    if (C2CAgentPeer::codeOf(v) == kKillProcess) return std::vector<std::string>{C2CAgentPeer::endTxn(2, 9)};
    return C2CAgentPeer::defaultAnswer(s, v);
  });
  C2C c2c(1);
  uint16_t h = 0, from = 0;
  int rc = 0;
  ASSERT_EQ(open(c2c, agent, u"NODE1", &h), 0);
  EXPECT_EQ(c2c.C2CRecvVerbBuffer(&from, &rc), RC_C2C_NO_SHARED_QUEUE);
  ASSERT_EQ(icKillProcessSend(&c2c, h, 3), 0);
  ASSERT_EQ(c2c.C2CPutSessInRecvState(h), 0);
  EXPECT_EQ(c2c.C2CRecvVerbBuffer(h), 0);
  uint8_t vote = 0;
  int32_t reason = 0;
  ASSERT_EQ(iccuUnpackEndTxn(c2c.C2CGetVerbBuffer(h), &vote, &reason), 0);
  EXPECT_EQ(vote, 2);
  EXPECT_EQ(reason, 9);
}

TEST_F(C2CSessions, AFailedSendEndsTheWorker) {
  C2CAgentPeer agent(agentOptions());
  C2C c2c;
  uint16_t h = 0;
  ASSERT_EQ(open(c2c, agent, u"NODE1", &h), 0);
  uint8_t* v = c2c.C2CGetVerbBuffer(h);
  // A header the session refuses to send (longer than a send buffer).
  v[0] = 0;
  v[1] = 0;
  v[2] = 8;
  v[3] = 0xA5;
  v[8] = 0x7F;
  EXPECT_NE(c2c.C2CSendVerbBuffer(h), 0);
  EXPECT_EQ(c2c.C2CSendVerbBuffer(h), RC_C2C_HANDLE_NOT_OPEN) << "the worker is gone";
  uint16_t from = 0;
  int rc = 0;
  EXPECT_EQ(c2c.C2CRecvVerbBuffer(&from, &rc), RC_C2C_HANDLE_NOT_OPEN)
      << "no completion can come: the wait ends";
}

TEST_F(C2CSessions, SetUpRefusals) {
  struct Case {
    const char* what;
    void (*change)(C2CAgentPeer::Options*);
    int rc;
  };
  const Case cases[] = {
      {"another platform", [](C2CAgentPeer::Options* o) { o->platform = u"OtherOS"; }, RC_C2C_PLATFORM},
      {"no authentication", [](C2CAgentPeer::Options* o) { o->authentication = 0; }, RC_C2C_AUTH_OFF},
      {"identify refused", [](C2CAgentPeer::Options* o) { o->identifyResult = 55; }, 55},
      {"sign-on refused", [](C2CAgentPeer::Options* o) { o->signOnResult = 61; }, 61},
      {"wrong echo", [](C2CAgentPeer::Options* o) { o->wrongEcho = true; }, RC_AUTH_FAILURE},
      {"another password", [](C2CAgentPeer::Options* o) { o->nodePassword = "other"; }, RC_AUTH_FAILURE},
  };
  for (const auto& c : cases) {
    C2CAgentPeer::Options o = agentOptions();
    c.change(&o);
    C2CAgentPeer agent(o);
    C2C c2c;
    uint16_t h = 0;
    EXPECT_EQ(open(c2c, agent, u"NODE1", &h), c.rc) << c.what;
    EXPECT_EQ(h, 0) << c.what;
    EXPECT_EQ(c2c.C2CSendVerbBuffer(1), RC_C2C_HANDLE_NOT_OPEN) << c.what;
    ASSERT_TRUE(agent.waitFor([](const Sessions& s) { return s.size() == 1 && s[0].closed; })) << c.what;
    EXPECT_FALSE(agent.sessions()[0].tokenAnswered)
        << c.what << ": the agent's challenge is answered only after its echo was right";
  }
}

}  // namespace
