// The server's inventory loaded for an incremental against the stand-in
// over TCP: the whole file space into the tree or the disk cache, path
// queries for a request below the root, a cancel within the next hundred
// answers, memory running out, a connection dropped in the middle (opened
// again and the load done, or given up after four tries or at the user's
// stop), the disk cache's decision, its rebuild when a key outgrows it and
// the expiry of what the walk never met.
#include "backup/walk/inventory_load.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "backup/standin_backup_fixture.h"
#include "backup/walk/request_ctx.h"
#include "backup/walk/request_rc.h"
#include "cache/btree/ba_cache.h"
#include "cache/btree/ba_cache_format.h"
#include "common/trace/test_flags.h"
#include "fileio/attrib/attrib.h"
#include "operation/inventory/dir_tree.h"
#include "operation/progress/tasklet_status.h"
#include "support/starved_memory.h"

namespace {

using qeltest::narrow;

// The status callback: the codes it saw; it stops the load at a timer tick
// or a re-open when told to.
struct Calls {
  std::vector<int> codes;
  int answerToTimer = RC_GO_ON;
  int answerToReopen = RC_GO_ON;
  static int callback(int code, void*, void* user) {
    auto* c = static_cast<Calls*>(user);
    c->codes.push_back(code);
    if (code == BCB_TIMER) return c->answerToTimer;
    if (code == BA_CB_REOPEN_1) return c->answerToReopen;
    return RC_GO_ON;
  }
  int count(int code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }
};

class InventoryLoadTest : public qeltest::BackupStandInTest {
 protected:
  void TearDown() override {
    TF_DBKEYSIZE = testFlag{};
    baDestroyDiskCache(&request);
    dtDestroy(tree);
    FuncSpecInfo* fsi = tlGetFuncSpecInfo(list);
    BackupStandInTest::TearDown();
    tlFreeFuncSpecInfo(fsi);
    // The stand-in's threads allocate until the server stops.
    memSetRawAllocator(nullptr);
  }
  // The server, the request (the entire file space Q:, files loaded
  // whole) and a context on the fixture's list with a fresh tree.
  void begin(const std::string& config = "") {
    start("txngrouplimit 1000\n" + config, BA_REQ_INCREMENTAL);
    opt->v.commrestartduration = 1;
    opt->v.commrestartinterval = 0;
    request.isEntireFilespace = 1;
    request.isWildcarded = 1;
    request.isSubdirsIncluded = 1;
    request.filesInTreeState = 1;
    ASSERT_EQ(fmSetLl(request.fileSpecP, u"\\*"), RC_OK);
    request.fileSpecP->bIsFSCaseSensitive = 1;  // names as the inserts stored them
    ctx.sess = sess;
    ctx.callback = Calls::callback;
    ctx.callbackData = &calls;
    ctx.list = list;
    freshTree();
    ASSERT_EQ(tlCreateFuncSpecInfo(list, request.fileSpecP, request.requestType), RC_OK);
  }
  void freshTree() {
    dtDestroy(tree);
    tree = dtCreate(fsID, u"Q:", 1);
    ASSERT_NE(tree, nullptr);
    ctx.dirTree = tree;
  }
  // Puts directories (names ending in '\') and files on the server, a
  // hundred to a transaction, with the local attributes of Q:\a and
  // Q:\a\b\c\f.
  void store(const std::vector<std::u16string>& paths) {
    const Attrib dirAttrib = attributes(u"", u"\\a");
    const Attrib fileAttrib = attributes(u"\\a\\b\\c", u"\\f");
    for (size_t first = 0; first < paths.size(); first += 100) {
      BackupTxn txn(sess);
      ASSERT_EQ(txn.begin(), 0);
      for (size_t i = first; i < paths.size() && i < first + 100; ++i) {
        std::u16string p = paths[i];
        const bool dir = p.back() == u'\\';
        if (dir) p.pop_back();
        const size_t cut = p.rfind(u'\\');
        const std::u16string hl = p.substr(0, cut), ll = p.substr(cut);
        uint8_t block[512];
        size_t length = 0;
        ASSERT_EQ(attribBlockEncode(dir ? &dirAttrib : &fileAttrib, block, sizeof block, &length), 0);
        BackupObject o;
        o.names.fsID = fsID;
        o.names.fs = u"Q:";
        o.names.hl = hl.c_str();
        o.names.ll = ll.c_str();
        o.names.bIsFSCaseSensitive = 1;
        o.objType = dir ? OBJ_TYPE_DIRECTORY : OBJ_TYPE_FILE;
        o.mgmtClass = 1;
        o.copyGroup = 1;
        o.objInfo = block;
        o.objInfoLength = static_cast<uint16_t>(length);
        struct Empty : BackupDataReader {
          int read(uint8_t*, uint32_t, uint32_t*) override { return RC_FINISHED; }
        } empty;
        ASSERT_EQ(txn.insert(o, &empty), 0) << narrow(p.c_str());
      }
      BackupTxnOutcome outcome;
      ASSERT_EQ(txn.end(TXN_VOTE_COMMIT, &outcome), 0);
      ASSERT_EQ(outcome.vote, TXN_VOTE_COMMIT);
    }
  }
  Attrib attributes(const char16_t* hl, const char16_t* ll) {
    Attrib a{};
    EXPECT_EQ(fioGetAttrib(spec(hl, ll), &a), RC_OK);
    return a;
  }
  // n files in \many.
  std::vector<std::u16string> many(int n) {
    std::vector<std::u16string> out{u"\\many\\"};
    for (int i = 0; i < n; ++i) out.push_back(u"\\many\\f" + std::u16string(1, u'0' + i / 100) +
                                              std::u16string(1, u'0' + i / 10 % 10) +
                                              std::u16string(1, u'0' + i % 10));
    return out;
  }
  // The tree's directories with attributes, and the files of one.
  std::vector<std::string> treeDirs() {
    std::vector<std::string> out;
    const qsChar *parent = nullptr, *name = nullptr;
    const Attrib* a = nullptr;
    const ServerAttrib* info = nullptr;
    int depth = 0, last = 0;
    for (int rc = dtGetNextEntry(tree, &parent, &name, &a, &info, &depth, &last); rc == RC_OK;
         rc = dtGetNextEntry(nullptr, &parent, &name, &a, &info, &depth, &last))
      if (a != nullptr) out.push_back(narrow(parent) + narrow(name));
    return out;
  }
  std::vector<std::string> treeFiles(const char16_t* dir) {
    std::vector<std::string> out;
    if (dtOpenDir(tree, dir, 1) != 1) return out;
    while (const qsChar* n = dtGetNextChild(tree, DT_CHILD_FILE, nullptr, nullptr, nullptr))
      out.push_back(narrow(n));
    return out;
  }
  // The stand-in's version id of the object.
  uint64_t versionId(const std::u16string& hl, const std::u16string& ll) {
    std::vector<qelserver::VersionRecord> v;
    EXPECT_EQ(0, server->inventory().listVersions("NODE1", &v));
    for (const auto& r : v)
      if (r.hl == hl && r.ll == ll) return r.id;
    return 0;
  }

  Calls calls;
  baRequestCtx ctx{};
  dirTree* tree = nullptr;
};

const std::vector<std::u16string> kSmallTree = {u"\\a\\",       u"\\a\\b\\",      u"\\a\\b\\c\\",
                                                u"\\a\\b\\c\\f", u"\\a\\b\\c\\g", u"\\a\\x",
                                                u"\\z\\",        u"\\z\\y"};

// The whole file space: its directories with their attributes, then its
// files under their directories with the server's object ids; the request
// keeps loading files whole. A server holding nothing gives 0 and an
// empty tree.
TEST_F(InventoryLoadTest, TheWholeFileSpaceFillsTheTree) {
  begin();
  EXPECT_EQ(baLoadInventory(&ctx, BA_LOAD_DIRS, &request), RC_OK);
  EXPECT_EQ(baLoadInventory(&ctx, BA_LOAD_FILES, &request), RC_OK);
  EXPECT_TRUE(treeDirs().empty());
  EXPECT_TRUE(treeFiles(u"\\a").empty());

  store(kSmallTree);
  freshTree();
  ASSERT_EQ(baLoadInventory(&ctx, BA_LOAD_DIRS, &request), RC_OK);
  EXPECT_EQ(treeDirs(), (std::vector<std::string>{"\\a", "\\a\\b", "\\a\\b\\c", "\\z"}));
  EXPECT_TRUE(treeFiles(u"\\a\\b\\c").empty()) << "directories only";
  ASSERT_EQ(baLoadInventory(&ctx, BA_LOAD_FILES, &request), RC_OK);
  EXPECT_EQ(treeFiles(u"\\a\\b\\c"), (std::vector<std::string>{"\\f", "\\g"}));
  EXPECT_EQ(treeFiles(u"\\a"), std::vector<std::string>{"\\x"});
  EXPECT_EQ(request.filesInTreeState, 1);

  ASSERT_EQ(dtOpenDir(tree, u"\\a\\b\\c", 1), 1);
  Attrib a{};
  uint32_t hi = 7, lo = 7;
  ASSERT_NE(dtGetNextChild(tree, DT_CHILD_FILE, &a, &hi, &lo), nullptr);
  EXPECT_EQ((uint64_t{hi} << 32) | lo, versionId(u"\\a\\b\\c", u"\\f"));
  EXPECT_EQ(a.mcNum, 1u) << "the server's binding";
  EXPECT_EQ(calls.count(BCB_CACHE_ADDED), 0);
}

// A request below the root asks for its path: its own directories, those
// beneath it, the files of one directory; other directories stay out and
// the files are then loaded directory by directory (state 2). So does a
// session with an owner, whose directories are asked for every owner.
TEST_F(InventoryLoadTest, ALimitedRequestAsksForItsPath) {
  begin();
  store(kSmallTree);
  request.isEntireFilespace = 0;
  ASSERT_EQ(fmSetHl(request.fileSpecP, u"\\a\\b"), RC_OK);
  ASSERT_EQ(FillDirTree(&ctx, BA_LOAD_DIRS, &request), RC_OK);
  EXPECT_EQ(treeDirs(), (std::vector<std::string>{"\\a", "\\a\\b", "\\a\\b\\c"}));
  EXPECT_EQ(request.filesInTreeState, 2);
  ASSERT_EQ(fmSetHl(request.fileSpecP, u"\\a\\b\\c"), RC_OK);
  ASSERT_EQ(FillDirTree(&ctx, BA_LOAD_FILES, &request), RC_OK);
  EXPECT_EQ(treeFiles(u"\\a\\b\\c"), (std::vector<std::string>{"\\f", "\\g"}));
  EXPECT_TRUE(treeFiles(u"\\a").empty());

  freshTree();
  request.isEntireFilespace = 1;
  request.filesInTreeState = 1;
  ASSERT_EQ(fmSetHl(request.fileSpecP, u""), RC_OK);
  sessSetString(sess, sessAttrId::owner, u"ann");
  ASSERT_EQ(FillDirTree(&ctx, BA_LOAD_DIRS, &request), RC_OK);
  EXPECT_EQ(treeDirs(), (std::vector<std::string>{"\\a", "\\a\\b", "\\a\\b\\c", "\\z"}));
  EXPECT_EQ(request.filesInTreeState, 2);
}

// A stop from the status callback ends a load of 250 answers at the
// hundredth; the server's remaining answers are read, so the session
// serves the next load whole.
TEST_F(InventoryLoadTest, ACancelStopsWithinAHundredAnswers) {
  begin();
  store(many(250));
  calls.answerToTimer = RC_ABORT_BY_CLIENT;
  EXPECT_EQ(FillDirTree(&ctx, BA_LOAD_FILES, &request), RC_ABORT_BY_CLIENT);
  EXPECT_EQ(calls.count(BCB_TIMER), 1);
  EXPECT_LT(treeFiles(u"\\many").size(), 100u);
  calls.answerToTimer = RC_GO_ON;
  freshTree();
  ASSERT_EQ(FillDirTree(&ctx, BA_LOAD_FILES, &request), RC_OK);
  EXPECT_EQ(treeFiles(u"\\many").size(), 250u);
  EXPECT_EQ(calls.count(BCB_TIMER), 3);
}

// Memory running out in the tree ends the load with 102 once the rest of
// the answers are read; the session serves the next load.
TEST_F(InventoryLoadTest, MemoryRunningOutGives102AndKeepsTheSession) {
  begin();
  store(many(400));
  int rc;
  {
    // Pool blocks (and anything as large) fail.
    const qeltest::StarvedMemory starved(16 * 1024);
    rc = baLoadInventory(&ctx, BA_LOAD_FILES, &request);
  }
  EXPECT_EQ(rc, RC_NO_MEMORY);
  EXPECT_EQ(server->counts().connections, 1) << "no re-open for a failure of memory";
  freshTree();
  ASSERT_EQ(baLoadInventory(&ctx, BA_LOAD_FILES, &request), RC_OK);
  EXPECT_EQ(treeFiles(u"\\many").size(), 400u);
}

// A connection dropped in the middle of the answers: the session is
// opened again and the load done whole.
TEST_F(InventoryLoadTest, ADroppedConnectionIsReopenedAndTheLoadCompletes) {
  begin("fault drop-mid-query 150 1\n");
  store(many(250));
  ASSERT_EQ(baLoadInventory(&ctx, BA_LOAD_FILES, &request), RC_OK);
  EXPECT_EQ(treeFiles(u"\\many").size(), 250u);
  EXPECT_EQ(server->counts().connections, 2);
  EXPECT_EQ(server->counts().dropped, 1);
  EXPECT_EQ(calls.count(BA_CB_REOPEN_1), 1);
}

// A connection that drops at every load is opened again four times, then
// the load gives up with the connection's code; a stop at the re-open ends
// it at once with the stop.
TEST_F(InventoryLoadTest, TheReopenLoopIsBoundedAndStops) {
  begin("fault drop-mid-query 10\n");
  store(many(20));
  const int rc = baLoadInventory(&ctx, BA_LOAD_FILES, &request);
  EXPECT_LT(rc, 0);
  EXPECT_EQ(server->counts().connections, 1 + BA_LOAD_REOPEN_TRIES);
  EXPECT_EQ(calls.count(BA_CB_REOPEN_1), BA_LOAD_REOPEN_TRIES);

  calls.answerToReopen = RC_ABORT_BY_CLIENT;
  EXPECT_EQ(baLoadInventory(&ctx, BA_LOAD_FILES, &request), RC_ABORT_BY_CLIENT);
  EXPECT_EQ(server->counts().connections, 1 + BA_LOAD_REOPEN_TRIES) << "none for the stopped re-open";
}

// The disk cache is used only by an incremental of an entire file space
// on a session without an owner; otherwise the request goes on with the
// tree (an owner's session told so with 703).
TEST_F(InventoryLoadTest, TheDiskCacheIsTurnedOffWhereItCannotServe) {
  begin();
  struct Case {
    const char* what;
    int32_t entire, type;
    const char16_t* owner;
    bool used, reported;
  } cases[] = {
      {"below the root", 0, BA_REQ_INCREMENTAL, u"", false, false},
      {"not an incremental", 1, BA_REQ_SELECTIVE, u"", false, false},
      {"an owner's session", 1, BA_REQ_INCREMENTAL, u"ann", false, true},
      {"usable", 1, BA_REQ_INCREMENTAL, u"", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls.codes.clear();
    request.useDiskCache = 1;
    request.isEntireFilespace = c.entire;
    request.requestType = c.type;
    sessSetString(sess, sessAttrId::owner, c.owner);
    EXPECT_EQ(BaInitDiskCache(&ctx, &request), RC_OK);
    EXPECT_EQ(request.useDiskCache != 0, c.used);
    EXPECT_EQ(request.diskCacheP != nullptr && request.diskCacheP->cacheOpen(), c.used);
    EXPECT_EQ(calls.count(BCB_FAILED), c.reported ? 1 : 0);
  }
  EXPECT_EQ(tlGetFuncSpecRC(list), 0) << "the request goes on";
  request.useDiskCache = 0;
  EXPECT_EQ(BaInitDiskCache(&ctx, &request), RC_OK) << "not asked for: nothing happens";
}

// With the disk cache: every server object becomes an entry (97 each, 99
// at each load's end); the entries the walk did not inspect are expired
// in key order, the cache's database goes with the cache.
TEST_F(InventoryLoadTest, TheDiskCacheHoldsTheInventoryAndExpiresWhatWasNotMet) {
  begin();
  store(kSmallTree);
  request.useDiskCache = 1;
  ASSERT_EQ(BaInitDiskCache(&ctx, &request), RC_OK);
  baCache* cache = request.diskCacheP;
  ASSERT_NE(cache, nullptr);
  ASSERT_EQ(baLoadInventory(&ctx, BA_LOAD_DIRS, &request), RC_OK);
  ASSERT_EQ(baLoadInventory(&ctx, BA_LOAD_FILES, &request), RC_OK);
  EXPECT_EQ(calls.count(BCB_CACHE_ADDED), 8);
  EXPECT_EQ(calls.count(BCB_CACHE_LOAD_END), 2);
  EXPECT_TRUE(treeDirs().empty()) << "the tree is not used";

  uint8_t entry[bafmt::kEntrySize];
  ASSERT_EQ(cache->baCacheQueryEntry(u"\\a\\b\\c\\f", entry), RC_OK);
  Attrib a{};
  uint32_t hi = 0, lo = 0;
  baCacheEntryAttrib(&ctx, entry, &a, &hi, &lo);
  EXPECT_EQ((uint64_t{hi} << 32) | lo, versionId(u"\\a\\b\\c", u"\\f"));
  EXPECT_EQ(a.mcNum, 1u);
  EXPECT_NE(a.mcEntry, nullptr) << "bound again to the session's class";
  EXPECT_NE(qsDateYear(&a.backupDate), 0u) << "the backup date kept";

  for (const char16_t* met : {u"\\a", u"\\a\\b\\c\\f", u"\\z", u"\\z\\y"})
    ASSERT_EQ(cache->baCacheInspectEntry(met, entry), RC_OK);
  calls.codes.clear();
  ASSERT_EQ(baExpireUninspected(&ctx, &request), RC_OK);
  EXPECT_EQ(items(), "5:\\a\\b 5:\\a\\b\\c 5:\\a\\b\\c\\g 5:\\a\\x");
  EXPECT_EQ(calls.count(BCB_PROCESSED), 4);
  EXPECT_EQ(calls.count(BCB_CACHE_QUERY_END), 1);

  const std::u16string dir = cache->cacheDir();
  baDestroyDiskCache(&request);
  EXPECT_EQ(request.diskCacheP, nullptr);
  std::string local;
  ASSERT_EQ(host::volumes().toLinux(dir, &local), 0u);
  struct stat st {};
  EXPECT_NE(host::fileSystem().stat(local, &st), 0u) << "no cache left: " << local;
}

// The cache's entry keeps the record's Linux part (its status-change time
// decides the comparison) in the image's version-6 bytes, marked in a
// reserved byte; a record without it reads back without it.
TEST(DiskCacheEntry, TheLinuxPartComesBackFromTheEntry) {
  for (const bool withPart : {true, false}) {
    SCOPED_TRACE(withPart);
    Attrib a{};
    fioInitAttrib(nullptr, &a);
    a.mcNum = 3;
    a.dep.securityCRC = 0x1234;
    if (withPart) {
      a.dep.linuxVersion = 1;
      a.dep.linuxFlags = ATTRIB_LINUX_CHANGE_TIME;
      a.dep.changeTimeNs = -1234567890123ll;
    }
    uint8_t entry[bafmt::kEntrySize] = {};
    baCacheEntryImage(a, entry + bafmt::kAttrib);
    EXPECT_EQ(entry[bafmt::kAttrib + bafmt::kImageLinuxMark], withPart ? 1 : 0);
    Attrib back{};
    baCacheEntryAttrib(nullptr, entry, &back, nullptr, nullptr);
    EXPECT_EQ(back.dep.linuxVersion, a.dep.linuxVersion);
    EXPECT_EQ(back.dep.linuxFlags, a.dep.linuxFlags);
    EXPECT_EQ(back.dep.changeTimeNs, a.dep.changeTimeNs);
    EXPECT_EQ(back.dep.extVersion6[0], 0);
    EXPECT_EQ(back.dep.securityCRC, 0x1234u);
    EXPECT_EQ(back.mcNum, 3u);
    EXPECT_EQ(back.reserved[15], 0) << "the mark is no reserved byte of the record";
  }
}

// A key longer than the cache's rebuilds it once with 1,280-character
// keys and loads again; a path too long for that too ends the request:
// reported, its return code, the list thrown away, 140.
TEST_F(InventoryLoadTest, AnOverflowingKeyRebuildsTheCacheOnce) {
  begin();
  store(kSmallTree);
  TF_DBKEYSIZE.set = 1;
  TF_DBKEYSIZE.value = 8;
  request.useDiskCache = 1;
  ASSERT_EQ(BaInitDiskCache(&ctx, &request), RC_OK);
  ASSERT_EQ(baLoadInventory(&ctx, BA_LOAD_DIRS, &request), RC_OK);
  ASSERT_EQ(baLoadInventory(&ctx, BA_LOAD_FILES, &request), RC_OK);
  EXPECT_EQ(calls.count(BCB_FAILED), 1) << "702 told once";
  uint8_t entry[bafmt::kEntrySize];
  for (const char16_t* key : {u"\\a\\b\\c", u"\\a\\b\\c\\g", u"\\z\\y"})
    EXPECT_EQ(request.diskCacheP->baCacheQueryEntry(key, entry), RC_OK) << narrow(key);

  store({u"\\" + std::u16string(1300, u'L') + u"\\d\\"});
  calls.codes.clear();
  EXPECT_EQ(baLoadInventory(&ctx, BA_LOAD_DIRS, &request), RC_GO_ON);
  EXPECT_EQ(calls.count(BCB_FAILED), 2) << "the rebuild, then the request's failure";
  EXPECT_EQ(tlGetFuncSpecRC(list), RC_BA_KEY_TOO_LONG);
}

}  // namespace
