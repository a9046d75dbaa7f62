// The snapshot-manager session manager's loop and sign-on against a client
// played with exact bytes: the refusals (a wrong proof, unusable
// databases, verbs outside their state, an unknown verb) and what each
// leaves recorded. The proved sign-on of the client's own driver is in
// zrm_inprocess_test.cpp.
#include <gtest/gtest.h>

#include "common/util/rc.h"
#include "zrm_fixture.h"

namespace {

using qeltest::bytes;
using qeltest::codeOfVerb;
using qeltest::hex;
using qeltest::zeros;

const std::string kIdentify = bytes({0x00, 0x04, 0x1D, 0xA5});
const std::string kPing = bytes({0x00, 0x04, 0x18, 0xA5});
const std::string kSignOff = bytes({0x00, 0x04, 0x14, 0xA5});
const std::string kBeginTxn = bytes({0x00, 0x04, 0x12, 0xA5});
const std::string kOptQry = bytes({0x00, 0x10, 0xA2, 0xA5}) + zeros(12);

// SignOn of node NODE1 (idType 2), session type 1, from Linux.
const std::string kSignOn = bytes({
    0x00, 0x3C, 0x1A, 0xA5,  // 60 bytes
    0x66,                    // version
    0x00, 0x00, 0x00, 0x05,  // platform at 0
    0x01, 0x02,              // sessType 1, idType 2
    0x00, 0x05, 0x00, 0x05,  // id at 5
    0x00, 0x0A, 0x00, 0x03,  // owner at 10
    0x01,                    // matchMethod
    0x00, 0x0D, 0x00, 0x05,  // language at 13
    0x2A, 0x3F}) +           // '*', '?'
    zeros(16) + "LinuxNODE1joeAMENG";

// SignOnEnhanced2: user USR on host HOSTA.
const std::string kSignOnEnhanced2 = bytes({
    0x00, 0x3F, 0x2A, 0xA5,                          // 63 bytes
    0x00, 0x01, 0x00, 0x29,                          // version 1, dataOffset 41
    0x00, 0x06, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00,  // levels
    0x00, 0x00, 0x00, 0x04,                          // clntOSLevel at 0
    0x01,                                            // applType
    0x00, 0x04, 0x00, 0x03,                          // userid at 4
    0x00, 0x07, 0x00, 0x09,                          // authorities, affinity
    0x00, 0x07, 0x00, 0x05,                          // tcpipName at 7
    0x00, 0x0C, 0x00, 0x08,                          // tcpipAddr at 12
    0x00, 0x14, 0x00, 0x02}) +                       // guid at 20
    "6.01USRHOSTA10.0.0.1" + bytes({0x12, 0x34});

// SignOnAuth carrying 16 bytes that no key of the secret made.
std::string signOnAuth(int fill) {
  return bytes({0x00, 0x18, 0x16, 0xA5, 0x00, 0x00, 0x00, 0x10}) +
         std::string(16, static_cast<char>(fill));
}

uint8_t at(const std::string& v, size_t i) { return static_cast<uint8_t>(v[i]); }

using qeltest::ZrmManagerTest;

TEST_F(ZrmManagerTest, AWrongProofIsRefusedAndRecordsNothing) {
  std::vector<std::string> sent;
  // Not signed on, the BeginTxn opens nothing and gets no answer; OptQry
  // outside a transaction then ends the conversation.
  const int rc = converse(kIdentify + kSignOn + kSignOnEnhanced2 + signOnAuth(0x5A) +
                              signOnAuth(0x33) + kBeginTxn + kOptQry,
                          &sent);
  EXPECT_EQ(rc, RC_PROTOCOL_VIOLATION);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(codeOfVerb(sent[0]), 0x1Eu);  // IdentifyResp
  EXPECT_EQ(codeOfVerb(sent[1]), 0x1Fu);  // SignOnEResp
  EXPECT_EQ(at(sent[1], 4), 0);
  EXPECT_EQ(codeOfVerb(sent[2]), 0x1Cu);  // SignOnResp
  EXPECT_EQ(at(sent[2], 8), 0);
  EXPECT_EQ(codeOfVerb(sent[3]), 0x16u);  // the server's SignOnAuth
  // AuthResult: no access before (a zero date), not proved.
  EXPECT_EQ(hex(sent[4]), hex(bytes({0x00, 0x0C, 0x11, 0xA5}) + zeros(7) + bytes({0x02})));
  EXPECT_FALSE(userNode(u"NODE1", nullptr));
  EXPECT_EQ(s->sessGetUint8(vsAttr::cmdsEnciphered), 0);
}

TEST_F(ZrmManagerTest, UnusableDatabasesRefuseEverySignOnWithReason16) {
  // The staging directory would lie beneath a file: nothing can be made.
  writeFile(dir.path() + "/plain", "x");
  optStruct block{};
  const std::u16string alt = u"Q:\\plain";
  std::copy(alt.begin(), alt.end(), block.v.vssaltstagingdir);
  optSetGlobalOptions(&block);
  ASSERT_NE(theHolder()->getInitRc(), 0);
  std::vector<std::string> sent;
  // The refused client's SignOnEnhanced2 reaches the loop, which ends the
  // conversation on it.
  const int rc = converse(kIdentify + kSignOn + kSignOnEnhanced2, &sent);
  EXPECT_EQ(rc, RC_INVALID_PARM);
  ASSERT_EQ(sent.size(), 3u);
  // Identify answers the built-in function map.
  EXPECT_EQ(hex(sent[0].substr(29, 16)),
            hex(bytes({0xF7, 0x7B, 0xBF, 0x6E, 0xF6, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02})));
  EXPECT_EQ(codeOfVerb(sent[1]), 0x1Fu);
  EXPECT_EQ(at(sent[1], 4), 16);
  EXPECT_EQ(codeOfVerb(sent[2]), 0x1Cu);
  EXPECT_EQ(at(sent[2], 8), 16);
  optSetGlobalOptions(nullptr);
}

TEST_F(ZrmManagerTest, HowAConversationEnds) {
  const struct {
    const char* name;
    std::string client;
    int rc;
    std::vector<uint32_t> answers;
  } cases[] = {
      {"SignOff", kIdentify + kPing + kSignOff, 0, {0x1E, 0x18}},
      {"an unknown verb", kSignOnEnhanced2 + kPing, RC_INVALID_PARM, {}},
      {"OptQry outside a transaction", kOptQry + kPing, RC_PROTOCOL_VIOLATION, {}},
      {"the client goes", kPing, qeltest::kSockClosed, {0x18}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sent;
    EXPECT_EQ(converse(c.client, &sent), c.rc);
    std::vector<uint32_t> codes;
    for (const auto& v : sent) codes.push_back(codeOfVerb(v));
    EXPECT_EQ(codes, c.answers);
    // Each case on a new connection.
    s.reset();
    method.reset();
    method = std::make_unique<qeltest::SockpairMethod>(COMM_METHOD_TCPIP, false);
    newSession();
  }
}

}  // namespace
