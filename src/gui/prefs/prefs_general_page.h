// DPrefsGeneralPage: the sheet's first page. The node name and the name of
// the node the client acts as, the transaction byte limit, the tape prompt,
// LAN-free data movement, the tree view after a backup, the backup of NT
// permissions (the box shows the opposite of SKIPNTPERMISSIONS), the rule
// for renaming file spaces, and the error log through the log file dialog
// (on a copy of the model's record until the sheet is confirmed).
#pragma once

#include "gui/prefs/data/gui_data.h"
#include "gui/prefs/prefs_ui.h"

class DPrefsGeneralPage : public DPrefsPage {
 public:
  explicit DPrefsGeneralPage(DGuiData* model);

  // The page's copy of the error log's record.
  const DLogOptions& errorLog() const { return log_; }

  void storeValues() override;

 protected:
  void initPage() override;
  bool onKillActive() override;
  bool onCommand(int id, int code) override;

 private:
  void load();
  void applyEnablingRules();
  // The transaction limit's check; false keeps the user on the page.
  bool checkTxnLimit();
  void runLogDialog();

  DLogOptions log_;
  int rename_ = 0;
  DPrefsNumberField txn_;
};
