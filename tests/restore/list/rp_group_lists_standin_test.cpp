// Restore lists of grouped backups against the stand-in's groups over TCP:
// a component's files and those of its sub-groups (the metadata group
// left out) come back byte-identical; a component with a base group keeps
// to its own members; the metadata files from the group list or, without
// one, from the older layout; a directory-database component keeps only
// ntds.dit; a group leader found by name lists its member groups, and a
// name that leads nothing gives 2; a VSS layer failure ends the build with
// the session still usable; a local snapshot asks the server nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/volumes.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_processing.h"
#include "restore/kinds/delete_objects.h"
#include "restore/list/rest_list.h"
#include "restore/list/restore_spec.h"
#include "restore/list/rp_group_lists.h"
#include "restore/standin_backup.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_txn.h"
#include "standin_server/standin_fixture.h"
#include "support/pseudo_random.h"
#include "support/temp_dir.h"

namespace {

int answer(int, RestStatusInfo*, void*, int, uint32_t, uint32_t, double, int) { return RS_ANSWER_GO_ON; }


std::string content(size_t n, int seed) { return qeltest::pseudoRandomBytes(n, static_cast<uint32_t>(seed)); }

// The VSS layer's fakes: what was asked, in order, and the answers.
struct VssFake {
  std::vector<std::string> calls;
  bool hasList = false;
  int targetsRc = 0, localRc = 0;
};
VssFake* gVss = nullptr;
void* fakeRms(RestoreSpec* spec, const rpGroupComponent* c) {
  gVss->calls.push_back("rms " + std::string(c->name.begin(), c->name.end()) +
                        (spec->vssLists[0] != nullptr ? " renames" : ""));
  return gVss->hasList ? static_cast<void*>(gVss) : nullptr;
}
int fakeTargets(RestoreSpec*, const rpGroupComponent*, void**) {
  gVss->calls.push_back("targets");
  return gVss->targetsRc;
}
int fakeLocal(RestoreSpec*, const rpGroupComponentList* l) {
  gVss->calls.push_back("local " + std::to_string(l->size()));
  return gVss->localRc;
}

class GroupListStandIn : public qeltest::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    volumes_.clear();
    volumes_.setDrive(u'Q', files_.path());
    host::setVolumes(&volumes_);
    gVss = &vss_;
    configure("node NODE1 secret\nfunction 15 yes\nfunction 23 yes\nbackdelete yes\n");
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    fsID_ = addFileSpace(u"Q:", u'\\');
    ASSERT_NE(0u, fsID_);
  }
  void TearDown() override {
    if (obj_ != nullptr) rsFreeRestObj(obj_);
    for (RestoreSpec* s : specs_) rsFreeSpecExtras(s);
    rpResetVssListServices();
    host::setVolumes(nullptr);
    gVss = nullptr;
    StandInTest::TearDown();
  }
  std::string path(const std::string& rel) const { return files_.path() + "/" + rel; }
  std::string read(const std::string& rel) const { return qeltest::contentsOf(path(rel)); }
  bool exists(const std::string& rel) const { return qeltest::isThere(path(rel)); }
  // Q:\SRC\<rel> written and backed up (objType 0: as it is); its id.
  uint64_t file(const std::string& rel, uint8_t objType = 0) {
    std::string dirs = "SRC";
    ::mkdir(path(dirs).c_str(), 0755);
    for (size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1))
      ::mkdir(path("SRC/" + rel.substr(0, at)).c_str(), 0755);
    std::ofstream(path("SRC/" + rel), std::ios::binary) << content(100 + rel.size() * 3000, static_cast<int>(std::hash<std::string>{}(rel) & 0xFFFF));
    // SRC/WR/A.TXT: hl \SRC\WR, ll \A.TXT.
    std::u16string name = u"\\SRC\\";
    for (char ch : rel) name.push_back(ch == '/' ? u'\\' : static_cast<char16_t>(ch));
    const size_t cut = name.rfind(u'\\');
    const std::u16string hl = name.substr(0, cut), ll = name.substr(cut);
    qeltest::backupAsTheBackupDoes(sess, fsID_, u"Q:", hl, ll, u"", u"",
                                   [this](const std::string& v) { return sendVerb(v); }, objType);
    return ++lastId_;
  }
  // A group led by a new leader \<name>\LEADER holding the ids; its id.
  uint64_t group(const std::u16string& name, const std::vector<uint64_t>& members) {
    const std::u16string hl = u"\\" + name, ll = u"\\LEADER";
    cuNameSpec view;
    view.fsID = fsID_;
    view.fs = u"Q:";
    view.hl = hl.c_str();
    view.ll = ll.c_str();
    const uint8_t info[4] = {1, 2, 3, 4};
    uint8_t vote = TXN_VOTE_COMMIT, deferred = 0;
    uint16_t reason = 0, deferredReason = 0;
    uint64_t leader = 0;
    EXPECT_EQ(0, cuBeginTxn(sess));
    EXPECT_EQ(0, cuGroupHandler(sess, GROUP_ACTION_BEGIN, GROUP_TYPE_PEER, 0, nullptr));
    EXPECT_EQ(0, cuBackInsBasic(sess, &view, 20, 1, 1, u"", info, sizeof info, 0, 1));
    EXPECT_EQ(0, cuEndTxnEnhanced(sess, &vote, &reason, &deferred, &deferredReason, &leader));
    EXPECT_EQ(vote, TXN_VOTE_COMMIT);
    EXPECT_EQ(leader, ++lastId_) << "the test's count of the server's ids";
    if (!members.empty()) {
      std::vector<uint64_t> ids = members;
      qsLinkedList* list = qsListCreate(nullptr, 0);
      for (uint64_t& id : ids) list->addLast(list, &id);
      EXPECT_EQ(0, cuBeginTxn(sess));
      EXPECT_EQ(0, cuGroupHandler(sess, GROUP_ACTION_ASSIGNTO, GROUP_TYPE_PEER, leader, list));
      qsListDestroy(list);
      uint8_t v = TXN_VOTE_COMMIT, r = 0;
      EXPECT_EQ(0, cuEndTxn(sess, &v, &r));
      EXPECT_EQ(v, TXN_VOTE_COMMIT) << int{r};
    }
    return leader;
  }
  // A restore request of Q:<hl><ll> to Q:\OUT (partial paths) on a fresh
  // restore object, set up as a consumer sets it up.
  RestoreSpec* request(const std::u16string& hl = u"\\SRC", const std::u16string& ll = u"\\*",
                       uint32_t func = RS_FUNC_RESTORE) {
    RestoreSpec* s = new_RestoreSpec(-1);
    fileSpec* src = fmNewFileSpec(u"Q:", hl.c_str(), ll.c_str());
    fileSpec* dest = fmNewFileSpec(u"Q:", u"\\OUT", u"");
    if (func == RS_FUNC_GROUP_DELETE) fmSetFsID(src, fsID_);  // its set-up asks the server nothing
    EXPECT_EQ(rsInitSpec(s, sess, src, dest, func, 1), 0);
    fmDeleteFileSpec(src);
    fmDeleteFileSpec(dest);
    EXPECT_EQ(rsSetSpecType(s, RS_SEL_DIR_TREE), 0);
    s->preservePath = RS_PRESERVE_PARTIAL;
    specs_.push_back(s);
    if (obj_ != nullptr) rsFreeRestObj(obj_);
    obj_ = rsNewRestObj(sess, RP_TYPE_RESTORE, answer, nullptr);
    obj_->globalData = &global_;
    EXPECT_EQ(0, rpSetupRestSpec(obj_, s));
    return s;
  }
  // The names the list will restore (source hl+ll, entries kept out left out).
  std::set<std::u16string> listed() const {
    std::set<std::u16string> out;
    for (uint32_t i = 0; i < obj_->restList.count; ++i) {
      const RestListEntry* e = obj_->restList.entries[i];
      if (e->done == 0) out.insert(std::u16string(e->hl) + e->ll);
    }
    return out;
  }
  static rpGroupComponent component(uint64_t id, const std::u16string& name, uint64_t base = 0, bool required = false) {
    rpGroupComponent c;
    c.leader[0] = id;
    c.name = name;
    c.baseGroup = base;
    c.required = required;
    return c;
  }
  // The session still answers: the members of a group are listed.
  void sessionUsable(uint64_t group, size_t members) {
    RestoreSpec* s = request();
    EXPECT_EQ(0, rpBuildVssFileList(obj_, s, rpGroupListSource{}, {component(group, u"C", 7)}));
    EXPECT_EQ(members, listed().size());
  }

  qeltest::TempDir files_;
  host::VolumeTable volumes_;
  uint32_t fsID_ = 0;
  uint64_t lastId_ = 0;
  VssFake vss_;
  DccRestoreGlobalData global_;
  RestObj* obj_ = nullptr;
  std::vector<RestoreSpec*> specs_;
};

// A writer's component C1 holds A and B, the sub-group S1 (C) and the
// metadata group (W.XML); D stays outside.
TEST_F(GroupListStandIn, AComponentComesBackWithItsSubGroupsButNotTheMetadataGroup) {
  const uint64_t a = file("WR/A.TXT"), b = file("WR/B.BIN"), c = file("WR/SUB/C.TXT"), w = file("META/W.XML");
  file("D.TXT");
  const uint64_t s1 = group(u"S1", {c});
  const uint64_t xml = group(u"VSS_METADATA", {w});
  const uint64_t c1 = group(u"C1", {a, b, s1, xml});
  const uint64_t empty = group(u"EMPTY", {});
  struct Case {
    const char* what;
    rpGroupComponentList components;
    std::set<std::u16string> want;
  } cases[] = {
      {"no base group: the sub-groups too",
       {component(c1, u"C1")},
       {u"\\SRC\\WR\\A.TXT", u"\\SRC\\WR\\B.BIN", u"\\SRC\\WR\\SUB\\C.TXT"}},
      {"a base group: its own members", {component(c1, u"C1", c1)}, {u"\\SRC\\WR\\A.TXT", u"\\SRC\\WR\\B.BIN"}},
      {"a required empty component does not end the build",
       {component(empty, u"EMPTY", empty, true), component(s1, u"S1")},
       {u"\\SRC\\WR\\SUB\\C.TXT"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RestoreSpec* s = request();
    ASSERT_EQ(0, rpBuildVssFileList(obj_, s, rpGroupListSource{}, k.components));
    EXPECT_EQ(k.want, listed());
  }
  // The first case's list restored: the bytes under the destination.
  RestoreSpec* s = request();
  ASSERT_EQ(0, rpBuildVssFileList(obj_, s, rpGroupListSource{}, {component(c1, u"C1")}));
  ASSERT_EQ(0, rpProcessRestList(obj_, s));
  for (const char* f : {"WR/A.TXT", "WR/B.BIN", "WR/SUB/C.TXT"}) {
    ASSERT_TRUE(exists(std::string("OUT/") + f)) << f;
    EXPECT_TRUE(read(std::string("SRC/") + f) == read(std::string("OUT/") + f)) << f;
  }
  EXPECT_FALSE(exists("OUT/META/W.XML"));
  EXPECT_FALSE(exists("OUT/D.TXT"));
  EXPECT_EQ(2, rpBuildVssFileList(obj_, request(), rpGroupListSource{}, {}));
}

// The metadata group is found under the first component; its group-list
// members (type 22), or its plain members when it has none.
TEST_F(GroupListStandIn, TheMetadataFilesComeFromTheGroupListOrTheOlderLayout) {
  const uint64_t a = file("WR/A.TXT"), listedXml = file("META/NEW.XML", 22), plainXml = file("META/OLD.XML");
  const uint64_t newLayout = group(u"VSS_METADATA", {listedXml, plainXml});
  const uint64_t oldLayout = group(u"VSS_METADATA", {plainXml});
  const uint64_t c1 = group(u"C1", {a, newLayout});
  const uint64_t c2 = group(u"C2", {a, oldLayout});
  const uint64_t c3 = group(u"C3", {a});
  struct Case {
    const char* what;
    uint64_t component, given;
    int rc;
    std::set<std::u16string> want;
  } cases[] = {
      {"the group list", c1, 0, 0, {u"\\SRC\\META\\NEW.XML"}},
      {"the older layout", c2, 0, 0, {u"\\SRC\\META\\OLD.XML"}},
      {"the group given", c3, oldLayout, 0, {u"\\SRC\\META\\OLD.XML"}},
      {"no metadata group", c3, 0, 2, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RestoreSpec* s = request();
    rpGroupListSource src;
    src.vssGroupId = k.given;
    src.components = {component(k.component, u"C")};
    ASSERT_EQ(k.rc, rpBuildVssXmlFileList(obj_, s, src));
    EXPECT_EQ(k.want, listed());
  }
  // With a staging directory the files go below it, the request's own
  // destination untouched.
  RestoreSpec* s = request();
  rpGroupListSource staged;
  staged.stagingDir = u"Q:\\STAGE";
  staged.components = {component(c1, u"C")};
  ASSERT_EQ(0, rpBuildVssXmlFileList(obj_, s, staged));
  ASSERT_EQ(1u, obj_->restList.count);
  EXPECT_EQ(std::u16string(u"\\STAGE\\META"), obj_->restList.entries[0]->destHl);
  EXPECT_EQ(std::u16string(u"\\OUT"), s->destSpec->hl);
  ASSERT_EQ(0, rpProcessRestList(obj_, s));
  EXPECT_TRUE(exists("STAGE/META/NEW.XML"));
  EXPECT_TRUE(read("SRC/META/NEW.XML") == read("STAGE/META/NEW.XML"));
}

TEST_F(GroupListStandIn, ADirectoryDatabaseComponentKeepsOnlyNtdsDit) {
  const uint64_t dit = file("DB/ntds.dit"), log = file("DB/edb.log");
  const uint64_t g = group(u"DB", {dit, log});
  struct Case {
    const char16_t* name;
    std::set<std::u16string> want;
  } cases[] = {
      {u"Microsoft Writer (NTDS)", {u"\\SRC\\DB\\ntds.dit"}},
      {u"Registry Writer", {u"\\SRC\\DB\\ntds.dit", u"\\SRC\\DB\\edb.log"}},
  };
  for (const Case& k : cases) {
    RestoreSpec* s = request();
    ASSERT_EQ(0, rpBuildVssComponentFileList(obj_, s, rpGroupListSource{}, {component(g, k.name)}));
    EXPECT_EQ(k.want, listed());
  }
}

// A leader named by the request: the files of the groups among its members
// (a plain member adds nothing); a name leading nothing gives 2.
TEST_F(GroupListStandIn, AGroupLeaderFoundByNameListsItsMemberGroups) {
  const uint64_t a = file("WR/A.TXT"), b = file("WR/B.BIN"), c = file("WR/SUB/C.TXT");
  const uint64_t s1 = group(u"S1", {a, b});
  const uint64_t s2 = group(u"S2", {c});
  group(u"TOP", {s1, s2, a});
  RestoreSpec* s = request(u"\\TOP", u"\\LEADER");
  ASSERT_EQ(0, rpBuildGroupList(obj_, s, rpGroupListSource{}));
  EXPECT_EQ((std::set<std::u16string>{u"\\SRC\\WR\\A.TXT", u"\\SRC\\WR\\B.BIN", u"\\SRC\\WR\\SUB\\C.TXT"}), listed());
  // Each entry took its member group's name as its file space.
  std::set<std::u16string> spaces;
  for (uint32_t i = 0; i < obj_->restList.count; ++i) spaces.insert(obj_->restList.entries[i]->fs);
  EXPECT_EQ((std::set<std::u16string>{u"\\S1\\LEADER", u"\\S2\\LEADER"}), spaces);
  // The group id given: the same leader without the name query.
  s = request(u"\\NONE", u"\\NONE");
  s->skipDirObjects = 1;
  rpGroupListSource given;
  given.vssGroupId = s1 + 2;  // TOP
  ASSERT_EQ(0, rpBuildGroupList(obj_, s, given));
  EXPECT_EQ(3u, listed().size());
  for (const char16_t* ll : {u"\\A.TXT", u"\\LEADER"}) {
    s = request(ll[1] == u'A' ? u"\\SRC\\WR" : u"\\NONE", ll);
    EXPECT_EQ(2, rpBuildGroupList(obj_, s, rpGroupListSource{}));
    EXPECT_EQ(0u, obj_->restList.count);
  }
  sessionUsable(s1, 2);
}

TEST_F(GroupListStandIn, TheVssLayerIsAskedInOrderAndItsFailureEndsTheBuild) {
  const uint64_t a = file("WR/A.TXT"), b = file("WR/B.BIN");
  const uint64_t g = group(u"G", {a, b});
  // Not built: no restore list, the local files 991.
  RestoreSpec* s = request();
  s->snapKind = 1;
  rpGroupListSource local;
  local.fileLevelCopy = true;
  EXPECT_EQ(RC_NOT_BUILT, rpBuildVssFileList(obj_, s, local, {component(g, u"G")}));
  rpVssListServices fakes;
  fakes.vssGetRMSList = fakeRms;
  fakes.vssGetNewTargetFiles = fakeTargets;
  fakes.vssGetLocalRestoreFiles = fakeLocal;
  rpRegisterVssListServices(fakes);
  // A local snapshot: the VSS layer gathers the files, nothing is listed.
  s = request();
  s->snapKind = 1;
  EXPECT_EQ(0, rpBuildVssFileList(obj_, s, local, {component(g, u"G"), component(g, u"H")}));
  EXPECT_EQ(0u, obj_->restList.count);
  // A component with a restore list: its target files; their failure ends
  // the build before anything is asked for the next component.
  vss_.hasList = true;
  vss_.targetsRc = RC_NO_MEMORY;
  s = request();
  EXPECT_EQ(RC_NO_MEMORY, rpBuildVssFileList(obj_, s, rpGroupListSource{}, {component(g, u"G"), component(g, u"H")}));
  EXPECT_EQ((std::vector<std::string>{"local 2", "rms G", "targets"}), vss_.calls);
  vss_.hasList = false;
  sessionUsable(g, 2);
}

// A request's list is built by its operation and selection, with what its
// group-list source asks for: a VSS restore's metadata files, its whole
// components or its components' files; another request with a source the
// members of its group leader. A VSS restore without a source has nothing
// to restore.
TEST_F(GroupListStandIn, ARequestIsHandedToTheBuilderOfItsSelection) {
  const uint64_t a = file("WR/A.TXT"), b = file("WR/B.BIN"), c = file("WR/SUB/C.TXT");
  const uint64_t w = file("META/W.XML", 22), dit = file("DB/ntds.dit"), log = file("DB/edb.log");
  const uint64_t s1 = group(u"S1", {c});
  const uint64_t xml = group(u"VSS_METADATA", {w});
  const uint64_t c1 = group(u"C1", {a, b, s1, xml});
  const uint64_t db = group(u"DB", {dit, log});
  group(u"TOP", {s1});
  rpGroupListSource writer, directory, none;
  writer.components = {component(c1, u"C1")};
  directory.components = {component(db, u"Microsoft Writer (NTDS)")};
  struct Case {
    const char* what;
    uint32_t func, selection;
    const char16_t* hl;
    const rpGroupListSource* source;
    std::set<std::u16string> want;
  } cases[] = {
      {"the metadata files", RS_FUNC_VSS, RP_SEL_VSS_XML, u"\\SRC", &writer, {u"\\SRC\\META\\W.XML"}},
      {"whole components", RS_FUNC_VSS, RP_SEL_VSS_COMPONENT_FILES, u"\\SRC", &directory, {u"\\SRC\\DB\\ntds.dit"}},
      {"the components' files", RS_FUNC_VSS, RS_SEL_DIR_TREE, u"\\SRC", &writer,
       {u"\\SRC\\WR\\A.TXT", u"\\SRC\\WR\\B.BIN", u"\\SRC\\WR\\SUB\\C.TXT"}},
      {"a VSS restore without a source", RS_FUNC_VSS, RS_SEL_DIR_TREE, u"\\SRC", nullptr, {}},
      {"a restore with a source", RS_FUNC_RESTORE, RS_SEL_DIR_TREE, u"\\TOP", &none, {u"\\SRC\\WR\\SUB\\C.TXT"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RestoreSpec* s = request(k.hl, u"\\*", k.func);
    s->specType = k.selection;
    s->groupSource = k.source;
    ASSERT_EQ(0, rpPreRestoreProcessing(obj_, s));
    EXPECT_EQ(k.want, listed());
  }
}

// A component whose system-state flags ask for it (0x08 or 0x20) is listed
// with a rename list of its own, the others with none, and the request's
// list is put back; a local snapshot copied file by file goes to the VSS
// layer, which answers 991 until it is built.
TEST_F(GroupListStandIn, RenameListsAndTheVssLayerThroughTheRequest) {
  const uint64_t a = file("WR/A.TXT"), b = file("WR/B.BIN"), c = file("WR/C.TXT");
  const uint64_t ga = group(u"GA", {a}), gb = group(u"GB", {b}), gc = group(u"GC", {c});
  rpGroupListSource source;
  source.components = {component(ga, u"REG", ga), component(gb, u"OWN", gb), component(gc, u"PLAIN", gc)};
  source.components[0].sysStateFlags = 0x08;
  source.components[1].sysStateFlags = 0x20;
  source.components[2].sysStateFlags = 0x01 | 0x40;
  source.fileLevelCopy = true;
  RestoreSpec* s = request(u"\\SRC", u"\\*", RS_FUNC_VSS);
  s->groupSource = &source;
  s->snapKind = 1;
  EXPECT_EQ(RC_NOT_BUILT, rpPreRestoreProcessing(obj_, s));
  EXPECT_EQ(0u, obj_->restList.count);

  rpVssListServices fakes;
  fakes.vssGetRMSList = fakeRms;
  fakes.vssGetNewTargetFiles = fakeTargets;
  fakes.vssGetLocalRestoreFiles = fakeLocal;
  rpRegisterVssListServices(fakes);
  s = request(u"\\SRC", u"\\*", RS_FUNC_VSS);
  s->groupSource = &source;
  s->sysStateFlags = 0x80;
  ASSERT_EQ(0, rpPreRestoreProcessing(obj_, s));
  EXPECT_EQ((std::vector<std::string>{"rms REG renames", "rms OWN renames", "rms PLAIN"}), vss_.calls);
  EXPECT_EQ(nullptr, s->vssLists[0]);
  EXPECT_EQ(0x80u, s->sysStateFlags);
  EXPECT_EQ((std::set<std::u16string>{u"\\SRC\\WR\\A.TXT", u"\\SRC\\WR\\B.BIN", u"\\SRC\\WR\\C.TXT"}), listed());
}

// A group delete lists the active group leader its selection names (under
// the request's server file-space name) and deletes it: the group is gone
// from the server, another group stays. Asked for every version it lists
// nothing.
TEST_F(GroupListStandIn, AGroupDeleteListsTheActiveLeaderAndDeletesIt) {
  const uint64_t a = file("WR/A.TXT"), b = file("WR/B.BIN");
  const uint64_t s1 = group(u"S1", {a});
  group(u"TOP", {s1});
  const uint64_t other = group(u"OTHER", {b});
  auto deleteRequest = [&] {
    RestoreSpec* s = request(u"\\TOP", u"\\LEADER", RS_FUNC_GROUP_DELETE);
    EXPECT_EQ(0, rsSetSpecType(s, RS_SEL_OBJECT));
    fmSetLl(s->srcSpec, u"\\LEADER");
    return s;
  };
  RestoreSpec* s = deleteRequest();
  obj_->objState = 255;
  ASSERT_EQ(0, rpPreRestoreProcessing(obj_, s));
  EXPECT_EQ(0u, obj_->restList.count) << "only active versions are taken";

  s = deleteRequest();
  static const qsChar kServerFs[] = u"SERVERFS";
  s->serverFsName = const_cast<qsChar*>(kServerFs);
  ASSERT_EQ(0, rpPreRestoreProcessing(obj_, s));
  ASSERT_EQ(1u, obj_->restList.count);
  EXPECT_EQ(std::u16string(u"\\TOP\\LEADER"), std::u16string(obj_->restList.entries[0]->hl) + obj_->restList.entries[0]->ll);
  EXPECT_EQ(std::u16string(kServerFs), obj_->restList.entries[0]->fs);
  ASSERT_EQ(0, rpDoGroupDel(obj_, s));

  EXPECT_EQ(2, rpBuildGroupList(obj_, request(u"\\TOP", u"\\LEADER"), rpGroupListSource{}));
  sessionUsable(s1, 0);     // its member group went with it
  sessionUsable(other, 1);  // another group stays
}

}  // namespace
