// Property sheets and wizards: pages made from the bundle's templates in a
// modal sheet, with tabs (a property sheet) or Back, Next and Finish
// buttons (a wizard).
//
// The sheet's buttons have the ids below. OK ends the sheet with kIdOk and
// Finish with kIdWizFinish once the pages agreed (onKillActive of the
// active one, then onApply of each page shown, or onWizardFinish); Cancel,
// Esc and the close box end it with kIdCancel after the active page's
// onCancel. A page's caption is its template's title.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/ui/window.h"

namespace host::ui {

class PropertySheet;

// Button ids of a sheet.
enum : int {
  kIdApplyNow = 0x3021,
  kIdWizBack = 0x3023,
  kIdWizNext = 0x3024,
  kIdWizFinish = 0x3025,
};

// Wizard button flags.
enum : uint32_t {
  kWizBack = 0x1,
  kWizNext = 0x2,
  kWizFinish = 0x4,
  kWizDisabledFinish = 0x8,
};

class PropertyPage : public Window {
 public:
  explicit PropertyPage(int templateId) : templateId_(templateId) {}
  int templateId() const { return templateId_; }
  PropertySheet* sheet() const { return sheet_; }
  // The template's title.
  std::u16string caption() const;

 protected:
  friend class PropertySheet;
  // The page's controls exist (the first time it is shown).
  virtual void onInitPage() {}
  // The page becomes active; false refuses.
  virtual bool onSetActive() { return true; }
  // The page stops being active (another page, OK, Finish); false keeps it.
  virtual bool onKillActive() { return true; }
  // OK or Apply: the page keeps its values; false keeps the sheet open.
  virtual bool onApply() { return true; }
  virtual void onCancel() {}
  // Next and Back: 0 goes to the next (previous) page, -1 stays, another
  // value is the template id of the page to go to.
  virtual int onWizardNext() { return 0; }
  virtual int onWizardBack() { return 0; }
  // Finish: false keeps the wizard open.
  virtual bool onWizardFinish() { return true; }

 private:
  int templateId_;
  PropertySheet* sheet_ = nullptr;
  bool initialised_ = false;
};

class PropertySheet : public Window {
 public:
  PropertySheet(std::u16string caption, Window* parent);
  ~PropertySheet() override;

  const std::u16string& caption() const { return caption_; }
  Window* owner() const { return owner_; }
  // Pages in order (not owned). A page added while the sheet runs comes
  // after the others, its window made at once.
  void addPage(PropertyPage* page);
  // Takes the page at index out of the sheet (the object stays its
  // owner's; while the sheet runs its window is destroyed). When it was
  // the active page, the page now at its place (or the last) becomes
  // active, without the removed page being asked. False for no such page.
  bool removePage(int index);
  int pageCount() const { return static_cast<int>(pages_.size()); }
  PropertyPage* page(int index) const;
  void setWizardMode() { wizard_ = true; }
  bool wizardMode() const { return wizard_; }

  // Runs the sheet: kIdOk, kIdWizFinish or kIdCancel; -1 when it cannot
  // be made.
  int doModal();
  void endDialog(int code);

  bool setActivePage(int index);
  int activeIndex() const { return active_; }
  PropertyPage* activePage() const { return page(active_); }

  void setWizardButtons(uint32_t flags);
  uint32_t wizardButtons() const { return wizardButtons_; }
  void setTabText(int index, std::u16string_view text);
  std::u16string tabText(int index) const;

 protected:
  bool onCommand(int id, int code) override;
  bool onClose() override;
  bool defaultKey(const KeyPress& key) override;

 public:
  // The backend's side: the sheet's window and pages exist.
  void handleSheetCreated();

 private:
  bool applyAll();
  void next(bool forward);
  void cancel();

  std::u16string caption_;
  Window* owner_;
  std::vector<PropertyPage*> pages_;
  bool wizard_ = false;
  int active_ = -1;
  uint32_t wizardButtons_ = kWizNext;
  bool ended_ = false;
};

}  // namespace host::ui
