// The sign-on and transaction verbs against the socketpair peer: the
// refusals (verbs of another kind, fields over their limits or outside the
// verb), the result-code mappings, the administrator's SignOn to a host
// code-page server, and the client information a storage agent asks for.
#include <gtest/gtest.h>

#include <cstring>

#include "common/util/rc.h"
#include "host/byte_order.h"
#include "session/core/func_map.h"
#include "session/session_fixture.h"
#include "session/signon/cu_signon.h"
#include "session/verbs/cu_txn.h"

namespace {

using qeltest::bytes;
using qeltest::hex;

// Drives the session verbs one call at a time: a test queues the peer's reply, makes the call,
// then checks the return code, the session attributes or the exact bytes the peer received. Each
// test starts with a session that is already signed on and set to ASCII. Replies are built by hand
// with big-endian lengths and offset/length pairs, so one field can be made wrong while the rest
// stays valid. The peer's reply must be queued before the call that reads it, and bytes left
// unread by one check are still there for the next.
class CuVerbs : public qeltest::SessionTest {
 protected:
  // The base SetUp must run first because make() needs its option block and method. A session made
  // later in a test does not get the character set chosen here.
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_NE(make(), nullptr);
    sessSetUint8(sess, sessAttrId::charSet, CS_ASCII);
  }
  // An IdentifyResp with a server name of n bytes.
  static std::string identifyResp(size_t nameLen, uint8_t charSet = 21) {
    // The fixed part is 45 bytes and text offsets count from its end: the name is at 0 with length
    // n, the one-byte "T" at n. The total, 46 + n, goes into bytes 0-1 last, once the text is in
    // place; n = 64 gives 110.
    std::string v(45, '\0');
    v[2] = 0x1E;
    v[3] = static_cast<char>(0xA5);
    v[4] = 5;
    v[5] = static_cast<char>(charSet);
    putU16BE(&v[13], 0);
    putU16BE(&v[15], static_cast<uint32_t>(nameLen));
    putU16BE(&v[17], static_cast<uint32_t>(nameLen));
    putU16BE(&v[19], 1);
    v += std::string(nameLen, 'N') + "T";
    putU16BE(&v[0], static_cast<uint32_t>(v.size()));
    return v;
  }
  // Replaces the whole 16-byte map, so a function that is not listed is off.
  void setServerFunctions(std::initializer_list<int> bits) {
    uint8_t map[16] = {};
    for (int b : bits) funcMapSet(map, b);
    sessSetServerFuncMap(sess, map);
  }
};

TEST_F(CuVerbs, IdentifyRespNameLimitAndVerbOfAnotherKind) {
  method->peerSend(identifyResp(64));
  EXPECT_EQ(cuIdentifyResp(sess), 0);
  EXPECT_EQ(std::u16string(sessGetString(sess, sessAttrId::serverName)).size(), 64u);
  // The verb is well formed and its length matches, so one character over 64 is the only reason
  // for refusal.
  method->peerSend(identifyResp(65));
  EXPECT_EQ(cuIdentifyResp(sess), RC_UNEXPECTED_VERB);

  // make() overwrites sess and TearDown releases only the current one, so the old session has to
  // be released first.
  sessRelease(&sess);
  ASSERT_NE(make(), nullptr);
  method->peerSend(bytes({0x00, 0x04, 0x18, 0xA5}));  // Ping instead
  EXPECT_EQ(cuIdentifyResp(sess), RC_UNEXPECTED_VERB);
  EXPECT_NE(capture->find(20417), nullptr);
}

TEST_F(CuVerbs, DescriptorOutsideTheVerbIsRefused) {
  std::string v = identifyResp(4);
  // The verb is 45 + 4 + 1 = 50 bytes long, so offset 200 points outside it although the name
  // length of 4 is acceptable.
  putU16BE(&v[13], 200);  // the name lies beyond the verb's end
  method->peerSend(v);
  EXPECT_EQ(cuIdentifyResp(sess), RC_UNEXPECTED_VERB);
}

TEST_F(CuVerbs, StorageAgentIdentityAndClientInformationWithoutSecrets) {
  sessSetPassword(sess, "secretpw");
  // GetClientInfo (extended 0x10002, 33 bytes), then SAIdentifyResp.
  std::string gci(33, '\0');
  // An extended verb leaves bytes 0-1 at zero and has 8 in byte 2; its code is in bytes 4-7 and
  // its length in bytes 8-11, both 32-bit.
  gci[2] = 8;
  gci[3] = static_cast<char>(0xA5);
  putU32BE(&gci[4], 0x10002);
  putU32BE(&gci[8], 33);
  std::string sa = identifyResp(5);
  sa[2] = static_cast<char>(0xBB);
  // All three verbs are queued at once because a single cuIdentifyResp call answers the first,
  // takes the agent's name from the second and ends with the server's own reply.
  method->peerSend(gci + sa + identifyResp(4));
  ASSERT_EQ(cuIdentifyResp(sess), 0);
  EXPECT_EQ(std::u16string(sessGetString(sess, sessAttrId::agentName)), u"NNNNN");
  EXPECT_EQ(std::u16string(sessGetString(sess, sessAttrId::serverName)), u"NNNN");

  // The answer: extended GetClientInfoResp, version 2, an empty verifier
  // (a direct session is no storage agent), the 9,306-byte record.
  const std::string resp = method->peerRecv(37 + kLanFreeOptionsLen);
  // 0x247F is 9,343, the 37-byte header plus the record; 0x245A is the record's 9,306 alone. The
  // four zero bytes after the version 02 are the empty verifier.
  EXPECT_EQ(hex(resp.substr(0, 21)),
            "00 00 08 A5 00 01 00 03 00 00 24 7F 02 00 00 00 00 00 00 24 5A");
  EXPECT_EQ(resp.find("secretpw"), std::string::npos);
  // No address of this process in the record's two address fields.
  EXPECT_EQ(hex(resp.substr(37 + 4100, 4)), "00 00 00 00");
  EXPECT_EQ(hex(resp.substr(37 + 8852, 4)), "00 00 00 00");
  // Inside the record numbers are little-endian, unlike the big-endian verb header around it.
  EXPECT_EQ(getU32LE(resp.data() + 37 + 8844), static_cast<uint32_t>(ctGUIBackup));
}

TEST_F(CuVerbs, SignOnEventVectorLimits) {
  auto eResp = [](size_t vecLen, uint8_t result) {
    std::string v(29, '\0');
    v[2] = 0x1F;
    v[3] = static_cast<char>(0xA5);
    v[4] = static_cast<char>(result);
    putU16BE(&v[7], static_cast<uint32_t>(vecLen));
    v += std::string(vecLen, '\x01');
    putU16BE(&v[0], static_cast<uint32_t>(v.size()));
    return v;
  };
  method->peerSend(eResp(125, 0));
  EXPECT_EQ(cuSignOnEResp(sess), 0);
  EXPECT_EQ(sessIsEventEnabled(sess, 14007), 1);
  // Same session as the 125-byte case, so the 0 below also shows that the earlier vector does not
  // stay in force after a reply of another size.
  method->peerSend(eResp(313, 0));
  EXPECT_EQ(cuSignOnEResp(sess), 0);
  EXPECT_EQ(sessIsEventEnabled(sess, 14007), 0);  // not 125 bytes: left zero
  method->peerSend(eResp(314, 0));
  EXPECT_EQ(cuSignOnEResp(sess), RC_UNEXPECTED_VERB);
}

TEST_F(CuVerbs, SignOnRespResultCodes) {
  auto resp = [](uint8_t result) {
    std::string v(18, '\0');
    v[1] = 18;
    v[2] = 0x1C;
    v[3] = static_cast<char>(0xA5);
    v[8] = static_cast<char>(result);
    return v;
  };
  // A nonzero affinity is set beforehand so that the later check for 0 proves it was cleared.
  sessSetUint16(sess, sessAttrId::serverAffinityID, 9);
  method->peerSend(resp(19));
  EXPECT_EQ(cuSignOnResp(sess), 0);
  EXPECT_EQ(sessGetUint32(sess, sessAttrId::resultCode19), 1u);
  // The same result code 19 now fails: for a child session it returns 69 and drops the server
  // affinity, where before it returned 0 and only set resultCode19.
  sessSetUint32(sess, sessAttrId::childSession, 1);
  method->peerSend(resp(19));
  EXPECT_EQ(cuSignOnResp(sess), 69);
  EXPECT_EQ(sessGetUint16(sess, sessAttrId::serverAffinityID), 0);
  std::string longPlatform = resp(0);
  putU16BE(&longPlatform[6], 17);
  longPlatform += std::string(17, 'P');
  // The length is rewritten to 18 + 17 = 35 so that the platform lies inside the verb and only its
  // own length can be refused.
  putU16BE(&longPlatform[0], static_cast<uint32_t>(longPlatform.size()));
  method->peerSend(longPlatform);
  EXPECT_EQ(cuSignOnResp(sess), RC_UNEXPECTED_VERB);
}

TEST_F(CuVerbs, AuthenticationResultMappings) {
  auto result = [](uint8_t code) {
    std::string v(12, '\0');
    v[1] = 12;
    v[2] = 0x11;
    v[3] = static_cast<char>(0xA5);
    v[11] = static_cast<char>(code);
    return v;
  };
  const std::pair<uint8_t, int> nodeCases[] = {{1, 0}, {3, 52}, {4, 61}, {9, 137}};
  for (auto [code, rc] : nodeCases) {
    method->peerSend(result(code));
    EXPECT_EQ(cuGetAuthResult(sess, nullptr), rc) << int(code);
  }
  auto resultEx = [](uint8_t node, uint8_t user, size_t keyLen) {
    std::string v(44, '\0');
    // The length fits in one byte because the keys used here are short: 44 + 16 = 60 and 44 + 17 =
    // 61.
    v[1] = static_cast<char>(44 + keyLen);
    v[2] = 0x3B;
    v[3] = static_cast<char>(0xA5);
    v[18] = static_cast<char>(node);
    v[19] = static_cast<char>(user);
    putU16BE(&v[22], static_cast<uint32_t>(keyLen));
    return v + std::string(keyLen, 'K');
  };
  // The return code alone does not tell the outcome: node code 3 gives rc 0 with 52 only in the
  // node output, and user codes 24 and 25 give rc 0 with 74 and 75 in the user output. User code 4
  // gives 80, whereas code 4 in the plain AuthResult gives 61.
  struct Ex {
    uint8_t node, user;
    int rc, nodeOut, userOut;
  } cases[] = {{9, 9, 137, 137, 137}, {1, 4, 80, 0, 80}, {3, 1, 0, 52, 0}, {1, 24, 0, 0, 74},
               {1, 25, 0, 0, 75}};
  for (const Ex& c : cases) {
    method->peerSend(resultEx(c.node, c.user, 16));
    // Starting at -1 tells an output that was set to 0 from one that was never written.
    int n = -1, u = -1;
    uint8_t key[16];
    uint16_t keyLen = 0;
    EXPECT_EQ(cuGetAuthResultEx(sess, &n, &u, nullptr, nullptr, key, &keyLen), c.rc);
    EXPECT_EQ(n, c.nodeOut);
    EXPECT_EQ(u, c.userOut);
    EXPECT_EQ(keyLen, 16);
  }
  // A 17-byte key would overrun the caller's 16-byte buffer, so the reply must be refused, not cut
  // short.
  method->peerSend(resultEx(1, 1, 17));
  uint8_t key[16];
  EXPECT_EQ(cuGetAuthResultEx(sess, nullptr, nullptr, nullptr, nullptr, key, nullptr),
            RC_UNEXPECTED_VERB);
  method->peerSend(result(1));  // an AuthResult is not read as AuthResultEx
  EXPECT_EQ(cuGetAuthResultEx(sess, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            RC_UNEXPECTED_VERB);
}

TEST_F(CuVerbs, TransactionRefusals) {
  // Only function 6 is on, which is not enough for the enhanced EndTxn; the refusal has to come
  // before any byte is sent.
  setServerFunctions({6});
  uint8_t vote = 1;
  uint16_t reason = 0;
  EXPECT_EQ(cuEndTxnEnhanced(sess, &vote, &reason, nullptr, nullptr, nullptr),
            RC_DOWNLEVEL_SERVER);
  EXPECT_EQ(method->peerDrain(), "");  // nothing sent

  method->peerSend(bytes({0x00, 0x04, 0x18, 0xA5}));
  EXPECT_EQ(cuConfirm(sess), RC_UNEXPECTED_VERB);
  // The failed read must also reset this attribute, or it would carry over into later receives.
  EXPECT_EQ(sessGetUint32(sess, sessAttrId::recvIntoCaller), 0u);
  method->peerDrain();

  uint8_t v = 1, r = 0;
  method->peerSend(bytes({0x00, 0x04, 0x13, 0xA5}));  // EndTxn without its fields
  EXPECT_EQ(cuEndTxn(sess, &v, &r), RC_UNEXPECTED_VERB);
}

TEST_F(CuVerbs, SchedulerPingMustNameThisNode) {
  sessSetString(sess, sessAttrId::node, u"NODE1");
  auto ping = [](const std::string& name) {
    std::string v(8, '\0');
    v[2] = 0x26;
    v[3] = static_cast<char>(0xA5);
    putU16BE(&v[6], static_cast<uint32_t>(name.size()));
    v += name;
    putU16BE(&v[0], static_cast<uint32_t>(v.size()));
    return v;
  };
  // The verb is passed by pointer, not through the peer. The temporary string lives until the end
  // of the full expression, so its data is valid during the call.
  EXPECT_EQ(cuProcessSchedPing(sess, reinterpret_cast<const uint8_t*>(ping("NODE1").data())), 0);
  EXPECT_EQ(cuProcessSchedPing(sess, reinterpret_cast<const uint8_t*>(ping("NODE2").data())), 307);
  EXPECT_EQ(cuProcessSchedPing(sess, reinterpret_cast<const uint8_t*>(ping(std::string(65, 'N')).data())),
            307);
  EXPECT_EQ(cuProcessSchedPing(sess, nullptr), 307);
}

TEST_F(CuVerbs, PasswordUpdateRefusesBadPasswordsBeforeSending) {
  sessSetPassword(sess, "oldpw");
  char empty[1] = {0};
  EXPECT_EQ(cuVerUpd(sess, empty), RC_VERUPD_BAD_PASSWORD);
  // 65 characters plus the terminator: one buffer that is too long as a password yet still a
  // proper C string.
  char tooLong[66];
  std::memset(tooLong, 'x', 65);
  tooLong[65] = 0;
  EXPECT_EQ(cuVerUpd(sess, tooLong), RC_VERUPD_BAD_PASSWORD);
  EXPECT_EQ(method->peerDrain(), "");  // not even BeginTxn
  // Sign-on secrets not enciphered: the passwords never go out in clear.
  char good[] = "newpw";
  sessSetUint8(sess, sessAttrId::authEncrypted, 0);
  EXPECT_EQ(cuVerUpd(sess, good), RC_AUTH_FAILURE);
  EXPECT_EQ(method->peerDrain(), "");
}

TEST_F(CuVerbs, AdministratorSignOnToAHostCodePageServer) {
  sessSetUint8(sess, sessAttrId::idType, 1);
  sessSetUint8(sess, sessAttrId::sessType, 7);
  sessSetUint8(sess, sessAttrId::charSet, EBCDIC);
  sessSetString(sess, sessAttrId::node, u"adm");
  sessSetString(sess, sessAttrId::platform, u"QLNNAS");
  sessSetString(sess, sessAttrId::owner, u"op");
  sessSetString(sess, sessAttrId::language, u"");
  sessSetUint8(sess, sessAttrId::matchMethod, 0);
  uint8_t map[16] = {0x01};
  // The map is 16 raw bytes handed through the string setter, hence the cast; it is not text.
  sessSetString(sess, sessAttrId::clientFuncMap, reinterpret_cast<const qsChar*>(map));
  sessSetUint32(sess, sessAttrId::largeBuffers, 1);
  ASSERT_EQ(cuSignOn(sess), 0);
  // "QLNNAS" keeps the owner; every text in EBCDIC; the two match
  // characters stay 0 (a 0 is not turned into the wildcards).
  const std::string v = method->peerRecv(42 + 6 + 3 + 2);
  // 0x35 is 53, the 42 fixed bytes plus 11 of text. The pairs 0/6, 6/3 and 9/2 locate platform,
  // node and owner, and the map fills bytes 26-41. The node "adm" arrives upper-cased as C1 C4 D4,
  // while the owner "op" keeps its lower case as 96 97.
  EXPECT_EQ(hex(v),
            "00 35 1A A5 67 00 00 00 06 07 01 00 06 00 03 00 09 00 02 00 00 0B 00 00 00 00 "
            "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "D8 D3 D5 D5 C1 E2 C1 C4 D4 96 97");
}

TEST_F(CuVerbs, SmallSessionVerbsAndTheirReplies) {
  const uint8_t msg[3] = {0xDE, 0xAD, 0x01};
  const uint8_t user[2] = {0x55, 0x66};
  ASSERT_EQ(cuSignOnAuth(sess, msg, 3), 0);
  EXPECT_EQ(hex(method->peerRecv(11)), "00 0B 16 A5 00 00 00 03 DE AD 01");
  ASSERT_EQ(cuSignOnAuthEx(sess, msg, 3, user, 2), 0);
  // 37 bytes: 32 fixed, then the message at 0/3 and the user data at 3/2, one straight after the
  // other.
  EXPECT_EQ(hex(method->peerRecv(37)),
            "00 25 3A A5 00 00 00 03 00 03 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00 00 00 DE AD 01 55 66");
  ASSERT_EQ(cuGetStats(sess), 0);
  EXPECT_EQ(hex(method->peerRecv(33)),
            "00 00 08 A5 00 01 00 04 00 00 00 21 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00 00 00 00");
  // On the wire the second argument, 7, comes before the first, 0x01020304.
  ASSERT_EQ(cuVsTxnMcSetting(sess, 0x01020304, 7, 1), 0);
  EXPECT_EQ(hex(method->peerRecv(41)),
            "00 00 08 A5 00 01 00 06 00 00 00 29 00 00 00 07 01 02 03 04 01 00 00 00 00 00 00 00 "
            "00 00 00 00 00 00 00 00 00 00 00 00 00");

  // TimeQry and its reply.
  method->peerSend(bytes({0x00, 0x12, 0xB7, 0xA5, 0x07, 0xE6, 0x0C, 0x11, 0x03, 0x0C, 0x00, 0x07,
                          0xE6, 0x0C, 0x11, 0x02, 0x0C, 0x00}));
  qsDate server, gmt;
  ASSERT_EQ(cuTimeQryResp(sess, &server, &gmt), 0);
  EXPECT_EQ(hex(method->peerRecv(4)), "00 04 B6 A5");
  EXPECT_EQ(server.hour, 3);
  EXPECT_EQ(gmt.hour, 2);

  // GetStatsResp: four 64-bit counters as high and low halves.
  std::string stats(81, '\0');
  stats[2] = 8;
  stats[3] = static_cast<char>(0xA5);
  putU32BE(&stats[4], 0x10005);
  putU32BE(&stats[8], 81);
  for (int i = 0; i < 4; ++i) {
    // Counter i has its high half at 13 + 8i and its low half at 17 + 8i. The first is 1 and 10,
    // which reads back as 4,294,967,306; distinct halves expose a swap.
    putU32BE(&stats[13 + 8 * i], static_cast<uint32_t>(i + 1));
    putU32BE(&stats[17 + 8 * i], static_cast<uint32_t>(10 * (i + 1)));
  }
  method->peerSend(stats);
  uint64_t c[4] = {};
  ASSERT_EQ(cuGetStatsResp(sess, &c[0], &c[1], &c[2], &c[3]), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(c[i], (uint64_t(i + 1) << 32) | uint64_t(10 * (i + 1)));
  }

  method->peerSend(bytes({0x00, 0x04, 0xA5, 0xA5}));
  EXPECT_EQ(cuGetNewClientSession(sess), 0);
  method->peerSend(bytes({0x00, 0x04, 0x18, 0xA5}));
  EXPECT_EQ(cuGetNewClientSession(sess), RC_UNEXPECTED_VERB);
}

TEST_F(CuVerbs, AStorageAgentSessionNeverGetsTheVerifierInClear) {
  // Enciphering under the session key is not available in this build: the
  // verifier stays empty rather than going out as the password's text.
  sessSetUint8(sess, sessAttrId::sessMode, SESS_MODE_LANFREE);
  uint8_t record[kLanFreeOptionsLen] = {};
  ASSERT_EQ(cuSendGetClientInfoResp(sess, "secretpw", record), 0);
  const std::string resp = method->peerRecv(37 + kLanFreeOptionsLen);
  // Bytes 13-16 are the verifier's place in the header, and zero there means none was sent.
  EXPECT_EQ(hex(resp.substr(13, 4)), "00 00 00 00");
  EXPECT_EQ(resp.find("secretpw"), std::string::npos);
  // The upper-case form is searched for too, so a copy of the password folded to capitals would
  // also be caught.
  EXPECT_EQ(resp.find("SECRETPW"), std::string::npos);
}

}  // namespace
