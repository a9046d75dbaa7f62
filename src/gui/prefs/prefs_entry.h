// The preferences editor's entry: opens the options files through the
// writer, loads the option model, offers to repair an options file the
// client refuses, runs the sheet on the model and writes it on OK.
//
// The messages are boxes of the message repository's texts (qsMessageBox):
// information (kind 3), yes/no questions (kind 4) and the write failure as
// an error (kind 1). The sheet is the caller's (prefs_sheet.h in the GUI,
// a script in tests): it edits the model and writes on Apply through
// prefsWriteGuiData.
#pragma once

#include "gui/prefs/data/gui_data.h"
#include "gui/prefs/data/gui_data_writer.h"

struct optStruct;
class DPrefsAppState;

// Runs the preferences sheet. runSheet answers 1 when the user confirmed
// (the sheet's pages stored their values into model), 0 when cancelled.
class DPrefsSheetHost {
 public:
  virtual ~DPrefsSheetHost() = default;
  virtual int runSheet(DGuiData& model, DGuiDataWriter& writer) = 0;
};

// Writes the model; 0, or 400 after the error box of that code.
int prefsWriteGuiData(DGuiDataWriter& writer, DGuiData& model);

// The entry: the files of options (with the system options file when
// useSystemFile), the sheet from sheetHost, the application state for the
// session (may be null). 0 after OK and a write, 400 after OK and a failed
// write, 101 after Cancel (or a repaired file the client refuses for
// another reason), 102 without memory, 984 (RC_PREFS_FILE_ERROR) when an
// options-file error was told and the sheet not run, 985
// (RC_PREFS_NOT_WRITABLE) when the files cannot be opened or written.
int prefsRunEditor(int useSystemFile, optStruct* options, DPrefsSheetHost& sheetHost,
                   DPrefsAppState* app);
