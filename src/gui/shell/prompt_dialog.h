// The base of the operation prompts (operation_prompts.h): a template's
// dialog whose heading shows in the application's bold font, whose help
// button asks for its fixed topic, and whose F1 looks the focused control
// up in its context-help table. The template and control ids are the
// prompts' own (below).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/string/qschar.h"
#include "gui/shell/context_help.h"
#include "gui/shell/dialog_base.h"

namespace promptres {
enum : int {
  kFileExistsDialog = 216,
  kFeHeading = 1497, kFeNameLabel = 1498, kFeName = 1499, kFeDirLabel = 1500, kFeDir = 1501,
  kFeFirstGroup = 1502, kFeSecondGroup = 1503, kFeFirstDateLabel = 1504, kFeFirstDate = 1505,
  kFeFirstSizeLabel = 1506, kFeFirstSize = 1507, kFeSecondDateLabel = 1508, kFeSecondDate = 1509,
  kFeSecondSizeLabel = 1510, kFeSecondSize = 1511, kFeReplace = 1513, kFeSkip = 1514,
  kFeSecondPathLabel = 1516, kFeSecondPath = 1517, kFeCancel = 1555, kFeHelp = 1836, kFeForAll = 1881,

  kEncryptDialog = 3184,
  kEkRepetition = 2483, kEkKeyLabel = 2484, kEkKey = 2486, kEkRepetitionLabel = 2487, kEkHeading = 2488,
  kEkHelp = 2497, kEkSkip = 2618, kEkSkipForAll = 2619, kEkObjectLabel = 2620, kEkObject = 2621,

  kMountDialog = 3007,
  kMpObject = 1442, kMpHeading = 1817, kMpObjectLabel = 1818, kMpVolume = 1819, kMpVolumeLabel = 1820,
  kMpDevice = 1821, kMpDeviceLabel = 1822, kMpFirstChoice = 1823, kMpLastChoice = 1828, kMpContinue = 1583,
  kMpHelp = 1829,

  kBackupSetLocationDialog = 3147,
  kBsOk = 2324, kBsCancel = 2325, kBsHelp = 2326, kBsHeading = 2328, kBsPath = 2331, kBsBrowse = 2333,
  kBsReason = 2341, kBsKind = 2446,

  kAsrDisketteDialog = 3298,
  kAdText = 2737, kAdCreate = 2738, kAdDrives = 2741, kAdCancel = 2742,

  kFsRenameDialog = 3188,
  kFrHelp = 2506, kFrChoice2 = 2509, kFrChoice3 = 2510, kFrChoice4 = 2511, kFrChoice1 = 2514,
  kFrChoice0 = 2515, kFrContinue = 2516, kFrText = 2518, kFrHeading = 2519, kFrGroup = 2522,

  kRestartableDialog = 3057,
  kRrHeading = 1755, kRrText = 1756, kRrRestart = 1757, kRrClose = 1798, kRrList = 1799, kRrHelp = 1845,
  kRrCancelRestore = 1866,
};
}  // namespace promptres

class DPromptDialog : public DDialog {
 public:
  // heading 0: none; helpButton 0: none.
  DPromptDialog(int templateId, int heading, int helpButton, uint32_t helpTopic);

 protected:
  // The controls exist and the heading is bold: the dialog's own filling.
  virtual void fill() {}
  bool onInitDialog() override;
  bool onCommand(int id, int code) override;
  bool onHelp(int controlId) override;
  void onDestroy() override;
  // Ends a radio group's dialog with the index of the checked button of
  // ids (0 when none is).
  int checkedIndex(const int* ids, int count) const;
  // The label's text from a message without inserts.
  void setLabel(int id, unsigned msg);

  DIfcContextHelp help_;

 private:
  int heading_;
  int helpButton_;
  uint32_t helpTopic_;
};

// The repository's text of a message without inserts ("" when none).
std::u16string promptText(unsigned msg);
// Every message the prompts, their templates, the status output and the
// month names show (the messages of return codes aside).
const std::vector<unsigned>& guiPromptMessages();
