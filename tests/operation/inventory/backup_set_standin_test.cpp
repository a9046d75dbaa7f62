// Backup sets against the stand-in over TCP, a server that holds none:
// the backup-set and object-description queries list nothing, the table
// of a named backup set is not found, and the table of a backup-set volume
// loads empty; the verbs the server checks field by field are accepted.
#include <gtest/gtest.h>

#include <string>

#include "common/util/linked_list.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "operation/inventory/corr_table.h"
#include "operation/inventory/hl_query.h"
#include "session/verbs/cu_txn.h"
#include "standin_server/standin_fixture.h"

namespace {

using qeltest::byteString;
using qeltest::StandInTest;

std::string u16(uint32_t v) { return byteString({static_cast<int>(v >> 8), static_cast<int>(v & 0xFF)}); }
std::string desc(size_t offset, size_t length) { return u16(offset) + u16(length); }

// FSAdd of "\ROOT" with the delimiter "\".
const std::string kFSAdd = byteString({0x00, 0x28, 0xB0, 0xA5}) + desc(0, 5) + desc(5, 0) +
                           desc(5, 0) + byteString({0x5C, 0, 0}) + std::string(16, '\0') + "\\ROOT";

class BackupSetStandIn : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    configure("node NODE1 secret\nfunction 10 yes\nfunction 37 yes\n");
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    ASSERT_EQ(0, cuBeginTxn(sess));
    ASSERT_EQ(0, sendVerb(kFSAdd));
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    ASSERT_EQ(0, cuEndTxn(sess, &vote, &reason));
    ASSERT_EQ(vote, TXN_VOTE_COMMIT);
  }
};

TEST_F(BackupSetStandIn, NothingIsListedAndANamedSetIsNotFound) {
  const int pool = MP_CREATE(4);
  qsLinkedList* list = qsListCreate(nullptr, pool);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(RC_OK, hlQryBackupSet(sess, list, pool, nullptr, u"NODE1", nullptr, 7, u"BSET1",
                                  nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr));
  EXPECT_EQ(list->count(list), 0);
  EXPECT_EQ(RC_OK, hlQryUniqueObjDescr(sess, list, pool, u"NODE1", nullptr, nullptr, 7, nullptr, 0,
                                       nullptr));
  EXPECT_EQ(list->count(list), 0);
  qsListDestroy(list);
  MP_DESTROY(pool);

  // The table of a named backup set: the set is not there.
  ctObject* t = new_CorrSTable(u"NODE1", u"BSET1", 0, 0, nullptr, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(RC_BACKUPSET_NOT_FOUND, t->ctGetTable(sess));
  EXPECT_EQ(t->ctGetEntryCount(), 0u);
  EXPECT_EQ(t->ctGetToken(), 0u);
  delete_CorrSTable(t);

  // Without a set's name the node's own file spaces load as before.
  t = new_CorrSTable(u"NODE1", nullptr, 0, 0, nullptr, 0);
  ASSERT_EQ(RC_OK, t->ctGetTable(sess));
  EXPECT_EQ(t->ctGetEntryCount(), 1u);
  delete_CorrSTable(t);
}

TEST_F(BackupSetStandIn, TheTableOfABackupSetVolumeLoadsEmpty) {
  ctObject* t = new_CorrSTable(u"NODE1", nullptr, 0, 0, u"bset1", 1);
  ASSERT_NE(t, nullptr);
  t->ctSetTableType(CT_TYPE_SERVER_BACKUPSET);
  EXPECT_EQ(RC_OK, t->ctGetTable(sess));
  EXPECT_EQ(t->ctGetEntryCount(), 0u);
  delete_CorrSTable(t);

  ctObject* p = new_CorrSTablePool(u"NODE1", nullptr, 0, 0, u"bset1", 1);
  ASSERT_NE(p, nullptr);
  p->ctSetTableType(CT_TYPE_SERVER_BACKUPSET);
  EXPECT_EQ(RC_OK, p->ctGetTable(sess));
  EXPECT_EQ(p->ctGetEntryCount(), 0u);
  delete_CorrSTablePool(p);
}

}  // namespace
