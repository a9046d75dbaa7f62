// The preferences editor's templates in the language bundle (dialogs/<id>.xrc
// of qsc30<lang>) and the ids of their controls. The numbers are ours, given
// once: a bundle of another language names the same templates and controls
// by them.
#pragma once

namespace prefsres {

// Templates.
enum : int {
  kGeneralPage = 4601,      // the General page
  kPlaceholderPage = 4602,  // a page of the sheet still to be built
  kLogDialog = 4603,        // the log file dialog
  kErrorDialog = 4604,      // one options-file error
};

// The General page.
enum : int {
  kGenNodeLabel = 1001,
  kGenNode = 1002,
  kGenAsNodeLabel = 1003,
  kGenAsNode = 1004,
  kGenTxnLabel = 1005,
  kGenTxn = 1006,
  kGenTxnSpin = 1007,
  kGenTapePrompt = 1008,
  kGenLanFree = 1009,
  kGenTreeView = 1010,
  kGenNtPermissions = 1011,
  kGenRenameLabel = 1012,
  kGenRename = 1013,
  kGenErrorLogLabel = 1014,
  kGenErrorLog = 1015,
  kGenNote = 1016,
};

// The log file dialog.
enum : int {
  kLogFileLabel = 1101,
  kLogFile = 1102,
  kLogBrowse = 1103,
  kLogPrune = 1104,
  kLogRetentionLabel = 1105,
  kLogRetention = 1106,
  kLogRetentionSpin = 1107,
  kLogRetentionUnit = 1108,
  kLogSavePruned = 1109,
  kLogWrap = 1110,
  kLogMaxLabel = 1111,
  kLogMax = 1112,
  kLogMaxSpin = 1113,
  kLogHelp = 1114,
};

// The options-file error dialog.
enum : int {
  kErrTitle = 1201,
  kErrFileLabel = 1202,
  kErrFile = 1203,
  kErrLineNumberLabel = 1204,
  kErrLineNumber = 1205,
  kErrOptionLabel = 1206,
  kErrOption = 1207,
  kErrLineLabel = 1208,
  kErrLine = 1209,
  kErrErrorLabel = 1210,
  kErrError = 1211,
  kErrHelp = 1212,
};

// The OK and Cancel buttons of every dialog.
enum : int { kOk = 1, kCancel = 2 };

// The help topic of a control: its id with the high bit set.
constexpr unsigned helpTopic(int controlId) { return static_cast<unsigned>(controlId) | 0x80000000u; }

}  // namespace prefsres
