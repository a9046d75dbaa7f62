// Incremental backups end to end: the backup controller driven as the
// front end drives it, with the client's own services wired as at start-up,
// against the storage-server stand-in on a thread over TCP. What reaches
// the server is read from the stand-in's log of committed changes. The
// journal-based incremental runs against the fake journal service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_controller.h"
#include "backup/backup_spec.h"
#include "backup/fs_update.h"
#include "backup/jnl_conn.h"
#include "backup/jnl_format.h"
#include "backup/status_block.h"
#include "backup/status_output.h"
#include "client/client_modules.h"
#include "comm/crypt/crypt_keyring.h"
#include "common/trace/trace.h"
#include "common/trace/trace_file.h"
#include "common/trace/trace_flags.h"
#include "fileio/names/file_spec.h"
#include "host/file_system.h"
#include "host/posix_acl.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "options/ie_list.h"
#include "options/opt_block.h"
#include "options/policy_set.h"
#include "session/signon/sess_login.h"
#include "standin_server/standin_fixture.h"
#include "support/faulty_file_system.h"
#include "support/peers/fake_journal_service.h"
#include "support/peers/message_capture.h"
#include "support/temp_dir.h"
#include "support/thread_manager_env.h"

namespace qeltest {
namespace {

// The operation's final counts, as the front end's status output gets them.
class Totals : public DccBStatusOutput {
 public:
  void ccActionComplete(DccStatusBlock* t) override {
    failed = t->failed;
    done = t->done;
    expired = t->committed5;
  }
  int failed = -1, done = -1, expired = -1;
};

int operationLogin(int code, sessLoginRequest* r) {
  if (code == LOGIN_PASSWORD) std::snprintf(r->password, sizeof r->password, "%s", "secret");
  return 0;
}

// Each case runs on a server that keeps the file space's names in UTF-8
// (the default) and on one without that function, where names travel in
// the code page.
class IncrementalEndToEnd : public StandInTest, public ::testing::WithParamInterface<bool> {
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
                          "class std deleted-versions 1\n") +
              (GetParam() ? "" : "function 19 no\n") + extraConfig_);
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
    totals_ = Totals{};
    c.bacAttachOutput(&totals_, 0, 0, 0);
    backupSpec s = baInitBackupSpec(fmNewFileSpec(u"Q:", u"", u"\\*"), BA_REQ_INCREMENTAL);
    s.isEntireFilespace = 1;
    s.isSubdirsIncluded = 1;
    s.isWildcarded = 1;
    s.walkFlag = 1;
    s.objectType = BA_OBJ_FILESPACE;
    s.filesInTreeState = 1;
    s.useDiskCache = diskCache ? 1 : 0;
    if (diskCache) {
      const std::u16string where = u"R:";
      std::copy(where.begin(), where.end(), s.diskCacheLocation);
    }
    int rc = c.bacRequestHandler(sess, &s);
    baFreeBackupSpecMembers(&s);
    c.bacFlag(BAC_FLAG_SET_ALL_REQUESTS_IN);
    const int waited = c.bacWaitTillComplete(1);
    return rc != RC_OK ? rc : waited;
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

  // A fresh server on the same inventory with more configuration lines,
  // the node signed on to it.
  void restartServer(const std::string& more, const char16_t* node) {
    if (sess != nullptr) sessRelease(&sess);
    server.reset();
    configure(std::string("node NODE1 secret\nnode NODE2 secret\nfunction 10 yes\n"
                          "class std deleted-versions 1\n") +
              (GetParam() ? "" : "function 19 no\n") + more);
    startServer();
    ASSERT_EQ(0, signOn(node, "secret"));
    ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
  }

  Totals totals_;
  std::string extraConfig_;
  std::unique_ptr<ThreadManagerEnv> threads_;
  TempDir local_;
  TempDir cacheDir_;
  host::VolumeTable volumes_;
  optStruct* savedOptions_ = nullptr;
};

TEST_P(IncrementalEndToEnd, TheFirstRunSendsEverythingARerunNothing) {
  sampleTree();
  ASSERT_EQ(incremental(), RC_OK);
  const std::vector<std::string> expected = {
      "BackIns \\ ",  // the file-space root
      "BackIns \\ DOCS",
      "BackIns \\ SRC",
      "BackIns \\ TOP.TXT",
      "BackIns \\DOCS\\ A.TXT",
      "BackIns \\DOCS\\ OLD",
      "BackIns \\DOCS\\OLD\\ B.TXT",
      "BackIns \\SRC\\ MAIN.C",
  };
  EXPECT_EQ(changes(), expected);
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes(), std::vector<std::string>{}) << "an unchanged tree sends nothing";
}

TEST_P(IncrementalEndToEnd, ChangesDeletionsAndRenamesSendOnlyThemselves) {
  sampleTree();
  ASSERT_EQ(incremental(), RC_OK);
  changes();
  write("docs/a.txt", "alpha, longer now");
  remove("top.txt");
  rename("src/main.c", "src/program.c");
  rename("docs/old", "docs/archive");
  ASSERT_EQ(incremental(), RC_OK);
  const std::vector<std::string> expected = {
      "BackDel \\ TOP.TXT",
      "BackDel \\DOCS\\ OLD",
      "BackDel \\DOCS\\OLD\\ B.TXT",
      "BackDel \\SRC\\ MAIN.C",
      "BackIns \\ ",  // the root, whose content changed
      "BackIns \\ DOCS",
      "BackIns \\ SRC",
      "BackIns \\DOCS\\ A.TXT",
      "BackIns \\DOCS\\ ARCHIVE",
      "BackIns \\DOCS\\ARCHIVE\\ B.TXT",
      "BackIns \\SRC\\ PROGRAM.C",
  };
  EXPECT_EQ(changes(), expected);
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes(), std::vector<std::string>{});
}

TEST_P(IncrementalEndToEnd, TheDiskCacheSendsWhatTheTreeSendsAndLeavesNoCacheFile) {
  // One history walked with the directory tree, then the same history on
  // a fresh server walked with the disk cache: the same changes reach it.
  auto history = [&](bool cache) {
    std::vector<std::vector<std::string>> seen;
    sampleTree();
    EXPECT_EQ(incremental(cache), RC_OK);
    seen.push_back(changes());
    write("docs/a.txt", "alpha, longer now");
    remove("docs/old");
    write("src/new.h", "#pragma once\n");
    EXPECT_EQ(incremental(cache), RC_OK);
    seen.push_back(changes());
    EXPECT_EQ(incremental(cache), RC_OK);
    seen.push_back(changes());
    return seen;
  };
  const auto withTree = history(false);
  ASSERT_EQ(withTree.back(), std::vector<std::string>{});

  // The same history for another node, whose inventory is empty.
  if (sess != nullptr) sessRelease(&sess);
  remove("docs");
  remove("src");
  remove("top.txt");
  ASSERT_EQ(0, signOn(u"NODE2", "secret"));
  ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
  EXPECT_EQ(history(true), withTree);
  EXPECT_TRUE(std::filesystem::is_empty(cacheDir_.path()))
      << "the cache file is removed at the end";
}

TEST_P(IncrementalEndToEnd, OddNamesLinksAndHolesGoOnceAndARerunSendsNothing) {
  mkdir("odd dir");
  write("odd dir/with space.txt", "s");
  write("odd dir/caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt", "unicode");
  write("odd dir/per%cent#hash;semi,comma", "punct");
  write("empty", "");
  mkdir("empty dir");
  write("target.txt", "the target");
  std::filesystem::create_symlink("target.txt", local_.path() + "/link");
  std::filesystem::create_hard_link(local_.path() + "/target.txt", local_.path() + "/hard");
  {
    // 8 MiB with one written block in its middle.
    write("sparse", "");
    ASSERT_EQ(::truncate((local_.path() + "/sparse").c_str(), 8 << 20), 0);
    std::FILE* f = std::fopen((local_.path() + "/sparse").c_str(), "r+");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 4 << 20, SEEK_SET);
    std::fputs("in the middle", f);
    std::fclose(f);
  }
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  const std::vector<std::string> first = changes();
  for (const char* name : {"\\ EMPTY", "\\ EMPTY DIR", "\\ LINK", "\\ HARD", "\\ SPARSE", "\\ TARGET.TXT",
                           "\\ODD DIR\\ WITH SPACE.TXT", "\\ODD DIR\\ PER%CENT#HASH;SEMI,COMMA"})
    EXPECT_NE(std::find(first.begin(), first.end(), std::string("BackIns ") + name), first.end())
        << name << " in\n" << ::testing::PrintToString(first);
  EXPECT_EQ(first.size(), 11u) << ::testing::PrintToString(first);
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes(), std::vector<std::string>{}) << "nothing changed";
}

TEST_P(IncrementalEndToEnd, ADroppedConnectionFailsTheRunAndTheNextRunSendsTheRest) {
  // The first insert of B.TXT cuts the connection before its data.
  server.reset();
  extraConfig_ = "fault drop-at-object B.TXT 1\n";
  configure(std::string("node NODE1 secret\nnode NODE2 secret\nfunction 10 yes\n"
                        "class std deleted-versions 1\n") +
            (GetParam() ? "" : "function 19 no\n") + extraConfig_);
  if (sess != nullptr) sessRelease(&sess);
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
  sampleTree();
  const int rc = incremental();
  // Never a success when an object did not reach the server.
  std::vector<std::string> first = changes();
  const bool bSent = std::find(first.begin(), first.end(), "BackIns \\DOCS\\OLD\\ B.TXT") != first.end();
  if (!bSent) {
    EXPECT_TRUE(rc != RC_OK || totals_.failed > 0) << "rc " << rc << ", failed " << totals_.failed;
  }
  // The next run sends what is missing, and then the tree is whole there.
  ASSERT_EQ(incremental(), RC_OK);
  std::vector<std::string> second = changes();
  std::vector<std::string> all = first;
  all.insert(all.end(), second.begin(), second.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "BackIns \\DOCS\\OLD\\ B.TXT"), all.end())
      << ::testing::PrintToString(first) << "\n" << ::testing::PrintToString(second);
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes(), std::vector<std::string>{});
  EXPECT_EQ(totals_.failed, 0);
}

TEST_P(IncrementalEndToEnd, AFileThatCannotBeReadIsReportedTheOthersGoAndItGoesNextTime) {
  sampleTree();
  std::vector<std::string> first;
  {
    FaultyFileSystem faulty;
    faulty.failFrom(FsOp::kRead, 1, host::kErrIoDevice, "main.c");
    const int rc = incremental();
    EXPECT_TRUE(rc != RC_OK || totals_.failed > 0) << "rc " << rc << ", failed " << totals_.failed;
    first = changes();
  }
  EXPECT_EQ(std::find(first.begin(), first.end(), "BackIns \\SRC\\ MAIN.C"), first.end())
      << "a file that could not be read is not on the server";
  EXPECT_NE(std::find(first.begin(), first.end(), "BackIns \\DOCS\\ A.TXT"), first.end())
      << ::testing::PrintToString(first);
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  const std::vector<std::string> second = changes();
  EXPECT_NE(std::find(second.begin(), second.end(), "BackIns \\SRC\\ MAIN.C"), second.end())
      << ::testing::PrintToString(second);
}

// Metadata alone changes (contents and times stay): an extended attribute
// added, a mode, an owner, an access list, a directory's mode; each object
// goes again, and a chmod to the mode a file has changes nothing.
TEST_P(IncrementalEndToEnd, AnExtendedAttributeOrModeChangeAloneSendsTheObjectAgain) {
  sampleTree();
  ASSERT_EQ(incremental(), RC_OK);
  changes();
  const std::string root = local_.path();
  const host::PosixAcl namedUser = {{host::ACL_TAG_USER_OBJ, 0, 6}, {host::ACL_TAG_USER, 4242, 4},
                                    {host::ACL_TAG_GROUP_OBJ, 0, 0}, {host::ACL_TAG_MASK, 0, 4},
                                    {host::ACL_TAG_OTHER, 0, 0}};
  struct Case {
    const char* what;
    const char* path;  // below the file space's root
    std::function<int(const std::string&)> change;
  } cases[] = {
      {"extended attribute", "docs/a.txt",
       [](const std::string& p) { return ::setxattr(p.c_str(), "user.note", "x", 1, 0); }},
      {"mode", "src/main.c", [](const std::string& p) { return ::chmod(p.c_str(), 0640); }},
      {"owner", "top.txt", [](const std::string& p) { return ::chown(p.c_str(), 4242, -1); }},
      {"access list", "docs/old/b.txt",
       [&](const std::string& p) {
         return static_cast<int>(host::writePosixAcl(p, host::AclKind::kAccess, namedUser));
       }},
      {"directory mode", "docs/old", [](const std::string& p) { return ::chmod(p.c_str(), 0700); }},
  };
  for (const Case& c : cases) {
    const std::string p = root + "/" + c.path;
    struct stat before {}, after {};
    ASSERT_EQ(::stat(p.c_str(), &before), 0) << c.what;
    ASSERT_EQ(c.change(p), 0) << c.what;
    ASSERT_EQ(::stat(p.c_str(), &after), 0) << c.what;
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << c.what;
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << c.what;
  }
  ASSERT_EQ(incremental(), RC_OK);
  const std::vector<std::string> expected = {
      "BackIns \\ TOP.TXT",
      "BackIns \\DOCS\\ A.TXT",
      "BackIns \\DOCS\\ OLD",
      "BackIns \\DOCS\\OLD\\ B.TXT",
      "BackIns \\SRC\\ MAIN.C",
  };
  EXPECT_EQ(changes(), expected);
  // Only the ctime moves with a chmod to the mode the file has.
  ASSERT_EQ(::chmod((root + "/src/main.c").c_str(), 0640), 0);
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes(), std::vector<std::string>{});
}

// The journal service's session-manager pipe for one test.
struct JournalPipe {
  explicit JournalPipe(std::u16string_view name) { jnlSetSessionMgrPipe(name); }
  ~JournalPipe() { jnlSetSessionMgrPipe(u""); }
};

// The server lets the client use a journal (function 21) but no journal
// service answers: each operation says so once and walks, and the server
// gets what a server without the function gets.
TEST_P(IncrementalEndToEnd, WithoutAJournalServiceTheWalkSendsTheSameAndSaysSoOnce) {
  const JournalPipe pipe(u"\\\\.\\pipe\\jnlNobodyHere");
  auto history = [&]() {
    std::vector<std::vector<std::string>> seen;
    sampleTree();
    EXPECT_EQ(incremental(), RC_OK);
    seen.push_back(changes());
    write("docs/a.txt", "alpha, longer now");
    remove("top.txt");
    rename("docs/old", "docs/archive");
    EXPECT_EQ(incremental(), RC_OK);
    seen.push_back(changes());
    remove("docs");
    remove("src");
    return seen;
  };
  size_t told = 0;
  auto countTold = [&](const MessageCapture& c) {
    told = 0;
    for (const std::string& l : c.errorLog()) told += l.find("Journal-based backup is not available") != std::string::npos;
  };
  restartServer("function 21 yes\n", u"NODE1");
  std::vector<std::vector<std::string>> withFunction;
  {
    MessageCapture capture;
    withFunction = history();
    countTold(capture);
  }
  EXPECT_EQ(told, 2u) << "once for each of the two operations";

  restartServer("", u"NODE2");
  {
    MessageCapture capture;
    EXPECT_EQ(history(), withFunction);
    countTold(capture);
  }
  EXPECT_EQ(told, 0u) << "no journal is asked for";
}

// A journal-based incremental: the first run walks (the journal is not
// yet valid), the second takes only what the journal service reports. A
// change is sent, a deletion expired by name, an attribute change updated,
// a renamed directory's old tree expired and its new tree sent by
// requests of their own; a "deleted" object that exists is sent, not
// expired; an excluded object's entry is deleted with nothing sent.
TEST_P(IncrementalEndToEnd, AJournalBasedIncrementalSendsWhatTheJournalReports) {
  using Entry = FakeJournalService::Entry;
  FakeJournalService fake;
  const JournalPipe pipe(u"\\\\.\\pipe\\jnlE2eMgr");
  ASSERT_TRUE(fake.start(u"jnlE2eMgr"));
  restartServer("function 21 yes\n", u"NODE1");
  ASSERT_EQ(0, AddIncludeExcludeEntry(opt, 1, u"Q:\\...\\*.tmp", IE_EXCLUDE, FUNC_IE_BACKUP, 1, 0, 0, 0));
  sampleTree();
  fake.fsState = journalInActive;
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes().size(), 8u) << "the whole tree, walked";
  EXPECT_TRUE(fake.receivedOf(JVB_QueryObj).empty());
  // The end of a whole incremental does not set the file space's
  // backup-complete date yet: the test sets it, and the next session
  // finds the file space whole.
  {
    ASSERT_EQ(0, cuFSQry(sess, nullptr, u"\\\\vm\\q$", 0));
    cuFSQryEntry fs{}, more{};
    ASSERT_EQ(0, cuGetFSQryResp(sess, &fs));
    EXPECT_EQ(RC_FINISHED, cuGetFSQryResp(sess, &more));
    ASSERT_EQ(0, fsUpdateFsDate(sess, fs.fsID, u"\\\\vm\\q$", FS_UPD_BACKUP_COMPLETE, nullptr));
  }
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));

  write("docs/a.txt", "alpha, longer now");
  remove("top.txt");
  ASSERT_EQ(::chmod((local_.path() + "/src/main.c").c_str(), 0600), 0);
  rename("docs/old", "docs/archive");
  write("docs/scratch.tmp", "excluded");
  auto entry = [](uint32_t action, uint32_t type, const std::u16string& name) {
    Entry e;
    e.action = action;
    e.entryType = type;
    e.name = name;
    return e;
  };
  {
    std::lock_guard<std::mutex> g(fake.lock);
    fake.fsState = journalValid;
    fake.entries = {
        entry(JWA_QueryInProgress, 0, u""),
        entry(JWA_FileChange, 1, u"Q:\\docs\\a.txt"),
        entry(JWA_Del, 1, u"Q:\\top.txt"),
        entry(JWA_Attrib, 1, u"Q:\\src\\main.c"),
        entry(JWA_RenameDirOld, 2, u"Q:\\docs\\old"),
        entry(JWA_RenameDirNew, 2, u"Q:\\docs\\archive"),
        entry(JWA_Del, 2, u"Q:\\src"),  // still there
        entry(JWA_FileChange, 1, u"Q:\\docs\\scratch.tmp"),
        entry(JWA_None, 0, u""),
    };
  }
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  const std::vector<std::string> expected = {
      "BackDel \\ TOP.TXT",
      "BackDel \\DOCS\\ OLD",
      "BackDel \\DOCS\\OLD\\ B.TXT",
      "BackIns \\ SRC",
      "BackIns \\DOCS\\ A.TXT",
      "BackIns \\DOCS\\ ARCHIVE",
      "BackIns \\DOCS\\ARCHIVE\\ B.TXT",
      "BackUpd \\SRC\\ MAIN.C",
  };
  EXPECT_EQ(changes(), expected);
  ASSERT_EQ(fake.receivedOf(JVB_QueryObj).size(), 1u);
  std::vector<std::u16string> deleted;
  for (const auto& r : fake.receivedOf(JVB_Notify)) {
    const auto& b = r.bytes;
    if ((b[5] | b[6] << 8) != JWA_DelEntry) continue;
    std::u16string name;
    for (size_t i = 0, n = b[36] | b[37] << 8; i < n; ++i)
      name.push_back(static_cast<char16_t>(b[42 + 2 * i] | b[43 + 2 * i] << 8));
    deleted.push_back(name);
  }
  EXPECT_EQ(deleted, std::vector<std::u16string>{u"Q:\\docs\\scratch.tmp"});

  // A walk afterwards finds the server in step with the disk: only the
  // directories whose entries changed go again.
  {
    std::lock_guard<std::mutex> g(fake.lock);
    fake.fsState = journalInActive;
  }
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes(), (std::vector<std::string>{"BackIns \\ ", "BackIns \\ DOCS"}));
  fake.stop();
}

INSTANTIATE_TEST_SUITE_P(NameForms, IncrementalEndToEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Utf8Names" : "CodePageNames");
                         });

}  // namespace
}  // namespace qeltest
