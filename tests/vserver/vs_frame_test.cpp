// The virtual server's frame over a stand-in acceptor port: start, a second
// start, stop, a failing acceptor, and each mode's session procedure
// serving a connection on the stand-in channel.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/util/mem.h"
#include "common/util/rc.h"
#include "platform/anchor.h"
#include "vs_fixture.h"
#include "vserver/vs_cu.h"
#include "vserver/vs_frame.h"

namespace {

using qeltest::bytes;
using qeltest::FakeChannel;
using qeltest::VsTest;

// Keeps the low byte of each character, which is exact only for ASCII text such as the mode names
// compared here.
std::string narrow(const qsChar* w) {
  std::string s;
  while (*w) s.push_back(static_cast<char>(*w++));
  return s;
}

// The stand-in acceptors: each loop waits until its acceptor is ended.
struct FakeAcceptor {
  std::string mode;
  vsSessionProc proc = nullptr;
  // Both flags are read and written under FakePort::m: ended lets portLoop return, looping holds
  // portDestroy back until it has.
  bool ended = false;
  bool looping = false;
};
// The callbacks append to these lists under m, so their order is the order of the calls. An
// acceptor is in live from a successful init until its destruction.
struct FakePort {
  std::mutex m;
  std::condition_variable cv;
  std::vector<FakeAcceptor*> live;
  std::vector<std::string> created, ended, destroyed;
  std::string failInit;  // the mode whose init fails
  int connectionsEnded = 0;
};
FakePort* gPort = nullptr;

void* portCreate(vsSessionProc proc) {
  auto* a = new FakeAcceptor;
  a->proc = proc;
  return a;
}
int portInit(void* acceptor, const qsChar* mode) {
  auto* a = static_cast<FakeAcceptor*>(acceptor);
  a->mode = narrow(mode);
  std::lock_guard<std::mutex> g(gPort->m);
  // The refusal comes before either list is touched, so a failed acceptor appears in neither
  // created nor live. Its mode is already set, because portDestroy records it.
  if (a->mode == gPort->failInit) return -1;
  gPort->created.push_back(a->mode);
  gPort->live.push_back(a);
  return 0;
}
int portLoop(void* acceptor, thrdMgr*, const qsChar*) {
  auto* a = static_cast<FakeAcceptor*>(acceptor);
  std::unique_lock<std::mutex> g(gPort->m);
  a->looping = true;
  // The condition is tested before sleeping, so a loop entered after portTerm returns at once
  // instead of missing the wake-up.
  gPort->cv.wait(g, [a] { return a->ended; });
  a->looping = false;
  // Wakes portDestroy, which may be waiting for looping to drop.
  gPort->cv.notify_all();
  return 0;
}
int portTerm(void* acceptor) {
  auto* a = static_cast<FakeAcceptor*>(acceptor);
  std::lock_guard<std::mutex> g(gPort->m);
  a->ended = true;
  gPort->ended.push_back(a->mode);
  gPort->cv.notify_all();
  return 0;
}
void portDestroy(void* acceptor) {
  auto* a = static_cast<FakeAcceptor*>(acceptor);
  if (a == nullptr) return;
  {
    std::unique_lock<std::mutex> g(gPort->m);
    // The loop's thread still reads the acceptor after it is ended, so the delete below has to
    // wait until the loop has let go of it.
    gPort->cv.wait(g, [a] { return !a->looping; });
    gPort->destroyed.push_back(a->mode);
    std::erase(gPort->live, a);
  }
  delete a;
}
void portEnd(vsConnection* c) {
  // The object is closed while the record still points to it; a record without one is just freed
  // and counted.
  if (c->commObj != nullptr) commClose(c->commObj);
  memFree(c, __FILE__, __LINE__);
  std::lock_guard<std::mutex> g(gPort->m);
  ++gPort->connectionsEnded;
}
const vsAcceptorPort kFakePort = {portCreate, portInit, portLoop, portTerm, portDestroy, portEnd};

// Mode objects that count themselves and answer Identify.
std::atomic<int> gLiveObjects{0};
class IdentifyManager : public vsModeManager {
 public:
  IdentifyManager() { ++gLiveObjects; }
  ~IdentifyManager() override { --gLiveObjects; }
  int runSession(DccVirtualServerSession* s) override {
    uint8_t* v = nullptr;
    int rc = s->sessRecvVerb(&v);
    if (rc != 0) return rc;
    s->holdVerb(v);
    DccVirtualServerCU cu;
    rc = cu.vscuGetIdentifyRequest(s);
    if (rc == 0) rc = cu.vscuSendIdentifyResp(s);
    // 4242 stands for a served session, so a test can tell that the manager's own result came back
    // and not a plain 0.
    return rc == 0 ? 4242 : rc;
  }
};
class Holder : public vsModeObject {
 public:
  Holder() { ++gLiveObjects; }
  ~Holder() override { --gLiveObjects; }
};
vsModeManager* newManager(int*) { return new IdentifyManager; }
vsModeObject* newHolder(int*) { return new Holder; }
const vsModeFactories kFactories = {newManager, newHolder, newManager, newManager};

class FrameTest : public VsTest {
 protected:
  void SetUp() override {
    VsTest::SetUp();
    port = std::make_unique<FakePort>();
    gPort = port.get();
    vsSetAcceptorPort(&kFakePort);
    vsSetModeFactories(&kFactories);
  }
  void TearDown() override {
    // The server goes first because stopping it calls back into the port, which needs gPort. The
    // object count is checked last, when nothing should be left alive.
    vsStopServer();
    vsSetModeFactories(nullptr);
    vsSetAcceptorPort(nullptr);
    gPort = nullptr;
    EXPECT_EQ(gLiveObjects.load(), 0);
    VsTest::TearDown();
  }
  // Gives null when no live acceptor has the mode. The pointer is good only until the server
  // stops, since portDestroy deletes it.
  FakeAcceptor* acceptorOf(const std::string& mode) {
    std::lock_guard<std::mutex> g(port->m);
    for (FakeAcceptor* a : port->live)
      if (a->mode == mode) return a;
    return nullptr;
  }
  vsConnection* connection(CommObj* obj) {
    // Taken from memAlloc because portEnd gives the record back with memFree.
    auto* c = static_cast<vsConnection*>(memAlloc(sizeof(vsConnection), __FILE__, __LINE__));
    c->commObj = obj;
    c->pool = -1;
    c->context = nullptr;
    return c;
  }
  std::unique_ptr<FakePort> port;
};

TEST_F(FrameTest, StartTwiceStopAndTheAnchor) {
  EXPECT_EQ(vsIsServerRunning(), 0);
  vsStopServer();  // nothing to stop
  VirtualServer* server = vsStartServer();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(vsIsServerRunning(), 1);
  EXPECT_EQ(port->created,
            (std::vector<std::string>{"VS_ObjectSetMode", "VS_LANFreeMode", "VS_ZRMMode"}));
  ASSERT_NE(vsGetAnchor(), nullptr);
  EXPECT_EQ(vsGetAnchor()->getData(1), server->zrmDbHolder);
  EXPECT_NE(server->bsetManager, nullptr);
  EXPECT_EQ(gLiveObjects.load(), 2);  // the shared manager and the holder
  EXPECT_EQ(vsStartServer(), server);
  // Still three: the second start handed back the running server without creating acceptors.
  EXPECT_EQ(port->created.size(), 3u);
  vsStopServer();
  EXPECT_EQ(vsIsServerRunning(), 0);
  EXPECT_EQ(vsGetAnchor(), nullptr);
  EXPECT_EQ(port->ended, port->created);
  EXPECT_EQ(port->destroyed, port->created);
  EXPECT_TRUE(port->live.empty());
  EXPECT_EQ(gLiveObjects.load(), 0);
  // A later start makes a new server.
  ASSERT_NE(vsStartServer(), nullptr);
  // The list is not cleared by a stop, so two starts of three acceptors each give 6.
  EXPECT_EQ(port->created.size(), 6u);
}

TEST_F(FrameTest, AFailingAcceptorLeavesNothingListening) {
  struct Case {
    const char* failing;
    std::vector<std::string> endedBefore;
  } cases[] = {
      {"VS_ObjectSetMode", {}},
      {"VS_LANFreeMode", {"VS_ObjectSetMode"}},
      {"VS_ZRMMode", {"VS_ObjectSetMode", "VS_LANFreeMode"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    // The lists outlive a start, so each case begins with them empty.
    port->created.clear();
    port->ended.clear();
    port->failInit = c.failing;
    EXPECT_EQ(vsStartServer(), nullptr);
    EXPECT_EQ(vsIsServerRunning(), 0);
    EXPECT_EQ(vsGetAnchor(), nullptr);
    // Only acceptors whose init succeeded are ended. With VS_ZRMMode failing, the two before it
    // are in the list and VS_ZRMMode itself is not.
    EXPECT_EQ(port->ended, c.endedBefore);
    EXPECT_TRUE(port->live.empty());
    EXPECT_EQ(gLiveObjects.load(), 0);
  }
}

TEST_F(FrameTest, WithoutTheChannelStartedTheAcceptorsCannotListen) {
  vsSetAcceptorPort(nullptr);
  EXPECT_EQ(vsStartServer(), nullptr);
  EXPECT_EQ(vsIsServerRunning(), 0);
  EXPECT_EQ(gLiveObjects.load(), 0);
}

TEST_F(FrameTest, EachModesProcedureServesAConnection) {
  ASSERT_NE(vsStartServer(), nullptr);
  FakeChannel channel(4);
  struct Case {
    const char* mode;
    // The LAN-free procedure returns 0 even though its manager returned 4242, so for that mode the
    // answer checked below is the proof of service.
    unsigned result;
  } cases[] = {{"VS_ObjectSetMode", 4242}, {"VS_LANFreeMode", 0}, {"VS_ZRMMode", 4242}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FakeAcceptor* a = acceptorOf(c.mode);
    ASSERT_NE(a, nullptr);
    CommObj* obj = new_CommObj(pool);
    ASSERT_EQ(0, commLoad(obj, COMM_METHOD_INPROCESS));
    // An Identify: length 4, code 0x1D, then 0xA5. It is queued first because the procedure runs
    // on this thread, and its receive would otherwise wait for a buffer nobody is left to give.
    channel.give(bytes({0x00, 0x04, 0x1D, 0xA5}));
    const int closesBefore = channel.closes;
    EXPECT_EQ(a->proc(connection(obj)), c.result);
    ASSERT_EQ(channel.sentBuffers.size(), 1u);
    const uint8_t* answer = channel.sentBuffers[0];
    EXPECT_EQ(answer[2], 0x1E);  // IdentifyResp
    EXPECT_EQ(getU16BE(answer), 75);
    EXPECT_GT(channel.closes, closesBefore);
    // The answer's buffer is returned by hand, as the channel only recorded it. A count of 4 then
    // shows that the session gave back whatever else it took.
    fifoQpush(channel.pool, channel.sentBuffers[0], 1);
    channel.sentBuffers.clear();
    EXPECT_EQ(channel.poolCount(), 4);
  }
  EXPECT_EQ(port->connectionsEnded, 3);
}

vsModeManager* refuse(int* rc) {
  *rc = RC_NOT_BUILT;
  return nullptr;
}
vsModeManager* noManager(int* rc) {
  *rc = RC_NOT_BUILT;
  return nullptr;
}

TEST_F(FrameTest, AConnectionNoModeCanServeIsClosedAndEnded) {
  // The server still starts with these factories; the refusals show only when a connection
  // arrives. The first mode reports RC_NO_MEMORY whatever code its factory set, VS_ZRMMode passes
  // the factory's code on, and VS_LANFreeMode returns 0 again.
  const vsModeFactories refusing = {noManager, newHolder, refuse, refuse};
  vsSetModeFactories(&refusing);
  ASSERT_NE(vsStartServer(), nullptr);
  EXPECT_EQ(vsGetModeFactories(), &refusing);
  FakeChannel channel(4);
  struct Case {
    const char* mode;
    unsigned result;
  } cases[] = {{"VS_ObjectSetMode", RC_NO_MEMORY}, {"VS_LANFreeMode", 0},
               {"VS_ZRMMode", RC_NOT_BUILT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CommObj* obj = new_CommObj(pool);
    ASSERT_EQ(0, commLoad(obj, COMM_METHOD_INPROCESS));
    const int closesBefore = channel.closes;
    EXPECT_EQ(acceptorOf(c.mode)->proc(connection(obj)), c.result);
    EXPECT_GT(channel.closes, closesBefore);
    // No verb was given to the channel, so the procedure must close without trying to receive one.
    EXPECT_TRUE(channel.sentBuffers.empty());
  }
  // A connection without its object: 102, and the record is still ended.
  EXPECT_EQ(acceptorOf("VS_ZRMMode")->proc(connection(nullptr)), unsigned{RC_NO_MEMORY});
  // Three refused connections and the one without an object make 4.
  EXPECT_EQ(port->connectionsEnded, 4);
  // The factories are a local of this test, so the server using them is stopped and the shared
  // ones are put back before it goes out of scope; TearDown would come too late.
  vsStopServer();
  vsSetModeFactories(&kFactories);
}

}  // namespace
