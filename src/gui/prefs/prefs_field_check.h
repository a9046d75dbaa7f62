// DPrefsFieldChecks: the checks of a page's fields, as every page runs
// them. A field that fails its check shows its message (the range message
// for numbers and lengths), gets back the text it held when it was last
// good (its last edit undone), and the page is made the sheet's active one
// with the focus in the field and its whole text selected; a page being
// left refuses to be.
//
// When they run is the page's flag "check on leaving" (DPrefsPage): a field
// losing the focus is checked while the flag is set, and only sets it again
// while it is clear; leaving the page clears the flag first and checks the
// field edited last, so that leaving does not report one error twice.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "gui/prefs/prefs_ui.h"

// A field's check: true when the text is good; false after it showed its
// own message (or none).
using PrefsCheck = std::function<bool(const std::u16string& text)>;

// A signed decimal (leading white space, an optional sign, digits up to the
// first other character) compared as unsigned 32-bit from minimum to
// maximum; an empty field fails. The range message on failure.
PrefsCheck prefsIntRange(uint32_t minimum, uint32_t maximum);
// Digits only (blanks around them allowed), an unsigned 32-bit number from
// minimum to maximum; an empty field fails. The range message when show.
PrefsCheck prefsUIntRange(uint32_t minimum, uint32_t maximum, bool show = true);
// A text of minimum to maximum characters holding more than white space.
PrefsCheck prefsTextLength(size_t minimum, size_t maximum);
// A path whose drive or share answers: at least two characters, a drive
// letter and colon whose drive gives its space, or a UNC name whose share
// does. Otherwise false after message 5169 (neither form) or 7561 with the
// drive (or the whole UNC name) that does not answer.
bool prefsValidateDrivePath(const std::u16string& path);
// A path a file or folder dialog chose (a Linux path) as the client names
// files: the drive's name where a drive holds it, else as given.
std::u16string prefsClientPath(const std::u16string& chosen);
// The digits-only reading of prefsUIntRange without any range: true with
// the number in *value.
bool prefsReadUInt(const std::u16string& text, uint64_t* value);

class DPrefsFieldChecks {
 public:
  // What a field losing the focus does to the last-edited field: keeps it
  // (checked again when the page is left) or forgets it.
  enum class LostFocus { kKeepLastEdited, kForgetLastEdited };

  explicit DPrefsFieldChecks(DPrefsPage& page, LostFocus mode = LostFocus::kForgetLastEdited)
      : page_(page), mode_(mode) {}

  // The field id is checked by check; onFocusLoss, when given, checks it
  // instead as it loses the focus.
  void add(int id, PrefsCheck check, PrefsCheck onFocusLoss = nullptr) {
    fields_[id].check = std::move(check);
    fields_[id].focusCheck = std::move(onFocusLoss);
  }
  bool has(int id) const { return fields_.count(id) != 0; }
  // The fields' texts now are good (after loading).
  void settleAll();
  void settle(int id);

  // The field's text changed: it is the field edited last.
  void changed(int id) { lastEdited_ = id; }
  int lastEdited() const { return lastEdited_; }
  void setLastEdited(int id) { lastEdited_ = id; }

  // The field lost the focus: checked while the flag is set, else the flag
  // is set. True unless the check failed.
  bool lostFocus(int id);
  // The page is left: the flag cleared, then the field edited last
  // checked (none: nothing). A failure also forgets the field edited last
  // when forgetOnFailure. True lets the page go.
  bool leaving(bool forgetOnFailure = false);
  // Checks the field now (focusLoss: by its focus-loss check when it has
  // one); a failure refuses it (below).
  bool check(int id, bool focusLoss = false);
  // The failure's handling without a check: the field's last good text
  // back, the page active, the focus in the field, its text selected.
  void refuse(int id);

 private:
  struct Field {
    PrefsCheck check;
    PrefsCheck focusCheck;
    std::u16string good;
  };
  DPrefsPage& page_;
  LostFocus mode_;
  std::map<int, Field> fields_;
  int lastEdited_ = 0;
};
