// DPrefsBackupPage: the backup options (compression, the registry, DFS
// mount points, last-access dates, archive attributes, retries, the
// incremental threshold, subfile backup and its cache) and the two backup
// domains, DOMAIN and DOMAIN.IMAGE, edited as a selection of the machine's
// file systems.
//
// The list shows one domain kind at a time; choosing the other stores the
// selection into the kind left. An empty backup selection without the
// all-local box falls back to ALL-LOCAL with message 24297. Cancelling the
// sheet discards every kind stored.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gui/prefs/data/gui_data.h"
#include "gui/prefs/prefs_field_check.h"
#include "gui/prefs/prefs_ui.h"

// How the page lists the machine's file systems (guiBuildFileSpaceList by
// default; tests give their own).
using PrefsFileSpaceLister = std::function<int(DOptList* list, uint16_t kinds)>;

// The domain entry an item of the list stands for: a share item in double
// quotes, a UNC name whole in double quotes, the system-state name as it
// is, else the item's first word. systemStateName is the platform's.
std::u16string prefsDomainEntry(const std::u16string& item, const std::u16string& systemStateName);

class DPrefsBackupPage : public DPrefsPage {
 public:
  enum DomainKind { kBackupDomain = 0, kImageDomain = 1 };

  explicit DPrefsBackupPage(DGuiData* model);

  void setFileSpaceLister(PrefsFileSpaceLister lister) { lister_ = std::move(lister); }
  int shownKind() const { return kind_; }

  void storeValues() override;

 protected:
  void initPage() override;
  bool onKillActive() override;
  bool onCommand(int id, int code) override;
  void onNotify(host::ui::Notification& n) override;

 private:
  void load();
  void applyEnablingRules();
  void applyCompressionRule();
  void applySubfileRule();
  void fillList();
  void applyDomain();
  void syncAllLocal();
  void selectLocal(bool on);
  void fallBackToAllLocal();
  void storeSelection(int kind, bool confirming);
  void chooseKind(int kind);
  void browse();

  bool containsLocal(const std::u16string& item) const;
  std::vector<std::u16string> items();
  bool isSelected(int index);
  void select(int index, bool on);

  PrefsFileSpaceLister lister_;
  DPrefsFieldChecks checks_;
  int kind_ = kBackupDomain;
};
