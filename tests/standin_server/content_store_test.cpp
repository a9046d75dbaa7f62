// The stand-in's pack store: transactions append their data to packs lent
// one at a time, an abort leaves nothing of its data, a pack goes with the
// last object it holds, open() clears what a crash left; and through the
// inventory, a transaction's data is durable in its pack before the
// inventory names it.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "standin_fixture.h"
#include "support/faulty_file_system.h"
#include "support/server/server_content_store.h"
#include "support/server/server_transaction.h"
#include "support/temp_dir.h"

namespace {

using qelserver::ContentExtent;
using qelserver::ContentStore;
using qelserver::PackLease;

int64_t sizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

class PackStoreTest : public ::testing::Test {
 protected:
  std::string content() const { return dir.file("content"); }
  std::string pack(const std::string& name) const { return content() + "/" + name; }
  // Appends the bytes through a lease of its own, kept (and named) or
  // dropped; the content named.
  std::string put(const std::string& bytes, bool keep = true) {
    std::unique_ptr<PackLease> l;
    EXPECT_EQ(0u, store.lend(&l));
    if (l == nullptr) return "";
    const ContentExtent e{l->pack(), l->end(), bytes.size()};
    EXPECT_EQ(0u, l->append(bytes));
    EXPECT_EQ(0u, l->sync());
    const std::string c = qelserver::contentOf(e);
    if (keep) {
      store.retain(c);
      store.keep(std::move(l));
    } else {
      store.drop(std::move(l));
    }
    return c;
  }
  std::string read(const std::string& c) {
    std::string out;
    EXPECT_EQ(0u, ContentStore::readStoredContent(content(), c, &out)) << c;
    return out;
  }

  qeltest::TempDir dir;
  ContentStore store;
};

TEST_F(PackStoreTest, TransactionsShareAPackOneAtATimeAndAnAbortLeavesNothingOfItsData) {
  ASSERT_EQ(0, store.open(content(), {}));
  const std::string alpha = put("alpha");
  put("thrown away", false);
  const std::string beta = put("beta");
  EXPECT_EQ(alpha, "pack-1:0:5");
  EXPECT_EQ(beta, "pack-1:5:4") << "the aborted bytes were cut off before the next transaction";
  EXPECT_EQ(sizeOf(pack("pack-1")), 9);
  EXPECT_EQ(read(alpha), "alpha");
  EXPECT_EQ(read(beta), "beta");

  // Two transactions at once write two packs.
  std::unique_ptr<PackLease> one, two;
  ASSERT_EQ(0u, store.lend(&one));
  ASSERT_EQ(0u, store.lend(&two));
  EXPECT_NE(one->pack(), two->pack());
  store.drop(std::move(one));
  store.drop(std::move(two));
  EXPECT_EQ(sizeOf(pack("pack-2")), -1) << "a pack nothing is named in goes";

  // An extent let go at the end of a pack is cut off; the pack goes with
  // its last one.
  store.release(beta);
  EXPECT_EQ(sizeOf(pack("pack-1")), 5);
  const std::string gamma = put("gamma");
  EXPECT_EQ(gamma, "pack-1:5:5");
  store.release(alpha);
  EXPECT_EQ(sizeOf(pack("pack-1")), 10) << "space before a named extent stays";
  EXPECT_EQ(read(gamma), "gamma");
  store.release(gamma);
  EXPECT_EQ(sizeOf(pack("pack-1")), -1);
}

TEST_F(PackStoreTest, OpenClearsWhatACrashLeftAndKeepsWhatIsNamed) {
  dir.write("content/pack-3", "named+cut off");
  dir.write("content/pack-4", "nothing names this");
  dir.write("content/0000000000000007", "a file of the old layout");
  dir.write("content/.txn-1-0", "a temporary file of the old layout");
  ASSERT_EQ(0, store.open(content(), {"pack-3:0:5", "0000000000000007"}));
  EXPECT_EQ(sizeOf(pack("pack-3")), 5) << "bytes past the last named extent go";
  EXPECT_EQ(sizeOf(pack("pack-4")), -1);
  EXPECT_EQ(sizeOf(pack(".txn-1-0")), -1);
  EXPECT_EQ(read("pack-3:0:5"), "named");
  EXPECT_EQ(read("0000000000000007"), "a file of the old layout");
  EXPECT_EQ(put("new"), "pack-5:0:3") << "a new pack never reuses a name a crash left";
  store.release("0000000000000007");
  EXPECT_EQ(sizeOf(pack("0000000000000007")), -1) << "a whole file goes with its object";

  std::string out;
  EXPECT_NE(0u, ContentStore::readStoredContent(content(), "pack-3:2:9", &out))
      << "an extent past its pack's end is a failure, not a short object";
  EXPECT_NE(0u, ContentStore::readStoredContent(content(), "../pack-3", &out));
}

// Through the inventory: the pack is synced before the inventory names the
// data (never a version naming bytes a crash could lose); a sync that fails,
// or a disk that stops at it, leaves nothing named and, once the inventory
// is opened again, nothing in the content directory.
class PackDurabilityTest : public qeltest::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    configure("node NODE1 secret\n");
    startServer();
    qelserver::Transaction home(inv().contentStore());
    qelserver::vscuFSAdd add;
    add.fsName = u"/home";
    add.fsType = u"EXT4";
    home.add(add);
    ASSERT_EQ(0, inv().commit("NODE1", &home, server->config(), 1000));
  }
  qelserver::Inventory& inv() { return server->inventory(); }
  std::unique_ptr<qelserver::Transaction> insert(const std::string& ll, const std::string& data) {
    return insertPieces(ll, {data});
  }
  // An insert whose data comes in the pieces given, one data verb each.
  std::unique_ptr<qelserver::Transaction> insertPieces(const std::string& ll,
                                                       const std::vector<std::string>& pieces) {
    auto t = std::make_unique<qelserver::Transaction>(inv().contentStore());
    qelserver::TxnInsert ins;
    ins.fsID = 1;
    ins.objType = 1;
    ins.hl = u"/docs/";
    ins.ll = std::u16string(ll.begin(), ll.end());
    ins.mgmtClass = 1;
    t->addInsert(ins);
    for (const std::string& piece : pieces) EXPECT_TRUE(t->addData(piece));
    return t;
  }
  // Versions naming data, as another reader of the inventory sees them.
  int namedNow() {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(dir.file(qelserver::kInventoryFileName).c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM versions WHERE content <> ''", -1, &st,
                             nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int(st, 0);
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
  }
  void reopen() {
    inv().close();
    ASSERT_EQ(0, inv().open(dir.path()));
  }
};

TEST_F(PackDurabilityTest, DataIsSyncedBeforeTheInventoryNamesIt) {
  int namedAtSync = -1;
  {
    qeltest::FaultyFileSystem faulty;
    faulty.beforeCall(qeltest::FsOp::kSync, 1, [&] { namedAtSync = namedNow(); });
    auto t = insert("kept", "durable data");
    ASSERT_EQ(0, inv().commit("NODE1", t.get(), server->config(), 2000));
    EXPECT_EQ(faulty.calls(qeltest::FsOp::kSync), 1u);
  }
  EXPECT_EQ(namedAtSync, 0) << "named only after its pack was synced";
  EXPECT_EQ(namedNow(), 1);
  const std::vector<std::string> names = contentNames();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(storedData(names[0]), "durable data");
}

TEST_F(PackDurabilityTest, AFailedSyncOrADiskStoppedAtItLeavesNothingNamedOrStored) {
  auto before = insert("before", "committed first");
  ASSERT_EQ(0, inv().commit("NODE1", before.get(), server->config(), 2000));
  const std::vector<std::string> kept = contentNames();
  ASSERT_EQ(kept.size(), 1u);
  {
    qeltest::FaultyFileSystem faulty;
    faulty.failCall(qeltest::FsOp::kSync, 1);
    auto t = insert("failed", "lost at the sync");
    EXPECT_EQ(inv().commit("NODE1", t.get(), server->config(), 3000), qelserver::kReasonStoreFailed);
  }
  EXPECT_EQ(namedNow(), 1);
  EXPECT_EQ(contentNames(), kept) << "the failed transaction's bytes were cut off";
  {
    qeltest::FaultyFileSystem faulty;
    faulty.crashAt(qeltest::FsOp::kSync, 1);
    auto t = insert("crashed", "the disk stopped here");
    EXPECT_EQ(inv().commit("NODE1", t.get(), server->config(), 4000), qelserver::kReasonStoreFailed);
  }
  EXPECT_EQ(namedNow(), 1);
  reopen();
  EXPECT_EQ(contentNames(), kept) << "what the stopped disk left is cleared at the next open";
  EXPECT_EQ(storedData(kept[0]), "committed first");
}

// Nine data verbs of about 32 KiB, each piece its own bytes: more than the
// pack writes at once (a write while they come, the rest at the commit), in
// pieces that do not end where its writes do.
std::vector<std::string> nineVerbs() {
  std::vector<std::string> out;
  for (int i = 0; i < 9; ++i) out.push_back(std::string(32 * 1024 - 1, static_cast<char>('a' + i)));
  return out;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& p : pieces) out += p;
  return out;
}

// Whatever way the data came (one small piece, many pieces), every byte of
// it is in the pack file when the pack is synced, and stored as sent.
TEST_F(PackDurabilityTest, EveryByteSentIsWrittenBeforeThePackIsSynced) {
  const struct {
    const char* what;
    std::vector<std::string> pieces;
  } cases[] = {
      {"one small piece", {"small"}},
      {"small pieces", {"a", "bc", "def"}},
      {"nine verbs", nineVerbs()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data = joined(c.pieces);
    const std::vector<std::string> before = contentNames();
    int64_t packAtSync = -1;
    {
      qeltest::FaultyFileSystem faulty;
      faulty.beforeCall(qeltest::FsOp::kSync, 1, [&] {
        // The transaction's pack is the one pack the store has written to last.
        std::unique_ptr<host::DirReader> r;
        if (host::fileSystem().openDir(dir.file(qelserver::kContentDirName), &r) != 0) return;
        packAtSync = 0;
        for (std::string n; r->next(&n) == 0;) packAtSync += sizeOf(dir.file(qelserver::kContentDirName) + "/" + n);
      }, "pack-");
      auto t = insertPieces(c.what, c.pieces);
      ASSERT_EQ(0, inv().commit("NODE1", t.get(), server->config(), 2000));
    }
    std::vector<std::string> added;
    for (const std::string& n : contentNames())
      if (std::find(before.begin(), before.end(), n) == before.end()) added.push_back(n);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(storedData(added[0]), data);
    int64_t stored = 0;
    for (const std::string& n : contentNames()) {
      qelserver::ContentExtent e;
      if (qelserver::parseContent(n, &e)) stored += static_cast<int64_t>(e.length);
    }
    EXPECT_EQ(packAtSync, stored) << "every byte written when the sync began";
  }
}

// A write of the pack that fails, while the transaction still sends or at
// its commit, or a disk that stops at one, fails the commit and leaves
// nothing of the transaction named or stored; what was committed before
// stays.
TEST_F(PackDurabilityTest, AFailedWriteOfThePackFailsTheCommitAndLeavesNothing) {
  auto before = insert("before", "committed first");
  ASSERT_EQ(0, inv().commit("NODE1", before.get(), server->config(), 2000));
  const std::vector<std::string> kept = contentNames();
  ASSERT_EQ(kept.size(), 1u);
  enum class Fault { kFail, kFullDisk, kCrash };
  const struct {
    const char* what;
    std::vector<std::string> pieces;
    Fault fault;
    uint32_t nth;  // the write of the pack that fails (kFullDisk: the bytes that fit)
  } cases[] = {
      {"the one write of a small object", {"lost"}, Fault::kFail, 1},
      {"a write while more is sent", nineVerbs(), Fault::kFail, 1},
      {"the last write, at the commit", nineVerbs(), Fault::kFail, 2},
      {"a disk full in the middle", nineVerbs(), Fault::kFullDisk, 200 * 1024},
      {"a disk full at the last bytes", nineVerbs(), Fault::kFullDisk, 9 * 32 * 1024 - 20},
      {"a disk stopped at a write while more is sent", nineVerbs(), Fault::kCrash, 1},
      {"a disk stopped at the write at the commit", nineVerbs(), Fault::kCrash, 2},
      {"a disk stopped at the last write", {"lost"}, Fault::kCrash, 1},
  };
  int64_t when = 3000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      qeltest::FaultyFileSystem faulty;
      if (c.fault == Fault::kFail) faulty.failCall(qeltest::FsOp::kWrite, c.nth, host::kErrIoDevice, "pack-");
      if (c.fault == Fault::kFullDisk) faulty.fullDiskAfter(c.nth, "pack-");
      if (c.fault == Fault::kCrash) faulty.crashAt(qeltest::FsOp::kWrite, c.nth, "pack-");
      auto t = insertPieces(c.what, c.pieces);
      EXPECT_EQ(inv().commit("NODE1", t.get(), server->config(), when++), qelserver::kReasonStoreFailed);
    }
    EXPECT_EQ(namedNow(), 1);
    if (c.fault != Fault::kCrash) {
      EXPECT_EQ(contentNames(), kept) << "its bytes were cut off";
    }
    reopen();
    EXPECT_EQ(contentNames(), kept);
    EXPECT_EQ(storedData(kept[0]), "committed first");
  }
}

}  // namespace
