// Collecting client-to-client replies from scripted sessions: each
// session's end (diEndTxn with and without an abort reason, a receive
// error), the records gathered per reply kind, the protocol violations
// (unknown request, empty array, a handle not asked, a reply out of order
// or of another kind, a second single reply), a late verb for a finished
// session, and the query start with its failure paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c2c_bytes.h"
#include "c2c_script_port.h"
#include "common/trace/trace.h"
#include "platform/ps_thread.h"
#include "session/c2c/ic_reply_collect.h"
#include "session/c2c/iccu_session_verbs.h"

namespace {

using namespace c2ctest;

// Codes handed to icGetResp as the request being answered. The direct reply to each is its code
// plus 0x100: 0x1B000 is answered by 0x1B100, 0x12500 by 0x12600. A perform action can instead be
// answered by a kind of its own, such as 0x1BD00, 0x1BE00 or 0x1C000.
constexpr uint32_t kIcInitApp = 0x1B000, kIcTermApp = 0x1B200, kIcQryApp = 0x1B400,
                   kIcQryCfg = 0x1B700, kIcPerformAction = 0x1BA00, kDiBackup = 0x12500;

// diEndTxn with its vote and reason.
Bytes endTxn(int vote, int reason) {
  Bytes v = extVerb(0x10C00, 33, 33);
  // The reason travels as two big-endian bytes, so only its low 16 bits survive: 4321 (0x10E1)
  // goes out as 0x10, 0xE1.
  put(v, 12, {0x00, 0x01, vote, (reason >> 8) & 0xFF, reason & 0xFF});
  return v;
}
Bytes initAppResp(const Bytes& osVersion) {
  Bytes v = extVerb(0x1B100, 36, 0);
  // A descriptor holds offset and length, and the offset counts from the end of the fixed part.
  // Offset 0 is therefore byte 36 of this verb, where append puts the text.
  put(v, 14, desc(0, osVersion.size()));
  put(v, 18, {0x00, 0x01});  // agentRC
  append(v, osVersion);
  return v;
}
Bytes qryAppResp() {
  Bytes v = extVerb(0x1B500, 59, 0);
  // Two UTF-16 big-endian characters take 4 bytes, which is the length given here.
  put(v, 30, desc(0, 4));  // appHome "C:"; the other texts empty
  put(v, 38, {0x01});      // isAppSrvAvailable
  append(v, B({0x00, 0x43, 0x00, 0x3A}));
  return v;
}
// icQryRlxResp with one partition (3 on "h") or a list of another version.
Bytes qryRlxResp(int listVersion = 1) {
  // The list is its version (2 bytes), the partition number (4) and the host name as an item with
  // a 2-byte length in front (2 + 2), 10 bytes in all. Any listVersion other than the default is
  // there to provoke a refusal.
  const Bytes list = cat({B({0x00, listVersion}), B({0, 0, 0, 3}), item(B({0x00, 0x68}))});
  Bytes v = extVerb(0x1B600, 66, 0);
  put(v, 16, {0, 0, 0, 1});  // totalDbPartitions
  put(v, 20, desc(0, list.size()));
  // The empty texts point just behind the list, at offset 10 with length 0, so they still lie
  // within the data.
  put(v, 42, desc(list.size(), 0));
  put(v, 46, desc(list.size(), 0));
  append(v, list);
  return v;
}
Bytes cfgFsResp() {
  // Version (2 bytes), a file system size of 2 as a 64-bit number (8), then the name "/" as an
  // item (4): 14 bytes. The test reads the size back as appFsSize.
  const Bytes list = cat({B({0x00, 0x01}), B({0, 0, 0, 0, 0, 0, 0, 2}), item(B({0x00, 0x2F}))});
  Bytes v = extVerb(0x1B800, 82, 0);
  put(v, 26, {0, 0, 0, 1});  // numFS 1, numRawLV 0
  put(v, 46, desc(0, list.size()));
  put(v, 58, desc(list.size(), 0));
  put(v, 62, desc(list.size(), 0));
  append(v, list);
  return v;
}
// icPerformActionVmResp: fileChkSum, one changed logical volume (group g,
// volume name), no log path.
Bytes vmResp(int chkSum, const Bytes& volume) {
  // One entry is two items, group then volume. With a one-character volume the list is 2 + 4 + 4 =
  // 10 bytes, and the count of 1 at offset 26 must agree with it.
  const Bytes lv = cat({B({0x00, 0x01}), item(B({0x00, 0x67})), item(volume)});
  Bytes v = extVerb(0x1C000, 54, 0);
  put(v, 18, {0, 0, 0, chkSum});
  put(v, 26, {0, 0, 0, 1});        // lvChgList
  put(v, 42, desc(0, lv.size()));  // chgLvNames
  // The physical volume and log path lists have length 0, without even a version. Their counts
  // stay 0, and the collector must accept that as "none".
  put(v, 46, desc(lv.size(), 0));
  put(v, 50, desc(lv.size(), 0));
  append(v, lv);
  return v;
}
Bytes lunResp(const Bytes& luns) {
  Bytes v = extVerb(0x1BD00, 42, 0);
  // This verb has no count for the names. How many there are follows only from walking the items
  // up to the byte length given here.
  put(v, 14, desc(0, luns.size()));
  put(v, 18, desc(luns.size(), 0));
  append(v, luns);
  return v;
}
Bytes initSnapResp() {
  Bytes v = extVerb(0x1BE00, 48, 48);
  // The parser of this reply refuses versions other than 1, so the version has to be set. The
  // descriptors left at zero stand for empty texts.
  put(v, 12, {0x00, 0x01});
  put(v, 22, {0, 0, 0, 9});  // snapHandle
  return v;
}
Bytes actionResp() {
  Bytes v = extVerb(0x1BB00, 44, 44);
  put(v, 12, {0x00, 0x01});
  return v;
}
Bytes statsNew() {
  Bytes v = extVerb(0x13A00, 457, 0);
  put(v, 83, {0, 0, 0, 1});          // numMiniStat
  // The slots start at byte 185, and the descriptor sits 12 bytes into the slot, at 197. Its
  // offset 0 still refers to the data behind the 457 fixed bytes, not to the slot.
  put(v, 185 + 12, desc(0, 2));      // slot 0 fileSpace "C"
  put(v, 185 + 28, {0, 0, 0, 50});   // progPercent
  append(v, B({0x00, 0x43}));
  return v;
}
Bytes backupResp() { return extVerb(0x12600, 66, 66); }

// A two-element array and its terminator.
struct Entries {
  // The third element is never filled: its handle 0 ends the array for icGetResp and
  // icFreeRespEntries. Entries(0, 0) is thus an empty array.
  icRespEntry e[3] = {};
  Entries(uint16_t a, uint16_t b) {
    e[0].handle = a;
    e[1].handle = b;
  }
  // Frees the gathered replies even when an ASSERT leaves the test early. By then replyData must
  // be null or point to a record the collector made.
  ~Entries() { icFreeRespEntries(e); }
};

TEST(IcGetResp, UnknownRequestIsRefusedBeforeAnySessionIsTouched) {
  ScriptedC2C c2c({1, 2});
  Entries s(1, 2);
  // A marker: if the entries were reset before the request was checked, the 55 would be gone at
  // the end.
  s.e[0].rc = 55;
  EXPECT_EQ(icGetResp(&c2c, kIcPerformAction, 10, 1, s.e), 113);  // action type 10
  EXPECT_EQ(icGetResp(&c2c, kIcQryApp, 0, 2, s.e), 113);           // application type 2
  EXPECT_TRUE(c2c.calls.empty());
  EXPECT_EQ(s.e[0].rc, 55);
}

TEST(IcGetResp, EmptyArrayIsRefused) {
  ScriptedC2C c2c({1});
  // Handle 0 in the first element already ends the array, so there is no session to collect from.
  Entries s(0, 0);
  EXPECT_EQ(icGetResp(&c2c, kIcInitApp, 0, 0, s.e), 113);
  EXPECT_TRUE(c2c.calls.empty());
}

TEST(IcGetResp, TwoSessionsEndAndFailIndependently) {
  ScriptedC2C c2c({1, 2});
  c2c.deliver(1, endTxn(0, 0));
  c2c.failReceive(2, -50);  // a negative code keeps its sign
  Entries s(1, 2);
  // The stale pointer has to be gone by the end, or the destructor of Entries would try to free
  // address 1.
  s.e[1].replyData = reinterpret_cast<void*>(1);  // cleared before receiving
  // The call itself succeeds although session 2 failed. A session's failure is reported in its own
  // rc, not in the return value.
  ASSERT_EQ(icGetResp(&c2c, kIcTermApp, 0, 0, s.e), 0);
  EXPECT_EQ(s.e[0].rc, 0);
  EXPECT_EQ(s.e[0].done, 1u);
  EXPECT_EQ(s.e[1].rc, -50);
  EXPECT_EQ(s.e[1].done, 1u);
  EXPECT_EQ(s.e[1].replyData, nullptr);
  EXPECT_EQ(c2c.unasked, 0);
  // Both sessions are put into the receive state before the first wait, so either may answer
  // first. Each wait then takes one delivery.
  EXPECT_EQ((std::vector<std::string>{"receive 1", "receive 2", "wait", "wait"}), c2c.calls);
}

TEST(IcGetResp, AbortingEndTxnGivesItsReason) {
  ScriptedC2C c2c({1, 2});
  // Session 2 answers before session 1, so a result has to be stored by handle and not by order of
  // arrival.
  c2c.deliver(2, endTxn(2, 4321));
  c2c.deliver(1, endTxn(2, 0xFFCE));  // -50 sent as its low 16 bits
  Entries s(1, 2);
  ASSERT_EQ(icGetResp(&c2c, kIcTermApp, 0, 0, s.e), 0);
  EXPECT_EQ(s.e[1].rc, 4321);
  EXPECT_EQ(s.e[0].rc, -50);

  // An abort without a reason is not reported as success.
  ScriptedC2C bare({1});
  // Vote 2 says abort, yet reason 0 would read as success in rc. The collector puts 113 there
  // instead.
  bare.deliver(1, endTxn(2, 0));
  icRespEntry e[2] = {};
  e[0].handle = 1;
  ASSERT_EQ(icGetResp(&bare, kIcTermApp, 0, 0, e), 0);
  EXPECT_EQ(e[0].rc, 113);
  EXPECT_EQ(e[0].done, 1u);
}

TEST(IcGetResp, TermAppCountsItsReplyAndRearmsTheSession) {
  ScriptedC2C c2c({7});
  c2c.deliver(7, extVerb(0x1B300, 30, 30));
  c2c.deliver(7, endTxn(0, 0));
  icRespEntry e[2] = {};
  e[0].handle = 7;
  ASSERT_EQ(icGetResp(&c2c, kIcTermApp, 0, 0, e), 0);
  // Only the reply is counted; the closing diEndTxn is not.
  EXPECT_EQ(e[0].verbsReceived, 1);
  EXPECT_EQ(e[0].replyData, nullptr);
  // After a reply the session is set to receive again, since its diEndTxn is still to come. After
  // diEndTxn it is not, so the log ends with a wait.
  EXPECT_EQ((std::vector<std::string>{"receive 7", "wait", "receive 7", "wait"}), c2c.calls);
}

TEST(IcGetResp, RlxQueryGathersBothRecordsAndTheVssCheckOne) {
  ScriptedC2C c2c({1, 2});
  // The replies of the two sessions are interleaved on purpose: session 2 ends while session 1
  // still has its second reply to come.
  c2c.deliver(1, qryAppResp());
  c2c.deliver(2, qryAppResp());
  c2c.deliver(2, endTxn(0, 0));
  c2c.deliver(1, qryRlxResp());
  c2c.deliver(1, endTxn(0, 0));
  Entries s(1, 2);
  ASSERT_EQ(icGetResp(&c2c, kIcQryApp, 0, 1, s.e), 0);
  EXPECT_EQ(c2c.unasked, 0);

  EXPECT_EQ(s.e[0].verbsReceived, 2);
  // The code tells what replyData points to: with 0x1B600 it is a list of both records, with
  // 0x1B500 the application record itself. That is why it is asserted before the cast.
  ASSERT_EQ(s.e[0].replyCode, 0x1B600u);
  auto* pair = static_cast<qsLinkedList*>(s.e[0].replyData);
  // The two records have different types, so the list is read as void pointers. The position
  // decides the cast: application record first, RLX record second.
  auto records = entries<void>(pair);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(std::u16string(static_cast<icQryAppReply*>(records[0])->appHome), u"C:");
  auto* rlx = static_cast<icQryRlxReply*>(records[1]);
  auto parts = entries<icDbPartition>(rlx->partitions);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0]->partitionNumber, 3);
  EXPECT_EQ(std::u16string(parts[0]->hostName), u"h");

  EXPECT_EQ(s.e[1].verbsReceived, 1);
  ASSERT_EQ(s.e[1].replyCode, 0x1B500u);
  EXPECT_EQ(static_cast<icQryAppReply*>(s.e[1].replyData)->isAppSrvAvailable, 1);
}

TEST(IcGetResp, RepliesOutOfOrderAreViolations) {
  struct Case {
    const char* what;
    uint32_t request;
    uint8_t subType, appType;
    std::vector<Bytes> verbs;
  };
  // Each script breaks the rules with its last verb. The action type picks the reply expected: 6
  // the snapshot reply, 5 the generic one, 21 with application type 1 the volume reply. In the
  // two-verb cases the first verb is valid.
  const Case cases[] = {
      {"RLX reply before the application reply", kIcQryApp, 0, 1, {qryRlxResp()}},
      {"two application replies", kIcQryApp, 0, 3, {qryAppResp(), qryAppResp()}},
      {"second snapshot reply", kIcPerformAction, 6, 0, {initSnapResp(), initSnapResp()}},
      {"second generic reply", kIcPerformAction, 5, 0, {actionResp(), actionResp()}},
      {"a reply of another kind", kIcPerformAction, 21, 1, {actionResp()}},
      {"a reply of another request", kDiBackup, 0, 0, {qryAppResp()}},
      {"a partition list of version 2", kIcQryApp, 0, 1, {qryAppResp(), qryRlxResp(2)}},
      {"an unreadable reply", kIcInitApp, 0, 0, {initAppResp(ucsAs(65))}},
  };
  for (const auto& c : cases) {
    ScriptedC2C c2c({1, 2});
    for (const Bytes& v : c.verbs) c2c.deliver(1, v);
    // Stays in the script as a witness. One delivery left means the collection stopped exactly at
    // the last verb of session 1; stopping a verb earlier would leave two.
    c2c.deliver(2, endTxn(0, 0));
    Entries s(1, 2);
    EXPECT_EQ(icGetResp(&c2c, c.request, c.subType, c.appType, s.e), 113) << c.what;
    EXPECT_EQ(c2c.scriptLeft(), 1u) << c.what;  // stopped at the violation
    EXPECT_EQ(s.e[0].done, 0u) << c.what;
  }
  // A failed RLX reply also drops the application reply taken before it.
  ScriptedC2C c2c({1});
  c2c.deliver(1, qryAppResp());
  c2c.deliver(1, qryRlxResp(2));
  icRespEntry e[2] = {};
  e[0].handle = 1;
  EXPECT_EQ(icGetResp(&c2c, kIcQryApp, 0, 1, e), 113);
  // The first reply was valid and already stored. The violation must release it and clear both
  // fields, so that the caller is not left with half an answer.
  EXPECT_EQ(e[0].replyData, nullptr);
  EXPECT_EQ(e[0].replyCode, 0u);
}

TEST(IcGetResp, UnexpectedVerbSetsTheSessionsCode) {
  ScriptedC2C c2c({1});
  c2c.deliver(1, actionResp());
  icRespEntry e[2] = {};
  e[0].handle = 1;
  EXPECT_EQ(icGetResp(&c2c, kIcInitApp, 0, 0, e), 113);
  // A violation is reported twice, as the return value and in the entry of the session that caused
  // it.
  EXPECT_EQ(e[0].rc, 113);
}

TEST(IcGetResp, VerbFromAHandleNotAskedIsRefused) {
  // The port knows handle 9, but the array passed in lists only handle 1, so there is no entry
  // this verb could be booked to.
  ScriptedC2C c2c({1, 9});
  c2c.deliver(9, endTxn(0, 0));
  icRespEntry e[2] = {};
  e[0].handle = 1;
  EXPECT_EQ(icGetResp(&c2c, kIcInitApp, 0, 0, e), 113);
}

TEST(IcGetResp, VolumeRepliesGatherTheListsOfEveryReply) {
  ScriptedC2C c2c({1});
  c2c.deliver(1, vmResp(1, B({0x00, 0x61})));
  c2c.deliver(1, vmResp(2, B({0x00, 0x62})));
  c2c.deliver(1, endTxn(0, 0));
  icRespEntry e[2] = {};
  e[0].handle = 1;
  ASSERT_EQ(icGetResp(&c2c, kIcPerformAction, 21, 1, e), 0);
  EXPECT_EQ(e[0].verbsReceived, 2);
  ASSERT_EQ(e[0].replyCode, 0x1C000u);
  auto* r = static_cast<icActionVmReply*>(e[0].replyData);
  // Repeated volume replies are merged in two ways: fixed fields are overwritten by the latest
  // reply, while list entries are appended in order of arrival, here "a" then "b".
  EXPECT_EQ(r->fileChkSum, 2);  // the fixed fields of the second
  auto lvs = entries<icChangedVolume>(r->changedLvs);
  ASSERT_EQ(lvs.size(), 2u);
  EXPECT_EQ(std::u16string(lvs[0]->changedVolumeName), u"a");
  EXPECT_EQ(std::u16string(lvs[1]->changedVolumeName), u"b");
  // With nothing reported the list still exists and is empty, so it can be counted without a null
  // check.
  EXPECT_EQ(r->changedPvs->count(r->changedPvs), 0);
  icFreeRespEntries(e);
  EXPECT_EQ(e[0].replyData, nullptr);
}

TEST(IcGetResp, SecondLunReplyAddsToTheFirstsList) {
  ScriptedC2C c2c({1});
  c2c.deliver(1, lunResp(cat({item(B({0x00, 0x31})), item(B({0x00, 0x32}))})));
  c2c.deliver(1, lunResp(item(B({0x00, 0x33}))));
  c2c.deliver(1, endTxn(0, 0));
  icRespEntry e[2] = {};
  e[0].handle = 1;
  ASSERT_EQ(icGetResp(&c2c, kIcPerformAction, 1, 0, e), 0);
  EXPECT_EQ(e[0].verbsReceived, 2);
  auto* r = static_cast<icActionLunReply*>(e[0].replyData);
  auto luns = entries<icSourceLun>(r->sourceLuns);
  // Two names from the first reply and one from the second, with the later one at the end.
  ASSERT_EQ(luns.size(), 3u);
  EXPECT_EQ(std::u16string(luns[2]->name), u"3");
  icFreeRespEntries(e);
}

TEST(IcGetResp, ALateVerbNeverChangesAFinishedSession) {
  ScriptedC2C c2c({1, 2});
  c2c.deliver(1, endTxn(2, 77));
  c2c.deliver(1, initAppResp(B({0x00, 0x78})));  // arrives after its session ended
  c2c.failReceive(1, -50);
  // Session 2 is still open, which keeps the collector waiting and makes it meet the late verbs of
  // session 1 at all.
  c2c.deliver(2, initAppResp(B({0x00, 0x79})));
  c2c.deliver(2, endTxn(0, 0));
  Entries s(1, 2);
  ASSERT_EQ(icGetResp(&c2c, kIcInitApp, 0, 0, s.e), 0);
  // Neither the late reply nor the late receive error of -50 replaces the reason from diEndTxn.
  EXPECT_EQ(s.e[0].rc, 77);
  EXPECT_EQ(s.e[0].replyData, nullptr);
  EXPECT_EQ(s.e[1].rc, 0);
  ASSERT_EQ(s.e[1].replyCode, 0x1B100u);
  EXPECT_EQ(std::u16string(static_cast<icInitAppReply*>(s.e[1].replyData)->osVersion), u"y");
  EXPECT_EQ(c2c.unasked, 2);  // the two late deliveries
}

TEST(IcGetResp, SessionThatCannotReceiveEndsWithItsCode) {
  ScriptedC2C c2c({1, 2});
  c2c.refuseReceiveState(2, RC_C2C_HANDLE_NOT_OPEN);
  c2c.deliver(1, endTxn(0, 0));
  Entries s(1, 2);
  // Session 2 counts as finished as soon as its receive state is refused. Waiting for it would
  // drain the script and return kQueueDrained instead of 0.
  ASSERT_EQ(icGetResp(&c2c, kIcInitApp, 0, 0, s.e), 0);  // no wait for session 2
  EXPECT_EQ(s.e[1].rc, 5851);
  EXPECT_EQ(s.e[1].done, 1u);
  EXPECT_EQ(s.e[0].done, 1u);
}

TEST(IcGetResp, FailedWaitEndsTheCollection) {
  ScriptedC2C c2c({1});
  icRespEntry e[2] = {};
  e[0].handle = 1;
  // Nothing is delivered, so the wait itself fails. That belongs to no single session and comes
  // back as the return value, unlike a receive error, which goes into the entry's rc.
  EXPECT_EQ(icGetResp(&c2c, kIcInitApp, 0, 0, e), ScriptedC2C::kQueueDrained);
}

TEST(IcGetResp, FileSystemQueryAndRepeatedSingleReplies) {
  ScriptedC2C c2c({1, 2});
  c2c.deliver(1, cfgFsResp());
  c2c.deliver(1, endTxn(0, 0));
  c2c.deliver(2, cfgFsResp());
  c2c.deliver(2, cfgFsResp());  // the later reply replaces the earlier one
  c2c.deliver(2, endTxn(0, 0));
  Entries s(1, 2);
  ASSERT_EQ(icGetResp(&c2c, kIcQryCfg, 1, 0, s.e), 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(s.e[i].replyCode, 0x1B800u);
    // This query keeps its record in a list even when there is only one. Session 2 sent two
    // replies, so verbsReceived is 2, but its list still holds one record.
    auto records = entries<icQryCfgFSReply>(static_cast<qsLinkedList*>(s.e[i].replyData));
    ASSERT_EQ(records.size(), 1u);
    auto fss = entries<icAppFs>(records[0]->appFileSystems);
    ASSERT_EQ(fss.size(), 1u);
    EXPECT_EQ(fss[0]->appFsSize, 2u);
  }
  EXPECT_EQ(s.e[1].verbsReceived, 2);
}

// The VERBDETAIL trace of the remote backup's status lines, captured.
std::string gTrace;
int captureTrace(int op, const char* text, void*) {
  // Only calls with op 1 add their text to gTrace; other operations are ignored.
  if (op == 1) gTrace += text;
  return 0;
}

TEST(IcGetResp, RemoteBackupRepliesAreTracedAndStoreNothing) {
  psThreadInit(1);
  // Ends any tracing set up before, so that trInit starts afresh. The callback and the flags are
  // in place before trOpen, and whatever opening the console prints is caught and dropped.
  trTerm();
  trInit(0, psThreadSelf(), nullptr);
  gTrace.clear();
  trSetCallback(captureTrace, nullptr);
  ASSERT_EQ(0, trSetFlagString("VERBDETAIL C2C", 1));
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, trOpen("CONSOLE", 0));
  testing::internal::GetCapturedStdout();

  ScriptedC2C c2c({1});
  c2c.deliver(1, statsNew());
  c2c.deliver(1, backupResp());
  c2c.deliver(1, initSnapResp());  // of another request
  icRespEntry e[2] = {};
  e[0].handle = 1;
  // The code is kept and compared after the trace is closed and the callback removed, when gTrace
  // no longer grows.
  const int rc = icGetResp(&c2c, kDiBackup, 0, 0, e);
  ScriptedC2C snap({1});
  snap.deliver(1, initSnapResp());
  snap.deliver(1, initSnapResp());
  icRespEntry f[2] = {};
  f[0].handle = 1;
  const int snapRc = icGetResp(&snap, kIcPerformAction, 6, 0, f);
  // The first snapshot reply was acceptable and may have been stored, so the array is freed
  // whatever the outcome.
  icFreeRespEntries(f);

  trClose(1);
  trSetCallback(nullptr, nullptr);
  trTerm();
  EXPECT_EQ(rc, 113);
  // The status and backup replies are counted though nothing is stored for them. The snapshot
  // reply that broke the rules is not counted.
  EXPECT_EQ(e[0].verbsReceived, 2);
  EXPECT_EQ(e[0].replyData, nullptr);
  EXPECT_NE(gTrace.find("getStatusRespP(): verbP->miniStat[0].fileSpace  = <C>\n"),
            std::string::npos)
      << gTrace;
  EXPECT_NE(gTrace.find("verbP->miniStat[0].progPercent"), std::string::npos);
  // The verb dump names the fields of the verb catalogue.
  EXPECT_NE(gTrace.find("numMiniStat"), std::string::npos) << gTrace;
  EXPECT_NE(gTrace.find("Received unexpected icPerformActionInitSnapResp verb, protocol violation."),
            std::string::npos);
  EXPECT_EQ(snapRc, 113);
}

TEST(IcQryAppSend, BeginThenQuery) {
  ScriptedC2C c2c({4});
  const icQryAppRequest q = {3, 3, 0};
  ASSERT_EQ(icQryAppSend(&c2c, 4, &q), 0);
  ASSERT_EQ(c2c.sent.size(), 2u);
  Bytes begin = extVerb(0x10B00, 30, 30);
  put(begin, 12, {0x00, 0x01});
  EXPECT_EQ(c2c.sent[0], begin);
  Bytes query = extVerb(0x1B400, 36, 36);
  // After the version come the first two fields of the request, one byte each at offsets 14 and
  // 15.
  put(query, 12, {0x00, 0x01, 0x03, 0x03});
  EXPECT_EQ(c2c.sent[1], query);
}

TEST(IcQryAppSend, FailuresReturnTheFirstCode) {
  const icQryAppRequest q = {1, 0, 0};
  ScriptedC2C beginFails({4});
  beginFails.failSend(1, -50);
  EXPECT_EQ(icQryAppSend(&beginFails, 4, &q), -50);
  // A single call also means that no diEndTxn follows: without a begun transaction there is
  // nothing to end.
  EXPECT_EQ(beginFails.calls.size(), 1u);  // the query is not attempted
  ScriptedC2C queryFails({4});
  // The second send is the query, so diBeginTxn has already gone out by the time this one fails.
  queryFails.failSend(2, 5851);
  // The transaction is ended with vote 2; the ending's own failure does not
  // replace the first code.
  EXPECT_EQ(icQryAppSend(&queryFails, 4, &q), 5851);
  ScriptedC2C noSession({4});
  EXPECT_EQ(icQryAppSend(&noSession, 5, &q), 113);  // no verb buffer for handle 5
}

}  // namespace
