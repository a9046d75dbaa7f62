/*
 * Exercises the thread manager through real threads, then the thread-specific storage and the slot
 * table beneath it. Test threads report through atomics, which the main thread polls with a time
 * limit before it checks anything. Many cases depend on how a thread ends: asked to stop, left
 * running on purpose, or still busy in its cleanup. Objects that a thread may use after the test
 * body are static, and their fields are set again at the start because they outlive a single run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/util/mem.h"
#include "host/threads.h"
#include "platform/anchor.h"
#include "platform/mgr_slot_table.h"
#include "platform/ps_thread.h"
#include "platform/thread_manager.h"
#include "platform/thread_specific.h"
#include "support/thread_manager_env.h"

namespace {

// A manager as client initialisation makes it, torn down as termination
// does.
class ThreadManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.ok()); }
  void TearDown() override { release_ = true; }  // then env_ ends the threads
  // Waits until flag reaches n (bounded).
  static void waitFor(const std::atomic<int>& flag, int n) {
    // Gives up silently after 5000 rounds, roughly five seconds, so the caller has to check the
    // outcome itself.
    for (int i = 0; i < 5000 && flag.load() < n; ++i) host::sleepMs(1);
  }

  // Must stay ahead of mgr_ and anchor_, whose initialisers ask it for their values.
  qeltest::ThreadManagerEnv env_{2000};
  thrdMgr* mgr_ = env_.manager();
  DccAnchor* anchor_ = env_.anchor();
  static std::atomic<bool> release_;
};
std::atomic<bool> ThreadManagerTest::release_{false};

// Lives until the test releases it or the manager asks it to stop.
unsigned parkedThread(void* arg) {
  auto* started = static_cast<std::atomic<int>*>(arg);
  // Counted before parking, so the test can tell that the threads are really running and not
  // merely created.
  started->fetch_add(1);
  while (!thrdMgrStopRequested()) host::sleepMs(2);
  return 0;
}

TEST_F(ThreadManagerTest, MainThreadHasRecordZero) {
  EXPECT_EQ(0, mgr_->getNumber(mgr_));
  EXPECT_EQ(std::u16string(u"main"), mgr_->getName(mgr_));
  char name[64];
  int number = -1;
  thrdMgrDescribeCaller(name, sizeof name, &number);
  EXPECT_STREQ("main", name);
  EXPECT_EQ(0, number);
  // A thread started outside the manager has no record.
  std::u16string otherName;
  int otherNumber = 0;
  // The join comes before the values are read, so plain variables are enough here.
  std::thread([&] {
    otherName = mgr_->getName(mgr_);
    otherNumber = mgr_->getNumber(mgr_);
  }).join();
  EXPECT_EQ(u"unknown", otherName);
  EXPECT_EQ(-1, otherNumber);
}

TEST_F(ThreadManagerTest, SixtyFirstLiveThreadIsRefused) {
  static std::atomic<int> started{0};
  started = 0;
  // The main thread already occupies one record, so one fewer than the maximum fills the table and
  // the next create returns -1.
  for (int i = 0; i < THRDMGR_MAX_THREADS - 1; ++i)
    ASSERT_EQ(0, mgr_->create(mgr_, parkedThread, &started, 0, u"worker", 0)) << i;
  waitFor(started, THRDMGR_MAX_THREADS - 1);
  EXPECT_EQ(-1, mgr_->create(mgr_, parkedThread, &started, 0, u"one too many", 0));
  // terminateOthers (in TearDown) asks them all to stop and waits for them.
  mgr_->terminateOthers(mgr_);
  // Works only if terminateOthers released the records before it returned.
  EXPECT_EQ(0, mgr_->create(mgr_, parkedThread, &started, 0, u"room again", 0));
}

// Carries results from the probe thread to the test. The plain fields are written before done is
// set and read after it is seen, so done is what publishes them. number starts at -2 to differ
// from -1, the answer for a thread without a record.
struct NameProbe {
  std::atomic<int> done{0};
  std::u16string name;
  int number = -2;
  void* inherited = nullptr;
  void* own = nullptr;
  thrdMgr* mgr = nullptr;
};

unsigned probeThread(void* arg) {
  auto* p = static_cast<NameProbe*>(arg);
  p->name = p->mgr->getName(p->mgr);
  p->number = p->mgr->getNumber(p->mgr);
  // Read before the thread sets its own value under key 1, which would hide the inherited one.
  p->inherited = p->mgr->getSpecific(p->mgr, 1);
  p->mgr->setSpecific(p->mgr, 1, &p->number);
  p->own = p->mgr->getSpecific(p->mgr, 1);
  p->done = 1;
  return 7;
}

TEST_F(ThreadManagerTest, NameIsCutAt32CharactersAndValuesAreInherited) {
  int block = 42;
  ASSERT_EQ(0, mgr_->setSpecific(mgr_, 1, &block));
  NameProbe probe;
  probe.mgr = mgr_;
  const char16_t longName[] = u"B/A Txn Producer with a forty char name!";  // 40
  ASSERT_EQ(0, mgr_->create(mgr_, probeThread, &probe, 0, longName, 0));
  waitFor(probe.done, 1);
  // The 40-character name is cut after "forty ch".
  EXPECT_EQ(std::u16string(longName).substr(0, 32), probe.name);
  EXPECT_GT(probe.number, 0);
  EXPECT_EQ(&block, probe.inherited);  // the parent's option block
  EXPECT_EQ(&probe.number, probe.own);
  // The child stored its own pointer under the same key, so this shows that writing does not reach
  // the parent's slot.
  EXPECT_EQ(&block, mgr_->getSpecific(mgr_, 1));  // the parent keeps its own
}

// Shared by main, the middle thread and the grandchild. The flags are raised in the order
// childStarted, done, finish: the first lets the middle thread exit, the second lets main check,
// the third lets the grandchild go.
struct Chain {
  thrdMgr* mgr;
  std::atomic<int> childStarted{0};
  std::atomic<int> done{0};
  std::atomic<int> finish{0};
  void* seen = nullptr;
};

unsigned grandChild(void* arg) {
  auto* c = static_cast<Chain*>(arg);
  c->childStarted = 1;
  // Key 3 is the middle thread's; it vanishes once the grandchild has been
  // re-parented to main.
  for (int i = 0; i < 4000 && c->mgr->getSpecific(c->mgr, 3) != nullptr; ++i) host::sleepMs(1);
  // Looked up only after the parent changed. Values are found through the current parent at each
  // call, so this now gives main's block instead of the middle thread's.
  c->seen = c->mgr->getSpecific(c->mgr, 1);
  c->done = 1;
  while (!c->finish && !thrdMgrStopRequested()) host::sleepMs(1);
  return 0;
}

unsigned middleThread(void* arg) {
  auto* c = static_cast<Chain*>(arg);
  // Static, because the grandchild can still reach this address through its parent while the
  // middle thread is ending.
  static int middleBlock = 5;
  c->mgr->setSpecific(c->mgr, 1, &middleBlock);
  // Main never sets key 3, so its disappearance tells the grandchild that the middle thread is
  // gone.
  c->mgr->setSpecific(c->mgr, 3, &middleBlock);
  c->mgr->create(c->mgr, grandChild, c, 0, u"grandchild", 0);
  while (!c->childStarted) host::sleepMs(1);
  // The wait above makes sure the grandchild is running, so the middle thread cannot exit before
  // there is a child to hand over.
  EXPECT_EQ(1, c->mgr->hasChildren(c->mgr));
  return 0;  // exits: the grandchild gets main as its parent
}

TEST_F(ThreadManagerTest, ChildrenOfAnEndedThreadInheritFromItsParent) {
  int mainBlock = 1;
  ASSERT_EQ(0, mgr_->setSpecific(mgr_, 1, &mainBlock));
  EXPECT_EQ(0, mgr_->hasChildren(mgr_));
  // Static: the grandchild may still read it after the test body ends.
  static Chain c{nullptr};
  c.mgr = mgr_;
  c.childStarted = 0;
  c.done = 0;
  c.finish = 0;
  c.seen = nullptr;
  ASSERT_EQ(0, mgr_->create(mgr_, middleThread, &c, 0, u"middle", 0));
  waitFor(c.done, 1);
  EXPECT_EQ(&mainBlock, c.seen);
  EXPECT_EQ(1, mgr_->hasChildren(mgr_));  // main adopted the grandchild
  // Released only after the check above, which needs the grandchild alive.
  c.finish = 1;
}

TEST_F(ThreadManagerTest, TerminateOthersSparesDoNotSignalThreads) {
  static std::atomic<int> started{0};
  static std::atomic<bool> serviceStop{false};
  started = 0;
  serviceStop = false;
  auto service = [](void*) -> unsigned {
    pkTSD_SetSpecific(19, &started);  // claim a slot to hold the mark
    pkTSD_SetDonotSignalSelf();
    // Counted after the mark is set, so once the test sees 2 the listener is already exempt when
    // terminateOthers looks.
    started.fetch_add(1);
    while (!serviceStop) host::sleepMs(2);
    return 0;
  };
  ASSERT_EQ(0, mgr_->create(mgr_, service, nullptr, 0, u"listener", 0));
  ASSERT_EQ(0, mgr_->create(mgr_, parkedThread, &started, 0, u"worker", 0));
  waitFor(started, 2);
  static std::atomic<int> hooked{0};
  hooked = 0;
  // The hook is called for a thread that is asked to stop, so its count shows who was signalled.
  thrdMgrSetStopHook([](uint32_t) { hooked.fetch_add(1); });
  // Bounds the waiting, since the listener does not leave until serviceStop is set.
  thrdMgrSetTerminateWaitMs(300);
  mgr_->terminateOthers(mgr_);
  thrdMgrSetStopHook(nullptr);
  EXPECT_EQ(1, hooked.load());  // the worker only
  // A slot with a value under key 0 is counted as a live thread.
  int live = 0;
  for (int s = 0; s < TSD_MAX_THREADS; ++s)
    if (mgr_->getSpecificOf(mgr_, 0, s) != nullptr) ++live;
  EXPECT_EQ(2, live);  // main and the listener
  serviceStop = true;
  // The listener needs a moment to notice the flag and leave, so the slots are recounted until
  // only main remains or 2000 rounds have passed.
  for (int i = 0; i < 2000 && live > 1; ++i) {
    live = 0;
    for (int s = 0; s < TSD_MAX_THREADS; ++s)
      if (mgr_->getSpecificOf(mgr_, 0, s) != nullptr) ++live;
    host::sleepMs(1);
  }
  EXPECT_EQ(1, live);
}

TEST_F(ThreadManagerTest, RecordCleanupRunsAtThreadEnd) {
  static std::atomic<int> cleaned{0};
  cleaned = 0;
  auto routine = [](void* arg) -> unsigned {
    auto* m = static_cast<thrdMgr*>(arg);
    EXPECT_NE(nullptr, m->setCleanup(m, [](void* a) { static_cast<std::atomic<int>*>(a)->store(1); },
                                     &cleaned));
    void* v = memAlloc(16, "test", __LINE__);
    m->setSpecific(m, 2, v);  // freed by the key-2 cleanup
    static int word;
    EXPECT_NE(nullptr, m->setUserWord(m, &word));
    EXPECT_EQ(&word, m->getUserWord(m));
    return 0;
  };
  ASSERT_EQ(0, mgr_->create(mgr_, routine, mgr_, 0, u"short", 0));
  // The cleanup runs after the routine has returned, so it is polled for rather than expected at
  // once.
  for (int i = 0; i < 2000 && !cleaned; ++i) host::sleepMs(1);
  EXPECT_EQ(1, cleaned.load());
}

// A thread that is already ending when terminateOthers looks is not asked
// to stop, but waited for: until its record is released it still uses the
// manager, which termination frees next (the fixture's end does).
TEST_F(ThreadManagerTest, TerminateOthersWaitsForAThreadInItsCleanup) {
  static std::atomic<int> entered{0}, finished{0};
  entered = 0;
  finished = 0;
  auto routine = [](void* arg) -> unsigned {
    auto* m = static_cast<thrdMgr*>(arg);
    m->setCleanup(m, [](void*) {
      entered.store(1);
      // Holds the thread inside its cleanup long enough for terminateOthers to find it there. Had
      // that call returned without waiting, finished would still be 0.
      host::sleepMs(uint32_t{300});
      finished.store(1);
    }, nullptr);
    return 0;
  };
  ASSERT_EQ(0, mgr_->create(mgr_, routine, mgr_, 0, u"ending", 0));
  waitFor(entered, 1);
  // waitFor may time out silently; without this check the test could pass without ever reaching
  // the cleanup phase.
  ASSERT_EQ(1, entered.load());
  mgr_->terminateOthers(mgr_);
  EXPECT_EQ(1, finished.load());
}

TEST_F(ThreadManagerTest, FindThreadByValueAndFreeSpecific) {
  // Allocated with memAlloc because the value is handed to the manager, and freeSpecific releases
  // it below.
  auto* text = static_cast<qsChar*>(memAlloc(8 * sizeof(qsChar), "test", __LINE__));
  std::u16string(u"node1").copy(text, 6);
  // The copy moves the five characters only and adds no terminator, so it is written by hand.
  text[5] = 0;
  ASSERT_EQ(0, mgr_->setSpecific(mgr_, 4, text));
  int slot = pkTSD_SlotOf(psThreadSelf());
  // The search compares text, not addresses: the literal is a different object from the stored
  // buffer. A miss gives 0.
  EXPECT_EQ(slot, mgr_->findThreadByValue(mgr_, 4, u"node1"));
  EXPECT_EQ(0, mgr_->findThreadByValue(mgr_, 4, u"node2"));
  EXPECT_EQ(0, mgr_->freeSpecific(mgr_, 4));
  EXPECT_EQ(nullptr, mgr_->getSpecific(mgr_, 4));
}

TEST(ThreadSpecificTest, KeyAndSlotLimits) {
  psThreadInit(1);
  ASSERT_EQ(0, pkTSD_Init());
  int key = -1;
  for (int i = 0; i < TSD_MAX_KEYS; ++i) ASSERT_EQ(0, pkTSD_KeyCreate(&key, nullptr));
  EXPECT_EQ(-1, pkTSD_KeyCreate(&key, nullptr));
  // A key or slot number outside the table yields null.
  EXPECT_EQ(nullptr, pkTSD_GetSpecificOf(20, 0));
  EXPECT_EQ(nullptr, pkTSD_GetSpecificOf(0, 60));
  pkTSD_FinalClean();
  // The final clean gives all keys back, so numbering starts again at 0.
  EXPECT_EQ(0, pkTSD_KeyCreate(&key, nullptr));
  EXPECT_EQ(0, key);
  pkTSD_FinalClean();
}

TEST(ThreadSpecificTest, MainOptionBlockIsNeverCleanedUp) {
  psThreadInit(1);
  ASSERT_EQ(0, pkTSD_Init());
  static int calls = 0;
  calls = 0;
  int key = -1;
  ASSERT_EQ(0, pkTSD_KeyCreate(&key, [](void*) { ++calls; }));
  static int mainBlock = 0, other = 0;
  pkTSD_SetMainOptionBlock(&mainBlock);
  std::thread([&] {
    // Two threads store a value under the same key and run their own cleanups. The block
    // registered as main's is skipped, which leaves calls at 0, while any other pointer reaches
    // the cleanup function.
    pkTSD_SetSpecific(key, &mainBlock);
    pkTSD_CallCleanUps();
  }).join();
  EXPECT_EQ(0, calls);
  std::thread([&] {
    pkTSD_SetSpecific(key, &other);
    pkTSD_CallCleanUps();
  }).join();
  EXPECT_EQ(1, calls);
  pkTSD_SetMainOptionBlock(nullptr);
  pkTSD_FinalClean();
}

TEST(MgrSlotTableTest, GrowsInStepsOfTwenty) {
  psThreadInit(1);
  mgrSlotTable t;
  ASSERT_EQ(0, mgrSlotTableInit(&t));
  for (int i = 0; i < 20; ++i) ASSERT_EQ(i, mgrSlotTableTake(&t));
  // The first 20 places are used up, so this take doubles the table to 40 and returns the first
  // new index. A released index is handed out again before unused higher ones, hence 5 below.
  EXPECT_EQ(20, mgrSlotTableTake(&t));
  EXPECT_EQ(40, mgrSlotTableCapacity(&t));
  mgrSlotTableRelease(&t, 5);
  EXPECT_EQ(5, mgrSlotTableTake(&t));
  mgrSlotTableDestroy(&t);
}

}  // namespace
