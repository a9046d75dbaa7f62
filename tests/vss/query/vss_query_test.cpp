// The query of VSS backups against the stand-in over TCP: a backup made as
// the system-state backup lays it out (a top leader, a component leader,
// the backup-state and "\VSS_METADATA" members, a capacity object of type
// 23) is listed with its display and request strings; an open backup and
// members are not listed as backups; each backup takes the date and size
// of its own backup-state member; the members come with request strings
// that name the chain of ids down to them.
#include "vss/query/vss_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/txn/group_leader.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "operation/inventory/sess_fs_tables.h"
#include "options/opt_block.h"
#include "options/policy_set.h"
#include "comm/crypt/crypt_keyring.h"
#include "session/core/sess_release_hook.h"
#include "session/verbs/cu_fs_verbs.h"
#include "session/verbs/cu_insert_services.h"
#include "session/verbs/cu_policy_names.h"
#include "session/verbs/cu_psqry.h"
#include "../vss_standin_fixture.h"
#include "vss/backup/local_backups.h"
#include "vss/requestor/vss_requestor.h"
#include "vss/names/vss_fs_names.h"
#include "vss/names/vss_leader_names.h"
#include "vss/query/vss_request_str.h"
#include "vss/records/vss_request.h"
#include "vss/writers/vss_writer_components.h"

namespace {

using qeltest::vssDate;
constexpr const char16_t* kQueryFs = qeltest::kVssStateFs;

// Cuts each unit down to a char, which is right for ASCII alone; it serves the failure messages
// and no comparison.
std::string narrowText(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class VssQueryTest : public qeltest::VssStandInTest {
 protected:
  // The caller deletes the result with fmDeleteFileSpec. One spec can serve several queries in a
  // row, as in the test of the members.
  fileSpec* spec() {
    fileSpec* s = fmNewFileSpec(kQueryFs, u"", u"");
    fmSetFsID(s, fsId);
    fmSetGroupFlag(s, 1);
    return s;
  }
  // One full backup of the system state made at day/hour, with its
  // Registry component, documents, state object and capacity object.
  struct Backup {
    // The ids that leader() returned, for comparison with objId. The last four objects are members
    // of the group top.
    uint64_t top, registry, state, metadata, capacity;
  };
  Backup backup(const qsDate& when, uint64_t stateSize) {
    std::u16string hl, ll;
    // An empty logical path is written as "null", so for the first date the names become
    // \QLN\FULL\20261228170405\null\SystemState and \System State\0\SystemState.
    vssBuildGroupLeaderNames(u"", u"SystemState", u"SystemState", u"System State", when, VSS_DEST_SERVER,
                             VSS_BACKUP_FULL, 0, &hl, &ll, 0, 0);
    Backup b{};
    // The top leader has to come first, because its id is the group id of the other four. Its own
    // size, 900, differs from the stateSize values in use, so a query that reported the leader's
    // size in place of the state object's would show.
    b.top = leader(hl, ll, 0, when, VSS_GROUP_UPDATED | VSS_GROUP_SELECTABLE, 900);
    vssBuildGroupLeaderNames(u"Top\\SystemState", u"Registry", u"Registry Writer", u"Registry", when,
                             VSS_DEST_SERVER, VSS_BACKUP_FULL, 0, &hl, &ll, 1, 0);
    b.registry = leader(hl, ll, b.top, when, VSS_GROUP_UPDATED | VSS_GROUP_SELECTABLE, 400);
    std::u16string shl, sll;
    vssGetBackupStateNames(VSS_DEST_SERVER, when, &shl, &sll);
    // The state object carries the size that the query reports for the backup. Its name holds the
    // backup's date, \BACKUP_STATE\QLN\20261228170405 for instance, and it lacks the selectable
    // flag that the components have.
    b.state = leader(shl, sll, b.top, when, VSS_GROUP_UPDATED, stateSize);
    b.metadata = leader(u"\\VSS_METADATA", u"\\staging", b.top, when, VSS_GROUP_UPDATED);
    // This member has no group flags and is told by its object type, 23. The query displays it by
    // its low-level name alone, while the state and metadata members show both names.
    b.capacity = leader(u"\\0\\1000\\C:", u"\\ZRM_MANAGEDCAPACITY_DC", b.top, when, 0, 0, 23);
    return b;
  }

};

TEST_F(VssQueryTest, BackupsWithTheirStringsAndOwnStateObjects) {
  const qsDate d1 = vssDate(2026, 12, 28, 17, 4, 5), d2 = vssDate(2026, 12, 29, 8, 0, 0),
               d3 = vssDate(2026, 12, 30, 9, 0, 0);
  const Backup first = backup(d1, 1234);
  // A backup still open, and one without a state object listed after the
  // full one (by name): it keeps nothing of the full one's state.
  std::u16string hl, ll;
  vssBuildGroupLeaderNames(u"", u"SystemState", u"SystemState", u"System State", d2, VSS_DEST_SERVER,
                           VSS_BACKUP_INCR, 0, &hl, &ll, 0, 0);
  // The open backup differs from a finished one in two ways: the temporary suffix on its name and
  // the CREATED flag in place of UPDATED.
  leader(hl + u"\\\\\\QLN_TEMP_GROUP_LEADER", ll, 0, d2, VSS_GROUP_CREATED);
  vssBuildGroupLeaderNames(u"", u"SystemState", u"SystemState", u"System State", d3, VSS_DEST_SERVER,
                           VSS_BACKUP_INCR, 0, &hl, &ll, 0, 0);
  // No state object is made for this one, so its own 77 has to be reported and not the 1234 of the
  // full backup.
  const uint64_t stateless = leader(hl, ll, 0, d3, VSS_GROUP_UPDATED | VSS_GROUP_SELECTABLE, 77);

  fileSpec* s = spec();
  std::vector<vssQueryRespEntry> backups;
  // A group id of 0 asks for the backups themselves; the id of a top leader, as in the next test,
  // asks for its members.
  ASSERT_EQ(0, vssHandleAllQuery(kQueryFs, s, VSS_QRY_STATE_ACTIVE, nullptr, VSS_QRY_ANY_VSS_OBJECT, VSS_DEST_SERVER, 0,
                                 &backups, sess, 0, nullptr, 0, 0));
  fmDeleteFileSpec(s);
  ASSERT_EQ(backups.size(), 2u);
  const struct {
    uint64_t id;
    int32_t type;
    const char16_t* hl;
    const char16_t* stamp;
    uint64_t size;
    qsDate backupDate;
  } want[] = {
      {stateless, VSS_BACKUP_INCR, u"\\QLN\\INCR\\20261230090000\\null\\SystemState", u"20261230090000", 77, d3},
      {first.top, VSS_BACKUP_FULL, u"\\QLN\\FULL\\20261228170405\\null\\SystemState", u"20261228170405", 1234, d1},
  };
  for (size_t i = 0; i < 2; ++i) {
    // The order of the two results is left open: when entry 0 is not the wanted one, entry 1 is
    // taken. The size check above makes both indexes valid.
    const vssQueryRespEntry& e = backups[backups[0].objId == want[i].id ? 0 : 1];
    SCOPED_TRACE(narrowText(want[i].hl));
    EXPECT_EQ(e.objId, want[i].id);
    EXPECT_EQ(e.hl, want[i].hl);
    EXPECT_EQ(e.ll, u"\\System State\\0\\SystemState");
    // The parts are logical path, caption and component name, joined by "|"; the missing path
    // shows as "null".
    EXPECT_EQ(e.displayString, u"null|System State|SystemState");
    EXPECT_EQ(e.entryType, want[i].type);
    EXPECT_EQ(e.backupDest, VSS_DEST_SERVER);
    EXPECT_EQ(e.selectable, 1);
    EXPECT_EQ(e.size, want[i].size);  // the state object's, or the leader's own
    EXPECT_EQ(0, std::memcmp(&e.backupDate, &want[i].backupDate, sizeof(qsDate)));
    const std::u16string id = vssObjectIdText(want[i].id);
    // Five fields joined by "^": file space, high-level name, low-level name, date stamp and
    // object id, where the id is itself two halves joined by "|".
    EXPECT_EQ(e.requestString, std::u16string(kQueryFs) + u"^" + want[i].hl + u"^\\System State\\0\\SystemState^" +
                                   want[i].stamp + u"^" + id);
  }
}

TEST_F(VssQueryTest, MembersWithRequestStringsThatNameTheirChain) {
  const qsDate d1 = vssDate(2026, 12, 28, 17, 4, 5);
  const Backup b = backup(d1, 1234);
  fileSpec* s = spec();
  std::vector<vssQueryRespEntry> backups;
  ASSERT_EQ(0, vssHandleAllQuery(kQueryFs, s, VSS_QRY_STATE_ACTIVE, nullptr, VSS_QRY_ANY_VSS_OBJECT, VSS_DEST_SERVER, 0,
                                 &backups, sess, 0, nullptr, 0, 0));
  ASSERT_EQ(backups.size(), 1u);
  // The request string of the backup takes the place of the file space name in the next query,
  // together with the backup's object id as the group.
  const std::u16string top = backups[0].requestString;

  std::vector<vssQueryRespEntry> members;
  ASSERT_EQ(0, vssHandleAllQuery(top.c_str(), s, VSS_QRY_STATE_ACTIVE, nullptr, VSS_QRY_ANY_VSS_OBJECT,
                                 VSS_DEST_SERVER, b.top, &members, sess, 0, nullptr, 0, 0));
  // With the flag behind the session at 0, the state, metadata and capacity members are left out.
  ASSERT_EQ(members.size(), 1u);  // the component alone
  const vssQueryRespEntry& reg = members[0];
  EXPECT_EQ(reg.objId, b.registry);
  EXPECT_EQ(reg.displayString, u"Top\\SystemState|Registry|Registry");
  EXPECT_EQ(reg.entryType, VSS_ENTRY_GROUP);
  EXPECT_EQ(reg.groupId, b.top);
  // A member's string is its parent's with one more id at the end, so the depth of a member can be
  // read from the number of ids.
  EXPECT_EQ(reg.requestString, top + u"^" + vssObjectIdText(b.registry));
  // The restore reads the chain back.
  std::vector<uint64_t> ids;
  std::u16string stamp;
  uint8_t dest = 0;
  ASSERT_EQ(0, vssParseQueryTokenString(reg.requestString.c_str(), nullptr, &ids, &stamp, &dest));
  // The ids come back from the outermost group inward.
  EXPECT_EQ(ids, (std::vector<uint64_t>{b.top, b.registry}));
  EXPECT_EQ(stamp, u"20261228170405");
  EXPECT_EQ(dest, VSS_DEST_SERVER);

  // With the metadata: the documents, the state and the capacity objects,
  // without request strings.
  members.clear();
  ASSERT_EQ(0, vssHandleAllQuery(top.c_str(), s, VSS_QRY_STATE_ACTIVE, nullptr, VSS_QRY_ANY_VSS_OBJECT,
                                 VSS_DEST_SERVER, b.top, &members, sess, 1, nullptr, 0, 0));
  fmDeleteFileSpec(s);
  std::vector<std::pair<uint64_t, std::u16string>> seen;
  for (const vssQueryRespEntry& e : members) {
    if (e.objId != b.registry) {
      EXPECT_TRUE(e.requestString.empty()) << narrowText(e.displayString);
    }
    seen.push_back({e.objId, e.displayString});
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, std::u16string>>{
                      {b.registry, u"Top\\SystemState|Registry|Registry"},
                      {b.state, u"\\BACKUP_STATE\\QLN\\20261228170405"},
                      {b.metadata, u"\\VSS_METADATA\\staging"},
                      {b.capacity, u"\\ZRM_MANAGEDCAPACITY_DC"},
                  }));
}

TEST_F(VssQueryTest, FindBackupFileSpacesAndTheLocalPolicysQuestion) {
  const Backup b = backup(vssDate(2026, 12, 28, 17, 4, 5), 10);
  // The date is a wildcard here; type, logical path and component have to match.
  fileSpec* s = fmNewFileSpec(kQueryFs, u"\\QLN\\FULL\\*\\null\\SystemState", u"\\*");
  fmSetFsID(s, fsId);
  fmSetGroupFlag(s, 1);
  uint32_t cg = 0;
  uint64_t group = 0;
  ASSERT_EQ(0, vssFindBackup(sess, s, &cg, &group, 0));
  EXPECT_EQ(group, b.top);
  EXPECT_NE(cg, 0u);
  // The spec is changed in place: the name that was found, with its real date, replaces the
  // pattern.
  EXPECT_EQ(std::u16string(s->hl), u"\\QLN\\FULL\\20261228170405\\null\\SystemState");
  fmDeleteFileSpec(s);

  int rc = 0;
  ctObject* corr = ctSessionServerTable(sess, &rc);
  ASSERT_NE(corr, nullptr) << rc;
  std::vector<vssWriterComponent_t> spaces;
  ASSERT_EQ(0, vssQueryFS(&spaces, nullptr, nullptr, corr, sess));
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_EQ(spaces[0].writerName, u"SystemState");
  EXPECT_EQ(spaces[0].componentName, u"SystemState");
  // For a file space the request string is just its name, without names, date or ids behind it.
  EXPECT_EQ(spaces[0].requestString, kQueryFs);
  // Emptied first, so that the check below sees what the second call adds.
  spaces.clear();
  // The filter goes by the writer of the file space, which is SystemState. The Registry Writer
  // owns a component inside the backup but no file space, so nothing matches.
  ASSERT_EQ(0, vssQueryFS(&spaces, u"Registry Writer", nullptr, corr, sess));
  EXPECT_TRUE(spaces.empty());

  std::vector<fileSpec*> specs;
  ASSERT_EQ(0, vssQueryBackupsCallback(sess, &specs));
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(std::u16string(specs[0]->fs), kQueryFs);
  // The high-level name is a wildcard, so one spec covers the backups of any destination, type and
  // date, while the low-level name still picks the system state.
  EXPECT_EQ(std::u16string(specs[0]->hl), u"\\*");
  EXPECT_EQ(std::u16string(specs[0]->ll), u"\\System State\\0\\SystemState");
  // The specs belong to the caller.
  for (fileSpec* f : specs) fmDeleteFileSpec(f);
}

}  // namespace

namespace {

// A full backup's expiry of the incrementals it superseded: each active
// incremental leader of the file space goes, the full one stays.
TEST_F(VssQueryTest, TheSupersededIncrementalsAreExpired) {
  const qsDate d1 = vssDate(2026, 12, 26, 1, 0, 0), d2 = vssDate(2026, 12, 27, 1, 0, 0),
               d3 = vssDate(2026, 12, 28, 1, 0, 0);
  std::u16string hl, ll;
  std::vector<uint64_t> incrementals;
  for (const qsDate& d : {d1, d2}) {
    vssBuildGroupLeaderNames(u"", u"SystemState", u"SystemState", u"System State", d, VSS_DEST_SERVER,
                             VSS_BACKUP_INCR, 1, &hl, &ll, 0, 0);
    incrementals.push_back(leader(hl, ll, 0, d, VSS_GROUP_UPDATED | VSS_GROUP_SELECTABLE));
  }
  vssBuildGroupLeaderNames(u"", u"SystemState", u"SystemState", u"System State", d3, VSS_DEST_SERVER,
                           VSS_BACKUP_FULL, 1, &hl, &ll, 0, 0);
  const uint64_t full = leader(hl, ll, 0, d3, VSS_GROUP_UPDATED | VSS_GROUP_SELECTABLE);

  // The requestor is used here just to carry the expire list.
  VssRequestor requestor;
  vssBuildGroupLeaderNames(u"", u"SystemState", u"SystemState", u"System State", d3, VSS_DEST_SERVER,
                           VSS_BACKUP_INCR, 1, &hl, &ll, 0, 1);  // the date "*"
  // One spec covers both incrementals through its date wildcard, and its type INCR keeps the full
  // backup out of reach.
  requestor.expireList.push_back(fmNewFileSpec(kQueryFs, hl.c_str(), ll.c_str()));
  int rc = 0;
  ctObject* corr = ctSessionServerTable(sess, &rc);
  ASSERT_NE(corr, nullptr);
  ASSERT_EQ(0, vssExpireBackup(sess, &requestor, corr));

  std::vector<qelserver::VersionRecord> v;
  // The outcome is read from the server's own inventory, so it does not rest on what the client's
  // query would list.
  ASSERT_EQ(0, server->inventory().listVersions("NODE1", &v));
  std::vector<uint64_t> active;
  for (const auto& r : v)
    if (r.state == 1) active.push_back(r.id);
  // Versions in a state other than 1 were skipped above, so an expired leader may still be on
  // record without upsetting this check.
  EXPECT_EQ(active, std::vector<uint64_t>{full});
}

}  // namespace
