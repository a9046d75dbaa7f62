// The cross-process named lock: one object per name and process, a hold
// that spans threads, and exclusion between processes whichever of them
// made the name, ends first or is killed while it holds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/util/rc.h"
#include "support/thread_manager_env.h"
#include "vserver/zrmdb/gtex.h"
#include "zrmdb_fixture.h"

namespace {

using qeltest::ZrmPeer;

class GtexTest : public qeltest::ZrmDbTest {
 protected:
  ZrmPeer* peer(const std::string& name) {
    peers_.push_back(std::make_unique<ZrmPeer>(std::vector<std::string>{"gtex", name},
                                               objectNamespace(), dir.path()));
    ZrmPeer* p = peers_.back().get();
    EXPECT_TRUE(p->started());
    EXPECT_EQ(p->line(), "create 0");
    return p;
  }
  std::vector<std::unique_ptr<ZrmPeer>> peers_;
};

TEST_F(GtexTest, OneObjectPerNameAndReferenceCounts) {
  gtex* a = nullptr;
  gtex* b = nullptr;
  gtex* c = nullptr;
  ASSERT_EQ(gtex::CreateGtex(&a, u"Global\\ZrmDbNodeProxyLock"), 0);
  ASSERT_EQ(gtex::CreateGtex(&b, u"Global\\ZrmDbNodeProxyLock"), 0);
  ASSERT_EQ(gtex::CreateGtex(&c, u"Global\\ZrmDbNODEPROXYLOCK"), 0);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);  // names are compared case by case
  EXPECT_EQ(a->refCount(), 2);
  EXPECT_EQ(gtex::DestroyGtex(a), 0);
  EXPECT_EQ(b->refCount(), 1);  // the first destroy keeps it
  EXPECT_EQ(gtex::DestroyGtex(b), 0);
  gtex* again = nullptr;
  ASSERT_EQ(gtex::CreateGtex(&again, u"Global\\ZrmDbNodeProxyLock"), 0);
  EXPECT_EQ(again->refCount(), 1);  // made anew
  EXPECT_EQ(gtex::DestroyGtex(again), 0);
  EXPECT_EQ(gtex::DestroyGtex(c), 0);
  EXPECT_EQ(gtex::DestroyGtex(nullptr), -1);
  EXPECT_EQ(gtex::CreateGtex(nullptr, u"x"), RC_INVALID_PARM);
}

// A time-out below two seconds is refused before any thread starts; two
// Locks and one Unlock keep the lock, the second Unlock gives it up; Lock
// and Unlock may come from different threads.
TEST_F(GtexTest, HoldsCountAcrossThreads) {
  qeltest::ThreadManagerEnv threads;
  ASSERT_TRUE(threads.ok());
  gtex* g = nullptr;
  ASSERT_EQ(gtex::CreateGtex(&g, u"Global\\ZrmDbFilespacesLock_N1"), 0);
  EXPECT_EQ(g->Lock(1), RC_INVALID_PARM);
  EXPECT_EQ(g->lockCount(), 0);
  ZrmPeer* other = peer("Global\\ZrmDbFilespacesLock_N1");

  ASSERT_EQ(g->Lock(2), 0);
  std::thread second([&] { EXPECT_EQ(g->Lock(2), 0); });
  second.join();
  EXPECT_EQ(g->lockCount(), 2);
  EXPECT_EQ(other->ask("lock 2"), "lock 964");
  std::thread first([&] { EXPECT_EQ(g->Unlock(), 0); });
  first.join();
  EXPECT_EQ(other->ask("lock 2"), "lock 964");  // one hold is left
  EXPECT_EQ(g->Unlock(), 0);
  EXPECT_EQ(g->lockCount(), 0);
  EXPECT_EQ(other->ask("lock 2"), "lock 0");
  EXPECT_EQ(g->Lock(2), RC_LOCK_TIMEOUT);  // the other process has it now
  EXPECT_EQ(g->lockCount(), 0);
  EXPECT_EQ(other->ask("unlock"), "unlock 0");
  EXPECT_EQ(g->Lock(2), 0);
  EXPECT_EQ(g->Unlock(), 0);
  EXPECT_EQ(g->Unlock(), 0);  // without a Lock: logged, nothing else
  EXPECT_TRUE(issued.logHas("unlock called when the mutex was never locked"));
  EXPECT_EQ(gtex::DestroyGtex(g), 0);
}

// A holder killed with SIGKILL leaves the mutex abandoned; the next waiter
// takes it over.
TEST_F(GtexTest, KilledHolderLetsAWaiterIn) {
  ZrmPeer* holder = peer("Global\\ZrmDbObjectsLock__N1_0000");
  ASSERT_EQ(holder->ask("lock 2"), "lock 0");
  gtex* g = nullptr;
  ASSERT_EQ(gtex::CreateGtex(&g, u"Global\\ZrmDbObjectsLock__N1_0000"), 0);
  EXPECT_EQ(g->Lock(2), RC_LOCK_TIMEOUT);
  holder->kill9();
  EXPECT_EQ(g->Lock(2), 0);
  ZrmPeer* third = peer("Global\\ZrmDbObjectsLock__N1_0000");
  EXPECT_EQ(third->ask("lock 2"), "lock 964");
  EXPECT_EQ(g->Unlock(), 0);
  EXPECT_EQ(third->ask("lock 2"), "lock 0");
  EXPECT_EQ(gtex::DestroyGtex(g), 0);
}

// The process that made the mutex's name ends first, while a second one
// holds the lock: a third process still finds the lock held, and gets it
// only when the second gives it up.
TEST_F(GtexTest, CreatorEndingFirstKeepsOneHolder) {
  ZrmPeer* creator = peer("Global\\ZrmDbNodeProxyLock");
  ZrmPeer* holder = peer("Global\\ZrmDbNodeProxyLock");
  ASSERT_EQ(holder->ask("lock 2"), "lock 0");
  EXPECT_EQ(creator->ask("destroy"), "destroy 0");
  creator->send("quit");
  EXPECT_EQ(creator->wait(), 0);
  ZrmPeer* third = peer("Global\\ZrmDbNodeProxyLock");
  EXPECT_EQ(third->ask("lock 2"), "lock 964");
  gtex* g = nullptr;
  ASSERT_EQ(gtex::CreateGtex(&g, u"Global\\ZrmDbNodeProxyLock"), 0);
  EXPECT_EQ(g->Lock(2), RC_LOCK_TIMEOUT);
  EXPECT_EQ(holder->ask("unlock"), "unlock 0");
  EXPECT_EQ(third->ask("lock 2"), "lock 0");
  EXPECT_EQ(g->Lock(2), RC_LOCK_TIMEOUT);
  EXPECT_EQ(third->ask("unlock"), "unlock 0");
  EXPECT_EQ(g->Lock(2), 0);
  EXPECT_EQ(g->Unlock(), 0);
  EXPECT_EQ(gtex::DestroyGtex(g), 0);
}

// The last DestroyGtex of a lock the process still holds gives it up: its
// helper thread ends instead of waiting in a freed object.
TEST_F(GtexTest, DestroyWhileHeldReleases) {
  gtex* g = nullptr;
  ASSERT_EQ(gtex::CreateGtex(&g, u"Global\\ZrmDbFilespacesLock_N2"), 0);
  ASSERT_EQ(g->Lock(2), 0);
  ASSERT_EQ(g->Lock(2), 0);
  ZrmPeer* other = peer("Global\\ZrmDbFilespacesLock_N2");
  EXPECT_EQ(other->ask("lock 2"), "lock 964");
  EXPECT_EQ(gtex::DestroyGtex(g), 0);
  EXPECT_EQ(other->ask("lock 2"), "lock 0");
}

}  // namespace
