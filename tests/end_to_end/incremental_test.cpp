// Incremental backups end to end against the stand-in over TCP
// (backup_end_to_end.h). The journal-based incremental runs against the
// fake journal service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backup_end_to_end.h"
#include "host/posix_acl.h"
#include "operation/inventory/fs_update.h"
#include "operation/journal/jnl_conn.h"
#include "operation/journal/jnl_format.h"
#include "options/ie_list.h"
#include "support/faulty_file_system.h"
#include "support/peers/fake_journal_service.h"
#include "support/peers/message_capture.h"

namespace qeltest {
namespace {

class IncrementalEndToEnd : public BackupEndToEnd {};

TEST_P(IncrementalEndToEnd, TheFirstRunSendsEverythingARerunNothing) {
  sampleTree();
  ASSERT_EQ(incremental(), RC_OK);
  const std::vector<std::string> expected = {
      "BackIns \\ ",  // the file-space root
      "BackIns \\ docs",
      "BackIns \\ src",
      "BackIns \\ top.txt",
      "BackIns \\docs\\ a.txt",
      "BackIns \\docs\\ old",
      "BackIns \\docs\\old\\ b.txt",
      "BackIns \\src\\ main.c",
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
      "BackDel \\ top.txt",
      "BackDel \\docs\\ old",
      "BackDel \\docs\\old\\ b.txt",
      "BackDel \\src\\ main.c",
      "BackIns \\ ",  // the root, whose content changed
      "BackIns \\ docs",
      "BackIns \\ src",
      "BackIns \\docs\\ a.txt",
      "BackIns \\docs\\ archive",
      "BackIns \\docs\\archive\\ b.txt",
      "BackIns \\src\\ program.c",
  };
  EXPECT_EQ(changes(), expected);
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes(), std::vector<std::string>{});
}

// An incremental of a directory with its subdirectories, as backuprun
// queues one for a path below the file space: its files and its
// subdirectories' are read from the one walk of each directory; what lies
// outside it is not looked at.
TEST_P(IncrementalEndToEnd, ADirectoryWithItsSubdirectoriesSendsItsTreeThenOnlyWhatChanged) {
  sampleTree();
  mkdir("docs/old/deep");
  write("docs/old/deep/d.txt", "delta");
  auto docs = [&] {
    backupSpec s = baInitBackupSpec(fmNewFileSpec(u"Q:", u"\\docs", u"\\*"), BA_REQ_INCREMENTAL);
    s.isWildcarded = 1;
    s.isSubdirsIncluded = 1;
    s.isFullyWildcarded = 1;
    s.useJournal = 0;
    s.objectType = BA_OBJ_DIRECTORY;
    return run(&s);
  };
  ASSERT_EQ(docs(), RC_OK);
  EXPECT_EQ(changes(), (std::vector<std::string>{
                           "BackIns \\ docs",  // the directory itself
                           "BackIns \\docs\\ a.txt",
                           "BackIns \\docs\\ old",
                           "BackIns \\docs\\old\\ b.txt",
                           "BackIns \\docs\\old\\ deep",
                           "BackIns \\docs\\old\\deep\\ d.txt",
                       }));
  ASSERT_EQ(docs(), RC_OK);
  EXPECT_EQ(changes(), std::vector<std::string>{}) << "an unchanged directory sends nothing";

  write("docs/a.txt", "alpha, longer now");
  remove("docs/old/b.txt");
  rename("docs/old/deep", "docs/old/deeper");
  write("top.txt", "outside the request");
  ASSERT_EQ(docs(), RC_OK);
  EXPECT_EQ(changes(), (std::vector<std::string>{
                           "BackDel \\docs\\old\\ b.txt",
                           "BackDel \\docs\\old\\ deep",
                           "BackDel \\docs\\old\\deep\\ d.txt",
                           "BackIns \\ docs",  // a.txt was replaced in it
                           "BackIns \\docs\\ a.txt",
                           "BackIns \\docs\\ old",  // it lost and gained an entry
                           "BackIns \\docs\\old\\ deeper",
                           "BackIns \\docs\\old\\deeper\\ d.txt",
                       }));
  ASSERT_EQ(docs(), RC_OK);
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
  for (const char* name : {"\\ empty", "\\ empty dir", "\\ link", "\\ hard", "\\ sparse", "\\ target.txt",
                           "\\odd dir\\ with space.txt", "\\odd dir\\ per%cent#hash;semi,comma"})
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
  const bool bSent = std::find(first.begin(), first.end(), "BackIns \\docs\\old\\ b.txt") != first.end();
  if (!bSent) {
    EXPECT_TRUE(rc != RC_OK || totals_.failed > 0) << "rc " << rc << ", failed " << totals_.failed;
  }
  // The next run sends what is missing, and then the tree is whole there.
  ASSERT_EQ(incremental(), RC_OK);
  std::vector<std::string> second = changes();
  std::vector<std::string> all = first;
  all.insert(all.end(), second.begin(), second.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "BackIns \\docs\\old\\ b.txt"), all.end())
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
  EXPECT_EQ(std::find(first.begin(), first.end(), "BackIns \\src\\ main.c"), first.end())
      << "a file that could not be read is not on the server";
  EXPECT_NE(std::find(first.begin(), first.end(), "BackIns \\docs\\ a.txt"), first.end())
      << ::testing::PrintToString(first);
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  const std::vector<std::string> second = changes();
  EXPECT_NE(std::find(second.begin(), second.end(), "BackIns \\src\\ main.c"), second.end())
      << ::testing::PrintToString(second);
}

// Metadata alone changes (contents and times stay): an extended attribute
// added, a mode, an owner, an access list, a directory's mode; each object
// goes again, and a chmod to the mode a file has changes nothing.
// The walk of an unchanged tree looks at no extended attribute and no
// access list of the objects below the root: the server's records stand
// for them, their status-change times unmoved. An object that changed is
// read whole, and only it.
TEST_P(IncrementalEndToEnd, AnUnchangedTreeIsWalkedWithoutLookingAtExtendedAttributes) {
  sampleTree();
  ASSERT_EQ(::setxattr((localPath() + "/docs/a.txt").c_str(), "user.note", "x", 1, 0), 0);
  const host::PosixAcl namedUser = {{host::ACL_TAG_USER_OBJ, 0, 6}, {host::ACL_TAG_USER, 4242, 4},
                                    {host::ACL_TAG_GROUP_OBJ, 0, 0}, {host::ACL_TAG_MASK, 0, 4},
                                    {host::ACL_TAG_OTHER, 0, 0}};
  ASSERT_EQ(host::writePosixAcl(localPath() + "/docs/old/b.txt", host::AclKind::kAccess, namedUser), 0u);
  ASSERT_EQ(host::writePosixAcl(localPath() + "/docs", host::AclKind::kDefault, namedUser), 0u);
  ASSERT_EQ(incremental(), RC_OK);
  changes();
  const std::string below = localPath() + "/";
  auto looked = [&](const FaultyFileSystem& fs) {
    std::set<std::string> out;
    for (const std::string& p : fs.paths(FsOp::kXattr))
      if (p.rfind(below, 0) == 0) out.insert(p.substr(below.size()));
    return out;
  };
  {
    FaultyFileSystem counting;
    ASSERT_EQ(incremental(), RC_OK);
    EXPECT_EQ(changes(), std::vector<std::string>{});
    EXPECT_EQ(looked(counting), std::set<std::string>{});
  }
  // One file changed: it alone is looked at (and sent); its directory's
  // entries are the same.
  {
    const int fd = ::open((localPath() + "/src/main.c").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "//\n", 3), 3);
    ::close(fd);
    FaultyFileSystem counting;
    ASSERT_EQ(incremental(), RC_OK);
    EXPECT_EQ(changes(), std::vector<std::string>{"BackIns \\src\\ main.c"});
    const std::set<std::string> seen = looked(counting);
    ASSERT_FALSE(seen.empty());
    for (const std::string& p : seen) EXPECT_EQ(p.rfind("src/main.c", 0), 0u) << p;
  }
  // The records the walk completed from the server's stand for the
  // objects as a full read would: the next run sends nothing either.
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes(), std::vector<std::string>{});
}

// A same-size rewrite with the file's times put back moves only its
// status-change time: sent by the next incremental, with the server's
// records in memory or in the disk cache.
TEST_P(IncrementalEndToEnd, ASameSizeRewriteWithItsTimesPutBackIsSent) {
  sampleTree();
  for (const bool diskCache : {false, true}) {
    SCOPED_TRACE(diskCache ? "disk cache" : "in memory");
    ASSERT_EQ(incremental(diskCache), RC_OK);
    changes();
    const std::string p = localPath() + "/docs/old/b.txt";
    struct stat before {};
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    const int fd = ::open(p.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, diskCache ? "BETA" : "Beta", 4, 0), 4);
    ::close(fd);
    struct timespec t[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
    ASSERT_EQ(incremental(diskCache), RC_OK);
    EXPECT_EQ(changes(), std::vector<std::string>{"BackIns \\docs\\old\\ b.txt"});
    ASSERT_EQ(incremental(diskCache), RC_OK);
    EXPECT_EQ(changes(), std::vector<std::string>{});
  }
}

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
      "BackIns \\ top.txt",
      "BackIns \\docs\\ a.txt",
      "BackIns \\docs\\ old",
      "BackIns \\docs\\old\\ b.txt",
      "BackIns \\src\\ main.c",
  };
  EXPECT_EQ(changes(), expected);
  // A chmod to the mode the file has moves its status-change time alone,
  // as a rewrite whose times were put back does: the two cannot be told
  // apart, so the file goes again; then nothing.
  ASSERT_EQ(::chmod((root + "/src/main.c").c_str(), 0640), 0);
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes(), std::vector<std::string>{"BackIns \\src\\ main.c"});
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes(), std::vector<std::string>{});
}

// The notifications a fake journal service got, as "action name", from
// the one after the last look on, once there are at least n new ones.
class Notifications {
 public:
  explicit Notifications(FakeJournalService& fake) : fake_(fake) {}
  std::vector<std::string> next(size_t n) {
    EXPECT_TRUE(fake_.waitFor(JVB_Notify, seen_ + n));
    const auto all = fake_.receivedOf(JVB_Notify);
    std::vector<std::string> out;
    for (size_t k = seen_; k < all.size(); ++k) {
      const auto& b = all[k].bytes;
      std::u16string name;
      for (size_t i = 0, chars = b[36] | b[37] << 8; i < chars; ++i)
        name.push_back(static_cast<char16_t>(b[42 + 2 * i] | b[43 + 2 * i] << 8));
      out.push_back(std::to_string(b[5] | b[6] << 8) + " " + host::toUtf8(name));
    }
    seen_ = all.size();
    return out;
  }

 private:
  FakeJournalService& fake_;
  size_t seen_ = 0;
};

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
  Notifications notified(fake);
  restartServer("function 21 yes\n", u"NODE1");
  ASSERT_EQ(0, AddIncludeExcludeEntry(opt, 1, u"Q:\\...\\*.tmp", IE_EXCLUDE, FUNC_IE_BACKUP, 1, 0, 0, 0));
  sampleTree();
  // A journal that has just begun: the first run walks, then tells the
  // journal it now matches the server.
  fake.fsState = journalInvalidActive;
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes().size(), 8u) << "the whole tree, walked";
  EXPECT_TRUE(fake.receivedOf(JVB_QueryObj).empty());
  EXPECT_EQ(notified.next(3), (std::vector<std::string>{"22 Q:", "7 Q:", "14 Q:"}))
      << "starting the initial backup, then a full incremental done and no directory left to back up";
  // The next run of the client, in a session of its own, finds the file
  // space whole on the server.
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
      "BackDel \\ top.txt",
      "BackDel \\docs\\ old",
      "BackDel \\docs\\old\\ b.txt",
      "BackIns \\ src",
      "BackIns \\docs\\ a.txt",
      "BackIns \\docs\\ archive",
      "BackIns \\docs\\archive\\ b.txt",
      "BackUpd \\src\\ main.c",
  };
  EXPECT_EQ(changes(), expected);
  ASSERT_EQ(fake.receivedOf(JVB_QueryObj).size(), 1u);
  // The excluded file's entry deleted; once the renamed directory's
  // requests are done, the file space's backup is complete.
  EXPECT_EQ(notified.next(2), (std::vector<std::string>{"10 Q:\\docs\\scratch.tmp", "7 Q:"}));

  // A walk afterwards finds the server in step with the disk: only the
  // directories whose entries changed go again.
  {
    std::lock_guard<std::mutex> g(fake.lock);
    fake.fsState = journalInActive;
  }
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes(), (std::vector<std::string>{"BackIns \\ ", "BackIns \\ docs"}));
  fake.stop();
}

// The journal's expired directories (deleted while the journal could not
// tell the server) are taken up at the end of a journal-based incremental
// once there are INCRTHRESHOLD of them: one gone from the disk has its
// tree expired on the server by a request of its own; one still there is
// only taken off the journal's list. Fewer than the threshold: the list
// is not asked for.
TEST_P(IncrementalEndToEnd, TheJournalsExpiredDirectoriesAreExpiredOnceThereAreIncrThresholdOfThem) {
  using Entry = FakeJournalService::Entry;
  FakeJournalService fake;
  const JournalPipe pipe(u"\\\\.\\pipe\\jnlExpireMgr");
  ASSERT_TRUE(fake.start(u"jnlExpireMgr"));
  Notifications notified(fake);
  restartServer("function 21 yes\n", u"NODE1");
  sampleTree();
  mkdir("gone");
  mkdir("gone/deep");
  write("gone/deep/g.txt", "gamma");
  fake.fsState = journalInvalidActive;
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes().size(), 11u) << "the whole tree, walked";
  EXPECT_EQ(notified.next(3), (std::vector<std::string>{"22 Q:", "7 Q:", "14 Q:"}));
  EXPECT_TRUE(fake.receivedOf(JVB_QueryIncNeeded).empty()) << "a walk leaves no directory expired";

  remove("gone");
  auto journalSaysNothingChanged = [&](uint32_t incCount) {
    std::lock_guard<std::mutex> g(fake.lock);
    fake.fsState = journalValid;
    Entry progress, end;
    progress.action = JWA_QueryInProgress;
    end.action = JWA_None;
    fake.entries = {progress, end};
    fake.incCount = incCount;
    fake.incDirs = {u"Q:\\gone", u"Q:\\docs"};
  };
  const uint32_t savedThreshold = opt->v.incrthreshold;
  opt->v.incrthreshold = 3;
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
  journalSaysNothingChanged(2);
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes(), std::vector<std::string>{}) << "two expired directories are fewer than three";
  EXPECT_EQ(notified.next(1), (std::vector<std::string>{"7 Q:"}));
  ASSERT_EQ(fake.receivedOf(JVB_QueryIncNeeded).size(), 1u) << "only their count";

  opt->v.incrthreshold = 2;
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
  journalSaysNothingChanged(2);
  ASSERT_EQ(incremental(), RC_OK);
  opt->v.incrthreshold = savedThreshold;
  EXPECT_EQ(totals_.failed, 0);
  EXPECT_EQ(changes(), (std::vector<std::string>{
                           "BackDel \\ gone",
                           "BackDel \\gone\\ deep",
                           "BackDel \\gone\\deep\\ g.txt",
                       }));
  // Both leave the journal's list (the wire action of its code 12): the
  // one there at once, the gone one once its request is done.
  std::vector<std::string> told = notified.next(3);
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<std::string>{"13 Q:\\docs", "13 Q:\\gone", "7 Q:"}));
  EXPECT_EQ(fake.receivedOf(JVB_QueryIncNeeded).size(), 3u) << "the count, then the list";
  fake.stop();
}

// The file-system type the server holds for a file space follows the
// local one at the end of the file space's next whole incremental: not
// after an incremental of one of its directories.
TEST_P(IncrementalEndToEnd, AFileSpaceNowOfAnotherFileSystemTypeIsToldSoByItsNextWholeIncremental) {
  sampleTree();
  auto typeOf = [] {
    qsChar t[64];
    fsFsTypeName(u"Q:", t, 64);
    return host::toUtf8(t);
  };
  auto serverType = [&] {
    std::vector<qelserver::FileSpaceRecord> all;
    EXPECT_EQ(server->inventory().listFileSpaces("NODE1", &all), 0);
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? std::string() : host::toUtf8(all[0].type);
  };
  ASSERT_EQ(incremental(), RC_OK);
  const std::string before = typeOf();
  EXPECT_EQ(serverType(), before);
  pretendVolume("xfs");
  const std::string now = typeOf();
  ASSERT_NE(now, before);
  // A new session: its tables are loaded afresh.
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
  backupSpec docs = baInitBackupSpec(fmNewFileSpec(u"Q:", u"\\docs", u"\\*"), BA_REQ_INCREMENTAL);
  docs.isWildcarded = docs.isSubdirsIncluded = docs.isFullyWildcarded = 1;
  docs.useJournal = 0;
  docs.objectType = BA_OBJ_DIRECTORY;
  ASSERT_EQ(run(&docs), RC_OK);
  EXPECT_EQ(serverType(), before) << "a directory's incremental does not complete the file space";
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(serverType(), now);
  EXPECT_EQ(totals_.failed, 0);
  // A type the server tells in another case is the same file system's.
  std::string lower = now;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::vector<qelserver::FileSpaceRecord> all;
  ASSERT_EQ(server->inventory().listFileSpaces("NODE1", &all), 0);
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(RC_OK, fsTypeUpdate(sess, all[0].name.c_str(), host::toUtf16(lower).c_str(), nullptr));
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(serverType(), lower) << "not updated for the case alone";
}

// On a case-sensitive file space a statement matches names by their case,
// in every directory of the walk and for every entry of each (the read asks
// the directory's case rule once for all its entries).
TEST_P(IncrementalEndToEnd, AnExcludeMatchesByCaseOnACaseSensitiveFileSpace) {
  ASSERT_EQ(0, AddIncludeExcludeEntry(opt, 1, u"Q:\\...\\*.TMP", IE_EXCLUDE, FUNC_IE_BACKUP, 1, 0, 0, 0));
  mkdir("docs");
  mkdir("src");
  write("docs/a.tmp", "a");
  write("docs/B.TMP", "b");
  write("docs/c.Tmp", "c");
  write("src/D.TMP", "d");
  write("src/e.tmp", "e");
  ASSERT_EQ(incremental(), RC_OK);
  const std::vector<std::string> expected = {
      "BackIns \\ ",
      "BackIns \\ docs",
      "BackIns \\ src",
      "BackIns \\docs\\ a.tmp",
      "BackIns \\docs\\ c.Tmp",
      "BackIns \\src\\ e.tmp",
  };
  EXPECT_EQ(changes(), expected);
}

INSTANTIATE_TEST_SUITE_P(NameForms, IncrementalEndToEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Utf8Names" : "CodePageNames");
                         });

}  // namespace
}  // namespace qeltest
