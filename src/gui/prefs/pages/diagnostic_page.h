// DPrefsDiagnosticPage: tracing (the trace file and flags, the maximum
// trace size and trace segments) and the directory the client saves its
// crash dumps in. The directory is no option: it is the registry value
// "ClientCrashDumpDir" of SOFTWARE\OZI\QELM\CurrentVersion under the local
// machine, which the crash handler reads; it is written at OK only when it
// changed other than in letter case, or when the registry held it as
// another type than a string (an empty field writes an empty string, the
// value is never deleted).
//
// The sizes keep each other in bounds as they are typed: a maximum above
// 1000 turns segments on at 1000, a segment above 1000 goes back to 1000,
// and leaving either with the segment above the maximum brings message
// 1460 and makes them agree.
#pragma once

#include <string>

#include "gui/prefs/data/gui_data.h"
#include "gui/prefs/prefs_ui.h"

class DPrefsDiagnosticPage : public DPrefsPage {
 public:
  explicit DPrefsDiagnosticPage(DGuiData* model);

  void storeValues() override;

 protected:
  void initPage() override;
  bool onKillActive() override;
  bool onCommand(int id, int code) override;

 private:
  void load();
  void loadDumpDirectory();
  void storeDumpDirectory();
  bool tracingUsable() const;
  void applyTraceRule();
  void applyMaxRule();
  void applySegRule();
  void adjustSizes();
  void compareSizes();
  void focusSelect(int id);
  void browseFile();
  void browseFolder();

  // Whether traceOn was set when the options were loaded.
  bool traceOnLoaded_ = false;
  std::u16string dumpDirLoaded_;
  // The registry held the value with another type than a string.
  bool dumpDirIgnored_ = false;
  std::u16string goodTraceFile_;
  bool adjusting_ = false;
};
