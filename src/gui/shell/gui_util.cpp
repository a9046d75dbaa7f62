/*
 * Wraps the toolkit's windows and controls in functions that take a null control: setters then do
 * nothing, readers answer "" or -1. The number validators read the field through editText, turn it
 * into UTF-8, check its digits and range, and raise the box of guiShowRangeError on a refusal. The
 * path checks first map the client's name to a Linux path through the volumes and only then ask
 * the file system. Texts copied into a caller's buffer are cut to fit and always terminated.
 */
#include "gui/shell/gui_util.h"

#include <sys/stat.h>
#include <unicode/uchar.h>

#include <cstdlib>
#include <cstring>

#include "common/nls/msg_box.h"
#include "common/nls/nl_message.h"
#include "common/string/str_funcs.h"
#include "gui/prefs/data/gui_opt_values.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/gui_msg_numbers.h"
#include "host/crash_signals.h"
#include "host/file_system.h"
#include "host/ui/bundle.h"
#include "host/ui/common_dialogs.h"
#include "host/ui/controls.h"
#include "host/ui/frame.h"
#include "host/ui/property_sheet.h"
#include "host/ui/url_open.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "session/core/sess.h"

using host::ui::Control;
using host::ui::Window;

void guiSetWindowText(Window* w, const qsChar* text) {
  if (w != nullptr) w->setText(text != nullptr ? text : u"");
}

void guiSetWindowTextStr(Window* w, const DString& text) { guiSetWindowText(w, text.wideStr()); }

// Walks upwards from the parent, so a frame passed as w is not retitled itself. The nearest frame
// above takes the title; with none there, nothing happens.
void guiSetFrameTitle(Window* w, const qsChar* text) {
  for (Window* p = w != nullptr ? w->parent() : nullptr; p != nullptr; p = p->parent()) {
    if (auto* f = dynamic_cast<host::ui::FrameWindow*>(p)) {
      f->setTitle(text != nullptr ? text : u"");
      return;
    }
  }
}

size_t guiGetWindowText(Window* w, qsChar* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  std::u16string t = w != nullptr ? w->text() : std::u16string();
  // One place is kept for the terminator: capacity 5 turns "abcdefg" into "abcd" and answers 4.
  size_t n = t.size() < capacity - 1 ? t.size() : capacity - 1;
  t.copy(buffer, n);
  buffer[n] = 0;
  return n;
}

DString guiGetWindowTextStr(Window* w) {
  std::u16string t = w != nullptr ? w->text() : std::u16string();
  if (t.size() > kGuiWindowTextChars) t.resize(kGuiWindowTextChars);
  return DString(t.c_str());
}

void guiEnableWindow(Window* w, bool on) {
  if (w != nullptr) w->enable(on);
}

void guiShowWindow(Window* w, int showCommand) {
  if (w != nullptr) w->show(showCommand);
}

void guiSetCheck(Control* c, int value) {
  // Values other than 1 uncheck the box, 2 included, so no third state can be set from here.
  if (c != nullptr) c->setCheck(value == 1 ? 1 : 0);
}

bool guiIsChecked(Control* c) { return c != nullptr && c->check() == 1; }

void guiComboReset(Control* c) {
  if (c != nullptr) c->resetContent();
}

void guiComboSetCurSel(Control* c, int index) {
  if (c != nullptr) c->setCurSel(index);
}

int guiComboGetCurSel(Control* c) { return c != nullptr ? c->curSel() : -1; }

int guiComboGetCurText(Control* c, qsChar* buffer, size_t capacity) {
  int sel = guiComboGetCurSel(c);
  // A null combo has already answered -1 above, so c is used only when it is there.
  std::u16string t = sel >= 0 ? c->stringAt(sel) : std::u16string();
  if (buffer != nullptr && capacity > 0) {
    size_t n = t.size() < capacity - 1 ? t.size() : capacity - 1;
    t.copy(buffer, n);
    buffer[n] = 0;
  }
  return sel;
}

std::u16string guiComboGetText(Control* c, int index) {
  return c != nullptr ? c->stringAt(index) : std::u16string();
}

void guiComboFillMessages(Control* c, const GuiComboRow* rows, uint16_t count,
                          uint16_t selection) {
  if (c == nullptr) return;
  c->resetContent();
  // guiGetMessage reuses its buffer on each turn, so the combo must have taken one row's text
  // before the next is fetched.
  for (uint16_t i = 0; i < count; ++i) c->addString(guiGetMessage(rows[i].msgNum));
  // Row 3 selects index 2; a selection of 0 becomes -1, the index guiComboGetCurSel gives for
  // none.
  c->setCurSel(static_cast<int>(selection) - 1);
}

void guiComboFillList(Control* c, const std::vector<DString>& texts, uint16_t selection) {
  if (c == nullptr) return;
  c->resetContent();
  for (const DString& t : texts) c->addString(t.wideStr());
  // Here selection is the index itself, counted from 0, unlike in guiComboFillMessages.
  c->setCurSel(selection);
}

void guiSetCurrentTabText(host::ui::PropertySheet* sheet, const qsChar* text) {
  if (sheet != nullptr) sheet->setTabText(sheet->activeIndex(), text != nullptr ? text : u"");
}

namespace {

std::u16string editText(Control* edit) {
  std::u16string t = edit != nullptr ? edit->text() : std::u16string();
  // The validators see only what is left after this cut.
  if (t.size() > kGuiWindowTextChars) t.resize(kGuiWindowTextChars);
  return t;
}

bool allDigits(const std::string& s, size_t from) {
  // At least one digit is required, which is what refuses a lone "-" in readSigned.
  if (from >= s.size()) return false;
  for (size_t i = from; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The number a signed decimal text stands for, as an unsigned 32-bit word.
bool readSigned(const std::string& s, uint32_t* out) {
  size_t at = 0;
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
  bool negative = at < s.size() && s[at] == '-';
  if (at < s.size() && (s[at] == '-' || s[at] == '+')) ++at;
  if (!allDigits(s, at)) return false;
  // Only the low 32 bits are kept at each step, so v cannot overflow however long the text is. A
  // minus sign then wraps: -5 becomes 4294967291, above a maximum such as 100.
  uint64_t v = 0;
  for (size_t i = at; i < s.size(); ++i) v = (v * 10 + static_cast<unsigned>(s[i] - '0')) & 0xFFFFFFFFull;
  *out = static_cast<uint32_t>(negative ? (0u - v) : v);
  return true;
}

}  // namespace

int guiValidateIntRange(Control* edit, uint32_t min, uint32_t max) {
  std::string t = host::toUtf8(editText(edit));
  uint32_t v = 0;
  // Blanks before the number are skipped by readSigned but those behind it are not digits: " 7"
  // can pass, "7 " is refused.
  if (t.empty() || !readSigned(t, &v) || v < min || v > max) {
    guiShowRangeError(min, max);
    return 0;
  }
  return 1;
}

int guiValidateUIntRange(Control* edit, uint32_t min, uint32_t max, int show) {
  std::string t = host::toUtf8(editText(edit));
  // Digits alone count here, so a sign or a blank is refused, unlike in guiValidateIntRange.
  bool ok = !t.empty() && t.size() <= kGuiWindowTextChars && allDigits(t, 0);
  uint64_t v = 0;
  for (size_t i = 0; ok && i < t.size(); ++i) {
    v = v * 10 + static_cast<unsigned>(t[i] - '0');
    // Clearing ok also ends the loop, so v stops growing long before 64 bits are full. 4294967296
    // is refused here rather than wrapped to 0.
    if (v > 0xFFFFFFFFull) ok = false;
  }
  if (ok && (v < min || v > max)) ok = false;
  if (!ok && show == 1) guiShowRangeError(min, max);
  return ok ? 1 : 0;
}

int guiValidateTextLength(Control* edit, size_t min, size_t max) {
  std::u16string t = editText(edit);
  bool blank = true;
  for (char16_t c : t)
    if (!u_isUWhiteSpace(c)) blank = false;
  // An empty text leaves blank true, so the white-space test asks for a text first. With a range
  // of 0 to 10, "" passes and two spaces are refused.
  if (t.size() < min || t.size() > max || (!t.empty() && blank) || (t.empty() && min > 0)) {
    guiShowRangeError(static_cast<long>(min), static_cast<long>(max));
    return 0;
  }
  return 1;
}

int guiIsPrintableName(const qsChar* text) {
  if (text == nullptr || text[0] == 0) return 0;
  for (const qsChar* p = text; *p != 0; ++p)
    if (!u_isprint(*p) || u_isUWhiteSpace(*p)) return 0;
  return 1;
}

namespace {

// Whether the client name (a drive's root, a share) stands for a directory
// that can be read.
bool reachable(std::u16string_view name) {
  // The name must map to a Linux path and that path must be a directory; an ordinary file of the
  // same name does not count.
  std::string linux;
  if (host::volumes().toLinux(name, &linux) != 0) return false;
  struct stat st {};
  return host::fileSystem().stat(linux, &st) == 0 && S_ISDIR(st.st_mode);
}

void tell(unsigned msgNum, const std::u16string& insert) {
  qsChar* text = nullptr;
  // An empty insert means the message takes none, so it is fetched without an argument.
  if (insert.empty()) nlMessageW(&text, msgNum);
  else nlMessageW(&text, msgNum, insert.c_str());
  if (text != nullptr) qsMessageBox(text, QS_BOX_ERROR, nullptr);
  nlFreeW(text);
}

}  // namespace

int guiValidateDrivePath(const qsChar* path) {
  std::u16string p = path != nullptr ? path : u"";
  // Two characters are the least either form needs, and the test makes reading p[1] below
  // meaningful.
  if (p.size() <= 1) {
    tell(MSG_GUI_NO_PATH, u"");
    return 0;
  }
  if (p[1] == u':') {
    // Only the drive's root is tested, not the rest of the path: "c:\data" asks for "c:\" and a
    // failure names "c:".
    std::u16string root = p.substr(0, 2) + u"\\";
    if (reachable(root)) return 1;
    tell(MSG_GUI_UNREACHABLE, p.substr(0, 2));
    return 0;
  }
  if (p.compare(0, 2, u"\\\\") == 0) {
    // The share: \\host\share (what follows is the path within it).
    size_t host = p.find(u'\\', 2);
    size_t share = host == std::u16string::npos ? host : p.find(u'\\', host + 1);
    // "\\host\share\dir" is cut at the backslash after the share and tests "\\host\share". With no
    // such backslash the whole text is tested.
    std::u16string top = share == std::u16string::npos ? p : p.substr(0, share);
    if (reachable(top)) return 1;
    tell(MSG_GUI_UNREACHABLE, p);
    return 0;
  }
  tell(MSG_GUI_NO_PATH, u"");
  return 0;
}

int guiCanAppendFile(const qsChar* path) {
  if (path == nullptr || path[0] == 0) return 0;
  std::u16string name = path;
  std::string linux;
  // A name that starts with a slash is taken as a Linux path already; others go through the
  // volumes.
  if (name[0] == u'/') linux = host::toUtf8(name);
  else if (host::volumes().toLinux(name, &linux) != 0) return 0;
  std::unique_ptr<host::File> f;
  // The test really opens the file, so a missing one is created and stays behind, empty, with
  // access for its owner only. Append mode leaves existing content alone.
  if (host::fileSystem().open(linux, host::kOpenWrite | host::kOpenCreate | host::kOpenAppend,
                              0600, &f) != 0)
    return 0;
  f.reset();
  return 1;
}

int guiBrowseForFolder(qsChar* out, const qsChar* title) {
  if (out == nullptr) return 102;
  out[0] = 0;
  std::u16string path;
  if (!host::ui::folderDialog(title != nullptr ? title : u"", &path)) return 101;
  // kGuiMaxPath counts the terminator, so out needs 260 places and the path gets at most 259.
  size_t n = path.size() < kGuiMaxPath - 1 ? path.size() : kGuiMaxPath - 1;
  path.copy(out, n);
  out[n] = 0;
  return 0;
}

int guiFileOpenDialog(qsChar* out, const qsChar* title, int open, const void*) {
  if (out == nullptr) return 102;
  host::ui::FileDialogRequest request;
  request.open = open != 0;
  request.title = title != nullptr ? title : u"";
  request.mustExist = true;
  std::u16string path;
  if (!host::ui::fileDialog(request, &path)) return host::ui::kIdCancel;
  // kGuiFileDialogChars does not count the terminator, so out must have room for 4,224 characters,
  // one more than the constant.
  size_t n = path.size() < kGuiFileDialogChars ? path.size() : kGuiFileDialogChars;
  path.copy(out, n);
  out[n] = 0;
  return 0;
}

std::vector<std::string> guiGetInstalledLanguages() {
  char dir[4096];
  uint32_t err = 0;
  // When the program directory cannot be found, the answer is an empty list, the same as for no
  // bundles.
  if (host::programDirectory(dir, sizeof dir, &err) == 0) return {};
  return host::ui::Bundle::installedCodes(dir);
}

// Called in a loop until it answers 0, with *pos carrying the place between calls. " a b,,c" split
// at commas gives "a b", then "" (still answered with 1), then "c", then 0. White space is dropped
// only in front of a token.
int guiNextToken(const qsChar** pos, qsChar* out, size_t outChars, qsChar delimiter) {
  if (pos == nullptr || *pos == nullptr || out == nullptr || outChars == 0) return 0;
  const qsChar* p = *pos;
  while (*p != 0 && u_isUWhiteSpace(*p)) ++p;
  if (*p == 0) {
    *pos = p;
    out[0] = 0;
    return 0;
  }
  size_t n = 0;
  while (*p != 0 && *p != delimiter) {
    // Characters that do not fit are dropped but still passed over, so the next call starts at the
    // next token and not in the middle of this one.
    if (n + 1 < outChars) out[n++] = *p;
    ++p;
  }
  out[n] = 0;
  *pos = *p == delimiter ? p + 1 : p;
  return 1;
}

int guiOptionListDiffers(const DOptList& a, const DOptList& b) {
  const auto& la = a.items();
  const auto& lb = b.items();
  // The comparison is one-sided: an empty b matches whatever a holds, but an empty a differs from
  // a b with values.
  if (lb.isEmpty()) return 0;
  auto ia = la.begin();
  auto ib = lb.begin();
  for (; ia != la.end() && ib != lb.end(); ++ia, ++ib) {
    std::u16string va = ia->wideStr(), vb = ib->wideStr();
    // Only the first 255 characters of each value take part in the comparison.
    if (va.size() > 255) va.resize(255);
    if (vb.size() > 255) vb.resize(255);
    if (vb.find(u':') != std::u16string::npos) {
      // A drive ("C:") stands for a path of it ("c:\data").
      if (va.size() < 2 || vb.empty()) return 1;
      // For "C:" the next to last character is "C", which matches the "c" of "c:\data"; the rest
      // of b's path is not looked at.
      if (u_toupper(va[va.size() - 2]) != u_toupper(vb[0])) return 1;
    } else if (va != vb) {
      return 1;
    }
  }
  // One leftover of exactly this spelling is stepped over; anything further in a, or left in b,
  // makes the lists differ.
  if (ia != la.end() && std::u16string(ia->wideStr()) == u"REGISTRY") ++ia;
  return ia == la.end() && ib == lb.end() ? 0 : 1;
}

int guiOpenUrl(const qsChar* url) { return host::ui::openUrl(url != nullptr ? url : u""); }

optStruct* sessGetOptions(Sess* sess) { return sess != nullptr ? sess->options : nullptr; }
PolicySetObj* sessGetPolicySet(Sess* sess) { return sess != nullptr ? sess->policySet : nullptr; }
// No session at all counts as uninitialised too, so the question may be asked before one exists.
bool sessIsUninitialised(const Sess* sess) { return sess == nullptr || sess->state == sUninit; }

