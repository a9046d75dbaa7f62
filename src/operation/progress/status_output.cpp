/*
 * Routes each message of a running operation to the handler for its kind of event. Two constant
 * tables make the route: the message id gives a slot, and the slot gives a member function, so
 * several ids can share one handler. The handlers defined here only trace and answer RC_GO_ON; a
 * subclass overrides those it wants to act on. ccDispatchMsg ties this together and leaves two
 * marks for others to read, the last message id in the totals and the stopped flag in the output
 * itself.
 */
#include "operation/progress/status_output.h"

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "operation/progress/status_block.h"
#include "operation/progress/tasklet_msg.h"
#include "platform/gui_hooks.h"

namespace {

using Handler = int (DccBStatusOutput::*)(DccStatusBlock*, DccTaskletMsg*);

// Message id -> handler slot. Ids 0, 49, 54 and 55 have none.
constexpr int kSlotOfId[TM_LAST_ID + 1] = {
    -1,  // 0
    6,  4,  5,  7,  8,  9,  12, 10, 13, 6,   // 1-10
    14, 15, 16, 18, 8,  19, 20, 21, 22, 23,  // 11-20
    9,  24, 25, 26, 27, 28, 29, 30, 10, 31,  // 21-30
    32, 34, 12, 35, 36, 37, 38, 42, 43, 44,  // 31-40
    45, 46, 47, 49, 40, 11, 17, 5,  -1, 48,  // 41-50
    50, 41, 39, -1, -1, 51, 33,              // 51-57
};

// Slot -> handler, slots 4 to 51 in order.
constexpr Handler kHandlerOfSlot[SO_SLOT_LAST_HANDLER - SO_SLOT_FIRST_HANDLER + 1] = {
    &DccBStatusOutput::ccMsgSent,
    &DccBStatusOutput::ccMsgStatus,
    &DccBStatusOutput::ccMsgStart,
    &DccBStatusOutput::ccMsgCommitted,
    &DccBStatusOutput::ccMsgFailed,
    &DccBStatusOutput::ccMsgWait,
    &DccBStatusOutput::ccMsgKey,
    &DccBStatusOutput::ccMsgEncNotAuthorized,
    &DccBStatusOutput::ccMsgReopen,
    &DccBStatusOutput::ccMsgFsRenamePrompt,
    &DccBStatusOutput::ccMsgFinished,
    &DccBStatusOutput::ccMsgRestoring,
    &DccBStatusOutput::ccMsgEncWrongKey,
    &DccBStatusOutput::ccMsgEncSkipChecksum,
    &DccBStatusOutput::ccMsgRestored,
    &DccBStatusOutput::ccMsgObjFailed,
    &DccBStatusOutput::ccMsgMissingComponent,
    &DccBStatusOutput::ccMsgFileExists,
    &DccBStatusOutput::ccMsgDiskFull,
    &DccBStatusOutput::ccMsgAccessDenied,
    &DccBStatusOutput::ccMsgWakeup,
    &DccBStatusOutput::ccMsgDataUnavailable,
    &DccBStatusOutput::ccMsgDataSkipped,
    &DccBStatusOutput::ccMsgFileReadonly,
    &DccBStatusOutput::ccMsgDirRest,
    &DccBStatusOutput::ccMsgSizeExceeded,
    &DccBStatusOutput::ccMsgWaitMsg,
    &DccBStatusOutput::ccMsgWaitForFiles,
    &DccBStatusOutput::ccMsgRestartNotPossible,
    &DccBStatusOutput::ccMsgQueryBackupSetGetVolume,
    &DccBStatusOutput::ccMsgBackupSetGetVolume,
    &DccBStatusOutput::ccMsgRestartRsmComplete,
    &DccBStatusOutput::ccMsgRestartRsmFailed,
    &DccBStatusOutput::ccMsgRestartRsmPrompt,
    &DccBStatusOutput::ccMsgArchiveDelete,
    &DccBStatusOutput::ccMsgBackupDelete,
    &DccBStatusOutput::ccMsgArchiveDeleteConfirm,
    &DccBStatusOutput::ccMsgBackupDeleteConfirm,
    &DccBStatusOutput::ccMsgDestLarger,
    &DccBStatusOutput::ccMsgFBFRestWarning,
    &DccBStatusOutput::ccMsgRebootWarning,
    &DccBStatusOutput::ccMsgFilesProcessed,
    &DccBStatusOutput::ccMsgNullSymlink,
    &DccBStatusOutput::ccMsgBackupExpire,
    &DccBStatusOutput::ccMsgDeleteGroup,
    &DccBStatusOutput::ccMsgRemoteOperation,
    &DccBStatusOutput::ccMsgRetentionEvent,
    &DccBStatusOutput::ccMsgYesNoPrompt,
};

// Writes only when both trace switches are on. The line number traced is the one of this helper,
// so the name is what tells the handlers apart.
void traceEntry(const char* name) {
  if (TR_ENTER && TR_DEBUG) trPrintf(__FILE__, __LINE__, "Entering --> DccBStatusOutput::%s\n", name);
}

}  // namespace

// The bound is tested before the table is read, and since the id is unsigned, a negative number
// passed in becomes a huge one and also gives -1. Id 57 gives slot 33, id 58 gives -1.
int ccStatusOutputSlot(unsigned msgId) { return msgId <= TM_LAST_ID ? kSlotOfId[msgId] : -1; }

// Answering RC_GO_ON by default lets the operation continue under a subclass that overrides
// nothing.
int DccStatusOutput::ccDispatchMsg(DccStatusBlock*, DccTaskletMsg*) { return RC_GO_ON; }
int DccStatusOutput::cgPeriodicUpdate(DccStatusBlock*) { return RC_GO_ON; }
void DccStatusOutput::ccActionComplete(DccStatusBlock*) {}

// Id 29, for example, has slot 10, which is entry 10 - 4 = 6 of the handler table, ccMsgKey; id 8
// ends in the same handler.
int DccBStatusOutput::ccDispatchMsg(DccStatusBlock* totals, DccTaskletMsg* msg) {
  // Stays -1 for a null message or an id without a handler, which keeps these cases apart from a
  // handler's RC_GO_ON.
  int rc = -1;
  if (msg != nullptr) {
    if (totals != nullptr) totals->lastMsgId = static_cast<uint8_t>(msg->msgID & 0xFF);
    const int slot = ccStatusOutputSlot(msg->msgID);
    // Rejects -1 before the subtraction below turns the slot into a table index.
    if (slot >= SO_SLOT_FIRST_HANDLER) {
      // A call through a pointer to a virtual member still picks the override of the object's real
      // class, so the table may name the base methods.
      rc = (this->*kHandlerOfSlot[slot - SO_SLOT_FIRST_HANDLER])(totals, msg);
      if (rc == RC_ABORT_BY_CLIENT) stopped = 1;
    }
  }
  // Runs on every path, even when nothing was dispatched, so that the GUI gets its turn while a
  // long queue is drained.
  psPumpGuiMessages(0);
  return rc;
}

// The traced name is made from the macro's argument, so it cannot differ from the method's name.
#define DCC_BSO_BASE(name)                                           \
  int DccBStatusOutput::name(DccStatusBlock*, DccTaskletMsg*) {      \
    traceEntry(#name);                                               \
    return RC_GO_ON;                                                 \
  }

// The order of these lines has no effect. A new handler also needs its declaration behind the last
// one, an entry in the slot table and an id that leads to it.
DCC_BSO_BASE(ccMsgSent)
DCC_BSO_BASE(ccMsgStatus)
DCC_BSO_BASE(ccMsgStart)
DCC_BSO_BASE(ccMsgCommitted)
DCC_BSO_BASE(ccMsgFailed)
DCC_BSO_BASE(ccMsgWait)
DCC_BSO_BASE(ccMsgKey)
DCC_BSO_BASE(ccMsgEncNotAuthorized)
DCC_BSO_BASE(ccMsgReopen)
DCC_BSO_BASE(ccMsgFsRenamePrompt)
DCC_BSO_BASE(ccMsgFinished)
DCC_BSO_BASE(ccMsgRestoring)
DCC_BSO_BASE(ccMsgEncWrongKey)
DCC_BSO_BASE(ccMsgEncSkipChecksum)
DCC_BSO_BASE(ccMsgRestored)
DCC_BSO_BASE(ccMsgObjFailed)
DCC_BSO_BASE(ccMsgMissingComponent)
DCC_BSO_BASE(ccMsgFileExists)
DCC_BSO_BASE(ccMsgDiskFull)
DCC_BSO_BASE(ccMsgAccessDenied)
DCC_BSO_BASE(ccMsgWakeup)
DCC_BSO_BASE(ccMsgDataUnavailable)
DCC_BSO_BASE(ccMsgDataSkipped)
DCC_BSO_BASE(ccMsgFileReadonly)
DCC_BSO_BASE(ccMsgDirRest)
DCC_BSO_BASE(ccMsgSizeExceeded)
DCC_BSO_BASE(ccMsgWaitMsg)
DCC_BSO_BASE(ccMsgWaitForFiles)
DCC_BSO_BASE(ccMsgRestartNotPossible)
DCC_BSO_BASE(ccMsgQueryBackupSetGetVolume)
DCC_BSO_BASE(ccMsgBackupSetGetVolume)
DCC_BSO_BASE(ccMsgRestartRsmComplete)
DCC_BSO_BASE(ccMsgRestartRsmFailed)
DCC_BSO_BASE(ccMsgRestartRsmPrompt)
DCC_BSO_BASE(ccMsgArchiveDelete)
DCC_BSO_BASE(ccMsgBackupDelete)
DCC_BSO_BASE(ccMsgArchiveDeleteConfirm)
DCC_BSO_BASE(ccMsgBackupDeleteConfirm)
DCC_BSO_BASE(ccMsgDestLarger)
DCC_BSO_BASE(ccMsgFBFRestWarning)
DCC_BSO_BASE(ccMsgRebootWarning)
DCC_BSO_BASE(ccMsgFilesProcessed)
DCC_BSO_BASE(ccMsgNullSymlink)
DCC_BSO_BASE(ccMsgBackupExpire)
DCC_BSO_BASE(ccMsgDeleteGroup)
DCC_BSO_BASE(ccMsgRemoteOperation)
DCC_BSO_BASE(ccMsgRetentionEvent)
DCC_BSO_BASE(ccMsgYesNoPrompt)

#undef DCC_BSO_BASE
