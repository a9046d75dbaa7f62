// The snapshot plug-in driver against the scripted snapshot plug-in
// (tests/support/plugins/fake_snapshot_plugin.cpp), with its callback
// threads under the thread manager and the busy waits on the manual clock.
#include <dlfcn.h>

#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/string/str_funcs.h"
#include "common/util/client_util.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/utf.h"
#include "platform/pi_registry.h"
#include "snapshot/pi_snapshot.h"
#include "snapshot/snap_vol_list.h"
#include "support/manual_clock.h"
#include "support/plugin_dir.h"
#include "support/thread_manager_env.h"

namespace {

// One entry serves both message types. An info message fills kind and value, a failed object fills
// rc and volume, and the other fields stay zero or empty. The volume is held as its own UTF-8
// string, so an entry does not depend on the record after the callback returns.
struct Seen {
  int type;
  uint32_t kind;
  uint32_t value;
  int rc;
  std::string volume;
};
// Callback threads append to gSeen while the test thread reads it, so both go through this mutex.
std::mutex gSeenMu;
std::vector<Seen> gSeen;

int recordStatus(int type, void* record, DccTaskletStatus*) {
  std::lock_guard<std::mutex> g(gSeenMu);
  if (type == DCC_PI_MSG_INFO) {
    auto* r = static_cast<piStatusInfoRec_t*>(record);
    gSeen.push_back({type, r->kind, r->value, 0, ""});
  } else if (type == DCC_PI_MSG_OBJECT_FAILED) {
    auto* r = static_cast<piStatusFailedRec_t*>(record);
    // Either the spec or its file space may be null; the volume is then recorded as an empty
    // string.
    std::string fs = r->spec != nullptr && r->spec->fs != nullptr ? host::toUtf8(r->spec->fs) : "";
    gSeen.push_back({type, 0, 0, r->rc, fs});
  }
  // Message types that are not recorded get the same answer.
  return 140;
}

// The copy is made under the lock, so a test can walk its result while callback threads go on
// reporting.
std::vector<Seen> seen() {
  std::lock_guard<std::mutex> g(gSeenMu);
  return gSeen;
}

// These pointers are looked up in the module the registry has loaded, so the tests script and
// inspect the same plug-in instance that the driver calls.
struct Fake {
  void (*reset)();
  void (*script)(const char*, const char*);
  const char* (*calls)();
  void (*clearCalls)();
  void (*push)(uint32_t, int, uint32_t, uint32_t);
  int (*awaitWaiting)(uint32_t, int);
  void (*hold)(int);
};

// T is deduced from the field passed in, so the cast takes its function type from the declaration
// in Fake. A wrong signature there would still bind by name.
template <typename T>
void bind(void* module, const char* name, T* fn) {
  *fn = reinterpret_cast<T>(dlsym(module, name));
  ASSERT_NE(*fn, nullptr) << name;
}

class PISnapshotTest : public ::testing::Test {
 protected:
  // The order matters: the client util is set before the plug-ins load, the fake's entry points
  // come from the loaded module, and the fake is reset before the driver first talks to it.
  void SetUp() override {
    ASSERT_TRUE(env_.ok());
    qsSetClientUtil(&util_);
    PiLoadPlugins();
    ASSERT_NE(PiGetRegistry(), nullptr);
    ASSERT_NE(PiGetRegistry()->entries, nullptr);
    // dir_ offers a single plug-in, pi_fakesnap, so the first registry entry is taken to be the
    // fake.
    void* m = PiGetRegistry()->entries->module;
    bind(m, "fakeSnapReset", &fake_.reset);
    bind(m, "fakeSnapScript", &fake_.script);
    bind(m, "fakeSnapCalls", &fake_.calls);
    bind(m, "fakeSnapClearCalls", &fake_.clearCalls);
    bind(m, "fakeSnapPushStatus", &fake_.push);
    bind(m, "fakeSnapAwaitWaiting", &fake_.awaitWaiting);
    bind(m, "fakeSnapHoldStatus", &fake_.hold);
    fake_.reset();
    {
      // gSeen outlives the fixture, so messages from an earlier test are dropped here.
      std::lock_guard<std::mutex> g(gSeenMu);
      gSeen.clear();
    }
    snap_ = new DccPISnapshot;
    uint8_t out8[8] = {};
    ASSERT_EQ(snap_->initPlugin(PiGetRegistry()->entries->handle, nullptr, out8), 0);
    EXPECT_EQ(out8[0], 1);
    EXPECT_EQ(out8[2], 0x5A);  // filled by the plug-in
    ASSERT_EQ(snap_->setStatusCallback(recordStatus), 0);
  }
  void TearDown() override {
    // A callback thread still held in the plug-in is let go before the driver is deleted. The
    // pointer is null when SetUp stopped before binding it.
    if (fake_.hold != nullptr) fake_.hold(0);
    // The driver goes before the registry is ended, because it was initialised with a handle that
    // the registry owns.
    delete snap_;
    PiTerminateAll();
    qsSetClientUtil(nullptr);
  }

  // A control for the volume, as the backup's snapshot preparation adds it.
  snapControl_t* addVolume(const char16_t* volume, uint32_t users = 1) {
    // The memory comes from the project's allocator, and placement new then constructs the control
    // in it, because members such as state and cbActive are objects with load() and not plain
    // bytes.
    void* raw = MEM_CALLOC(1, sizeof(snapControl_t));
    auto* c = new (raw) snapControl_t{};
    qlnSnapVolumeList_t node{};
    node.srcVolName = const_cast<qsChar*>(volume);
    // The node lives on this stack frame, so the control is given the list that CopySnapList
    // builds from it.
    EXPECT_EQ(CopySnapList(&node, &c->volumeList, 0), 0);
    c->options = static_cast<snapOptions_t*>(MEM_CALLOC(1, sizeof(snapOptions_t)));
    c->options->version = 2;
    c->options->snapshotType = 8;
    c->users = users;
    c->provider = SNAP_PROVIDER_LINUX_LVM;
    EXPECT_EQ(snap_->addControl(c), 0);
    return c;
  }
  // The result is the driver's own control, not a copy, so a test can change a field such as users
  // and the driver works with the new value.
  snapControl_t* control(uint32_t handle) {
    DccPISnapshotHandleCompare cmp;
    return static_cast<snapControl_t*>(snap_->findControl(&handle, &cmp));
  }
  std::string calls() { return fake_.calls(); }

  // Volumes initialised one by one, then started together (the set steps
  // run once per object).
  uint32_t initOne(const char16_t* volume) {
    // Unlike addVolume, this goes through the driver's own initialisation, which creates the
    // control and hands back the plug-in's handle.
    qlnSnapVolumeList_t node{};
    node.srcVolName = const_cast<qsChar*>(volume);
    snapOptions_t options{};
    options.version = 2;
    options.snapshotType = 8;
    uint32_t handle = 0;
    EXPECT_EQ(snap_->initializeSnapshot(&node, &options, &handle), 0);
    return handle;
  }
  void startAll() {
    // The caller holds the driver's lock around the start. Handle 0 addresses the volumes
    // initialised so far, so one call starts several.
    snap_->lock();
    EXPECT_EQ(snap_->startSnapshot(0, startInfo()), 0);
    snap_->unlock();
  }
  uint32_t startOne(const char16_t* volume) {
    uint32_t handle = initOne(volume);
    startAll();
    return handle;
  }
  snapStartInfo_t* startInfo() {
    // Each call frees the record from the call before, so a pointer kept from an earlier
    // startInfo() must not be used after the next one.
    info_.reset(new snapStartInfo_t{});
    return info_.get();
  }
  // Waits (real time, bounded by the watchdog) for the callback threads.
  void awaitNoThreadActive(uint32_t handle) {
    // Up to 5000 rounds of 1 ms make about five seconds. Running out is not reported here, so the
    // caller's next expectation has to notice it. The handle must belong to an existing control,
    // as the result of control() is used unchecked.
    for (int i = 0; i < 5000 && control(handle)->cbActive.load() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Members are destroyed in reverse order, so the manual clock and the thread manager outlive the
  // client util and the plug-in directory declared after them.
  qeltest::ManualClock clock_;
  qeltest::ThreadManagerEnv env_;
  ClientUtil util_;
  qeltest::PluginDir dir_{{"pi_fakesnap"}};
  Fake fake_{};
  DccPISnapshot* snap_ = nullptr;
  std::unique_ptr<snapStartInfo_t> info_;
};

TEST(PISnapshotMap, PluginCodesMapAsTheTableSays) {
  // plug-in code -> client code; every code not listed maps to 653.
  const std::pair<int, int> listed[] = {
      {0, 0},     {9, 0},     {1, 102},   {2, 109},   {3, 651},   {4, 652},   {6, 654},
      {7, 659},   {8, 660},   {10, 163},  {11, 162},  {12, 114},  {13, 661},  {14, 656},
      {15, 657},  {16, 658},  {17, 655},  {18, 662},  {19, 663},  {21, 671},  {22, 673},
      {26, 675},  {27, 676},  {28, 677},  {30, 268},  {32, 650},  {33, 6122}, {34, 679},
      {35, 680},  {36, 681},  {37, 6129}, {38, 683},  {-1, -1}};
  // The range runs past both ends of the table and over its gaps. For example, -1 stays -1 while
  // -2 becomes 653, and 5 and 20 fall between listed codes and give 653 too.
  for (int code = -40; code <= 80; ++code) {
    int want = 653;
    for (const auto& [pi, client] : listed)
      if (pi == code) want = client;
    EXPECT_EQ(mapPluginRc(code), want) << "plug-in code " << code;
  }
  EXPECT_EQ(mapPluginRc(29), 653);  // busy after the retries
  EXPECT_EQ(mapPluginRc(32767), 653);
}

TEST_F(PISnapshotTest, CriteriaMatchTreatsZeroFieldsAsWildcards) {
  // The rows differ from this offer one field at a time. Nonzero numbers must agree, and flag
  // fields are compared by bits: 0x2001 lies within 0x2003 and matches, while 0x4 shares no bit
  // with 0x2003 and 0x2 shares none with 0x5.
  snapCriteria_t avail{1, 2, 2, 0x2003, 0x5};
  struct Case {
    snapCriteria_t req;
    int match;
  } cases[] = {
      {{1, 0, 0, 0, 0}, 1},       {{2, 0, 0, 0, 0}, 0},      {{1, 2, 2, 0x2001, 0x4}, 1},
      {{1, 3, 0, 0, 0}, 0},       {{1, 0, 4, 0, 0}, 0},      {{1, 0, 0, 0x4, 0}, 0},
      {{1, 0, 0, 0, 0x2}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(snap_->matchPluginCriteria(&c.req, &avail), c.match);
  EXPECT_EQ(snap_->matchPluginCriteria(nullptr, &avail), 0);

  // The list is given the function that frees its entries, so entries taken from it are valid only
  // while the list lives.
  DFcgLinkedList list(freePiTypeEntry);
  snapCriteria_t wanted{1, 2, 0, 0x2000, 0};
  ASSERT_EQ(snap_->queryForPIType(PI_TYPE_SNAPSHOT, &wanted, &list), 0);
  ASSERT_EQ(list.count(), 1);
  auto* entry = static_cast<piTypeEntry_t*>(list.head()->data);
  EXPECT_EQ(entry->handle, PiGetRegistry()->entries->handle);
  ASSERT_NE(entry->criteria, nullptr);
  uint32_t functionMap = entry->criteria->functionMap;
  // The entry carries what the plug-in offers, not what was asked for: the request named only
  // 0x2000, which is one of the bits in 0x202B.
  EXPECT_EQ(functionMap, 0x202Bu);
  DFcgLinkedList none(freePiTypeEntry);
  snapCriteria_t other{1, 3, 0, 0, 0};
  // A plug-in that does not fit the criteria is no error, just an empty list. A type for which no
  // plug-in is loaded gives a code of its own, as the last check shows.
  EXPECT_EQ(snap_->queryForPIType(PI_TYPE_SNAPSHOT, &other, &none), 0);
  EXPECT_EQ(none.count(), 0);
  EXPECT_EQ(snap_->queryForPIType(PI_TYPE_HDW, nullptr, &none), RC_PLUGIN_UNAVAILABLE);
}

TEST_F(PISnapshotTest, BusyPluginIsRetriedThreeTimesThirtySecondsApartThenGivenUp) {
  snap_->setSetMode(1);
  addVolume(u"/vol/a");
  // The fake hands out these answers one per call: three times busy, then success, which makes
  // four calls with three waits between them.
  fake_.script("qlnInitializeSnapshotSet", "29,29,29,0");
  uint32_t set = 0;
  EXPECT_EQ(snap_->initializeSnapshotSet(7, &set), 0);
  EXPECT_EQ(set, 900u);
  EXPECT_EQ(clock_.sleeps(), 3u);
  // Three waits of 30 seconds are 90,000,000 microseconds, passed on the manual clock without real
  // delay.
  EXPECT_EQ(clock_.sleptMicros(), 90'000'000u);
  std::vector<Seen> s = seen();
  ASSERT_EQ(s.size(), 3u);
  for (const Seen& m : s) {
    EXPECT_EQ(m.type, DCC_PI_MSG_INFO);
    EXPECT_EQ(m.kind, DCC_PI_INFO_RETRY);
    EXPECT_EQ(m.value, 30u);
  }
  // Only the busy step is repeated. Once it succeeds, the volume goes through init twice, with 1
  // and then 2, both times with set handle 900, and initSet(1) closes the sequence.
  EXPECT_EQ(calls(), "initSet(0);initSet(0);initSet(0);initSet(0);init(/vol/a,1,900);"
                     "init(/vol/a,2,900);initSet(1)");

  // Four busy answers: three retries, then the plug-in's busy is the answer.
  delete snap_;
  // A fresh driver is needed because the set initialisation runs once per driver; the old one
  // would return 0 without calling the plug-in. This one gets no status callback, so only sleeps
  // and calls are checked.
  snap_ = new DccPISnapshot;
  ASSERT_EQ(snap_->initPlugin(PiGetRegistry()->entries->handle, nullptr, nullptr), 0);
  snap_->setSetMode(1);
  addVolume(u"/vol/a");
  fake_.script("qlnInitializeSnapshotSet", "29,29,29,29");
  fake_.clearCalls();
  EXPECT_EQ(snap_->initializeSnapshotSet(7, &set), RC_SNAP_FAILED);
  // The clock keeps counting across both halves: 3 sleeps from before plus 3 now. The fourth busy
  // answer ends the attempt without another wait.
  EXPECT_EQ(clock_.sleeps(), 6u);
  EXPECT_EQ(calls(), "initSet(0);initSet(0);initSet(0);initSet(0)");

  // A single volume's initialisation is not retried.
  fake_.script("qlnInitializeSnapshot", "29");
  qlnSnapVolumeList_t node{};
  node.srcVolName = const_cast<qsChar*>(u"/vol/b");
  snapOptions_t options{};
  uint32_t handle = 0;
  EXPECT_EQ(snap_->initializeSnapshot(&node, &options, &handle), RC_SNAP_FAILED);
  EXPECT_EQ(clock_.sleeps(), 6u);
}

TEST_F(PISnapshotTest, SetOfThreeVolumesIsStartedOnceAndShutDownWhole) {
  snap_->setSetMode(1);
  for (const char16_t* v : {u"/a", u"/b", u"/c"}) addVolume(v);
  uint32_t set = 0;
  ASSERT_EQ(snap_->initializeSnapshotSet(7, &set), 0);
  EXPECT_EQ(snap_->initializeSnapshotSet(7, &set), 0);  // runs once
  // The step calls are made with the driver's lock held by the caller, while the set
  // initialisation above is called without it.
  snap_->lock();
  ASSERT_EQ(snap_->preStartSnapshot(0, startInfo()), 0);
  ASSERT_EQ(snap_->startSnapshot(set, startInfo()), 0);
  ASSERT_EQ(snap_->postStartSnapshot(0, startInfo()), 0);
  // The trail so far is saved, so that the repeated steps can be shown to add nothing to it.
  std::string firstRun = calls();
  EXPECT_EQ(snap_->preStartSnapshot(0, startInfo()), 0);
  EXPECT_EQ(snap_->startSnapshot(set, startInfo()), 0);
  EXPECT_EQ(snap_->postStartSnapshot(0, startInfo()), 0);
  snap_->unlock();
  EXPECT_EQ(calls(), firstRun);  // the second round called nothing
  // Both init passes run over the whole set: every volume gets its first init before a volume gets
  // its second. The set's own start(900) comes ahead of the starts of its volumes.
  EXPECT_EQ(firstRun,
            "initSet(0);init(/a,1,900);init(/b,1,900);init(/c,1,900);"
            "init(/a,2,900);init(/b,2,900);init(/c,2,900);initSet(1);"
            "pre(101);pre(102);pre(103);start(900);start(101);start(102);start(103);"
            "post(101,0);post(102,0);post(103,0)");
  EXPECT_EQ(snap_->setState(), SNAP_STATE_POSTSTARTED);
  // There is one callback thread per volume and none for the set, hence 3 and not 4.
  EXPECT_EQ(snap_->liveCBThreads(), 3u);
  for (uint32_t h : {101u, 102u, 103u}) {
    snapControl_t* c = control(h);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->state.load(), SNAP_STATE_POSTSTARTED);
    ASSERT_NE(c->virtualVolume, nullptr);
    // rfind with position 0 looks only at the start of the string, so this is a prefix test.
    EXPECT_EQ(host::toUtf8(c->virtualVolume).rfind("/snapshots/", 0), 0u);
    ASSERT_NE(c->providerId, nullptr);
    EXPECT_EQ(host::toUtf8(c->providerId), "fake-provider");
    EXPECT_EQ(c->name3, nullptr);
  }

  fake_.clearCalls();
  // With handle 0 the whole set goes down: each volume is ended and terminated before the next
  // one, and the set itself comes last, after its members are gone.
  EXPECT_EQ(snap_->shutdownSnapshot(0, 1, 0), 0);
  EXPECT_EQ(calls(), "end(101,0);term(101);end(102,0);term(102);end(103,0);term(103);"
                     "end(900,0);term(900)");
  // The cleared set handle, together with the terminated volumes, leaves the second shutdown with
  // nothing to call.
  EXPECT_EQ(snap_->setHandle(), 0u);
  EXPECT_EQ(snap_->liveCBThreads(), 0u);
  fake_.clearCalls();
  EXPECT_EQ(snap_->shutdownSnapshot(0, 1, 0), 0);
  EXPECT_EQ(calls(), "");
}

TEST_F(PISnapshotTest, StepsOutOfOrderAreRefusedWithoutCallingThePlugin) {
  snapControl_t* failed = addVolume(u"/failed");  // never initialised: state 0, handle 0
  (void)failed;
  uint32_t h = 0;
  {
    qlnSnapVolumeList_t node{};
    node.srcVolName = const_cast<qsChar*>(u"/init");
    snapOptions_t options{};
    ASSERT_EQ(snap_->initializeSnapshot(&node, &options, &h), 0);
  }
  // Clearing here makes the empty trail below prove that none of the refused steps reached the
  // plug-in.
  fake_.clearCalls();
  snap_->lock();
  snapStartInfo_t* info = startInfo();
  // The steps run while this array is being built, in the order written, so the lock must be taken
  // before it and can be released before the results are compared.
  struct Case {
    const char* what;
    int rc;
  } cases[] = {
      {"end before start", snap_->endSnapshot(h, 0)},
      {"post-start before start", snap_->postStartSnapshot(h, info)},
      {"pre-start of an unknown handle", snap_->preStartSnapshot(555, info)},
      {"terminate of an unknown handle", snap_->terminateSnapshot(555)},
      {"action of an unknown handle", snap_->snapshotAction(555, 0, nullptr, nullptr)},
      {"action of an invalid type", snap_->snapshotAction(h, 9, nullptr, nullptr)},
      {"set end before the set started", snap_->endSnapshotSet(900)},
      {"set terminate before the set began", snap_->terminateSnapshotSet(900)},
  };
  snap_->unlock();
  for (const Case& c : cases) EXPECT_EQ(c.rc, RC_SNAP_OUT_OF_SEQUENCE) << c.what;
  EXPECT_EQ(calls(), "");

  // A second initialisation of a live volume is refused; the old control stays.
  qlnSnapVolumeList_t node{};
  node.srcVolName = const_cast<qsChar*>(u"/INIT");  // names compare without case
  snapOptions_t options{};
  uint32_t again = 0;
  // The refusal must not disturb the live control, whose state is checked next.
  EXPECT_EQ(snap_->initializeSnapshot(&node, &options, &again), -1);
  EXPECT_EQ(control(h)->state.load(), SNAP_STATE_INITIALIZED);
  // Once terminated it is replaced.
  snap_->lock();
  EXPECT_EQ(snap_->terminateSnapshot(h), 0);
  // A terminated volume can no longer be cancelled, although its control is still in the list.
  EXPECT_EQ(snap_->cancelSnapshot(h), RC_SNAP_OUT_OF_SEQUENCE);
  snap_->unlock();
  EXPECT_EQ(snap_->initializeSnapshot(&node, &options, &again), 0);
  // The two are the never initialised volume and the replaced one: the new control took the old
  // one's place and was not added beside it.
  EXPECT_EQ(snap_->controls()->count(), 2);

  // Nothing loaded: the steps are refused before the plug-in is asked.
  DccPISnapshot idle;
  EXPECT_EQ(idle.initializeSnapshotSet(0, &again), RC_SNAP_NO_CONTROLS);
  EXPECT_EQ(idle.startSnapshot(0, info), RC_SNAP_OUT_OF_SEQUENCE);
  EXPECT_EQ(idle.addControl(&again), -1);
}

TEST_F(PISnapshotTest, CallbackThreadReportsReachTheStatusCallback) {
  // Each volume covers one way for a callback thread to end: the status call fails, a final status
  // arrives, or the record itself carries a failure. They are initialised first and started
  // together.
  uint32_t h = initOne(u"/data");
  uint32_t h2 = initOne(u"/logs");
  uint32_t h3 = initOne(u"/home");
  startAll();
  EXPECT_EQ(snap_->liveCBThreads(), 3u);
  // The push waits until the callback thread has reached the plug-in's status wait, so that the
  // report finds it there.
  ASSERT_EQ(fake_.awaitWaiting(h, 10000), 1);
  // "nothing happened" keeps the thread waiting; a failure of the status
  // call with plug-in code 3 is reported once, as 651, for the volume.
  fake_.push(h, 0, 0, 0);
  fake_.push(h, 3, 0, 0);
  // The thread must have finished before seen() is read, or the message could still be on its way.
  awaitNoThreadActive(h);
  std::vector<Seen> s = seen();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].type, DCC_PI_MSG_OBJECT_FAILED);
  EXPECT_EQ(s[0].rc, RC_SNAP_PRECMD_FAILED);
  EXPECT_EQ(s[0].volume, "/data");
  int32_t cbRc = 0;
  // The thread's result can still be asked for by handle after the thread has ended; an unknown
  // handle gives -1.
  EXPECT_EQ(snap_->getSnapshotCBRc(h, &cbRc), 0);
  EXPECT_EQ(cbRc, RC_SNAP_PRECMD_FAILED);
  EXPECT_EQ(snap_->getSnapshotCBRc(4242, &cbRc), -1);

  // A failure carried in the record's result field is reported the same way;
  // a final status ends the thread with result 0 and no message.
  ASSERT_EQ(fake_.awaitWaiting(h2, 10000), 1);
  // The status call succeeds with 0 and the third argument, 1, makes the record a final status.
  fake_.push(h2, 0, 1, 0);
  awaitNoThreadActive(h2);
  EXPECT_EQ(seen().size(), 1u);
  EXPECT_EQ(snap_->getSnapshotCBRc(h2, &cbRc), 0);
  EXPECT_EQ(cbRc, 0);

  ASSERT_EQ(fake_.awaitWaiting(h3, 10000), 1);
  // The status call itself succeeds here, and 17 is the result inside the record. It goes through
  // the same map as a returned code, so 17 becomes 655.
  fake_.push(h3, 0, 2, 17);
  awaitNoThreadActive(h3);
  s = seen();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].rc, RC_SNAP_CACHE_FULL);
  EXPECT_EQ(s[1].volume, "/home");
}

TEST_F(PISnapshotTest, VolumeOfTwoRequestsIsReleasedOnlyAtTheLastStop) {
  uint32_t h = startOne(u"/shared");
  // The count is set directly to stand for a second request that shares this volume.
  control(h)->users = 2;
  fake_.clearCalls();
  EXPECT_EQ(snap_->StopSnapshot(h, 0, 0), 0);
  // The first stop does end the snapshot in the plug-in, but leaves out the terminate. The count
  // drops from 2 to 1 and the state stays at started, so the second stop can run the end again.
  EXPECT_EQ(calls(), "end(" + std::to_string(h) + ",0)");
  EXPECT_EQ(control(h)->state.load(), SNAP_STATE_STARTED);
  EXPECT_EQ(control(h)->users, 1u);
  fake_.clearCalls();
  EXPECT_EQ(snap_->StopSnapshot(h, 0, 0), 0);
  std::string hs = std::to_string(h);
  EXPECT_EQ(calls(), "end(" + hs + ",0);term(" + hs + ")");
  EXPECT_EQ(control(h)->state.load(), SNAP_STATE_TERMINATED);
  EXPECT_EQ(snap_->liveCBThreads(), 0u);
  fake_.clearCalls();
  // A stop on a terminated volume succeeds without calling the plug-in.
  EXPECT_EQ(snap_->StopSnapshot(h, 0, 0), 0);
  EXPECT_EQ(calls(), "");
}

TEST_F(PISnapshotTest, TerminateWaitsTwentySecondsForACallbackThreadThatDoesNotReturn) {
  uint32_t h = startOne(u"/stuck");
  ASSERT_EQ(fake_.awaitWaiting(h, 10000), 1);
  // While held, the callback thread cannot return from the plug-in, so the driver has to run
  // through its full wait.
  fake_.hold(1);
  // The terminate fails as well, with plug-in code 8. The wait for the thread still takes place,
  // and the mapped code is the answer.
  fake_.script("qlnTerminateSnapshot", "8");
  // The clock may have counted sleeps during the start, so only the difference is compared.
  uint32_t before = clock_.sleeps();
  snap_->lock();
  EXPECT_EQ(snap_->terminateSnapshot(h), RC_SNAP_DRIVER_NOT_READY);
  snap_->unlock();
  EXPECT_EQ(clock_.sleeps() - before, 20u);
  // The driver stops counting the thread as live when it gives up on it, though the thread is
  // still inside the plug-in. cbActive on the control tells when it has really left.
  EXPECT_EQ(snap_->liveCBThreads(), 0u);
  // The thread is released and awaited before the test ends, so it no longer uses the control when
  // TearDown deletes the driver.
  fake_.hold(0);
  awaitNoThreadActive(h);
  EXPECT_EQ(control(h)->cbActive.load(), 0u);
}

}  // namespace
