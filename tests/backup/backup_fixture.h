// The frame of the backup engine's tests: locking on, a thread manager, a
// clock that moves only when a test moves it, an option block as the
// process's block, a session of the session table (not counted as a
// server session), and the trace captured into a string.
//
// The watchdog's lister names the managed threads and the counts of the
// queues of the controller under test (watchController).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "backup/control/backup_controller.h"
#include "backup/control/backup_services.h"
#include "common/trace/trace.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem_pool.h"
#include "operation/progress/task_status.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/ps_thread.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "support/manual_clock.h"
#include "support/thread_manager_env.h"
#include "support/watchdog.h"

namespace qeltest {

class TraceCapture {
 public:
  TraceCapture() { instance().store(this); }
  ~TraceCapture() { instance().store(nullptr); }
  std::string text() {
    std::lock_guard<std::mutex> g(m_);
    return text_;
  }
  size_t count(const std::string& needle) {
    const std::string t = text();
    size_t n = 0;
    for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> g(m_);
    text_.clear();
  }
  static int callback(int op, const char* text, void*) {
    TraceCapture* c = instance().load();
    if (c != nullptr && op == 1 && text != nullptr) {
      std::lock_guard<std::mutex> g(c->m_);
      c->text_ += text;
    }
    return 0;
  }

 private:
  static std::atomic<TraceCapture*>& instance() {
    static std::atomic<TraceCapture*> p{nullptr};
    return p;
  }
  std::mutex m_;
  std::string text_;
};

// The controller whose queues the watchdog prints.
inline std::atomic<DccBackupController*>& watchedController() {
  static std::atomic<DccBackupController*> c{nullptr};
  return c;
}

inline std::string listQueues() {
  std::string out;
  DccBackupController* c = watchedController().load();
  if (c == nullptr) return out;
  if (c->baSpecQueue() != nullptr) out += "baSpecQ " + std::to_string(fifoQcount(c->baSpecQueue())) + "\n";
  for (int i = 0; i < c->maxTxnQueues(); ++i)
    if (fifoQueue* q = c->txnQueue(i); q != nullptr)
      out += "txnQ " + std::to_string(i) + " " + std::to_string(fifoQcount(q)) + "\n";
  if (c->taskStatus() != nullptr && c->taskStatus()->queue() != nullptr)
    out += "status queue " + std::to_string(fifoQcount(c->taskStatus()->queue())) + "\n";
  return out;
}

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psThreadInit(1);
    threadEnv_ = std::make_unique<ThreadManagerEnv>();
    ASSERT_TRUE(threadEnv_->ok());
    threads = threadEnv_.get();
    mpInit();
    trTerm();
    trInit(ctGUIBackup, psThreadSelf(), nullptr);
    trSetCallback(TraceCapture::callback, nullptr);
    ASSERT_EQ(0, trSetFlagString("GENERAL ENTER SNAPSHOT JOURNAL THREAD", 1));
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, trOpen("CONSOLE", 0));
    testing::internal::GetCapturedStdout();
    trClearTestFlags();
    sessTableInit();
    sessSetSessionThreshold(5);
    block_ = std::make_unique<optStruct>();
    opt = optInitClient(block_.get(), ctGUIBackup);
    ASSERT_EQ(opt->initialised, 1);
    savedOptions_ = optGetGlobalOptions();
    optSetGlobalOptions(opt);
    sess = new_Session(opt, 0);
    ASSERT_NE(sess, nullptr);
    baResetServices();
    setWatchdogQueueLister(listQueues);
  }
  void TearDown() override {
    // The operation's threads end before what they trace into goes.
    threadEnv_.reset();
    threads = nullptr;
    setWatchdogQueueLister(nullptr);
    watchedController().store(nullptr);
    baResetServices();
    if (sess != nullptr) sessRelease(&sess);
    optSetGlobalOptions(savedOptions_);
    optDeleteOptions(opt);
    sessTableTerm();
    trClearTestFlags();
    trClose(0);
    trSetCallback(nullptr, nullptr);
    trTerm();
    TR_ERROR = 0;
  }
  // Gives the session's server the function (or takes all away).
  void serverFunctions(std::initializer_list<int> bits) {
    uint8_t map[16] = {};
    for (int b : bits) funcMapSet(map, b);
    sessSetServerFuncMap(sess, map);
  }
  void watchController(DccBackupController* c) { watchedController().store(c); }

  TraceCapture trace;
  ManualClock clock;
  ThreadManagerEnv* threads = nullptr;
  optStruct* opt = nullptr;
  Sess* sess = nullptr;

 private:
  std::unique_ptr<optStruct> block_;
  optStruct* savedOptions_ = nullptr;
  std::unique_ptr<ThreadManagerEnv> threadEnv_;
};

}  // namespace qeltest
