// A whole sign-on and a transaction exchanged with a scripted server over
// loopback TCP, IPv4 and IPv6: Identify, IdentifyResp, SignOn, the enhanced
// sign-on, both responses, Ping, and the transaction verbs. Every byte the
// client sends is compared with a fixture laid out by hand from the verb
// layouts; every reply the server sends is a hand-made fixture whose
// fields must land in the session.
#include <gtest/gtest.h>

#include <cstring>

#include "comm/core/comm_obj.h"
#include "session/core/verb_exchange.h"
#include "session/signon/cu_signon.h"
#include "session/tcp_session_fixture.h"
#include "session/verbs/cu_txn.h"
#include "support/peers/tcp_script_peer.h"

namespace {

using qeltest::byteString;
using qeltest::verbHex;
using qeltest::TcpScriptPeer;

// The server's identity: version 5, ASCII, 2022-12-17 03:12:00, "SRV1",
// "LINUX", level 8.1.2.3, functions 6, 23 and 26.
const std::string kIdentifyResp = byteString({
    0x00, 0x36, 0x1E, 0xA5,                    // 54 bytes, IdentifyResp
    0x05, 0x15,                                // version, charSet 21
    0x07, 0xE6, 0x0C, 0x11, 0x03, 0x0C, 0x00,  // serverDateTime
    0x00, 0x00, 0x00, 0x04,                    // serverName at 0, 4 bytes
    0x00, 0x04, 0x00, 0x05,                    // serverType at 4, 5 bytes
    0x00, 0x08, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03,
    0x02, 0x00, 0x01, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // funcMap
    'S', 'R', 'V', '1', 'L', 'I', 'N', 'U', 'X'});

// SignOn of node "node1" (sent upper-cased) from platform "Linux": the owner
// goes empty, language "AMENG", match method 1, both match characters 0
// (this client never sets them), the client map with its lowest bit of
// byte 0 cleared (no large buffers).
const std::string kSignOn = byteString({
    0x00, 0x39, 0x1A, 0xA5,                    // 57 bytes, SignOn
    0x66,                                      // node sign-on
    0x00, 0x00, 0x00, 0x05,                    // platform
    0x04, 0x02,                                // sessType 4, idType 2
    0x00, 0x05, 0x00, 0x05,                    // id
    0x00, 0x0A, 0x00, 0x00,                    // owner: empty, offset unchanged
    0x01,                                      // matchMethod
    0x00, 0x0A, 0x00, 0x05,                    // language
    0x00, 0x00,                                // match characters: 0, 0
    0xF0, 0x0F, 0x55, 0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,
    'L', 'i', 'n', 'u', 'x', 'N', 'O', 'D', 'E', '1', 'A', 'M', 'E', 'N', 'G'});
const uint8_t kClientMap[16] = {0xF1, 0x0F, 0x55, 0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// SignOnEnhanced2 (the server has function 26) from OS level 6.01, client
// 6.1.5.0, application type 1, no user id, computer "HOSTA", the
// connection's own address and the machine's GUID.
std::string signOnEnhanced2(const std::string& localAddr) {
  const uint8_t n = static_cast<uint8_t>(localAddr.size());
  std::string v = byteString({
      0x00, static_cast<int>(41 + 4 + 5 + n + 16), 0x2A, 0xA5,
      0x00, 0x01, 0x00, 0x29,                  // version 1, dataOffset 41
      0x00, 0x06, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x04,                  // clntOSLevel
      0x01,                                    // applType
      0x00, 0x00, 0x00, 0x00,                  // userid left out
      0x00, 0x00, 0x00, 0x00,                  // reqUseridAuths, serverAffinityID
      0x00, 0x04, 0x00, 0x05,                  // tcpipName
      0x00, 0x09, 0x00, n,                     // tcpipAddr
      0x00, static_cast<int>(9 + n), 0x00, 0x10,  // guid
      '6', '.', '0', '1', 'H', 'O', 'S', 'T', 'A'});
  v += localAddr;
  for (int i = 0; i < 16; ++i) v.push_back(static_cast<char>(0xA0 + i));
  return v;
}

// SignOnEResp: result 0, no event vector, time-out 60, user-id
// authorities 7 and affinity 9 (ignored: no function 10), subfile backup
// 1, automatic rename 1 (ignored: no function 19), protocol 0, 8 mount
// points (function 23).
const std::string kSignOnEResp = byteString({
    0x00, 0x1D, 0x1F, 0xA5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x07,
    0x00, 0x09, 0x01, 0x01, 0x00, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0});

// SignOnResp: platform "LINUX", result 0, the seven result bytes 1..7 and
// a transaction group limit of 32.
const std::string kSignOnResp = byteString({
    0x00, 0x17, 0x1C, 0xA5, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
    0x07, 0x00, 0x20, 'L', 'I', 'N', 'U', 'X'});

const std::string kPing = byteString({0x00, 0x04, 0x18, 0xA5});

// Transaction verbs, client side and server side.
const std::string kBeginTxnEnhanced = byteString({
    0x00, 0x14, 0xC4, 0xA5, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x06,
    0x00,  // files-only asked, but the server lacks function 18
    0, 0, 0, 0, 0, 0, 0});
const std::string kBeginTxn = byteString({0x00, 0x04, 0x12, 0xA5});
const std::string kEndTxnCommit = byteString({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00});
const std::string kEndTxnServerAbort = byteString({0x00, 0x06, 0x13, 0xA5, 0x02, 0x07});
const std::string kEndTxnEnhanced = byteString({
    0x00, 0x1C, 0x3C, 0xA5, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
const std::string kEndTxnEnhancedReply = byteString({
    0x00, 0x1C, 0x3C, 0xA5, 0x02, 0x01, 0x2C, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0});
const std::string kConfirm = byteString({0x00, 0x04, 0x09, 0xA5});
const std::string kConfirmRespYes = byteString({0x00, 0x05, 0x0A, 0xA5, 0x01});
const std::string kConfirmRespNo = byteString({0x00, 0x05, 0x0A, 0xA5, 0x00});
const std::string kConfirmResp3 = byteString({0x00, 0x05, 0x0A, 0xA5, 0x03});
const std::string kConfirmRespNum = byteString({0x00, 0x07, 0x56, 0xA5, 0x02, 0x01, 0x02});
const std::string kMediaMountResp = byteString({0x00, 0x05, 0x58, 0xA5, 0x01});
const std::string kEndTxnResp = byteString({0x00, 0x06, 0x54, 0xA5, 0x01, 0x00});

struct Route {
  uint16_t method;
  int family;
};

class SignOnExchange : public qeltest::TcpSessionTest, public ::testing::WithParamInterface<Route> {};

TEST_P(SignOnExchange, SignOnPingAndATransactionMatchTheFixtures) {
  TcpScriptPeer peer(GetParam().family);
  if (!peer.valid()) GTEST_SKIP() << "no loopback for this family";
  peer.expectVerb().send(kIdentifyResp)
      .expectVerb()                             // SignOn
      .expectVerb().send(kSignOnEResp)          // SignOnEnhanced2
      .send(kSignOnResp)
      .expectVerb().send(kPing)
      .expectVerb()                             // BeginTxnEnhanced
      .expectVerb().send(kEndTxnServerAbort)    // EndTxn
      .expectVerb()                             // BeginTxn
      .expectVerb().send(kEndTxnEnhancedReply)  // EndTxnEnhanced
      .expectVerb().send(kConfirmRespYes)
      .expectVerb().send(kConfirmRespNo)
      .expectVerb().expectVerb().expectVerb().expectVerb();
  peer.start();

  psSysInfo* si = psGetSysInfo();
  si->wMajor = 6;
  si->wMinor = 1;
  std::u16string host = u"HOSTA";
  std::memcpy(si->szComputerName, host.c_str(), (host.size() + 1) * 2);
  for (int i = 0; i < 16; ++i) si->guid[i] = static_cast<uint8_t>(0xA0 + i);

  ASSERT_NE(open(peer, GetParam().method), nullptr);
  sessSetString(sess, sessAttrId::clientFuncMap, reinterpret_cast<const qsChar*>(kClientMap));

  ASSERT_EQ(cuIdentify(sess), 0);
  ASSERT_EQ(cuIdentifyResp(sess), 0);
  EXPECT_EQ(std::u16string(sessGetString(sess, sessAttrId::serverName)), u"SRV1");
  EXPECT_EQ(std::u16string(sessGetString(sess, sessAttrId::serverType)), u"LINUX");
  EXPECT_EQ(sessGetUint8(sess, sessAttrId::identifyVersion), 5);
  EXPECT_EQ(sessGetUint8(sess, sessAttrId::cryptoKind), 1);
  uint16_t lv[4];
  sessGetServerLevel(sess, &lv[0], &lv[1], &lv[2], &lv[3]);
  EXPECT_EQ(lv[0], 8);
  EXPECT_EQ(lv[3], 3);
  qsDate d;
  sessGetDate(sess, sessAttrId::serverDateTime, &d);
  EXPECT_EQ(std::memcmp(&d, kIdentifyResp.data() + 6, 7), 0);

  ASSERT_EQ(cuSignOn(sess), 0);
  EXPECT_EQ(std::u16string(sessGetString(sess, sessAttrId::owner)), u"");  // emptied
  ASSERT_EQ(cuSignOnEhanched(sess), 0);
  ASSERT_EQ(cuSignOnEResp(sess), 0);
  EXPECT_EQ(sessGetUint16(sess, sessAttrId::maxNumMP), 8);
  EXPECT_EQ(sessGetUint16(sess, sessAttrId::useridAuths), 2);
  EXPECT_EQ(sessGetUint8(sess, sessAttrId::autofsrename), 2);
  EXPECT_EQ(sessGetInt(sess, sessAttrId::commTimeout), 60);
  ASSERT_EQ(cuSignOnResp(sess), 0);
  EXPECT_EQ(std::u16string(sessGetString(sess, sessAttrId::serverPlatform)), u"LINUX");
  EXPECT_EQ(sessGetUint16(sess, sessAttrId::txnGroupLimit), 32);
  EXPECT_EQ(sessGetUint8(sess, sessAttrId::regMethod), 1);
  EXPECT_EQ(sessGetUint8(sess, sessAttrId::authentication), 7);
  ASSERT_EQ(cuPing(sess), 0);

  ASSERT_EQ(cuBeginTxnEnhanced(sess, 0x0000000500000006ull, 1), 0);
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  ASSERT_EQ(cuEndTxn(sess, &vote, &reason), 0);  // the server's abort is no failure
  EXPECT_EQ(vote, TXN_VOTE_ABORT);
  EXPECT_EQ(reason, 7);
  ASSERT_EQ(cuBeginTxn(sess), 0);
  uint8_t v2 = TXN_VOTE_COMMIT, dv = 0;
  uint16_t r2 = 0, dr = 0;
  uint64_t leader = 0;
  ASSERT_EQ(cuEndTxnEnhanced(sess, &v2, &r2, &dv, &dr, &leader), 0);
  EXPECT_EQ(v2, TXN_VOTE_ABORT);
  EXPECT_EQ(r2, 300);
  EXPECT_EQ(dv, 1);
  EXPECT_EQ(dr, 5);
  EXPECT_EQ(leader, (uint64_t{1} << 32) | 2);
  EXPECT_EQ(cuConfirm(sess), 0);
  EXPECT_EQ(cuConfirm(sess), RC_TXN_ABORTED);
  EXPECT_EQ(sessGetUint32(sess, sessAttrId::recvIntoCaller), 0u);
  ASSERT_EQ(cuConfirmResp(sess, 3), 0);
  ASSERT_EQ(cuConfirmRespNum(sess, 2, 0x0102), 0);
  ASSERT_EQ(cuMediaMountResp(sess, 1), 0);
  ASSERT_EQ(cuEndTxnResp(sess, 1, 0), 0);
  ASSERT_EQ(sessFlushVerb(sess), 0);

  ASSERT_TRUE(peer.join()) << peer.failure();
  const auto got = peer.received();
  ASSERT_EQ(got.size(), 14u);
  const std::string local = GetParam().family == 23 ? "::1" : "127.0.0.1";
  const std::string want[14] = {
      byteString({0x00, 0x04, 0x1D, 0xA5}), kSignOn, signOnEnhanced2(local), kPing,
      kBeginTxnEnhanced, kEndTxnCommit, kBeginTxn, kEndTxnEnhanced, kConfirm, kConfirm,
      kConfirmResp3, kConfirmRespNum, kMediaMountResp, kEndTxnResp};
  for (size_t i = 0; i < 14; ++i) EXPECT_EQ(verbHex(got[i]), verbHex(want[i])) << "verb " << i;
}

INSTANTIATE_TEST_SUITE_P(Routes, SignOnExchange,
                         ::testing::Values(Route{COMM_METHOD_TCPIP, 2}, Route{COMM_METHOD_TCPIP6, 23}));

}  // namespace
