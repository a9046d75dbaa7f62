// The check of the remote node of an offload against a scripted remote
// client agent over loopback TCP: the staging path its application answer
// names is kept when it is an absolute path of its own; an answer whose
// path is short of its end, relative or climbs with "..", or an answer
// with the agent's failure code, keeps none and fails the check.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/util/rc.h"
#include "host/volumes.h"
#include "support/temp_dir.h"
#include "options/opt_struct.h"
#include "platform/os_version.h"
#include "session/core/sess.h"
#include "session/tcp_session_fixture.h"
#include "support/peers/c2c_agent_peer.h"
#include "vss/backup/entry_points.h"
#include "vss/records/exclude_cache.h"
#include "vss/requestor/vss_requestor.h"

namespace {

using qeltest::C2CAgentPeer;
using Session = C2CAgentPeer::Session;

constexpr uint32_t kQryApp = 0x1B400, kQryAppResp = 0x1B500, kQryAppRespFixed = 59;

std::u16string wideOf(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string be16(uint32_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// icQryAppResp as its layout states it: the extended header (0, 8, 0xA5,
// code, total length), version 1 at 12, six text descriptors at 14 to 34
// (only the application home at 30 given), isAppSrvAvailable at 38, agentRC
// at 39, agentReason at 41, 16 reserved bytes, then the data area at 59
// with the home as UCS-2 big-endian. homeLength overrides the descriptor's
// length (a descriptor that claims more than came).
std::string qryAppResp(const std::u16string& home, uint16_t agentRC, int homeLength = -1) {
  std::string data;
  for (char16_t c : home) data += be16(c);
  const uint32_t length = homeLength < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(homeLength);
  std::string v = std::string{0, 0, 8, static_cast<char>(0xA5)} + be32(kQryAppResp) +
                  be32(kQryAppRespFixed + static_cast<uint32_t>(data.size())) + be16(1);
  for (int field = 0; field < 6; ++field) v += field == 4 ? be16(0) + be16(length) : be16(0) + be16(0);
  v += std::string(1, '\1') + be16(agentRC) + be16(0) + std::string(16, '\0');
  return v + data;
}

class VssRemoteCheckTest : public qeltest::TcpSessionTest {
 protected:
  void SetUp() override {
    TcpSessionTest::SetUp();
    // The requestors keep their files on a drive of the test's own.
    volumes_.clear();
    volumes_.setDrive(u'C', drive_.path());
    host::setVolumes(&volumes_);
    opt->v.commmethod = COMM_METHOD_TCPIP;
    const std::u16string pw = u"secret";
    for (size_t i = 0; i <= pw.size(); ++i) opt->v.password[i] = i < pw.size() ? pw[i] : 0;
    const char* p = psGetPlatformName();
    C2CAgentPeer::Options o;
    o.platform = wideOf(p != nullptr ? p : "");
    agent = std::make_unique<C2CAgentPeer>(o);
    port = wideOf(std::to_string(agent->acceptorPort()));
    sess = new_Session(opt, 0);
    sessSetString(sess, sessAttrId::node, u"NODE1");
  }
  void TearDown() override {
    sessRelease(&sess);
    agent.reset();
    vssDeleteExcludeCache();
    host::setVolumes(nullptr);
    TcpSessionTest::TearDown();
  }
  void answer(const std::string& reply) {
    agent->setHandler([reply](const Session& s, const std::string& v) -> std::vector<std::string> {
      if (C2CAgentPeer::codeOf(v) == kQryApp) return {reply, C2CAgentPeer::endTxn(0, 0)};
      return C2CAgentPeer::defaultAnswer(s, v);
    });
  }
  int check(VssRequestor* r, std::u16string* path) {
    return vssCheckRemote(r, 1, u"REMOTE", u"127.0.0.1", port.c_str(), sess, opt, path);
  }

  std::unique_ptr<C2CAgentPeer> agent;
  std::u16string port;
  Sess* sess = nullptr;
  qeltest::TempDir drive_;
  host::VolumeTable volumes_;
};

TEST_F(VssRemoteCheckTest, AnAbsolutePathIsKeptOnce) {
  answer(qryAppResp(u"D:\\qelm.sys\\vss_staging\\REMOTE", 0));
  VssRequestor r;
  std::u16string path;
  ASSERT_EQ(0, check(&r, &path));
  EXPECT_EQ(path, u"D:\\qelm.sys\\vss_staging\\REMOTE");
  EXPECT_EQ(r.remoteDir, path);
  EXPECT_EQ(r.remoteChecked, 1);
  // The second check asks no one.
  const size_t sessions = agent->sessions().size();
  std::u16string again;
  ASSERT_EQ(0, check(&r, &again));
  EXPECT_EQ(again, path);
  EXPECT_EQ(agent->sessions().size(), sessions);
}

TEST_F(VssRemoteCheckTest, RefusedAnswersKeepNoPath) {
  const struct {
    const char* what;
    std::string reply;
    int rc;
  } cases[] = {
      {"relative", qryAppResp(u"staging\\REMOTE", 0), RC_INVALID_PARM},
      {"climbing", qryAppResp(u"D:\\stage\\..\\..\\Windows", 0), RC_INVALID_PARM},
      {"empty", qryAppResp(u"", 0), RC_INVALID_PARM},
      {"the agent's failure", qryAppResp(u"D:\\stage", 17), 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer(c.reply);
    VssRequestor r;
    std::u16string path = u"none";
    EXPECT_EQ(c.rc, check(&r, &path));
    EXPECT_EQ(r.remoteChecked, 0);
    EXPECT_TRUE(r.remoteDir.empty());
  }
  // A descriptor that claims more bytes than came is not read past them.
  answer(qryAppResp(u"D:\\stage", 0, 400));
  VssRequestor r;
  std::u16string path;
  EXPECT_NE(0, check(&r, &path));
  EXPECT_EQ(r.remoteChecked, 0);
}

}  // namespace
