// The status output of a running operation: DccStatusOutput is the
// interface, DccBStatusOutput the concrete class that routes each tasklet
// message by its id to one virtual handler per kind of event. The front
// end derives from DccBStatusOutput and overrides the handlers it shows;
// a handler it does not override traces its entry and answers 140.
//
// The order of the virtual operations is part of the interface (the front
// end's subclass is built against it): slots 1 to 3 of DccStatusOutput,
// then the handlers of DccBStatusOutput in the order below, slot 4 first.
// A subclass may add operations behind the last one.
//
// Handlers run on the thread that drains the task status's queue (normally
// the GUI thread); the backup-set query dispatches id 57 directly on its
// own thread. Nothing here is locked. A prompt handler writes the user's
// answer into its message before it returns.
//
// Answers: 140 nothing further; 101 the user cancelled (sets the stopped
// flag, which is never cleared); any other code goes back to the worker.
#pragma once

#include <cstdint>

class DccStatusBlock;
class DccTaskletMsg;

class DccStatusOutput {
 public:
  DccStatusOutput() = default;
  virtual ~DccStatusOutput() = default;                                     // slot 0
  virtual int ccDispatchMsg(DccStatusBlock* totals, DccTaskletMsg* msg);   // slot 1: 140
  // After every round of message processing, with the merged totals.
  virtual int cgPeriodicUpdate(DccStatusBlock* totals);                    // slot 2: 140
  // Once, by the final statistics, after the last merge.
  virtual void ccActionComplete(DccStatusBlock* totals);                   // slot 3

  int32_t contextWord = 0;  // set by the task status's attach and set-context
  int32_t finished = 0;     // 1 once the task status's message loop has ended
  int32_t word3 = 0;
};

// The handler slots of DccBStatusOutput (4 to 51).
enum : int {
  SO_SLOT_FIRST_HANDLER = 4,
  SO_SLOT_LAST_HANDLER = 51,
};

#define DCC_BSO_HANDLER(name) virtual int name(DccStatusBlock* totals, DccTaskletMsg* msg)

class DccBStatusOutput : public DccStatusOutput {
 public:
  DccBStatusOutput() = default;
  ~DccBStatusOutput() override = default;

  // Routes by the message id: stores its low byte as the totals' last
  // message id, calls the id's handler (-1 for an id without one: 0, 49,
  // 54, 55, above 57), sets the stopped flag on 101, pumps the GUI
  // messages (at most once a second) and answers the handler's result.
  int ccDispatchMsg(DccStatusBlock* totals, DccTaskletMsg* msg) override;

  DCC_BSO_HANDLER(ccMsgSent);                  // 4
  DCC_BSO_HANDLER(ccMsgStatus);                // 5
  DCC_BSO_HANDLER(ccMsgStart);                 // 6
  DCC_BSO_HANDLER(ccMsgCommitted);             // 7
  DCC_BSO_HANDLER(ccMsgFailed);                // 8
  DCC_BSO_HANDLER(ccMsgWait);                  // 9
  DCC_BSO_HANDLER(ccMsgKey);                   // 10
  DCC_BSO_HANDLER(ccMsgEncNotAuthorized);      // 11
  DCC_BSO_HANDLER(ccMsgReopen);                // 12
  DCC_BSO_HANDLER(ccMsgFsRenamePrompt);        // 13
  DCC_BSO_HANDLER(ccMsgFinished);              // 14
  DCC_BSO_HANDLER(ccMsgRestoring);             // 15
  DCC_BSO_HANDLER(ccMsgEncWrongKey);           // 16
  DCC_BSO_HANDLER(ccMsgEncSkipChecksum);       // 17
  DCC_BSO_HANDLER(ccMsgRestored);              // 18
  DCC_BSO_HANDLER(ccMsgObjFailed);             // 19
  DCC_BSO_HANDLER(ccMsgMissingComponent);      // 20
  DCC_BSO_HANDLER(ccMsgFileExists);            // 21
  DCC_BSO_HANDLER(ccMsgDiskFull);              // 22
  DCC_BSO_HANDLER(ccMsgAccessDenied);          // 23
  DCC_BSO_HANDLER(ccMsgWakeup);                // 24
  DCC_BSO_HANDLER(ccMsgDataUnavailable);       // 25
  DCC_BSO_HANDLER(ccMsgDataSkipped);           // 26
  DCC_BSO_HANDLER(ccMsgFileReadonly);          // 27
  DCC_BSO_HANDLER(ccMsgDirRest);               // 28
  DCC_BSO_HANDLER(ccMsgSizeExceeded);          // 29
  DCC_BSO_HANDLER(ccMsgWaitMsg);               // 30
  DCC_BSO_HANDLER(ccMsgWaitForFiles);          // 31
  DCC_BSO_HANDLER(ccMsgRestartNotPossible);    // 32
  DCC_BSO_HANDLER(ccMsgQueryBackupSetGetVolume);  // 33 (id 57, direct)
  DCC_BSO_HANDLER(ccMsgBackupSetGetVolume);    // 34
  DCC_BSO_HANDLER(ccMsgRestartRsmComplete);    // 35
  DCC_BSO_HANDLER(ccMsgRestartRsmFailed);      // 36
  DCC_BSO_HANDLER(ccMsgRestartRsmPrompt);      // 37
  DCC_BSO_HANDLER(ccMsgArchiveDelete);         // 38
  DCC_BSO_HANDLER(ccMsgBackupDelete);          // 39
  DCC_BSO_HANDLER(ccMsgArchiveDeleteConfirm);  // 40
  DCC_BSO_HANDLER(ccMsgBackupDeleteConfirm);   // 41
  DCC_BSO_HANDLER(ccMsgDestLarger);            // 42
  DCC_BSO_HANDLER(ccMsgFBFRestWarning);        // 43
  DCC_BSO_HANDLER(ccMsgRebootWarning);         // 44
  DCC_BSO_HANDLER(ccMsgFilesProcessed);        // 45
  DCC_BSO_HANDLER(ccMsgNullSymlink);           // 46
  DCC_BSO_HANDLER(ccMsgBackupExpire);          // 47
  DCC_BSO_HANDLER(ccMsgDeleteGroup);           // 48
  DCC_BSO_HANDLER(ccMsgRemoteOperation);       // 49
  DCC_BSO_HANDLER(ccMsgRetentionEvent);        // 50
  DCC_BSO_HANDLER(ccMsgYesNoPrompt);           // 51

  int32_t stopped = 0;  // 1 from the first handler that answered 101
};

#undef DCC_BSO_HANDLER

// The handler slot of a message id (4 to 51), or -1 for an id that has
// none. The one table that ccDispatchMsg routes by.
int ccStatusOutputSlot(unsigned msgId);
