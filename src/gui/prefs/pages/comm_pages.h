// The communication pages: how the client reaches its server. The sheet
// shows one, the page of the method in force (TCP/IP, TCP/IP version 6,
// named pipe, shared memory, or the server looked up in the directory);
// choosing another method on it puts that method's page in its place, and
// the edits of the page taken out are not stored.
//
// Every page has the method list and the two restart settings; each adds
// its method's own. The TCP/IP pages check the field edited last as they
// are left; the others check a field only as it loses the focus.
#pragma once

#include "gui/prefs/data/gui_data.h"
#include "gui/prefs/prefs_field_check.h"
#include "gui/prefs/prefs_ui.h"

// Whether the directory lookup can run, and the lookup itself: the servers
// the directory publishes for a communication kind, the chosen one's name,
// address (or pipe name) and port in out[3]. 0 when chosen, 101 when
// cancelled, another code when the lookup cannot run.
int prefsDirectoryAvailable();
int prefsRunDirectoryDialog(int commKind, std::u16string out[3], host::ui::Window* parent);

class DPrefsCommPage : public DPrefsPage {
 public:
  // kind: PREFS_COMM_* (prefs_sheet.h).
  DPrefsCommPage(DGuiData* model, int kind);

  int kind() const { return kind_; }
  int chosenKind() const { return chosen_; }

  void storeValues() override;

 protected:
  void initPage() override;
  bool onKillActive() override;
  bool onCommand(int id, int code) override;

 private:
  bool tcp() const;
  void fillMethodList();
  void load();
  void applyEnablingRules();
  void chooseMethod();
  void lookUp();

  int kind_;
  int chosen_;
  // The method list's entries: the page kind of each.
  int listed_[5] = {0, 0, 0, 0, 0};
  int listedCount_ = 0;
  DPrefsFieldChecks checks_;
};

class DPrefsTcpipPage : public DPrefsCommPage {
 public:
  explicit DPrefsTcpipPage(DGuiData* model);
};
class DPrefsV6TcpipPage : public DPrefsCommPage {
 public:
  explicit DPrefsV6TcpipPage(DGuiData* model);
};
class DPrefsNamedPipePage : public DPrefsCommPage {
 public:
  explicit DPrefsNamedPipePage(DGuiData* model);
};
class DPrefsShMemPage : public DPrefsCommPage {
 public:
  explicit DPrefsShMemPage(DGuiData* model);
};
class DPrefsUseDirectoryPage : public DPrefsCommPage {
 public:
  explicit DPrefsUseDirectoryPage(DGuiData* model);
};
