// DPreferencesError: one options-file error (the file, the line number, the
// line, the option and the error) in a dialog of read-only fields.
#pragma once

#include <string>

#include "common/string/qschar.h"
#include "host/ui/dialog.h"

struct optErrObj;

class DPreferencesError : public host::ui::Dialog {
 public:
  DPreferencesError(std::u16string fileName, std::u16string lineNumber, std::u16string lineText,
                    std::u16string option, std::u16string error, host::ui::Window* parent);

 protected:
  bool onInitDialog() override;
  bool onCommand(int id, int code) override;

 private:
  std::u16string fileName_, lineNumber_, lineText_, option_, error_;
};

// Shows the dialog with the five texts (null: empty) and answers 0 when it
// was closed with OK, 101 otherwise. The GUI's start-up shows the errors of
// its options file with it (the message's text as the error).
int runPreferencesErrorDialog(const qsChar* fileName, const qsChar* option, const qsChar* lineText,
                              const qsChar* error, const qsChar* lineNumber);
// The error an option error object holds: its file, option and line, the
// code and the line number as decimal text. 0.
int showOptionErrorDialog(const optErrObj* err);
