// The status output's routing: one table of message ids to handler slots,
// the base answers, the stopped flag and the GUI pump.
#include <vector>

#include "backup/backup_fixture.h"
#include "common/util/rc.h"
#include "operation/progress/status_block.h"
#include "operation/progress/status_output.h"
#include "operation/progress/tasklet_msg.h"
#include "platform/gui_hooks.h"

namespace qeltest {
namespace {

using OutputTest = BackupTest;

// An output that overrides every handler and records the slot it was
// called in; answers what the test sets.
class RecordingOutput : public DccBStatusOutput {
 public:
  // The value -1 stands for no handler called. It lies outside the slot range 4 to 51, and a test
  // must set it again before each dispatch it wants to check.
  int lastSlot = -1;
  int answer = RC_GO_ON;
// The override keyword makes the compiler reject a handler name or signature that the base class
// does not have. The slot numbers are written by hand, so they check the routing independently of
// the table in the code under test.
#define REC(name, slot)                                   \
  int name(DccStatusBlock*, DccTaskletMsg*) override {    \
    lastSlot = slot;                                      \
    return answer;                                        \
  }
  REC(ccMsgSent, 4) REC(ccMsgStatus, 5) REC(ccMsgStart, 6) REC(ccMsgCommitted, 7)
  REC(ccMsgFailed, 8) REC(ccMsgWait, 9) REC(ccMsgKey, 10) REC(ccMsgEncNotAuthorized, 11)
  REC(ccMsgReopen, 12) REC(ccMsgFsRenamePrompt, 13) REC(ccMsgFinished, 14) REC(ccMsgRestoring, 15)
  REC(ccMsgEncWrongKey, 16) REC(ccMsgEncSkipChecksum, 17) REC(ccMsgRestored, 18)
  REC(ccMsgObjFailed, 19) REC(ccMsgMissingComponent, 20) REC(ccMsgFileExists, 21)
  REC(ccMsgDiskFull, 22) REC(ccMsgAccessDenied, 23) REC(ccMsgWakeup, 24)
  REC(ccMsgDataUnavailable, 25) REC(ccMsgDataSkipped, 26) REC(ccMsgFileReadonly, 27)
  REC(ccMsgDirRest, 28) REC(ccMsgSizeExceeded, 29) REC(ccMsgWaitMsg, 30) REC(ccMsgWaitForFiles, 31)
  REC(ccMsgRestartNotPossible, 32) REC(ccMsgQueryBackupSetGetVolume, 33)
  REC(ccMsgBackupSetGetVolume, 34) REC(ccMsgRestartRsmComplete, 35) REC(ccMsgRestartRsmFailed, 36)
  REC(ccMsgRestartRsmPrompt, 37) REC(ccMsgArchiveDelete, 38) REC(ccMsgBackupDelete, 39)
  REC(ccMsgArchiveDeleteConfirm, 40) REC(ccMsgBackupDeleteConfirm, 41) REC(ccMsgDestLarger, 42)
  REC(ccMsgFBFRestWarning, 43) REC(ccMsgRebootWarning, 44) REC(ccMsgFilesProcessed, 45)
  REC(ccMsgNullSymlink, 46) REC(ccMsgBackupExpire, 47) REC(ccMsgDeleteGroup, 48)
  REC(ccMsgRemoteOperation, 49) REC(ccMsgRetentionEvent, 50) REC(ccMsgYesNoPrompt, 51)
#undef REC
};

// Message id -> handler slot, as the interface fixes it (-1: no handler).
const int kExpectedSlot[58] = {
    -1, 6,  4,  5,  7,  8,  9,  12, 10, 13, 6,  14, 15, 16, 18, 8,  19, 20, 21, 22,
    23, 9,  24, 25, 26, 27, 28, 29, 30, 10, 31, 32, 34, 12, 35, 36, 37, 38, 42, 43,
    44, 45, 46, 47, 49, 40, 11, 17, 5,  -1, 48, 50, 41, 39, -1, -1, 51, 33,
};

// The counter is a global because the pump is registered as a plain function without any argument
// that could carry a test object. A test sets it to 0 before use.
int gPumps = 0;
void countPump() { ++gPumps; }

TEST_F(OutputTest, EveryIdReachesItsSlot) {
  DccStatusBlock totals(0, nullptr);
  RecordingOutput out;
  // The loop runs past the table's last id, 57, so that 58 to 60 show unknown ids being turned
  // down instead of read from beyond the table.
  for (unsigned id = 0; id <= 60; ++id) {
    DccTaskletMsg msg(nullptr, static_cast<uint16_t>(id));
    out.lastSlot = -1;
    const int rc = out.ccDispatchMsg(&totals, &msg);
    // Several ids may share a slot: 1 and 10 both lead to slot 6, the start handler. An id
    // therefore cannot be worked out from its slot.
    const int want = id < 58 ? kExpectedSlot[id] : -1;
    EXPECT_EQ(out.lastSlot, want) << "id " << id;
    // With a handler, its answer is passed through unchanged; without one the result is -1.
    EXPECT_EQ(rc, want < 0 ? -1 : RC_GO_ON) << "id " << id;
    EXPECT_EQ(ccStatusOutputSlot(id), want) << "id " << id;
    // The id is noted in the totals even when no handler exists for it.
    EXPECT_EQ(totals.lastMsgId, static_cast<uint8_t>(id));
  }
}

TEST_F(OutputTest, AnOutputOverridingNothingAnswers140) {
  DccStatusBlock totals(0, nullptr);
  DccBStatusOutput out;
  for (unsigned id = 1; id <= 57; ++id) {
    // Ids without a handler answer -1 and not RC_GO_ON, so they do not belong in this check.
    if (kExpectedSlot[id] < 0) continue;
    DccTaskletMsg msg(nullptr, static_cast<uint16_t>(id));
    EXPECT_EQ(out.ccDispatchMsg(&totals, &msg), RC_GO_ON) << id;
  }
  EXPECT_EQ(out.cgPeriodicUpdate(&totals), RC_GO_ON);
  EXPECT_EQ(out.stopped, 0);
  EXPECT_EQ(out.finished, 0);
  // The base class of the output above gives the same answer when used directly.
  DccStatusOutput plain;
  DccTaskletMsg msg(nullptr, TM_SENT);
  EXPECT_EQ(plain.ccDispatchMsg(&totals, &msg), RC_GO_ON);
}

TEST_F(OutputTest, ACancelSticksAndTheGuiIsPumpedForEveryMessage) {
  DccStatusBlock totals(0, nullptr);
  RecordingOutput out;
  gPumps = 0;
  psRegisterGuiPump(countPump);
  DccTaskletMsg sent(nullptr, TM_SENT);
  out.answer = RC_ABORT_BY_CLIENT;
  EXPECT_EQ(out.ccDispatchMsg(&totals, &sent), RC_ABORT_BY_CLIENT);
  EXPECT_EQ(out.stopped, 1);
  out.answer = RC_GO_ON;
  // One millisecond more than the interval makes the next pump due. The first dispatch above
  // needed no such step.
  clock.advanceMs(kGuiPumpIntervalMs + 1);
  EXPECT_EQ(out.ccDispatchMsg(&totals, &sent), RC_GO_ON);
  // The second dispatch returned RC_GO_ON, so its result no longer tells of the cancel. Only
  // stopped still does, and later answers do not clear it.
  EXPECT_EQ(out.stopped, 1);
  // An id without a handler calls none and still pumps.
  DccTaskletMsg none(nullptr, 49);
  // The slot of the previous message is still recorded and would hide that no handler ran.
  out.lastSlot = -1;
  clock.advanceMs(kGuiPumpIntervalMs + 1);
  EXPECT_EQ(out.ccDispatchMsg(&totals, &none), -1);
  EXPECT_EQ(out.lastSlot, -1);
  // Three dispatches so far, three pumps: the two sent messages and the one without a handler.
  EXPECT_EQ(gPumps, 3);
  // Within a second of the last pump the windows are left alone.
  EXPECT_EQ(out.ccDispatchMsg(&totals, &none), -1);
  EXPECT_EQ(gPumps, 3);
  // The hook is not tied to this output, so it is taken out again; otherwise later tests would go
  // on calling countPump.
  psRegisterGuiPump(nullptr);
}

}  // namespace
}  // namespace qeltest
