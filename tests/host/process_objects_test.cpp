#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/host_root.h"
#include "host/named_objects.h"
#include "host/process.h"
#include "host/system_facts.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "support/temp_dir.h"

namespace {

class HostRootTest : public ::testing::Test {
 protected:
  HostRootTest() {
    host::setHostRoot(dir_.path());
    host::setObjectNamespace("qeltest" + std::to_string(getpid()) + "_");
  }
  ~HostRootTest() override {
    host::setHostRoot("");
    host::setObjectNamespace("");
  }
  qeltest::TempDir dir_;
};

using ProcessTest = HostRootTest;

TEST_F(ProcessTest, CapturesStandardErrorOnly) {
  int status = -1;
  std::string err;
  ASSERT_EQ(0u, host::runProcess({"sh", "-c", "echo out; echo err >&2; exit 3"}, &status, &err));
  EXPECT_EQ(3, status);
  EXPECT_EQ("err\n", err);
  // Arguments reach the program as they are, never through a shell.
  ASSERT_EQ(0u, host::runProcess({"printf", "%s", "a; echo b >&2"}, &status, &err));
  EXPECT_EQ(0, status);
  EXPECT_EQ("", err);
  EXPECT_EQ(host::kErrFileNotFound, host::runProcess({"/nonexistent/prog"}, &status, &err));
  // The capture file is gone afterwards.
  std::string tmp;
  ASSERT_EQ(0u, host::privateTempDir(&tmp));
  EXPECT_EQ("", dir_.read("tmp/anything"));
  struct stat st;
  ASSERT_EQ(0, stat(tmp.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
}

TEST_F(ProcessTest, TempFilesArePrivateAndUnique) {
  std::string a, b;
  int fa = -1, fb = -1;
  ASSERT_EQ(0u, host::makeTempFile("qel.log", &a, &fa));
  ASSERT_EQ(0u, host::makeTempFile("qel.log", &b, &fb));
  EXPECT_NE(a, b);
  EXPECT_EQ(0u, a.rfind(dir_.path() + "/tmp/qel.log", 0));
  struct stat st;
  ASSERT_EQ(0, fstat(fa, &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  close(fa);
  close(fb);
  unlink(a.c_str());
  unlink(b.c_str());
}

using NamedObjectsTest = HostRootTest;

TEST_F(NamedObjectsTest, SharedMemoryIsOwnerOnlyAndSeenByAnotherProcess) {
  host::SharedMemory shm;
  bool created = false;
  ASSERT_EQ(0u, shm.open("Test_ShMem", 64, host::OpenMode::kCreateNew, &created));
  EXPECT_TRUE(created);
  struct stat st;
  std::string path = "/dev/shm/" + host::objectNamespace() + "Test_ShMem";
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(0, shm.data()[10]);
  host::SharedMemory again;
  EXPECT_EQ(host::kErrAlreadyExists, again.open("Test_ShMem", 64, host::OpenMode::kCreateNew));

  host::NamedMutex mutex;
  ASSERT_EQ(0u, mutex.open("Test_Mutex", host::OpenMode::kCreateOrOpen));
  ASSERT_EQ(0u, mutex.lock(1000));
  // The parent holds the mutex until the child has seen its wait time out.
  int timedOut[2];
  ASSERT_EQ(0, pipe(timedOut));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(timedOut[0]);
    host::NamedMutex m;
    host::SharedMemory s;
    if (m.open("Test_Mutex", host::OpenMode::kOpenExisting) != 0) _exit(10);
    if (m.lock(20) != host::NamedMutex::kWaitTimeout) _exit(11);  // parent holds it
    if (write(timedOut[1], "t", 1) != 1) _exit(15);
    close(timedOut[1]);
    if (m.lock(5000) != 0) _exit(12);
    if (s.open("Test_ShMem", 64, host::OpenMode::kOpenExisting) != 0) _exit(13);
    int v = s.data()[0];
    s.data()[1] = 0x5A;
    m.unlock();
    _exit(v == 0x42 ? 0 : 14);
  }
  close(timedOut[1]);
  char seen = 0;
  EXPECT_EQ(1, read(timedOut[0], &seen, 1));  // end of file if the child failed first
  close(timedOut[0]);
  shm.data()[0] = 0x42;
  mutex.unlock();
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(0x5A, shm.data()[1]);

  // An owner that dies holding the mutex leaves it abandoned, not stuck.
  // (The thread sanitizer does not follow the ownership that a timed lock
  // takes over from a dead owner, and objects to the unlock.)
#ifndef __SANITIZE_THREAD__
  child = fork();
  if (child == 0) {
    host::NamedMutex m;
    m.open("Test_Mutex", host::OpenMode::kOpenExisting);
    m.lock(1000);
    _exit(0);
  }
  waitpid(child, &status, 0);
  EXPECT_EQ(host::NamedMutex::kErrAbandoned, mutex.lock(1000));
  EXPECT_EQ(0u, mutex.unlock());
#endif
  mutex.remove();
  shm.remove();
  EXPECT_NE(0, stat(path.c_str(), &st));
}

// Whether the process that made a named mutex has ended: not while it
// runs (this one), yes once it is gone (a child that left its mutex behind,
// as a crash does); unknown (no) for a mutex of the bare layout an older
// build made, which still opens and locks.
TEST_F(NamedObjectsTest, AMutexTellsWhetherItsCreatorHasEnded) {
  host::NamedMutex mine;
  ASSERT_EQ(0u, mine.open("Global\\Mine", host::OpenMode::kCreateNew));
  EXPECT_FALSE(mine.creatorEnded());
  const pid_t child = fork();
  if (child == 0) {
    host::NamedMutex m;
    _exit(m.open("Global\\Theirs", host::OpenMode::kCreateNew) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_EQ(0, WEXITSTATUS(status));
  host::NamedMutex theirs;
  ASSERT_EQ(0u, theirs.open("Global\\Theirs", host::OpenMode::kOpenExisting));
  EXPECT_TRUE(theirs.creatorEnded());
  host::NamedMutex again;
  ASSERT_EQ(0u, again.open("Global\\Mine", host::OpenMode::kOpenExisting));
  EXPECT_FALSE(again.creatorEnded()) << "this process made it and runs";
  host::NamedMutex none;
  EXPECT_FALSE(none.creatorEnded());
  theirs.remove();
  again.close();
  mine.remove();

  // The bare layout: a process-shared robust mutex and the ready word.
  struct Bare {
    pthread_mutex_t mutex;
    uint32_t ready;
  };
  host::SharedMemory old;
  ASSERT_EQ(0u, old.open("Global\\Old.mutex", sizeof(Bare), host::OpenMode::kCreateNew));
  auto* bare = reinterpret_cast<Bare*>(old.data());
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&bare->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  bare->ready = 0x51454C4D;
  host::NamedMutex older;
  ASSERT_EQ(0u, older.open("Global\\Old", host::OpenMode::kOpenExisting));
  EXPECT_FALSE(older.creatorEnded());
  EXPECT_EQ(0u, older.lock(100));
  EXPECT_EQ(0u, older.unlock());
  older.close();
  old.remove();
}

TEST(SystemFactsTest, NamesSidsAndVersion) {
  std::u16string name = host::computerName();
  EXPECT_LE(name.size(), 15u);
  for (char16_t c : name) EXPECT_FALSE(c >= u'a' && c <= u'z');
  EXPECT_EQ(u"S-1-22-1-1000", host::userSid(1000));
  EXPECT_EQ(u"S-1-22-2-0", host::groupSid(0));
  EXPECT_EQ(host::userSid(geteuid()), host::processUserSid());
  EXPECT_EQ(geteuid() == 0, host::isLocalSystem());
  if (geteuid() != 0) {
    host::setAdminGroup("");
    EXPECT_FALSE(host::isAdministrator());
    host::setAdminGroup(std::to_string(getegid()));  // by name only
  }

  host::WindowsVersion v = host::windowsVersion();
  EXPECT_EQ(6, v.major);
  EXPECT_EQ(1, v.minor);
  EXPECT_EQ(1, v.productType);
  host::WindowsVersion xp;
  xp.major = 5;
  xp.minor = 1;
  host::setWindowsVersion(xp);
  EXPECT_EQ(5, host::windowsVersion().major);
  host::resetWindowsVersion();
  EXPECT_EQ(6, host::windowsVersion().major);

  EXPECT_TRUE(host::processRunning(static_cast<uint32_t>(getpid())));
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status;
  waitpid(child, &status, 0);
  EXPECT_FALSE(host::processRunning(static_cast<uint32_t>(child)));
}

TEST(SystemFactsTest, TempPathIsAWindowsNameWithTrailingBackslash) {
  host::VolumeTable t;
  t.setDrive(u'T', "/tmp");
  host::setVolumes(&t);
  setenv("TMPDIR", "/tmp/x/y", 1);
  EXPECT_EQ(u"T:\\x\\y\\", host::tempPath());
  setenv("TMPDIR", "/tmp", 1);
  EXPECT_EQ(u"T:\\", host::tempPath());
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(u"C:\\var\\tmp\\", host::tempPath());
  unsetenv("TMPDIR");
  host::setVolumes(nullptr);
}

}  // namespace
