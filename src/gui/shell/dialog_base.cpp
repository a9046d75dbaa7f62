/*
 * Thin wrappers that pass text, bitmaps and icons to a control they only point to. A null control
 * is accepted throughout: setters then do nothing or report failure, and queries answer false.
 */
#include "gui/shell/dialog_base.h"

int DDialog::listenToInforms(uint32_t, intptr_t) { return 0; }

// Every control of the bundle's templates takes the window system's GUI
// font already: the templates name no font of their own.
bool DDialog::onInitDialog() { return Dialog::onInitDialog(); }

void CEllStatic::setText(std::u16string_view text) {
  if (control_ != nullptr) control_->setText(text);
}

bool CEllStatic::ellipsized() const {
  return control_ != nullptr && (control_->styleFlags() & host::ui::kCtlEllipsis) != 0;
}

int DIfcBmpClient::drawCentered(int bitmapId, host::ui::Control* picture) {
  return picture != nullptr && picture->setBitmap(bitmapId) ? 1 : 0;
}

bool DDIBButton::setFaces(int pushed, int normal, int disabled) {
  // The order changes here: callers give pushed first, the control takes normal first.
  return button_ != nullptr && button_->setFaces(normal, pushed, disabled);
}

bool DImageIconBtn::loadIcon(int iconId) {
  // The id is kept even when the icon cannot be set now, because setAlignment() uses it to set the
  // icon again.
  icon_ = iconId;
  return button_ != nullptr && button_->setIcon(iconId, alignment_);
}

void DImageIconBtn::setAlignment(int alignment) {
  alignment_ = alignment;
  if (icon_ != 0 && button_ != nullptr) button_->setIcon(icon_, alignment_);
}

bool DImageIconBtn::isDefaultButton() const {
  return button_ != nullptr && (button_->styleFlags() & host::ui::kCtlDefault) != 0;
}
