#include "support/watchdog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <atomic>

#include "host/file_system.h"

namespace qeltest {

namespace {

std::atomic<WatchdogLister> gLister{nullptr};
std::atomic<WatchdogLister> gQueueLister{nullptr};

// The queues the fixture lists, indented, or nothing.
std::string queueList() {
  const WatchdogLister lister = gQueueLister.load();
  std::string queues = lister != nullptr ? lister() : "";
  if (!queues.empty() && queues.back() != '\n') queues += '\n';
  for (size_t at = 0; at < queues.size(); at = queues.find('\n', at) + 1) queues.insert(at, "  ");
  return queues.empty() ? "" : "queues:\n" + queues;
}

// The managed threads by their names, then every thread of the process by
// its kernel name, one a line.
std::string threadList() {
  std::string out;
  const WatchdogLister lister = gLister.load();
  std::string managed = lister != nullptr ? lister() : "";
  for (size_t at = 0; at < managed.size(); at = managed.find('\n', at) + 1) managed.insert(at, "  ");
  out += managed.empty() ? "  (no managed threads)\n" : managed;
  std::unique_ptr<host::DirReader> dir;
  if (host::fileSystem().openDir("/proc/self/task", &dir) != 0) return "  (no thread list)\n";
  for (std::string tid; dir->next(&tid) == 0;) {
    if (tid == "." || tid == "..") continue;
    std::string name;
    host::readFile("/proc/self/task/" + tid + "/comm", &name);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    out += "  thread " + tid + " \"" + name + "\"\n";
  }
  return out;
}

// What the watching thread and the listener share. It is made once and never
// freed: the watching thread is detached and outlives gtest's listeners, and
// a condition variable must not be destroyed while that thread waits on it.
struct WatchState {
  long limit = 0;
  std::mutex m;
  std::condition_variable cv;
  std::string name;
  std::chrono::steady_clock::time_point deadline;
  bool running = false;
};

WatchState* gState = nullptr;

void watch(WatchState* s) {
  std::unique_lock<std::mutex> g(s->m);
  for (;;) {
    s->cv.wait(g, [s] { return s->running; });
    if (s->cv.wait_until(g, s->deadline, [s] { return !s->running; })) continue;
    std::fprintf(stderr, "watchdog: %s still running after %ld ms; it is ended.\nthreads:\n%s%s",
                 s->name.c_str(), s->limit, threadList().c_str(), queueList().c_str());
    std::fflush(stderr);
    _exit(kWatchdogExitCode);
  }
}

class Watchdog : public testing::EmptyTestEventListener {
 public:
  explicit Watchdog(WatchState* s) : s_(s) {}
  void OnTestStart(const testing::TestInfo& t) override {
    std::lock_guard<std::mutex> g(s_->m);
    s_->name = std::string(t.test_suite_name()) + "." + t.name();
    s_->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_->limit);
    s_->running = true;
    s_->cv.notify_all();
  }
  void OnTestEnd(const testing::TestInfo&) override {
    std::lock_guard<std::mutex> g(s_->m);
    s_->running = false;
    s_->cv.notify_all();
  }

 private:
  WatchState* s_;
};

bool install() {
  const char* env = std::getenv("QEL_TEST_WATCHDOG_MS");
  long ms = env != nullptr ? std::strtol(env, nullptr, 10) : 0;
  if (ms <= 0) ms = 300000;
  gState = new WatchState;
  gState->limit = ms;
  std::thread(watch, gState).detach();
  // gtest owns the listener from here on.
  testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(gState));
  return true;
}

const bool kInstalled = install();

}  // namespace

void setWatchdogLister(WatchdogLister lister) { gLister.store(lister); }
void setWatchdogQueueLister(WatchdogLister lister) { gQueueLister.store(lister); }

}  // namespace qeltest
