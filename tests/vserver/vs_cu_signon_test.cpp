// The sign-on family of the server-side verb codec against verbs laid out
// by hand from the layouts: every builder's bytes on the wire, every parser
// and receiver over hand-made bytes from the peer, and the refusals of
// wrong verbs and verbs that point outside themselves. Each fixture names
// its fields; a verb's data area follows its fixed part.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "comm/crypt/crypt_crypto.h"
#include "common/util/rc.h"
#include "vs_fixture.h"
#include "vserver/vs_cu.h"

namespace {

using qeltest::bytes;
using qeltest::hex;
using qeltest::zeros;

// 2026-12-17 05:30:00 UTC as seconds since 1970.
constexpr int64_t kNow = 1797485400;
// The same instant as a qsDate: year 2026 big-endian, 12, 17, 5, 30, 0.
const std::string kNowDate = bytes({0x07, 0xEA, 0x0C, 0x11, 0x05, 0x1E, 0x00});

// The same 16 bytes sit at offset 26 of kSignOn, as the last field of its fixed part, so one
// constant serves to fill funcMap for the builder and to check what the parser copied out. Change
// both together.
const uint8_t kClientMap[16] = {0xF0, 0x0F, 0x55, 0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// SignOn of node NODE1, owner joe, from platform Linux, language AMENG,
// in ASCII.
const std::string kSignOn = bytes({
    0x00, 0x3C, 0x1A, 0xA5,  // 60 bytes, SignOn
    0x66,                    // version
    0x00, 0x00, 0x00, 0x05,  // platform at 0, 5 bytes
    0x04, 0x02,              // sessType 4, idType 2 (node)
    0x00, 0x05, 0x00, 0x05,  // id at 5
    0x00, 0x0A, 0x00, 0x03,  // owner at 10
    0x01,                    // matchMethod
    0x00, 0x0D, 0x00, 0x05,  // language at 13
    0x2A, 0x3F,              // '*', '?'
    0xF0, 0x0F, 0x55, 0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) +  // funcMap
    "LinuxNODE1joeAMENG";

// The same SignOn from an EBCDIC client (code page 037 letters).
const std::string kSignOnEbcdic = kSignOn.substr(0, 24) + bytes({0x5C, 0x6F}) +
                                  kSignOn.substr(26, 16) +
                                  bytes({0xD3, 0x89, 0x95, 0xA4, 0xA7,    // Linux
                                         0xD5, 0xD6, 0xC4, 0xC5, 0xF1,    // NODE1
                                         0x91, 0x96, 0x85,                // joe
                                         0xC1, 0xD4, 0xC5, 0xD5, 0xC7});  // AMENG

// SignOnEnhanced: client 6.1.5.0 on OS level 6.01, application type 1,
// user USR, authorities 7, affinity 9.
const std::string kSignOnEnhanced = bytes({
    0x00, 0x28, 0x1B, 0xA5,                          // 40 bytes
    0x00, 0x06, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00,  // levels
    0x00, 0x00, 0x00, 0x04,                          // clntOSLevel at 0
    0x01,                                            // applType
    0x00, 0x04, 0x00, 0x03,                          // userid at 4
    0x00, 0x07,                                      // reqUseridAuths
    0x00, 0x09}) +                                   // serverAffinityID
    zeros(8) + "6.01USR";

// SignOnEnhanced2: the same and computer HOSTA at 10.0.0.1, a 2-byte guid.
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

// A server's IdentifyResp: version 5, ASCII, 2022-12-17 03:12:00, "SRV1",
// "LINUX", level 8.1.2.3, functions 6, 23 and 26.
const std::string kServerIdentifyResp = bytes({
    0x00, 0x36, 0x1E, 0xA5,
    0x05, 0x15,
    0x07, 0xE6, 0x0C, 0x11, 0x03, 0x0C, 0x00,
    0x00, 0x00, 0x00, 0x04,
    0x00, 0x04, 0x00, 0x05,
    0x00, 0x08, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03,
    0x02, 0x00, 0x01, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
    "SRV1LINUX";

// A CRC verb (protecting the verb that follows).
const std::string kCrc = bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x15,  // 21 bytes
                                0x00, 0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0x00, 0x16});

// ProxyNodeOpResp: begun (opType 1, opRc 0) for TGT on Linux, compression
// 1, encryption 2, archDel 1, backDel 2, disasterBackDel 2, affinity 0x0102.
const std::string kProxyNodeOpResp = bytes({
    0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x12, 0x00, 0x00, 0x00, 0x00, 0x3A,  // 58 bytes
    0x01,                    // verbVer
    0x01,                    // opType
    0x00, 0x00,              // opRc
    0x00, 0x00, 0x00, 0x03,  // nodeName at 0
    0x00, 0x03, 0x00, 0x05,  // platform at 3
    0x01, 0x02, 0x01, 0x02, 0x02,  // compression .. disasterBackDel
    0x00, 0x00,              // txnGroupLimit
    0x00, 0x00,              // subfileBackup, autofsrename
    0x00, 0x00,              // maxNumMP
    0x00,                    // protocol
    0x00, 0x00, 0x00, 0x00,  // eventVector
    0x01, 0x02}) +           // serverAffinityID
    zeros(8) + "TGTLinux";

// Shared ground for the codec tests: the base fixture supplies the session s, the peer's side of
// the connection and the buffer pool, and this class adds the codec and a fixed clock. Builder
// tests compare the bytes that reach the peer; parser tests feed a verb, parse it and hand its
// buffer back. Nearly every test closes with expectPoolWhole, so a buffer kept or returned twice
// counts as a failure even when the fields are right.
class CodecTest : public qeltest::TcpVsTest {
 protected:
  // The base runs first because the session configured below comes from it.
  void SetUp() override {
    TcpVsTest::SetUp();
    // Time stands at kNow, scaled here from seconds to microseconds. The IdentifyResp case depends
    // on it: its date field must come out as exactly kNowDate.
    clock = std::make_unique<qeltest::ManualClock>(1'000'000, kNow * 1'000'000);
    // 21 is the code page the tests pair with ASCII verbs, and it is also the charSet byte (0x15)
    // expected in IdentifyResp. Builders that take no code page argument still have to send ASCII
    // text.
    s->sessSetUint8(vsAttr::peerCodePage, 21);
  }
  // Undoes SetUp in reverse: the manual clock goes before the base takes the session apart.
  void TearDown() override {
    clock.reset();
    TcpVsTest::TearDown();
  }
  // The session holds a fresh buffer to answer over.
  void hold() { ASSERT_EQ(0, s->holdFreshBuffer()); }
  // Expects exactly these bytes on the wire and the pool whole again.
  void expectSent(const std::string& want) {
    // Both sides are compared as hex, so a mismatch prints readable bytes instead of raw binary.
    // The length asked for is that of the expected verb.
    EXPECT_EQ(hex(sent(want.size())), hex(want));
    expectPoolWhole();
  }
  // The peer's verb, received and held; parse, then hand it back.
  uint8_t* take(const std::string& verb) { return feed(verb); }
  // The buffer object lets go of the verb before the buffer returns to the pool; in the other
  // order the session would for a moment still hold a buffer that the pool may give out again. Use
  // it only for parsers that leave the verb with the caller.
  void giveBack(uint8_t* v) {
    s->holdVerb(nullptr);
    s->returnSessionBuffer(v);
  }
  // Wraps the literal in a DString so that the comparison is between two strings of the same kind,
  // whatever code page the text arrived in.
  static bool same(const DString& a, const char16_t* b) { return DString(b).compareTo(a) == 0; }

  // One codec serves a whole test; the session is passed with each call, which lets a test run the
  // same codec against a second session.
  DccVirtualServerCU cu;
  // Held by pointer so that it can be created after the base is set up and destroyed before the
  // base is torn down.
  std::unique_ptr<qeltest::ManualClock> clock;
};

// ---- What the virtual server answers -----------------------------------

TEST_F(CodecTest, AnswersOverTheBufferObject) {
  // A qsDate is filled straight from its seven wire bytes, so the date handed to the builders and
  // the date expected in the verb have one source.
  const qsDate now = [] {
    qsDate d{};
    std::memcpy(&d, kNowDate.data(), 7);
    return d;
  }();
  // A builder call and the complete verb it must put on the wire, header and data area included.
  // The call is stored as a closure because the loop below runs it twice.
  struct Case {
    const char* name;
    std::function<int()> build;
    std::string want;
  } cases[] = {
      {"IdentifyResp", [&] { return cu.vscuSendIdentifyResp(s.get()); },
       bytes({0x00, 0x4B, 0x1E, 0xA5,  // 45 + 14 + 16 bytes
              0x66, 0x15}) +           // version 'f', charSet 21
           kNowDate +
           bytes({0x00, 0x00, 0x00, 0x0E,                          // serverName at 0, 14 bytes
                  0x00, 0x0E, 0x00, 0x10,                          // serverType at 14, 16 bytes
                  0x00, 0x06, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00,  // 6.1.5.0
                  0xF7, 0x68, 0x10, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02}) +
           "Virtual ServerVirtual Platform"},
      {"SignOnResp", [&] { return cu.vscuSendSignOnResp(s.get(), 1, 0); },
       bytes({0x00, 0x1F, 0x1C, 0xA5,  // 18 + 13 bytes
              0x00, 0x00, 0x00, 0x0D,  // platform at 0, 13 bytes
              0x00,                    // resultCode
              0x02, 0x03, 0x03,        // regMethod, compression, encryption
              0x01, 0x02, 0x02,        // archDel, backDel, disasterBackDel
              0x01,                    // authentication
              0x00, 0x28}) +           // txnGroupLimit 40
           "null_platform"},
      {"SignOnResp refused", [&] { return cu.vscuSendSignOnResp(s.get(), 1, 16); },
       bytes({0x00, 0x1F, 0x1C, 0xA5, 0x00, 0x00, 0x00, 0x0D, 0x10, 0x02, 0x03, 0x03, 0x01, 0x02,
              0x02, 0x01, 0x00, 0x28}) +
           "null_platform"},
      {"SignOnEResp", [&] { return cu.vscuSendSignOnEnhancedResp(s.get(), 0); },
       bytes({0x00, 0x1D, 0x1F, 0xA5,  // always 29 bytes
              0x00,                    // resultCode
              0x00, 0x00, 0x00, 0x00,  // eventVector empty
              0x00, 0x00, 0xEA, 0x60,  // commTimeout 60000
              0xFF, 0xFF,              // useridAuths
              0x00, 0x00,              // serverAffinityID
              0x00}) +                 // subfileBackup
           zeros(11)},
      {"AuthResult", [&] { return cu.vscuSendAuthResult(s.get(), &now, 1); },
       bytes({0x00, 0x0C, 0x11, 0xA5}) + kNowDate + bytes({0x01})},
      {"AuthResult without a date", [&] { return cu.vscuSendAuthResult(s.get(), nullptr, 2); },
       bytes({0x00, 0x0C, 0x11, 0xA5}) + zeros(7) + bytes({0x02})},
      {"AuthResultEx", [&] { return cu.vscuSendAuthResultEx(s.get(), &now, nullptr, 1, 137); },
       bytes({0x00, 0x2C, 0x3B, 0xA5}) + kNowDate + zeros(7) +
           bytes({0x01, 0x89}) +  // resultCodeNode, resultCodeUserid
           zeros(24)},            // remoteClientSessKey empty, the rest of the fixed part
      {"SignOnAsAdminResp", [&] { return cu.vscuSendSignOnAsAdminResp(s.get()); },
       bytes({0x00, 0x10, 0x28, 0xA5, 0x00, 0x03, 0x01, 0x00}) + zeros(8)},
      {"AdmCmdResp text", [&] { return cu.vscuSendAdmCmdResp(s.get(), 1, 0, DString(u"ok")); },
       bytes({0x00, 0x09, 0xF1, 0xA5, 0x01, 0x00, 0x02}) + "ok"},
      {"AdmCmdResp error", [&] { return cu.vscuSendAdmCmdResp(s.get(), -1, 5, DString()); },
       bytes({0x00, 0x0B, 0xF1, 0xA5, 0xFF, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00})},
      {"Ping", [&] { return cu.vscuSendPingResp(s.get()); }, bytes({0x00, 0x04, 0x18, 0xA5})},
      {"RegisterCadResp", [&] { return cu.vscuSendRegisterCadResp(s.get(), 7); },
       bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x17, 0x00, 0x00, 0x00, 0x00, 0x21,  // 33
              0x01,                                                                    // version
              0x00, 0x00, 0x00, 0x07}) +                                               // opRC
           zeros(16)},
      {"EndTxn commit", [&] { return cu.vscuSendEndTxnResp(s.get(), 0); },
       bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00})},
      {"EndTxn abort 300", [&] { return cu.vscuSendEndTxnResp(s.get(), 300); },
       bytes({0x00, 0x06, 0x13, 0xA5, 0x02, 0x2C})},  // vote 2, 300's low byte
      {"EndTxnEnhanced",
       [&] { return cu.vscuSendEndTxnEnhancedResp(s.get(), 0x0105, 1, 0x0000000200000003ull); },
       bytes({0x00, 0x1C, 0x3C, 0xA5,
              0x02,                    // vote
              0x01, 0x05,              // abortReasonCode
              0x01,                    // deferredVote
              0x00, 0x00, 0x00, 0x00,  // deferred reason, txnTune
              0x00, 0x00,              // version
              0x00, 0x00, 0x00, 0x02,  // grpLeaderHi
              0x00, 0x00, 0x00, 0x03}) +
           zeros(6)},
      {"ProxyNodeOpResp",
       [&] {
         // The five values 1, 2, 1, 2, 2 reach the wire in this order, from compression to
         // disasterBackDel. The affinity 0x0102 has two different bytes, so a wrong byte order
         // would show.
         return cu.vscuSendProxyNodeOpResp(s.get(), 0, 1, DString(u"TGT"), DString(u"Linux"), 1,
                                           2, 1, 2, 2, 0x0102);
       },
       kProxyNodeOpResp},
  };
  // Every builder here answers over the buffer the session already holds. Each is run once with
  // such a buffer and once without.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed anew for each case, since the previous send took the buffer away.
    hold();
    ASSERT_EQ(0, c.build());
    expectSent(c.want);
    // The answer left with the send: the buffer object holds nothing.
    EXPECT_EQ(s->getBufferObject()->data, nullptr);
    // Run again with nothing held, the same builder must refuse. This also shows that it does not
    // quietly fetch a buffer from the pool.
    EXPECT_EQ(RC_UNEXPECTED_VERB, c.build());
  }
}

// The verb's length field has two bytes, so text of 70000 characters cannot fit. The builder
// shortens it and still reports success.
TEST_F(CodecTest, AdmCmdRespTextIsCutToFitTheVerb) {
  hold();
  std::u16string longText(70000, u'x');
  ASSERT_EQ(0, cu.vscuSendAdmCmdResp(s.get(), 1, 0, DString(longText.c_str())));
  const std::string got = sent(7 + 65527);
  // The header reads 0xFFFE = 65534 bytes in all, and the text length 0xFFF7 = 65527, which is the
  // total less the 7 bytes of the fixed part. Both numbers must shrink together, or the peer would
  // read past the verb.
  EXPECT_EQ(hex(got.substr(0, 7)), hex(bytes({0xFF, 0xFE, 0xF1, 0xA5, 0x01, 0xFF, 0xF7})));
  EXPECT_EQ(got.size(), 7u + 65527u);
}

// ---- Requests the virtual server sends to a peer ----------------------------

TEST_F(CodecTest, RequestsFromFreshBuffers) {
  // ProxyNodeBegin takes no platform argument; the "Linux" in its expected bytes comes from this
  // attribute. SignOn gets its platform from the structure instead.
  s->sessSetString(vsAttr::platform, DString(u"Linux"));
  vscuSignOn on;
  on.version = 0x66;
  on.platform = DString(u"Linux");
  on.sessType = 4;
  on.idType = 2;
  on.id = DString(u"node1");  // goes upper-cased
  on.owner = DString(u"joe");
  on.matchMethod = 1;
  on.language = DString(u"AMENG");
  on.anyMatchChar = DString(u"*");
  on.exactMatchChar = DString(u"?");
  std::memcpy(on.funcMap, kClientMap, 16);
  // clntSubLevel is deliberately not assigned below: the expected verb carries 0 for it, so the
  // structure's own default is covered too.
  vscuSignOnEnhanced enh;
  enh.clntVersion = 6;
  enh.clntRelease = 1;
  enh.clntLevel = 5;
  enh.clntOSLevel = DString(u"6.01");
  enh.applType = 1;
  // Given in lower case but expected as USR, which shows that this builder upper-cases the user id
  // just as SignOn does the node name. The owner joe, by contrast, goes out unchanged.
  enh.userid = DString(u"usr");
  enh.reqUseridAuths = 7;
  enh.serverAffinityID = 9;
  // 64 is only the capacity of each buffer; the length set below decides how many bytes go into
  // the verb. For auth that is 8 bytes after an 8-byte fixed part, hence the expected verb length
  // of 16.
  DFccBuffer auth(64), node(64), user(64);
  for (int i = 0; i < 8; ++i) auth.data[i] = static_cast<uint8_t>(i + 1);
  auth.length = 8;
  // The two messages differ in length, 4 and 2 bytes, so exchanging them or miscounting the second
  // one's offset changes the verb: node lies at 0, user at 4, and the total is 32 + 4 + 2 = 38
  // (0x26).
  const uint8_t n4[4] = {0xAA, 0xBB, 0xCC, 0xDD};
  std::memcpy(node.data, n4, 4);
  node.length = 4;
  user.data[0] = 0xEE;
  user.data[1] = 0xFF;
  user.length = 2;
  // An image has 141 bytes whatever the size of the verb saved in it, the same size as the image
  // that vscuGetIdentifyResp fills. The verb here takes 54 of them and the rest stay zero; only
  // the 54 given by the verb's own length field are to be sent.
  uint8_t image[141] = {};
  std::memcpy(image, kServerIdentifyResp.data(), kServerIdentifyResp.size());

  // As in the table of answers, but these builders find their own buffer, so the loop runs each
  // only once and holds nothing beforehand.
  struct Case {
    const char* name;
    std::function<int()> build;
    std::string want;
  } cases[] = {
      {"Identify", [&] { return cu.vscuSendIdentify(s.get()); }, bytes({0x00, 0x04, 0x1D, 0xA5})},
      {"SignOff", [&] { return cu.vscuSendSignOff(s.get()); }, bytes({0x00, 0x04, 0x14, 0xA5})},
      {"SignOffEnhanced", [&] { return cu.vscuSendSignOffEnhanced(s.get()); },
       bytes({0x00, 0x06, 0x10, 0xA5, 0x01, 0x01})},
      {"Ping", [&] { return cu.vscuSendPing(s.get()); }, bytes({0x00, 0x04, 0x18, 0xA5})},
      {"Confirm", [&] { return cu.vscuSendConfirmRequest(s.get()); },
       bytes({0x00, 0x04, 0x09, 0xA5})},
      {"ConfirmResp", [&] { return cu.vscuSendConfirmResp(s.get()); },
       bytes({0x00, 0x05, 0x0A, 0xA5, 0x01})},
      {"SignOn", [&] { return cu.vscuSendSignOn(s.get(), 21, on); }, kSignOn},
      {"SignOnEnhanced", [&] { return cu.vscuSendSignOnEnhanced(s.get(), 21, enh); },
       kSignOnEnhanced},
      {"SignOnAuth", [&] { return cu.vscuSendSignOnAuth(s.get(), auth); },
       bytes({0x00, 0x10, 0x16, 0xA5, 0x00, 0x00, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8})},
      {"SignOnAuthEx", [&] { return cu.vscuSendSignOnAuthEx(s.get(), node, user); },
       bytes({0x00, 0x26, 0x3A, 0xA5,
              0x00, 0x00, 0x00, 0x04,    // authMsgNode at 0
              0x00, 0x04, 0x00, 0x02}) + // authMsgUserid at 4
           zeros(20) + bytes({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF})},
      {"PSQryEnhanced",
       [&] { return cu.vscuSendPSQryEnhanced(s.get(), 21, DString(u"NODE"), DString(u"SRV1")); },
       bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x91, 0x00, 0x00, 0x00, 0x00, 0x2D,  // 45
              0x01,                                                                    // version
              0x00, 0x00, 0x00, 0x04,                                                  // node
              0x00, 0x04, 0x00, 0x04}) +                                               // ssName
           zeros(16) + "NODESRV1"},
      {"ProxyNodeQryResp",
       [&] {
         // Four different strings of two characters each give the offsets 0, 2, 4 and 6, so any
         // pair put in the wrong order shows up in the data area. With 48 fixed bytes the verb
         // comes to 56.
         return cu.vscuSendProxyNodeQryResp(s.get(), 21, DString(u"A1"), DString(u"P2"),
                                            DString(u"hl"), DString(u"ll"));
       },
       bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x15, 0x00, 0x00, 0x00, 0x00, 0x38,  // 56
              0x01,                    // proxQryRVer
              0x00, 0x00,              // opRc
              0x00, 0x00, 0x00, 0x02,  // authTargetNode
              0x00, 0x02, 0x00, 0x02,  // peerTargetNode
              0x00, 0x04, 0x00, 0x02,  // hlAddress
              0x00, 0x06, 0x00, 0x02,  // llAddress
              0x01}) +                 // addrType
           zeros(16) + "A1P2hlll"},
      {"ProxyNodeBegin", [&] { return cu.vscuSendProxyNodeBegin(s.get(), DString(u"tgt"), 7); },
       bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x11, 0x00, 0x00, 0x00, 0x00, 0x27,  // 39
              0x01,                    // proxBegVer
              0x00, 0x00, 0x00, 0x03,  // targetNode (upper-cased)
              0x00, 0x03, 0x00, 0x05,  // platform: the session's
              0x00, 0x07}) +           // serverAffinityID
           zeros(8) + "TGTLinux"},
      {"ProxyNodeBegin without a target",
       [&] { return cu.vscuSendProxyNodeBegin(s.get(), DString(), 7); },
       bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x11, 0x00, 0x00, 0x00, 0x00, 0x24, 0x01,
              0x00, 0x00, 0x00, 0x00,    // targetNode empty
              0x00, 0x00, 0x00, 0x05,    // the platform at data offset 0
              0x00, 0x07}) +
           zeros(8) + "Linux"},
      {"SAIdentifyResp", [&] { return cu.vscuSendSAIdentifyResponse(s.get(), image); },
       kServerIdentifyResp.substr(0, 2) + bytes({0xBB}) + kServerIdentifyResp.substr(3)},
  };
  // There is no hold() here: each builder must take a buffer from the pool itself. The pool check
  // inside expectSent then proves that the buffer went back after the send.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, c.build());
    expectSent(c.want);
  }
}

// The length to send is read from the saved image itself, so an image that claims more than its
// 141 bytes must not make the builder read on past the array.
TEST_F(CodecTest, SAIdentifyRespNeverSendsBeyondTheSavedImage) {
  uint8_t image[141];
  // A filler other than zero makes the array's whole extent recognisable; the header is then
  // written over its first four bytes.
  std::memset(image, 'i', sizeof image);
  std::memcpy(image, bytes({0x01, 0x00, 0x1E, 0xA5}).data(), 4);  // a 256-byte IdentifyResp
  ASSERT_EQ(0, cu.vscuSendSAIdentifyResponse(s.get(), image));
  // The claimed 256 is brought down to 141 in the bytes sent and in the length field alike (0x008D
  // = 141). Only the type byte is exchanged as well, 0x1E becoming 0xBB.
  const std::string got = sent(141);
  EXPECT_EQ(got.size(), 141u);
  EXPECT_EQ(hex(got.substr(0, 4)), "00 8D BB A5");
}

// What each builder reports when it can get no buffer. The code differs by builder, some giving
// -72 and others RC_UNEXPECTED_VERB, so callers cannot test for a single value.
TEST_F(CodecTest, BuildersWithoutABuffer) {
  // A pool that only gives the death token.
  s->setBufferPool(nullptr);
  // rc is the exact code expected of this builder, kept per case because the builders do not agree
  // on one.
  struct Case {
    const char* name;
    std::function<int()> build;
    int rc;
  } cases[] = {
      {"Identify", [&] { return cu.vscuSendIdentify(s.get()); }, RC_UNEXPECTED_VERB},
      {"SignOff", [&] { return cu.vscuSendSignOff(s.get()); }, RC_UNEXPECTED_VERB},
      {"Ping", [&] { return cu.vscuSendPing(s.get()); }, -72},
      {"Confirm", [&] { return cu.vscuSendConfirmRequest(s.get()); }, -72},
      {"ConfirmResp", [&] { return cu.vscuSendConfirmResp(s.get()); }, RC_UNEXPECTED_VERB},
      {"PSQryEnhanced",
       [&] { return cu.vscuSendPSQryEnhanced(s.get(), 21, DString(u"N"), DString(u"S")); }, -72},
      {"PSQryResp without a verb", [&] { return cu.vscuSendPSQryResp(s.get(), nullptr, 0); }, -72},
      {"IdentifyResp", [&] { return cu.vscuSendIdentifyResp(s.get()); }, RC_UNEXPECTED_VERB},
      {"EndTxn", [&] { return cu.vscuSendEndTxnResp(s.get(), 0); }, RC_UNEXPECTED_VERB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.rc, c.build());
  }
  // The fixture's own pool goes back before the test ends, so that the tear-down finds the session
  // as it was set up. The drain after it shows that none of the failed calls sent anything.
  s->setBufferPool(buffers);
  EXPECT_EQ(method->peerDrain(), "");
}

// Here the caller supplies both the buffer and the data, and the builder adds the fixed part
// around data already in place.
TEST_F(CodecTest, PolicySetAnswerCarriesTheCallersData) {
  // The data must start at offset 8, behind the 4-byte header and the 4 bytes of offset and
  // length. With 3 bytes of data the verb is 11 (0x0B) long. The buffer belongs to the send from
  // then on, so the test does not return it.
  uint8_t* v = s->getSessionBuffer();
  std::memcpy(v + 8, "ABC", 3);
  ASSERT_EQ(0, cu.vscuSendPSQryResp(s.get(), v, 3));
  expectSent(bytes({0x00, 0x0B, 0xA1, 0xA5, 0x00, 0x00, 0x00, 0x03}) + "ABC");
}

// ---- What the client sends -----------------------------------------------

TEST_F(CodecTest, SignOnInAsciiAndEbcdic) {
  // The same sign-on in two encodings, 21 for ASCII and 22 for EBCDIC. Both must yield identical
  // fields, so one set of checks serves both.
  struct Case {
    std::string verb;
    int codePage;
  } cases[] = {{kSignOn, 21}, {kSignOnEbcdic, 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    uint8_t* v = take(c.verb);
    vscuSignOn on;
    ASSERT_EQ(0, cu.vscuGetSignOn(s.get(), v, c.codePage, &on));
    EXPECT_EQ(on.version, 0x66);
    EXPECT_TRUE(same(on.platform, u"Linux"));
    EXPECT_EQ(on.sessType, 4);
    EXPECT_EQ(on.idType, 2);
    EXPECT_TRUE(same(on.id, u"NODE1"));
    EXPECT_TRUE(same(on.owner, u"joe"));
    EXPECT_EQ(on.matchMethod, 1);
    EXPECT_TRUE(same(on.language, u"AMENG"));
    // The two match characters are single bytes in the fixed part, yet they need conversion as
    // well: the EBCDIC verb has 0x5C and 0x6F where the ASCII one has '*' and '?'.
    EXPECT_TRUE(same(on.anyMatchChar, u"*"));
    EXPECT_TRUE(same(on.exactMatchChar, u"?"));
    // The function map is binary and must not be converted: the EBCDIC fixture takes these 16
    // bytes over from the ASCII one unchanged.
    EXPECT_EQ(std::memcmp(on.funcMap, kClientMap, 16), 0);
    EXPECT_EQ(s->curRecvBuffer(), nullptr);  // off the channel nothing is current
    giveBack(v);
  }
  expectPoolWhole();
}

// The two enhanced verbs share one output structure but not one layout, so each parser must accept
// its own verb and refuse the other's.
TEST_F(CodecTest, EnhancedSignOnsAndTheirFields) {
  uint8_t* v = take(kSignOnEnhanced);
  vscuSignOnEnhanced e;
  ASSERT_EQ(0, cu.vscuGetSignOnEnhanced(s.get(), v, 21, &e));
  EXPECT_EQ(e.clntVersion, 6);
  EXPECT_EQ(e.clntRelease, 1);
  EXPECT_EQ(e.clntLevel, 5);
  EXPECT_EQ(e.clntSubLevel, 0);
  EXPECT_TRUE(same(e.clntOSLevel, u"6.01"));
  EXPECT_EQ(e.applType, 1);
  EXPECT_TRUE(same(e.userid, u"USR"));
  EXPECT_EQ(e.reqUseridAuths, 7);
  EXPECT_EQ(e.serverAffinityID, 9);
  // The verb type is judged even though no output is wanted. The refused verb stays with the
  // caller, which still gives it back below.
  EXPECT_EQ(RC_UNEXPECTED_VERB, cu.vscuGetSignOnEnhanced2(s.get(), v, 21, nullptr));
  giveBack(v);

  // In this layout the data area starts at 41, as dataOffset says, and the string offsets count
  // from there: tcpipName at 7 is byte 48 of the verb, directly behind "6.01" and "USR".
  v = take(kSignOnEnhanced2);
  vscuSignOnEnhanced e2;
  ASSERT_EQ(0, cu.vscuGetSignOnEnhanced2(s.get(), v, 21, &e2));
  EXPECT_EQ(e2.clntVersion, 6);
  EXPECT_TRUE(same(e2.clntOSLevel, u"6.01"));
  EXPECT_TRUE(same(e2.userid, u"USR"));
  EXPECT_EQ(e2.reqUseridAuths, 7);
  EXPECT_EQ(e2.serverAffinityID, 9);
  EXPECT_TRUE(same(e2.tcpipName, u"HOSTA"));
  // The reverse of the earlier check: the older parser must not read the newer verb, whose levels
  // start four bytes later.
  EXPECT_EQ(RC_UNEXPECTED_VERB, cu.vscuGetSignOnEnhanced(s.get(), v, 21, nullptr));
  giveBack(v);
  expectPoolWhole();
}

// Covers the requests that take no verb pointer, and which of them leave the buffer with the
// caller. Identify and Ping do, so giveBack follows; the two BeginTxn calls return it themselves,
// and a giveBack after them would return it twice.
TEST_F(CodecTest, SmallRequestsInHand) {
  // Identify, Ping and BeginTxn are judged by the verb in the buffer object.
  uint8_t* v = take(bytes({0x00, 0x04, 0x1D, 0xA5}));
  EXPECT_EQ(0, cu.vscuGetIdentifyRequest(s.get()));
  // Asking for the wrong verb leaves the held one untouched, so the same buffer can be judged by
  // both calls and then given back once.
  EXPECT_EQ(RC_UNEXPECTED_VERB, cu.vscuGetPingRequest(s.get()));
  giveBack(v);
  v = take(bytes({0x00, 0x04, 0x18, 0xA5}));
  EXPECT_EQ(0, cu.vscuGetPingRequest(s.get()));
  EXPECT_EQ(RC_UNEXPECTED_VERB, cu.vscuGetIdentifyRequest(s.get()));
  giveBack(v);
  // BeginTxn hands the verb back itself.
  take(bytes({0x00, 0x04, 0x12, 0xA5}));
  EXPECT_EQ(0, cu.vscuGetBeginTxnRequest(s.get()));
  EXPECT_EQ(s->getBufferObject()->data, nullptr);
  expectPoolWhole();
  take(bytes({0x00, 0x04, 0x18, 0xA5}));
  // A refusal does not change who returns the buffer: the Ping verb goes back to the pool here as
  // well, as the next check proves.
  EXPECT_EQ(RC_UNEXPECTED_VERB, cu.vscuGetBeginTxnRequest(s.get()));
  expectPoolWhole();
  // BeginTxnEnhanced fills its outputs whatever the verb, then judges it.
  take(bytes({0x00, 0x14, 0xC4, 0xA5,
              0x00, 0x00, 0x00, 0x01,  // txnBytesHi
              0x00, 0x00, 0x00, 0x02,  // txnBytesLo
              0x05}) +                 // txnFilesOnly
       zeros(7));
  uint64_t txnBytes = 0;
  int filesOnly = 0;
  // The two halves of the byte count are joined as high times 2^32 plus low: 1 and 2 give
  // 0x100000002.
  EXPECT_EQ(0, cu.vscuGetBeginTxnEnhanced(s.get(), &txnBytes, &filesOnly));
  EXPECT_EQ(txnBytes, 0x100000002ull);
  // The wire byte is 5, but the caller gets 1: the field is delivered as a flag, not as the raw
  // byte.
  EXPECT_EQ(filesOnly, 1);
  // No giveBack came before this, so the parser must have returned the buffer itself.
  expectPoolWhole();
}

TEST_F(CodecTest, AdministrativeAndPolicyRequests) {
  uint8_t* v = take(bytes({0x00, 0x14, 0x27, 0xA5}) + zeros(16));
  EXPECT_EQ(0, cu.vscuGetSignOnAsAdmin(s.get(), v));  // hands it back
  // The buffer is already in the pool, so the buffer object only has to forget it. Calling
  // giveBack here would return the same buffer a second time.
  s->holdVerb(nullptr);
  expectPoolWhole();

  v = take(bytes({0x00, 0x10, 0xF0, 0xA5,
                  0x00, 0x00, 0x00, 0x06,  // command at 0, 6 bytes
                  0x01, 0x00}) +           // impliedCommit, confirmation
           "q node");
  DString command;
  // Both start at 9, a value that is not in the verb, so the 1 and the 0 checked below can only
  // have been written by the parser.
  uint8_t implied = 9, confirm = 9;
  ASSERT_EQ(0, cu.vscuGetAdmCmd(s.get(), v, &command, &implied, &confirm));
  EXPECT_TRUE(same(command, u"q node"));
  EXPECT_EQ(implied, 1);
  EXPECT_EQ(confirm, 0);
  giveBack(v);

  v = take(bytes({0x00, 0x0C, 0xA0, 0xA5, 0x00, 0x00, 0x00, 0x04}) + "NODE");
  DString node;
  // Mind the order of arguments: this parser takes the code page before the verb, the other way
  // round from vscuGetSignOn.
  ASSERT_EQ(0, cu.vscuGetPSQry(s.get(), 21, v, &node));
  EXPECT_TRUE(same(node, u"NODE"));
  giveBack(v);

  v = take(bytes({0x00, 0x0B, 0xA1, 0xA5, 0x00, 0x00, 0x00, 0x03, 'A', 'B', 'C'}));
  // The capacity is one byte less than the three bytes of data in the verb. The call still
  // succeeds and the block is cut to "AB", so a caller cannot tell from the return code that
  // something is missing.
  DFccBuffer block(2);
  ASSERT_EQ(0, cu.vscuGetPSQryResp(s.get(), v, &block));
  EXPECT_EQ(block.length, 2);  // at most its capacity
  EXPECT_EQ(std::memcmp(block.data, "AB", 2), 0);
  giveBack(v);
  expectPoolWhole();
}

// The command is enciphered here with the same crypto class that the session's key type selects,
// then parsed back to plain text. The key is random on every run, so the test rests on the round
// trip and not on fixed cipher bytes.
TEST_F(CodecTest, AdmCmdEncipheredWithTheSessionKey) {
  // Only the key type varies; the session is reused, and the second pass replaces the type and key
  // that the first one set.
  struct Case {
    uint8_t keyType;
  } cases[] = {{CRYPT_TYPE_DES}, {CRYPT_TYPE_AES}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.keyType));
    int rc = 0;
    Crypto* crypto = new_Crypto(c.keyType, &rc);
    ASSERT_NE(crypto, nullptr) << rc;
    // One 16-byte array serves both key types.
    uint8_t key[16] = {};
    ASSERT_EQ(0, crypto->utRandKey(key));
    const char plain[] = "query filespace *";
    uint8_t cipher[64];
    // Goes in as the room available and comes back as the number of bytes written. That number,
    // not the length of the plain text, belongs in the verb.
    uint32_t cipherLen = sizeof cipher;
    ASSERT_EQ(0, crypto->cipherData(CRYPT_ENCRYPT, key, reinterpret_cast<const uint8_t*>(plain),
                                    sizeof plain - 1, cipher, &cipherLen));
    delete_Crypto(crypto);
    // The parser needs all three settings: the key type, the flag that commands arrive enciphered,
    // and the key itself. They must be in place before the verb is parsed, since nothing in the
    // verb says that it is enciphered.
    s->sessSetUint8(vsAttr::keyType, c.keyType);
    s->sessSetUint8(vsAttr::cmdsEnciphered, 1);
    s->sessSetSessKey(key);
    // 10 is the fixed part of AdmCmd. Writing each length in a single low byte is enough because
    // the cipher buffer holds at most 64 bytes, so the verb cannot exceed 74.
    std::string verb = bytes({0x00, static_cast<int>(10 + cipherLen), 0xF0, 0xA5, 0x00, 0x00,
                              0x00, static_cast<int>(cipherLen), 0x00, 0x00}) +
                       std::string(reinterpret_cast<char*>(cipher), cipherLen);
    uint8_t* v = take(verb);
    DString command;
    // The implied commit and confirmation outputs are optional: null is accepted for both.
    ASSERT_EQ(0, cu.vscuGetAdmCmd(s.get(), v, &command, nullptr, nullptr));
    EXPECT_TRUE(same(command, u"query filespace *"));
    giveBack(v);
  }
  expectPoolWhole();
}

// The verb itself is well formed and its text lies wholly inside it; the length of the command
// alone is the reason for refusal, reported as RC_INVALID_PARM. Text of exactly 8192 bytes is
// already too much.
TEST_F(CodecTest, AdmCmdOfTheCommandBufferSizeIsRefused) {
  // The verb is 10 + 8192 = 8202 bytes (0x200A), so the session is set for big verbs before it is
  // received.
  s->sessSetUint32(vsAttr::bigVerbs, 1);
  const std::string text(8192, 'c');
  uint8_t* v = take(bytes({0x20, 0x0A, 0xF0, 0xA5, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00}) + text);
  // A starting value that must survive: the refusal has to come before anything is written to the
  // output.
  DString command(u"untouched");
  EXPECT_EQ(RC_INVALID_PARM, cu.vscuGetAdmCmd(s.get(), v, &command, nullptr, nullptr));
  EXPECT_TRUE(same(command, u"untouched"));
  giveBack(v);
  expectPoolWhole();
}

// These verbs carry the extended header: a zero length and type 0x08 in the first four bytes, then
// a four-byte type and a four-byte length. Their fields therefore begin at offset 12. The parsers
// differ in ownership: ProxyNodeQry and ProxyNodeOpResp leave the buffer with the caller,
// ProxyNodeBegin and RegisterCad return it.
TEST_F(CodecTest, ProxyRequestsAndTheirAnswer) {
  uint8_t* v = take(bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x14, 0x00, 0x00, 0x00, 0x00,
                           0x1F,                    // 31 bytes
                           0x01, 0x01,              // proxQryVer, qryType
                           0x00, 0x00, 0x00, 0x05}) +  // targetNode
                    zeros(8) + "TARGT");
  DString target;
  ASSERT_EQ(0, cu.vscuGetProxyNodeQry(s.get(), v, &target));
  EXPECT_TRUE(same(target, u"TARGT"));
  giveBack(v);

  v = take(bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x11, 0x00, 0x00, 0x00, 0x00, 0x27, 0x01,
                  0x00, 0x00, 0x00, 0x03, 0x00, 0x03, 0x00, 0x05, 0x00, 0x07}) +
           zeros(8) + "TGTLinux");
  DString platform;
  uint16_t affinity = 0;
  // Target and platform are taken from the data area at 0 and 3. The buffer goes back inside the
  // call, so v must not be used after it.
  ASSERT_EQ(0, cu.vscuGetProxyNodeBegin(s.get(), v, &target, &platform, &affinity));
  EXPECT_TRUE(same(target, u"TGT"));
  EXPECT_TRUE(same(platform, u"Linux"));
  EXPECT_EQ(affinity, 7);
  s->holdVerb(nullptr);
  expectPoolWhole();  // handed back

  v = take(bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x16, 0x00, 0x00, 0x00, 0x00, 0x2E,  // 46
                  0x01,                    // registerCadVer
                  0x00, 0x00, 0x00, 0x04,  // hlAddress
                  0x00, 0x04, 0x00, 0x04,  // llAddress
                  0x01}) +                 // addrType
           zeros(16) + "host1500");
  DString hl, ll;
  // The low-level address arrives as text, "1500", and is delivered as a string, not as a number.
  ASSERT_EQ(0, cu.vscuGetRegisterCad(s.get(), v, &hl, &ll));
  EXPECT_TRUE(same(hl, u"host"));
  EXPECT_TRUE(same(ll, u"1500"));
  s->holdVerb(nullptr);
  expectPoolWhole();

  // A peer's answer to ProxyNodeBegin: begun, or refused with opRc 2.
  v = take(kProxyNodeOpResp);
  // Starts at -1 so that the 0 checked below is known to come from the parser.
  int opRc = -1;
  // Besides opRc this parser changes the session: on success it marks the proxy as begun and its
  // target as set, makes the target the session's node name and takes over the affinity id.
  ASSERT_EQ(0, cu.vscuGetProxyNodeOpResp(s.get(), v, 21, &opRc));
  EXPECT_EQ(opRc, 0);
  EXPECT_EQ(s->sessGetUint32(vsAttr::proxyBegun), 1u);
  EXPECT_EQ(s->sessGetUint32(vsAttr::proxyTargetSet), 1u);
  EXPECT_TRUE(same(s->sessGetString(vsAttr::node), u"TGT"));
  EXPECT_EQ(s->sessGetUint16(vsAttr::affinityId), 0x0102);
  giveBack(v);
  // A second session is needed because s now carries the marks of the successful answer, and a
  // refusal could not be seen to leave them unset there.
  DccVirtualServerSession fresh(nullptr);
  std::string refused = kProxyNodeOpResp;
  // Byte 15 is the low byte of opRc: 12 bytes of header, then verbVer, opType and the two bytes of
  // opRc at 14 and 15.
  refused[15] = 0x02;
  v = take(refused);
  // The wire value 2 is mapped to 5703, and it comes back both as the return code and through the
  // output.
  EXPECT_EQ(5703, cu.vscuGetProxyNodeOpResp(&fresh, v, 21, &opRc));
  EXPECT_EQ(opRc, 5703);
  EXPECT_EQ(fresh.sessGetUint32(vsAttr::proxyBegun), 0u);
  EXPECT_EQ(fresh.sessGetUint32(vsAttr::proxyTargetSet), 0u);
  // No verb at all and a verb of another type are both answered with 113.
  EXPECT_EQ(113, cu.vscuGetProxyNodeOpResp(&fresh, nullptr, 21, &opRc));
  // The verb was received through s, so it returns through s even though it was parsed for the
  // other session.
  giveBack(v);
  v = take(kSignOn);
  EXPECT_EQ(113, cu.vscuGetProxyNodeOpResp(&fresh, v, 21, &opRc));
  giveBack(v);
  expectPoolWhole();
}

// ---- Answers from a peer (the receivers receive themselves) ---------------

TEST_F(CodecTest, IdentifyRespFromAPeerKeepsItsImage) {
  // The receivers read from the connection themselves, so the verb is only placed on the peer's
  // side. There is no buffer to feed or give back; the pool check shows that the receiver returned
  // its own.
  method->peerSend(kServerIdentifyResp);
  vscuIdentifyResp r;
  ASSERT_EQ(0, cu.vscuGetIdentifyResp(s.get(), nullptr, &r));
  EXPECT_EQ(r.version, 5);
  EXPECT_EQ(r.charSet, 21);
  EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(&r.serverDateTime), 7)),
            "07 E6 0C 11 03 0C 00");
  EXPECT_TRUE(same(r.serverName, u"SRV1"));
  EXPECT_TRUE(same(r.serverType, u"LINUX"));
  EXPECT_EQ(r.serverVer, 8);
  EXPECT_EQ(r.serverSubLev, 3);
  EXPECT_EQ(r.funcMap[0], 0x02);
  EXPECT_EQ(r.funcMap[3], 0x20);
  const std::string image(reinterpret_cast<char*>(r.image), sizeof r.image);
  // The image is the verb byte for byte as received, padded with zeros to its full size. It has to
  // stay exact, since vscuSendSAIdentifyResponse sends such an image on with only the header
  // altered.
  EXPECT_EQ(image, kServerIdentifyResp + zeros(141 - kServerIdentifyResp.size()));
  expectPoolWhole();
  // Another verb fills nothing and is not an error.
  method->peerSend(bytes({0x00, 0x04, 0x18, 0xA5}));
  vscuIdentifyResp untouched;
  EXPECT_EQ(0, cu.vscuGetIdentifyResp(s.get(), nullptr, &untouched));
  // Success alone does not mean that an answer came: a caller must look at the fields, which keep
  // their defaults after another verb.
  EXPECT_EQ(untouched.version, 0);
  expectPoolWhole();
}

TEST_F(CodecTest, SignOnAnswersFromAPeerMapTheirResults) {
  // The result byte on the wire and the code the caller gets for it. Even the wire value 0 is
  // delivered as something other than 0, namely 50.
  struct Case {
    int wire;
    int mapped;
  } cases[] = {{0, 50}, {3, 53}};
  for (const Case& c : cases) {
    // The fixed part is 18 bytes and the platform adds 3, which gives the length 0x15 = 21. The
    // result code is byte 8, and the last two bytes of the fixed part hold the group limit, 0x0014
    // = 20.
    method->peerSend(bytes({0x00, 0x15, 0x1C, 0xA5, 0x00, 0x00, 0x00, 0x03, c.wire, 0x02, 0x01,
                            0x01, 0x01, 0x02, 0x02, 0x02, 0x00, 0x14}) +
                     "AIX");
    vscuSignOnResp r;
    ASSERT_EQ(0, cu.vscuGetSignOnResp(s.get(), 1, 21, &r));
    EXPECT_EQ(r.resultCode, c.mapped);
    EXPECT_TRUE(same(r.platform, u"AIX"));
    EXPECT_EQ(r.regMethod, 2);
    EXPECT_EQ(r.authentication, 2);
    EXPECT_EQ(r.txnGroupLimit, 20);
  }
  method->peerSend(bytes({0x00, 0x22, 0x1F, 0xA5,
                          0x03,                    // resultCode
                          0x00, 0x00, 0x00, 0x05,  // eventVector at 0, 5 bytes
                          0x00, 0x00, 0x12, 0x34,  // commTimeout
                          0x00, 0x0F,              // useridAuths
                          0x00, 0x02,              // serverAffinityID
                          0x01}) +                 // subfileBackup
                   zeros(11) + "EVENT");
  vscuSignOnEResp e;
  DFccBuffer events(16);
  ASSERT_EQ(0, cu.vscuGetSignOnEnhancedResp(s.get(), 1, &e, &events));
  // The same mapping as for the plain sign-on answer: 3 becomes 53.
  EXPECT_EQ(e.resultCode, 53);
  EXPECT_EQ(e.commTimeout, 0x1234u);
  EXPECT_EQ(e.useridAuths, 0x0F);
  EXPECT_EQ(e.serverAffinityID, 2);
  EXPECT_EQ(e.subfileBackup, 1);
  ASSERT_EQ(events.length, 5);
  EXPECT_EQ(std::memcmp(events.data, "EVENT", 5), 0);
  // Another verb: nothing filled, no error; a flag other than 1 is refused.
  method->peerSend(bytes({0x00, 0x04, 0x18, 0xA5}));
  vscuSignOnResp none;
  EXPECT_EQ(0, cu.vscuGetSignOnResp(s.get(), 1, 21, &none));
  EXPECT_EQ(none.resultCode, 0);
  // Nothing was sent by the peer for this call, so the flag has to be judged before the receiver
  // waits for a verb.
  EXPECT_EQ(RC_INVALID_PARM, cu.vscuGetSignOnResp(s.get(), 0, 21, &none));
  expectPoolWhole();
}

// A sender may put a CRC verb in front of an authentication message. The receiver passes over one
// such verb and judges the next, whatever it is.
TEST_F(CodecTest, AuthenticationMessagesSkipOneCrcVerb) {
  const std::string auth = bytes({0x00, 0x0C, 0x16, 0xA5, 0x00, 0x00, 0x00, 0x04, 9, 8, 7, 6});
  const std::string authEx = bytes({0x00, 0x25, 0x3A, 0xA5, 0x00, 0x00, 0x00, 0x03, 0x00, 0x03,
                                    0x00, 0x02}) +
                             zeros(20) + bytes({1, 2, 3, 4, 5});
  DFccBuffer a(64), b(64);
  method->peerSend(kCrc + auth);
  ASSERT_EQ(0, cu.vscuGetSignOnAuth(s.get(), 1, &a));
  ASSERT_EQ(a.length, 4);
  EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(a.data), 4)), "09 08 07 06");
  method->peerSend(authEx);
  // The buffers are used again without being cleared: a held 4 bytes before and must now report 3,
  // so the length is set anew, not added to.
  ASSERT_EQ(0, cu.vscuGetSignOnAuthEx(s.get(), 1, &a, &b));
  EXPECT_EQ(a.length, 3);
  EXPECT_EQ(b.length, 2);
  EXPECT_EQ(b.data[1], 5);
  expectPoolWhole();
  // A second CRC verb in a row is an ordinary, unexpected verb.
  trace("VERBINFO");
  // The first CRC verb is skipped and the second judged, so both are consumed and the next receive
  // starts at a clean verb boundary.
  method->peerSend(kCrc + kCrc);
  EXPECT_EQ(RC_UNEXPECTED_VERB, cu.vscuGetSignOnAuth(s.get(), 1, &a));
  // A plain SignOnAuth is not accepted in place of the extended one, although both carry
  // authentication data.
  method->peerSend(auth);
  EXPECT_EQ(RC_UNEXPECTED_VERB, cu.vscuGetSignOnAuthEx(s.get(), 1, &a, &b));
  // The trace gives the verb type in decimal: 8 for the CRC verb (0x08) and 22 for SignOnAuth
  // (0x16).
  const std::string t = traceText();
  EXPECT_NE(t.find("vscuGetSignOnAuth: Out of sequence verb received. Verb # 8: "),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("vscuGetSignOnAuthEx: Out of sequence verb received. Verb # 22: "),
            std::string::npos);
  expectPoolWhole();
}

// The receiver translates both result bytes. Only 1 means success and becomes 0; of the others
// tried here, 9 becomes 137.
TEST_F(CodecTest, AuthResultExFromAPeerMapsItsResults) {
  struct Case {
    int wire;
    int mapped;
  } cases[] = {{1, 0}, {3, 52}, {4, 61}, {9, 137}};
  for (const Case& c : cases) {
    // The fixed part is 44 bytes, so the 3-byte key brings the length to 0x2F = 47. The node's
    // result varies by case, while the user's stays at 1 throughout.
    method->peerSend(bytes({0x00, 0x2F, 0x3B, 0xA5}) + kNowDate + zeros(7) +
                     bytes({c.wire, 1, 0x00, 0x00, 0x00, 0x03}) + zeros(20) + "KEY");
    vscuAuthResultEx r;
    DFccBuffer key(16);
    ASSERT_EQ(0, cu.vscuGetAuthResultEx(s.get(), 1, &r, &key));
    EXPECT_EQ(r.resultCodeNode, c.mapped);
    EXPECT_EQ(r.resultCodeUserid, 0);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(&r.lastAccessNode), 7)), hex(kNowDate));
    EXPECT_EQ(key.length, 3);
  }
  method->peerSend(bytes({0x00, 0x04, 0x18, 0xA5}));
  // Unlike the sign-on answers, another verb is an error here. Null outputs are accepted.
  EXPECT_EQ(RC_UNEXPECTED_VERB, cu.vscuGetAuthResultEx(s.get(), 1, nullptr, nullptr));
  expectPoolWhole();
}

// The receiver reduces the answer to go on or stop. The third case has 0 in the first byte and 1
// in the last and still means go on; it also shows that a leading CRC verb is skipped here too.
TEST_F(CodecTest, ConfirmationAnswers) {
  struct Case {
    std::string verb;
    int rc;
    int goOn;
  } cases[] = {
      {bytes({0x00, 0x07, 0x56, 0xA5, 0x01, 0x00, 0x00}), 0, 1},
      {bytes({0x00, 0x07, 0x56, 0xA5, 0x02, 0x00, 0x00}), 0, 0},
      {kCrc + bytes({0x00, 0x07, 0x56, 0xA5, 0x00, 0x00, 0x01}), 0, 1},
      {bytes({0x00, 0x05, 0x0A, 0xA5, 0x01}), RC_UNEXPECTED_VERB, 0},
  };
  for (const Case& c : cases) {
    method->peerSend(c.verb);
    // Starts at 7, neither of the two possible answers, to prove that the output is written in
    // every case. After an unexpected verb it is 0, so a caller that ignores the return code does
    // not go on.
    int goOn = 7;
    EXPECT_EQ(c.rc, cu.vscuGetConfirmNumResponse(s.get(), &goOn));
    EXPECT_EQ(goOn, c.goOn);
  }
  expectPoolWhole();
}

// ---- Refusals ------------------------------------------------------------

// Verbs that point outside themselves, or are shorter than their fixed
// part, are refused before any field is copied; so is a wrong verb, also
// when no output is wanted.
TEST_F(CodecTest, MalformedAndWrongVerbsAreRefused) {
  std::string platformOutside = kSignOn;
  platformOutside[5] = 0x01;  // platform at 256: beyond the verb
  std::string ownerTooLong = kSignOn;
  ownerTooLong[18] = 0x40;  // owner of 64 bytes from 10: beyond the verb
  // The length is a truthful 30 bytes, but the fixed part of SignOn needs 42. The parser must
  // compare the two before it reads a field behind byte 30.
  std::string shortSignOn = bytes({0x00, 0x1E, 0x1A, 0xA5}) + kSignOn.substr(4, 26);
  std::string userOutside = kSignOnEnhanced;
  // Byte 19 is the high byte of the userid length, which turns 3 into 0x7F03 = 32515 bytes.
  userOutside[19] = 0x7F;
  std::string cmdOutside =
      bytes({0x00, 0x10, 0xF0, 0xA5, 0x00, 0x05, 0x00, 0x06, 0x01, 0x00}) + "q node";
  // Outside by a single byte: the data area has 4 bytes, and 4 bytes from offset 1 would end at 5.
  // The AdmCmd above starts inside its data too, at 5 of 6, but runs on to 11.
  std::string psOutside = bytes({0x00, 0x0C, 0xA0, 0xA5, 0x00, 0x01, 0x00, 0x04}) + "NODE";
  // The length in the extended header is lowered to 32 and the bytes are cut to match, so the verb
  // agrees with itself but falls short of the 50 bytes of its fixed part.
  std::string proxyShort = kProxyNodeOpResp.substr(0, 11) + bytes({0x20}) +
                           kProxyNodeOpResp.substr(12, 20);

  // Each case has a verb and the parser that must refuse it. Where a field lies outside, an output
  // is passed, so the parser has reason to read that field; for wrong verbs the output is mostly
  // null, which must not skip the check.
  struct Case {
    const char* name;
    std::string verb;
    std::function<int(uint8_t*)> parse;
  } cases[] = {
      {"SignOn platform outside", platformOutside,
       [&](uint8_t* v) { vscuSignOn o; return cu.vscuGetSignOn(s.get(), v, 21, &o); }},
      {"SignOn owner too long", ownerTooLong,
       [&](uint8_t* v) { vscuSignOn o; return cu.vscuGetSignOn(s.get(), v, 21, &o); }},
      {"SignOn shorter than its fixed part", shortSignOn,
       [&](uint8_t* v) { return cu.vscuGetSignOn(s.get(), v, 21, nullptr); }},
      {"SignOn wanted, Ping given", bytes({0x00, 0x04, 0x18, 0xA5}),
       [&](uint8_t* v) { return cu.vscuGetSignOn(s.get(), v, 21, nullptr); }},
      {"SignOnEnhanced userid outside", userOutside,
       [&](uint8_t* v) {
         vscuSignOnEnhanced o;
         return cu.vscuGetSignOnEnhanced(s.get(), v, 21, &o);
       }},
      {"SignOnEnhanced wanted, SignOn given", kSignOn,
       [&](uint8_t* v) { return cu.vscuGetSignOnEnhanced(s.get(), v, 21, nullptr); }},
      {"AdmCmd outside", cmdOutside,
       [&](uint8_t* v) {
         DString c;
         return cu.vscuGetAdmCmd(s.get(), v, &c, nullptr, nullptr);
       }},
      {"AdmCmd wanted, SignOn given", kSignOn,
       [&](uint8_t* v) { return cu.vscuGetAdmCmd(s.get(), v, nullptr, nullptr, nullptr); }},
      {"PSQry outside", psOutside,
       [&](uint8_t* v) { DString n; return cu.vscuGetPSQry(s.get(), 21, v, &n); }},
      {"PSQry wanted, SignOn given", kSignOn,
       [&](uint8_t* v) { return cu.vscuGetPSQry(s.get(), 21, v, nullptr); }},
      {"ProxyNodeQry wanted, SignOn given", kSignOn,
       [&](uint8_t* v) { return cu.vscuGetProxyNodeQry(s.get(), v, nullptr); }},
      {"PSQryResp wanted, SignOn given", kSignOn,
       [&](uint8_t* v) { return cu.vscuGetPSQryResp(s.get(), v, nullptr); }},
      {"ProxyNodeOpResp shorter than its fixed part", proxyShort,
       [&](uint8_t* v) { int rc; return cu.vscuGetProxyNodeOpResp(s.get(), v, 21, &rc); }},
      {"SignOnAsAdmin wanted, SignOn given", kSignOn,
       [&](uint8_t* v) {
         // This parser returns the buffer even when it refuses the verb, so the buffer object has
         // to forget it first.
         s->holdVerb(nullptr);
         const int rc = cu.vscuGetSignOnAsAdmin(s.get(), v);
         s->holdVerb(s->getSessionBuffer());  // it handed v back: hold another to give back
         return rc;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t* v = take(c.verb);
    EXPECT_EQ(RC_UNEXPECTED_VERB, c.parse(v));
    // The buffer to return is read from the buffer object instead of taking v: after the
    // SignOnAsAdmin case a different one is held, and v is already back in the pool.
    uint8_t* held = s->getBufferObject()->data;
    s->holdVerb(nullptr);
    s->returnSessionBuffer(held);
  }
  expectPoolWhole();
}

// Two trace classes are switched on: one reports entry into a builder, the other the verb sent.
TEST_F(CodecTest, EntryAndSendsAreTraced) {
  trace("ENTER VERBINFO");
  hold();
  ASSERT_EQ(0, cu.vscuSendSignOnEnhancedResp(s.get(), 0));
  // Takes the 29 bytes of the answer off the connection, so that nothing is left over there when
  // the test ends.
  sent(29);
  const std::string t = traceText();
  EXPECT_NE(t.find("=========> Entering vscuSendSignOnEnhancedResp()"), std::string::npos) << t;
  EXPECT_NE(t.find("vscuSendSignOnEnhancedResp: Sent an SignOnResp"), std::string::npos);
}

}  // namespace
