// DPrefsLogDialog: sets up one of the client's logs (the error log or the
// schedule log): its file, pruning by age (pruned entries saved or not) or
// wrapping at a size. It edits its own copy of the caller's record, which
// gets the values only when the user confirms.
#pragma once

#include "gui/prefs/data/gui_data.h"
#include "gui/prefs/prefs_ui.h"
#include "host/ui/dialog.h"

// Kinds of log.
enum : int {
  PREFS_LOG_ERROR = 0,
  PREFS_LOG_SCHEDULE = 1,
};

class DPrefsLogDialog : public host::ui::Dialog {
 public:
  DPrefsLogDialog(const DLogOptions& record, int kind, host::ui::Window* parent);

  const DLogOptions& record() const { return record_; }

 protected:
  bool onInitDialog() override;
  void onOK() override;
  bool onCommand(int id, int code) override;
  bool onHelp(int controlId) override;

 private:
  void applyRetentionRules();
  void browse();

  DLogOptions record_;
  int kind_;
  DPrefsNumberField retention_;
  DPrefsNumberField maxSize_;
};

// Runs the dialog on a copy of *record; on OK the file name, pruneOn, the
// retention, savePruned, wrapOn and the size go back into *record and the
// answer is 0; otherwise 101 and *record is as it was.
int runPrefsLogDialog(DLogOptions* record, int kind, host::ui::Window* parent);
