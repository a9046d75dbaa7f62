// The NAS and groupware restore drivers: the NAS restore through the NAS
// object over the scripted NAS plug-in (reached through the operation
// services, as the client registers them), the groupware restore through
// the groupware driver over the scripted groupware plug-in; what each
// hands its layer, and that their outcome reaches the restore object's
// status callback.
#include "restore/kinds/plugin_restore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/txn/talv_driver.h"
#include "backup/txn/txn_operation.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "operation/progress/rest_status_record.h"
#include "operation/progress/restore_callbacks.h"
#include "platform/ps_thread.h"
#include "fileio/names/file_spec.h"
#include "options/opt_struct.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_processing.h"
#include "restore/list/restore_spec.h"
#include "snapshot/nas_object.h"
#include "support/fake_nas_plugin.h"
#include "support/fake_talv_plugin.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"

namespace {

using qeltest::FakeNasPlugin;

// One call of the status callback. Defaulted equality lets a test compare the whole vector of
// calls at once, so an extra, missing or reordered call fails as surely as a wrong code.
struct Told {
  int code;
  int result;
  bool operator==(const Told&) const = default;
};
// Found by gtest through argument-dependent lookup, so a mismatch prints as {code, result} and not
// as raw bytes.
std::ostream& operator<<(std::ostream& o, const Told& t) { return o << "{" << t.code << ", " << t.result << "}"; }

// The two vectors grow together in notify: calls[i] and tasklets[i] belong to the same call.
struct Notified {
  std::vector<Told> calls;
  std::vector<void*> tasklets;
};
// notify is a plain function and its tasklet argument is itself under test, so the record is
// reached through this global. SetUp points it at the fixture's member and TearDown clears it; a
// callback outside that span would dereference null.
Notified* gNotified = nullptr;

// Records the call and answers that the work goes on, so no outcome in these tests comes from a
// stop by the user.
int notify(int code, RestStatusInfo*, void* tasklet, int result, uint32_t, uint32_t, double, int) {
  gNotified->calls.push_back({code, result});
  gNotified->tasklets.push_back(tasklet);
  return RC_GO_ON;
}

// What the request block held when the NAS layer was handed it.
struct SeenRequest {
  bool seen = false;
  uint32_t fsId = 0;
  uint8_t kind = 0;
  std::u16string srcFs, srcHl, srcLl, destFs, destHl, destLl;
  // Starts at -1, which is neither of the two values the tests expect, so a flag that was not
  // taken over shows up.
  int32_t inactive = -1;
};
SeenRequest* gRequest = nullptr;
// The wrappers in useNasObject are lambdas without captures, as plain function pointers require,
// so the real functions they forward to are kept in globals.
int (*gRealRestore)(void*, const baNasRestoreRun*) = nullptr;
// Anything but RC_OK makes setting the destination's names fail before the NAS object is reached.
// SetUp puts it back, so one test's failure does not leak into the next.
int gDestNamesRc = RC_OK;
int gCloses = 0, gDeletes = 0;
void (*gRealClose)(void*) = nullptr;
void (*gRealDelete)(void*) = nullptr;

// Constructing a string from a null pointer is undefined, so a null name becomes a visible marker
// that fails the comparison instead.
std::u16string str(const qsChar* s) { return s != nullptr ? s : u"<null>"; }

class PluginRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNotified = &notified_;
    gRequest = &request_;
    gDestNamesRc = RC_OK;
    gCloses = gDeletes = 0;
    obj_ = rsNewRestObj(nullptr, 0, notify, &tasklet_);
    ASSERT_NE(nullptr, obj_);
    spec_ = new_RestoreSpec(-1);
    ASSERT_NE(nullptr, spec_);
  }
  void TearDown() override {
    // Takes the wrappers out again, so that a test which does not call useNasObject runs without
    // the NAS layer.
    baRegisterOperationServices(nullptr);
    rsFreeRestObj(obj_);
    // Tests that free the request inside a loop put a new one in its place at once, so the pointer
    // freed here is still owned.
    rsFreeSpecExtras(spec_);
    gNotified = nullptr;
    gRequest = nullptr;
  }

  // The NAS object's services as the client registers them, the restore,
  // the close and the delete watched, the destination's names failing
  // with gDestNamesRc.
  void useNasObject() {
    baOperationServices s;
    // The table is filled afresh on each call, so the functions saved below are the real ones and
    // not the wrappers of an earlier round; otherwise a second call would make each wrapper call
    // itself.
    nasFillOperationServices(&s);
    gRealRestore = s.nasRestore;
    gRealClose = s.nasClose;
    gRealDelete = s.nasDelete;
    s.nasRestore = [](void* nas, const baNasRestoreRun* run) {
      // The names are copied into strings here, during the call, because the test looks at them
      // only after the restore has returned and the request may be gone.
      const auto* r = static_cast<const RestStatusInfo*>(run->request);
      *gRequest = {true, r->fsId, r->attrib.client, str(r->srcFs), str(r->srcHl), str(r->srcLl), str(r->fsName),
                   str(r->hlName), str(r->llName), run->inactive};
      return gRealRestore(nas, run);
    };
    s.nasSetDestNames = [](void* nas, const qsChar* fs, const qsChar*, const qsChar*) {
      if (gDestNamesRc != RC_OK) return gDestNamesRc;
      // Only the file space is passed on. nasRequest gives a destination with empty high and low
      // names, so the image's fixed names are supplied here.
      return nasSetDestNames(static_cast<NasObject*>(nas), fs, u"/NAS", u"/IMAGE");
    };
    s.nasClose = [](void* nas) {
      // Counts and then forwards, so the object is really closed and the plug-in sees the call
      // too.
      ++gCloses;
      gRealClose(nas);
    };
    s.nasDelete = [](void* nas) {
      ++gDeletes;
      gRealDelete(nas);
    };
    baRegisterOperationServices(&s);
  }

  // A NAS request of the filer's /vol/vol0 (file-space id 7) to dest (null:
  // in place), its object made over the fake plug-in for a 4000-byte image.
  void nasRequest(const qsChar* dest, bool inactive = false) {
    fileSpec* src = fmNewFileSpec(u"/vol/vol0", u"/NAS", u"/IMAGE");
    fileSpec* to = dest != nullptr ? fmNewFileSpec(dest, u"", u"") : nullptr;
    ASSERT_EQ(0, rsInitSpec(spec_, nullptr, src, to, 9, 1));
    fmDeleteFileSpec(src);
    if (to != nullptr) fmDeleteFileSpec(to);
    spec_->srcSpec->fsID = 7;
    spec_->pickInactive = inactive ? 1 : 0;
    // Owned by this request until the driver takes it: the driver closes and deletes it and clears
    // extObj2, and TearDown does not delete it.
    NasObject* nas = new_NasObject(nullptr, FakeNasPlugin::newPiObj(), 42);
    ASSERT_NE(nullptr, nas);
    // The image size that the destination's free space is measured against: a volume with 9000 or
    // 5000 free takes it, one with 100 gives NAS_RC_DEST_TOO_SMALL.
    nas->nasInfo->sizeLo = 4000;
    nas->nasInfo->objIdLo = 9;
    const std::u16string from = u"/vol/vol0";
    // Copies the nine characters without a terminator, so it relies on the rest of the field being
    // zero already.
    std::copy(from.begin(), from.end(), nas->nasInfo->srcFsName);
    spec_->extObj2 = nas;
  }

  Notified notified_;
  SeenRequest request_;
  // Only its address matters: it is handed to the restore object and must come back unchanged in
  // each callback.
  int tasklet_ = 0;
  RestObj* obj_ = nullptr;
  RestoreSpec* spec_ = nullptr;
};

std::u16string destOf(const FakeNasPlugin& p) {
  return piWideField(PI_CFIELD(&p.restore, destFsName), PI_CHARS(nasRestoreBlock, destFsName));
}

TEST_F(PluginRestoreTest, ANasRestoreHandsTheLayerTheImageOfEitherFileSpaceAndReportsThroughTheCallback) {
  struct Case {
    const char* name;
    const qsChar* dest;
    bool inactive;
    std::u16string expectDest;
    uint8_t objState;
  } cases[] = {
      {"to another volume, active", u"/vol/vol1", false, u"/vol/vol1", 1},
      {"in place, all versions", nullptr, true, u"/vol/vol0", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useNasObject();
    FakeNasPlugin plugin;
    plugin.fileSystems = {{u"/vol/vol0", 9000, 10, u"zero"}, {u"/vol/vol1", 5000, 1234, u"one"}};
    nasRequest(c.dest, c.inactive);
    // The fixture lives through all rounds, so the records and counters are cleared for each case;
    // otherwise the exact comparisons below would see the calls of the round before.
    notified_ = {};
    request_ = {};
    gCloses = gDeletes = 0;
    ASSERT_EQ(0, rpNasRestore(obj_, spec_));
    EXPECT_EQ(nullptr, spec_->extObj2);
    EXPECT_EQ(c.expectDest, destOf(plugin));
    // The version filter follows pickInactive: 1 asks for the active image only, 255 for every
    // version.
    EXPECT_EQ(c.objState, plugin.query.objState);
    ASSERT_TRUE(request_.seen);
    EXPECT_EQ(7u, request_.fsId);
    EXPECT_EQ(RP_PLUGIN_REQUEST_NAS, request_.kind);
    EXPECT_EQ((std::vector<std::u16string>{u"/vol/vol0", u"/NAS", u"/IMAGE"}),
              (std::vector<std::u16string>{request_.srcFs, request_.srcHl, request_.srcLl}));
    EXPECT_EQ((std::vector<std::u16string>{c.expectDest, u"/NAS", u"/IMAGE"}),
              (std::vector<std::u16string>{request_.destFs, request_.destHl, request_.destLl}));
    EXPECT_EQ(c.inactive ? 1 : 0, request_.inactive);
    // The started server-side process, told to the restore object's callback.
    EXPECT_EQ(std::vector<Told>({{RCB_REMOTE_OPERATION, 0}}), notified_.calls);
    EXPECT_EQ(std::vector<void*>({&tasklet_}), notified_.tasklets);
    EXPECT_EQ(1, gCloses);
    EXPECT_EQ(1, gDeletes);
    // The close is the last thing the plug-in hears, so nothing uses its object afterwards.
    EXPECT_EQ("piNasClose", plugin.calls.back());
    rsFreeSpecExtras(spec_);
    // nasRequest initialises the request from scratch, so the next round gets a new one; the last
    // is left for TearDown.
    spec_ = new_RestoreSpec(-1);
  }
}

// The driver returns 0 even though the restore failed: the failure travels only through the
// callback, as a single RCB_FAILED with the code. In the third case the volume exists and 9000
// holds the 4000 bytes, so the plug-in's own 77 is what arrives.
TEST_F(PluginRestoreTest, ANasRestoreThatFailsIsReportedByTheLayerAndTheObjectIsStillClosed) {
  struct Case {
    const char* name;
    std::vector<FakeNasPlugin::FileSystem> fileSystems;
    int16_t getRc;
    int failure;
  } cases[] = {
      {"destination not on the filer", {{u"/vol/vol0", 9000, 1, u""}}, 0, NAS_RC_NO_FILE_SYSTEM},
      {"destination too small", {{u"/vol/vol1", 100, 1, u""}}, 0, NAS_RC_DEST_TOO_SMALL},
      {"the plug-in refuses", {{u"/vol/vol1", 9000, 1, u""}}, 77, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useNasObject();
    FakeNasPlugin plugin;
    plugin.fileSystems = c.fileSystems;
    plugin.getRc = c.getRc;
    nasRequest(u"/vol/vol1");
    notified_ = {};
    gCloses = gDeletes = 0;
    EXPECT_EQ(0, rpDoNasRestore(obj_, spec_));
    EXPECT_EQ(std::vector<Told>({{RCB_FAILED, c.failure}}), notified_.calls);
    EXPECT_EQ(1, gCloses);
    EXPECT_EQ(1, gDeletes);
    rsFreeSpecExtras(spec_);
    spec_ = new_RestoreSpec(-1);
  }
}

TEST_F(PluginRestoreTest, ANasRestoreWhoseNamesCannotBeSetClosesTheObjectWithoutRestoring) {
  useNasObject();
  FakeNasPlugin plugin;
  plugin.fileSystems = {{u"/vol/vol1", 9000, 1, u""}};
  nasRequest(u"/vol/vol1");
  // Here the error is the driver's return value and no callback is made, unlike a failure inside
  // the restore. The object is still closed and deleted, and the close is the plug-in's only call.
  gDestNamesRc = RC_NO_MEMORY;
  EXPECT_EQ(RC_NO_MEMORY, rpDoNasRestore(obj_, spec_));
  EXPECT_FALSE(request_.seen);
  EXPECT_TRUE(notified_.calls.empty());
  EXPECT_EQ(1, gCloses);
  EXPECT_EQ(1, gDeletes);
  EXPECT_EQ(std::vector<std::string>({"piNasClose"}), plugin.calls);
}

TEST_F(PluginRestoreTest, ANasRestoreWithoutTheNasLayerOrObjectIsNeverASuccess) {
  fileSpec* src = fmNewFileSpec(u"/vol/vol0", u"/NAS", u"/IMAGE");
  ASSERT_EQ(0, rsInitSpec(spec_, nullptr, src, nullptr, 10, 1));
  fmDeleteFileSpec(src);
  EXPECT_EQ(BA_OPERATION_NO_OBJECT, rpDoNasRestore(obj_, spec_));
  int object = 0;
  spec_->extObj2 = &object;  // the not-built services never touch it
  // With an object but no registered services the answer changes from BA_OPERATION_NO_OBJECT to
  // RC_NOT_BUILT.
  EXPECT_EQ(RC_NOT_BUILT, rpDoNasRestore(obj_, spec_));
  // Cleared even on failure, so the request keeps no pointer to this test's local variable when
  // TearDown frees it.
  EXPECT_EQ(nullptr, spec_->extObj2);
}

// ---- The groupware restore.

class GroupwareRestoreTest : public PluginRestoreTest {
 protected:
  void SetUp() override {
    PluginRestoreTest::SetUp();
    fake_talv::reset(&driver_, 2);
    // The request only points at the driver and the items, which are members so that they outlive
    // it. The list starts empty, with a count of 0.
    gw_ = {&driver_, items_.data(), items_.size()};
    spec_->groupwareObj = &gw_;
  }
  talvContext driver_;
  std::vector<rpGroupwareItem> items_;
  rpGroupwareRequest gw_;

  void items(std::vector<rpGroupwareItem> list) {
    // The move replaces the vector's storage, so the pointer and count in gw_ must be set again; a
    // test that changed items_ directly would leave them stale.
    items_ = std::move(list);
    gw_.items = items_.data();
    gw_.count = items_.size();
  }
};

TEST_F(GroupwareRestoreTest, EachDatabaseGoesToThePluginInTurnTheLastFlaggedAndTheLastResultReturned) {
  items({{u"DB1"}, {u"DB2"}, {u"DB3"}});
  // The 5 for DB1 does not end the walk, and the 8 for DB3 is returned because it comes last. The
  // exclamation mark in the recorded names shows the request flagged as last.
  fake_talv::script().rcs = {5, 0, 8};
  EXPECT_EQ(8, DoTalvRestore(obj_, spec_));
  EXPECT_EQ(std::vector<std::string>({"DB1", "DB2", "DB3!"}), fake_talv::script().recvNames);

  // Only the plug-in's script is renewed; the three items stay, so a leading 8 is followed by
  // success.
  fake_talv::reset(&driver_, 2);
  fake_talv::script().rcs = {8, 0};
  EXPECT_EQ(0, rpGroupwareRestore(obj_, spec_)) << "an earlier failure is not the result";
}

TEST_F(GroupwareRestoreTest, ThePluginIsHandedTheItemsNamesAndSettingsWithTheRequestsOptions) {
  rpGroupwareItem item;
  item.name = u"mail/users.db";
  item.name2 = u"alt.db";
  // Slot 0 is left unset on purpose: the plug-in must see it as absent and the name still in slot
  // 1, not moved up. The gap at settings[1] likewise arrives as 0.
  item.names[1] = u"four";
  item.kind = TALV_RESTORE_KIND_REPORTED;
  item.settings[0] = 51;
  item.settings[2] = 53;
  items({item});
  spec_->opWords[0] = 11;
  spec_->opWords[1] = 12;
  spec_->opWords[2] = 13;
  spec_->procSubDirs = 1;
  spec_->pitSet = 1;
  qsDate pit{};
  pit.year[0] = 0x07;  // 2026, big-endian
  pit.year[1] = 0xEA;
  pit.mon = 3;
  pit.day = 4;
  pit.hour = 5;
  pit.min = 6;
  pit.sec = 7;
  spec_->pitDate = pit;
  ASSERT_EQ(0, DoTalvRestore(obj_, spec_));
  const fake_talv::Script& s = fake_talv::script();
  const talvRecvRequest& r = s.recv;
  EXPECT_EQ("mail/users.db", s.name);
  EXPECT_EQ("alt.db", s.name2);
  EXPECT_EQ("<none>", s.names[0]);
  EXPECT_EQ("four", s.names[1]);
  EXPECT_EQ(TALV_RESTORE_KIND_REPORTED, static_cast<int32_t>(r.kind));
  const int32_t values[4] = {r.values[0], r.values[1], r.values[2], r.values[3]};
  // The three option words keep their order and the subdirectory flag follows as the fourth value;
  // distinct numbers make a swap visible.
  EXPECT_EQ(std::vector<int32_t>({11, 12, 13, 1}), std::vector<int32_t>(values, values + 4));
  const int32_t values2[3] = {r.values2[0], r.values2[1], r.values2[2]};
  EXPECT_EQ(std::vector<int32_t>({51, 0, 53}), std::vector<int32_t>(values2, values2 + 3));
  EXPECT_EQ(1, static_cast<int32_t>(r.last));
  const talvNativeDate d = r.date;
  // The request holds the year as two bytes, high byte first, and the plug-in gets a native
  // number: 0x07 * 256 + 0xEA = 1792 + 234 = 2026.
  EXPECT_EQ(2026, static_cast<int>(d.year));
  EXPECT_EQ((std::vector<int>{3, 4, 5, 6, 7}), (std::vector<int>{d.mon, d.day, d.hour, d.min, d.sec}));
}

TEST_F(GroupwareRestoreTest, ThePluginsMessagesReachTheRestoreCallbackAndItsTextIsTraced) {
  trInit(ctGUIBackup, psThreadSelf(), nullptr);  // nothing when started already
  qeltest::TempDir dir;
  qeltest::TraceFile trace(dir);
  trace.open("TALV");
  items({{u"DB1"}});
  fake_talv::Msg progress;
  progress.code = TALV_MSG_PROGRESS;
  progress.processed = 4096;
  progress.total = 8192;
  fake_talv::script().messages = {progress};
  fake_talv::script().leftText = "database is in use";
  EXPECT_EQ(0, DoTalvRestore(obj_, spec_));
  ASSERT_FALSE(notified_.calls.empty());
  EXPECT_EQ(&tasklet_, notified_.tasklets.front());
  // Read into a string before the trace is switched off and closed, so the checks below can still
  // search and print it.
  const std::string traced = trace.text();
  // The leading minus takes the flag away again, so later tests in the process do not trace under
  // it.
  trSetFlagString("-TALV", 1);
  trClose(0);
  EXPECT_NE(std::string::npos, traced.find("DoTalvRestore for DB1\n")) << traced;
  EXPECT_NE(std::string::npos, traced.find("Restore for DB1 terminated with msg \n database is in use\n")) << traced;
}

TEST_F(GroupwareRestoreTest, ARequestWithoutDriverOrItemsCallsNoPlugin) {
  EXPECT_EQ(0, DoTalvRestore(obj_, spec_)) << "no items";
  EXPECT_EQ(0, fake_talv::script().calls);
  spec_->groupwareObj = nullptr;
  EXPECT_EQ(BA_OPERATION_NO_OBJECT, DoTalvRestore(obj_, spec_));
  // The item list is still empty here, yet the result is not 0: a missing driver is noticed before
  // the empty list.
  gw_.driver = nullptr;
  spec_->groupwareObj = &gw_;
  EXPECT_EQ(BA_OPERATION_NO_OBJECT, DoTalvRestore(obj_, spec_));
  EXPECT_EQ(0, fake_talv::script().calls);
}

}  // namespace
