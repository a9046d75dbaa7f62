/*
 * Runs modal sheets of pages, with tabs or as a wizard, on a backend that makes the windows.
 * doModal creates the sheet, then its pages, shows page 0 and hands over to the backend until
 * endDialog gives it a code. Buttons, Enter, Esc and the close box all lead to applyAll, next or
 * cancel, where pages can refuse to be left or applied. active_, ended_ and each page's
 * initialised_ are reset for every run.
 */
#include "host/ui/property_sheet.h"

#include <algorithm>

#include "host/ui/application.h"
#include "host/ui/backend.h"
#include "host/ui/bundle.h"
#include "host/ui/call_log.h"

namespace host::ui {

std::u16string PropertyPage::caption() const {
  Bundle* b = app() != nullptr ? app()->resources() : nullptr;
  return b != nullptr ? b->templateTitle(templateId_) : std::u16string();
}

PropertySheet::PropertySheet(std::u16string caption, Window* parent)
    : caption_(std::move(caption)), owner_(parent) {}

PropertySheet::~PropertySheet() {
  setAutoDelete(false);
  if (exists()) destroy();
}

void PropertySheet::addPage(PropertyPage* page) {
  page->sheet_ = this;
  pages_.push_back(page);
  // Before the sheet runs the page is only listed; doModal makes its window.
  if (!exists()) return;
  page->initialised_ = false;
  backend().addPage(*this, *page);
  if (callLogOn()) logCall("sheet.addPage " + std::to_string(page->templateId()));
}

bool PropertySheet::removePage(int index) {
  PropertyPage* p = page(index);
  if (p == nullptr) return false;
  const bool wasActive = index == active_;
  if (exists()) {
    backend().removePage(*this, index);
    if (p->exists()) p->destroy();
  }
  pages_.erase(pages_.begin() + index);
  p->initialised_ = false;
  if (callLogOn()) logCall("sheet.removePage " + std::to_string(p->templateId()));
  if (!exists()) return true;
  // Removing page 1 while page 3 is active leaves the same page active, now at index 2, and calls
  // none of its handlers.
  if (index < active_) {
    --active_;
  } else if (wasActive) {
    // With active_ at -1 activePage() is null, so setActivePage asks no old page. Removing the
    // last of three pages selects min(2, 1) = 1.
    active_ = -1;
    if (!pages_.empty()) setActivePage(std::min(index, pageCount() - 1));
  }
  return true;
}

PropertyPage* PropertySheet::page(int index) const {
  return index >= 0 && index < pageCount() ? pages_[static_cast<size_t>(index)] : nullptr;
}

int PropertySheet::doModal() {
  if (exists() || pages_.empty()) return -1;
  if (!backend().createSheet(*this, owner_)) return -1;
  for (PropertyPage* p : pages_) {
    p->initialised_ = false;
    backend().addPage(*this, *p);
    // The backend's addPage returns nothing, so a page without a window is the sign that its
    // template could not be used.
    if (!p->exists()) {
      destroy();
      return -1;
    }
  }
  // endDialog ignores calls while this is true, so a value left from an earlier run would keep the
  // sheet from ending.
  ended_ = false;
  active_ = -1;
  if (callLogOn()) logCall(std::string(wizard_ ? "wizard" : "sheet") + ".modal " +
                           std::to_string(pageCount()));
  handleSheetCreated();
  int code = backend().runSheet(*this);
  if (callLogOn()) logCall("sheet.end " + std::to_string(code));
  destroy();
  active_ = -1;
  return code;
}

void PropertySheet::handleSheetCreated() {
  if (wizard_) setWizardButtons(kWizNext);
  setActivePage(0);
}

void PropertySheet::endDialog(int code) {
  if (!exists() || ended_) return;
  ended_ = true;
  backend().endSheet(*this, code);
}

// The old page may refuse first, then the new one; either refusal leaves active_ and the backend's
// selection unchanged. A page that refuses in onSetActive has still had its onInitPage and will
// not get it again in this run.
bool PropertySheet::setActivePage(int index) {
  PropertyPage* p = page(index);
  if (p == nullptr || !exists()) return false;
  if (index == active_) return true;
  if (PropertyPage* old = activePage(); old != nullptr && !old->onKillActive()) return false;
  if (!p->initialised_) {
    p->initialised_ = true;
    p->onInitPage();
  }
  if (!p->onSetActive()) return false;
  active_ = index;
  backend().selectPage(*this, index);
  return true;
}

void PropertySheet::setWizardButtons(uint32_t flags) {
  wizardButtons_ = flags;
  if (exists()) backend().setWizardButtons(*this, flags);
}

void PropertySheet::setTabText(int index, std::u16string_view text) {
  if (exists() && page(index) != nullptr) backend().setTabText(*this, index, text);
}

std::u16string PropertySheet::tabText(int index) const {
  return exists() && page(index) != nullptr
             ? backend().tabText(const_cast<PropertySheet&>(*this), index)
             : std::u16string();
}

bool PropertySheet::applyAll() {
  if (PropertyPage* p = activePage(); p != nullptr && !p->onKillActive()) return false;
  for (PropertyPage* p : pages_) {
    // A page not yet shown has had no onInitPage and is skipped. The first refusal stops the loop,
    // but the pages before it have already applied.
    if (p->initialised_ && !p->onApply()) return false;
  }
  return true;
}

void PropertySheet::next(bool forward) {
  PropertyPage* p = activePage();
  if (p == nullptr) return;
  int r = forward ? p->onWizardNext() : p->onWizardBack();
  if (r == -1) return;
  int target = forward ? active_ + 1 : active_ - 1;
  // A template id from the page replaces the neighbour as target. An id that no page has leaves
  // -1, and the wizard stays where it is.
  if (r != 0) {
    target = -1;
    for (int i = 0; i < pageCount(); ++i) {
      if (pages_[static_cast<size_t>(i)]->templateId() == r) target = i;
    }
  }
  if (target >= 0 && target < pageCount()) setActivePage(target);
}

void PropertySheet::cancel() {
  if (PropertyPage* p = activePage()) p->onCancel();
  endDialog(kIdCancel);
}

bool PropertySheet::onCommand(int id, int code) {
  if (Window::onCommand(id, code)) return true;
  if (code != kBnClicked) return false;
  switch (id) {
    case kIdOk:
      if (applyAll()) endDialog(kIdOk);
      return true;
    case kIdApplyNow:
      applyAll();
      return true;
    case kIdCancel:
      cancel();
      return true;
    case kIdWizNext:
      if ((wizardButtons_ & kWizNext) != 0) next(true);
      return true;
    case kIdWizBack:
      if ((wizardButtons_ & kWizBack) != 0) next(false);
      return true;
    case kIdWizFinish:
      if ((wizardButtons_ & kWizFinish) != 0 && (wizardButtons_ & kWizDisabledFinish) == 0) {
        PropertyPage* p = activePage();
        if (p != nullptr && p->onWizardFinish()) endDialog(kIdWizFinish);
      }
      return true;
    default:
      return false;
  }
}

bool PropertySheet::onClose() {
  // This only asks the loop to end; doModal destroys the window once runSheet returns.
  cancel();
  return false;
}

bool PropertySheet::defaultKey(const KeyPress& key) {
  if (key.ctrl || key.alt) return false;
  if (key.key == Key::kEscape) {
    cancel();
    return true;
  }
  if (key.key == Key::kEnter) {
    int id = kIdOk;
    // Enter stands for Next while that button is on, otherwise for Finish, and onCommand still
    // checks the flags of the chosen button.
    if (wizard_) id = (wizardButtons_ & kWizNext) != 0 ? kIdWizNext : kIdWizFinish;
    handleCommand(id, kBnClicked);
    return true;
  }
  return false;
}

}  // namespace host::ui
