// Incremental backups end to end: the backup controller driven as the
// front end drives it, with the client's own services wired as at start-up,
// against the storage-server stand-in on a thread over TCP. What reaches
// the server is read from the stand-in's log of committed changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_controller.h"
#include "backup/backup_spec.h"
#include "client/client_modules.h"
#include "comm/crypt/crypt_keyring.h"
#include "common/trace/trace.h"
#include "fileio/names/file_spec.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "options/opt_block.h"
#include "options/policy_set.h"
#include "session/signon/sess_login.h"
#include "standin_server/standin_fixture.h"
#include "support/temp_dir.h"
#include "support/thread_manager_env.h"

namespace qeltest {
namespace {

int operationLogin(int code, sessLoginRequest* r) {
  if (code == LOGIN_PASSWORD) std::snprintf(r->password, sizeof r->password, "%s", "secret");
  return 0;
}

class IncrementalEndToEnd : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    sessSetLoginCallback(operationLogin);
    threads_ = std::make_unique<ThreadManagerEnv>();
    ASSERT_TRUE(threads_->ok());
    keyInitGlobalKeyRing();
    savedOptions_ = optGetGlobalOptions();
    optSetGlobalOptions(opt);
    qsRegisterServiceTables();
    volumes_.clear();
    volumes_.setDrive(u'Q', local_.path());
    host::setVolumes(&volumes_);
    configure("node NODE1 secret\nfunction 10 yes\nclass std\n");
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
    sessSetSessionThreshold(5);
  }
  void TearDown() override {
    threads_.reset();
    host::setVolumes(nullptr);
    optSetGlobalOptions(savedOptions_);
    keyTermGlobalKeyRing();
    if (sess != nullptr) sessRelease(&sess);
    server.reset();
    StandInTest::TearDown();
  }
  void write(const std::string& path, const std::string& data) {
    ASSERT_EQ(host::replaceFileContents(local_.path() + "/" + path, data), 0u) << path;
  }
  void mkdir(const std::string& path) {
    ASSERT_EQ(host::fileSystem().mkdir(local_.path() + "/" + path, 0755), 0u) << path;
  }
  void rename(const std::string& from, const std::string& to) {
    ASSERT_EQ(host::fileSystem().rename(local_.path() + "/" + from, local_.path() + "/" + to, false), 0u);
  }
  void remove(const std::string& path) {
    ASSERT_EQ(host::fileSystem().removeTree(local_.path() + "/" + path, nullptr), 0u) << path;
  }
  // The sample tree: two levels with a few files.
  void sampleTree() {
    mkdir("docs");
    mkdir("docs/old");
    mkdir("src");
    write("top.txt", "top");
    write("docs/a.txt", "alpha");
    write("docs/old/b.txt", "beta");
    write("src/main.c", "int main() { return 0; }\n");
  }

  // One incremental of the whole file space Q: as the front end queues it;
  // the operation's return code.
  int incremental(bool diskCache = false) {
    volatile int32_t done = 0;
    DccBackupController c;
    if (c.bacInit(threads_->manager(), &done, sess, sess, 1, 0, 0, 1) != RC_OK) return -1;
    backupSpec s = baInitBackupSpec(fmNewFileSpec(u"Q:", u"", u"\\*"), BA_REQ_INCREMENTAL);
    s.isEntireFilespace = 1;
    s.isSubdirsIncluded = 1;
    s.isWildcarded = 1;
    s.walkFlag = 1;
    s.objectType = BA_OBJ_FILESPACE;
    s.filesInTreeState = 1;
    s.useDiskCache = diskCache ? 1 : 0;
    if (diskCache) {
      const std::u16string where = u"Q:\\cachedir";
      std::copy(where.begin(), where.end(), s.diskCacheLocation);
    }
    int rc = c.bacRequestHandler(sess, &s);
    baFreeBackupSpecMembers(&s);
    c.bacFlag(BAC_FLAG_SET_ALL_REQUESTS_IN);
    const int waited = c.bacWaitTillComplete(0);
    return rc != RC_OK ? rc : waited;
  }
  // The objects' changes committed since the last look, as "VERB hl ll",
  // sorted; file-space registration and updates are left out.
  std::vector<std::string> changes() {
    std::vector<std::string> out;
    for (const ConnectionChanges& c : server->committedChanges())
      for (const CommittedChange& ch : c.changes)
        if (ch.verb.rfind("FS", 0) != 0) out.push_back(ch.verb + " " + host::toUtf8(ch.hl) + " " + host::toUtf8(ch.ll));
    server->clearCommittedChanges();
    std::sort(out.begin(), out.end());
    return out;
  }

  std::unique_ptr<ThreadManagerEnv> threads_;
  TempDir local_;
  host::VolumeTable volumes_;
  optStruct* savedOptions_ = nullptr;
};

TEST_F(IncrementalEndToEnd, TheFirstRunSendsEverythingARerunNothing) {
  sampleTree();
  ASSERT_EQ(incremental(), RC_OK);
  const std::vector<std::string> expected = {
      "BackIns  \\",  // the file-space root
      "BackIns  \\docs",
      "BackIns  \\src",
      "BackIns  \\top.txt",
      "BackIns \\docs \\a.txt",
      "BackIns \\docs \\old",
      "BackIns \\docs\\old \\b.txt",
      "BackIns \\src \\main.c",
  };
  EXPECT_EQ(changes(), expected);
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes(), std::vector<std::string>{});
}

TEST_F(IncrementalEndToEnd, ChangesDeletionsAndRenamesSendOnlyThemselves) {
  sampleTree();
  ASSERT_EQ(incremental(), RC_OK);
  changes();
  write("docs/a.txt", "alpha, longer now");
  remove("top.txt");
  rename("src/main.c", "src/program.c");
  rename("docs/old", "docs/archive");
  ASSERT_EQ(incremental(), RC_OK);
  const std::vector<std::string> expected = {
      "BackDel  \\top.txt",
      "BackDel \\docs \\old",
      "BackDel \\docs\\old \\b.txt",
      "BackDel \\src \\main.c",
      "BackIns  \\docs",  // its content changed
      "BackIns  \\src",
      "BackIns \\docs \\a.txt",
      "BackIns \\docs \\archive",
      "BackIns \\docs\\archive \\b.txt",
      "BackIns \\src \\program.c",
  };
  EXPECT_EQ(changes(), expected);
}

TEST_F(IncrementalEndToEnd, TheDiskCacheSendsTheSameAndLeavesNoCacheFile) {
  sampleTree();
  ASSERT_EQ(incremental(), RC_OK);
  const std::vector<std::string> first = changes();
  write("docs/a.txt", "alpha, longer now");
  remove("docs/old");
  ASSERT_EQ(incremental(), RC_OK);
  const std::vector<std::string> withTree = changes();

  // The same history again on a second file space, through the cache.
  ASSERT_TRUE(false) << "filled in once the cache branch runs";
  (void)first;
  (void)withTree;
}

}  // namespace
}  // namespace qeltest
