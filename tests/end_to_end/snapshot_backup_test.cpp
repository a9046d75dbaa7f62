// Backups read from snapshots end to end against the stand-in over TCP
// (backup_end_to_end.h). The scripted snapshot plug-in
// (tests/support/plugins/fake_snapshot_plugin.cpp) copies a volume when its
// snapshot starts; the live files then change, and what reaches the server
// is what the snapshot held. Also: producers of one operation share one
// start sequence, failing steps give their codes to the first request and
// 650 to every later one, commands a server set run only where the machine
// allows it, the filer's connection record is wiped once the plug-in has
// it, and (as root, on a loop-backed btrfs) the same backup through the
// Linux snapshot plug-in.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backup/control/backup_services.h"
#include "backup/control/producer.h"
#include "backup/txn/txn_list.h"
#include "backup/walk/file_list_backup.h"
#include "common/util/client_util.h"
#include "common/util/fcg_list.h"
#include "diskmap/lpm_manager.h"
#include "diskmap/lpm_props.h"
#include "diskmap/lsm_manager.h"
#include "end_to_end/backup_end_to_end.h"
#include "fileio/names/operand_parse.h"
#include "host/host_root.h"
#include "host/process.h"
#include "host/registry.h"
#include "host/system_facts.h"
#include "operation/inventory/corr_client_table.h"
#include "operation/inventory/sess_fs_tables.h"
#include "operation/progress/task_status.h"
#include "options/opt_set.h"
#include "platform/pi_registry.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_controller.h"
#include "restore/control/restore_processing.h"
#include "restore/control/restore_run.h"
#include "restore/list/restore_spec.h"
#include "snapshot/snap_backup.h"
#include "snapshot/snap_restore.h"
#include "snapshot/local_snapshot.h"
#include "snapshot/snap_backup_feature.h"
#include "support/local_repository.h"
#include "support/loop_device.h"
#include "support/faulty_file_system.h"
#include "support/plugin_dir.h"
#include "support/trace_file.h"
#include "support/tree_compare.h"
#include "vss/records/exclude_cache.h"

namespace qeltest {
namespace {

constexpr char16_t kSnapKey[] = u"SOFTWARE\\Ozi\\QELM\\CurrentVersion\\Snapshot";

// The scripted plug-in's test entries.
struct FakeSnap {
  void (*reset)() = nullptr;
  void (*script)(const char*, const char*) = nullptr;
  const char* (*calls)() = nullptr;
  void (*setRoot)(const char*) = nullptr;
  void (*afterStart)(void (*)(void*), void*) = nullptr;
  const char* (*commands)(const char16_t*) = nullptr;
  void (*delayMs)(int) = nullptr;
  void (*connectionBytes)(size_t) = nullptr;
  const void* (*connection)(const char**, size_t*) = nullptr;
};

template <typename T>
void bind(void* module, const char* name, T* fn) {
  *fn = reinterpret_cast<T>(dlsym(module, name));
  ASSERT_NE(*fn, nullptr) << name;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The codes the engine's snapshot step got, in order.
std::mutex gCodesMu;
std::vector<int> gCodes;
int (*gRealHandle)(baRequestCtx*, backupSpec*, void*, Sess*) = nullptr;
int recordingHandle(baRequestCtx* ctx, backupSpec* request, void* snapshot, Sess* session) {
  const int rc = gRealHandle(ctx, request, snapshot, session);
  std::lock_guard<std::mutex> g(gCodesMu);
  gCodes.push_back(rc);
  return rc;
}

int restoreStatus(int, RestStatusInfo*, void*, int, uint32_t, uint32_t, double, int) { return RS_ANSWER_GO_ON; }

class SnapshotBackupEndToEnd : public BackupEndToEnd {
 public:
  // For the plug-in's hooks.
  using BackupEndToEnd::localPath;
  using BackupEndToEnd::remove;
  using BackupEndToEnd::write;
  TempDir other_;
  int starts_ = 0;

 protected:
  void SetUp() override {
    // The plug-ins are found before the test's volume table stands in for
    // the machine's.
    qsSetClientUtil(&util_);
    PiTerminateAll();
    PiLoadPlugins();
    BackupEndToEnd::SetUp();
    host::setRegistry(&registry_);
    // The machine's own snapshot driver is installed for open files.
    ASSERT_EQ(0u, registry_.createKey(host::RegHive::LocalMachine, kSnapKey));
    ASSERT_EQ(0u, host::regSetString(host::RegHive::LocalMachine, kSnapKey, u"LVSAProvider", u"LVSA"));
    ASSERT_EQ(0u, host::regSetString(host::RegHive::LocalMachine, kSnapKey, u"OFS", u"LVSA"));
    ASSERT_EQ(0, optProcessOptionString(opt, "SNAPSHOTPROVIDERFS LVSA", 1, OPT_SRC_FILE));
    ASSERT_NE(PiGetRegistry(), nullptr);
    ASSERT_NE(PiGetRegistry()->entries, nullptr);
    loadFake();
    volumes_.setDrive(u'P', other_.path());
    volumes_.setDrive(u'S', snaps_.path());
    volumes_.setDrive(u'D', restored_.path());
    volumes_.setDrive(u'L', lists_.path());
    gRealHandle = baSvc().snapshotHandle;
    baServices recording;
    recording.snapshotHandle = recordingHandle;
    baRegisterServices(recording);
    std::lock_guard<std::mutex> g(gCodesMu);
    gCodes.clear();
  }
  void TearDown() override {
    if (gRealHandle != nullptr) {
      baServices real;
      real.snapshotHandle = gRealHandle;
      baRegisterServices(real);
    }
    if (fake_.reset != nullptr) fake_.reset();
    PiTerminateAll();
    qsSetClientUtil(nullptr);
    host::setRegistry(nullptr);
    BackupEndToEnd::TearDown();
  }
  virtual void loadFake() {
    void* m = PiGetRegistry()->entries->module;
    bind(m, "fakeSnapReset", &fake_.reset);
    bind(m, "fakeSnapScript", &fake_.script);
    bind(m, "fakeSnapCalls", &fake_.calls);
    bind(m, "fakeSnapSetSnapshotRoot", &fake_.setRoot);
    bind(m, "fakeSnapAfterStart", &fake_.afterStart);
    bind(m, "fakeSnapCommands", &fake_.commands);
    bind(m, "fakeSnapDelayMs", &fake_.delayMs);
    bind(m, "fakeSnapSetConnectionBytes", &fake_.connectionBytes);
    bind(m, "fakeSnapConnection", &fake_.connection);
    fake_.reset();
    fake_.setRoot(snaps_.path().c_str());
  }
  std::vector<int> codes() {
    std::lock_guard<std::mutex> g(gCodesMu);
    return gCodes;
  }
  std::vector<std::string> registeredSnapshots() { return registeredLocalSnapshots(sess); }

  // The tree below Q:<hl> restored below D:, as a restore consumer takes
  // it: the request's code.
  int restoreTree(const char16_t* hl, const char16_t* fs = u"Q:") {
    int rc = 0;
    fileSpec* src = parseBackOperand((fs + std::u16string(hl) + u"\\*").c_str(), &rc, 0);
    fileSpec* dest = parseBackOperand(u"D:\\out\\*", &rc, 0);
    if (src == nullptr || dest == nullptr) return -1;
    fmSetLl(dest, u"");
    DccRestoreGlobalData global;
    global.replaceFile = RS_REPLACE_YES;
    global.openKind = rsOpenKindFor(RS_REPLACE_YES);
    RestoreRun run;
    run.sess = sess;
    run.src = src;
    run.dest = dest;
    run.notify = restoreStatus;
    run.global = &global;
    rc = rpRunRestore(run, nullptr);
    fmDeleteFileSpec(src);
    fmDeleteFileSpec(dest);
    return rc;
  }
  // The restored file of that name (anywhere below D:), "" when none.
  std::string restoredFile(const std::string& name) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(restored_.path()))
      if (e.is_regular_file() && upper(e.path().filename().string()) == upper(name)) return readFile(e.path());
    return "";
  }
  bool sentToServer(const std::vector<std::string>& changes, const std::string& name) {
    return std::any_of(changes.begin(), changes.end(),
                       [&](const std::string& c) { return upper(c).find(upper(name)) != std::string::npos; });
  }

  // A whole incremental of Q: and P: in one operation.
  int twoFileSpaces() {
    volatile int32_t done = 0;
    DccBackupController c;
    if (c.bacInit(threads_->manager(), &done, sess, sess, 1, 0, 0, 1) != RC_OK) return -1;
    c.bacAttachOutput(&totals_, 0, 0, 0);
    int rc = RC_OK;
    for (const char16_t* fs : {u"Q:", u"P:"}) {
      backupSpec s = wholeIncremental(fs);
      const int one = c.bacRequestHandler(sess, &s);
      if (rc == RC_OK) rc = one;
      baFreeBackupSpecMembers(&s);
    }
    c.bacFlag(BAC_FLAG_SET_ALL_REQUESTS_IN);
    const int waited = c.bacWaitTillComplete(1);
    return rc != RC_OK ? rc : waited;
  }
  static backupSpec wholeIncremental(const char16_t* fs) {
    backupSpec s = baInitBackupSpec(fmNewFileSpec(fs, u"", u"\\*"), BA_REQ_INCREMENTAL);
    s.isEntireFilespace = 1;
    s.isSubdirsIncluded = 1;
    s.isWildcarded = 1;
    s.walkFlag = 1;
    s.objectType = BA_OBJ_FILESPACE;
    s.filesInTreeState = 1;
    return s;
  }

  // The operation's snapshot object and one producer's context per
  // request, prepared as the controller and its producers prepare them.
  struct Operation {
    std::unique_ptr<DccTaskStatus> tasks;
    snapBackupOp* op = nullptr;
    std::vector<backupSpec> requests;
    std::vector<baRequestCtx*> contexts;
    ~Operation() {
      for (baRequestCtx* c : contexts) baFreeRequestCtx(c);
      for (backupSpec& r : requests) baFreeBackupSpecMembers(&r);
      if (op != nullptr) {
        snapBackupShutdown(op);
        snapBackupDelete(op);
      }
    }
  };
  void prepare(Operation* o, const std::vector<const char16_t*>& fileSpaces) {
    o->tasks = std::make_unique<DccTaskStatus>(sess, 1);
    ASSERT_EQ(o->tasks->ccInit(0, nullptr, nullptr), RC_OK);
    void* raw = nullptr;
    ASSERT_EQ(snapBackupCreate(o->tasks.get(), &raw), RC_OK);
    o->op = static_cast<snapBackupOp*>(raw);
    o->requests.reserve(fileSpaces.size());
    for (const char16_t* fs : fileSpaces) {
      o->requests.push_back(wholeIncremental(fs));
      ASSERT_EQ(baHandleSnapshotPreProcess(o->op, &o->requests.back(), sess), RC_OK);
      ASSERT_EQ(o->requests.back().snapshotKind, BA_SNAP_LVSA);
      o->contexts.push_back(baCreateRequestCtx(sess, nullptr, nullptr, nullptr, nullptr));
      ASSERT_NE(o->contexts.back(), nullptr);
    }
  }

  FakeSnap fake_;
  ClientUtil util_;
  PluginDir plugins_{{"pi_fakesnap"}};
  TempDir regDir_;
  host::FileRegistry registry_{regDir_.path() + "/registry"};
  TempDir snaps_;
  TempDir restored_;
  TempDir lists_;
};

TEST_P(SnapshotBackupEndToEnd, AnIncrementalSendsTheFilesAsTheSnapshotHeldThemThoughTheyChangeAfterwards) {
  sampleTree();
  fake_.afterStart(
      [](void* self) {
        auto* t = static_cast<SnapshotBackupEndToEnd*>(self);
        t->write("docs/a.txt", "alpha, changed after the snapshot");
        t->write("late.txt", "made after the snapshot");
        t->remove("src/main.c");
      },
      this);
  ASSERT_EQ(incremental(), RC_OK);
  const std::string calls = fake_.calls();
  EXPECT_EQ(count(calls, "start("), 1) << calls;
  EXPECT_EQ(count(calls, "post("), 1) << calls;
  EXPECT_EQ(count(calls, "term("), 1) << calls;  // the request's end removes it
  EXPECT_EQ(codes(), std::vector<int>{RC_OK});
  const std::vector<std::string> sent = changes();
  EXPECT_TRUE(sentToServer(sent, "main.c")) << "removed from the volume after the snapshot" << ::testing::PrintToString(sent);
  EXPECT_FALSE(sentToServer(sent, "late.txt")) << "made on the volume after the snapshot";
  EXPECT_TRUE(sentToServer(sent, "a.txt"));
  // The live files are the changed ones; the server has the snapshot's.
  EXPECT_EQ(readFile(localPath() + "/docs/a.txt"), "alpha, changed after the snapshot");
  ASSERT_EQ(restoreTree(u"\\docs"), RC_OK);
  EXPECT_EQ(restoredFile("a.txt"), "alpha");
  EXPECT_EQ(restoredFile("b.txt"), "beta");
}

TEST_P(SnapshotBackupEndToEnd, WithoutAnyProviderChosenOrInstalledTheVolumeIsReadAsItIs) {
  ASSERT_EQ(0u, registry_.deleteKey(host::RegHive::LocalMachine, kSnapKey));
  ASSERT_EQ(0, optProcessOptionString(opt, "SNAPSHOTPROVIDERFS NONE", 1, OPT_SRC_FILE));
  sampleTree();
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(std::string(fake_.calls()), "");
  EXPECT_TRUE(sentToServer(changes(), "main.c"));
}

// Two producers reach the snapshot step at once: the first takes every
// snapshot of the operation, the second waits for it and reads through
// them; no snapshot is taken twice.
TEST_P(SnapshotBackupEndToEnd, TwoProducersShareOneStartSequence) {
  sampleTree();
  ASSERT_EQ(host::replaceFileContents(other_.path() + "/p.txt", "on P"), 0u);
  Operation o;
  prepare(&o, {u"Q:", u"P:"});
  fake_.delayMs(30);  // every plug-in step takes a while: the producers overlap
  std::atomic<int> rcs[2] = {{-1}, {-1}};
  std::vector<std::thread> producers;
  for (int i = 0; i < 2; ++i)
    producers.emplace_back([&, i] { rcs[i] = baHandleSnapshot(o.contexts[i], &o.requests[i], o.op, sess); });
  for (std::thread& t : producers) t.join();
  EXPECT_EQ(rcs[0].load(), RC_OK);
  EXPECT_EQ(rcs[1].load(), RC_OK);
  const std::string calls = fake_.calls();
  EXPECT_EQ(count(calls, "start(101)"), 1) << calls;
  EXPECT_EQ(count(calls, "start(102)"), 1) << calls;
  EXPECT_EQ(count(calls, "pre("), 2) << calls;
  EXPECT_EQ(count(calls, "post("), 2) << calls;
  // Each request reads its own volume's snapshot under its own name.
  std::vector<std::string> access;
  for (backupSpec& r : o.requests) access.push_back(host::toUtf8(fmGetAccessFullName(r.fileSpecP)));
  std::sort(access.begin(), access.end());
  EXPECT_EQ(access, (std::vector<std::string>{"S:\\101\\*", "S:\\102\\*"}));
  EXPECT_EQ(host::toUtf8(o.requests[0].fileSpecP->fs), "Q:");
  EXPECT_EQ(host::toUtf8(o.requests[1].fileSpecP->fs), "P:");
}

TEST_P(SnapshotBackupEndToEnd, TheFileSpacesOfOneOperationAreReadFromSnapshotsTakenOnce) {
  sampleTree();
  ASSERT_EQ(host::replaceFileContents(other_.path() + "/p.txt", "on P"), 0u);
  fake_.afterStart([](void* self) { ::unlink((static_cast<SnapshotBackupEndToEnd*>(self)->localPath() + "/top.txt").c_str()); },
                   this);
  ASSERT_EQ(twoFileSpaces(), RC_OK);
  const std::string calls = fake_.calls();
  EXPECT_EQ(count(calls, "start("), 2) << calls;
  EXPECT_EQ(codes(), (std::vector<int>{RC_OK, RC_OK}));
  const std::vector<std::string> sent = changes();
  EXPECT_TRUE(sentToServer(sent, "top.txt"));
  EXPECT_TRUE(sentToServer(sent, "p.txt"));
}

// A file list's request takes the snapshots of every file space its lines
// name, the list's own first, each once; comments, names too long and names
// on no file space add none.
TEST_P(SnapshotBackupEndToEnd, AFileListsSnapshotVolumesAreTheFileSpacesItsLinesName) {
  const std::string tooLong(BA_FILELIST_MAX_NAME + 1, 'x');
  const std::string machine = host::toUtf8(host::computerName());
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int rc;
    std::vector<std::string> volumes;
  } cases[] = {
      {"two file spaces, one named again",
       {"Q:\\top.txt", "\"P:\\a b\"", "* S:\\comment", "", "\\\\%s\\q$\\docs\\a.txt"},
       RC_OK,
       {lists_.path(), localPath(), other_.path()}},
      {"the list's own file space and lines that name none",
       {"L:\\list.txt", "Q:" + tooLong, "nowhere", "Z:\\unknown.txt"},
       RC_OK,
       {lists_.path()}},
      {"no list", {}, RC_FILE_NOT_FOUND, {lists_.path()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    for (std::string l : c.lines) {
      if (const size_t at = l.find("%s"); at != std::string::npos) l.replace(at, 2, machine);
      text += l + "\r\n";
    }
    if (c.rc == RC_FILE_NOT_FOUND) {
      ::unlink((lists_.path() + "/list.txt").c_str());
    } else {
      ASSERT_EQ(host::replaceFileContents(lists_.path() + "/list.txt", text), 0u);
    }
    fileSpec* list = fmNewFileSpec(u"L:", u"", u"\\list.txt");
    baSetFileListMark(list, BA_FILELIST_NAMES_LIST);
    backupSpec r = baInitBackupSpec(list, BA_REQ_SELECTIVE);
    EXPECT_EQ(BuildSnapListForFileList(&r, sess), c.rc);
    std::vector<std::string> got;
    if (auto* vols = static_cast<snapBackupVolList*>(r.snapVolList); vols != nullptr)
      for (const snapBackupVol& v : vols->volumes) got.push_back(host::toUtf8(snapControlKey(v.source)));
    EXPECT_EQ(got, c.volumes);
    baFreeBackupSpecMembers(&r);
  }
}

// Through the controller: each line's object is read from the snapshot of
// its own file space, though the files change after the start.
TEST_P(SnapshotBackupEndToEnd, AFileListsObjectsAreSentAsTheSnapshotsOfTheirFileSpacesHeldThem) {
  sampleTree();
  ASSERT_EQ(host::replaceFileContents(other_.path() + "/p.txt", "on P"), 0u);
  ASSERT_EQ(host::replaceFileContents(lists_.path() + "/list.txt", "Q:\\docs\\a.txt\nP:\\p.txt\nQ:\\top.txt\n"), 0u);
  fake_.afterStart(
      [](void* self) {
        // After the last of the three starts.
        auto* t = static_cast<SnapshotBackupEndToEnd*>(self);
        if (++t->starts_ != 3) return;
        t->write("docs/a.txt", "alpha, changed after the snapshot");
        (void)host::replaceFileContents(t->other_.path() + "/p.txt", "on P, changed after the snapshot");
      },
      this);
  fileSpec* list = fmNewFileSpec(u"L:", u"", u"\\list.txt");
  baSetFileListMark(list, BA_FILELIST_NAMES_LIST);
  backupSpec s = baInitBackupSpec(list, BA_REQ_SELECTIVE);
  s.useJournal = 0;
  s.objectType = BA_OBJ_FILE;
  ASSERT_EQ(run(&s), RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  const std::string calls = fake_.calls();
  EXPECT_EQ(count(calls, "start("), 3) << calls;  // L:, Q: and P:, once each
  EXPECT_EQ(codes(), std::vector<int>{RC_OK});
  const std::vector<std::string> sent = changes();
  EXPECT_TRUE(sentToServer(sent, "top.txt")) << ::testing::PrintToString(sent);
  EXPECT_TRUE(sentToServer(sent, "p.txt"));
  ASSERT_EQ(restoreTree(u"\\docs"), RC_OK);
  EXPECT_EQ(restoredFile("a.txt"), "alpha");
  ASSERT_EQ(restoreTree(u"", u"P:"), RC_OK);
  EXPECT_EQ(restoredFile("p.txt"), "on P");
}

// What the session's client table records of an operation's snapshots
// (each file space's snapshot handle and the name it is read through) is
// dropped when the operation ends: the next operation of the session reads
// a file list's objects through its own snapshots, not through names of
// snapshots that are gone.
TEST_P(SnapshotBackupEndToEnd, AnOperationsSnapshotsAreForgottenWhenItEnds) {
  sampleTree();
  ASSERT_EQ(host::replaceFileContents(lists_.path() + "/list.txt", "Q:\\docs\\a.txt\n"), 0u);
  auto listBackup = [&] {
    fileSpec* list = fmNewFileSpec(u"L:", u"", u"\\list.txt");
    baSetFileListMark(list, BA_FILELIST_NAMES_LIST);
    backupSpec s = baInitBackupSpec(list, BA_REQ_SELECTIVE);
    s.useJournal = 0;
    s.objectType = BA_OBJ_FILE;
    return run(&s);
  };
  ASSERT_EQ(listBackup(), RC_OK);
  int rc = 0;
  ctClientObject* table = ctSessionClientTable(sess, &rc);
  ASSERT_NE(table, nullptr);
  int entries = 0;
  for (clientCorrEntry* e = table->ctGetNextEntry(nullptr, CT_SEL_ALL); e != nullptr;
       e = table->ctGetNextEntry(e, CT_SEL_ALL), ++entries) {
    EXPECT_EQ(e->callerValue2, 0u) << host::toUtf8(e->fsName);
    EXPECT_EQ(e->callerValue3, 0u) << host::toUtf8(e->fsName);
    EXPECT_EQ(e->callerText1, nullptr) << host::toUtf8(e->fsName);
  }
  EXPECT_GT(entries, 0);
  write("docs/a.txt", "alpha, the second version");
  ASSERT_EQ(listBackup(), RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  EXPECT_EQ(count(fake_.calls(), "start("), 4);  // L: and Q:, in each operation
  ASSERT_EQ(restoreTree(u"\\docs"), RC_OK);
  EXPECT_EQ(restoredFile("a.txt"), "alpha, the second version");
}

// A request whose versions stay on this machine: the engine registers its
// snapshot with the local policy manager and sends nothing.
TEST_P(SnapshotBackupEndToEnd, ALocalOnlyRequestsSnapshotIsRegisteredAsALocalBackup) {
  sampleTree();
  TempDir system;  // the system drive, where the local repository is
  ASSERT_EQ(0u, host::makeDirs(system.path() + "/qelm.sys/fssnapshots", 0700));
  volumes_.setDrive(u'C', system.path());
  backupSpec s = wholeIncremental(u"Q:");
  s.nasLocalOnly = 1;
  ASSERT_EQ(run(&s), RC_OK);
  EXPECT_EQ(count(fake_.calls(), "start("), 1) << fake_.calls();
  EXPECT_FALSE(sentToServer(changes(), "a.txt"));
  EXPECT_EQ(registeredSnapshots(), std::vector<std::string>{"second"}) << "the plug-in's name of the snapshot";
  // A type the plug-in gives is no local snapshot type: no volume map.
  for (const auto& e : std::filesystem::directory_iterator(system.path() + "/qelm.sys/fssnapshots"))
    EXPECT_NE(e.path().filename().string().rfind("volMap_", 0), 0u) << e.path();
}

// A failing step of the start sequence fails the request that ran it with
// its own code and every later request of the operation with 650; the
// post-snapshot commands run after a failed start, not after a failed
// pre-snapshot command.
TEST_P(SnapshotBackupEndToEnd, AFailingStepGivesItsCodeToTheFirstRequestAnd650ToTheLaterOnes) {
  struct Case {
    const char* step;
    const char* answer;
    int firstRc;
    int posts;
  } cases[] = {
      {"qlnPreStartSnapshot", "3", RC_SNAP_PRECMD_FAILED, 0},
      {"qlnStartSnapshot", "6", RC_SNAP_VOLUME_UNSUPPORTED, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    fake_.reset();
    fake_.setRoot(snaps_.path().c_str());
    fake_.script(c.step, c.answer);
    Operation o;
    prepare(&o, {u"Q:", u"P:"});
    EXPECT_EQ(baHandleSnapshot(o.contexts[0], &o.requests[0], o.op, sess), c.firstRc);
    EXPECT_EQ(baHandleSnapshot(o.contexts[1], &o.requests[1], o.op, sess), RC_SNAPSHOT_FAILED);
    EXPECT_EQ(baHandleSnapshot(o.contexts[0], &o.requests[0], o.op, sess), RC_SNAPSHOT_FAILED);
    const std::string calls = fake_.calls();
    EXPECT_EQ(count(calls, "post("), c.posts) << calls;
    EXPECT_EQ(o.requests[0].fileSpecP->bUseVolAlias, 0);  // left reading the volume itself
  }
}

// A local-only request whose snapshot was taken through a plug-in that
// keeps no snapshots (the operation loaded it for an earlier request, which
// asked for none) registers nothing (650), and its snapshot goes at once.
TEST_P(SnapshotBackupEndToEnd, ALocalOnlyRequestWhosePluginKeepsNoSnapshotsRegistersNothing) {
  setenv("QEL_FAKESNAP_FUNCTIONS", "0x200B", 1);
  PiTerminateAll();
  host::setVolumes(nullptr);
  PiLoadPlugins();
  host::setVolumes(&volumes_);
  unsetenv("QEL_FAKESNAP_FUNCTIONS");
  ASSERT_NE(PiGetRegistry(), nullptr);
  ASSERT_NE(PiGetRegistry()->entries, nullptr);
  loadFake();
  sampleTree();
  TempDir system;  // the system drive, where the local repository is
  ASSERT_EQ(0u, host::makeDirs(system.path() + "/qelm.sys/fssnapshots", 0700));
  volumes_.setDrive(u'C', system.path());
  {
    Operation o;
    o.requests.reserve(2);
    prepare(&o, {u"Q:"});
    o.requests.push_back(wholeIncremental(u"P:"));
    backupSpec& local = o.requests.back();
    local.nasLocalOnly = 1;
    ASSERT_EQ(baHandleSnapshotPreProcess(o.op, &local, sess), RC_OK);
    ASSERT_EQ(local.snapshotKind, BA_SNAP_LVSA);
    o.contexts.push_back(baCreateRequestCtx(sess, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(o.contexts.back(), nullptr);
    tlSetSnapshotList(o.contexts.back()->list, o.op);
    ASSERT_EQ(baHandleSnapshot(o.contexts[0], &o.requests[0], o.op, sess), RC_OK);
    ASSERT_EQ(baHandleSnapshot(o.contexts[1], &local, o.op, sess), RC_OK);
    EXPECT_EQ(snapCreateLocalBackup(o.contexts[1], &local), RC_SNAPSHOT_FAILED);
    EXPECT_EQ(count(fake_.calls(), "cancel("), 1) << fake_.calls();
  }
  EXPECT_EQ(registeredSnapshots(), std::vector<std::string>{}) << "no local version";
}

// A local-only request of a volume that an earlier request of the
// operation prepared asks the plug-in to keep its snapshot only while the
// plug-in has not read the control's options: once it is initialised (its
// pre-snapshot command failed, and the operation goes on), the options
// stay as the plug-in read them.
TEST_P(SnapshotBackupEndToEnd, ALocalOnlyRequestAsksToKeepOnlyWhatThePluginHasNotReadYet) {
  struct Case {
    const char* what;
    bool initialised;
    uint32_t keep;
  } cases[] = {
      {"before the snapshot's start", false, kSnapTypeKeep},
      {"after its initialisation", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.reset();
    fake_.setRoot(snaps_.path().c_str());
    fake_.script("qlnPreStartSnapshot", "3");
    Operation o;
    o.requests.reserve(2);
    prepare(&o, {u"Q:"});
    auto* control = static_cast<snapControl_t*>(o.op->pi.getControlAt(0));
    ASSERT_NE(control, nullptr);
    if (c.initialised) {
      ASSERT_EQ(baHandleSnapshot(o.contexts[0], &o.requests[0], o.op, sess), RC_SNAP_PRECMD_FAILED);
      ASSERT_EQ(control->state.load(), SNAP_STATE_INITIALIZED);
    }
    o.requests.push_back(wholeIncremental(u"Q:"));
    o.requests.back().nasLocalOnly = 1;
    ASSERT_EQ(baHandleSnapshotPreProcess(o.op, &o.requests.back(), sess), RC_OK);
    EXPECT_EQ(control->options->snapshotType & kSnapTypeKeep, c.keep);
    EXPECT_EQ(control->users, 2u);
  }
}

// Through the controller: the operation goes on without the snapshot and
// the engine's step saw the codes in order.
TEST_P(SnapshotBackupEndToEnd, AnOperationWhosePreSnapshotCommandFailsGoesOnReadingTheVolumes) {
  sampleTree();
  ASSERT_EQ(host::replaceFileContents(other_.path() + "/p.txt", "on P"), 0u);
  fake_.script("qlnPreStartSnapshot", "3");
  twoFileSpaces();
  std::vector<int> got = codes();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{RC_SNAPSHOT_FAILED, RC_SNAP_PRECMD_FAILED}));
  EXPECT_EQ(count(fake_.calls(), "start("), 0);
  const std::vector<std::string> sent = changes();
  EXPECT_TRUE(sentToServer(sent, "main.c"));
  EXPECT_TRUE(sentToServer(sent, "p.txt"));
}

// A pre-snapshot command from a server's option set reaches the plug-in
// only where the machine's own setting allows server-set commands; else it
// is left out and that is reported. The command from the options file
// always goes.
TEST_P(SnapshotBackupEndToEnd, AServerSetCommandRunsOnlyWhereTheMachineAllowsIt) {
  ASSERT_EQ(0, optProcessOptionString(opt, "PRESNAPSHOTCMD /usr/bin/true", 1, OPT_SRC_SERVER));
  ASSERT_EQ(0, optProcessOptionString(opt, "POSTSNAPSHOTCMD \"/usr/bin/printf done\"", 1, OPT_SRC_FILE));
  TempDir traceDir;
  TraceFile trace(traceDir);
  trace.open("SNAPSHOT");
  const std::u16string volume = host::toUtf16(localPath());
  struct Case {
    bool allowed;
    std::string commands;
    bool reported;
  } cases[] = {
      {false, "pre=;post=/usr/bin/printf done", true},
      {true, "pre=/usr/bin/true;post=/usr/bin/printf done", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allowed ? "allowed" : "not allowed");
    if (c.allowed) {
      ASSERT_EQ(0u, host::regSetDword(host::RegHive::LocalMachine, kSnapKey, kSnapAllowServerCommandsValue, 1));
    }
    fake_.reset();
    fake_.setRoot(snaps_.path().c_str());
    const size_t before = trace.text().size();
    Operation o;
    prepare(&o, {u"Q:"});
    EXPECT_EQ(baHandleSnapshot(o.contexts[0], &o.requests[0], o.op, sess), RC_OK);
    EXPECT_EQ(std::string(fake_.commands(volume.c_str())), c.commands);
    const std::string traced = trace.text().substr(before);
    EXPECT_EQ(traced.find("PRESNAPSHOTCMD was set by the server and is not run") != std::string::npos, c.reported)
        << traced;
  }
  trSetFlagString("-SNAPSHOT", 1);
  trClose(0);
}

// The file space's INCLUDE.FS statement over the options: its provider
// wins over one from the options file but not over one the program set;
// its commands replace the options' (a server's only where the machine
// allows it, the options' staying otherwise).
TEST_P(SnapshotBackupEndToEnd, TheFileSpacesIncludeStatementOverridesTheOptions) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, uint8_t>> options;     // option text, source
    std::vector<std::pair<const char*, uint8_t>> statements;  // INCLUDE.FS value, source
    bool snapshot;
    std::string commands;
  } cases[] = {
      {"the statement's NONE wins over the options file",
       {{"SNAPSHOTPROVIDERFS LVSA", OPT_SRC_FILE}},
       {{"q: snapshotproviderfs=none", OPT_SRC_FILE}},
       false,
       ""},
      {"the program's LVSA wins over the statement",
       {{"SNAPSHOTPROVIDERFS LVSA", OPT_SRC_APPL}},
       {{"q: snapshotproviderfs=none", OPT_SRC_FILE}},
       true,
       "pre=;post="},
      {"the statement's command replaces the options'",
       {{"PRESNAPSHOTCMD /usr/bin/true", OPT_SRC_FILE}, {"POSTSNAPSHOTCMD /usr/bin/true", OPT_SRC_FILE}},
       {{"q: presnapshotcmd=/usr/bin/false", OPT_SRC_FILE}},
       true,
       "pre=/usr/bin/false;post=/usr/bin/true"},
      {"a server's statement without the machine's leave keeps the options' command",
       {{"PRESNAPSHOTCMD /usr/bin/true", OPT_SRC_FILE}},
       {{"q: presnapshotcmd=/usr/bin/false", OPT_SRC_SERVER}},
       true,
       "pre=/usr/bin/true;post="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    for (const auto& [text, source] : c.options) ASSERT_EQ(0, optProcessOptionString(opt, text, 1, source)) << text;
    for (const auto& [text, source] : c.statements)
      ASSERT_EQ(0, optSetOptionByName(opt, text, "INCLUDE.FS", 1, 1, source)) << text;
    Operation o;
    o.tasks = std::make_unique<DccTaskStatus>(sess, 1);
    ASSERT_EQ(o.tasks->ccInit(0, nullptr, nullptr), RC_OK);
    void* raw = nullptr;
    ASSERT_EQ(snapBackupCreate(o.tasks.get(), &raw), RC_OK);
    o.op = static_cast<snapBackupOp*>(raw);
    o.requests.push_back(wholeIncremental(u"Q:"));
    ASSERT_EQ(baHandleSnapshotPreProcess(o.op, &o.requests.back(), sess), RC_OK);
    EXPECT_EQ(o.requests.back().snapshotKind != 0, c.snapshot);
    if (!c.snapshot) continue;
    o.contexts.push_back(baCreateRequestCtx(sess, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(baHandleSnapshot(o.contexts[0], &o.requests[0], o.op, sess), RC_OK);
    EXPECT_EQ(std::string(fake_.commands(host::toUtf16(localPath()).c_str())), c.commands);
  }
}

TEST_P(SnapshotBackupEndToEnd, OnlyAValueOfOneAllowsServerSetCommands) {
  for (uint32_t v : {0u, 2u, 1u}) {
    ASSERT_EQ(0u, host::regSetDword(host::RegHive::LocalMachine, kSnapKey, kSnapAllowServerCommandsValue, v));
    EXPECT_EQ(snapServerCommandsAllowed(), v == 1 ? 1 : 0) << v;
  }
  ASSERT_EQ(0u, registry_.deleteValue(host::RegHive::LocalMachine, kSnapKey, kSnapAllowServerCommandsValue));
  EXPECT_EQ(snapServerCommandsAllowed(), 0);
}

// The filer's connection record as the plug-in loader gets it, and wiped
// whole once the plug-in has it.
TEST_P(SnapshotBackupEndToEnd, TheFilersConnectionRecordIsLaidOutAndWipedOnceThePluginHasIt) {
  std::vector<uint8_t> record(99350, 0xEE);
  BaBuildNasConnRecord(record.data(), u"admin", u"pw-secret", u"FILER1");
  // The layout worked out by hand: version 8; user at 2, password at 514,
  // the filer at 1,026, 17,412 and 33,798 (UTF-16LE, zero-filled fields);
  // 30 and 50 at 99,342 and 99,346.
  std::vector<uint8_t> want(99350, 0);
  want[0] = 8;
  auto put = [&](size_t at, const char* text) {
    for (size_t i = 0; text[i] != 0; ++i) want[at + 2 * i] = static_cast<uint8_t>(text[i]);
  };
  put(2, "admin");
  put(514, "pw-secret");
  for (size_t at : {1026u, 17412u, 33798u}) put(at, "FILER1");
  want[99342] = 30;
  want[99346] = 50;
  ASSERT_EQ(record, want);

  void* raw = nullptr;
  ASSERT_EQ(snapBackupCreate(nullptr, &raw), RC_OK);
  auto* op = static_cast<snapBackupOp*>(raw);
  DFcgLinkedList found(freePiTypeEntry);
  ASSERT_EQ(op->pi.queryForPIType(PI_TYPE_SNAPSHOT, nullptr, &found), RC_OK);
  ASSERT_NE(found.head(), nullptr);
  fake_.connectionBytes(record.size());
  EXPECT_EQ(snapInitPlugin(op, static_cast<piTypeEntry_t*>(found.head()->data), record.data(), record.size()), 0);
  const char* seen = nullptr;
  size_t seenSize = 0;
  EXPECT_EQ(fake_.connection(&seen, &seenSize), record.data());
  ASSERT_EQ(seenSize, record.size());
  EXPECT_EQ(std::vector<uint8_t>(seen, seen + seenSize), want);  // the plug-in got it whole
  EXPECT_EQ(std::count(record.begin(), record.end(), 0), static_cast<long>(record.size()));
  snapBackupDelete(op);
}

// A file that a VSS writer names in lower case is in the process's exclude
// cache: an incremental read through a snapshot leaves it out, and so does
// one read from the volume itself, whatever the case of its name on disk;
// the files beside it go.
TEST_P(SnapshotBackupEndToEnd, AFileAVssWriterOwnsIsLeftOutOfSnapshotAndPlainIncrementals) {
  TempDir systemDrive;
  volumes_.setDrive(u'C', systemDrive.path());
  struct CacheGone {
    ~CacheGone() { vssDeleteExcludeCache(); }
  } cacheGone;
  sampleTree();
  write("docs/Writer.EDB", "owned by the writer");
  ASSERT_NE(vssOpenExcludeCache(), nullptr);
  bool cached = false;
  ASSERT_EQ(vssExcludeCacheAddWriterFile(u"q:\\docs", nullptr, u"writer.edb", 0, false, &cached), 0);
  ASSERT_TRUE(cached);

  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(count(fake_.calls(), "start("), 1) << "read through a snapshot";
  std::vector<std::string> sent = changes();
  EXPECT_TRUE(sentToServer(sent, "a.txt")) << ::testing::PrintToString(sent);
  EXPECT_FALSE(sentToServer(sent, "Writer.EDB")) << ::testing::PrintToString(sent);

  ASSERT_EQ(0u, registry_.deleteKey(host::RegHive::LocalMachine, kSnapKey));
  ASSERT_EQ(0, optProcessOptionString(opt, "SNAPSHOTPROVIDERFS NONE", 1, OPT_SRC_FILE));
  fake_.reset();
  write("docs/a.txt", "alpha, again");
  write("docs/Writer.EDB", "changed by the writer");
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(std::string(fake_.calls()), "");
  sent = changes();
  EXPECT_TRUE(sentToServer(sent, "a.txt")) << ::testing::PrintToString(sent);
  EXPECT_FALSE(sentToServer(sent, "Writer.EDB")) << ::testing::PrintToString(sent);
}

INSTANTIATE_TEST_SUITE_P(Utf8Names, SnapshotBackupEndToEnd, ::testing::Values(true));

// The same backup through the Linux snapshot plug-in, as root, of a btrfs
// subvolume on a loop device of the test's own.
class LinuxSnapshotBackupEndToEnd : public SnapshotBackupEndToEnd {
 public:
  void put(const std::string& name, const std::string& data) {
    ASSERT_EQ(host::replaceFileContents(data_ + "/" + name, data), 0u) << name;
  }
  std::string data_;

 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a btrfs volume on a loop device needs root";
    if (!haveTool("mkfs.btrfs") || !haveTool("btrfs")) GTEST_SKIP() << "btrfs-progs is not installed";
    if (!sandbox_.unavailable().empty()) GTEST_SKIP() << sandbox_.unavailable();
    makeImage(image_.file("btrfs.img"), 256ull << 20);
    device_ = sandbox_.attach(image_.file("btrfs.img"));
    ASSERT_FALSE(device_.empty());
    ASSERT_TRUE(run({"mkfs.btrfs", "-q", "-f", device_}));
    mnt_ = image_.file("mnt");
    std::filesystem::create_directories(mnt_);
    if (!run({"mount", "-t", "btrfs", device_, mnt_})) GTEST_SKIP() << "the kernel does not mount btrfs";
    mounted_ = true;
    data_ = mnt_ + "/data";
    ASSERT_TRUE(run({"btrfs", "subvolume", "create", data_}));
    std::filesystem::create_directories(mnt_ + "/snaps");
    // The registry holds the Linux plug-in only.
    std::filesystem::remove(plugins_.pluginsPath() + "/pi_fakesnap.so");
    plugins_.addBuilt(QEL_LINUXSNAP_PLUGIN);
    SnapshotBackupEndToEnd::SetUp();
    // Q: is the subvolume; its snapshots are read below the drive M:.
    volumes_.setDrive(u'Q', data_);
    volumes_.setDrive(u'M', mnt_);
    const std::string location = "SNAPSHOTCACHELOCATION " + mnt_ + "/snaps";
    ASSERT_EQ(0, optProcessOptionString(opt, location.c_str(), 1, OPT_SRC_FILE));
  }
  void TearDown() override {
    SnapshotBackupEndToEnd::TearDown();
    if (mounted_) LoopSandbox::unmountUnder(mnt_);
  }
  void loadFake() override {}

  // The local snapshot repository, on the system drive C: (a directory of
  // the test's).
  void localRepository() {
    ASSERT_EQ(0u, host::makeDirs(system_.path() + "/qelm.sys/fssnapshots", 0700));
    volumes_.setDrive(u'C', system_.path());
  }
  // A whole incremental of Q: whose versions stay on this machine.
  int localBackup() {
    backupSpec s = wholeIncremental(u"Q:");
    s.nasLocalOnly = 1;
    return SnapshotBackupEndToEnd::run(&s);
  }
  // The kept snapshots of the subvolume, by their paths, in name (and so
  // time) order.
  std::vector<std::string> keptSnapshots() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(mnt_ + "/snaps"))
      if (e.path().filename().string().rfind("qelkeep-data-", 0) == 0) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The local versions of Q: the repository records, oldest first.
  std::vector<lpmLocalBackup> localVersions() {
    std::vector<lpmLocalBackup> out;
    fileSpec* q = fmNewFileSpec(u"Q:", u"", u"\\*");
    EXPECT_EQ(fsQuerySnapshotBackups(sess, q, &out), RC_OK);
    fmDeleteFileSpec(q);
    return out;
  }
  // The client run again: the plug-in loaded anew (found, as at start-up,
  // through the machine's volume table) and a new session.
  void laterRun() {
    PiTerminateAll();
    host::setVolumes(nullptr);
    PiLoadPlugins();
    host::setVolumes(&volumes_);
    ASSERT_NE(PiGetRegistry(), nullptr);
    ASSERT_NE(PiGetRegistry()->entries, nullptr);
    sessRelease(&sess);
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
  }
  // The restore of Q:\docs\* with its subdirectories from the local backup,
  // as the restore processing and a consumer take it (copy: file by
  // file): the result, *restored the volumes reverted.
  int restoreLocal(bool copy, int* restored) {
    std::unique_ptr<CLocalPolicyManager> lpm(CreateLocalPolicyManager(sess));
    if (lpm == nullptr) return -1;
    DccRestoreController controller;
    DccRestoreGlobalData global;
    global.replaceFile = RS_REPLACE_YES;
    global.openKind = rsOpenKindFor(RS_REPLACE_YES);
    RestObj* obj = rsNewRestObj(sess, RP_TYPE_RESTORE, restoreStatus, nullptr);
    obj->controller = &controller;
    obj->globalData = &global;
    RestoreSpec* spec = new_RestoreSpec(-1);
    fileSpec* src = fmNewFileSpec(u"Q:", u"\\docs", u"\\*");
    int rc = rsInitSpec(spec, sess, src, nullptr, RS_FUNC_RESTORE, 1);
    fmDeleteFileSpec(src);
    spec->subDirs = 1;
    spec->snapKind = 1;
    spec->lpm = lpm.get();
    spec->msgName = const_cast<qsChar*>(u"Q:\\docs\\*");
    spec->bLocalFileCopy = copy ? 1 : 0;
    if (rc == RC_OK) rc = rpPreRestoreProcessing(obj, spec);
    if (rc == RC_OK) {
      uint8_t one = 1;
      controller.snapRestoreState().compare_exchange_strong(one, 2);
      qsLinkedList* requests = qsListCreate(nullptr, 0);
      requests->addLast(requests, spec);
      rc = rpProcessLocalSnapRequests(obj, requests, restored);
      qsListDestroy(requests);
    }
    rsFreeSpecExtras(spec);
    rsFreeRestObj(obj);
    return rc;
  }
  // The files below dir of the snapshot that the volume does not hold with
  // the same bytes.
  std::vector<std::string> filesDiffering(const std::string& snapshot, const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(snapshot + "/" + dir)) {
      if (!e.is_regular_file()) continue;
      const std::string rel = e.path().string().substr(snapshot.size());
      if (readFile(e.path()) != readFile(data_ + rel) || !std::filesystem::exists(data_ + rel)) out.push_back(rel);
    }
    return out;
  }
  // The tree of a local backup, and its changes after.
  void docs(const std::string& version) {
    std::filesystem::create_directories(data_ + "/docs/sub");
    put("docs/a.txt", "alpha " + version);
    std::string bytes(700000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + version.size()) % 251);
    put("docs/sub/b.bin", bytes);
    put("top.txt", "top " + version);
  }
  void changeDocs() {
    put("docs/a.txt", "changed after the backup");
    std::filesystem::remove(data_ + "/docs/sub/b.bin");
    put("top.txt", "top changed");
  }
  static bool haveTool(const char* name) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
      if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
    return false;
  }
  static bool run(const std::vector<std::string>& argv) {
    int status = -1;
    std::string err;
    return host::runProcess(argv, &status, &err) == 0 && status == 0;
  }
  LoopSandbox sandbox_;
  TempDir image_;
  TempDir system_;
  std::string device_, mnt_;
  bool mounted_ = false;
};

LinuxSnapshotBackupEndToEnd* gLinuxTest = nullptr;

TEST_P(LinuxSnapshotBackupEndToEnd, AnIncrementalSendsTheSubvolumeAsItsSnapshotHeldIt) {
  put("kept.txt", "kept");
  put("changed.txt", "before the snapshot");
  put("removed.txt", "removed afterwards");
  // The live subvolume changes as soon as the engine's snapshot step is
  // through, before the walk reads anything.
  gLinuxTest = this;
  baServices changing;
  changing.snapshotHandle = [](baRequestCtx* ctx, backupSpec* request, void* snapshot, Sess* session) {
    const int rc = recordingHandle(ctx, request, snapshot, session);
    gLinuxTest->put("changed.txt", "after the snapshot");
    gLinuxTest->put("added.txt", "new");
    ::unlink((gLinuxTest->data_ + "/removed.txt").c_str());
    return rc;
  };
  baRegisterServices(changing);
  ASSERT_EQ(incremental(), RC_OK);
  gLinuxTest = nullptr;
  EXPECT_EQ(codes(), std::vector<int>{RC_OK});
  const std::vector<std::string> sent = changes();
  EXPECT_TRUE(sentToServer(sent, "removed.txt"));
  EXPECT_FALSE(sentToServer(sent, "added.txt"));
  ASSERT_EQ(restoreTree(u""), RC_OK);
  EXPECT_EQ(restoredFile("changed.txt"), "before the snapshot");
  EXPECT_EQ(restoredFile("kept.txt"), "kept");
  // The snapshot is gone with the operation.
  EXPECT_TRUE(std::filesystem::is_empty(mnt_ + "/snaps"));
}

// A local-only backup keeps its snapshot past the operation and the
// plug-in; a later run of the client (the plug-in loaded anew) reverts the
// subvolume to it, and copies its files back, byte for byte.
TEST_P(LinuxSnapshotBackupEndToEnd, ALocalBackupIsKeptAndALaterRunRevertsToItOrCopiesItBack) {
  localRepository();
  docs("1");
  ASSERT_EQ(localBackup(), RC_OK);
  EXPECT_EQ(codes(), std::vector<int>{RC_OK});
  EXPECT_FALSE(sentToServer(changes(), "a.txt")) << "its versions stay on this machine";
  const std::vector<std::string> kept = keptSnapshots();
  ASSERT_EQ(kept.size(), 1u) << "the snapshot is kept";
  const std::string snap = kept[0];
  const std::vector<lpmLocalBackup> versions = localVersions();
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].snapshots, std::vector<std::u16string>{host::toUtf16(snap)}) << "recorded by its name";
  EXPECT_EQ(versions[0].status, u"Active");
  changeDocs();
  put("docs/c.txt", "new after the backup");

  laterRun();
  int restored = -1;
  ASSERT_EQ(restoreLocal(false, &restored), RC_OK);
  EXPECT_EQ(restored, 1) << "the subvolume is reverted";
  EXPECT_EQ(compareTrees(data_, snap), std::vector<std::string>{}) << "the volume holds what the snapshot held";
  EXPECT_EQ(keptSnapshots(), kept) << "the snapshot stays";

  changeDocs();
  laterRun();
  ASSERT_EQ(restoreLocal(true, &restored), RC_OK);
  EXPECT_EQ(restored, 0) << "copied, not reverted";
  EXPECT_EQ(filesDiffering(snap, "docs"), std::vector<std::string>{});
  EXPECT_EQ(readFile(data_ + "/top.txt"), "top changed") << "only the request's files are copied";
  EXPECT_EQ(keptSnapshots(), kept);
}

// The version policy keeps three local versions: the fourth backup takes
// the oldest with its snapshot. A user's delete of the newest takes its
// snapshot too, and the restore then finds the one before.
TEST_P(LinuxSnapshotBackupEndToEnd, ThreeLocalVersionsAreKeptAndTheOldestGoesWithItsSnapshot) {
  localRepository();
  std::vector<std::string> taken;
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    docs(std::to_string(i));
    const std::vector<std::string> before = keptSnapshots();
    ASSERT_EQ(localBackup(), RC_OK);
    for (const std::string& k : keptSnapshots())
      if (std::find(before.begin(), before.end(), k) == before.end()) taken.push_back(k);
    ASSERT_EQ(taken.size(), static_cast<size_t>(i));
    EXPECT_EQ(keptSnapshots().size(), std::min<size_t>(i, kLocalSnapshotVersions));
  }
  EXPECT_EQ(keptSnapshots(), std::vector<std::string>(taken.begin() + 1, taken.end()));
  std::vector<lpmLocalBackup> versions = localVersions();
  ASSERT_EQ(versions.size(), 3u);
  for (size_t i = 0; i < versions.size(); ++i) {
    EXPECT_EQ(versions[i].snapshots, std::vector<std::u16string>{host::toUtf16(taken[i + 1])}) << i;
    EXPECT_EQ(versions[i].status, i + 1 == versions.size() ? u"Active" : u"Inactive") << i;
  }
  fileSpec* q = fmNewFileSpec(u"Q:", u"", u"\\*");
  EXPECT_EQ(fsDeleteSnapshotBackup(sess, q, versions.back().id), RC_OK);
  EXPECT_EQ(fsDeleteSnapshotBackup(sess, q, versions.back().id), RC_NOT_FOUND) << "gone";
  fmDeleteFileSpec(q);
  EXPECT_EQ(keptSnapshots(), std::vector<std::string>(taken.begin() + 1, taken.begin() + 3));
  versions = localVersions();
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions.back().status, u"Active") << "the newest left is the one a restore finds";
  changeDocs();
  laterRun();
  int restored = -1;
  ASSERT_EQ(restoreLocal(true, &restored), RC_OK);
  EXPECT_EQ(readFile(data_ + "/docs/a.txt"), "alpha 3");
  EXPECT_EQ(filesDiffering(taken[2], "docs"), std::vector<std::string>{});
}

// A local backup that cannot be registered (the repository's files cannot
// be written) fails and leaves no snapshot behind.
TEST_P(LinuxSnapshotBackupEndToEnd, AFailedLocalBackupLeavesNoSnapshotBehind) {
  localRepository();
  docs("1");
  {
    // The repository is there before the failure.
    std::unique_ptr<CLocalPolicyManager> lpm(CreateLocalPolicyManager(sess));
    ASSERT_NE(lpm, nullptr);
  }
  FaultyFileSystem faulty;
  faulty.failFrom(FsOp::kRename, 1, host::kErrIoDevice, "LSM_REP_LOG_VOL_SNAP");
  EXPECT_NE(localBackup(), RC_OK);
  EXPECT_GT(faulty.calls(FsOp::kRename), 0u) << "the registration was tried";
  faulty.clearFaults();
  EXPECT_EQ(keptSnapshots(), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::is_empty(mnt_ + "/snaps"));
  EXPECT_TRUE(localVersions().empty());
}

// A local backup whose registration is committed is kept, though the
// repository's lock file then fails to unlock: the version is registered,
// so its snapshot stays, and a later run restores from it.
TEST_P(LinuxSnapshotBackupEndToEnd, ARegisteredLocalBackupIsKeptThoughTheRepositoryThenFailsToUnlock) {
  localRepository();
  {
    // The repository is there before the backups.
    std::unique_ptr<CLocalPolicyManager> lpm(CreateLocalPolicyManager(sess));
    ASSERT_NE(lpm, nullptr);
  }
  FaultyFileSystem faulty;
  auto lockFileCalls = [&] {
    const std::vector<std::string> paths = faulty.paths(FsOp::kLock);
    return static_cast<uint32_t>(
        std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return p.find("LsmLock") != std::string::npos; }));
  };
  docs("1");
  const uint32_t before = lockFileCalls();
  ASSERT_EQ(localBackup(), RC_OK);
  // The last call on the lock file in a local backup is the unlock of its
  // registration, once the version is committed.
  const uint32_t perBackup = lockFileCalls() - before;
  ASSERT_GE(perBackup, 2u);
  docs("2");
  faulty.failCall(FsOp::kLock, perBackup, host::kErrIoDevice, "LsmLock");
  EXPECT_EQ(localBackup(), RC_OK);
  EXPECT_EQ(lockFileCalls() - before, 2 * perBackup);
  faulty.clearFaults();
  const std::vector<std::string> kept = keptSnapshots();
  ASSERT_EQ(kept.size(), 2u) << "the snapshot of the registered version stays";
  const std::vector<lpmLocalBackup> versions = localVersions();
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions.back().snapshots, std::vector<std::u16string>{host::toUtf16(kept[1])});
  EXPECT_EQ(versions.back().status, u"Active");
  changeDocs();
  laterRun();
  int restored = -1;
  ASSERT_EQ(restoreLocal(true, &restored), RC_OK);
  EXPECT_EQ(readFile(data_ + "/docs/a.txt"), "alpha 2");
  EXPECT_EQ(filesDiffering(kept[1], "docs"), std::vector<std::string>{});
}

// A local-only request of a volume whose snapshot the operation has
// already taken for a request that does not keep it (the local-only one
// came after) registers nothing (650): the plug-in was not asked to keep
// that snapshot and removes it with the operation, so a local version of
// it would have nothing to restore, and no kept snapshot to delete.
TEST_P(LinuxSnapshotBackupEndToEnd, ALocalBackupOfASnapshotThePluginDoesNotKeepRegistersNothing) {
  localRepository();
  docs("1");
  {
    Operation o;
    o.requests.reserve(2);
    prepare(&o, {u"Q:"});
    ASSERT_EQ(baHandleSnapshot(o.contexts[0], &o.requests[0], o.op, sess), RC_OK);
    o.requests.push_back(wholeIncremental(u"Q:"));
    backupSpec& local = o.requests.back();
    local.nasLocalOnly = 1;
    ASSERT_EQ(baHandleSnapshotPreProcess(o.op, &local, sess), RC_OK);
    o.contexts.push_back(baCreateRequestCtx(sess, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(o.contexts.back(), nullptr);
    tlSetSnapshotList(o.contexts.back()->list, o.op);
    ASSERT_EQ(baHandleSnapshot(o.contexts[1], &local, o.op, sess), RC_OK);
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(mnt_ + "/snaps"), {}), 1) << "read through it";
    EXPECT_EQ(snapCreateLocalBackup(o.contexts[1], &local), RC_SNAPSHOT_FAILED);
    EXPECT_TRUE(localVersions().empty());
  }
  EXPECT_TRUE(std::filesystem::is_empty(mnt_ + "/snaps")) << "the snapshot goes with the operation";
  EXPECT_TRUE(localVersions().empty());
}

INSTANTIATE_TEST_SUITE_P(Utf8Names, LinuxSnapshotBackupEndToEnd, ::testing::Values(true));

}  // namespace
}  // namespace qeltest
