// bench_dirmount: how soon the mount tool dies once the client closes
// dirmount's input, against a shell script doing the same job
//   tool ... & p=$!; while read -r _; do :; done; kill -KILL $p
// Both start the fake mount tool of tests/support with the client's command
// line and wait on the same kind of pipe. Each round waits for the tool to
// run, lets the waiter settle in its read, closes the pipe's write end and
// times until the tool has ended (a pidfd on it turns readable). The two
// are measured in turn, 100 rounds each; printed are the medians (and the
// 90th percentiles), the ratio of dirmount's median to the script's, and
// the target: dirmount at most the script's time and under 50 ms.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_mount_tool_record.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 100;

const char* const kToolArgs[] = {"dsamain.exe", "-dbpath", "C:\\Windows\\NTDS\\ntds.dit",
                                 "-ldapPort", "50389"};

const char kScript[] =
    "\"$0\" \"$@\" </dev/null >/dev/null 2>&1 & p=$!; "
    "while read -r _; do :; done; kill -KILL $p";

struct Round {
  bool ok = false;
  double ms = 0;
};

// One round: starts argv with its input on a fresh pipe, waits for the tool,
// closes the pipe and times the tool's end.
Round runRound(const std::vector<std::string>& argv, const std::string& record) {
  Round r;
  unlink(record.c_str());
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t waiter = -1;
  int rc = posix_spawn(&waiter, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  if (rc != 0) {
    close(in[1]);
    return r;
  }

  qeltest::FakeMountRecord tool;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!qeltest::readFakeMountRecord(record, &tool) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  int toolFd = tool.pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, tool.pid, 0)) : -1;
  // Both waiters reach their read within microseconds of the tool's start.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const auto t0 = Clock::now();
  close(in[1]);
  if (toolFd >= 0) {
    struct pollfd p = {toolFd, POLLIN, 0};
    if (poll(&p, 1, 10000) == 1) {
      r.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      r.ok = true;
    }
    close(toolFd);
  }
  waitpid(waiter, nullptr, 0);
  if (tool.pid > 0) {
    kill(static_cast<pid_t>(tool.pid), SIGKILL);
    waitpid(static_cast<pid_t>(tool.pid), nullptr, 0);  // ours, as the reaper of orphans
  }
  return r;
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace

int main() {
  // Orphaned tools come to this process, which reaps them.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  char dirTemplate[] = "/tmp/bench_dirmount.XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) return 1;
  const std::string dir = dirTemplate;
  const std::string record = dir + "/record";
  setenv("QEL_DIRMOUNT_TOOL", QEL_FAKE_MOUNT_TOOL_BIN, 1);
  setenv(qeltest::kFakeMountRecordEnv, record.c_str(), 1);
  setenv("QEL_HOST_ROOT", (dir + "/root").c_str(), 1);

  std::vector<std::string> ours = {QEL_DIRMOUNT_BIN};
  std::vector<std::string> script = {"/bin/sh", "-c", kScript, QEL_FAKE_MOUNT_TOOL_BIN};
  for (const char* a : kToolArgs) {
    ours.push_back(a);
    script.push_back(a);
  }

  std::vector<double> oursMs, scriptMs;
  int failed = 0;
  for (int i = 0; i < kRounds; ++i) {
    for (int which = 0; which < 2; ++which) {
      // Alternate which goes first so neither always follows the other.
      bool mine = (which == 0) == (i % 2 == 0);
      Round r = runRound(mine ? ours : script, record);
      if (!r.ok) {
        ++failed;
        continue;
      }
      (mine ? oursMs : scriptMs).push_back(r.ms);
    }
  }
  rmdir((dir + "/root").c_str());
  unlink(record.c_str());
  rmdir(dir.c_str());
  if (oursMs.empty() || scriptMs.empty()) {
    std::printf("dirmount benchmark failed: no round ended with the tool's death\n");
    return 1;
  }

  const double ourMedian = percentile(oursMs, 0.5), theirMedian = percentile(scriptMs, 0.5);
  std::printf("Input closed -> mount tool dead, %d rounds each (%d failed)\n", kRounds, failed);
  std::printf("  %-16s %12s %12s\n", "", "median ms", "p90 ms");
  std::printf("  %-16s %12.3f %12.3f\n", "dirmount", ourMedian, percentile(oursMs, 0.9));
  std::printf("  %-16s %12.3f %12.3f\n", "sh read+kill", theirMedian, percentile(scriptMs, 0.9));
  std::printf("  ratio (dirmount / sh): %.2f\n", ourMedian / theirMedian);
  const bool met = ourMedian <= theirMedian && ourMedian < 50.0;
  std::printf("  target: ratio <= 1.00 and dirmount under 50 ms: %s\n", met ? "met" : "NOT met");
  return 0;
}
