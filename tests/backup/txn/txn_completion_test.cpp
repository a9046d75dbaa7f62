// The end of a request: its lists are sent and post-processed in any
// order, by any consumer; the request completes once, after its last list,
// with its first failure, and its record is freed then. A list whose record is
// not valid is only logged.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backup/txn_send_fixture.h"
#include "session/signon/sc_signon.h"

namespace {

using qeltest::TxnSendTest;

struct Completions {
  std::mutex m;
  std::vector<int32_t> rcs;  // of each end-of-request report
  std::vector<int32_t> subEvents;
};

int recordCompletion(int code, void* data, void* user) {
  auto* c = static_cast<Completions*>(user);
  if (code == BA_CB_FS_DONE) {
    auto* r = static_cast<baFsDoneRecord*>(data);
    std::lock_guard<std::mutex> g(c->m);
    c->rcs.push_back(r->rc);
    c->subEvents.push_back(r->subEvent);
  }
  return RC_GO_ON;
}

class TxnCompletionTest : public TxnSendTest {
 protected:
  // n files, one to a list: n lists and the request's final empty one.
  std::vector<txnSpec*> lists(int n) {
    std::vector<Obj> objs;
    for (int i = 0; i < n; ++i) {
      const std::string name = "f" + std::to_string(i);
      write(name, "data " + name);
      objs.push_back({TXN_BACKUP_FILE, u"", u"\\" + std::u16string(name.begin(), name.end())});
    }
    std::vector<txnSpec*> out = listOf(objs, 1u << 30, 1);
    for (txnSpec* s : out) done(s);  // post-processed by the test itself
    return out;
  }
};

TEST_F(TxnCompletionTest, TheRequestCompletesOnceAfterItsLastListWithItsFirstFailure) {
  begin();
  Completions seen;
  txnConCtx* mine = txnConCreate(sess, recordCompletion, &seen, nullptr);
  ASSERT_NE(mine, nullptr);
  std::vector<txnSpec*> all = lists(4);
  ASSERT_EQ(all.size(), 5u);
  FuncSpecInfo* f = lastFsi;
  ASSERT_EQ(f->outstanding, 5);
  ASSERT_EQ(f->lastFlag, 1);
  const int rcs[] = {RC_OK, RC_GO_ON, 12, 14};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tlPostProcessTxnSpec(mine, all[static_cast<size_t>(i)], rcs[i], nullptr), RC_OK);
    EXPECT_TRUE(seen.rcs.empty()) << "not before the last list";
  }
  EXPECT_EQ(f->outstanding, 1);
  EXPECT_EQ(f->result, 12) << "the first failure; 0 and 140 are none";
  EXPECT_EQ(tlPostProcessTxnSpec(mine, all[4], RC_GO_ON, nullptr), RC_OK);
  EXPECT_EQ(seen.rcs, (std::vector<int32_t>{12}));
  EXPECT_EQ(seen.subEvents, (std::vector<int32_t>{BA_FS_DONE_EVENT}));
  txnConDestroy(mine);
}

TEST_F(TxnCompletionTest, ListsSentByTwoConsumersCompleteTheRequestOnce) {
  begin();
  // A second consumer with its own session of the node.
  Sess* second = new_Session(opt, 1);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(scSignOnWithPrompt(second), 0);
  Completions seen;
  txnConCtx* one = txnConCreate(sess, recordCompletion, &seen, nullptr);
  txnConCtx* two = txnConCreate(second, recordCompletion, &seen, nullptr);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  std::vector<txnSpec*> all = lists(10);
  ASSERT_EQ(all.size(), 11u);
  // Each consumer sends every other list; list 3 is not sent but ends with
  // a failure. The last list is taken by whichever consumer comes last.
  std::vector<int> outcome(all.size(), -1);
  auto run = [&](txnConCtx* ctx, size_t from) {
    for (size_t i = from; i < all.size(); i += 2) {
      int rc = RC_SKIP_OBJECT;
      if (i != 3) {
        FlushTxnSpec(ctx, all[i], nullptr);
        rc = all[i]->result;
      }
      outcome[i] = rc;
      tlPostProcessTxnSpec(ctx, all[i], rc, nullptr);
    }
  };
  std::thread a(run, one, 0);
  std::thread b(run, two, 1);
  a.join();
  b.join();
  EXPECT_EQ(seen.rcs, (std::vector<int32_t>{RC_SKIP_OBJECT}));
  for (size_t i = 0; i < 10; ++i) {
    if (i != 3) {
      EXPECT_EQ(outcome[i], RC_OK) << i;
    }
  }
  EXPECT_EQ(outcome[10], RC_GO_ON);
  txnConDestroy(one);
  txnConDestroy(two);
  sessRelease(&second);
  EXPECT_EQ(stored().size(), 9u);
}

TEST_F(TxnCompletionTest, AListWithoutAValidRecordTouchesNothing) {
  begin();
  Completions seen;
  txnConCtx* mine = txnConCreate(sess, recordCompletion, &seen, nullptr);
  ASSERT_NE(mine, nullptr);
  std::vector<txnSpec*> all = lists(1);
  ASSERT_EQ(all.size(), 2u);
  FuncSpecInfo* f = lastFsi;
  const uint32_t magic = f->magic;
  f->magic = magic + 1;
  EXPECT_EQ(tlPostProcessTxnSpec(mine, all[0], 12, nullptr), RC_OK);
  EXPECT_EQ(f->outstanding, 2);
  EXPECT_EQ(f->result, 0);
  EXPECT_TRUE(seen.rcs.empty());
  // Still whole: with its record made valid again it completes as usual.
  f->magic = magic;
  EXPECT_EQ(tlPostProcessTxnSpec(mine, all[0], 12, nullptr), RC_OK);
  EXPECT_EQ(tlPostProcessTxnSpec(mine, all[1], RC_GO_ON, nullptr), RC_OK);
  EXPECT_EQ(seen.rcs, (std::vector<int32_t>{12}));
  txnConDestroy(mine);
}

}  // namespace
