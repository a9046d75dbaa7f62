// The backup-set session manager's conversation: the verbs each state
// takes, the sign-on without a password (AuthResultEx for a node equal to
// its user id, AuthResult otherwise), transactions closed by EndTxn or
// OptQry, the verbs out of place, the reasons of the results, and the
// connection's media session ended with the conversation. The test plays
// the client with exact bytes over the socketpair stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../vs_fixture.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "vserver/bset/bset_session_manager.h"
#include "vserver/media/pvr_session.h"

namespace {

using qeltest::bytes;
using qeltest::zeros;

const std::string kIdentify = bytes({0x00, 0x04, 0x1D, 0xA5});
const std::string kPing = bytes({0x00, 0x04, 0x18, 0xA5});
const std::string kBeginTxn = bytes({0x00, 0x04, 0x12, 0xA5});
const std::string kEndTxn = bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00});
const std::string kOptQry = bytes({0x00, 0x10, 0xA2, 0xA5}) + zeros(12);
const std::string kSignOff = bytes({0x00, 0x04, 0x14, 0xA5});

// SignOn of node `node` (ASCII), platform Linux, no owner.
std::string signOn(const std::string& node) {
  const int n = static_cast<int>(node.size());
  return bytes({0x00, 42 + 5 + n, 0x1A, 0xA5,
                0x04,                    // version
                0x00, 0x00, 0x00, 0x05,  // platform at 0
                0x01, 0x00,              // sessType, idType
                0x00, 0x05, 0x00, n,     // id at 5
                0x00, 5 + n, 0x00, 0x00,  // owner empty
                0x00,                    // matchMethod
                0x00, 5 + n, 0x00, 0x00,  // language empty
                0x2A, 0x3F}) +           // '*', '?'
         zeros(16) + "Linux" + node;
}
// SignOnEnhanced of user id `user`.
std::string signOnEnhanced(const std::string& user) {
  const int n = static_cast<int>(user.size());
  return bytes({0x00, 33 + n, 0x1B, 0xA5,
                0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,  // client level
                0x00, 0x00, 0x00, 0x00,                          // clntOSLevel empty
                0x01,                                            // applType
                0x00, 0x00, 0x00, n,                             // userid at 0
                0x00, 0x00, 0x00, 0x00}) +                       // auths, affinity
         zeros(8) + user;
}

class BsetManagerTest : public qeltest::TcpVsTest {
 protected:
  // The codes of the verbs the server sent since the last call.
  std::vector<uint32_t> sentCodes() {
    const std::string all = method->peerDrain();
    std::vector<uint32_t> codes;
    size_t at = 0;
    while (at + 4 <= all.size()) {
      const auto* v = reinterpret_cast<const uint8_t*>(all.data() + at);
      const uint32_t length = v[2] == 8 ? getU32BE(v + 8) : getU16BE(v);
      codes.push_back(v[2] == 8 ? getU32BE(v + 4) : v[2]);
      if (length < 4) break;
      at += length;
    }
    return codes;
  }
  int run(const std::string& client) {
    method->peerSend(client);
    const int rc = manager.vsSessionManager(s.get());
    return rc;
  }
  BsetSessionManager manager;
};

TEST_F(BsetManagerTest, SignOnWithoutAPasswordAndTransactions) {
  struct Case {
    const char* name;
    std::string node, user;
    uint32_t auth;
  } cases[] = {
      {"node and user id equal: AuthResultEx", "NODE1", "NODE1", 0x3B},
      {"different: AuthResult", "NODE1", "joe", 0x11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A Ping, Identify, the sign-on, a transaction closed by EndTxn, one
    // closed by OptQry, SignOff.
    EXPECT_EQ(0, run(kPing + kIdentify + signOn(c.node) + signOnEnhanced(c.user) + kBeginTxn +
                     kEndTxn + kBeginTxn + kOptQry + kSignOff));
    EXPECT_EQ(sentCodes(), (std::vector<uint32_t>{0x18, 0x1E, 0x1F, 0x1C, c.auth, 0x13, 0x13}));
    EXPECT_EQ(std::u16string(s->sessGetString(vsAttr::node).wideStr()),
              std::u16string(c.node.begin(), c.node.end()));
    EXPECT_EQ(std::u16string(s->sessGetString(vsAttr::userid).wideStr()),
              std::u16string(c.user.begin(), c.user.end()));
    expectPoolWhole();
  }
}

TEST_F(BsetManagerTest, VerbsOutOfPlaceEndTheConversation) {
  const std::string signedOn = kIdentify + signOn("N") + signOnEnhanced("N");
  struct Case {
    const char* name;
    std::string client;
    size_t answers;  // verbs sent before the end
  } cases[] = {
      {"SignOn before Identify", signOn("N"), 0},
      {"a second EndTxn outside a transaction", signedOn + kBeginTxn + kEndTxn + kEndTxn, 5},
      {"OptQry outside a transaction", signedOn + kOptQry, 4},
      {"Identify twice", kIdentify + kIdentify, 1},
      {"a Ping between Identify and SignOn", kIdentify + kPing, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RC_PROTOCOL_VIOLATION, run(c.client));
    EXPECT_EQ(sentCodes().size(), c.answers);
    expectPoolWhole();
  }
}

TEST_F(BsetManagerTest, TheMediaSessionEndsWithTheConversation) {
  dir.write("1.vol", bytes({0x00, 0x08, 0x07, 0xA5, 1, 2, 3, 4}));
  const std::string path = dir.file("1.vol");
  const int n = static_cast<int>(path.size());
  const int total = 38 + n;
  method->peerSend(bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, total >> 8,
                          total & 0xFF, 0x02, 0x01, 0x00, 0x00, 0x00, n, 0x00, n, 0x00, 0x00}) +
                   zeros(16) + path);
  DccPvrSession* media = nullptr;
  ASSERT_EQ(0, manager.vsOpenMedia(s.get(), &media));
  ASSERT_NE(media, nullptr);
  EXPECT_TRUE(media->mounted());
  sentCodes();
  EXPECT_EQ(0, run(kIdentify + signOn("N") + signOnEnhanced("N") + kSignOff));
  EXPECT_EQ(s->sessGetPointer(vsAttr::ownedObject), nullptr);
  expectPoolWhole();
}

TEST(BsetManagerReasons, OfEachResult) {
  struct Case {
    int rc, reason;
  } cases[] = {{0, 0},     {2, 2},     {42, 42},   {101, 3},   {109, 43},  {110, 43},
               {112, 43},  {114, 43},  {4203, 43}, {4204, 43}, {4205, 43}, {4206, 43},
               {4207, 43}, {4210, 43}, {253, 253}, {49, 1},    {136, 1},   {991, 1}};
  for (const auto& c : cases) EXPECT_EQ(BsetSessionManager::vsMapRcToReason(c.rc), c.reason) << c.rc;
}

}  // namespace
