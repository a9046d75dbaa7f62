// The tests' watchdog (support/watchdog.h): this program is run again on a
// test that hangs, with a short deadline; the watchdog must end it with its
// exit code and name the test and its managed thread on stderr.
#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/thread_manager_env.h"
#include "support/watchdog.h"

extern char** environ;

namespace {

int gHang[2] = {-1, -1};

unsigned blockForever(void*) {
  char c = 0;
  while (read(gHang[0], &c, 1) != 0) {
  }
  return 0;
}

// Run only inside the child the next test starts: a managed thread and the
// test's own thread both wait on a pipe nobody writes.
TEST(WatchdogSelf, HangsUntilEnded) {
  if (std::getenv("QEL_WATCHDOG_HANG") == nullptr) GTEST_SKIP() << "run by WatchdogTest only";
  qeltest::ThreadManagerEnv env(0);
  ASSERT_TRUE(env.ok());
  ASSERT_EQ(0, pipe(gHang));
  ASSERT_EQ(0, env.manager()->create(env.manager(), blockForever, nullptr, 0, u"hung worker", 0));
  blockForever(nullptr);
}

TEST(WatchdogTest, AHungTestIsEndedWithItsThreadsPrinted) {
  int err[2];
  ASSERT_EQ(0, pipe(err));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclose(&fa, err[0]);
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
  ASSERT_GT(n, 0);
  self.resize(n);
  std::string filter = "--gtest_filter=WatchdogSelf.HangsUntilEnded";
  char* argv[] = {self.data(), filter.data(), nullptr};
  std::vector<std::string> envs = {"QEL_WATCHDOG_HANG=1", "QEL_TEST_WATCHDOG_MS=200"};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("QEL_TEST_WATCHDOG_MS=", 0) != 0) envs.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(0, posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, envp.data()));
  posix_spawn_file_actions_destroy(&fa);
  close(err[1]);
  std::string text;
  char buf[4096];
  for (ssize_t got; (got = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, got);
  close(err[0]);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), qeltest::kWatchdogExitCode) << text;
  EXPECT_NE(text.find("watchdog: WatchdogSelf.HangsUntilEnded still running after 200 ms"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"hung worker\""), std::string::npos) << text;
}

}  // namespace
