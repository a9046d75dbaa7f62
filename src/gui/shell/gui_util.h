// The small functions every window, page and wizard of the GUI uses:
// window text and state, check boxes and combo boxes, validators of edit
// fields (each shows its error box and answers 0 for a value it refuses),
// the folder and file dialogs, addresses opened in the browser, tokens of
// a text and the comparison of option lists.
//
// GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/string/dstring.h"
#include "common/string/qschar.h"

namespace host::ui {
class Window;
class Control;
class PropertySheet;
}  // namespace host::ui

class DOptList;
struct Sess;
struct optStruct;
struct PolicySetObj;

// The most characters the window-text readers take.
constexpr size_t kGuiWindowTextChars = 8959;
// The paths the browsers give (characters).
constexpr size_t kGuiMaxPath = 260;
constexpr size_t kGuiFileDialogChars = 4223;

// Window text and state (null windows are ignored).
void guiSetWindowText(host::ui::Window* w, const qsChar* text);
void guiSetWindowTextStr(host::ui::Window* w, const DString& text);
// The text of the window's frame (a view's child frame).
void guiSetFrameTitle(host::ui::Window* w, const qsChar* text);
// Copies at most capacity - 1 characters and a terminator; the length.
size_t guiGetWindowText(host::ui::Window* w, qsChar* buffer, size_t capacity);
DString guiGetWindowTextStr(host::ui::Window* w);
void guiEnableWindow(host::ui::Window* w, bool on);
void guiShowWindow(host::ui::Window* w, int showCommand);
// Checked when value is 1, else unchecked.
void guiSetCheck(host::ui::Control* c, int value);
bool guiIsChecked(host::ui::Control* c);

// Combo boxes.
void guiComboReset(host::ui::Control* c);
void guiComboSetCurSel(host::ui::Control* c, int index);
int guiComboGetCurSel(host::ui::Control* c);
// The selected item's text into buffer (capacity characters); its index,
// or -1 with "" when nothing is selected.
int guiComboGetCurText(host::ui::Control* c, qsChar* buffer, size_t capacity);
std::u16string guiComboGetText(host::ui::Control* c, int index);
// A row of a combo's table: the message of its text and its value.
struct GuiComboRow {
  uint32_t msgNum;
  uint16_t value;
};
// Empties the combo, adds each row's text and selects row selection - 1
// (counted from 1).
void guiComboFillMessages(host::ui::Control* c, const GuiComboRow* rows, uint16_t count,
                          uint16_t selection);
// Empties the combo, adds each text and selects index selection.
void guiComboFillList(host::ui::Control* c, const std::vector<DString>& texts, uint16_t selection);
// The text of the sheet's current tab.
void guiSetCurrentTabText(host::ui::PropertySheet* sheet, const qsChar* text);

// Validators: 1 valid, 0 refused (after the error box).
// A signed decimal compared as an unsigned 32-bit number within min..max
// (so -5 is refused for 1..100); an empty field is refused. The range
// message is the box.
int guiValidateIntRange(host::ui::Control* edit, uint32_t min, uint32_t max);
// 1 to 8,959 digits of an unsigned decimal within min..max; the box only
// when show is 1.
int guiValidateUIntRange(host::ui::Control* edit, uint32_t min, uint32_t max, int show);
// A length within min..max, not white space alone.
int guiValidateTextLength(host::ui::Control* edit, size_t min, size_t max);
// Not empty, every character printable and none white space.
int guiIsPrintableName(const qsChar* text);
// A drive ("C:...") or a UNC path ("\\host\share...") the file layer can
// reach: 1; else message 7561 (5169 for a path of neither form or of one
// character) and 0.
int guiValidateDrivePath(const qsChar* path);
// 1 when the file can be opened for appending (created when missing).
int guiCanAppendFile(const qsChar* path);

// The folder dialog: 0 with the path (at most kGuiMaxPath - 1 characters),
// 101 with "" when cancelled.
int guiBrowseForFolder(qsChar* out, const qsChar* title);
// The file dialog (open, or save when open is 0; the file and its folder
// must exist either way): 0 with the path (at most kGuiFileDialogChars
// characters into out), else the dialog's answer (2, cancelled).
int guiFileOpenDialog(qsChar* out, const qsChar* title, int open, const void* unused);
// The language codes of the bundles installed beside the programs.
std::vector<std::string> guiGetInstalledLanguages();

// The next token of a text: white space skipped, the characters up to
// delimiter (or the end) copied into out (at most outChars - 1 and a
// terminator), *pos left behind the delimiter. 1 with a token, 0 at the end.
int guiNextToken(const qsChar** pos, qsChar* out, size_t outChars, qsChar delimiter);

// 1 when the lists differ: b empty never differs; values pair up in order,
// where b's value holds a colon the letter of a's drive ("C:", the next to
// last character) must be b's first (case-blind), otherwise the values
// compare exactly; a "REGISTRY" left over in a does not count.
int guiOptionListDiffers(const DOptList& a, const DOptList& b);

// Opens an address in the browser (http, https, file): 0, or -1.
int guiOpenUrl(const qsChar* url);

// The session's option block, its policy set, and whether it is still
// uninitialised.
optStruct* sessGetOptions(Sess* sess);
PolicySetObj* sessGetPolicySet(Sess* sess);
bool sessIsUninitialised(const Sess* sess);

