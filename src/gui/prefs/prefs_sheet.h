// DPreferencesDialog: the preferences sheet. It holds the preference pages
// in their tab order (some only on systems that have what they edit),
// drives them through OK, Apply and Cancel, and writes the model through
// the writer on Apply. The pages edit the model in place; OK's writing is
// the entry's (prefs_entry.h).
#pragma once

#include <memory>
#include <vector>

#include "gui/prefs/prefs_ui.h"
#include "host/ui/property_sheet.h"

class DGuiData;
class DGuiDataWriter;

// The pages, by what they edit (the order of the page pointers).
enum class PrefsPage {
  kGeneral,
  kRestore,
  kScheduler,
  kBackup,
  kWebClient,
  kRegional,
  kCommandLine,
  kInclExcl,
  kAuthorization,
  kDiagnostics,
  kTcpip,
  kNamedPipe,
  kUseDirectory,
  kSharedMemory,
  kV6Tcpip,
  kImageSnapshot,
  kPerformance,
  kVmBackup,
  kHsm,
  kCount,
};

// Communication page kinds (commPageKind).
enum : int {
  PREFS_COMM_TCPIP = 0,
  PREFS_COMM_V6TCPIP = 1,
  PREFS_COMM_NAMEDPIPE = 2,
  PREFS_COMM_SHAREDMEM = 3,
  PREFS_COMM_USEDIRECTORY = 4,
};

class DPreferencesDialog : public host::ui::PropertySheet {
 public:
  // Builds every page on model and adds the ones this system shows; the
  // writer (may be null: Apply then writes nothing) is not owned.
  DPreferencesDialog(DGuiData* model, DGuiDataWriter* writer, host::ui::Window* parent);
  ~DPreferencesDialog() override;
  // Adds the pages shown and runs the sheet: host::ui::kIdOk, kIdCancel,
  // or -1 when it cannot be made.
  int run();

  // Writes the model: 0, or 400 after the write-failure box.
  int writeGuiData();
  // Another communication page in place of the one shown (a page of the
  // sheet calls it when the user picks another method). Before the sheet
  // runs the new page takes the tab; while it runs the old page is taken
  // out (its edits not stored) and the new one added last and made active,
  // loading from the model.
  void switchCommPage(int newKind, int oldKind);
  void setSwitchingCommPage(int on) { switchingCommPage_ = on; }
  int switchingCommPage() const { return switchingCommPage_; }
  int commPageKind() const { return commPageKind_; }
  // Makes page the active one unless it is.
  void activatePage(host::ui::PropertyPage* page);

  // The page object of a kind (null when not made), and the pages shown.
  DPrefsPage* pageOf(PrefsPage which) const { return pages_[static_cast<size_t>(which)].get(); }
  const std::vector<DPrefsPage*>& shownPages() const { return shown_; }

  // The captions of the sheet, its buttons and its tabs, once the sheet's
  // window exists (the first page to show calls it).
  void initialiseOnce();

 protected:
  bool onCommand(int id, int code) override;
  bool onClose() override;
  bool defaultKey(const host::ui::KeyPress& key) override;

 private:
  void apply();
  // Cancel's first step: leaving checks no field.
  void clearCheckFlags();
  DPrefsPage* commPage(int kind) const;

  DGuiData* model_;
  DGuiDataWriter* writer_;
  std::unique_ptr<DPrefsPage> pages_[static_cast<size_t>(PrefsPage::kCount)];
  std::vector<DPrefsPage*> shown_;
  int commPageKind_ = PREFS_COMM_TCPIP;
  int switchingCommPage_ = 0;
  bool initialised_ = false;
};
