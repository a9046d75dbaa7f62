// What the preferences editor's windows share: captions by message number,
// the range message, the number fields' checks and the page base with its
// help topics and its check of a field when it loses the focus.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "host/ui/controls.h"
#include "host/ui/property_sheet.h"

class DGuiData;

// The text of message msg (no inserts), "" when the repository has none.
std::u16string prefsText(unsigned msg);
// Sets the text of the control id of w to message msg (nothing without it).
void prefsSetCaption(host::ui::Window& w, int id, unsigned msg);
// Shows the range message (the message of return code 400) as an error.
void prefsShowRangeError();

// A number as the fields read it: leading white space, an optional sign,
// the digits up to the first other character (none: 0), as 32 bits.
uint32_t prefsParseUnsigned(const std::u16string& text);
// Whether text, read so, lies from minimum to maximum compared as unsigned
// 32-bit; an empty text does not (a negative number neither).
bool prefsInUnsignedRange(const std::u16string& text, uint32_t minimum, uint32_t maximum);
// Enables or disables the controls of w with the ids given.
void prefsEnable(host::ui::Window& w, std::initializer_list<int> ids, bool on);

// A number field that must hold a number of a range: the text it held when
// its value was last good comes back on a failed check (the field's last
// edit undone).
class DPrefsNumberField {
 public:
  DPrefsNumberField(int id, uint32_t minimum, uint32_t maximum) : id_(id), min_(minimum), max_(maximum) {}
  int id() const { return id_; }
  // The field's text is good now.
  void settle(host::ui::Window& w);
  // Checks the field: true when good (settled); else the range message,
  // the last good text back and the focus in the field.
  bool check(host::ui::Window& w);

 private:
  int id_;
  uint32_t min_, max_;
  std::u16string good_;
};

// A page of the preferences sheet: the model it edits, whether it was
// made (shown once) and modified, its help topics, and the flag that asks
// for its number fields to be checked when they lose the focus.
class DPrefsPage : public host::ui::PropertyPage {
 public:
  DPrefsPage(int templateId, DGuiData* model, unsigned tabTitle)
      : PropertyPage(templateId), model_(model), tabTitle_(tabTitle) {}

  DGuiData* model() const { return model_; }
  unsigned tabTitle() const { return tabTitle_; }
  // The page's window was made (its values loaded).
  bool created() const { return created_; }
  bool modified() const { return modified_; }
  // Marks the page (un)modified; modified enables the sheet's Apply.
  void setModified(bool on);
  // The store step of Apply and OK (the page's values into the model).
  virtual void storeValues() {}
  // The check-on-leaving flag.
  bool checkOnLeaving() const { return checkOnLeaving_; }
  void setCheckOnLeaving(bool on) { checkOnLeaving_ = on; }

  // Help topics by control (setHelpId replaces or adds a row).
  void setHelpId(int controlId, unsigned topic) { help_[controlId] = topic; }
  bool getHelpId(int controlId, unsigned* topic) const;

 protected:
  // The layer's protocol.
  void onInitPage() override;
  bool onSetActive() override;
  bool onApply() override;
  bool onHelp(int controlId) override;
  // The page's own loading once its controls exist.
  virtual void initPage() {}

  DGuiData* model_;

 private:
  unsigned tabTitle_;
  bool created_ = false;
  bool modified_ = false;
  bool checkOnLeaving_ = false;
  std::map<int, unsigned> help_;
};

// A page of the sheet that shows its title only (the pages still to come).
class DPrefsPlaceholderPage : public DPrefsPage {
 public:
  DPrefsPlaceholderPage(DGuiData* model, unsigned tabTitle);
};
