// The about box and the splash: one dialog (template 100) that shows the
// product picture (bitmap 196), two title lines, the version line and the
// legal text, in fonts of its own, black on white. As the about box it
// runs modally and a click anywhere closes it; as the splash it is a
// modeless window whose status line the initialisation sets. Either
// object deletes itself once its window is gone.
#pragma once

#include <string>
#include <string_view>

#include "gui/shell/dialog_base.h"

// The template, its controls and its picture.
enum : int {
  IDD_ABOUT = 100,
  IDB_ABOUT_PICTURE = 196,
  IDC_ABOUT_PICTURE = 1346,
  IDC_ABOUT_STATUS = 1348,
  IDC_ABOUT_TITLE1 = 2369,
  IDC_ABOUT_TITLE2 = 2370,
  IDC_ABOUT_VERSION = 2371,
  IDC_ABOUT_TEMPLATE_TEXT = 2372,
  IDC_ABOUT_LEGAL = 2373,
};

// The legal text is cut to fit a buffer of this many characters.
constexpr size_t kAboutLegalChars = 1024;

class DAboutDialog : public DDialog {
 public:
  explicit DAboutDialog(bool about);
  bool isAbout() const { return about_; }
  // The splash's status line (nothing on the about box's own).
  virtual void setStatusText(std::u16string_view text);
  // Ends the splash; 1.
  virtual int closeSplash();
  // The titles, the version line and the legal text.
  virtual void fillAboutTexts();
  // The legal text as the box shows it.
  static std::u16string legalText();

 protected:
  bool onInitDialog() override;
  void onMouseDown(host::ui::Point at) override;

 private:
  // The texts where they lie on the picture.
  void placeTexts();
  bool about_;
  bool remote_ = false;  // a remote session shows no splash (there is none here)
};

// With 1: the modal about box (null is answered: the object is gone once
// it closed). With 0: the splash, made modeless, and answered.
DAboutDialog* openAboutWindow(int aboutFlag);
