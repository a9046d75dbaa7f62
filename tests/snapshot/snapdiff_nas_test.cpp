// The snapshot difference of a NAS filer volume: the scripted snapshot
// plug-in's actions answered by a fake filer, the file space registered on
// the stand-in, the filer's password in the client's password store.
#include "snapshot/snapdiff_nas.h"

#include <dlfcn.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "backup/control/backup_spec.h"
#include "backup/control/producer.h"
#include "comm/crypt/crypt_sess_services.h"
#include "comm/crypt/pswd_store.h"
#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/util/client_util.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_info.h"
#include "host/utf.h"
#include "operation/inventory/corr_client_table.h"
#include "operation/inventory/corr_table.h"
#include "operation/inventory/sess_fs_tables.h"
#include "platform/pi_registry.h"
#include "session/core/sess_comm_services.h"
#include "session/verbs/cu_fs_verbs.h"
#include "snapshot/pi_snapshot.h"
#include "snapshot/snap_backup.h"
#include "snapshot/snap_vol_list.h"
#include "snapshot/snapdiff_db.h"
#include "snapshot/snapdiff_log.h"
#include "standin_server/standin_fixture.h"
#include "support/fake_snapdiff_filer.h"
#include "support/plugin_dir.h"
#include "support/thread_manager_env.h"
#include "support/trace_file.h"

namespace {

using qeltest::FakeSnapdiffFiler;

// The same volume goes by two names: kFs is the file space as client and server know it, kVolume
// the path on the filer. The snapshot targets expected below are kFs followed by the snapshot
// directory and the snapshot's name.
constexpr const char16_t kFs[] = u"\\\\filer1\\vol1";
constexpr const char16_t kVolume[] = u"/vol/vol1";
constexpr const char16_t kFiler[] = u"filer1";

// SetUp builds what baPerformSnapDiff reads: a loaded plug-in, a signed-on session, a file space
// on the server, a local entry naming filer and volume, and a stored password. Tests then call
// prepare and perform for each backup and check what the fake filer recorded, what the request
// became and which base the server holds.
class SnapdiffNasTest : public qeltest::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    ASSERT_TRUE(env.ok());
    qsSetClientUtil(&util);
    PiLoadPlugins();
    ASSERT_NE(PiGetRegistry(), nullptr);
    // The next lines go through the first registry entry without a further check, so an empty
    // registry has to stop the setup here.
    ASSERT_NE(PiGetRegistry()->entries, nullptr);
    void* m = PiGetRegistry()->entries->module;
    // The plug-in is loaded at run time, so its test functions are looked up by name in its
    // module; a missing one gives null and fails the checks below.
    reset = reinterpret_cast<void (*)()>(dlsym(m, "fakeSnapReset"));
    calls = reinterpret_cast<const char* (*)()>(dlsym(m, "fakeSnapCalls"));
    setHook = reinterpret_cast<void (*)(Hook)>(dlsym(m, "fakeSnapActionHook"));
    ASSERT_NE(reset, nullptr);
    ASSERT_NE(calls, nullptr);
    ASSERT_NE(setHook, nullptr);
    reset();
    // The hook is set after the reset, and the tests that reset again repeat both calls in this
    // order.
    setHook(FakeSnapdiffFiler::hook);
    filer.dbDir = dbs.path();
    commSetSessServices(sessCommServices());

    configure("node NODE1 secret\n");
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    // The file space on the server, its information of the current version.
    uint8_t info[FSINFO_V4_BYTES] = {};
    fsSetFSInfo(info, 0, 1, 1, nullptr, 0, 0, 0);
    ASSERT_EQ(0, cuFSAdd(sess, kFs, u"NFS", info, sizeof info, u'\\', 0, 0, 0));
    fsID = 0;
    ASSERT_EQ(0, cuFSQry(sess, nullptr, kFs, 0));
    cuFSQryEntry fs{};
    ASSERT_EQ(0, cuGetFSQryResp(sess, &fs));
    cuFSQryEntry more;
    // The second answer must report the end, which proves that exactly one file space matched and
    // that the ID kept on the next line is the right one.
    EXPECT_EQ(RC_FINISHED, cuGetFSQryResp(sess, &more));
    fsID = fs.fsID;
    // The local file system: a full volume of the filer.
    int rc = 0;
    ctClientObject* client = ctSessionClientTable(sess, &rc);
    ASSERT_NE(client, nullptr);
    fileSpec* probe = fmNewFileSpec(kFs, u"", u"");
    probe->bNoResolve = 1;  // described as named: the filer's export is not mounted here
    clientCorrEntry* e = nullptr;
    ASSERT_EQ(0, client->ctGetEntry(probe, &e));
    // The probe serves the lookup and can go now. The entry it found belongs to the session's
    // client table; local merely points to it and must not be used after TearDown drops the
    // tables.
    fmDeleteFileSpec(probe);
    ASSERT_NE(e, nullptr);
    local = e;
    // The filer and volume set here are what the first test expects to arrive at the plug-in, as
    // filer.filer and filer.volume.
    ASSERT_EQ(0, client->ctSetRemoteServer(local, kFiler));
    ASSERT_EQ(0, client->ctSetNasVolume(local, kVolume));
    // The filer's password.
    ASSERT_EQ(0, pswdFSetOtherPswd(sess, u"FILER1", u"root", "filer-secret", PSWD_KIND_FILER));
  }
  void TearDown() override {
    // The pointer is still null if SetUp stopped before the lookup. The hook is removed while the
    // plug-in is loaded, since setHook is code inside its module.
    if (setHook != nullptr) setHook(nullptr);
    PiTerminateAll();
    qsSetClientUtil(nullptr);
    // The session's tables are dropped before the base class's TearDown, and only if the sign-on
    // got as far as giving a session.
    if (sess != nullptr) ctDropSessionTables(sess);
    commSetSessServices(nullptr);
    StandInTest::TearDown();
  }

  // One backup's snapshot step: a request for the file space, the
  // operation's snapshot object with the volume's control.
  struct Run {
    backupSpec request{};
    snapBackupVolList volumes;
    std::unique_ptr<snapBackupOp> op;
    baRequestCtx ctx{};
    ~Run() {
      if (request.snapDiffDb != nullptr) {
        // The request holds the database as an untyped pointer, so it must be cast back before it
        // is closed and deleted. A backup that ended as a full walk has none, hence the null
        // check.
        auto* db = static_cast<SnapdiffDB*>(request.snapDiffDb);
        db->SnapdiffDBClose(SNAPDIFF_CLOSE_DELETE);
        delete db;
      }
      // The list is a member of this Run and not memory of the request's own, so it is detached
      // before the request's members are freed.
      request.snapVolList = nullptr;
      baFreeBackupSpecMembers(&request);
    }
    snapBackupVol& volume() { return volumes.volumes.at(0); }
  };
  std::unique_ptr<Run> prepare() {
    // The request points at the volumes member of the same object, so a Run must stay at one
    // address; holding it by unique_ptr allows it to be returned without being moved.
    auto r = std::make_unique<Run>();
    fileSpec* spec = fmNewFileSpec(kFs, u"", u"");
    fmSetFsID(spec, fsID);
    r->request = baInitBackupSpec(spec, BA_REQ_SNAPDIFF);
    r->request.snapshotKind = BA_SNAP_NAS;
    snapBackupVol v;
    v.source = kVolume;
    r->volumes.volumes.push_back(v);
    r->request.snapVolList = &r->volumes;
    r->op = std::make_unique<snapBackupOp>();
    uint8_t out8[8] = {};
    EXPECT_EQ(0, r->op->pi.initPlugin(PiGetRegistry()->entries->handle, nullptr, out8));
    void* raw = MEM_CALLOC(1, sizeof(snapControl_t));
    // The control lives in MEM_CALLOC memory and is constructed in place; after addControl this
    // helper does nothing more with it.
    auto* c = new (raw) snapControl_t{};
    qlnSnapVolumeList_t node{};
    node.entryType = 1;
    node.srcVolName = const_cast<qsChar*>(kVolume);
    // The node is on the stack and its name is a constant, so neither may end up in the control.
    // CopySnapList makes heap copies of both, which outlive this function.
    EXPECT_EQ(0, CopySnapList(&node, &c->volumeList, 0));
    c->options = static_cast<snapOptions_t*>(MEM_CALLOC(1, sizeof(snapOptions_t)));
    c->options->version = 2;
    c->users = 1;
    c->provider = SNAP_PROVIDER_NAS;
    EXPECT_EQ(0, r->op->pi.addControl(c));
    // This state makes the operation need a snapshot; with BA_SNAP_STATE_NONE, perform returns 0
    // without asking the filer.
    r->op->coordState = BA_SNAP_STATE_REQUIRED;
    return r;
  }
  int perform(Run* r) { return baPerformSnapDiff(&r->ctx, &r->request, r->op.get(), sess); }
  corrEntry* serverEntry() {
    int rc = 0;
    ctObject* t = ctSessionServerTable(sess, &rc);
    EXPECT_EQ(0, rc);
    // The entry is looked up afresh through the session's server table at each call, so a test
    // sees the base as it stands after the latest backup. The result can be null.
    return t != nullptr ? t->ctFindItem(fsID, kFs) : nullptr;
  }
  std::u16string registeredBase(uint8_t* byClient = nullptr) {
    qsChar name[256] = {};
    uint32_t lo = 0, hi = 0;
    uint8_t flag = 0;
    corrEntry* e = serverEntry();
    // A missing entry gives a text that no expected name equals, so the test fails with a readable
    // value instead of following a null pointer.
    if (e == nullptr) return u"<none>";
    psGetBaseSnapShotInfo(&e->info, name, 256, &lo, &hi, &flag);
    if (byClient != nullptr) *byClient = flag;
    return name;
  }
  std::string pluginCalls() { return calls(); }

  using Hook = int16_t (*)(uint32_t, uint32_t, void*, void*);
  qeltest::ThreadManagerEnv env;
  ClientUtil util;
  // The directory is a member, so it is in place before SetUp loads the plug-ins; it names one
  // plug-in, the one whose functions SetUp looks up.
  qeltest::PluginDir plugins{{"pi_fakesnap"}};
  qeltest::TempDir dbs;
  FakeSnapdiffFiler filer;
  void (*reset)() = nullptr;
  const char* (*calls)() = nullptr;
  void (*setHook)(Hook) = nullptr;
  uint32_t fsID = 0;
  clientCorrEntry* local = nullptr;
};

TEST_F(SnapdiffNasTest, TheFirstBackupMakesTheBaseTheNextGetsTheChanges) {
  {
    auto first = prepare();
    ASSERT_EQ(0, perform(first.get()));
    EXPECT_EQ((std::vector<uint32_t>{SNAP_ACTION_CONNECT_FILER, SNAP_ACTION_BASE_SNAPSHOT}), filer.actions);
    EXPECT_EQ(std::u16string(kFiler), filer.filer);
    EXPECT_EQ(u"root", filer.user);
    EXPECT_EQ(u"filer-secret", filer.password);
    EXPECT_EQ(std::u16string(kVolume), filer.volume);
    EXPECT_EQ(1u, filer.baseByClient);
    // No difference yet: the file space is walked in full through the snapshot.
    EXPECT_EQ(BA_REQ_INCREMENTAL, first->request.requestType);
    EXPECT_EQ(nullptr, first->request.snapDiffDb);
    uint8_t byClient = 0;
    EXPECT_EQ(u"QLN_base_1", registeredBase(&byClient));
    EXPECT_EQ(1, byClient);
    EXPECT_EQ(u"\\\\filer1\\vol1\\~snapshot\\QLN_base_1", first->volume().target);
    EXPECT_EQ(u"QLN_base_1", first->volume().name2);
    EXPECT_EQ(SNAP_VOLUME_NAS_SNAPDIR, first->volume().volumeType);
    const std::string c = pluginCalls();
    EXPECT_NE(std::string::npos, c.find("pre(")) << c;
    EXPECT_NE(std::string::npos, c.find("post(")) << c;
  }
  // The record of actions grows from call to call; clearing it lets the next comparison cover the
  // second backup alone.
  filer.actions.clear();
  filer.changes = {{u"\\new.txt", {SNAPDIFF_CREATED, 1, 10, 11, 0}},
                   {u"\\old", {SNAPDIFF_DELETED, 2, 12, 13, 0}}};
  auto next = prepare();
  ASSERT_EQ(0, perform(next.get()));
  EXPECT_EQ((std::vector<uint32_t>{SNAP_ACTION_CONNECT_FILER, SNAP_ACTION_SNAPDIFF}), filer.actions);
  // The difference from the registered base to a new snapshot.
  EXPECT_EQ(u"QLN_base_1", filer.base);
  // The base's name and time both come from what the first backup registered, since this request
  // was built anew and carries neither.
  EXPECT_EQ(1700000001u, filer.baseTime);
  EXPECT_EQ(1u, filer.createDiff);
  EXPECT_EQ(1u, filer.baseByClient);
  EXPECT_EQ(1u, filer.filterAscii);
  EXPECT_EQ(std::u16string(kFs), filer.mountPoint);
  EXPECT_EQ(BA_REQ_SNAPDIFF, next->request.requestType);
  ASSERT_NE(nullptr, next->request.snapDiffDb);
  EXPECT_EQ(1, next->request.snapDiffDbPending);
  std::vector<std::u16string> names;
  auto collect = [](const qsChar* name, const snapdiffChange*, void* user) {
    static_cast<std::vector<std::u16string>*>(user)->push_back(name);
    return 0;
  };
  EXPECT_EQ(0, static_cast<SnapdiffDB*>(next->request.snapDiffDb)->SnapdiffDBQuery(collect, &names, 0));
  EXPECT_EQ((std::vector<std::u16string>{u"\\new.txt", u"\\old"}), names);
  // The new snapshot replaces QLN_base_1 as the registered base, so a third backup would compare
  // from QLN_diff_2.
  EXPECT_EQ(u"QLN_diff_2", registeredBase());
  EXPECT_EQ(u"\\\\filer1\\vol1\\~snapshot\\QLN_diff_2", next->volume().target);
}

TEST_F(SnapdiffNasTest, AFilerOlderThanItsVersionIsRefusedBeforeAnyCommandRuns) {
  const struct {
    uint32_t major, minor, micro;
    int rc;
  } cases[] = {{7, 2, 9, -1}, {6, 5, 0, -1}, {7, 3, 0, 0}, {8, 0, 0, 0}};
  for (const auto& c : cases) {
    // The reset empties the plug-in's record, so the search for "pre(" below sees the calls of
    // this row and not those of an earlier one.
    reset();
    setHook(FakeSnapdiffFiler::hook);
    filer.ontapMajor = c.major;
    filer.ontapMinor = c.minor;
    filer.ontapMicro = c.micro;
    filer.actions.clear();
    auto r = prepare();
    EXPECT_EQ(c.rc, perform(r.get())) << c.major << "." << c.minor;
    const std::string calls = pluginCalls();
    if (c.rc != 0) {
      EXPECT_EQ(1u, r->request.snapDiffRefused);
      ASSERT_NE(nullptr, r->request.snapDiffReason);
      EXPECT_EQ(std::u16string(SNAPDIFF_REASON_FILER_VERSION), r->request.snapDiffReason);
      EXPECT_EQ(std::string::npos, calls.find("pre(")) << calls;
      // The version is learned from the connection, so that one action does take place; the
      // refusal comes before the pre command and before a snapshot is asked for.
      EXPECT_EQ((std::vector<uint32_t>{SNAP_ACTION_CONNECT_FILER}), filer.actions);
      // A refused request is refused again at once.
      filer.actions.clear();
      // The refusal is remembered in the request: the second call returns -1 without even
      // connecting, which the empty list of actions shows.
      EXPECT_EQ(-1, perform(r.get()));
      EXPECT_TRUE(filer.actions.empty());
    } else {
      EXPECT_NE(std::string::npos, calls.find("pre(")) << calls;
    }
  }
}

TEST_F(SnapdiffNasTest, TheFilersPasswordIsNeverTracedAndAMissingOneRefuses) {
  qeltest::TraceFile trace(dbs);
  trace.open("ALL");
  auto r = prepare();
  ASSERT_EQ(0, perform(r.get()));
  // The password must have reached the filer first; otherwise its absence from the trace would
  // prove nothing.
  ASSERT_EQ(u"filer-secret", filer.password);
  const std::string traced = trace.text();
  trSetFlagString("", 1);
  EXPECT_NE(std::string::npos, traced.find("baPerformSnapDiff")) << "the trace is written";
  EXPECT_EQ(std::string::npos, traced.find("filer-secret"));
  const std::u16string wide = u"filer-secret";
  // The password is held in 16-bit characters, so a raw dump would put a zero byte between the
  // letters and the narrow search would miss it. This one looks for its 12 characters as 24 bytes.
  EXPECT_EQ(std::string::npos, traced.find(std::string(reinterpret_cast<const char*>(wide.data()), 2 * wide.size())));

  // The credentials record is wiped when it goes.
  alignas(snapFilerCredentials) unsigned char raw[sizeof(snapFilerCredentials)];
  // The record is built in a buffer that outlives it, so the bytes can be examined after the
  // explicit destructor call; the two characters set before give the wipe something to remove.
  auto* creds = new (raw) snapFilerCredentials;
  creds->password[0] = u'x';
  creds->user[3] = u'y';
  creds->~snapFilerCredentials();
  for (unsigned char b : raw) ASSERT_EQ(0, b);

  // Without a stored password the difference is refused with its reason.
  local->nasFiler[0] = u'x';
  filer.actions.clear();
  auto none = prepare();
  EXPECT_EQ(-1, perform(none.get()));
  EXPECT_EQ(1u, none->request.snapDiffRefused);
  ASSERT_NE(nullptr, none->request.snapDiffReason);
  EXPECT_EQ(std::u16string(SNAPDIFF_REASON_NO_PASSWORD), none->request.snapDiffReason);
  EXPECT_TRUE(filer.actions.empty());
}

TEST_F(SnapdiffNasTest, WhatThePluginAnswersDecidesTheRequest) {
  // A difference answered without a snapshot: -1, the post command still runs.
  {
    auto first = prepare();
    ASSERT_EQ(0, perform(first.get()));
  }
  reset();
  setHook(FakeSnapdiffFiler::hook);
  filer.nameless = true;
  {
    auto r = prepare();
    EXPECT_EQ(-1, perform(r.get()));
    EXPECT_NE(std::string::npos, pluginCalls().find("post(")) << pluginCalls();
    // A failed difference must leave the registered base alone, or the next backup would compare
    // from a snapshot that does not exist.
    EXPECT_EQ(u"QLN_base_1", registeredBase());  // the base stays
  }
  // An older snapshot served as the base; the plug-in asks for a walk.
  filer.nameless = false;
  filer.olderBase = 1;
  filer.ordinaryIncremental = 1;
  {
    auto r = prepare();
    EXPECT_EQ(0, perform(r.get()));
    EXPECT_EQ(1, r->request.snapDiffOlderBase);
    // The call succeeds and yet the request changes from a difference to an incremental, so
    // callers have to look at the request type as well as the result.
    EXPECT_EQ(BA_REQ_INCREMENTAL, r->request.requestType);
  }
  // The filer's latest snapshot: registered as this client's only when its
  // name is one this client gives.
  filer.olderBase = filer.ordinaryIncremental = 0;
  for (const auto& [latest, byClientWanted] : std::vector<std::pair<std::u16string, uint8_t>>{
           {u"nightly.0", 0}, {u"QLN_kept", 1}}) {
    filer.latest = latest;
    auto r = prepare();
    r->request.snapDiffUseLatest = 1;
    EXPECT_EQ(0, perform(r.get()));
    // No new snapshot is made for the difference here; the filer's latest one takes its place and
    // becomes the registered base.
    EXPECT_EQ(0u, filer.createDiff);
    // The start value of 9 is neither of the expected 0 and 1, so a flag that was not written
    // would show.
    uint8_t byClient = 9;
    EXPECT_EQ(latest, registeredBase(&byClient));
    EXPECT_EQ(byClientWanted, byClient);
  }
  // No snapshot needed by the operation, or a request of another provider.
  {
    auto r = prepare();
    r->op->coordState = BA_SNAP_STATE_NONE;
    filer.actions.clear();
    EXPECT_EQ(0, perform(r.get()));
    EXPECT_TRUE(filer.actions.empty());
    // The state goes back to needing a snapshot, so that the two refusals below come from the
    // request's own fields: first the wrong kind, then the missing volume list.
    r->op->coordState = BA_SNAP_STATE_REQUIRED;
    r->request.snapshotKind = BA_SNAP_LVSA;
    EXPECT_EQ(RC_INVALID_PARM, perform(r.get()));
    r->request.snapshotKind = BA_SNAP_NAS;
    r->request.snapVolList = nullptr;
    EXPECT_EQ(RC_INVALID_PARM, perform(r.get()));
    r->request.snapVolList = &r->volumes;
  }
}

TEST_F(SnapdiffNasTest, UnderItsTestFlagTheDifferenceWritesItsChangeLog) {
  {
    auto first = prepare();
    ASSERT_EQ(0, perform(first.get()));
  }
  char saved[4096] = {};
  ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
  ASSERT_EQ(0, chdir(dbs.path().c_str()));
  // With value 1 the log takes the names whose flags are 0 as well, so both changes are expected
  // in it; value 2 would leave them out.
  TF_SNAPDIFFCHANGELOG = testFlag{1, 1, nullptr};
  filer.changes = {{u"\\a.txt", {SNAPDIFF_CREATED, 1, 10, 11, 0}}, {u"\\gone", {SNAPDIFF_DELETED, 2, 12, 13, 0}}};
  {
    auto next = prepare();
    EXPECT_EQ(0, perform(next.get()));
  }
  // This fixture's TearDown restores neither the flag nor the current directory, so the test has
  // to do both itself before it ends.
  TF_SNAPDIFFCHANGELOG = testFlag{};
  ASSERT_EQ(0, chdir(saved));
  const std::string log = dbs.read(SNAPDIFF_CHANGELOG_NAME);
  EXPECT_NE(std::string::npos, log.find("   base snapshot     QLN_base_1\n")) << log;
  EXPECT_NE(std::string::npos, log.find("   diff snapshot     QLN_diff_2\n")) << log;
  EXPECT_NE(std::string::npos, log.find("   volume            /vol/vol1\n")) << log;
  EXPECT_NE(std::string::npos, log.find("  file create ")) << log;
  EXPECT_NE(std::string::npos, log.find("\t\\a.txt\n")) << log;
  EXPECT_NE(std::string::npos, log.find("  dir delete  ")) << log;
  EXPECT_NE(std::string::npos, log.find("    Total Changes: 2\n")) << log;
}

TEST_F(SnapdiffNasTest, ACifsShareMustBeAWholeFilerVolume) {
  int rc = 0;
  ctClientObject* client = ctSessionClientTable(sess, &rc);
  client->ctSetNasType(local, 1);
  local->fsKind = SNAP_FS_KIND_CIFS;
  const struct {
    const char* name;
    std::map<std::string, std::string> shares;  // the filer's answer for the share
    int rc;
    std::u16string volume;
  } cases[] = {
      {"a whole volume", {{"/vol/vol1", "C:\\vol\\vol1"}}, 0, u"vol1"},
      {"a qtree of a volume", {{"/vol/vol1", "C:\\vol\\vol1\\qt"}}, 115, u""},
      {"not a filer's volume", {{"/vol/vol1", "D:\\data"}}, 115, u""},
      {"a share the filer does not know", {}, 115, u""},
  };
  for (const auto& c : cases) {
    filer.shares = c.shares;
    // The volume is cleared for each row, so the empty name expected after a refusal shows that
    // nothing was passed to the filer and is not hidden by vol1 from the first row.
    filer.volume.clear();
    auto r = prepare();
    EXPECT_EQ(c.rc, perform(r.get())) << c.name;
    EXPECT_EQ(c.volume, filer.volume) << c.name;
  }
}

}  // namespace
