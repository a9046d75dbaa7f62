// The backup engine end to end: the backup controller driven as the
// front end drives it, with the client's own services wired as at
// start-up, against the storage-server stand-in on a thread over TCP. What
// reaches the server is read from the stand-in's log of committed changes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "backup/control/backup_controller.h"
#include "backup/control/backup_spec.h"
#include "client/client_modules.h"
#include "comm/crypt/crypt_keyring.h"
#include "common/trace/trace.h"
#include "common/trace/trace_file.h"
#include "common/trace/trace_flags.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/file_system.h"
#include "host/mount_table.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "operation/progress/status_block.h"
#include "operation/progress/status_output.h"
#include "options/opt_block.h"
#include "options/policy_set.h"
#include "session/signon/sess_login.h"
#include "standin_server/standin_fixture.h"
#include "support/temp_dir.h"
#include "support/thread_manager_env.h"

namespace qeltest {

// The operation's final counts, as the front end's status output gets them.
class Totals : public DccBStatusOutput {
 public:
  void ccActionComplete(DccStatusBlock* t) override {
    failed = t->failed;
    done = t->done;
    expired = t->committed5;
    snapDiffError = t->snapDiffErrorText != nullptr ? t->snapDiffErrorText : u"";
  }
  int failed = -1, done = -1, expired = -1;
  std::u16string snapDiffError;  // why a snapshot difference could not be used
};

inline int operationLogin(int code, sessLoginRequest* r) {
  if (code == LOGIN_PASSWORD) std::snprintf(r->password, sizeof r->password, "%s", "secret");
  return 0;
}

// Each case runs on a server that keeps the file space's names in UTF-8
// (the default) and on one without that function, where names travel in
// the code page. File space Q: stands for a private local directory.
class BackupEndToEnd : public StandInTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    // QEL_E2E_TRACE=FILE traces a run (the SERVICE flags) into FILE.
    if (const char* t = std::getenv("QEL_E2E_TRACE")) {
      trSetFlagString("SERVICE", 0);
      trSetFileName(t);
      trOpen(t, 0);
      trEnableOutput();
    }
    sessSetLoginCallback(operationLogin);
    threads_ = std::make_unique<ThreadManagerEnv>();
    ASSERT_TRUE(threads_->ok());
    keyInitGlobalKeyRing();
    savedOptions_ = optGetGlobalOptions();
    optSetGlobalOptions(opt);
    qsRegisterServiceTables();
    volumes_.clear();
    volumes_.setDrive(u'Q', local_.path());
    volumes_.setDrive(u'R', cacheDir_.path());  // the disk cache, outside the tree
    host::setVolumes(&volumes_);
    configure(std::string("node NODE1 secret\nnode NODE2 secret\nfunction 10 yes\n"
                          "class std deleted-versions 1 archive 365\n") +
              (GetParam() ? "" : "function 19 no\n") + extraConfig_);
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
    sessSetSessionThreshold(5);
  }
  void TearDown() override {
    threads_.reset();
    host::setMountTablePath("");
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

  // The request queued as the front end queues it, through a controller
  // of its own; the operation's return code. preparation, when given,
  // gets the reason the request's preparation gave back to the front end
  // ("" when none).
  int run(backupSpec* s, std::u16string* preparation = nullptr) {
    volatile int32_t done = 0;
    DccBackupController c;
    if (c.bacInit(threads_->manager(), &done, sess, sess, 1, 0, 0, 1) != RC_OK) return -1;
    totals_ = Totals{};
    c.bacAttachOutput(&totals_, 0, 0, 0);
    if (caseSensitiveFs_) fmSetFSCaseSensitivity(s->fileSpecP, 1);
    int rc = c.bacRequestHandler(sess, s);
    if (preparation != nullptr) *preparation = s->snapDiffReason != nullptr ? s->snapDiffReason : u"";
    baFreeBackupSpecMembers(s);
    c.bacFlag(BAC_FLAG_SET_ALL_REQUESTS_IN);
    const int waited = c.bacWaitTillComplete(1);
    return rc != RC_OK ? rc : waited;
  }
  // A request of that type for the whole file space Q: as the front end
  // builds it.
  static backupSpec wholeQ(int32_t type) {
    backupSpec s = baInitBackupSpec(fmNewFileSpec(u"Q:", u"", u"\\*"), type);
    s.isEntireFilespace = 1;
    s.isSubdirsIncluded = 1;
    s.isWildcarded = 1;
    s.walkFlag = 1;
    s.objectType = BA_OBJ_FILESPACE;
    return s;
  }
  // One incremental of the whole file space Q: as the front end queues it;
  // the operation's return code.
  int incremental(bool diskCache = false) {
    backupSpec s = wholeQ(BA_REQ_INCREMENTAL);
    s.filesInTreeState = 1;
    s.useDiskCache = diskCache ? 1 : 0;
    if (diskCache) {
      const std::u16string where = u"R:";
      std::copy(where.begin(), where.end(), s.diskCacheLocation);
    }
    return run(&s);
  }
  // One snapshot-difference backup of the whole file space Q: as the front
  // end queues it; the operation's return code.
  int snapDiff(std::u16string* preparation = nullptr) {
    backupSpec s = wholeQ(BA_REQ_SNAPDIFF);
    s.useJournal = 0;
    return run(&s, preparation);
  }
  // A fresh server on the same inventory with more configuration lines,
  // the node signed on to it.
  void restartServer(const std::string& more, const char16_t* node) {
    if (sess != nullptr) sessRelease(&sess);
    server.reset();
    configure(std::string("node NODE1 secret\nnode NODE2 secret\nfunction 10 yes\n"
                          "class std deleted-versions 1 archive 365\n") +
              (GetParam() ? "" : "function 19 no\n") + more);
    startServer();
    ASSERT_EQ(0, signOn(node, "secret"));
    ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
  }
  // The objects' changes committed since the last look, as "VERB hl ll",
  // sorted; file-space registration and updates are left out.
  std::vector<std::string> changes() {
    std::vector<std::string> out;
    for (const qelserver::ConnectionChanges& c : server->committedChanges())
      for (const qelserver::CommittedChange& ch : c.changes)
        if (ch.verb.rfind("FS", 0) != 0) out.push_back(ch.verb + " " + host::toUtf8(ch.hl) + " " + host::toUtf8(ch.ll));
    server->clearCommittedChanges();
    std::sort(out.begin(), out.end());
    return out;
  }

  const std::string& localPath() const { return local_.path(); }

  // A mount table that says the file space's directory is a volume of
  // fsType of its own (at its real device number), so that the file layer
  // takes it for one (a file system that folds case, say); TearDown puts
  // the kernel's table back.
  void pretendVolume(const std::string& fsType) {
    struct stat st {};
    ASSERT_EQ(0, ::stat(local_.path().c_str(), &st));
    mountTable_.write("mountinfo", "900 1 " + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) +
                                       " / " + local_.path() + " rw - " + fsType + " /dev/qelpretend rw\n");
    host::setMountTablePath(mountTable_.file("mountinfo"));
  }

  Totals totals_;
  bool caseSensitiveFs_ = false;  // the requests' file space keeps names as they are
  std::string extraConfig_;
  std::unique_ptr<ThreadManagerEnv> threads_;
  TempDir local_;
  TempDir cacheDir_;
  TempDir mountTable_;
  host::VolumeTable volumes_;
  optStruct* savedOptions_ = nullptr;
};

}  // namespace qeltest
