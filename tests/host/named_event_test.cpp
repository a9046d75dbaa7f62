// Named events between processes: a signal with no waiter stays for the
// next wait and releases one wait only, waits time out, a signal from
// another process wakes a waiter, and names are created exclusively.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/named_objects.h"
#include "host/win_error.h"

namespace {

class NamedEventTest : public ::testing::Test {
 protected:
  NamedEventTest() { host::setObjectNamespace("qelevt" + std::to_string(getpid()) + "_"); }
  ~NamedEventTest() override { host::setObjectNamespace(""); }
};

TEST_F(NamedEventTest, PendingSignalReleasesOneWait) {
  host::NamedEvent e;
  ASSERT_EQ(0u, e.open("Global\\ev", host::OpenMode::kCreateNew));
  EXPECT_EQ(host::NamedEvent::kWaitTimeout, e.wait(10));
  EXPECT_EQ(0u, e.signal());
  EXPECT_EQ(0u, e.signal());  // signals do not add up
  EXPECT_EQ(0u, e.wait(0));
  EXPECT_EQ(host::NamedEvent::kWaitTimeout, e.wait(10));
  // Exclusive creation refuses the name; opening finds the same event.
  host::NamedEvent again, same;
  EXPECT_EQ(host::kErrAlreadyExists, again.open("Global\\ev", host::OpenMode::kCreateNew));
  ASSERT_EQ(0u, same.open("Global\\ev", host::OpenMode::kOpenExisting));
  EXPECT_EQ(0u, same.signal());
  EXPECT_EQ(0u, e.wait(1000));
  e.remove();
  host::NamedEvent gone;
  EXPECT_EQ(host::kErrFileNotFound, gone.open("Global\\ev", host::OpenMode::kOpenExisting));
}

TEST_F(NamedEventTest, SignalFromAnotherProcessWakesTheWaiter) {
  host::NamedEvent ping, pong;
  ASSERT_EQ(0u, ping.open("ping", host::OpenMode::kCreateNew));
  ASSERT_EQ(0u, pong.open("pong", host::OpenMode::kCreateNew));
  const pid_t child = fork();
  if (child == 0) {
    host::NamedEvent a, b;
    int code = 1;
    if (a.open("ping", host::OpenMode::kOpenExisting) == 0 &&
        b.open("pong", host::OpenMode::kOpenExisting) == 0 && a.wait(10000) == 0 && b.signal() == 0) {
      code = 0;
    }
    _exit(code);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(0u, ping.signal());
  EXPECT_EQ(0u, pong.wait(10000));
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ping.remove();
  pong.remove();
}

}  // namespace
