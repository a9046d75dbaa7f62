// DPrefsImageSnapshotPage: image backup and snapshot-based backup: the gap
// size of images in its unit, the snapshot providers of images and file
// systems, the snapshot cache, the file-system idle wait (with a minimum)
// and its retries, and the commands run before and after a snapshot.
//
// Fields are checked as they lose the focus (by the page's flag), the one
// edited last as the page is left, and every one again at OK: what OK
// stores is never a value a check would refuse.
#pragma once

#include <map>
#include <string>

#include "gui/prefs/data/gui_data.h"
#include "gui/prefs/prefs_ui.h"

class DPrefsImageSnapshotPage : public DPrefsPage {
 public:
  explicit DPrefsImageSnapshotPage(DGuiData* model);
  void storeValues() override;

 protected:
  void initPage() override;
  bool onKillActive() override;
  bool onApply() override;
  bool onCommand(int id, int code) override;

 private:
  bool checkItem(int id, bool message);
  bool checkWaits(bool minimum);
  bool refuse(int id, bool rangeMessage);
  void applyCommandRules();

  int providerImage_ = 0;
  int providerFs_ = 0;
  int lastEdited_ = 0;
  std::map<int, std::u16string> good_;
  std::map<int, int> goodUnit_;
};
