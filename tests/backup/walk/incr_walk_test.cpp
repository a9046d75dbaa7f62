// The incremental walk of a file space against a server inventory put
// into the request's directory tree by hand: what is new or changed goes,
// what the server holds that is gone locally expires (a gone directory with
// everything below it), excluded objects are treated as gone, by-date
// walks send by write time only; what cannot go (names too long for the
// server, special files) is told by name; and the every-501st-call session check
// with its bounded re-opening against the stand-in.
#include "backup/walk/incr_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backup/standin_backup_fixture.h"
#include "backup/walk/compare.h"
#include "backup/walk/request_ctx.h"
#include "backup/walk/walk_binder.h"
#include "operation/inventory/dir_tree.h"
#include "operation/progress/tasklet_status.h"
#include "options/ie_list.h"

namespace {

using qeltest::narrow;

class IncrWalkTest : public qeltest::BackupStandInTest {
 protected:
  void TearDown() override {
    if (ctx != nullptr) {
      dtDestroy(baTree(ctx));
      ctx->dirTree = nullptr;
      ctx->list = nullptr;  // the fixture's
      baFreeRequestCtx(ctx);
    }
    BackupStandInTest::TearDown();
  }
  // The server, the request (the entire file space Q:, every level), a
  // context on the fixture's list and an empty tree.
  void begin() {
    start("class std\n", BA_REQ_INCREMENTAL);
    request.isEntireFilespace = 1;
    request.isSubdirsIncluded = 1;
    request.isWildcarded = 1;
    request.filesInTreeState = 1;
    request.useJournal = 0;
    request.useDiskCache = 0;
    ctx = baCreateRequestCtx(sess, qeltest::Seen::callback, &seen, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    tlDestroy(ctx->list);
    ctx->list = list;
    tlSetSparseTree(list, 0);
    ctx->dirTree = dtCreate(fsID, u"Q:", -1);
    ASSERT_NE(baTree(ctx), nullptr);
  }
  void write(const std::string& path, const std::string& data) {
    ASSERT_EQ(host::replaceFileContents(localPath() + "/" + path, data), 0u) << path;
  }
  void mkdir(const std::string& path) {
    ASSERT_EQ(host::fileSystem().mkdir(localPath() + "/" + path, 0755), 0u) << path;
  }
  // The local object Q:<hl><ll> as the walk binds it.
  Attrib local(const char16_t* hl, const char16_t* ll) {
    fileSpec* s = spec(hl, ll);
    Attrib a{};
    EXPECT_EQ(fioGetAttrib(s, &a), RC_OK) << narrow(hl) << narrow(ll);
    baWalkBinder binder(sess->policySet);
    if ((a.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR) binder.bindDir(fmGetFullName(s), &a, 1, 0);
    else binder.bindFile(fmGetFullName(s), &a, 1, 0);
    return a;
  }
  // The server's version of a directory or a file, as the local one is now
  // (changed: older and one byte shorter).
  void serverDir(const char16_t* path, const Attrib& a) {
    ServerAttrib info{};
    ASSERT_EQ(dtAddDir(baTree(ctx), path, &a, &info, 0, 0), RC_OK);
  }
  void serverFile(const char16_t* dir, const char16_t* name, Attrib a, bool changed = false) {
    if (changed) {
      a.fileSize += 1;
      a.dep.ftLastWriteTime -= 10000000ull * 3600;
    }
    ASSERT_EQ(dtAddFile(baTree(ctx), dir, name, &a, 0, 0), RC_OK);
  }
  // The directories the fixture made, on the server as they are.
  void serverHasFixtureTree() {
    serverDir(u"\\a", local(u"", u"\\a"));
    serverDir(u"\\a\\b", local(u"\\a", u"\\b"));
    serverDir(u"\\a\\b\\c", local(u"\\a\\b", u"\\c"));
    serverFile(u"\\a\\b\\c", u"\\f", local(u"\\a\\b\\c", u"\\f"));
    serverFile(u"\\a\\b\\c", u"\\g", local(u"\\a\\b\\c", u"\\g"));
  }
  int walk(const qsDate* date = nullptr) { return PrivIncrFileSpace(ctx, &request, date); }

  baRequestCtx* ctx = nullptr;
};

TEST_F(IncrWalkTest, SendsTheNewAndChangedAndExpiresWhatIsGone) {
  begin();
  write("a/new", "n");
  write("a/changed", "now longer");
  write("a/same", "s");
  write("a/gone-file", "x");
  mkdir("a/gone");
  mkdir("a/gone/sub");
  write("a/gone/x", "x");
  // The server's versions of what goes away locally, taken while it is
  // there.
  const Attrib goneFile = local(u"\\a", u"\\gone-file");
  const Attrib goneDir = local(u"\\a", u"\\gone");
  const Attrib goneSub = local(u"\\a\\gone", u"\\sub");
  const Attrib goneX = local(u"\\a\\gone", u"\\x");
  ASSERT_EQ(host::fileSystem().remove(localPath() + "/a/gone-file"), 0u);
  ASSERT_EQ(host::fileSystem().remove(localPath() + "/a/gone/x"), 0u);
  ASSERT_EQ(host::fileSystem().removeDir(localPath() + "/a/gone/sub"), 0u);
  ASSERT_EQ(host::fileSystem().removeDir(localPath() + "/a/gone"), 0u);
  serverHasFixtureTree();
  serverFile(u"\\a", u"\\changed", local(u"\\a", u"\\changed"), true);
  serverFile(u"\\a", u"\\same", local(u"\\a", u"\\same"));
  serverFile(u"\\a", u"\\gone-file", goneFile);
  serverDir(u"\\a\\gone", goneDir);
  serverDir(u"\\a\\gone\\sub", goneSub);
  serverFile(u"\\a\\gone", u"\\x", goneX);

  ASSERT_EQ(walk(), RC_OK);
  // a's directories first (the gone one's files, subdirectories, then
  // itself), then a's files in name order, then the levels below.
  EXPECT_EQ(items(), "5:\\a\\gone\\x 5:\\a\\gone\\sub 5:\\a\\gone 1:\\a\\changed 5:\\a\\gone-file 1:\\a\\new");

  // A walk of what the server now holds finds nothing to do.
  tlAbort(list);
  ASSERT_EQ(tlReset(list, 0), RC_OK);
  dtDestroy(baTree(ctx));
  ctx->dirTree = dtCreate(fsID, u"Q:", -1);
  serverHasFixtureTree();
  for (const char16_t* n : {u"\\changed", u"\\same", u"\\new"}) serverFile(u"\\a", n, local(u"\\a", n));
  ASSERT_EQ(walk(), RC_OK);
  EXPECT_EQ(items(), "");
}

TEST_F(IncrWalkTest, AFirstWalkSendsEveryObjectAndTheRequestsKindsLimitIt) {
  begin();
  struct Case {
    const char* what;
    int filesOnly, dirsOnly, subdirs;
    const char* items;
  } cases[] = {
      {"everything", 0, 0, 1, "2:\\a 2:\\a\\b 2:\\a\\b\\c 1:\\a\\b\\c\\f 1:\\a\\b\\c\\g"},
      // Files only: no directory is sent, but the walk still goes down.
      {"files only", 1, 0, 1, "1:\\a\\b\\c\\f 1:\\a\\b\\c\\g"},
      {"directories only", 0, 1, 1, "2:\\a 2:\\a\\b 2:\\a\\b\\c"},
      {"this level only", 0, 0, 0, "2:\\a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tlAbort(list);
    ASSERT_EQ(tlReset(list, 0), RC_OK);
    request.filesOnly = c.filesOnly;
    request.dirsOnly = c.dirsOnly;
    request.isSubdirsIncluded = c.subdirs;
    ASSERT_EQ(walk(), RC_OK);
    EXPECT_EQ(items(), c.items);
  }
}

TEST_F(IncrWalkTest, ExcludedObjectsAreWalkedAsGone) {
  begin();
  write("a/keep", "k");
  write("a/skip.tmp", "t");
  serverHasFixtureTree();
  serverFile(u"\\a", u"\\skip.tmp", local(u"\\a", u"\\skip.tmp"));
  ASSERT_EQ(0, AddIncludeExcludeEntry(opt, 1, u"Q:\\...\\*.tmp", IE_EXCLUDE, FUNC_IE_BACKUP, 1, 0, 0, 0));
  ASSERT_EQ(0, mxAddDirExclEntry(u"Q:\\a\\b\\c", opt, 1));
  ASSERT_EQ(walk(), RC_OK);
  // The excluded file expires and the new one goes; the excluded
  // directory expires with its subtree, and nothing below it is read.
  EXPECT_EQ(items(), "1:\\a\\keep 5:\\a\\skip.tmp 5:\\a\\b\\c\\f 5:\\a\\b\\c\\g 5:\\a\\b\\c");
}

TEST_F(IncrWalkTest, ByDateSendsWhatWasWrittenSinceTheDateOnly) {
  begin();
  serverHasFixtureTree();  // not consulted
  write("a/b/c/g", "written later");
  Attrib g = local(u"\\a\\b\\c", u"\\g");
  qsDate since{};
  fioGetAttribDate(&g, &since, ATTRIB_DATE_WRITE, 1);
  qsDate before{};
  qsDateAddDays(&since, -1, &before);
  request.requestType = BA_REQ_INCR_BY_DATE;
  request.filesOnly = 1;
  ASSERT_EQ(walk(&before), RC_OK);
  EXPECT_EQ(items(), "1:\\a\\b\\c\\f 1:\\a\\b\\c\\g");
  tlAbort(list);
  ASSERT_EQ(tlReset(list, 0), RC_OK);
  ASSERT_EQ(walk(&since), RC_OK);
  EXPECT_EQ(items(), "");
}

// What the walk meets and cannot send is told by name, never left out
// unseen: a name too long for the server, a directory too long with each
// object below it (failed, 119), and a FIFO or a device (skipped, 280).
TEST_F(IncrWalkTest, WhatCannotGoIsToldByName) {
  begin();
  struct Told {
    std::vector<std::string> failed, skipped;
    int examined = 0;
    static int callback(int code, void* data, void* user) {
      auto* t = static_cast<Told*>(user);
      const auto* item = static_cast<const TBTxn*>(data);
      if (code == BCB_PROCESSED) ++t->examined;
      if (code != BCB_FAILED || item == nullptr || item->objName == nullptr) return RC_GO_ON;
      const std::string name = narrow(item->objName->hl) + narrow(item->objName->ll);
      if (item->rc == RC_NOT_DISK_FILE) t->skipped.push_back(name);
      else t->failed.push_back(name + " " + std::to_string(item->rc));
      return RC_GO_ON;
    }
  } told;
  ctx->callback = Told::callback;
  ctx->callbackData = &told;
  // Names of 33 bytes and more do not fit the low-level limit of 40 with
  // the server's 8-byte tag.
  request.maxNameChars = 40;
  request.maxPathChars = 1024;
  const std::string longName(33, 'n'), longDir(40, 'd');
  write("a/" + longName, "x");
  write("a/fits", "y");
  mkdir("a/" + longDir);
  mkdir("a/" + longDir + "/s");
  write("a/" + longDir + "/f", "z");
  write("a/" + longDir + "/s/g", "w");
  ASSERT_EQ(::mkfifo((localPath() + "/a/fifo").c_str(), 0644), 0);
  const bool device = ::mknod((localPath() + "/a/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  ASSERT_EQ(walk(), RC_OK);
  EXPECT_EQ(items(), "2:\\a 2:\\a\\b 1:\\a\\fits 2:\\a\\b\\c 1:\\a\\b\\c\\f 1:\\a\\b\\c\\g");
  // As the walk meets them: a's directories, a's files, then below the
  // long directory (after b, before which it sorts last).
  const std::string d = "\\a\\" + longDir;
  EXPECT_EQ(told.failed, (std::vector<std::string>{d + " 119", "\\a\\" + longName + " 119", d + "\\f 119",
                                                  d + "\\s 119", d + "\\s\\g 119"}));
  std::vector<std::string> skipped = {"\\a\\fifo"};
  if (device) skipped.push_back("\\a\\null");
  std::sort(told.skipped.begin(), told.skipped.end());
  EXPECT_EQ(told.skipped, skipped);
  // Every object was examined: the fixture's five, the four new ones (and
  // the device) in a, and the three below the long directory.
  EXPECT_EQ(told.examined, 12 + (device ? 1 : 0));
}

TEST_F(IncrWalkTest, AVanishedDirectoryIsPassedOver) {
  begin();
  ASSERT_EQ(fmSetHl(request.fileSpecP, u"\\no\\such"), RC_OK);
  request.isEntireFilespace = 0;
  EXPECT_EQ(walk(), RC_OK);
  EXPECT_EQ(items(), "");
  EXPECT_TRUE(seen.codes.empty());
}

TEST_F(IncrWalkTest, ACancelWhileExaminingStopsTheWalk) {
  begin();
  struct Stop {
    int left = 2;
    static int callback(int code, void*, void* user) {
      auto* s = static_cast<Stop*>(user);
      return code == BCB_PROCESSED && --s->left < 0 ? RC_ABORT_BY_CLIENT : RC_GO_ON;
    }
  } stop;
  ctx->callback = Stop::callback;
  ctx->callbackData = &stop;
  EXPECT_EQ(walk(), RC_ABORT_BY_CLIENT);
  EXPECT_EQ(items(), "2:\\a 2:\\a\\b");
}

// The session check pings only on every 501st call; a session that stays
// lost is re-opened four times at most, and not again after a cancel.
class AliveCheckTest : public qeltest::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    opt->v.commrestartduration = 1;
    opt->v.commrestartinterval = 1;
  }
  void TearDown() override {
    if (ctx != nullptr) baFreeRequestCtx(ctx);
    StandInTest::TearDown();
  }
  static int record(int code, void*, void* user) {
    auto* self = static_cast<AliveCheckTest*>(user);
    self->codes.push_back(code);
    return code == BA_CB_REOPEN_1 ? self->reopenAnswer : RC_GO_ON;
  }
  // Signed on to a server that drops each connection at the first verb
  // after a sign-on.
  void dropAfterSignOn() {
    for (int n = 1; n < 40; ++n) {
      configure("node NODE1 secret\nfault drop-after " + std::to_string(n) + "\n");
      startServer();
      if (signOn(u"NODE1", "secret") == 0) break;
    }
    ctx = baCreateRequestCtx(sess, record, this, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
  }
  int reopens() const {
    int n = 0;
    for (int c : codes) n += c == BA_CB_REOPEN_1 ? 1 : 0;
    return n;
  }
  baRequestCtx* ctx = nullptr;
  std::vector<int> codes;
  int reopenAnswer = RC_GO_ON;
};

TEST_F(AliveCheckTest, EveryFiveHundredAndFirstCallPingsAndReopensFourTimesAtMost) {
  dropAfterSignOn();
  for (int i = 0; i < BA_ALIVE_EVERY; ++i) ASSERT_EQ(baCheckSessionAlive(ctx), RC_OK) << i;
  EXPECT_EQ(reopens(), 0);
  EXPECT_LT(baCheckSessionAlive(ctx), 0) << "the last ping's failure";
  EXPECT_EQ(reopens(), BA_ALIVE_REOPEN_TRIES);
  EXPECT_EQ(stopServer().connections, 1 + BA_ALIVE_REOPEN_TRIES);
}

TEST_F(AliveCheckTest, ACancelStopsTheReopening) {
  dropAfterSignOn();
  reopenAnswer = RC_ABORT_BY_CLIENT;
  ctx->callCount = BA_ALIVE_EVERY;
  EXPECT_EQ(baCheckSessionAlive(ctx), RC_ABORT_BY_CLIENT);
  EXPECT_EQ(reopens(), 1);
  EXPECT_EQ(stopServer().connections, 1);
}

}  // namespace
