// The virtual server behind the in-process channel: the channel's first
// binding starts it, each of its three listeners answers a client, the
// client's own sign-on driver signs on and proves the password under DES
// and under AES (a wrong one is refused), and the method's termination
// stops the server.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "comm/core/buffer_pool.h"
#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "comm/crypt/crypt_crypto.h"
#include "comm/methods/qln_method.h"
#include "common/util/rc.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/signon/cu_signon.h"
#include "session/signon/sc_signon.h"
#include "session/signon/sess_login.h"
#include "signon_peer.h"
#include "vs_fixture.h"
#include "vserver/vs_frame.h"

namespace {

using qeltest::SignOnPeer;
using qeltest::SignOnPeerRecord;

SignOnPeerRecord gRecord;
uint8_t gKeyType = CRYPT_TYPE_DES;

// When not empty, the listeners answer the first verb with these bytes
// (written over the start of its buffer) instead of signing on, and then
// wait for the client to go.
std::string gAnswer;

class AnsweringPeer : public vsModeManager {
 public:
  int runSession(DccVirtualServerSession* s) override {
    uint8_t* v = nullptr;
    if (s->sessRecvVerb(&v) != 0) {
      s->returnSessionBuffer(v);
      return 0;
    }
    std::memcpy(v, gAnswer.data(), gAnswer.size());
    if (s->sessSendVerb(v) != 0) return 0;
    for (;;) {
      v = nullptr;
      const int rc = s->sessRecvVerb(&v);
      s->returnSessionBuffer(v);
      if (rc != 0) return 0;
    }
  }
};

vsModeManager* newPeer(int*) {
  if (!gAnswer.empty()) return new AnsweringPeer;
  return new SignOnPeer(gKeyType, &gRecord);
}
vsModeObject* noHolder(int* rc) {
  *rc = RC_NOT_BUILT;
  return nullptr;
}
const vsModeFactories kPeers = {newPeer, noHolder, newPeer, newPeer};

class InProcessTest : public qeltest::VsTest {
 protected:
  void SetUp() override {
    VsTest::SetUp();
    sessTableInit();
    qeltest::useSharedPassword(u"QUARTZFOX");
    block_ = std::make_unique<optStruct>();
    opt = optInitClient(block_.get(), ctGUIBackup);
    ASSERT_EQ(opt->initialised, 1);
    vsSetModeFactories(&kPeers);
    qlnSetServerHooks(vsServerHooks());
    gRecord.authResult = gRecord.sessionResult = -1;
    gRecord.pings = 0;
    gRecord.signedOff = false;
  }
  void TearDown() override {
    if (sess != nullptr) sessRelease(&sess);
    commTermAll();  // stops the virtual server
    EXPECT_EQ(vsIsServerRunning(), 0);
    vsSetModeFactories(nullptr);
    sessTableTerm();
    optDeleteOptions(opt);
    VsTest::TearDown();
  }
  // The answer of the listener of one mode to an Identify, over a bare
  // communication object of the in-process method.
  std::string identifyThrough(const qsChar* mode) {
    CommObj* obj = new_CommObj(pool);
    EXPECT_EQ(0, commLoad(obj, COMM_METHOD_INPROCESS));
    commPrivSetWide(obj, COMM_VS_MODE, COMM_VS_MODE_CHARS, mode);
    EXPECT_EQ(0, commOpen(obj));
    uint8_t* b = commGetBuff(obj);
    EXPECT_NE(b, nullptr);
    if (b == nullptr) return "";
    const uint8_t identify[4] = {0x00, 0x04, 0x1D, 0xA5};
    std::memcpy(b, identify, 4);
    EXPECT_EQ(0, commWrite(obj, b, 4));
    uint8_t* answer = nullptr;
    EXPECT_EQ(0, commRecvBuff(obj, &answer));
    std::string got;
    if (answer != nullptr) {
      got.assign(reinterpret_cast<char*>(answer), getU16BE(answer));
      commRetBuff(obj, answer);
    }
    // A SignOff ends the peer's conversation; then both sides close.
    b = commGetBuff(obj);
    const uint8_t signOff[4] = {0x00, 0x04, 0x14, 0xA5};
    std::memcpy(b, signOff, 4);
    commWrite(obj, b, 4);
    commClose(obj);
    deallocateBufferPool(obj);
    return got;
  }

  optStruct* opt = nullptr;
  Sess* sess = nullptr;

 private:
  std::unique_ptr<optStruct> block_;
};

TEST_F(InProcessTest, TheChannelStartsTheServerAndEachListenerAnswers) {
  EXPECT_EQ(vsIsServerRunning(), 0);
  for (const qsChar* mode : {kVsObjectSetMode, kVsLanFreeMode, kVsZrmMode}) {
    const std::string answer = identifyThrough(mode);
    ASSERT_EQ(answer.size(), 75u);
    EXPECT_EQ(static_cast<uint8_t>(answer[2]), 0x1E);  // IdentifyResp
    EXPECT_EQ(answer.substr(45), "Virtual ServerVirtual Platform");
    EXPECT_EQ(vsIsServerRunning(), 1);
  }
  // A second start while it runs gives the same server.
  VirtualServer* running = vsStartServer();
  EXPECT_EQ(vsStartServer(), running);
  // An unknown listener is refused and queues nothing.
  CommObj* obj = new_CommObj(pool);
  ASSERT_EQ(0, commLoad(obj, COMM_METHOD_INPROCESS));
  commPrivSetWide(obj, COMM_VS_MODE, COMM_VS_MODE_CHARS, u"VS_NoSuchMode");
  EXPECT_EQ(-1, commOpen(obj));
  commClose(obj);
  deallocateBufferPool(obj);
  commTermAll();
  EXPECT_EQ(vsIsServerRunning(), 0);
  EXPECT_EQ(vsGetAnchor(), nullptr);
}

// The client's own sign-on driver, its password from the login callback
// (lower case: the driver upper-cases it before making the key).
const char* gTyped = "quartzfox";
int gPrompts = 0;
int typedPassword(int code, sessLoginRequest* r) {
  if (code == LOGIN_PASSWORD) {
    ++gPrompts;
    std::snprintf(r->password, sizeof r->password, "%s", gTyped);
  }
  return 0;
}

TEST_F(InProcessTest, TheClientsSignOnDriverProvesThePasswordWithDesAndAes) {
  sessSetLoginCallback(typedPassword);
  opt->v.commmethod = COMM_METHOD_INPROCESS;
  const char16_t node[] = u"NODE1";
  std::memcpy(opt->v.nodename, node, sizeof node);
  for (uint8_t type : {CRYPT_TYPE_DES, CRYPT_TYPE_AES}) {
    SCOPED_TRACE(static_cast<int>(type));
    gKeyType = type;  // the server announces AES (function 34) or not
    gRecord.authResult = -1;
    gRecord.pings = 0;
    gRecord.signedOff = gRecord.keyInForce = false;
    sess = new_Session(opt, 1);
    ASSERT_NE(sess, nullptr);
    sessSetUint8(sess, sessAttrId::sessMode, SESS_MODE_BACKUPSET);
    ASSERT_EQ(0, scSignOnWithPrompt(sess)) << "unexpected verb " << gRecord.unexpectedVerb;
    EXPECT_EQ(sess->state, sSignedOn);
    EXPECT_EQ(sessGetUint8(sess, sessAttrId::cryptoKind), type);
    EXPECT_EQ(sessGetUint8(sess, sessAttrId::authEncrypted), 1);
    EXPECT_EQ(0, cuPing(sess));
    EXPECT_EQ(0, sessClose(sess));
    sessRelease(&sess);
    {
      // The server side has ended the conversation by the time the close
      // returned (the channel's close waits for it).
      std::lock_guard<std::mutex> g(gRecord.m);
      EXPECT_EQ(gRecord.node, "NODE1");
      EXPECT_EQ(gRecord.authResult, 1);
      EXPECT_EQ(gRecord.keyType, type);
      EXPECT_TRUE(gRecord.keyInForce);
      EXPECT_GE(gRecord.pings, 1);  // ours, and any the driver sends
      EXPECT_TRUE(gRecord.signedOff);
    }
    // The next case's server (its shared manager) is made for its cipher.
    commTermAll();
    commMethodTableInit();  // the next binding starts the method again
    EXPECT_EQ(vsIsServerRunning(), 0);
  }
  sessSetLoginCallback(nullptr);
}

TEST_F(InProcessTest, AWrongPasswordIsNotProvedAndTheDriverGivesUp) {
  sessSetLoginCallback(typedPassword);
  gTyped = "wrongpass";
  gPrompts = 0;
  opt->v.commmethod = COMM_METHOD_INPROCESS;
  const char16_t node[] = u"NODE1";
  std::memcpy(opt->v.nodename, node, sizeof node);
  gKeyType = CRYPT_TYPE_DES;
  sess = new_Session(opt, 1);
  ASSERT_NE(sess, nullptr);
  sessSetUint8(sess, sessAttrId::sessMode, SESS_MODE_BACKUPSET);
  EXPECT_EQ(RC_AUTH_FAILURE, scSignOnWithPrompt(sess));
  EXPECT_NE(sess->state, sSignedOn);
  EXPECT_EQ(gPrompts, 3);  // asked again after each refusal
  // The server could not tell the proof from noise: the client, finding
  // no echo of its challenge, never answered.
  std::lock_guard<std::mutex> g(gRecord.m);
  EXPECT_NE(gRecord.authResult, 1);
  EXPECT_NE(gRecord.sessionResult, 0);
  gTyped = "quartzfox";
  sessSetLoginCallback(nullptr);
}

// A verb the server hands over whole is held to the limits of a verb read
// off a connection: 32 KB, or 1 MB with large buffers. The client refuses the answer to its Identify and the
// session goes back to its initial state.
TEST_F(InProcessTest, TheClientRefusesAVerbLongerThanItsLimit) {
  opt->v.commmethod = COMM_METHOD_INPROCESS;
  struct Case {
    int32_t large;
    std::string answer;
    int rc;
  } cases[] = {
      {0, std::string("\x00\x04\x1E\xA5", 4), 0},
      {0, std::string("\x80\x00\x1E\xA5", 4), 0},
      {0, std::string("\x80\x01\x1E\xA5", 4), RC_UNEXPECTED_VERB},
      {0, std::string("\xFF\xFF\x1E\xA5", 4), RC_UNEXPECTED_VERB},
      {1, std::string("\xFF\xFF\x1E\xA5", 4), 0},
      {1, std::string("\x00\x00\x08\xA5\x00\x00\x00\x1E\x00\x10\x00\x00", 12), 0},
      {1, std::string("\x00\x00\x08\xA5\x00\x00\x00\x1E\x00\x10\x00\x05", 12),
       RC_UNEXPECTED_VERB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qeltest::hex(c.answer));
    gAnswer = c.answer;
    sess = new_Session(opt, 1);
    ASSERT_NE(sess, nullptr);
    sessSetUint8(sess, sessAttrId::sessMode, SESS_MODE_BACKUPSET);
    sessSetUint32(sess, sessAttrId::largeBuffers, static_cast<uint32_t>(c.large));
    ASSERT_EQ(0, sessInit(sess));
    ASSERT_EQ(0, sessOpen(sess));
    ASSERT_EQ(sess->commObj->largeBuffers, c.large);
    uint8_t* b = sessGetBuffer(sess);
    ASSERT_NE(b, nullptr);
    verbPutHeader(b, 0x1D, 4);  // Identify
    ASSERT_EQ(0, sessSendVerb(sess, b));
    uint8_t* v = nullptr;
    EXPECT_EQ(c.rc, sessRecvVerb(sess, &v));
    if (c.rc == 0) {
      EXPECT_EQ(verbCode(v), 0x1Eu);
    } else {
      EXPECT_EQ(sess->state, sInit);
    }
    sessClose(sess);
    sessRelease(&sess);
  }
  gAnswer.clear();
}

}  // namespace
