/*
 * Gives prefsRunEditor a host object that lives on the stack for the length of the call; the host
 * builds the sheet and turns its OK into 1 and any other result into 0.
 */
#include "gui/prefs/run_preferences.h"

#include "gui/prefs/prefs_entry.h"
#include "gui/prefs/prefs_sheet.h"

namespace {

// The sheet of the GUI: OK when the user confirmed.
class SheetHost : public DPrefsSheetHost {
 public:
  explicit SheetHost(host::ui::Window* parent) : parent_(parent) {}
  int runSheet(DGuiData& model, DGuiDataWriter& writer) override {
    DPreferencesDialog sheet(&model, &writer, parent_);
    return sheet.run() == host::ui::kIdOk ? 1 : 0;
  }

 private:
  host::ui::Window* parent_;
};

}  // namespace

int runPreferences(int useSystemFile, optStruct* options, host::ui::Window* parent, DPrefsAppState* app) {
  SheetHost host(parent);
  return prefsRunEditor(useSystemFile, options, host, app);
}
