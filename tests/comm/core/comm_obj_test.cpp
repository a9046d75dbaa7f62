// The communication object: binding, the once-per-process method hooks,
// the results of operations a method leaves out, and the dispatch.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "comm/core/comm_obj.h"
#include "common/util/mem_pool.h"
#include "platform/ps_thread.h"
#include "support/peers/sockpair_method.h"

namespace {

using qeltest::SockpairMethod;

// Objects are made from pool and go with it, so the tests do not delete them one by one.
class CommObjTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psThreadInit(1);
    mpInit();
    commMethodTableInit();
    commDispatchMutexInit();
    pool = MP_CREATE(64);
    ASSERT_GT(pool, 0);
  }
  void TearDown() override {
    MP_DESTROY(pool);
    commDispatchMutexTerm();
  }
  int pool = 0;
};

// A method for number 6 with only start and stop, counted.
std::atomic<int> v6Starts{0}, v6Stops{0};
// The comma expression counts the call and then returns 0 for success.
int v6Start(uint16_t) { return ++v6Starts, 0; }
int v6Stop(uint16_t) { return ++v6Stops, 0; }
// Fills in nothing, yet having a fill function is enough for the method to count as built; compare
// the unbuilt binding further down.
void v6Fill(commOps*) {}
const commMethodDef kV6 = {v6Fill, v6Start, v6Stop};

TEST_F(CommObjTest, MethodsStartOnceAndTermAllStopsEveryBoundMethod) {
  SockpairMethod tcp;
  const commMethodDef* before = nullptr;
  ASSERT_EQ(0, commSetMethod(COMM_METHOD_TCPIP6, &kV6, &before));
  // The counters are shared by several tests, so each test resets them before using them.
  v6Starts = v6Stops = 0;
  CommObj* a = new_CommObj(pool);
  CommObj* b = new_CommObj(pool);
  CommObj* c = new_CommObj(pool);
  ASSERT_EQ(0, commLoad(a, COMM_METHOD_TCPIP));
  // The second load of the same method must not start it again, so tcp.starts stays at 1 for two
  // objects.
  ASSERT_EQ(0, commLoad(b, COMM_METHOD_TCPIP));
  ASSERT_EQ(0, commLoad(c, COMM_METHOD_TCPIP6));
  EXPECT_EQ(tcp.starts, 1);
  EXPECT_EQ(v6Starts, 1);
  EXPECT_EQ(a->method, COMM_METHOD_TCPIP);
  EXPECT_EQ(c->method, COMM_METHOD_TCPIP6);
  commTermAll();
  EXPECT_EQ(tcp.stops, 1);
  EXPECT_EQ(v6Stops, 1);
  commSetMethod(COMM_METHOD_TCPIP6, before, nullptr);
}

// Sessions opened on several threads at once load the same method: it
// starts once all the same.
TEST_F(CommObjTest, LoadsOnSeveralThreadsStartTheMethodOnce) {
  const commMethodDef* before = nullptr;
  ASSERT_EQ(0, commSetMethod(COMM_METHOD_TCPIP6, &kV6, &before));
  v6Starts = v6Stops = 0;
  constexpr int kThreads = 8;
  CommObj* objs[kThreads];
  for (CommObj*& o : objs) ASSERT_NE(o = new_CommObj(pool), nullptr);
  // Threads spin until all 8 have arrived, so their loads run as close together as possible.
  // Started one by one without this, the first could be done before the last begins.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (CommObj* o : objs) {
    threads.emplace_back([&ready, o] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      EXPECT_EQ(0, commLoad(o, COMM_METHOD_TCPIP6));
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(v6Starts, 1);
  commTermAll();
  EXPECT_EQ(v6Stops, 1);
  commSetMethod(COMM_METHOD_TCPIP6, before, nullptr);
}

TEST_F(CommObjTest, UnknownAndUnbuiltMethods) {
  CommObj* o = new_CommObj(pool);
  for (uint16_t m : {0, 4, 7, 255}) {
    // A dummy address that is never called. If a failed load left it in place, the object would go
    // on using operations of an earlier method.
    o->commFunc.commOpen = reinterpret_cast<int (*)(CommObj*)>(1);  // must be cleared
    EXPECT_EQ(156, commLoad(o, m)) << m;
    EXPECT_EQ(o->commFunc.commOpen, nullptr);
  }
  // An unknown number is refused when binding as well as when loading, with the same code.
  EXPECT_EQ(156, commSetMethod(4, nullptr, nullptr));
  // A known method whose binding has no operations is not built.
  static const commMethodDef unbuilt{nullptr, nullptr, nullptr};
  const commMethodDef* before = nullptr;
  commSetMethod(COMM_METHOD_SHM, &unbuilt, &before);
  // The number is known here but has no fill function, which gives 991 instead of the 156 for
  // unknown numbers.
  EXPECT_EQ(991, commLoad(o, COMM_METHOD_SHM));
  commSetMethod(COMM_METHOD_SHM, before, nullptr);
}

// What each generic operation answers when the bound method lacks it.
TEST_F(CommObjTest, OperationsAMethodLeavesOut) {
  // The object is never loaded, so its operation table is empty and the answers come from the
  // generic layer: -1 for the available read, 1 for the option calls, null for a buffer and 0 for
  // the others.
  CommObj* o = new_CommObj(pool);
  ASSERT_NE(o, nullptr);
  uint8_t buf[8] = {};
  uint8_t* got = buf;
  // Starts at a value the call cannot be expected to leave, so the -1 below shows that the count
  // is written even without a method.
  int32_t count = 99;
  int value = 5;
  EXPECT_EQ(-1, commReadAvailable(o, buf, 8, &count));
  EXPECT_EQ(count, -1);
  EXPECT_EQ(1, commSetOptVal(o, 0, &value));
  EXPECT_EQ(1, commGetOptVal(o, 0, &value));
  EXPECT_EQ(nullptr, commGetBuff(o));
  EXPECT_EQ(0, commRecvBuff(o, &got));
  EXPECT_EQ(0, commRetBuff(o, buf));
  EXPECT_EQ(0, commOpen(o));
  EXPECT_EQ(0, commRead(o, buf, 8));
  EXPECT_EQ(0, commWrite(o, buf, 8));
  EXPECT_EQ(0, commWriteLocked(o, buf, 8));
  EXPECT_EQ(0, commFlush(o));
  EXPECT_EQ(0, commClose(o));
  EXPECT_EQ(0, commAbort(o));
  EXPECT_EQ(0, commInitInbound(o, 0));
  EXPECT_EQ(0, commAcceptInbound(o, o, 0, 0, 0));
  EXPECT_EQ(0, commTerminateInbound(o));
  EXPECT_EQ(0, commGetValue(o, COMM_ADDR_STRING, buf));
  EXPECT_EQ(0, commStatus(o));
  commSetInfo(o);
  // The generic table forwards the same way.
  EXPECT_EQ(-1, o->genFunc.commReadAvailable(o, buf, 8, &count));
  EXPECT_EQ(commGetPrivData(o), o->privData);
}

TEST_F(CommObjTest, HookEntriesAreKeptOnceRegistered) {
  // 1 means the hook was taken. The three calls after it are refused with 0: the entry is already
  // filled, the method number is unknown, and 2 is not a valid hook kind.
  EXPECT_EQ(1, commRegisterMethodHook(3, 0, v6Start));
  EXPECT_EQ(0, commRegisterMethodHook(3, 0, v6Stop));
  EXPECT_EQ(0, commRegisterMethodHook(7, 0, v6Start));
  EXPECT_EQ(0, commRegisterMethodHook(3, 2, v6Start));
  v6Starts = 0;
  CommObj* o = new_CommObj(pool);
  // Runs the hook kept for method 3. A count of 1 shows that v6Start is still in the entry and
  // v6Stop did not replace it.
  EXPECT_EQ(0, commInit(o, 3));
  EXPECT_EQ(v6Starts, 1);
}

// Opening holds the dispatch mutex: a second thread's open waits for it.
std::atomic<int> inOpen{0}, overlap{0};
// Notes an overlap if another open is already inside. The delay keeps each call in there long
// enough for an unserialised second one to run into it.
int slowOpen(CommObj*) {
  if (++inOpen > 1) ++overlap;
  psThreadDelay(20);
  --inOpen;
  return 0;
}
void slowFill(commOps* t) { t->commOpen = slowOpen; }
const commMethodDef kSlow = {slowFill, nullptr, nullptr};

TEST_F(CommObjTest, OpensAreSerialisedByTheDispatchMutex) {
  const commMethodDef* before = nullptr;
  ASSERT_EQ(0, commSetMethod(COMM_METHOD_SHM, &kSlow, &before));
  // Two separate objects, so what keeps their opens apart cannot be a lock belonging to one
  // object.
  CommObj* a = new_CommObj(pool);
  CommObj* b = new_CommObj(pool);
  ASSERT_EQ(0, commLoad(a, COMM_METHOD_SHM));
  ASSERT_EQ(0, commLoad(b, COMM_METHOD_SHM));
  overlap = 0;
  std::thread t([a] {
    for (int i = 0; i < 3; ++i) commOpen(a);
  });
  // Both threads open three times each, which gives the six calls several chances to collide.
  for (int i = 0; i < 3; ++i) commOpen(b);
  t.join();
  EXPECT_EQ(overlap, 0);
  commSetMethod(COMM_METHOD_SHM, before, nullptr);
}

}  // namespace
