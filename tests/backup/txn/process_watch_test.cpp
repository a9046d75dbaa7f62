// A process-watch request end to end against the stand-in's scripted
// RemoteOpProgress answers: the producer queues the request's list with
// the process token the request carries, the consumer follows the process
// under that token, the front end sees each answer's new bytes and one
// event for a repeated wait, and the request ends with the process's
// result (a failure's reason, 131 without a token, the server's refusal of
// a token it did not give).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backup/control/backup_spec.h"
#include "backup/control/consumer.h"
#include "backup/control/producer.h"
#include "backup/txn/process_watch.h"
#include "backup/txn/txn_operation.h"
#include "backup/txn/txn_post_process.h"
#include "backup/txn_send_fixture.h"
#include "backup/walk/operation_requests.h"
#include "operation/progress/remote_progress.h"
#include "operation/progress/tasklet_status.h"
#include "support/manual_clock.h"

namespace {

struct Seen {
  std::vector<uint64_t> bytes;  // timer records of kind 34
  std::vector<uint8_t> percents;
  int waits = 0;
  std::vector<int32_t> done;  // the request's result at its end
  static int callback(int code, void* data, void* user) {
    auto* s = static_cast<Seen*>(user);
    if (code == BCB_TIMER) {
      const auto* t = static_cast<DccTimerRecord*>(data);
      if (t->kind == BA_NAS_PROGRESS_KIND) {
        s->bytes.push_back(t->bytes);
        s->percents.push_back(t->percentage);
      }
    } else if (code == BCB_STATUS) {
      const auto* r = static_cast<DccStatusRecord*>(data);
      if (r->subEvent == BA_PROCESS_WAIT_SUBEVENT) ++s->waits;
      if (r->subEvent == BA_FS_DONE_EVENT) s->done.push_back(static_cast<baFsDoneRecord*>(data)->rc);
    }
    return RC_GO_ON;
  }
};

class ProcessWatchTest : public qeltest::TxnSendTest {
 protected:
  void TearDown() override {
    baRegisterOperationServices(nullptr);
    TxnSendTest::TearDown();
    // The stand-in's threads read the clock until the server stops.
    clock.reset();
  }
  // The request with the token (null: none) from the producer to the
  // consumer; the answers of the consumer's sends.
  std::vector<int> run(const char* token) {
    baOperationServices s;
    s.monitorProcess = baWatchServerProcess;
    baRegisterOperationServices(&s);
    std::vector<uint8_t> bytes;
    if (token != nullptr) {
      bytes.push_back(static_cast<uint8_t>(std::strlen(token)));
      bytes.insert(bytes.end(), token, token + std::strlen(token));
    }
    baRequestCtx* producer = baCreateRequestCtx(sess, Seen::callback, &seen, nullptr, nullptr);
    EXPECT_NE(producer, nullptr);
    tlSetTxnQueue(producer->list, queue);
    backupSpec request = baInitBackupSpec(fmNewFileSpec(u"Q:", u"", u""), BA_REQ_PROCESS_WATCH);
    request.operationObjectP = token != nullptr ? bytes.data() : nullptr;
    EXPECT_EQ(RC_OK, tlCreateFuncSpecInfo(producer->list, request.fileSpecP, BA_REQ_PROCESS_WATCH));
    EXPECT_EQ(RC_OK, baProcMonitor(producer, &request));
    EXPECT_EQ(RC_OK, tlFinish(producer->list, 1));
    baFreeRequestCtx(producer);
    baFreeBackupSpecMembers(&request);
    std::vector<int> answers;
    txnConCtx* consumer = txnConCreate(sess, Seen::callback, &seen, nullptr);
    void* e = nullptr;
    while (fifoQcount(queue) > 0 && fifoQFlushing(queue, &e) == 0 && e != nullptr)
      answers.push_back(baSendOperationList(consumer, static_cast<txnSpec*>(e), nullptr));
    txnConDestroy(consumer);
    return answers;
  }
  void start(const std::string& script) {
    begin("function 29 yes\n" + script);
    clock = std::make_unique<qeltest::ManualClock>();
  }

  Seen seen;
  std::unique_ptr<qeltest::ManualClock> clock;
};

TEST_F(ProcessWatchTest, TheFrontEndSeesEachAnswersNewBytesAndOneWait) {
  start(
      "remoteop proc7 5 0 0\n"
      "remoteop proc7 5 0 0\n"
      "remoteop proc7 1 100 0 0 25\n"
      "remoteop proc7 4 250 0 0 60\n"
      "remoteop proc7 2 400 0 0 100\n");
  EXPECT_EQ(run("proc7"), (std::vector<int>{RC_OK, RC_GO_ON}));
  EXPECT_EQ(seen.bytes, (std::vector<uint64_t>{100, 150, 150}));
  EXPECT_EQ(seen.percents, (std::vector<uint8_t>{25, 60, 100}));
  EXPECT_EQ(seen.waits, 1);
  EXPECT_EQ(seen.done, std::vector<int32_t>{0});
  // The first wait is 3 s, the answers' waits of 0 poll again at once.
  EXPECT_EQ(clock->sleptMicros(), 3'000'000u);
}

TEST_F(ProcessWatchTest, TheRequestEndsWithTheProcesssResult) {
  start("remoteop failed 7 5 0 33\nremoteop stopped 3 5 0\nremoteop done 2 5 0\n");
  const struct {
    const char* token;
    int32_t rc;
  } cases[] = {
      {"failed", 33},  // its reason
      {"stopped", RC_ABORT_BY_CLIENT},
      {nullptr, BA_OPERATION_NO_OBJECT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token != nullptr ? c.token : "no token");
    seen = Seen{};
    run(c.token);
    EXPECT_EQ(seen.done, std::vector<int32_t>{c.rc});
  }
}

TEST_F(ProcessWatchTest, ATokenTheServerDidNotGiveFailsTheRequest) {
  start("remoteop proc7 2 5 0\n");
  run("other");
  ASSERT_EQ(seen.done.size(), 1u);
  EXPECT_NE(seen.done[0], 0);
  EXPECT_TRUE(seen.bytes.empty());
}

}  // namespace
