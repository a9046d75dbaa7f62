// The groups of a VSS backup request against the stand-in over TCP: the
// update puts each component's total (its own bytes and those of the
// components within it, "within" meaning equal or below a "\") into its
// leader, the top component's into its backup-state object, with the
// group block's flags updated, and tells the server the backup ended; a
// component the engine re-linked to the previous backup's group is left
// alone; the close renames the top leader from its temporary name.
#include "vss/backup/backup_groups.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../vss_standin_fixture.h"
#include "backup/walk/obj_enum_group.h"
#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "diskmap/snap_version_info.h"
#include "fileio/attrib/attrib_block.h"
#include "fileio/attrib/attrib_wire.h"
#include "vss/backup/entry_points.h"
#include "vss/names/vss_fs_names.h"
#include "vss/records/vss_request.h"
#include "vss/requestor/vss_requestor.h"

namespace {

using qeltest::kVssStateFs;
using qeltest::vssDate;

struct Row {
  const char16_t* writer;
  const char16_t* component;
  const char16_t* caption;
  const char16_t* logicalPath;
  uint8_t level;
  int32_t selectable, isWriter;
  uint64_t ownBytes;
};

class VssBackupGroupsTest : public qeltest::VssStandInTest {
 protected:
  void SetUp() override {
    // The server's event messages are formed from the build's repository.
    nlsCreateObject(nullptr, 0);
    nlsSetOutputMode(NLS_OUTPUT_QUIET);
    const char* b = std::getenv("QEL_BUILD_DIR");
    const std::string repo = std::string(b != nullptr ? b : ".") + "/generated";
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", 10, repo.c_str(), nullptr), 0);
    SetUpWith("events 14940 14941\n");
    requestor_ = std::make_unique<VssRequestor>();
    request_ = vssNewRequest();
    ASSERT_NE(request_, nullptr);
    request_->name = u"1|SystemState|SystemState|Top\\SystemState";
    request_->backupDest = VSS_DEST_SERVER;
    request_->backupType = VSS_BACKUP_FULL;
    ASSERT_EQ(0, requestor_->addRequest(request_, &handle_));
  }
  void TearDown() override {
    requestor_.reset();
    VssStandInTest::TearDown();
    nlsTerm();
    nlsCreateObject(nullptr, 0);
  }

  // A component with its server leader made as the backup makes it: the
  // top one under the temporary name with its backup-state object, the
  // others below their parents; one enumeration request carries its bytes.
  vssComponent_t* add(const Row& r, uint64_t parent) {
    vssComponent_t* c = vssNewComponent();
    c->usage = VSS_USAGE_SYSTEM_STATE;
    c->writerName = r.writer;
    c->componentName = r.component;
    c->caption = r.caption;
    c->logicalPath = r.logicalPath;
    c->fullPath = std::u16string(r.logicalPath) + u"\\" + r.component;
    c->ancestryLevel = r.level;
    c->selectableForRestore = r.selectable;
    c->isWriterComponent = r.isWriter;
    c->backupType = VSS_BACKUP_FULL;
    c->backupDest = VSS_DEST_SERVER;
    c->backupDate = when_;
    c->fsName = kVssStateFs;
    c->fsId = static_cast<int32_t>(fsId);
    const uint16_t flags = vssGroupCreatedFlags(r.selectable != 0);
    c->leaderAttrib[1] = groupRecord(when_, VSS_DEST_SERVER, flags, 0);
    // Bound as the backup binds its leaders: the server destination's class.
    const psMgmtClass* mc = psDefaultClass(sess->policySet);
    c->leaderAttrib[1].mcNum = mc->number;
    c->leaderAttrib[1].cgNum = mc->backupCG->number;
    std::u16string hl, ll;
    vssComponentLeaderNames(*c, when_, VSS_DEST_SERVER, &hl, &ll);
    if (r.level == 1) hl += GRP_TEMP_LEADER_SUFFIX;
    const uint64_t id = leader(hl, ll, parent, when_, flags);
    c->groupLeaderId[1] = vssObjectId::of(id);
    if (r.level == 1) {
      std::u16string shl, sll;
      vssGetBackupStateNames(VSS_DEST_SERVER, when_, &shl, &sll);
      stateId_ = leader(shl, sll, id, when_, flags);
      c->backupStateCreated = 1;
    }
    auto g = std::make_unique<baEnumGroup>();
    *g = baEnumGroup{};
    g->leaderIdHi = static_cast<uint32_t>(id >> 32);
    g->leaderIdLo = static_cast<uint32_t>(id);
    g->byteTotal = r.ownBytes;
    c->objectList.push_back(g.get());
    groups_.push_back(std::move(g));
    EXPECT_EQ(0, vssAddComponent(request_, c));
    ids_[r.component] = id;
    return c;
  }
  // The stored object of an id: its size and group-block flags.
  struct Stored {
    std::u16string hl;
    uint64_t size = 0;
    uint16_t flags = 0;
  };
  std::map<uint64_t, Stored> stored() {
    std::vector<qelserver::VersionRecord> v;
    EXPECT_EQ(0, server->inventory().listVersions("NODE1", &v));
    std::map<uint64_t, Stored> out;
    for (const auto& r : v) {
      Attrib a{};
      EXPECT_EQ(0, NetToAttrib(&a, reinterpret_cast<const uint8_t*>(r.objInfo.data()), r.objInfo.size()));
      uint8_t block[snapinfo::kBytes] = {};
      lbDepAttribToNet(block, &a.dep);
      out[r.id] = {r.hl, a.fileSize, snapInfoDecode(block).status};
    }
    return out;
  }

  std::unique_ptr<VssRequestor> requestor_;
  vssRequest* request_ = nullptr;
  uint8_t handle_ = 0;
  const qsDate when_ = vssDate(2026, 12, 28, 17, 4, 5);
  uint64_t stateId_ = 0;
  std::map<std::u16string, uint64_t> ids_;
  std::vector<std::unique_ptr<baEnumGroup>> groups_;
};

TEST_F(VssBackupGroupsTest, TotalsGoToTheLeadersAndTheTopOneToItsStateObject) {
  const Row top{u"SystemState", u"SystemState", u"System State", u"Top", 1, 1, 0, 3};
  vssComponent_t* t = add(top, 0);
  const uint64_t topId = ids_[u"SystemState"];
  // "Boot" and "Bootable" begin alike: neither holds the other.
  vssComponent_t* boot = add({u"Boot Writer", u"Boot", u"Boot", u"Top\\SystemState", 2, 1, 1, 5}, topId);
  vssComponent_t* able = add({u"Bootable", u"Bootable", u"Bootable", u"Top\\SystemState", 2, 1, 0, 7}, topId);
  add({u"Registry Writer", u"Registry", u"Registry", u"Top\\SystemState\\Bootable", 3, 0, 1, 11},
      ids_[u"Bootable"]);
  // The engine found WMI unchanged and re-linked the previous backup's group.
  vssComponent_t* wmi = add({u"WMI Writer", u"WMI", u"WMI", u"Top\\SystemState", 2, 1, 1, 13}, topId);
  baEnumGroup* relinked = static_cast<baEnumGroup*>(wmi->objectList[0]);
  relinked->relinked = 1;
  relinked->serverIdHi = 0;
  relinked->serverIdLo = 999;

  ASSERT_EQ(0, vssUpdateGroups(requestor_.get(), handle_, sess));
  EXPECT_EQ(t->totalBytes, 3u + 5 + 7 + 11 + 13);
  EXPECT_EQ(boot->totalBytes, 5u);
  EXPECT_EQ(able->totalBytes, 18u);
  EXPECT_EQ(wmi->groupLeaderId[1].value(), 999u);
  EXPECT_EQ(wmi->leaderReplaced, 1);

  auto s = stored();
  const struct {
    uint64_t id;
    uint64_t size;
    uint16_t flags;
  } want[] = {
      {stateId_, 39, 0x2002},              // the top component's total
      {topId, 0, 0x2001},                  // the top leader itself is closed, not updated
      {ids_[u"Boot"], 5, 0x2002},
      {ids_[u"Bootable"], 18, 0x2002},
      {ids_[u"Registry"], 11, 0x0002},     // not selectable
      {ids_[u"WMI"], 0, 0x2001},           // re-linked: left as made
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.id);
    EXPECT_EQ(s[w.id].size, w.size);
    EXPECT_EQ(s[w.id].flags, w.flags);
  }
  std::vector<qelserver::EventRecord> events;
  ASSERT_EQ(0, server->inventory().listEvents("NODE1", &events));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].number, 14941);

  // The close renames the top leader to its final name.
  ASSERT_EQ(0, vssCloseGroups(requestor_.get(), handle_, VSS_DEST_SERVER, sess));
  s = stored();
  std::u16string hl, ll;
  vssComponentLeaderNames(*t, when_, VSS_DEST_SERVER, &hl, &ll);
  EXPECT_EQ(s[topId].hl, hl + u"\\");
  for (const auto& [id, st] : s) EXPECT_EQ(st.hl.find(u"QLN_TEMP_GROUP_LEADER"), std::u16string::npos) << id;
}

TEST_F(VssBackupGroupsTest, AComponentWithoutBytesStillUpdatesAndTheGroupInfoNamesThePrevious) {
  vssComponent_t* t = add({u"SystemState", u"SystemState", u"System State", u"Top", 1, 1, 0, 0}, 0);
  vssComponent_t* reg =
      add({u"Registry Writer", u"Registry", u"Registry", u"Top\\SystemState", 2, 1, 1, 0}, ids_[u"SystemState"]);
  ASSERT_EQ(0, vssUpdateGroups(requestor_.get(), handle_, sess));
  auto s = stored();
  EXPECT_EQ(s[stateId_].flags, 0x2002);
  EXPECT_EQ(s[ids_[u"Registry"]].flags, 0x2002);
  EXPECT_EQ(t->totalBytes, 0u);

  reg->previousBackupDate = vssDate(2026, 12, 27, 1, 2, 3);
  const uint64_t id = ids_[u"Registry"];
  fileSpec* spec = nullptr;
  Attrib a{};
  ASSERT_EQ(0, vssGetGroupInfoForComponent(requestor_.get(), handle_, sess, static_cast<uint32_t>(id),
                                           static_cast<uint32_t>(id >> 32), &spec, &a));
  ASSERT_NE(spec, nullptr);
  std::u16string hl, ll;
  vssComponentLeaderNames(*reg, reg->previousBackupDate, VSS_DEST_SERVER, &hl, &ll);
  EXPECT_EQ(std::u16string(spec->hl), hl);
  EXPECT_EQ(std::u16string(spec->ll), ll);
  EXPECT_EQ(spec->fsID, fsId);
  fmDeleteFileSpec(spec);
  // The engine's group test finds it without its request's handle.
  spec = nullptr;
  ASSERT_EQ(0, vssGroupLeaderOfRequestor(requestor_.get(), static_cast<uint32_t>(id >> 32),
                                         static_cast<uint32_t>(id), &spec, &a));
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(std::u16string(spec->hl), hl);
  fmDeleteFileSpec(spec);
  spec = nullptr;
  EXPECT_EQ(RC_NOT_FOUND, vssGroupLeaderOfRequestor(requestor_.get(), 0, 4242, &spec, &a));
  EXPECT_EQ(spec, nullptr);
  // An id no request has: nothing filled.
  spec = nullptr;
  EXPECT_EQ(0, vssGetGroupInfoForComponent(requestor_.get(), handle_, sess, 4242, 0, &spec, &a));
  EXPECT_EQ(spec, nullptr);
  // No request of the handle.
  EXPECT_EQ(RC_INVALID_PARM, vssUpdateGroups(requestor_.get(), 7, sess));
  EXPECT_EQ(RC_INVALID_PARM, vssCloseGroups(requestor_.get(), 7, VSS_DEST_SERVER, sess));
}

}  // namespace

namespace {

// The class of a destination: a class the policy set lacks, or one without
// a backup copy group, gives the default class.
TEST_F(VssBackupGroupsTest, PolicyOfADestinationFallsBackToTheDefaultClass) {
  const psMgmtClass* def = psDefaultClass(sess->policySet);
  ASSERT_NE(def, nullptr);
  ASSERT_NE(def->backupCG, nullptr);
  for (const char16_t* name : {u"", u"NO_SUCH_CLASS"}) {
    uint32_t mc = 0, cg = 0;
    uint16_t versions = 0;
    ASSERT_EQ(0, GetPolicyInfo(sess->policySet, name, &mc, &cg, &versions, "QLN"));
    EXPECT_EQ(mc, def->number);
    EXPECT_EQ(cg, def->backupCG->number);
    EXPECT_EQ(versions, def->backupCG->versionsExist);
  }
}

}  // namespace
