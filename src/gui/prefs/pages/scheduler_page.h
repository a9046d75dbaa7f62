// DPrefsSchedulerPage: how the client scheduler works (polling or prompted,
// the polling period, the address and port a prompted client listens on,
// session initiation, the retries of a scheduled event), the schedule log
// (through the log file dialog) and the commands run before and after a
// schedule (through DPrefsScheduleCmdDialog). Both dialogs edit the page's
// copies, which reach the model only when the page stores its values.
#pragma once

#include <string>

#include "gui/prefs/data/gui_data.h"
#include "gui/prefs/prefs_field_check.h"
#include "gui/prefs/prefs_ui.h"
#include "host/ui/dialog.h"

// A command as the options keep it: a text holding a blank goes in double
// quotes (DOptString::quoteIfBlank), unless its first word names an
// existing file: that is a program with its arguments, which quotes would
// make one name.
void prefsQuoteCommand(DOptString* command);

class DPrefsSchedulerPage : public DPrefsPage {
 public:
  explicit DPrefsSchedulerPage(DGuiData* model);

  const DSchedCmdOptions& commands() const { return cmd_; }
  const DLogOptions& scheduleLog() const { return log_; }

  void storeValues() override;

 protected:
  void initPage() override;
  bool onKillActive() override;
  bool onApply() override;
  bool onCommand(int id, int code) override;

 private:
  void load();
  void applyModeRule();

  DLogOptions log_;
  DSchedCmdOptions cmd_;
  DPrefsFieldChecks checks_;
};

// The schedule command dialog on its own copy of the record.
class DPrefsScheduleCmdDialog : public host::ui::Dialog {
 public:
  DPrefsScheduleCmdDialog(const DSchedCmdOptions& record, host::ui::Window* parent);
  const DSchedCmdOptions& record() const { return record_; }

 protected:
  bool onInitDialog() override;
  void onOK() override;
  bool onCommand(int id, int code) override;
  bool onHelp(int controlId) override;

 private:
  void applyRule(bool pre);

  DSchedCmdOptions record_;
};

// Runs the dialog on a copy of *record: 0 and the copy back in *record on
// OK, else 101 with *record untouched.
int runPrefsScheduleCmdDialog(DSchedCmdOptions* record, host::ui::Window* parent);
