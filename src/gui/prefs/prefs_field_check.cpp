/*
 * Builds check functions for numbers, lengths and paths, and runs them on a page's fields.
 * DPrefsFieldChecks keeps the checks and the last good text of each registered field; settle and a
 * passed check renew that text, and refuse puts it back. lostFocus and leaving share the page's
 * flag and lastEdited_, and both end in check. Settle the fields once the page has loaded them, or
 * the first refusal restores an empty text.
 */
#include "gui/prefs/prefs_field_check.h"

#include "common/nls/msg_box.h"
#include "gui/prefs/prefs_sheet.h"
#include "host/utf.h"
#include "host/volume_info.h"
#include "host/volumes.h"

namespace {

bool isBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

PrefsCheck prefsIntRange(uint32_t minimum, uint32_t maximum) {
  return [minimum, maximum](const std::u16string& text) {
    if (prefsInUnsignedRange(text, minimum, maximum)) return true;
    prefsShowRangeError();
    return false;
  };
}

bool prefsReadUInt(const std::u16string& text, uint64_t* value) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
    v = v * 10 + static_cast<uint64_t>(text[i] - u'0');
    // Tested after each digit, so v never passes 42949672959 and cannot overflow 64 bits. With
    // 4294967296 the last digit makes v one more than UINT32_MAX, and the text is refused.
    if (v > UINT32_MAX) return false;
  }
  while (i < text.size() && isBlank(text[i])) ++i;
  // Refuses a text without digits or with something after the number: "12 34" stops at the 3, "-5"
  // at its sign. *value is then left as it was.
  if (digits == 0 || i != text.size()) return false;
  *value = v;
  return true;
}

PrefsCheck prefsUIntRange(uint32_t minimum, uint32_t maximum, bool show) {
  return [minimum, maximum, show](const std::u16string& text) {
    uint64_t v = 0;
    if (prefsReadUInt(text, &v) && v >= minimum && v <= maximum) return true;
    if (show) prefsShowRangeError();
    return false;
  };
}

PrefsCheck prefsTextLength(size_t minimum, size_t maximum) {
  return [minimum, maximum](const std::u16string& text) {
    // The length counts blanks too: with a minimum of 1, three spaces are long enough but still
    // fail as blank.
    bool blank = true;
    for (char16_t c : text)
      if (!isBlank(c)) blank = false;
    if (text.size() >= minimum && text.size() <= maximum && !blank) return true;
    prefsShowRangeError();
    return false;
  };
}

bool prefsValidateDrivePath(const std::u16string& path) {
  constexpr unsigned kMsgNotAPath = 5169;
  constexpr unsigned kMsgNoAnswer = 7561;
  uint64_t total = 0, available = 0;
  const bool drive = path.size() >= 2 && path[1] == u':' &&
                     ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
  const bool unc = path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\';
  if (!drive && !unc) {
    prefsBox(QS_BOX_ERROR, prefsFormat(kMsgNotAPath));
    return false;
  }
  if (drive) {
    const std::u16string root = path.substr(0, 2) + u"\\";
    if (host::diskFreeSpace(root, &total, &available) == 0) return true;
    const std::u16string shown = path.substr(0, 2);
    prefsBox(QS_BOX_ERROR, prefsFormat(kMsgNoAnswer, shown.c_str()));
    return false;
  }
  // The share's root: \\server\share\ of the name.
  size_t end = path.find(u'\\', 2);
  if (end != std::u16string::npos) end = path.find(u'\\', end + 1);
  std::u16string root = end == std::u16string::npos ? path : path.substr(0, end);
  if (root.back() != u'\\') root += u'\\';
  if (host::diskFreeSpace(root, &total, &available) == 0) return true;
  prefsBox(QS_BOX_ERROR, prefsFormat(kMsgNoAnswer, path.c_str()));
  return false;
}

std::u16string prefsClientPath(const std::u16string& chosen) {
  const std::u16string name = host::volumes().toWindows(host::toUtf8(chosen));
  return name.empty() ? chosen : name;
}

void DPrefsFieldChecks::settleAll() {
  for (auto& [id, field] : fields_) settle(id);
}

void DPrefsFieldChecks::settle(int id) {
  auto it = fields_.find(id);
  if (it == fields_.end()) return;
  if (host::ui::Window* c = page_.item(id)) it->second.good = c->text();
}

bool DPrefsFieldChecks::lostFocus(int id) {
  // Done before the flag is looked at, so the field is forgotten even when this focus loss goes
  // unchecked.
  if (mode_ == LostFocus::kForgetLastEdited) lastEdited_ = 0;
  if (!page_.checkOnLeaving()) {
    page_.setCheckOnLeaving(true);
    return true;
  }
  return check(id, true);
}

bool DPrefsFieldChecks::leaving(bool forgetOnFailure) {
  page_.setCheckOnLeaving(false);
  if (lastEdited_ == 0 || !has(lastEdited_)) return true;
  if (check(lastEdited_)) return true;
  if (forgetOnFailure) lastEdited_ = 0;
  return false;
}

bool DPrefsFieldChecks::check(int id, bool focusLoss) {
  auto it = fields_.find(id);
  host::ui::Window* c = page_.item(id);
  // An unregistered id, a missing control or an empty check counts as passed.
  if (it == fields_.end() || c == nullptr || !it->second.check) return true;
  const PrefsCheck& run = focusLoss && it->second.focusCheck ? it->second.focusCheck : it->second.check;
  if (run(c->text())) {
    it->second.good = c->text();
    return true;
  }
  refuse(id);
  return false;
}

void DPrefsFieldChecks::refuse(int id) {
  auto it = fields_.find(id);
  host::ui::Control* c = page_.control(id);
  if (c == nullptr) return;
  if (it != fields_.end()) c->setText(it->second.good);
  // The page is activated before the focus is set, in case another page is showing.
  if (auto* sheet = dynamic_cast<DPreferencesDialog*>(page_.sheet())) sheet->activatePage(&page_);
  c->setFocus();
  c->setSel(0, -1);
}
