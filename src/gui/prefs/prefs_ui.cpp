/*
 * Gives the preference pages and dialogs their common tools: message texts, access to controls by
 * id, checked number fields and the basic behaviour of a page. The control helpers do nothing, or
 * return a neutral value, when the id is not in the window, so callers need not test for it.
 * Conversion and range check share one parser and so read a text alike. DPrefsPage links a page to
 * its sheet, enabling Apply on a change and asking for the captions when shown.
 */
#include "gui/prefs/prefs_ui.h"

#include <cstdarg>

#include "common/nls/msg_box.h"
#include "common/nls/nl_message.h"
#include "common/nls/rc_map.h"
#include "common/util/rc.h"
#include "gui/prefs/prefs_resource_ids.h"
#include "gui/prefs/prefs_sheet.h"
#include "host/ui/application.h"

namespace {

// Accepts the space and the codes from tab to carriage return; other Unicode spaces are not
// skipped.
bool isSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The number the fields read; digits false for a text without digits.
struct Parsed {
  bool digits = false;
  int64_t value = 0;
};
// Reads leading spaces, one optional sign and then digits, and ignores whatever follows: " -12ab"
// gives -12. For "ab" the value is 0 and digits stays false, which tells it from a real "0".
Parsed parse(const std::u16string& text) {
  Parsed p;
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    p.digits = true;
    // Digits stop being added once the value reaches 2^40, so a long text cannot overflow int64_t.
    // The value kept is still far above UINT32_MAX, so the range check refuses it.
    if (p.value < (int64_t{1} << 40)) p.value = p.value * 10 + (text[i] - u'0');
  }
  if (negative) p.value = -p.value;
  return p;
}

}  // namespace

// Copies the message and frees the library's buffer. Trailing newlines are dropped so the text can
// serve as a caption; a null text gives an empty string.
std::u16string prefsText(unsigned msg) {
  qsChar* text = nullptr;
  nlMessageW(&text, msg);
  std::u16string out = text != nullptr ? std::u16string(text) : std::u16string();
  nlFreeW(text);
  while (!out.empty() && out.back() == u'\n') out.pop_back();
  return out;
}

void prefsSetCaption(host::ui::Window& w, int id, unsigned msg) {
  if (host::ui::Window* c = w.item(id)) c->setText(prefsText(msg));
}

void prefsShowRangeError() {
  const std::u16string text = prefsText(static_cast<unsigned>(DccRCMap::ccMap(RC_OPT_INVALID)));
  qsMessageBox(text.c_str(), QS_BOX_ERROR, nullptr);
}

// Does no checking: a text without digits gives 0, "-1" gives 4294967295 and 4294967296 wraps to
// 0. Use prefsInUnsignedRange() first where that matters.
uint32_t prefsParseUnsigned(const std::u16string& text) {
  return static_cast<uint32_t>(parse(text).value);
}

bool prefsInUnsignedRange(const std::u16string& text, uint32_t minimum, uint32_t maximum) {
  const Parsed p = parse(text);
  // The upper limit is tested before the cast, as 4294967297 would otherwise wrap to 1 and could
  // pass.
  if (!p.digits || p.value > static_cast<int64_t>(UINT32_MAX)) return false;
  // Compared as unsigned 32-bit: a negative number is a large one.
  const uint32_t u = static_cast<uint32_t>(p.value);
  return u >= minimum && u <= maximum;
}

void prefsEnable(host::ui::Window& w, std::initializer_list<int> ids, bool on) {
  for (int id : ids)
    if (host::ui::Window* c = w.item(id)) c->enable(on);
}

void prefsShow(host::ui::Window& w, std::initializer_list<int> ids, bool on) {
  for (int id : ids)
    if (host::ui::Window* c = w.item(id)) c->show(on ? host::ui::kSwShow : host::ui::kSwHide);
}

bool prefsIsChecked(host::ui::Window& w, int id) {
  host::ui::Control* c = w.control(id);
  // Only a state of exactly 1 counts as checked; any other state, or a missing control, reads as
  // off.
  return c != nullptr && c->check() == 1;
}

void prefsSetCheck(host::ui::Window& w, int id, bool on) {
  if (host::ui::Control* c = w.control(id)) c->setCheck(on ? 1 : 0);
}

std::u16string prefsFieldText(host::ui::Window& w, int id) {
  constexpr size_t kFieldChars = 8959;
  host::ui::Window* c = w.item(id);
  std::u16string t = c != nullptr ? c->text() : std::u16string();
  // Longer text is cut to the limit without telling the user.
  if (t.size() > kFieldChars) t.resize(kFieldChars);
  return t;
}

void prefsSetText(host::ui::Window& w, int id, std::u16string_view text) {
  if (host::ui::Window* c = w.item(id)) c->setText(text);
}

int prefsCurSel(host::ui::Window& w, int id) {
  host::ui::Control* c = w.control(id);
  return c != nullptr ? c->curSel() : -1;
}

void prefsSetCurSel(host::ui::Window& w, int id, int index) {
  if (host::ui::Control* c = w.control(id)) c->setCurSel(index);
}

void prefsFillList(host::ui::Window& w, int id, std::initializer_list<unsigned> messages) {
  host::ui::Control* c = w.control(id);
  if (c == nullptr) return;
  // Emptied first, so filling the same list again does not double its entries.
  c->resetContent();
  for (unsigned m : messages) c->addString(prefsText(m));
}

namespace {

// Takes over the buffer: it is freed here and the caller must not use it again.
std::u16string taken(qsChar* text) {
  std::u16string out = text != nullptr ? std::u16string(text) : std::u16string();
  nlFreeW(text);
  while (!out.empty() && out.back() == u'\n') out.pop_back();
  return out;
}

}  // namespace

// The arguments are not type-checked, so they must match the inserts of the message in number,
// type and order.
std::u16string prefsFormat(unsigned msg, ...) {
  va_list args;
  va_start(args, msg);
  qsChar* text = nullptr;
  nlvMessageW(msg, &text, args, nullptr);
  va_end(args);
  return taken(text);
}

std::u16string prefsIssue(unsigned msg, ...) {
  va_list args;
  va_start(args, msg);
  qsChar* text = nullptr;
  nlvLogMessageLenW(&text, msg, args);
  va_end(args);
  return taken(text);
}

bool prefsBox(int kind, const std::u16string& text, const qsChar* caption) {
  return qsMessageBox(text.c_str(), kind, caption);
}

// Takes the field's text as good without checking it. It belongs after the field is filled, so
// that check() has a text to put back.
void DPrefsNumberField::settle(host::ui::Window& w) {
  if (host::ui::Window* c = w.item(id_)) good_ = c->text();
}

// With a range of 1 to 10 and "5" as the last good text, "25" brings the error box, then "5"
// returns and the field gets the focus. A missing control passes.
bool DPrefsNumberField::check(host::ui::Window& w) {
  host::ui::Window* c = w.item(id_);
  if (c == nullptr) return true;
  if (prefsInUnsignedRange(c->text(), min_, max_)) {
    good_ = c->text();
    return true;
  }
  prefsShowRangeError();
  c->setText(good_);
  c->setFocus();
  return false;
}

void DPrefsPage::setModified(bool on) {
  modified_ = on;
  // Only switching on touches the button. Switching off leaves it alone, since another page may
  // still have changes.
  if (on && sheet() != nullptr)
    if (host::ui::Window* apply = sheet()->item(host::ui::kIdApplyNow)) apply->enable(true);
}

bool DPrefsPage::getHelpId(int controlId, unsigned* topic) const {
  auto it = help_.find(controlId);
  if (it == help_.end()) return false;
  *topic = it->second;
  return true;
}

void DPrefsPage::onInitPage() {
  // Set before initPage(), so code that runs during the filling already sees the page as created.
  created_ = true;
  initPage();
}

bool DPrefsPage::onSetActive() {
  // Called at each activation; the sheet's own flag makes the later calls do nothing.
  if (auto* s = dynamic_cast<DPreferencesDialog*>(sheet())) s->initialiseOnce();
  return true;
}

// The sheet's Apply button calls storeValues() directly, so the field checks are turned off here
// but not by Apply.
bool DPrefsPage::onApply() {
  storeValues();
  checkOnLeaving_ = false;
  return true;
}

bool DPrefsPage::onHelp(int controlId) {
  unsigned topic = 0;
  // A control without a topic is reported as not handled, and no help is opened.
  if (!getHelpId(controlId, &topic)) return false;
  if (host::ui::Application* a = host::ui::app()) a->winHelp(topic, host::ui::kHelpContext);
  bringToTop();
  return true;
}

DPrefsPlaceholderPage::DPrefsPlaceholderPage(DGuiData* model, unsigned tabTitle)
    : DPrefsPage(prefsres::kPlaceholderPage, model, tabTitle) {}
