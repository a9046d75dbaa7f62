// Operation lists of one item (image, NAS, groupware, process watch,
// database): queued by the producer side, handed by the consumer side to
// the fake objects of tests/support, post-processed, and the request ended
// with the operation's result. The request's final empty list is answered
// 140.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "backup/control/consumer.h"
#include "backup/txn/talv_driver.h"
#include "backup/txn/txn_operation.h"
#include "backup/txn_send_fixture.h"
#include "common/util/linked_list.h"
#include "support/fake_operation_objects.h"
#include "support/fake_talv_plugin.h"

namespace {

using qeltest::FakeOperationObjects;
using qeltest::TxnSendTest;

// Records what the status callback receives, picking a value out of the payload by code. The
// answer is RC_GO_ON for every code, so the callback itself does not stop a request.
struct Seen {
  std::vector<int> codes;
  std::vector<int> errors;    // callback 71
  std::vector<int> failed;    // callback 66
  std::vector<int32_t> done;  // the request's result at its end
  static int callback(int code, void* data, void* user) {
    auto* s = static_cast<Seen*>(user);
    s->codes.push_back(code);
    // This payload is read as an array of int32_t whose third element is the result code.
    if (code == BA_CB_OPERATION_ERROR) s->errors.push_back(static_cast<int32_t*>(data)[2]);
    if (code == BA_CB_OBJECT_FAILED) s->failed.push_back(static_cast<TBTxn*>(data)->rc);
    if (code == BA_CB_FS_DONE) s->done.push_back(static_cast<baFsDoneRecord*>(data)->rc);
    return RC_GO_ON;
  }
};

// The names are qsChar arrays made with new[], so the list's release function must use delete[].
void freeName(void* p) { delete[] static_cast<qsChar*>(p); }

class TxnOperationTest : public TxnSendTest {
 protected:
  // The request's lists: the operation's (queued by the producer side)
  // and the final empty one, each handed to the consumer side; their
  // answers.
  std::vector<int> run(uint16_t kind, int32_t requestType, int (*producer)(txnList*), void* object,
                       qsLinkedList* names = nullptr) {
    std::vector<int> answers;
    txnList* l = tlCreate(sess, Seen::callback, 0, &seen);
    EXPECT_NE(l, nullptr);
    tlSetTxnQueue(l, queue);
    EXPECT_EQ(RC_OK, tlCreateFuncSpecInfo(l, fs, requestType));
    tlGetFuncSpecInfo(l)->groupNames = names;
    EXPECT_EQ(RC_OK, tlReset(l, 0));
    tlSetKind(l, kind);
    tlSetTxnObject(l, object);
    EXPECT_EQ(RC_OK, producer(l));
    EXPECT_EQ(RC_OK, tlFinish(l, 1));
    // The list is destroyed before anything is consumed, so the queued lists must outlive the
    // txnList that built them.
    tlDestroy(l);
    // A context separate from the fixture's ctx, because the callbacks must reach seen rather than
    // the fixture's record.
    txnConCtx* mine = txnConCreate(sess, Seen::callback, &seen, nullptr);
    void* e = nullptr;
    // The count is asked first, so the loop ends on an empty queue without trying to take an
    // entry.
    while (fifoQcount(queue) > 0 && fifoQFlushing(queue, &e) == 0 && e != nullptr) {
      auto* s = static_cast<txnSpec*>(e);
      EXPECT_EQ(kind, s->kind);
      answers.push_back(baSendOperationList(mine, s, nullptr));
    }
    txnConDestroy(mine);
    return answers;
  }
  // These two fix the item type, so that tlBackImage fits the one-argument producer signature of
  // the case table.
  static int image(txnList* l) { return tlBackImage(l, TXN_IMAGE); }
  static int nas(txnList* l) { return tlBackImage(l, TXN_NAS); }

  Seen seen;
};

TEST_F(TxnOperationTest, EachKindIsSentOnceAndEndsTheRequestWithItsResult) {
  begin();
  const struct Case {
    const char* name;
    uint16_t kind;
    int32_t requestType;
    int (*producer)(txnList*);
    bool object;
    // The results scripted for the fake. With {143, 0} and LAN-free on, the first run gets 143 and
    // the second 0, so the request ends with 0; with LAN-free off the 143 stands and the 0 is not
    // used.
    std::deque<int> answers;
    int32_t lanFree;
    // An image hands its stopping code back as the answer, as with 101. The other kinds answer
    // RC_OK even on failure: a NAS result of 44 shows up in requestRc and errors instead.
    std::vector<int> sendRcs;  // the operation's list, then the final empty one
    int32_t requestRc;  // -1: the request ends without a report
    std::vector<int> errors;
    // 0 means that the fake saw no item, as when the NAS object is absent.
    int32_t itemType;
  } cases[] = {
      {"image", TL_KIND_IMAGE, BA_REQ_IMAGE, image, false, {0}, 0, {RC_GO_ON, RC_GO_ON}, 0, {}, TXN_IMAGE},
      {"image retried over LAN-free", TL_KIND_IMAGE, BA_REQ_IMAGE, image, false, {143, 0}, 1,
       {RC_GO_ON, RC_GO_ON}, 0, {}, TXN_IMAGE},
      {"image 143 without LAN-free fails", TL_KIND_IMAGE, BA_REQ_IMAGE, image, false, {143, 0}, 0,
       {RC_GO_ON, RC_GO_ON}, 143, {143}, TXN_IMAGE},
      {"image stopped", TL_KIND_IMAGE, BA_REQ_IMAGE, image, false, {101}, 0, {101, RC_GO_ON}, 101, {101},
       TXN_IMAGE},
      {"NAS", TL_KIND_NAS, BA_REQ_NAS_24, nas, true, {0}, 0, {RC_OK, RC_GO_ON}, 0, {}, TXN_NAS},
      {"NAS failed", TL_KIND_NAS, BA_REQ_NAS_23, nas, true, {44}, 0, {RC_OK, RC_GO_ON}, 44, {44}, TXN_NAS},
      {"NAS without its object", TL_KIND_NAS, BA_REQ_NAS_24, nas, false, {}, 0, {RC_OK, RC_GO_ON}, 131, {131}, 0},
      {"process watch", TL_KIND_MONITOR, BA_REQ_PROCESS_WATCH, tlMonitorProcess, false, {0}, 0,
       {RC_OK, RC_GO_ON}, 0, {}, TXN_MONITOR},
      {"process watch failed", TL_KIND_MONITOR, BA_REQ_PROCESS_WATCH, tlMonitorProcess, false, {33}, 0,
       {RC_OK, RC_GO_ON}, 33, {33}, TXN_MONITOR},
      // A database request ends without a report of its file space.
      {"database", TL_KIND_DATABASE, BA_REQ_DATABASE, tlBackRlx, false, {}, 0, {RC_OK, RC_GO_ON}, -1, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case starts its delete and close counters afresh; the session and file
    // space from begin() are shared.
    FakeOperationObjects fake;
    fake.imageAnswers = fake.nasAnswers = fake.monitorAnswers = c.answers;
    opt->v.enablelanfree = c.lanFree;
    seen = Seen{};
    EXPECT_EQ(c.sendRcs, run(c.kind, c.requestType, c.producer, c.object ? &fake.nas : nullptr));
    // Comparing whole vectors also catches a result that is reported twice.
    EXPECT_EQ(c.requestRc < 0 ? std::vector<int32_t>{} : std::vector<int32_t>{c.requestRc}, seen.done);
    EXPECT_EQ(c.errors, seen.errors);
    EXPECT_EQ(c.itemType, fake.lastItemType);
    if (c.kind == TL_KIND_IMAGE) {
      // The flag expected for each image run: 0 for the first, then 1 for the repeat over
      // LAN-free, which happens when the first answer is 143 and the option is on.
      const std::vector<int32_t> runs =
          c.lanFree != 0 && c.answers.front() == 143 ? std::vector<int32_t>{0, 1} : std::vector<int32_t>{0};
      EXPECT_EQ(runs, fake.imageRuns);
      // One delete is expected even when the image ran twice or failed.
      EXPECT_EQ(1, fake.imageDeletes);
    }
    // These hold for the failing NAS case too: the object is closed and deleted once whatever the
    // result.
    if (c.kind == TL_KIND_NAS && c.object) {
      EXPECT_EQ((std::vector<std::u16string>{u"Q:", u"Q:", u"Q:"}), fake.nasNames);
      EXPECT_EQ(1, fake.nasCloses);
      EXPECT_EQ(1, fake.nasDeletes);
    }
  }
  opt->v.enablelanfree = 0;
}

TEST_F(TxnOperationTest, GroupwareSendsEachNameAndEndsWithTheLastAnswer) {
  begin();
  FakeOperationObjects fake;
  // db1 succeeds and db2 gets 12, so the result at the request's end shows that the later answer
  // counts.
  fake.talvAnswers = {0, 12};
  fake.talvMessage = u"database busy";
  qsLinkedList* names = qsListCreate(freeName, 0);
  for (const char16_t* n : {u"db1", u"db2"}) {
    const std::u16string s = n;
    auto* copy = new qsChar[s.size() + 1];
    std::copy(s.begin(), s.end(), copy);
    copy[s.size()] = 0;
    names->addLast(names, copy);
  }
  EXPECT_EQ((std::vector<int>{RC_OK, RC_GO_ON}),
            run(TL_KIND_GROUPWARE, BA_REQ_GROUPWARE, tlBackTalv, &fake.talv, names));
  // The name was queued as plain db2; the trailing mark is added after that, and just the last
  // name carries it.
  EXPECT_EQ((std::vector<std::u16string>{u"db1", u"db2!"}), fake.talvNames);
  EXPECT_EQ(std::vector<int32_t>{12}, seen.done);
  EXPECT_EQ(std::vector<int>{12}, seen.errors);
  // The test still owns the names after the run, so ending the request must not free them.
  qsListDestroy(names);
}

// The groupware driver itself between the consumer and the (scripted)
// plug-in: the plug-in's per-object messages reach the list's callback
// and its rc ends the request.
TEST_F(TxnOperationTest, GroupwareRunsThroughTheDriverToThePlugin) {
  begin();
  // The services are a local object registered by address, so they must be unregistered before
  // this test returns.
  baOperationServices driver;
  driver.talvSend = talvOperationSend;
  baRegisterOperationServices(&driver);
  talvContext ctx;
  fake_talv::reset(&ctx, TALV_BACKUP);
  fake_talv::Msg begins, ends;
  begins.code = TALV_MSG_OBJECT_BEGINS;
  begins.objName = "mail\\db1.nsf";
  ends.code = TALV_MSG_OBJECT_ENDS;
  ends.objName = begins.objName;
  ends.total = 2048;
  fake_talv::script().messages = {begins, ends};
  fake_talv::script().rc = 7;
  fake_talv::script().leftText = "log full";
  qsLinkedList* names = qsListCreate(freeName, 0);
  auto* copy = new qsChar[4]{u'd', u'b', u'1', 0};
  names->addLast(names, copy);
  EXPECT_EQ((std::vector<int>{RC_OK, RC_GO_ON}),
            run(TL_KIND_GROUPWARE, BA_REQ_GROUPWARE, tlBackTalv, &ctx, names));
  EXPECT_EQ(fake_talv::script().name, "db1");
  // With a single name in the list, the first send is also the last. The unary plus hands the
  // macro a promoted copy instead of the field itself.
  EXPECT_EQ(+fake_talv::script().send.last, 1);
  const std::vector<int> perObject = {BCB_START, BCB_PROCESSED, BCB_SENT, BCB_COMMITTED};
  // The four codes must appear next to each other and in this order; other codes may come before
  // or after them.
  EXPECT_NE(std::search(seen.codes.begin(), seen.codes.end(), perObject.begin(), perObject.end()),
            seen.codes.end());
  EXPECT_EQ(std::vector<int32_t>{7}, seen.done);
  qsListDestroy(names);
  // Drops the registration while driver still exists, so no later test can reach a dead stack
  // object.
  baRegisterOperationServices(nullptr);
}

// Without the snapshot subsystem an image fails cleanly with the not-built
// code, reported against its item.
TEST_F(TxnOperationTest, AnImageWithoutTheImageObjectFailsAsNotBuilt) {
  begin();
  // As with a stopped image, the item's own code is the answer, and the final empty list is still
  // sent and answered RC_GO_ON.
  EXPECT_EQ((std::vector<int>{RC_NOT_BUILT, RC_GO_ON}), run(TL_KIND_IMAGE, BA_REQ_IMAGE, image, nullptr));
  EXPECT_EQ(std::vector<int>{RC_NOT_BUILT}, seen.failed);
  EXPECT_EQ(std::vector<int32_t>{RC_NOT_BUILT}, seen.done);
}

}  // namespace
