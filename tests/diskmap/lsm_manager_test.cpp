// The repository manager: the files after create and commit, container
// ids, the criteria of inquire and get, the lock between threads and
// processes on the manual clock, a crash in each commit, and the recovery
// of a lost state file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>

#include "common/string/str_funcs.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "diskmap/lsm_manager.h"
#include "support/faulty_file_system.h"
#include "host/utf.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace {

// The prefix equals the last element of the repository path, and every manager in these tests, the
// child process's included, opens with it.
const LsmText kPrefix = u"LSM_REP_LOG_VOL_SNAP";

// Pads a state record with its unset fields. A record has 38 fields, and property n stands at
// position n: three leading fields, six dashes, property 10 and dashes(28) make 3 + 6 + 1 + 28 =
// 38.
std::string dashes(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += " -";
  return s;
}

// The temporary directory exists from the start but the repository directory inside it does not,
// so a test can watch its creation.
struct Repo {
  qeltest::TempDir dir;
  LsmText path() const { return host::toUtf16(dir.file("LSM_REP_LOG_VOL_SNAP")); }
  std::string file(const char* name) const { return "LSM_REP_LOG_VOL_SNAP/" + std::string(name); }
  std::string read(const char* name) const { return dir.read(file(name)); }
  // Creates the repository only when initialize reports the directory missing. Any other failure
  // goes back to the caller unchanged and nothing is created over it.
  int open(CLsmLunManager* m) {
    int rc = m->lsmInitialize(path(), nullptr, nullptr, &kPrefix);
    return rc == RC_LSM_NO_DIRECTORY ? m->lsmCreate(path(), nullptr, nullptr, &kPrefix) : rc;
  }
};

// The zeroed node has a null next, so it is already a complete list of one pair, with its size
// fields at zero. The caller frees it with FreeSnapList.
qlnSnapVolumeList_t* pair(const char16_t* src, const char16_t* tgt) {
  auto* n = static_cast<qlnSnapVolumeList_t*>(MEM_CALLOC(1, sizeof(qlnSnapVolumeList_t)));
  n->srcVolName = StrDup(src);
  n->tgtVolName = StrDup(tgt);
  return n;
}

// Adds a container in use with property 10 set and commits; its id.
LsmText addBackup(CLsmLunManager& m, const char16_t* src, const char16_t* tgt, const char16_t* name) {
  // The lock is taken here, so a caller must not hold it already: a second lock from the same
  // thread is answered with busy.
  EXPECT_EQ(m.lsmLockLocalRepository(600), 0);
  qlnSnapVolumeList_t* vols = pair(src, tgt);
  LsmText id;
  // The caller's list is freed right after this call, yet the pair still reaches MatchingList at
  // the commit, so the container does not depend on vols staying alive.
  CDataContainer* dc = m.lsmCreateDataContainer(vols, u"VSSDC_", &id);
  FreeSnapList(vols, 1);
  EXPECT_NE(dc, nullptr);
  const LsmText v10 = name;
  // A failed EXPECT does not stop the function. The check avoids using a null container, and the
  // commit and unlock below still run, so the lock is not left held for the rest of the test.
  if (dc != nullptr) {
    // This fills the second field of the state record, which is why the id stands there twice, as
    // in "TARGET_SET: VSSDC_1 VSSDC_1 2".
    dc->setGlobalUniqueID(&id);
    dc->setProperty(10, &v10);
    EXPECT_EQ(m.lsmSaveDataContainer(dc), 0);  // dc is gone now
  }
  EXPECT_EQ(m.lsmCommit(), 0);
  EXPECT_EQ(m.lsmUnlockLocalRepository(), 0);
  return id;
}

// The state file of a repository without containers: the topic's frame and its comment, with no
// TARGET_SET record. It is expected both in the new file and in the copy the first commit leaves.
const char kEmptyState[] =
    ">>> TARGET_SETS_STATE\r\n"
    "# \" each record describes the state of a target volumes set\"\r\n"
    "<<< TARGET_SETS_STATE\r\n";

// One repository is carried through create, commits, a destroy, reuse of an id and a second
// manager. Each stage builds on the files the one before it left, so the steps cannot be
// reordered.
TEST(LsmManager, FilesAfterCreateAndCommitAndNewIds) {
  Repo r;
  CLsmLunManager m;
  EXPECT_EQ(m.lsmInitialize(r.path(), nullptr, nullptr, &kPrefix), RC_LSM_NO_DIRECTORY);
  struct stat st {};
  EXPECT_NE(::stat(r.dir.file("LSM_REP_LOG_VOL_SNAP").c_str(), &st), 0);  // nothing made
  ASSERT_EQ(m.lsmCreate(r.path(), nullptr, nullptr, &kPrefix), 0);
  EXPECT_EQ(r.read("TargetSetsState"), kEmptyState);
  // The matching list has one topic per container and no outer frame, so without containers it is
  // an empty file.
  EXPECT_EQ(r.read("MatchingList"), "");
  CLsmLunManager again;
  // Create refuses an existing directory, even from a manager that did not make it, so it cannot
  // replace a repository in use.
  EXPECT_EQ(again.lsmCreate(r.path(), nullptr, nullptr, &kPrefix), RC_LSM_DIRECTORY_EXISTS);

  EXPECT_EQ(addBackup(m, u"C:", u"\\\\?\\GLOBALROOT\\snap1", u"C:\\My Files"), u"VSSDC_1");
  // A commit keeps the content it replaces under the .sav name. After the first commit that is the
  // state written by create.
  EXPECT_EQ(r.read("TargetSetsState.sav"), kEmptyState);
  // The name contains a space and is therefore written in quotes; the plain value y further down
  // is written without them.
  EXPECT_EQ(r.read("TargetSetsState"),
            ">>> TARGET_SETS_STATE\r\n"
            "# \" each record describes the state of a target volumes set\"\r\n"
            "TARGET_SET: VSSDC_1 VSSDC_1 2 - - - - - - \"C:\\My Files\"" + dashes(28) + "\r\n"
            "<<< TARGET_SETS_STATE\r\n");
  // The topic is named by the container id. The record puts the target before the source, the
  // reverse of the argument order of pair.
  EXPECT_EQ(r.read("MatchingList"),
            ">>> VSSDC_1\r\n"
            "# \" each record represent a target-source relationship\"\r\n"
            "TARGET_VOLUME \\\\?\\GLOBALROOT\\snap1 C: - -\r\n"
            "<<< VSSDC_1\r\n");

  EXPECT_EQ(addBackup(m, u"D:", u"snap2", u"x"), u"VSSDC_2");
  EXPECT_EQ(addBackup(m, u"E:", u"snap3", u"y"), u"VSSDC_3");
  ASSERT_EQ(m.lsmLockLocalRepository(600), 0);
  const LsmText two = u"VSSDC_2";
  EXPECT_EQ(m.lsmDestroyDataContainer(&two), 0);
  const LsmText unknown = u"VSSDC_9";
  // An unknown id is no error, so a return of 0 does not prove that a container was removed. Only
  // the null id is refused.
  EXPECT_EQ(m.lsmDestroyDataContainer(&unknown), 0);
  EXPECT_EQ(m.lsmDestroyDataContainer(nullptr), RC_LSM_WRITE_FAILED);
  // Read after the destroys but before the commit, because this is the content the commit has to
  // preserve in MatchingList.sav.
  const std::string matchingBefore = r.read("MatchingList");
  ASSERT_EQ(m.lsmCommit(), 0);
  ASSERT_EQ(m.lsmUnlockLocalRepository(), 0);
  // Both files are made anew from the remaining containers, comments
  // included, and every property written again.
  EXPECT_EQ(r.read("TargetSetsState"),
            ">>> TARGET_SETS_STATE\r\n"
            "# \" each record describes the state of a target volumes set\"\r\n"
            "TARGET_SET: VSSDC_1 VSSDC_1 2 - - - - - - \"C:\\My Files\"" + dashes(28) + "\r\n"
            "TARGET_SET: VSSDC_3 VSSDC_3 2 - - - - - - y" + dashes(28) + "\r\n"
            "<<< TARGET_SETS_STATE\r\n");
  EXPECT_EQ(r.read("MatchingList"),
            ">>> VSSDC_1\r\n"
            "# \" each record represent a target-source relationship\"\r\n"
            "TARGET_VOLUME \\\\?\\GLOBALROOT\\snap1 C: - -\r\n"
            "<<< VSSDC_1\r\n"
            ">>> VSSDC_3\r\n"
            "# \" each record represent a target-source relationship\"\r\n"
            "TARGET_VOLUME snap3 E: - -\r\n"
            "<<< VSSDC_3\r\n");
  EXPECT_EQ(r.read("MatchingList.sav"), matchingBefore);
  // Ids are reused: with 1 and 3 taken the gap at 2 is filled first, and with 1, 2 and 3 taken the
  // next one is 4. An id therefore names a container only as long as that container exists.
  EXPECT_EQ(addBackup(m, u"F:", u"snap4", u"z"), u"VSSDC_2");  // the smallest free number
  EXPECT_EQ(addBackup(m, u"G:", u"snap5", u"z"), u"VSSDC_4");

  // A second manager sees the committed containers, and a save moves one
  // to the end of the list.
  CLsmLunManager other;
  ASSERT_EQ(other.lsmInitialize(r.path(), nullptr, nullptr, &kPrefix), 0);
  ASSERT_EQ(other.lsmLockLocalRepository(600), 0);
  std::vector<std::string> ids;
  for (auto& dc : other.containers()) ids.push_back(host::toUtf8(dc->getId()));
  // The order is that of the saves and not of the numbers: the reused VSSDC_2 was added after
  // VSSDC_3 and stands behind it.
  EXPECT_EQ(ids, (std::vector<std::string>{"VSSDC_1", "VSSDC_3", "VSSDC_2", "VSSDC_4"}));
  std::unique_ptr<CDataContainer> first;
  const LsmText id1 = u"VSSDC_1";
  // The entry with id -1 ends the list. The criteria hold pointers to the values, so id1 has to
  // outlive the calls that use them.
  LsmCriteria byId{{LM_DC_ID, &id1}, {-1, nullptr}};
  ASSERT_EQ(other.lsmGetDataContainer(&byId, &first, LSM_DC_IN_USE, 0), 0);
  // The release is given the copy that get returned, but it changes the manager's own list:
  // VSSDC_1 moves to the end and becomes available.
  EXPECT_EQ(other.lsmReleaseDataContainer(first.get()), 0);
  EXPECT_EQ(other.containers().back()->getId(), u"VSSDC_1");
  EXPECT_EQ(other.containers().back()->getDcState(), LSM_DC_AVAILABLE);
  EXPECT_EQ(other.lsmUnlockLocalRepository(), 0);  // not committed: lost at the next lock
  // Taking the lock loads the containers from the files again, so VSSDC_1 is back at the front and
  // in use.
  ASSERT_EQ(other.lsmLockLocalRepository(600), 0);
  EXPECT_EQ(other.containers().front()->getDcState(), LSM_DC_IN_USE);
  EXPECT_EQ(other.lsmUnlockLocalRepository(), 0);
}

// The two containers differ in property 10 only by case, which separates inquire, comparing
// without case, from get, comparing exactly. NODE_A gives two copies from inquire but no match
// from get.
TEST(LsmManager, CriteriaOfInquireAndGet) {
  Repo r;
  CLsmLunManager m;
  ASSERT_EQ(r.open(&m), 0);
  addBackup(m, u"C:", u"s1", u"Node_A");
  addBackup(m, u"D:", u"s2", u"node_a");
  ASSERT_EQ(m.lsmLockLocalRepository(600), 0);
  struct Case {
    const char* what;
    int id;
    const char16_t* value;
    int inquired;     // copies from inquire (in use, no case)
    int getInUse;     // get in use: 0 or 113
    int getAvailable;
  } cases[] = {
      {"case differs", 10, u"NODE_A", 2, RC_LSM_NO_MATCH, RC_LSM_NO_MATCH},
      {"exact", 10, u"Node_A", 2, 0, RC_LSM_NO_MATCH},
      {"empty property matches - in inquire only", 11, u"-", 2, RC_LSM_NO_MATCH, RC_LSM_NO_MATCH},
      {"other value", 10, u"B", 0, RC_LSM_NO_MATCH, RC_LSM_NO_MATCH},
      {"state criterion", 3, u"2", 2, 0, RC_LSM_NO_MATCH},
  };
  for (const Case& c : cases) {
    const LsmText value = c.value;
    LsmCriteria crit{{c.id, &value}, {-1, nullptr}};
    LsmContainerCopies copies;
    // Inquire returns 0 even when nothing matches, as for the value B, and the empty result tells
    // the caller so. Get reports the same situation as RC_LSM_NO_MATCH.
    EXPECT_EQ(m.lsmInquireDataContainers(&crit, &copies), 0) << c.what;
    EXPECT_EQ(static_cast<int>(copies.size()), c.inquired) << c.what;
    std::unique_ptr<CDataContainer> got;
    EXPECT_EQ(m.lsmGetDataContainer(&crit, &got, LSM_DC_IN_USE, 1), c.getInUse) << c.what;
    EXPECT_EQ(m.lsmGetDataContainer(&crit, &got, LSM_DC_AVAILABLE, 1), c.getAvailable) << c.what;
  }
  LsmContainerCopies all;
  // Null criteria select without any condition, so both containers come back.
  EXPECT_EQ(m.lsmInquireDataContainers(nullptr, &all), 0);
  EXPECT_EQ(all.size(), 2u);
  std::unique_ptr<CDataContainer> none;
  EXPECT_EQ(m.lsmFindDataContainer(all.front().get(), nullptr, &none, 0), RC_LSM_NO_MATCH);
  EXPECT_EQ(m.lsmUnlockLocalRepository(), 0);

  // A manager that was never opened answers each call in its own way. Destroy with a null id gives
  // RC_LSM_FILE_OP_FAILED here, where an open manager gives RC_LSM_WRITE_FAILED, and unlock
  // succeeds without a lock.
  CLsmLunManager closed;
  EXPECT_EQ(closed.lsmInquireDataContainers(nullptr, &all), RC_LSM_NOT_INITIALISED);
  EXPECT_EQ(closed.lsmDestroyDataContainer(nullptr), RC_LSM_FILE_OP_FAILED);
  EXPECT_EQ(closed.lsmUnlockLocalRepository(), 0);
}

TEST(LsmManager, SameThreadLocksTwiceGetsBusyAndTheLockFileIsOwnerOnly) {
  Repo r;
  qeltest::ManualClock clock;
  CLsmLunManager m;
  ASSERT_EQ(r.open(&m), 0);
  ASSERT_EQ(m.lsmLockLocalRepository(600), 0);
  // The waiting thread would itself be the holder, so no number of waits could free the lock. The
  // limit of 600 is not used at all.
  EXPECT_EQ(m.lsmLockLocalRepository(600), RC_LSM_LOCK_BUSY);
  EXPECT_EQ(clock.sleptMicros(), 0u);  // answered at once
  struct stat st {};
  ASSERT_EQ(::stat(m.lockFilePath().c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(m.lsmUnlockLocalRepository(), 0);
  // A second unlock is accepted and does no harm; the lock can be taken again afterwards.
  EXPECT_EQ(m.lsmUnlockLocalRepository(), 0);
  ASSERT_EQ(m.lsmLockLocalRepository(600), 0);  // free again
  EXPECT_EQ(m.lsmUnlockLocalRepository(), 0);
}

// A clock whose gate-th sleep holds the sleeping thread until the test
// opens the gate (0: never holds).
class GatedClock : public qeltest::ManualClock {
 public:
  explicit GatedClock(uint32_t gate) : gate_(gate) {}
  void sleepMicros(uint64_t micros) override {
    // The sleep is recorded before the thread is held, so the held sleep counts too: with gate 3
    // the total is three seconds.
    qeltest::ManualClock::sleepMicros(micros);
    if (++count_ != gate_) return;
    std::unique_lock<std::mutex> g(mu_);
    reached_ = true;
    cv_.notify_all();
    // Waiting gives up the mutex, which lets waitReached and open take it. The condition on open_
    // guards against spurious wakeups.
    cv_.wait(g, [this] { return open_; });
  }
  // The flag stays set once reached, so this returns at once if the sleeping thread arrived first.
  void waitReached() {
    std::unique_lock<std::mutex> g(mu_);
    cv_.wait(g, [this] { return reached_; });
  }
  // The holder must unlock before calling this; otherwise the freed thread could find the lock
  // still taken and sleep once more, which would change the count.
  void open() {
    std::lock_guard<std::mutex> g(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  const uint32_t gate_;
  // Atomic because sleepMicros increments it before taking the mutex. The two flags below are read
  // and written under the mutex.
  std::atomic<uint32_t> count_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool reached_ = false, open_ = false;
};

// Another thread of the process waits for the holder in one-second steps
// within its own limit, instead of without limit on the process mutex.
TEST(LsmManager, AnotherThreadWaitsInStepsWithinItsLimit) {
  Repo r;
  CLsmLunManager m;
  ASSERT_EQ(r.open(&m), 0);
  struct Case {
    int maxWaits;
    uint32_t gate;  // the sleep after which the holder unlocks (0: never)
    int rc;
    uint64_t sleptSeconds;
  } cases[] = {{600, 3, 0, 3}, {4, 0, RC_LSM_LOCK_BUSY, 4}};
  // In the first case the waiter sleeps three times, the holder unlocks during the third sleep,
  // and the next attempt succeeds. In the second it uses up its four waits and gets busy after
  // four seconds.
  for (const Case& c : cases) {
    GatedClock clock(c.gate);
    ASSERT_EQ(m.lsmLockLocalRepository(600), 0);
    // Written by the other thread and read only after join, so it needs no lock of its own.
    int rc = -1;
    std::thread other([&] {
      rc = m.lsmLockLocalRepository(c.maxWaits);
      if (rc == 0) {
        EXPECT_EQ(m.lsmUnlockLocalRepository(), 0);
      }
    });
    if (c.gate != 0) {
      clock.waitReached();
      EXPECT_EQ(m.lsmUnlockLocalRepository(), 0);
      clock.open();
      other.join();
    } else {
      // Joining comes first here: the lock must stay held until the waiter has given up, or the
      // wait would not run to its limit.
      other.join();
      EXPECT_EQ(m.lsmUnlockLocalRepository(), 0);
    }
    EXPECT_EQ(rc, c.rc) << c.maxWaits;
    EXPECT_EQ(clock.sleptMicros() / 1000000, c.sleptSeconds) << c.maxWaits;
  }
}

// The child process locks the repository while the parent holds it. At its
// release-th attempt it asks the parent to unlock first (0: never). Its
// exit code: the lock's return code; the seconds it slept go up the pipe.
int childLock(const std::string& dirPath, int maxWaits, uint32_t release, int toParent, int fromParent) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int rc;
  // Declared outside the block because the clock and the faulty file system are destroyed at its
  // end, before the result is sent.
  uint64_t slept;
  {
    qeltest::ManualClock clock;
    qeltest::FaultyFileSystem faulty;
    if (release != 0) {
      // The hook runs just before the given lock attempt and blocks until the parent has answered.
      // With release 4, three attempts fail with a one-second sleep after each, and the fourth
      // finds the lock free: three seconds slept.
      faulty.beforeCall(qeltest::FsOp::kLock, release, [&] {
        char c = 'u';
        if (write(toParent, &c, 1) != 1 || read(fromParent, &c, 1) != 1) _exit(99);
      });
    }
    CLsmLunManager m;
    rc = m.lsmInitialize(host::toUtf16(dirPath), nullptr, nullptr, &kPrefix);
    if (rc == 0) rc = m.lsmLockLocalRepository(maxWaits);
    slept = clock.sleptMicros() / 1000000;
    if (rc == 0) m.lsmUnlockLocalRepository();
  }
  // The seconds travel as a single byte, enough for the 3 and 5 expected. The exit status also
  // keeps only its low 8 bits, and 98 and 99 there mean that the pipe failed.
  char s = static_cast<char>(slept);
  if (write(toParent, &s, 1) != 1) _exit(98);
  _exit(rc);
}

TEST(LsmManager, TwoProcessesWaitInSecondStepsUpToTheLimit) {
  Repo r;
  CLsmLunManager m;
  ASSERT_EQ(r.open(&m), 0);
  const std::string path = r.dir.file("LSM_REP_LOG_VOL_SNAP");
  struct Case {
    int maxWaits;
    uint32_t release;  // the lock attempt before which the parent unlocks
    int rc;
    int slept;
  } cases[] = {{600, 4, 0, 3}, {5, 0, RC_LSM_LOCK_BUSY, 5}};
  for (const Case& c : cases) {
    ASSERT_EQ(m.lsmLockLocalRepository(600), 0);
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    pid_t pid = childLock(path, c.maxWaits, c.release, up[1], down[0]);
    char got = 0;
    // The first byte has two meanings: the request 'u' when a release is planned, otherwise
    // already the seconds slept.
    ASSERT_EQ(read(up[0], &got, 1), 1);
    if (c.release != 0) {
      EXPECT_EQ(got, 'u');
      EXPECT_EQ(m.lsmUnlockLocalRepository(), 0);
      char go = 'g';
      ASSERT_EQ(write(down[1], &go, 1), 1);
      // The second byte replaces the request in got, so the comparison after the exit sees the
      // seconds in both cases.
      ASSERT_EQ(read(up[0], &got, 1), 1);
    } else {
      // The child has reported by now, so the lock was held through all five of its waits.
      EXPECT_EQ(m.lsmUnlockLocalRepository(), 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.rc);
    EXPECT_EQ(got, c.slept);
    for (int fd : {up[0], up[1], down[0], down[1]}) close(fd);
  }
}

// A crash at any step of a commit leaves each file whole: its content
// before the commit or after it.
TEST(LsmManager, CrashInACommitLeavesEveryFileOldOrNew) {
  const char* names[] = {"TargetSetsState", "MatchingList", "TargetSetsState.sav", "MatchingList.sav"};
  // Leaves the lock held and VSSDC_1 destroyed but not committed, so that the commit under test
  // has something to change in the files.
  auto scenario = [&](Repo& r, CLsmLunManager& m) {
    EXPECT_EQ(r.open(&m), 0);
    addBackup(m, u"C:", u"s1", u"a");
    addBackup(m, u"D:", u"s2", u"b");
    EXPECT_EQ(m.lsmLockLocalRepository(600), 0);
    const LsmText one = u"VSSDC_1";
    m.lsmDestroyDataContainer(&one);
  };
  // Taken from one undisturbed run and compared with runs in other directories. This works because
  // the scenario writes the same bytes each time, with no directory path among them.
  std::map<std::string, std::string> before, after;
  {
    Repo r;
    CLsmLunManager m;
    scenario(r, m);
    for (const char* n : names) before[n] = r.read(n);
    ASSERT_EQ(m.lsmCommit(), 0);
    for (const char* n : names) after[n] = r.read(n);
    m.lsmUnlockLocalRepository();
  }
  const qeltest::FsOp ops[] = {qeltest::FsOp::kOpen, qeltest::FsOp::kWrite, qeltest::FsOp::kSync,
                               qeltest::FsOp::kRename, qeltest::FsOp::kSyncDir, qeltest::FsOp::kLink};
  for (qeltest::FsOp op : ops) {
    for (uint32_t nth = 1; nth <= 8; ++nth) {
      Repo r;
      CLsmLunManager m;
      scenario(r, m);
      int rc;
      {
        // Put in place only around the commit, so the scenario before it and the reads after it
        // are not disturbed.
        qeltest::FaultyFileSystem faulty;
        faulty.crashAt(op, nth);
        rc = m.lsmCommit();
        // When a commit makes fewer than nth calls of a kind, the crash does not occur and the
        // commit succeeds, so both results are allowed.
        EXPECT_TRUE(rc == 0 || rc == RC_LSM_WRITE_FAILED);
      }
      for (const char* n : names) {
        std::string now = r.read(n);
        // Each file is judged alone: a new state file beside an old matching list is accepted, but
        // not a file that is partly written.
        EXPECT_TRUE(now == before[n] || now == after[n]) << n << " op " << int(op) << " nth " << nth;
      }
      m.lsmUnlockLocalRepository();
      CLsmLunManager reader;  // and the repository opens again
      EXPECT_EQ(reader.lsmInitialize(r.path(), nullptr, nullptr, &kPrefix), 0);
    }
  }
}

TEST(LsmManager, LostStateFileComesFromItsCopyOrIsRebuiltWithoutLosingTheMatchingList) {
  Repo r;
  CLsmLunManager m;
  ASSERT_EQ(r.open(&m), 0);
  addBackup(m, u"C:", u"s1", u"a");
  addBackup(m, u"D:", u"s2", u"b");  // the copy now holds VSSDC_1
  const std::string matching = r.read("MatchingList");
  ASSERT_EQ(::unlink(r.dir.file(r.file("TargetSetsState")).c_str()), 0);

  // The manager was open before the file vanished; the loss is noticed here because locking reads
  // the files again.
  ASSERT_EQ(m.lsmLockLocalRepository(600), 0);
  // VSSDC_1 comes from the copy, while VSSDC_2 is known only from its topic in the matching list.
  ASSERT_EQ(m.containers().size(), 2u);
  EXPECT_EQ(m.containers().front()->getDcState(), LSM_DC_IN_USE);  // from the copy
  const LsmText* v = nullptr;
  m.containers().front()->getProperty(10, &v);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, u"a");
  // The copy is one commit old: VSSDC_2's record is a new one, so nobody
  // may delete backups on the strength of this load.
  EXPECT_TRUE(m.lsmWasReinitialised());
  EXPECT_EQ(m.lsmUnlockLocalRepository(), 0);

  // The unlock above wrote no state file, so with the copy gone as well only the matching list is
  // left to rebuild from.
  ASSERT_EQ(::unlink(r.dir.file(r.file("TargetSetsState.sav")).c_str()), 0);
  CLsmLunManager fresh;
  ASSERT_EQ(fresh.lsmInitialize(r.path(), nullptr, nullptr, &kPrefix), 0);
  ASSERT_EQ(fresh.lsmLockLocalRepository(600), 0);
  EXPECT_TRUE(fresh.lsmWasReinitialised());
  ASSERT_EQ(fresh.containers().size(), 2u);
  EXPECT_EQ(LsmText(fresh.containers().back()->getMatchingList()->srcVolName), u"D:");
  EXPECT_EQ(r.read("MatchingList"), matching);  // nothing written over it
  ASSERT_EQ(fresh.lsmCommit(), 0);
  EXPECT_NE(r.read("MatchingList").find("TARGET_VOLUME s2 D:"), std::string::npos);
  EXPECT_EQ(fresh.lsmUnlockLocalRepository(), 0);
}

// The property 10 values of every container a new manager loads.
std::set<std::string> backupNames(Repo& r) {
  CLsmLunManager m;
  std::set<std::string> names;
  EXPECT_EQ(m.lsmInitialize(r.path(), nullptr, nullptr, &kPrefix), 0);
  EXPECT_EQ(m.lsmLockLocalRepository(600), 0);
  for (const auto& dc : m.containers()) {
    const LsmText* v = nullptr;
    dc->getProperty(10, &v);
    names.insert(v != nullptr ? host::toUtf8(*v) : "");
  }
  EXPECT_EQ(m.lsmUnlockLocalRepository(), 0);
  return names;
}

TEST(LsmManager, LostMatchingListKeepsEveryContainerOfTheStateFile) {
  // The matching list lost alone (its copy lacks the newest container), or
  // with its copy.
  for (bool copyToo : {false, true}) {
    SCOPED_TRACE(copyToo ? "no copy either" : "the copy is one commit old");
    Repo r;
    {
      // This manager ends with the block, before the files are removed, so the one opened later
      // can know the containers only from disk.
      CLsmLunManager m;
      ASSERT_EQ(r.open(&m), 0);
      addBackup(m, u"C:", u"s1", u"a");
      addBackup(m, u"D:", u"s2", u"b");
    }
    ASSERT_EQ(::unlink(r.dir.file(r.file("MatchingList")).c_str()), 0);
    if (copyToo) {
      ASSERT_EQ(::unlink(r.dir.file(r.file("MatchingList.sav")).c_str()), 0);
    }

    CLsmLunManager m;
    ASSERT_EQ(m.lsmInitialize(r.path(), nullptr, nullptr, &kPrefix), 0);
    ASSERT_EQ(m.lsmLockLocalRepository(600), 0);
    EXPECT_TRUE(m.lsmWasReinitialised());
    ASSERT_EQ(m.containers().size(), 2u);
    for (const auto& dc : m.containers()) {
      // A container whose pairs are lost must stay in use. As available it could be given to
      // another source while its backup still exists.
      EXPECT_EQ(dc->getDcState(), LSM_DC_IN_USE) << host::toUtf8(dc->getId());
    }
    EXPECT_EQ(m.lsmUnlockLocalRepository(), 0);
    // The next backup and its commit keep the two before it.
    addBackup(m, u"E:", u"s3", u"c");
    // Had the load dropped VSSDC_2, the commit of the third backup would have written both files
    // without it, and b would be missing here.
    EXPECT_EQ(backupNames(r), (std::set<std::string>{"a", "b", "c"}));
  }
}

TEST(LsmManager, ValueALineCannotHoldFailsTheCommitAndWritesNothing) {
  Repo r;
  CLsmLunManager m;
  ASSERT_EQ(r.open(&m), 0);
  addBackup(m, u"C:", u"s1", u"a");
  const std::string state = r.read("TargetSetsState"), matching = r.read("MatchingList");
  // The first value would start a second TARGET_SET record on a line of its own. The second has
  // both spaces and quotes, so putting it in quotes would not show where it ends.
  for (const char16_t* bad : {u"name\nTARGET_SET: forged", u"my\" disk\" x"}) {
    ASSERT_EQ(m.lsmLockLocalRepository(600), 0);
    LsmText id;
    CDataContainer* dc = m.lsmCreateDataContainer(nullptr, u"VSSDC_", &id);
    ASSERT_NE(dc, nullptr);
    // Property 11 is valid and follows the bad one, which shows that a later good value does not
    // hide the earlier failure.
    const LsmText v10 = bad, v11 = u"after";
    dc->setProperty(10, &v10);
    dc->setProperty(11, &v11);
    ASSERT_EQ(m.lsmSaveDataContainer(dc), 0);
    EXPECT_EQ(m.lsmCommit(), RC_LSM_RECORD_FAILED);
    // The rejected container is still in memory here, but the next lock loads from the files, so
    // the second value starts from the single good backup.
    EXPECT_EQ(m.lsmUnlockLocalRepository(), 0);
    EXPECT_EQ(r.read("TargetSetsState"), state);
    EXPECT_EQ(r.read("MatchingList"), matching);
  }
  EXPECT_EQ(backupNames(r), (std::set<std::string>{"a"}));
}

}  // namespace
