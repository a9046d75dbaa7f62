// The writer modes a restore test runs its restores in: the receiving
// thread writing every object itself, and two writers beside it from the
// first object on (restore/write/rp_writers.h). A WritersOn lives while a mode
// is in force: with writers it makes the thread manager they are started
// through when the test has none.
#pragma once

#include <memory>
#include <string>

#include "platform/anchor.h"
#include "restore/write/rp_writers.h"
#include "support/thread_manager_env.h"

namespace qeltest {

constexpr int kRestoreWriterModes[] = {0, 2};

inline std::string writerModeName(int writers) { return std::to_string(writers) + " writers"; }

class WritersOn {
 public:
  explicit WritersOn(int writers) {
    DccAnchor* anchor = dccAnchorGet();
    if (writers > 0 && (anchor == nullptr || anchor->getData(DCC_ANCHOR_THREAD_MANAGER) == nullptr))
      threads_ = std::make_unique<ThreadManagerEnv>();
    rpSetRestoreWriters(writers, 1);
  }
  ~WritersOn() { rpSetRestoreWriters(-1); }
  WritersOn(const WritersOn&) = delete;
  WritersOn& operator=(const WritersOn&) = delete;

 private:
  std::unique_ptr<ThreadManagerEnv> threads_;
};

}  // namespace qeltest
