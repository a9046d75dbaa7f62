// Server correspondence tables against the stand-in over TCP: the file
// spaces a node registered load into a stand-alone table and into the
// pool by the naming rules of the load, the pool keeps one table per
// token and updates a loaded one in place, and the integrity check answers
// from the file-space and policy-set dates.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "operation/inventory/corr_table.h"
#include "options/policy_set.h"
#include "session/verbs/cu_psqry.h"
#include "session/verbs/cu_fs_verbs.h"
#include "standin_server/standin_fixture.h"

namespace {

using qeltest::StandInTest;

std::u16string str(const qsChar* s) { return s == nullptr ? u"<null>" : std::u16string(s); }
// The text for a failure message (ASCII only).
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// One file space as the node registers it and what a table makes of it.
struct Registered {
  const char16_t* name;
  qsChar delimiter;
  uint8_t driveNumber;   // the eighth byte of the information record
  uint16_t codePage;
  bool entered;          // the table takes it
  const char16_t* accessName;
};

// The naming rules of the load, one row each.
const Registered kSpaces[] = {
    {u"\\\\srv\\share", u'\\', 0, 0, true, u"\\\\srv\\share"},  // a share keeps its name
    {u"SYSTEM OBJECT", u'\\', 0, 0, true, u"SYSTEM OBJECT"},    // system objects too
    {u"ASR", u'\\', 0, 0, true, u"ASR"},
    {u"NodeSystemState", u'\\', 0, 0, true, u"NodeSystemState"},
    {u"\\data", u'\\', 3, 0x7000, true, u"C:"},  // a drive's file space: its drive letter
    {u"\\spare", 0, 4, 0, true, u"D:"},          // delimiter 0 is taken as well
    {u"/home", u'/', 5, 0, false, nullptr},      // another delimiter is not
};

class CorrTableStandIn : public StandInTest {
 protected:
  void start() {
    configure("node NODE1 secret\nnode QLNNAS nas\n");
    startServer();
  }
  // Registers the file spaces as the node.
  void registerAll(const char16_t* node, const std::vector<Registered>& spaces) {
    ASSERT_EQ(0, signOn(node, node == std::u16string(u"NODE1") ? "secret" : "nas"));
    for (const Registered& r : spaces) {
      uint8_t info[16] = {};
      info[7] = r.driveNumber;
      ASSERT_EQ(0, cuFSAdd(sess, r.name, u"EXT4", info, sizeof info, r.delimiter, r.codePage, 0, 0))
          << narrow(str(r.name));
    }
  }
  // The file spaces of a table by name: access name and delimiter.
  static std::vector<std::u16string> listing(ctObject* t) {
    std::vector<std::u16string> out;
    for (corrEntry* e = t->ctGetNextEntry(nullptr); e != nullptr; e = t->ctGetNextEntry(e))
      out.push_back(str(t->ctGetFsName(e)) + u"|" + str(t->ctGetAccessName(e)) + u"|" +
                    std::u16string(1, e->dirDelimiter == 0 ? u'0' : e->dirDelimiter));
    return out;
  }
  static std::vector<std::u16string> expected() {
    std::vector<std::u16string> out;
    for (const Registered& r : kSpaces)
      if (r.entered)
        out.push_back(std::u16string(r.name) + u"|" + r.accessName + u"|" +
                      std::u16string(1, r.delimiter == 0 ? u'0' : r.delimiter));
    return out;
  }
  // Writes the last backup's dates of the node's file space into the
  // stopped server's inventory.
  void setBackupDates(const std::string& name, const qsDate& start, const qsDate& complete) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(dir.file(qelserver::kInventoryFileName).c_str(), &db));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db,
                                            "UPDATE filespaces SET back_start = ?1, back_complete = ?2"
                                            " WHERE name = ?3",
                                            -1, &st, nullptr));
    sqlite3_bind_blob(st, 1, &start, 7, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, &complete, 7, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(SQLITE_DONE, sqlite3_step(st));
    EXPECT_EQ(1, sqlite3_changes(db));
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
};

// A file space's stored record says whether its names are stored as its
// file system spells them: the entry's rule follows it (a record of an
// earlier client, without the mark, gives the upper-cased rule), while
// the file space's own name compares ignoring case either way.
TEST_F(CorrTableStandIn, TheEntrysNameRuleIsTheStoredRecords) {
  start();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ASSERT_NE(addFileSpace(u"\\\\vm\\c$", u'\\', true), 0u);
  ASSERT_NE(addFileSpace(u"\\\\vm\\d$", u'\\', false), 0u);
  ctObject* t = new_CorrSTable(u"NODE1", nullptr, 0, 0, nullptr, 0);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(RC_OK, t->ctGetTable(sess));
  corrEntry* exact = t->ctFindItem(0, u"\\\\VM\\C$");
  corrEntry* folded = t->ctFindItem(0, u"\\\\vm\\d$");
  ASSERT_NE(exact, nullptr);
  ASSERT_NE(folded, nullptr);
  EXPECT_EQ(t->ctGetCaseSensitive(exact), 1);
  EXPECT_EQ(t->ctGetCaseSensitive(folded), 0);
  delete_CorrSTable(t);
}

TEST_F(CorrTableStandIn, RegisteredFileSpacesLoadByTheNamingRules) {
  start();
  registerAll(u"NODE1", std::vector<Registered>(std::begin(kSpaces), std::end(kSpaces)));

  ctObject* t = new_CorrSTable(u"NODE1", nullptr, 0, 0, nullptr, 0);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(RC_OK, t->ctGetTable(sess));
  EXPECT_EQ(listing(t), expected());
  EXPECT_EQ(t->ctGetEntryCount(), expected().size());

  corrEntry* data = t->ctFindItem(0, u"\\DATA");  // names compare ignoring case here
  ASSERT_NE(data, nullptr);
  EXPECT_NE(t->ctGetfsID(data), 0u);
  EXPECT_EQ(t->ctFindItem(t->ctGetfsID(data), nullptr), data);
  EXPECT_EQ(str(t->ctGetFsType(data)), u"EXT4");
  qsChar drive[3];
  t->ctGetDriveName(data, drive);
  EXPECT_EQ(str(drive), u"C:");
  EXPECT_TRUE(t->ctIsUnicode(data));
  EXPECT_FALSE(t->ctIsUnicode(t->ctFindItem(0, u"ASR")));
  EXPECT_EQ(t->ctGetCaseSensitive(data), 0);
  EXPECT_EQ(t->ctFindItem(0, u"/home"), nullptr);
  EXPECT_EQ(t->ctFindItem(0, nullptr), nullptr);
  EXPECT_EQ(t->ctGetfsID(nullptr), 0u);
  EXPECT_EQ(t->ctGetAccessName(nullptr), nullptr);

  // Sorted by name in character-code order.
  corrEntry** sorted = t->ctGetSortedEntries();
  ASSERT_NE(sorted, nullptr);
  std::vector<std::u16string> names;
  for (uint32_t i = 0; i < t->ctGetEntryCount(); ++i) names.push_back(sorted[i]->fsName);
  MEM_FREE(sorted);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"ASR", u"NodeSystemState", u"SYSTEM OBJECT",
                                                 u"\\\\srv\\share", u"\\data", u"\\spare"}));

  // A reload gives the same table; the case flag makes names exact.
  t->ctSetCaseSensitivityFlag(1);
  ASSERT_EQ(RC_OK, t->ctGetTable(sess));
  EXPECT_EQ(listing(t), expected());
  EXPECT_EQ(t->ctFindItem(0, u"\\DATA"), nullptr);
  EXPECT_NE(t->ctFindItem(0, u"\\data"), nullptr);

  // The same through a pool.
  ctObject* pool = new_CorrSTablePool(u"NODE1", nullptr, 0, 0, nullptr, 0);
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(RC_OK, pool->ctGetTable(sess));
  EXPECT_EQ(listing(pool), expected());
  delete_CorrSTablePool(pool);
  delete_CorrSTable(t);
}

// A NAS file server's node keeps file spaces of any delimiter, entered
// with delimiter 0.
TEST_F(CorrTableStandIn, TheNasNodesFileSpacesAreEnteredWithoutDelimiter) {
  start();
  registerAll(u"QLNNAS", {{u"/vol/vol0", u'/', 0, 0, true, nullptr}});
  ctObject* t = new_CorrSTable(u"QLNNAS", nullptr, 0, 0, nullptr, 0);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(RC_OK, t->ctGetTable(sess));
  EXPECT_EQ(listing(t), std::vector<std::u16string>{u"/vol/vol0|@:|0"});
  delete_CorrSTable(t);
}

// The pool keeps a table per token; going back to a loaded one shows it
// again and a reload updates its entries in place. A stand-alone table
// starts afresh on every load.
TEST_F(CorrTableStandIn, ThePoolKeepsATablePerTokenAndUpdatesLoadedOnesInPlace) {
  start();
  registerAll(u"NODE1", {kSpaces[4], kSpaces[5]});
  ctObject* pool = new_CorrSTablePool(u"NODE1", nullptr, 0, 0, nullptr, 0);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(ctPoolTableCount(pool), 1);
  ASSERT_EQ(RC_OK, pool->ctGetTable(sess));
  corrEntry* first = pool->ctFindItem(0, u"\\data");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pool->ctGetToken(), 0u);

  ASSERT_EQ(RC_OK, pool->ctGetTableForToken(sess, 5));
  EXPECT_EQ(ctPoolTableCount(pool), 2);
  EXPECT_EQ(pool->ctGetToken(), 5u);
  EXPECT_NE(pool->ctFindItem(0, u"\\data"), first) << "the table of token 5 has entries of its own";

  ASSERT_EQ(RC_OK, pool->ctGetTable(sess));
  EXPECT_EQ(ctPoolTableCount(pool), 2);
  EXPECT_EQ(pool->ctGetToken(), 0u);
  EXPECT_EQ(pool->ctFindItem(0, u"\\data"), first) << "updated in place";
  EXPECT_EQ(pool->ctGetEntryCount(), 2u);

  // What a pool does not do.
  EXPECT_EQ(RC_NOT_SUPPORTED, pool->ctEmptyTable());
  EXPECT_EQ(RC_NOT_SUPPORTED, pool->ctSetToken(7));
  EXPECT_EQ(pool->ctGetFsInfo(first), nullptr);
  // A backup-set table of a pool without the set's volume name has no
  // table to load.
  pool->ctSetTableType(CT_TYPE_SERVER_BACKUPSET);
  EXPECT_EQ(RC_NO_CURRENT_TABLE, pool->ctGetTable(sess));
  delete_CorrSTablePool(pool);

  ctObject* t = new_CorrSTable(u"NODE1", nullptr, 0, 0, nullptr, 0);
  ASSERT_EQ(RC_OK, t->ctGetTable(sess));
  ASSERT_EQ(t->ctGetEntryCount(), 2u);
  EXPECT_EQ(RC_OK, t->ctEmptyTable());
  EXPECT_EQ(t->ctGetEntryCount(), 0u);
  EXPECT_EQ(RC_OK, t->ctSetToken(0));
  delete_CorrSTable(t);
}

TEST_F(CorrTableStandIn, IntegrityFromTheFileSpaceAndPolicySetDates) {
  start();
  registerAll(u"NODE1", {{u"\\fresh", u'\\', 3, 0, true, u"C:"},
                         {u"\\done", u'\\', 4, 0, true, u"D:"}});
  sessRelease(&sess);
  stopServer();
  const qsDate day1{{0x07, 0xE9}, 3, 1, 10, 0, 0}, day2{{0x07, 0xE9}, 3, 2, 10, 0, 0};
  setBackupDates("\\done", day2, day2);
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));

  ctObject* t = new_CorrSTable(u"NODE1", nullptr, 0, 0, nullptr, 0);
  ASSERT_EQ(RC_OK, t->ctGetTable(sess));
  corrEntry* done = t->ctFindItem(0, u"\\done");
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(0, std::memcmp(&done->backStartDate, &day2, 7));

  ASSERT_NE(sess->policySet, nullptr);
  // The policy-set query's session operations, as client start-up wires them.
  psqSetSessionServices(sessPolicySetServices());
  ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, sessGetString(sess, sessAttrId::fromNode)));
  psPolicySetData* policy = sess->policySet->policySetData(sess->policySet, nullptr);
  struct Case {
    const char16_t* fs;
    const qsDate* policyDate;  // null: none
    int result;
  } cases[] = {
      {u"\\gone", nullptr, CT_FS_MISSING},
      {u"\\fresh", nullptr, CT_FS_NO_INCR},    // never backed up: no dates
      {u"\\done", nullptr, CT_FS_INTEGRAL},
      {u"\\done", &day1, CT_FS_INTEGRAL},      // the policy changed before the backup
      {u"\\done", &day2, CT_FS_POLICY},        // at its start
  };
  for (const Case& c : cases) {
    if (c.policyDate != nullptr) {
      if (policy == nullptr) continue;
      std::memcpy(policy->activation, c.policyDate, 7);
    }
    EXPECT_EQ(c.result, t->ctFsCheckFSIntegrity(sess, c.fs)) << narrow(str(c.fs));
  }
  EXPECT_NE(policy, nullptr) << "the session holds the node's policy set";
  delete_CorrSTable(t);
}

}  // namespace
