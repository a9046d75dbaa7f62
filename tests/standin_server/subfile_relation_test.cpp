// The stand-in's subfile relation in its inventory: a delta names its
// base by version, a base deleted takes its deltas along, a delta whose
// base went before its commit is refused (44), and an inventory of the
// layout before the relation is brought up to it in place.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "standin_fixture.h"
#include "support/server/server_inventory.h"
#include "support/server/server_transaction.h"

namespace {

using qeltest::StandInTest;
using qelserver::Transaction;

const std::string kToken(32, '\x5A');

class StandInSubfileTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    configure("node NODE1 secret\n");
    startServer();
    Transaction home(inv().contentStore());
    qelserver::vscuFSAdd add;
    add.fsName = u"/home";
    add.fsType = u"EXT4";
    home.add(add);
    ASSERT_EQ(0, inv().commit("NODE1", &home, server->config(), 1000));
  }
  qelserver::Inventory& inv() { return server->inventory(); }

  // One insert of /docs/f with its data: a base (token, base 0) or a
  // delta (token and base). The commit's reason.
  uint8_t insert(const std::string& data, const std::string& token, uint64_t base, int64_t now) {
    Transaction t(inv().contentStore());
    qelserver::TxnInsert ins;
    ins.fsID = 1;
    ins.objType = 1;
    ins.hl = u"/docs/";
    ins.ll = u"f";
    ins.mgmtClass = 1;
    ins.token = token;
    ins.base = base;
    t.addInsert(ins);
    EXPECT_TRUE(t.addData(data));
    return inv().commit("NODE1", &t, server->config(), now);
  }
  std::vector<qelserver::VersionRecord> versions() {
    std::vector<qelserver::VersionRecord> v;
    EXPECT_EQ(0, inv().listVersions("NODE1", &v));
    return v;
  }
};

TEST_F(StandInSubfileTest, ADeletedBaseTakesItsDeltasAndADeltaNeedsItsBaseAtCommit) {
  ASSERT_EQ(0, insert("the base", kToken, 0, 2000));
  uint64_t base = 0;
  ASSERT_EQ(1, inv().findBase(1, u"/docs/", u"f", kToken, &base));
  EXPECT_EQ(0, inv().findBase(1, u"/docs/", u"f", std::string(32, '\x01'), &base))
      << "another token names no base";
  ASSERT_EQ(0, insert("a delta", kToken, base, 3000));
  std::vector<qelserver::VersionRecord> v = versions();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1].base, v[0].id);
  EXPECT_EQ(v[1].token, kToken);
  uint64_t again = 0;
  ASSERT_EQ(1, inv().findBase(1, u"/docs/", u"f", kToken, &again));
  EXPECT_EQ(again, base) << "a delta is never a base";

  // The base deleted by its id: the delta goes with it.
  Transaction del(inv().contentStore());
  del.add(qelserver::TxnObjectDel{qelserver::kRepositoryBackup, base});
  ASSERT_EQ(0, inv().commit("NODE1", &del, server->config(), 4000));
  EXPECT_TRUE(versions().empty());

  // A delta whose base is gone by its commit is refused; nothing stays.
  EXPECT_EQ(qelserver::kReasonBadSubfileToken, insert("a late delta", kToken, base, 5000));
  EXPECT_TRUE(versions().empty());
}

// An inventory of layout 6 (no subfile relation) is brought to layout 7 in
// place: its versions keep their data and are no bases or deltas.
TEST_F(StandInSubfileTest, ALayout6InventoryIsUpgraded) {
  ASSERT_EQ(0, insert("kept", "", 0, 2000));
  stopServer();
  inv().close();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(dir.file(qelserver::kInventoryFileName).c_str(), &db));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db,
                                      "DROP INDEX versions_base; ALTER TABLE versions DROP COLUMN token;"
                                      " ALTER TABLE versions DROP COLUMN base; PRAGMA user_version = 6;",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(db);
  }
  startServer();
  std::vector<qelserver::VersionRecord> v = versions();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].base, 0u);
  EXPECT_TRUE(v[0].token.empty());
  EXPECT_EQ(storedData(v[0].content), "kept");
  ASSERT_EQ(0, insert("a base", kToken, 0, 3000));
  uint64_t base = 0;
  EXPECT_EQ(1, inv().findBase(1, u"/docs/", u"f", kToken, &base));
}

}  // namespace
