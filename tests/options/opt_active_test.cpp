// optGetActiveOptions: a thread's private block under thread-specific key 1
// of the thread manager, else the global block.
#include <gtest/gtest.h>

#include <atomic>

#include "host/threads.h"
#include "options/opt_block.h"
#include "platform/anchor.h"
#include "platform/ps_thread.h"
#include "platform/thread_manager.h"
#include "platform/thread_specific.h"
#include "support/thread_manager_env.h"

namespace {

// The blocks are only compared by address here.
optStruct gGlobal;
optStruct gPrivate;
optStruct gChildOwn;

class OptActiveOptions : public ::testing::Test {
 protected:
  // The global block is process-wide, so the earlier one is kept here and put back in TearDown.
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    saved_ = optGetGlobalOptions();
    optSetGlobalOptions(&gGlobal);
  }
  void TearDown() override {
    mgr_->setSpecific(mgr_, OPT_TSD_KEY, nullptr);
    optSetGlobalOptions(saved_);
  }

  qeltest::ThreadManagerEnv env_;
  // Initialised from env_, as is anchor_, so env_ must stay declared before both.
  thrdMgr* mgr_ = env_.manager();
  DccAnchor* anchor_ = env_.anchor();
  optStruct* saved_ = nullptr;
};

struct ChildSeen {
  thrdMgr* mgr;
  // Atomic because the child writes these while the test thread polls. done is stored last, so
  // once it reads 1 both pointers hold their final values.
  std::atomic<optStruct*> inherited{nullptr};
  std::atomic<optStruct*> own{nullptr};
  std::atomic<int> done{0};
};

// Reads the active block before setting its own, to catch what the child inherited. The slot is
// cleared again before done is stored, and seen is not touched after that.
unsigned childMain(void* arg) {
  ChildSeen* seen = static_cast<ChildSeen*>(arg);
  seen->inherited = optGetActiveOptions();
  seen->mgr->setSpecific(seen->mgr, OPT_TSD_KEY, &gChildOwn);
  seen->own = optGetActiveOptions();
  seen->mgr->setSpecific(seen->mgr, OPT_TSD_KEY, nullptr);
  seen->done = 1;
  return 0;
}

TEST_F(OptActiveOptions, ThreadBlockWinsOverTheGlobalBlock) {
  EXPECT_EQ(optGetActiveOptions(), &gGlobal);
  ASSERT_EQ(mgr_->setSpecific(mgr_, OPT_TSD_KEY, &gPrivate), 0);
  EXPECT_EQ(optGetActiveOptions(), &gPrivate);

  // A managed child inherits its parent's block until it sets its own.
  ChildSeen seen;
  seen.mgr = mgr_;
  ASSERT_EQ(mgr_->create(mgr_, childMain, &seen, 0, u"optchild", 0), 0);
  // Polls up to 5000 times with a sleep of 1 ms, so a child that never runs fails the test instead
  // of hanging it.
  for (int i = 0; i < 5000 && seen.done.load() == 0; ++i) host::sleepMs(1);
  ASSERT_EQ(seen.done.load(), 1);
  EXPECT_EQ(seen.inherited.load(), &gPrivate);
  EXPECT_EQ(seen.own.load(), &gChildOwn);
  EXPECT_EQ(optGetActiveOptions(), &gPrivate);  // the child's is its own

  ASSERT_EQ(mgr_->setSpecific(mgr_, OPT_TSD_KEY, nullptr), 0);
  EXPECT_EQ(optGetActiveOptions(), &gGlobal);
}

TEST_F(OptActiveOptions, WithoutAnchorTheGlobalBlock) {
  // The private block stays in the slot through both checks, so the global block can only come
  // back because the way to the slot is cut: first no anchor, then an anchor without a thread
  // manager.
  mgr_->setSpecific(mgr_, OPT_TSD_KEY, &gPrivate);
  dccAnchorSet(nullptr);
  EXPECT_EQ(optGetActiveOptions(), &gGlobal);
  dccAnchorSet(anchor_);
  anchor_->setData(DCC_ANCHOR_THREAD_MANAGER, nullptr);
  EXPECT_EQ(optGetActiveOptions(), &gGlobal);
  // Later users of the anchor need the manager back in its place.
  anchor_->setData(DCC_ANCHOR_THREAD_MANAGER, mgr_);
}

}  // namespace
