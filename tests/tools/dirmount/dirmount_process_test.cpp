// The dirmount program itself, run as a child process with pipes for its
// standard handles and the fake mount tool in place of the real one.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/bound_child.h"
#include "host/registry.h"
#include "host/utf.h"
#include "support/fake_mount_tool_record.h"
#include "support/temp_dir.h"
#include "tools/dirmount/mount_tool_setting.h"

extern char** environ;

namespace {

using Args = std::vector<std::string>;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Upper bound of every wait (a sanitizer build starts programs slowly);
// the waits end as soon as what they wait for happens.
constexpr milliseconds kPatience{10000};

int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// True when the process (a child or not) ended within the time.
bool endsWithin(int pidfd, milliseconds limit) {
  struct pollfd p = {pidfd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

// The ids of the processes whose parent is `parent`.
std::vector<long> childrenOf(pid_t parent) {
  std::vector<long> kids;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return kids;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    std::getline(in, stat);
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent) {
      kids.push_back(std::atol(e->d_name));
    }
  }
  closedir(dir);
  return kids;
}

void closeFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

class DirmountTest : public ::testing::Test {
 protected:
  DirmountTest() {
    env_ = {std::string(dirmount::kMountToolEnv) + "=" + QEL_FAKE_MOUNT_TOOL_BIN,
            std::string(qeltest::kFakeMountRecordEnv) + "=" + recordPath(),
            "QEL_HOST_ROOT=" + dir_.file("root")};
  }
  ~DirmountTest() override {
    closeFd(&input_);
    closeFd(&output_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (toolFd_ >= 0) syscall(SYS_pidfd_send_signal, toolFd_, SIGKILL, nullptr, 0);
    closeFd(&toolFd_);
    closeFd(&pidfd_);
  }

  std::string recordPath() const { return dir_.file("record"); }

  // Replaces (or with an empty value removes) one variable of the child's
  // environment; the rest of this process's environment is passed on.
  void setEnv(const std::string& name, const std::string& value) {
    std::erase_if(env_, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    if (!value.empty()) env_.push_back(name + "=" + value);
  }

  // Starts dirmount with these arguments after its own path, standard input
  // on a pipe whose write end stays here, standard output and error on a
  // second pipe. extraFd, when set, is handed to dirmount as descriptor 5.
  void start(const Args& args, int extraFd = -1, bool nonBlockingInput = false) {
    Args argv = {QEL_DIRMOUNT_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    int in[2], out[2];
    ASSERT_EQ(0, pipe2(in, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    if (nonBlockingInput) fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, 5);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env = childEnv();
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    int rc = posix_spawn(&pid_, QEL_DIRMOUNT_BIN, &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    ASSERT_EQ(0, rc);
    pidfd_ = pidfdOpen(pid_);
    ASSERT_GE(pidfd_, 0);
  }

  std::vector<std::string> childEnv() const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string s = *e;
      bool replaced = false;
      for (const char* name : {dirmount::kMountToolEnv, qeltest::kFakeMountRecordEnv,
                               qeltest::kFakeMountExitEnv, "QEL_HOST_ROOT"}) {
        replaced = replaced || s.rfind(std::string(name) + "=", 0) == 0;
      }
      if (!replaced) env.push_back(s);
    }
    env.insert(env.end(), env_.begin(), env_.end());
    return env;
  }

  // Waits for the tool's record and opens a handle on the tool.
  void waitForTool() {
    const auto deadline = Clock::now() + kPatience;
    while (!qeltest::readFakeMountRecord(recordPath(), &record_)) {
      ASSERT_LT(Clock::now(), deadline) << "the mount tool never started";
      std::this_thread::sleep_for(milliseconds(1));
    }
    toolFd_ = pidfdOpen(static_cast<pid_t>(record_.pid));
    ASSERT_GE(toolFd_, 0);
  }

  // Waits for dirmount to end and answers its exit status (-1 when killed
  // or still running after the time).
  int exitStatus() {
    if (!endsWithin(pidfd_, kPatience)) return -1;
    int status = 0;
    EXPECT_EQ(pid_, waitpid(pid_, &status, 0));
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool dirmountRunning() const { return !endsWithin(pidfd_, milliseconds(0)); }
  bool toolRunning() const { return !endsWithin(toolFd_, milliseconds(0)); }

  // Writes `size` bytes into dirmount's input; true when all of them were
  // taken within the time (more than a pipe holds, so dirmount read them).
  bool feed(size_t size) {
    std::string chunk(4096, 'x');
    fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) | O_NONBLOCK);
    const auto deadline = Clock::now() + kPatience;
    size_t done = 0;
    while (done < size && Clock::now() < deadline) {
      ssize_t n = write(input_, chunk.data(), std::min(chunk.size(), size - done));
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN) return false;
      struct pollfd p = {input_, POLLOUT, 0};
      poll(&p, 1, 100);
    }
    return done == size;
  }

  // Everything dirmount wrote to its standard output and error.
  std::string output() {
    std::string all;
    char buf[256];
    ssize_t n;
    while ((n = read(output_, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    return all;
  }

  // Closes the input; dirmount must then kill the tool and end with 0.
  void closeInputAndExpectEnd() {
    closeFd(&input_);
    EXPECT_EQ(0, exitStatus());
    if (toolFd_ >= 0) {
      EXPECT_TRUE(endsWithin(toolFd_, kPatience)) << "the mount tool lives on";
    }
    EXPECT_EQ("", output());
  }

  qeltest::TempDir dir_;
  std::vector<std::string> env_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int input_ = -1;
  int output_ = -1;
  qeltest::FakeMountRecord record_;
  int toolFd_ = -1;
};

const Args kClientLine = {"dsamain.exe", "-dbpath", "C:\\Windows\\NTDS\\ntds.dit", "-ldapPort",
                          "50389"};

TEST_F(DirmountTest, ToolGetsItsCommandLineFromItsNameOn) {
  struct Case {
    Args own, tool;
  } cases[] = {
      {kClientLine, kClientLine},
      {{"dsamain.exe", "-dbpath", "C:\\snap shot\\My \"DB\"\\ntds.dit", "-ldapPort", "50389"},
       {"dsamain.exe", "-dbpath", "C:\\snap shot\\My \"DB\"\\ntds.dit", "-ldapPort", "50389"}},
      {{"dsamain.exe", "-dbpath", "E:\\restore\\dsamain.exe\\ntds.dit", "-ldapPort", "1"},
       {"dsamain.exe", "-dbpath", "E:\\restore\\dsamain.exe\\ntds.dit", "-ldapPort", "1"}},
      {{"DSAMAIN.EXE", "-dbpath", "x", "C:\\Windows\\System32\\dsamain.exe", "-ldapPort", "2"},
       {"dsamain.exe", "-ldapPort", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own[2]);
    unlink(recordPath().c_str());
    start(c.own);
    waitForTool();
    EXPECT_EQ(c.tool, record_.args);
    closeInputAndExpectEnd();
    closeFd(&toolFd_);
    closeFd(&pidfd_);
  }
}

TEST_F(DirmountTest, ToolRunsDetachedWithNothingOfOurs) {
  // dirmount gets an extra open descriptor, an ignored and a blocked signal.
  int extra = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(extra, 0);
  struct sigaction ignore = {}, before = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &before);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  start(kClientLine, extra);
  sigaction(SIGHUP, &before, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(extra);

  waitForTool();
  EXPECT_EQ(pid_, record_.ppid);
  EXPECT_EQ(record_.pid, record_.sid) << "not in a session of its own";
  EXPECT_EQ(record_.pid, record_.pgid);
  EXPECT_EQ(SIGKILL, record_.pdeathsig);
  // The standard signals 1-31; the C library keeps two of the real-time
  // ones for itself.
  EXPECT_EQ(0u, std::stoull(record_.sigign, nullptr, 16) & 0x7fffffff) << record_.sigign;
  EXPECT_EQ(0u, std::stoull(record_.sigblk, nullptr, 16)) << record_.sigblk;
  std::map<int, std::string> nullHandles = {{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
  EXPECT_EQ(nullHandles, record_.fds);
  closeInputAndExpectEnd();
}

TEST_F(DirmountTest, InputIsReadAndIgnoredUntilItCloses) {
  for (bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking ? "non-blocking input" : "blocking input");
    unlink(recordPath().c_str());
    start(kClientLine, -1, nonBlocking);
    waitForTool();
    EXPECT_TRUE(feed(1 << 20)) << "dirmount stopped reading";
    std::string text = "dsamain.exe -ldapPort 1\n\x04\0quit\n";
    EXPECT_TRUE(feed(text.size()));
    EXPECT_TRUE(dirmountRunning());
    EXPECT_TRUE(toolRunning());
    closeInputAndExpectEnd();
    closeFd(&toolFd_);
    closeFd(&pidfd_);
  }
}

TEST_F(DirmountTest, KillingDirmountKillsTheTool) {
  start(kClientLine);
  waitForTool();
  ASSERT_EQ(0, kill(pid_, SIGKILL));
  EXPECT_TRUE(endsWithin(toolFd_, kPatience)) << "the mount tool outlived dirmount";
}

TEST_F(DirmountTest, KillingTheClientEndsToolAndDirmount) {
  // A client process holds the only write end of dirmount's input and is
  // killed; dirmount, left to this process as the reaper of orphans, must
  // end with 0 after killing the tool.
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
  int report[2];
  ASSERT_EQ(0, pipe2(report, O_CLOEXEC));
  pid_t client = fork();
  ASSERT_GE(client, 0);
  if (client == 0) {
    close(report[0]);
    start(kClientLine);
    int pid = pid_;
    if (write(report[1], &pid, sizeof pid) != sizeof pid) _exit(1);
    for (;;) pause();
  }
  close(report[1]);
  pid_t dirmountPid = -1;
  ASSERT_EQ(static_cast<ssize_t>(sizeof dirmountPid),
            read(report[0], &dirmountPid, sizeof dirmountPid));
  close(report[0]);
  waitForTool();
  EXPECT_EQ(dirmountPid, record_.ppid);

  ASSERT_EQ(0, kill(client, SIGKILL));
  ASSERT_EQ(client, waitpid(client, nullptr, 0));
  EXPECT_TRUE(endsWithin(toolFd_, kPatience)) << "the mount tool outlived the client";
  int status = -1;
  ASSERT_EQ(dirmountPid, waitpid(dirmountPid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  // The tool, orphaned as well, is ours to reap.
  waitpid(static_cast<pid_t>(record_.pid), nullptr, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(DirmountTest, WithNothingToStartItWaitsForItsInput) {
  struct Case {
    const char* what;
    Args own;
    std::string tool;  // the setting's value ("" for none)
  } cases[] = {
      {"no tool name", {"-dbpath", "C:\\db", "-ldapPort", "50389"}, QEL_FAKE_MOUNT_TOOL_BIN},
      {"upper-case name", {"DSAMAIN.EXE", "-ldapPort", "50389"}, QEL_FAKE_MOUNT_TOOL_BIN},
      {"no setting", kClientLine, ""},
      {"relative setting", kClientLine, "fake_mount_tool"},
      {"missing program", kClientLine, dir_.file("nothing-here")},
      {"not a program", kClientLine, dir_.path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setEnv(dirmount::kMountToolEnv, c.tool);
    start(c.own);
    // Once it takes more than a pipe holds, dirmount is past starting.
    EXPECT_TRUE(feed(1 << 20));
    EXPECT_EQ(std::vector<long>{}, childrenOf(pid_));
    EXPECT_TRUE(dirmountRunning());
    closeInputAndExpectEnd();
    EXPECT_FALSE(qeltest::readFakeMountRecord(recordPath(), &record_));
    closeFd(&pidfd_);
  }
}

TEST_F(DirmountTest, ToolThatEndsByItselfIsNotRestarted) {
  setEnv(qeltest::kFakeMountExitEnv, "1");
  start(kClientLine);
  waitForTool();
  EXPECT_TRUE(endsWithin(toolFd_, kPatience));
  unlink(recordPath().c_str());
  EXPECT_TRUE(feed(1 << 20));
  EXPECT_TRUE(dirmountRunning());
  closeInputAndExpectEnd();
  EXPECT_FALSE(qeltest::readFakeMountRecord(recordPath(), &record_));
}

TEST_F(DirmountTest, ToolPathComesFromTheRegistryUnlessOverridden) {
  host::FileRegistry registry(dir_.file("root") + "/registry");
  ASSERT_EQ(0u, registry.createKey(host::RegHive::LocalMachine, dirmount::kMountToolKey));
  struct Case {
    const char* what;
    std::string registryValue, envValue;
    bool starts;
  } cases[] = {
      {"registry", QEL_FAKE_MOUNT_TOOL_BIN, "", true},
      {"override", dir_.file("nothing-here"), QEL_FAKE_MOUNT_TOOL_BIN, true},
      {"override wins", QEL_FAKE_MOUNT_TOOL_BIN, dir_.file("nothing-here"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0u, registry.setValue(host::RegHive::LocalMachine, dirmount::kMountToolKey,
                                    dirmount::kMountToolValue,
                                    host::regStringValue(host::toUtf16(c.registryValue))));
    setEnv(dirmount::kMountToolEnv, c.envValue);
    unlink(recordPath().c_str());
    start(kClientLine);
    if (c.starts) {
      waitForTool();
      EXPECT_EQ(kClientLine, record_.args);
    } else {
      EXPECT_TRUE(feed(1 << 20));
      EXPECT_EQ(std::vector<long>{}, childrenOf(pid_));
    }
    closeInputAndExpectEnd();
    closeFd(&toolFd_);
    closeFd(&pidfd_);
  }
}

// The launcher step that arms the parent-death signal: when the process
// that started it is not its parent any more (it ended before the signal
// was armed), it must not start the tool.
TEST_F(DirmountTest, LauncherStartsNothingWhenItsParentIsGone) {
  for (bool parentAlive : {true, false}) {
    SCOPED_TRACE(parentAlive ? "parent alive" : "parent gone");
    unlink(recordPath().c_str());
    // Our own id when we are the parent; else the id of a process that ended.
    pid_t parent = getpid();
    if (!parentAlive) {
      pid_t gone = fork();
      if (gone == 0) _exit(0);
      ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
      parent = gone;
    }
    std::string parentText = std::to_string(parent);
    Args argv = {host::kBoundChildLauncherName, parentText, QEL_FAKE_MOUNT_TOOL_BIN, "dsamain.exe",
                 "-ldapPort", "3"};
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env = childEnv();
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 3, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(0, posix_spawn(&pid, QEL_DIRMOUNT_BIN, &actions, nullptr, cargv.data(),
                             cenv.data()));
    posix_spawn_file_actions_destroy(&actions);
    if (parentAlive) {
      waitForTool();
      EXPECT_EQ((Args{"dsamain.exe", "-ldapPort", "3"}), record_.args);
      EXPECT_EQ(SIGKILL, record_.pdeathsig);
      kill(pid, SIGKILL);
      closeFd(&toolFd_);
    }
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    if (!parentAlive) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_FALSE(qeltest::readFakeMountRecord(recordPath(), &record_));
    }
  }
}

}  // namespace
