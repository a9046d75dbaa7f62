// Commits of several connections at once: those that wait while one goes
// in go in together, each under its own savepoint, so one that fails takes
// nothing of the others with it and leaves nothing of its own, not even
// its data in its pack; each transaction's data is made durable by one
// sync of its pack before the inventory names it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standin_fixture.h"
#include "support/faulty_file_system.h"
#include "support/server/server_transaction.h"

namespace {

using qeltest::StandInTest;
using qelserver::Transaction;

// A transaction of one backup insert of "/docs/" name in file space 1
// with the data; with a delete of a file space the node does not have
// after it, when doomed (the whole transaction then fails with 104).
std::unique_ptr<Transaction> insertTxn(qelserver::Inventory& inv, const std::string& name, bool doomed) {
  auto t = std::make_unique<Transaction>(inv.contentStore());
  qelserver::TxnInsert ins;
  ins.fsID = 1;
  ins.objType = 1;
  ins.hl = u"/docs/";
  ins.ll = std::u16string(name.begin(), name.end());
  ins.mgmtClass = 1;
  t->addInsert(ins);
  EXPECT_TRUE(t->addData("data of " + name));
  if (doomed) t->add(qelserver::TxnFsDel{99});
  return t;
}

TEST_F(StandInTest, CommitsWaitingTogetherGoInAsOneBatchAndFailAlone) {
  configure("node NODE1 secret\n");
  startServer();
  qelserver::Inventory& inv = server->inventory();
  {
    Transaction home(inv.contentStore());
    qelserver::vscuFSAdd add;
    add.fsName = u"/home";
    add.fsType = u"EXT4";
    home.add(add);
    ASSERT_EQ(0, inv.commit("NODE1", &home, server->config(), 1000));
  }
  const uint64_t before = inv.commitBatches();
  const std::vector<std::pair<std::string, bool>> txns = {
      {"first", false}, {"b", false}, {"c", true}, {"d", false}, {"e", false}, {"f", true}};
  std::map<std::string, uint8_t> reasons;
  std::mutex m;
  {
    // The first commit is held at the sync of its pack until every other
    // one waits behind it.
    qeltest::FaultyFileSystem faulty;
    faulty.beforeCall(qeltest::FsOp::kSync, 1, [&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (inv.waitingCommits() < txns.size() - 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    });
    std::vector<std::thread> threads;
    for (size_t i = 0; i < txns.size(); ++i) {
      auto t = insertTxn(inv, txns[i].first, txns[i].second);
      if (i == 0) {
        threads.emplace_back([&, t = std::move(t), i]() mutable {
          const uint8_t r = inv.commit("NODE1", t.get(), server->config(), 2000);
          std::lock_guard<std::mutex> g(m);
          reasons[txns[i].first] = r;
        });
        // The others come once the first holds the inventory.
        while (inv.commitBatches() == before) std::this_thread::yield();
        continue;
      }
      threads.emplace_back([&, t = std::move(t), i]() mutable {
        const uint8_t r = inv.commit("NODE1", t.get(), server->config(), 3000 + i);
        std::lock_guard<std::mutex> g(m);
        reasons[txns[i].first] = r;
      });
    }
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(inv.commitBatches() - before, 2u) << "the first, then all that waited";
  for (const auto& t : txns)
    EXPECT_EQ(reasons[t.first], t.second ? qelserver::kReasonNoFileSpace : 0) << t.first;
  std::vector<qelserver::VersionRecord> versions;
  ASSERT_EQ(0, inv.listVersions("NODE1", &versions));
  std::vector<std::string> kept;
  for (const qelserver::VersionRecord& v : versions) {
    const std::string name(v.ll.begin(), v.ll.end());
    kept.push_back(name);
    EXPECT_EQ(storedData(v.content),
              "data of " + name);
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"b", "d", "e", "first"}));
  EXPECT_EQ(contentNames().size(), 4u) << "no data of the failed ones left in a pack";
}

// A transaction's data is made durable by one sync of its pack at its
// commit, not by a sync of each object; when the sync fails the
// transaction fails and leaves nothing, and one without data (a file space
// added) still goes in.
TEST_F(StandInTest, DataIsSyncedOncePerCommitAndAFailedSyncFailsTheTransaction) {
  configure("node NODE1 secret\n");
  startServer();
  qelserver::Inventory& inv = server->inventory();
  {
    Transaction home(inv.contentStore());
    qelserver::vscuFSAdd add;
    add.fsName = u"/home";
    add.fsType = u"EXT4";
    home.add(add);
    ASSERT_EQ(0, inv.commit("NODE1", &home, server->config(), 1000));
  }
  {
    qeltest::FaultyFileSystem faulty;
    auto t = std::make_unique<Transaction>(inv.contentStore());
    for (const char16_t* name : {u"one", u"two", u"three"}) {
      qelserver::TxnInsert ins;
      ins.fsID = 1;
      ins.objType = 1;
      ins.hl = u"/docs/";
      ins.ll = name;
      ins.mgmtClass = 1;
      t->addInsert(ins);
      ASSERT_TRUE(t->addData("data"));
    }
    ASSERT_EQ(0, inv.commit("NODE1", t.get(), server->config(), 2000));
    EXPECT_EQ(faulty.calls(qeltest::FsOp::kSync), 1u) << "one sync of the pack for three objects";
  }
  {
    qeltest::FaultyFileSystem faulty;
    faulty.failFrom(qeltest::FsOp::kSync, 1);
    auto t = insertTxn(inv, "lost", false);
    EXPECT_EQ(inv.commit("NODE1", t.get(), server->config(), 3000), qelserver::kReasonStoreFailed);
    Transaction space(inv.contentStore());
    qelserver::vscuFSAdd add;
    add.fsName = u"/srv";
    add.fsType = u"EXT4";
    space.add(add);
    EXPECT_EQ(inv.commit("NODE1", &space, server->config(), 3001), 0) << "nothing to sync";
  }
  std::vector<qelserver::VersionRecord> versions;
  ASSERT_EQ(0, inv.listVersions("NODE1", &versions));
  std::vector<std::string> kept;
  for (const qelserver::VersionRecord& v : versions) kept.emplace_back(v.ll.begin(), v.ll.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"one", "three", "two"}));
  EXPECT_EQ(contentNames().size(), 3u) << "no data of the failed one left in a pack";
}

// A commit's sync of its pack holds nothing the other connections need:
// while it waits for the disk, the backup queries and the inventory's
// other calls are answered, from what was committed before it.
TEST_F(StandInTest, QueriesAndCallsAreAnsweredWhileACommitSyncsItsData) {
  configure("node NODE1 secret\n");
  startServer();
  qelserver::Inventory& inv = server->inventory();
  {
    Transaction home(inv.contentStore());
    qelserver::vscuFSAdd add;
    add.fsName = u"/home";
    add.fsType = u"EXT4";
    home.add(add);
    ASSERT_EQ(0, inv.commit("NODE1", &home, server->config(), 1000));
    auto before = insertTxn(inv, "before", false);
    ASSERT_EQ(0, inv.commit("NODE1", before.get(), server->config(), 1500));
  }
  std::vector<std::string> seen;
  size_t spaces = 0;
  int found = -1;
  {
    qeltest::FaultyFileSystem faulty;
    // Answered on another thread while this one is held in the sync: were
    // the inventory's lock held there, the join would never return.
    faulty.beforeCall(qeltest::FsOp::kSync, 1, [&] {
      std::thread other([&] {
        std::vector<qelserver::VersionRecord> versions;
        const std::u16string hl = u"/docs/";
        EXPECT_EQ(0, inv.listVersionsIn("NODE1", 1, &hl, nullptr, &versions));
        for (const qelserver::VersionRecord& v : versions) seen.emplace_back(v.ll.begin(), v.ll.end());
        std::vector<qelserver::FileSpaceRecord> fs;
        EXPECT_EQ(0, inv.listFileSpaces("NODE1", &fs));
        spaces = fs.size();
        qelserver::NodeRecord node;
        found = inv.findNode("NODE1", &node);
      });
      other.join();
    });
    auto t = insertTxn(inv, "during", false);
    EXPECT_EQ(0, inv.commit("NODE1", t.get(), server->config(), 2000));
    EXPECT_EQ(faulty.calls(qeltest::FsOp::kSync), 1u);
  }
  EXPECT_EQ(seen, std::vector<std::string>{"before"}) << "what was committed before it, not the commit's own";
  EXPECT_EQ(spaces, 1u);
  EXPECT_EQ(found, 1);
  std::vector<qelserver::VersionRecord> versions;
  ASSERT_EQ(0, inv.listVersions("NODE1", &versions));
  EXPECT_EQ(versions.size(), 2u);
}

}  // namespace
