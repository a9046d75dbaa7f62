// What the preferences editor's windows share: captions by message number,
// the range message, the number fields' checks, the small control helpers
// and the page base with its help topics and its check-on-leaving flag.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/string/qschar.h"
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
// Shows or hides them.
void prefsShow(host::ui::Window& w, std::initializer_list<int> ids, bool on);
// A check box or radio button of w: checked (1), and checking it.
bool prefsIsChecked(host::ui::Window& w, int id);
void prefsSetCheck(host::ui::Window& w, int id, bool on);
// A control's text as the fields give it (at most 8,959 characters), and
// setting it.
std::u16string prefsFieldText(host::ui::Window& w, int id);
void prefsSetText(host::ui::Window& w, int id, std::u16string_view text);
// A combo or list box's selection (-1: none), and choosing one.
int prefsCurSel(host::ui::Window& w, int id);
void prefsSetCurSel(host::ui::Window& w, int id, int index);
// Empties a combo or list box and adds the texts of the messages.
void prefsFillList(host::ui::Window& w, int id, std::initializer_list<unsigned> messages);

// Message msg formatted with its inserts ("" when the repository has
// none); prefsIssue also raises the return code and copies an error to the
// error log, as an issued message does.
std::u16string prefsFormat(unsigned msg, ...);
std::u16string prefsIssue(unsigned msg, ...);
// A box of the kind (QS_BOX_*) with text: true on Yes (and Retry).
bool prefsBox(int kind, const std::u16string& text, const qsChar* caption = nullptr);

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
