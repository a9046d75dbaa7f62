// The NAS object against the scripted NAS plug-in: the blocks it hands the
// plug-in, the status callbacks of backup and restore, the plug-in's
// restore callback, and the server-side process followed against the
// stand-in's scripted progress answers.
#include "snapshot/nas_object.h"

#include <memory>
#include <string>
#include <vector>

#include "backup/txn/txn_operation.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "operation/progress/remote_progress.h"
#include "operation/progress/tasklet_status.h"
#include "standin_server/standin_fixture.h"
#include "support/fake_nas_plugin.h"
#include "support/manual_clock.h"

namespace {

using qeltest::FakeNasPlugin;

struct Call {
  int code;
  int64_t value;  // the item's rc (66), a timer's bytes (67), a result (restore)
  // Memberwise equality lets a test compare a whole recorded sequence with EXPECT_EQ, so a
  // surplus, missing or reordered callback fails it.
  bool operator==(const Call&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Call& c) { return o << "{" << c.code << ", " << c.value << "}"; }

// Recorder for both callback styles, reached through the user pointer. Both functions append to
// the same list, so the order between legacy and restore calls can be checked as well.
struct Seen {
  std::vector<Call> calls;
  int answer = RC_GO_ON;  // to every callback
  std::u16string text;
  uint64_t statusSize = 0;
  uint32_t remoteProcess = 0;

  static int legacy(int code, void* record, void* user) {
    auto* s = static_cast<Seen*>(user);
    int64_t v = 0;
    // The code decides what the record really is: timer data for progress, a remote operation for
    // a started process, otherwise the transaction item. The first two are read without a null
    // check, so they must come with a record; a missing item is noted as 0.
    if (code == NAS_STATUS_PROGRESS) v = static_cast<int64_t>(static_cast<DccTimerRecord*>(record)->bytes);
    else if (code == NAS_STATUS_REMOTE_STARTED) v = static_cast<DccRemoteOpRecord*>(record)->value1;
    else if (record != nullptr) v = static_cast<TBTxn*>(record)->rc;
    s->calls.push_back({code, v});
    return s->answer;
  }
  static int restore(int code, RestStatusInfo* r, void* user, int result, uint32_t low, uint32_t high, double,
                     int) {
    auto* s = static_cast<Seen*>(user);
    int64_t v = result;
    // The byte count arrives in two halves: high 1 and low 5 give 0x100000005. For other codes the
    // result is kept, except that a remote operation's first value replaces it.
    if (code == RCB_WAKEUP) v = static_cast<int64_t>((uint64_t{high} << 32) | low);
    if (code == RCB_REMOTE_OPERATION && r->remoteOp != nullptr) v = r->remoteOp->value1;
    if (code == RCB_RESTORED && r->statusText != nullptr) s->text = r->statusText;
    // Read on every call, so the status record must not be null, and the size kept is that of the
    // latest callback.
    s->statusSize = r->attrib.fileSize;
    s->calls.push_back({code, v});
    return s->answer;
  }
};

// The object over the fake plug-in, named for the filer's volume vol1.
struct NasFixture {
  FakeNasPlugin plugin;
  TBTxn item{};
  RestStatusInfo status{};
  Seen seen;
  NasObject* nas = nullptr;

  // Without a session the object still talks to the plug-in but has no server to ask for progress,
  // so the process tests pass one in. The handle 42 given here is what the plug-in's blocks and
  // its close must show.
  explicit NasFixture(Sess* sess = nullptr) {
    nas = new_NasObject(sess, FakeNasPlugin::newPiObj(), 42);
    std::u16string node = u"NODE1";
    std::copy(node.begin(), node.end(), nas->nodeName);
    nasSetSourceNames(nas, u"/vol/vol1", u"/NAS", u"/IMAGE");
    nasSetStatusCallback(nas, Seen::legacy);
    nasSetCallbackContext(nas, &seen);
    // The object writes into this item as it reports: a total lands in its file size, and a failed
    // process leaves its reason in rc.
    nas->legacyRecord = &item;
    // The two figures are capacity and occupancy. vol1 stands second, so a lookup has to go past
    // vol0 and must not return the first entry's values.
    plugin.fileSystems = {{u"/vol/vol0", 1000, 10, u"zero"}, {u"/vol/vol1", 5000, 1234, u"ontap volume one"}};
  }
  // The body runs before the members are destroyed, so the plug-in, the item and the recorder
  // still exist while the object closes and is deleted.
  ~NasFixture() {
    nasClose(nas);
    delete_NasObject(nas);
  }
  void forRestore(uint64_t imageSize) {
    // The 64-bit size is split into two 32-bit halves; 4000 gives high 0 and low 4000.
    nas->nasInfo->sizeHi = static_cast<uint32_t>(imageSize >> 32);
    nas->nasInfo->sizeLo = static_cast<uint32_t>(imageSize);
    nas->nasInfo->objIdHi = 3;
    nas->nasInfo->objIdLo = 9;
    nas->nasInfo->objIdent.length = 4;
    std::memcpy(nas->nasInfo->objIdent.bytes, "ABCD", 4);
    // The source is vol0 while the destination is vol1, so a block that mixed up the two names
    // would be noticed.
    std::u16string src = u"/vol/vol0";
    std::copy(src.begin(), src.end(), nas->nasInfo->srcFsName);
    nasSetDestNames(nas, u"/vol/vol1", u"/NAS", u"/IMAGE");
    nasSetRestoreCallbacks(nas, Seen::restore, &seen, &status);
  }
};

// A field of a packed record, copied (never bound by reference).
template <typename T>
T val(T x) {
  return x;
}

std::u16string wide(const void* field, size_t chars) { return piWideField(field, chars); }

TEST(NasObjectTest, BackupHandsThePluginTheFileSystemAsTheFilerListsIt) {
  NasFixture f;
  f.nas->imageType = 1;
  f.nas->backupMode = 5;
  f.nas->backupOption = 0x1234;
  ASSERT_EQ(0, nasSelective(f.nas));
  // The filer lists two file systems, and the third response call finds the end. The query is
  // finished before the send starts.
  const std::vector<std::string> calls = {"piNasBeginQuery", "piNasGetQueryResp", "piNasGetQueryResp",
                                          "piNasGetQueryResp", "piNasEndQuery", "piNasSend"};
  EXPECT_EQ(calls, f.plugin.calls);
  // The query: version 1, the handle, validation, no key (type 253), active only.
  const nasQueryBlock& q = f.plugin.query;
  EXPECT_EQ(1, val(q.version));
  EXPECT_EQ(42u, val(q.handle));
  EXPECT_EQ(NAS_QUERY_VALIDATE, val(q.queryType));
  EXPECT_EQ(253, val(q.objType));
  EXPECT_EQ(1, val(q.objState));
  EXPECT_EQ(u"NODE1", wide(PI_CFIELD(&q, nodeName), PI_CHARS(nasQueryBlock, nodeName)));
  EXPECT_EQ(u"/vol/vol1", wide(PI_CFIELD(&q, fsName), PI_CHARS(nasQueryBlock, fsName)));
  // The backup block carries the filer's own figures of vol1.
  const nasBackupBlock& b = f.plugin.backup;
  EXPECT_EQ(1, val(b.version));
  EXPECT_EQ(42u, val(b.handle));
  EXPECT_EQ(u"/vol/vol1", wide(PI_CFIELD(&b, fsName), PI_CHARS(nasBackupBlock, fsName)));
  EXPECT_EQ(u"/NAS", wide(PI_CFIELD(&b, hlName), PI_CHARS(nasBackupBlock, hlName)));
  EXPECT_EQ(u"/IMAGE", wide(PI_CFIELD(&b, llName), PI_CHARS(nasBackupBlock, llName)));
  EXPECT_EQ(u"ontap volume one", wide(PI_CFIELD(&b, fsInfo), PI_CHARS(nasBackupBlock, fsInfo)));
  EXPECT_EQ(u"NODE1", wide(PI_CFIELD(&b, nodeName), PI_CHARS(nasBackupBlock, nodeName)));
  EXPECT_EQ(13u, val(b.operation));
  EXPECT_EQ(1234u, val(b.occupancyLo));
  EXPECT_EQ(5000u, val(b.capacityLo));
  EXPECT_EQ(5, val(b.backupMode));
  EXPECT_EQ(0x1234u, val(b.backupOption));
  // Without a session to follow the process on, the start is reported and
  // the backup ends.
  EXPECT_EQ(std::vector<Call>({{NAS_STATUS_REMOTE_STARTED, 77}}), f.seen.calls);
  // The process id keeps its length in the first byte and the characters behind it, so four
  // characters are compared from offset 1.
  EXPECT_EQ(4, f.nas->processId[0]);
  EXPECT_EQ(0, std::memcmp(f.nas->processId + 1, "nas1", 4));
}

TEST(NasObjectTest, TheImageTypeNamesTheOperation) {
  // Types 1 and 2 map to 13 and 14, and other values give 0 without failing the backup. Each case
  // has a fixture of its own, so no block is left over from the case before.
  for (const auto& [type, operation] : std::vector<std::pair<int, uint32_t>>{{1, 13}, {2, 14}, {0, 0}, {3, 0}}) {
    NasFixture f;
    f.nas->imageType = type;
    ASSERT_EQ(0, nasSelective(f.nas));
    EXPECT_EQ(operation, val(f.plugin.backup.operation)) << type;
  }
}

TEST(NasObjectTest, QueriesAskForInactiveVersionsWhenTheRequestOrItsDateDoes) {
  qsDate high;
  qsDateSetMax(&high);
  // An ordinary point in time: 0x07E6 is the year 2022, high byte first. The highest date, in
  // contrast, is treated like no date at all and keeps the query on active versions.
  const qsDate middle{{0x07, 0xE6}, 5, 4, 3, 2, 1};
  const struct {
    const char* name;
    int32_t inactive;
    qsDate pit;
    uint32_t key;
    uint8_t wantType, wantState;
  } cases[] = {
      {"active, no date", 0, {}, 0, 253, 1},
      {"active, the highest date", 0, high, 0, 253, 1},
      {"a point in time", 0, middle, 0, 253, 255},
      {"inactive asked", 1, {}, 0, 253, 255},
      {"a query key gives its type", 0, {}, 9, 17, 1},
  };
  for (const auto& c : cases) {
    NasFixture f;
    f.nas->inactive = c.inactive;
    f.nas->pitDate = c.pit;
    f.nas->queryKey = c.key;
    // The type is set in every case but reaches the block only together with a query key: with key
    // 9 the block says 17, and with key 0 it stays 253.
    f.nas->queryObjType = 17;
    ASSERT_EQ(0, nasBeginQuery(f.nas)) << c.name;
    EXPECT_EQ(c.wantType, val(f.plugin.query.objType)) << c.name;
    EXPECT_EQ(c.wantState, val(f.plugin.query.objState)) << c.name;
    EXPECT_EQ(c.key, val(f.plugin.query.queryKey)) << c.name;
    nasEndQuery(f.nas);
  }
}

TEST(NasObjectTest, ABackupTheFilerCannotStartFailsWithItsCodeThroughTheFailedStatus) {
  const struct {
    const char* name;
    std::vector<FakeNasPlugin::FileSystem> fileSystems;
    int16_t sendRc, beginRc;
    int rc;
    bool sent;
  } cases[] = {
      {"a file system the filer does not list", {{u"/vol/vol0", 1, 1, u""}}, 0, 0, NAS_RC_NO_FILE_SYSTEM, false},
      {"a query without responses", {}, 0, 0, NAS_RC_NO_FILE_SYSTEM, false},
      {"a name differing in case only", {{u"/VOL/VOL1", 1, 1, u""}}, 0, 0, NAS_RC_NO_FILE_SYSTEM, false},
      {"the query refused", {{u"/vol/vol1", 1, 1, u""}}, 0, 37, 37, false},
      {"the send refused", {{u"/vol/vol1", 1, 1, u""}}, 4301, 0, 4301, true},
  };
  for (const auto& c : cases) {
    NasFixture f;
    // Replaces the fixture's list, so vol1 exists only in the cases that name it.
    f.plugin.fileSystems = c.fileSystems;
    f.plugin.sendRc = c.sendRc;
    f.plugin.beginRc = c.beginRc;
    EXPECT_EQ(c.rc, nasSelective(f.nas)) << c.name;
    const bool sent = std::find(f.plugin.calls.begin(), f.plugin.calls.end(), "piNasSend") != f.plugin.calls.end();
    EXPECT_EQ(c.sent, sent) << c.name;
    // The list must hold this one call, so a failure is reported exactly once and no start is
    // reported before it, even when the send itself was what failed.
    EXPECT_EQ(std::vector<Call>({{NAS_STATUS_FAILED, c.rc}}), f.seen.calls) << c.name;
  }
}

TEST(NasObjectTest, RestoreHandsThePluginTheImageAndItsDestination) {
  NasFixture f;
  f.forRestore(4000);
  f.nas->restoreValue = 6;
  ASSERT_EQ(0, nasRestorePick(f.nas));
  const nasRestoreBlock& r = f.plugin.restore;
  EXPECT_EQ(1, val(r.version));
  EXPECT_EQ(42u, val(r.handle));
  EXPECT_EQ(1u, val(r.flag1));
  EXPECT_EQ(1u, val(r.flag2));
  void* context;
  // The field sits in a packed record, so its bytes are copied out. The context is the object
  // itself and not the caller's pointer; the plug-in's callback finds the object through it, and
  // the object then calls the recorder.
  std::memcpy(&context, PI_CFIELD(&r, cbContext), sizeof context);
  EXPECT_EQ(f.nas, context);
  EXPECT_EQ(3u, val(r.objIdHi));
  EXPECT_EQ(9u, val(r.objIdLo));
  EXPECT_EQ(4000u, val(r.sizeLo));
  EXPECT_EQ(6u, val(r.restoreValue));
  EXPECT_EQ(262144u, val(r.writeSize));
  EXPECT_EQ(4, val(r.objIdent.length));
  EXPECT_EQ(0, std::memcmp(r.objIdent.bytes, "ABCD", 4));
  EXPECT_EQ(u"/vol/vol0", wide(PI_CFIELD(&r, srcFsName), PI_CHARS(nasRestoreBlock, srcFsName)));
  EXPECT_EQ(u"/vol/vol1", wide(PI_CFIELD(&r, destFsName), PI_CHARS(nasRestoreBlock, destFsName)));
  EXPECT_EQ(u"NODE1", wide(PI_CFIELD(&r, nodeName), PI_CHARS(nasRestoreBlock, nodeName)));
  EXPECT_EQ(88, val(r.value88a));
  EXPECT_EQ(88, val(r.value88b));
  EXPECT_EQ(std::vector<Call>({{RCB_REMOTE_OPERATION, 77}}), f.seen.calls);
  EXPECT_EQ(4000u, f.seen.statusSize);
}

// The image size is held against the destination's capacity, not its free room: vol1 has a
// capacity of 5000 with 1234 in use, and an image of 5000 is still accepted. 5001 is refused.
TEST(NasObjectTest, RestoreChecksTheDestinationBeforeThePluginIsAsked) {
  const struct {
    const char* name;
    std::u16string dest;
    uint64_t imageSize;
    int rc;
  } cases[] = {
      {"capacity equal to the image", u"/vol/vol1", 5000, 0},
      {"one byte too small", u"/vol/vol1", 5001, NAS_RC_DEST_TOO_SMALL},
      {"a destination the filer does not list", u"/vol/vol9", 10, NAS_RC_NO_FILE_SYSTEM},
  };
  for (const auto& c : cases) {
    NasFixture f;
    f.forRestore(c.imageSize);
    // Overrides the destination that forRestore has just set; the later call counts.
    nasSetDestNames(f.nas, c.dest.c_str(), u"/NAS", u"/IMAGE");
    EXPECT_EQ(c.rc, nasRestorePick(f.nas)) << c.name;
    const bool asked = std::find(f.plugin.calls.begin(), f.plugin.calls.end(), "piNasGet") != f.plugin.calls.end();
    EXPECT_EQ(c.rc == 0, asked) << c.name;
    if (c.rc != 0) {
      EXPECT_EQ(std::vector<Call>({{RCB_FAILED, c.rc}}), f.seen.calls) << c.name;
    }
  }
}

TEST(NasObjectTest, ThePluginsRestoreCallbackReportsInEitherStyleAndPassesAStopOn) {
  NasFixture f;
  f.forRestore(100);
  // The first member picks the style: 1 goes to the restore callback, 0 to the legacy one. Five
  // messages make four reports, since kind 7 is passed over. The first byte count needs more than
  // 32 bits, so a lost high half would show.
  f.plugin.messages = {{1, NAS_CB_PROGRESS, 0x100000005, 0, u""},
                       {1, NAS_CB_TEXT, 0, 900, u"image restored"},
                       {1, 7, 0, 0, u""},
                       {0, NAS_CB_TOTAL, 0, 800, u""},
                       {0, 0, 300, 0, u""}};
  ASSERT_EQ(0, nasRestorePick(f.nas));
  const std::vector<Call> want = {{RCB_WAKEUP, 0x100000005},
                                  {RCB_RESTORED, 0},
                                  {NAS_STATUS_START, 0},
                                  {NAS_STATUS_PROGRESS, 300},
                                  {RCB_REMOTE_OPERATION, 77}};
  EXPECT_EQ(want, f.seen.calls);
  EXPECT_EQ(u"image restored", f.seen.text);
  EXPECT_EQ(800u, f.item.attrib.fileSize);
  // One reply is noted for each message, including the one that caused no report; 0 lets the
  // plug-in carry on.
  EXPECT_EQ(std::vector<uint32_t>({0, 0, 0, 0, 0}), f.plugin.aborts);

  // An answer other than 0 and 140 stops the plug-in.
  for (const int answer : {static_cast<int>(RC_OK), static_cast<int>(RC_GO_ON), static_cast<int>(RC_ABORT_BY_CLIENT), 159}) {
    NasFixture g;
    g.forRestore(100);
    g.seen.answer = answer;
    // One message in each style, so the caller's answer is shown to stop the plug-in through both
    // callbacks. With RC_ABORT_BY_CLIENT both replies are 1, with RC_GO_ON both are 0.
    g.plugin.messages = {{1, NAS_CB_PROGRESS, 5, 0, u""}, {0, 0, 5, 0, u""}};
    nasRestorePick(g.nas);
    const uint32_t stop = answer == RC_OK || answer == RC_GO_ON ? 0 : 1;
    EXPECT_EQ(std::vector<uint32_t>({stop, stop}), g.plugin.aborts) << answer;
  }
}

TEST(NasObjectTest, TheOperationServicesReachTheObject) {
  baOperationServices s;
  nasFillOperationServices(&s);
  NasFixture f;
  f.forRestore(10);
  // The same name is passed three times, yet the source keeps /NAS and /IMAGE as its high and low
  // level names, so the service takes only the file system from its arguments.
  ASSERT_EQ(0, s.nasSetNames(f.nas, u"/vol/vol0", u"/vol/vol0", u"/vol/vol0"));
  EXPECT_EQ(std::u16string(u"/NAS"), f.nas->srcFileSpec->hl);
  EXPECT_EQ(std::u16string(u"/IMAGE"), f.nas->srcFileSpec->ll);
  ASSERT_EQ(0, s.nasSetDestNames(f.nas, u"/vol/vol1", nullptr, nullptr));
  // A recorder separate from the fixture's own: the calls landing here show that the run's
  // callback and user pointer replace those set by forRestore.
  Seen seen;
  baNasRestoreRun run{1, Seen::restore, &seen, &f.status, nullptr};
  ASSERT_EQ(0, s.nasRestore(f.nas, &run));
  EXPECT_EQ(255, val(f.plugin.query.objState));  // the request's inactive versions
  EXPECT_EQ(u"/vol/vol1", wide(PI_CFIELD(&f.plugin.restore, destFsName), PI_CHARS(nasRestoreBlock, destFsName)));
  EXPECT_EQ(std::vector<Call>({{RCB_REMOTE_OPERATION, 77}}), seen.calls);
  TBTxn item{};
  baOperationRun backup{};
  backup.item = &item;
  backup.callback = Seen::legacy;
  backup.userData = &seen;
  seen.calls.clear();
  EXPECT_EQ(0, s.nasSelective(f.nas, &backup));
  EXPECT_EQ(u"/vol/vol0", wide(PI_CFIELD(&f.plugin.backup, fsName), PI_CHARS(nasBackupBlock, fsName)));
  EXPECT_EQ(std::vector<Call>({{NAS_STATUS_REMOTE_STARTED, 77}}), seen.calls);
  // The fixture's destructor calls nasClose on the same object once more, so closing has to bear
  // being repeated.
  s.nasClose(f.nas);
  EXPECT_EQ(42u, f.plugin.closedHandle);
}

// ---- The server-side process, followed against the stand-in.

class NasProcessTest : public qeltest::StandInTest {
 protected:
  // The scripted remoteop lines are added to the server's configuration before it starts. Each one
  // answers a progress request for the process id it names, in the order written.
  void start(const std::string& script) {
    configure("node NODE1 secret\nfunction 29 yes\n" + script);
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    clock = std::make_unique<qeltest::ManualClock>();
  }
  void TearDown() override {
    StandInTest::TearDown();
    // The stand-in's threads read the clock until the server stops.
    clock.reset();
  }
  std::unique_ptr<qeltest::ManualClock> clock;
};

TEST_F(NasProcessTest, ABackupFollowsTheServerSideProcessToItsEnd) {
  // The byte counts are running totals while the callbacks get the increase: 100 first, then 250 -
  // 100 = 150. The last answer, with state 2, ends the process, and its 400 is not reported as
  // further progress.
  start("remoteop nas1 1 100 0\nremoteop nas1 1 250 0\nremoteop nas1 2 400 0\n");
  NasFixture f(sess);
  // Following the process takes a session, client type 0 and waitForProcess together; the restore
  // test below shows a different client type returning at once.
  sess->clientType = 0;
  f.nas->waitForProcess = 1;
  EXPECT_EQ(0, nasSelective(f.nas));
  const std::vector<Call> want = {{NAS_STATUS_REMOTE_STARTED, 77}, {NAS_STATUS_START, 0},
                                  {NAS_STATUS_PROGRESS, 100},      {NAS_STATUS_PROGRESS, 150},
                                  {BA_EV_NAS_FINAL, 0},            {BA_EV_NAS_COMPLETED, 0},
                                  {BA_EV_NAS_DONE, 0}};
  EXPECT_EQ(want, f.seen.calls);
}

TEST_F(NasProcessTest, AFailedProcessEndsWithItsReasonNotAsASuccess) {
  // All three end states have to come out as failures. The last figure of a scripted line is the
  // reason, 33 for the backup's process and 41 for the restore's, and it becomes the return code.
  for (const int status : {6, 7, 8}) {
    const std::string st = std::to_string(status);
    start("remoteop nas1 1 100 0\nremoteop nas1 " + st + " 120 0 33\nremoteop nas2 " + st + " 0 0 41\n");
    sess->clientType = 0;
    {
      NasFixture f(sess);
      f.nas->waitForProcess = 1;
      EXPECT_EQ(33, nasSelective(f.nas)) << status;
      ASSERT_FALSE(f.seen.calls.empty());
      EXPECT_EQ((Call{NAS_STATUS_FAILED, 33}), f.seen.calls.back()) << status;
      EXPECT_EQ(33, f.item.rc);
    }
    {
      NasFixture g(sess);
      // The plug-in reports this process id for the restore, which makes the server answer from
      // the nas2 line instead of nas1.
      g.plugin.token = "nas2";
      g.forRestore(10);
      g.nas->waitForProcess = 1;
      EXPECT_EQ(41, nasRestorePick(g.nas)) << status;
      ASSERT_FALSE(g.seen.calls.empty());
      EXPECT_EQ((Call{RCB_FAILED, 41}), g.seen.calls.back()) << status;
    }
    // start() runs again for the next state, so the session is released first, then the server
    // stopped, and the clock dropped last because server threads may read it until then.
    sessRelease(&sess);
    stopServer();
    clock.reset();
  }
}

TEST_F(NasProcessTest, ARestoreFollowsTheProcessOnlyForAWaitingInteractiveClient) {
  start("remoteop nas1 1 64 0\nremoteop nas1 2 64 0\n");
  {
    NasFixture f(sess);
    f.forRestore(10);
    f.nas->waitForProcess = 1;
    sess->clientType = 1;  // not the interactive client: starts and returns
    EXPECT_EQ(0, nasRestorePick(f.nas));
    EXPECT_EQ(std::vector<Call>({{RCB_REMOTE_OPERATION, 77}}), f.seen.calls);
    // No sleep on the manual clock means that the process was not polled, which also leaves both
    // scripted answers for the second restore.
    EXPECT_EQ(0u, clock->sleeps());
  }
  sess->clientType = 0;
  NasFixture f(sess);
  f.forRestore(10);
  f.nas->waitForProcess = 1;
  EXPECT_EQ(0, nasRestorePick(f.nas));
  // The first answer gives the 64 bytes of the wakeup. The closing answer repeats the same total,
  // so there is no second wakeup before RCB_RESTORED.
  const std::vector<Call> want = {{RCB_REMOTE_OPERATION, 77}, {RCB_START, 0}, {RCB_RESTORING, 0},
                                  {RCB_WAKEUP, 64}, {RCB_RESTORED, 0}};
  EXPECT_EQ(want, f.seen.calls);
}

}  // namespace
