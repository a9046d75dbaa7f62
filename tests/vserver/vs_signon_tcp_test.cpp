// The client's own sign-on driver signing on to a server built on the
// virtual server's session and codec over TCP/IP: the server session runs
// over any communication method, with a buffer pool of its own. Identify,
// SignOn with the enhanced sign-on, the challenge exchange under DES and
// under AES, Ping and SignOff.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

#include "comm/crypt/crypt_crypto.h"
#include "common/util/rc.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "session/core/sess.h"
#include "session/signon/cu_signon.h"
#include "session/signon/sc_signon.h"
#include "session/signon/sess_login.h"
#include "signon_peer.h"
#include "vs_fixture.h"

namespace {

using qeltest::SignOnPeer;
using qeltest::SignOnPeerRecord;

// Both ends over one socketpair made before the client opens: the client's
// TCP/IP method opens onto one end, the server's method (bound as method 6
// here) runs over the other.
int gClientEnd = -1;
int fdOf(CommObj* obj) { return static_cast<int>(reinterpret_cast<intptr_t>(obj->scratch)) - 1; }
void setFd(CommObj* obj, int fd) { obj->scratch = reinterpret_cast<void*>(static_cast<intptr_t>(fd + 1)); }
int fdRead(CommObj* obj, uint8_t* b, uint32_t n) {
  uint32_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fdOf(obj), b + got, n - got, 0);
    if (r <= 0) return -50;
    got += static_cast<uint32_t>(r);
  }
  return 0;
}
int fdWrite(CommObj* obj, const uint8_t* b, uint32_t n) {
  uint32_t put = 0;
  while (put < n) {
    const ssize_t r = ::send(fdOf(obj), b + put, n - put, MSG_NOSIGNAL);
    if (r <= 0) return -50;
    put += static_cast<uint32_t>(r);
  }
  return 0;
}
int fdNone(CommObj*) { return 0; }
int fdClose(CommObj* obj) {
  ::shutdown(fdOf(obj), SHUT_RDWR);
  return 0;
}
int clientOpen(CommObj* obj) {
  if (gClientEnd < 0) return -50;
  setFd(obj, gClientEnd);
  return 0;
}
void fdFill(commOps* t) {
  t->commOpen = fdNone;
  t->commRead = fdRead;
  t->commWrite = fdWrite;
  t->commFlush = fdNone;
  t->commClose = fdClose;
  t->commAbort = fdClose;
}
const commMethodDef kFdMethod = {fdFill, nullptr, nullptr};
void clientFill(commOps* t) {
  fdFill(t);
  t->commOpen = clientOpen;
}
const commMethodDef kClientMethod = {clientFill, nullptr, nullptr};

int typedPassword(int code, sessLoginRequest* r) {
  if (code == LOGIN_PASSWORD) std::snprintf(r->password, sizeof r->password, "%s", "quartzfox");
  return 0;
}

class TcpSignOnTest : public qeltest::VsTest {
 protected:
  void SetUp() override {
    VsTest::SetUp();
    qeltest::useSharedPassword(u"QUARTZFOX");
    sessSetLoginCallback(typedPassword);
    sessTableInit();
    block_ = std::make_unique<optStruct>();
    opt = optInitClient(block_.get(), ctGUIBackup);
    ASSERT_EQ(opt->initialised, 1);
    ASSERT_EQ(0, commSetMethod(COMM_METHOD_TCPIP, &kClientMethod, nullptr));
    ASSERT_EQ(0, commSetMethod(COMM_METHOD_TCPIP6, &kFdMethod, nullptr));
    buffers = vsBufferPoolCreate(2);
  }
  void TearDown() override {
    sessSetLoginCallback(nullptr);
    if (server.joinable()) server.join();
    if (sess != nullptr) sessRelease(&sess);
    closeEnds();
    vsBufferPoolDestroy(buffers);
    sessTableTerm();
    optDeleteOptions(opt);
    VsTest::TearDown();
  }
  // The client's driver signs on (on a thread of its own); the server
  // serves the connection the driver opens.
  int signOn(uint8_t keyType) {
    opt->v.commmethod = COMM_METHOD_TCPIP;
    const char16_t node[] = u"NODE1";
    std::memcpy(opt->v.nodename, node, sizeof node);
    sess = new_Session(opt, 1);
    if (sess == nullptr) return -1;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return -1;
    gClientEnd = ends[0];
    serverEnd_ = ends[1];
    CommObj* obj = new_CommObj(pool);
    EXPECT_EQ(0, commLoad(obj, COMM_METHOD_TCPIP6));
    setFd(obj, serverEnd_);
    server = std::thread([this, obj, keyType] {
      DccVirtualServerSession s(obj);
      s.setBufferPool(buffers);
      s.sessInit();
      s.sessSetOpened();
      SignOnPeer peer(keyType, &record);
      peer.runSession(&s);
      s.sessClose();
    });
    return scSignOnWithPrompt(sess);
  }
  void closeEnds() {
    if (gClientEnd >= 0) ::close(gClientEnd);
    if (serverEnd_ >= 0) ::close(serverEnd_);
    gClientEnd = serverEnd_ = -1;
  }

  optStruct* opt = nullptr;
  Sess* sess = nullptr;
  fifoQueue* buffers = nullptr;
  int serverEnd_ = -1;
  std::thread server;
  SignOnPeerRecord record;

 private:
  std::unique_ptr<optStruct> block_;
};

TEST_F(TcpSignOnTest, SignsOnWithDesAndAes) {
  struct Case {
    uint8_t type;
  } cases[] = {{CRYPT_TYPE_DES}, {CRYPT_TYPE_AES}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    record.authResult = record.sessionResult = -1;
    record.pings = 0;
    record.signedOff = record.keyInForce = false;
    ASSERT_EQ(0, signOn(c.type));
    EXPECT_EQ(sessGetUint8(sess, sessAttrId::cryptoKind), c.type);
    EXPECT_EQ(sessGetUint8(sess, sessAttrId::authEncrypted), 1);
    EXPECT_EQ(cuPing(sess), 0);
    EXPECT_EQ(0, sessClose(sess));
    server.join();
    EXPECT_EQ(record.node, "NODE1");
    EXPECT_EQ(record.platform, "WinNT");  // the client platform the driver names
    EXPECT_EQ(record.authResult, 1);
    EXPECT_EQ(record.keyType, c.type);
    EXPECT_TRUE(record.keyInForce);
    EXPECT_GE(record.pings, 1);  // ours, and any the driver sends
    EXPECT_TRUE(record.signedOff);
    EXPECT_EQ(record.sessionResult, 0);
    sessRelease(&sess);
    closeEnds();
    EXPECT_EQ(fifoQcount(buffers), 2);
  }
}

}  // namespace
