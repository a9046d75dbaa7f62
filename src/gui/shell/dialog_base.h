// The GUI's dialog base and its drawn controls.
//
// DDialog is the base of every dialog: a template's dialog that every
// control shows in the window system's GUI font, with the inform hook
// dialogs share. CEllStatic shortens its text with an ellipsis (a template
// gives the static text wxST_ELLIPSIZE_END). DIfcBmpClient shows a bitmap
// of the bundle in a picture control; DDIBButton is a button drawn from
// three bitmaps (pushed before disabled before normal); DImageIconBtn a
// button with an icon left of, above or right of its text.
#pragma once

#include <cstdint>
#include <string>

#include "host/ui/controls.h"
#include "host/ui/dialog.h"

class DDialog : public host::ui::Dialog {
 public:
  DDialog(int templateId, host::ui::Window* parent) : Dialog(templateId, parent) {}
  // An empty hook for the informs of a dialog's owner.
  virtual int listenToInforms(uint32_t inform, intptr_t data);

 protected:
  bool onInitDialog() override;
};

class CEllStatic {
 public:
  explicit CEllStatic(host::ui::Control* control) : control_(control) {}
  // The text, shortened where it does not fit.
  void setText(std::u16string_view text);
  bool ellipsized() const;

 private:
  host::ui::Control* control_;
};

class DIfcBmpClient {
 public:
  // Shows the bitmap in the picture control, centred in it (the picture
  // control is the window's area). 1, or 0 when the bitmap is missing.
  int drawCentered(int bitmapId, host::ui::Control* picture);
};

class DDIBButton {
 public:
  explicit DDIBButton(host::ui::Control* button) : button_(button) {}
  // The three faces' bitmaps; false when one is missing (the button then
  // shows its text).
  bool setFaces(int pushed, int normal, int disabled);

 private:
  host::ui::Control* button_;
};

class DImageIconBtn {
 public:
  enum Alignment { kIconLeft = 0, kIconAbove = 1, kIconRight = 2 };
  explicit DImageIconBtn(host::ui::Control* button) : button_(button) {}
  bool loadIcon(int iconId);
  void setAlignment(int alignment);
  int alignment() const { return alignment_; }
  bool isDefaultButton() const;

 private:
  host::ui::Control* button_;
  int alignment_ = kIconLeft;
  int icon_ = 0;
};
