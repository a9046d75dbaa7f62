// DcgBStatusOutput: the GUI's status output of a running operation. The
// core's threads queue tasklet messages on the task status; the GUI thread,
// waiting in the task status's message loop, hands each to this output's
// dispatcher (DccBStatusOutput), whose handlers turn it into an update of
// the operation's windows (through its DcgActivityController), an entry of
// the failure list, a line of the error log, or a modal prompt
// (operation_prompts.h) whose answer goes back in the message.
//
// The status block is written through these fields: displayText1 (the
// last error or notice, 500 characters), frontEndFlags (bit 0x8000: a
// failure was reported), displayText2 (the running status text) and the
// markers feState[0] (the general status text is being shown), feState[1]
// (status kind 19), feState[2] (kind 21) with feState[3] (kind 21's value).
//
// The handlers answer 140 (go on), 101 (the user stopped; the dispatcher
// sets the stopped flag), 102 (no memory) or a prompt's answer.
//
// GUI thread only.
#pragma once

#include <cstdint>

#include <optional>

#include "gui/controllers/transfer_estimate.h"
#include "operation/progress/status_output.h"

class DcgActivityController;
struct DcgBSLocation;

// The bit of the block's frontEndFlags that says a failure was reported.
constexpr uint32_t CG_FLAG_FAILURE_SEEN = 0x8000;
// A failing object's text holds at most this many characters; a longer one
// is cut and "..." follows.
constexpr size_t CG_FAILURE_TEXT_MAX = 8959;

class DcgBStatusOutput : public DccBStatusOutput {
 public:
  DcgBStatusOutput() = default;
  ~DcgBStatusOutput() override = default;

  int cgPeriodicUpdate(DccStatusBlock* totals) override;
  // The windows' end; the rates of an operation that ended without an
  // error text go into the estimates.
  void ccActionComplete(DccStatusBlock* totals) override;

  int ccMsgStatus(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgFailed(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgWait(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgKey(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgEncNotAuthorized(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgFsRenamePrompt(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgEncWrongKey(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgRestored(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgObjFailed(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgMissingComponent(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgFileExists(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgDiskFull(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgAccessDenied(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgDataUnavailable(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgDataSkipped(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgFileReadonly(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgSizeExceeded(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgRestartNotPossible(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgQueryBackupSetGetVolume(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgBackupSetGetVolume(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgRestartRsmComplete(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgRestartRsmFailed(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgRestartRsmPrompt(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgDestLarger(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgFBFRestWarning(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgRebootWarning(DccStatusBlock* totals, DccTaskletMsg* msg) override;
  int ccMsgRemoteOperation(DccStatusBlock* totals, DccTaskletMsg* msg) override;

  // Binds the operation's windows (not owned), then pumps the GUI's
  // messages.
  virtual void cgSetActivityController(DcgActivityController* activity);
  DcgActivityController* cgGetActivityController() const { return activity_; }
  // The restore controller's backup-set location record (not owned), which
  // the backup-set volume message fills through inform 4001 to the
  // activity controller's parent.
  void cgSetBackupSetLocation(DcgBSLocation* location) { bsLocation_ = location; }
  int cgIsCancelled() const { return stopped; }
  // Where the end's rates go; unset, the running GUI's settings file.
  void cgSetEstimateSettings(DcgEstimateSettings settings) { estimates_ = std::move(settings); }

  // Adds the failed object to the activity's failure list: 140, or 102
  // when its text cannot be made.
  int ccAddFailure(DccStatusBlock* totals, DccTaskletMsg* failed);

 private:
  int failureStep(DccStatusBlock* totals, int rc, const qsChar* text);
  int refresh(DccStatusBlock* totals);
  int fileErrorDialog(DccTaskletMsg* msg, int accessDenied);

  DcgActivityController* activity_ = nullptr;
  DcgBSLocation* bsLocation_ = nullptr;
  std::optional<DcgEstimateSettings> estimates_;
};
