#include "gui/prefs/prefs_field_check.h"

#include "gui/prefs/prefs_sheet.h"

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
    if (v > UINT32_MAX) return false;
  }
  while (i < text.size() && isBlank(text[i])) ++i;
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
    bool blank = true;
    for (char16_t c : text)
      if (!isBlank(c)) blank = false;
    if (text.size() >= minimum && text.size() <= maximum && !blank) return true;
    prefsShowRangeError();
    return false;
  };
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
  if (mode_ == LostFocus::kForgetLastEdited) lastEdited_ = 0;
  if (!page_.checkOnLeaving()) {
    page_.setCheckOnLeaving(true);
    return true;
  }
  return check(id);
}

bool DPrefsFieldChecks::leaving(bool forgetOnFailure) {
  page_.setCheckOnLeaving(false);
  if (lastEdited_ == 0 || !has(lastEdited_)) return true;
  if (check(lastEdited_)) return true;
  if (forgetOnFailure) lastEdited_ = 0;
  return false;
}

bool DPrefsFieldChecks::check(int id) {
  auto it = fields_.find(id);
  host::ui::Window* c = page_.item(id);
  if (it == fields_.end() || c == nullptr || !it->second.check) return true;
  if (it->second.check(c->text())) {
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
  if (auto* sheet = dynamic_cast<DPreferencesDialog*>(page_.sheet())) sheet->activatePage(&page_);
  c->setFocus();
  c->setSel(0, -1);
}
