/*
 * Forwards control, toolbar, status bar and splitter calls to the backend, which does the work on
 * the real window. Apart from the create calls, each first checks exists(), so before creation or
 * after destruction setters do nothing and queries give a neutral answer. Bitmap, face and icon
 * ids are also kept here, for reading back without the backend.
 */
#include "host/ui/controls.h"

#include "host/ui/backend.h"
#include "host/ui/call_log.h"

namespace host::ui {

bool Control::create(int id, Window& parent, const Rect& rect, uint32_t style) {
  if (exists()) return false;
  // Stored before the backend call so that styleFlags() already answers while the control is being
  // made; it stays set if creation fails.
  styleFlags_ = style;
  return backend().createControl(*this, id, parent, rect, style);
}

void Control::setCheck(int state) {
  if (exists()) backend().setCheck(*this, state);
}
int Control::check() const { return exists() ? backend().check(*this) : 0; }

void Control::resetContent() {
  if (exists()) backend().resetContent(*this);
}
int Control::addString(std::u16string_view text) {
  return exists() ? backend().addString(*this, text) : -1;
}
int Control::count() const { return exists() ? backend().stringCount(*this) : 0; }
std::u16string Control::stringAt(int index) const {
  return exists() ? backend().stringAt(*this, index) : std::u16string();
}
void Control::setCurSel(int index) {
  if (exists()) backend().setCurSel(*this, index);
}
int Control::curSel() const { return exists() ? backend().curSel(*this) : -1; }

void Control::setLimitText(int chars) {
  if (exists()) backend().setLimitText(*this, chars);
}

void Control::setSel(int start, int end) {
  if (exists()) backend().setEditSel(*this, start, end);
}
// Both pointers must be valid. They are zeroed first, so a control without a window reports an
// empty selection at 0.
void Control::sel(int* start, int* end) const {
  *start = 0;
  *end = 0;
  if (exists()) backend().editSel(*this, start, end);
}

void Control::setRange(int low, int high) {
  if (exists()) backend().setRange(*this, low, high);
}
void Control::setValue(int value) {
  if (exists()) backend().setValue(*this, value);
}
int Control::value() const { return exists() ? backend().value(*this) : 0; }

bool Control::setBitmap(int bitmapId) {
  // The id is remembered only once the backend accepts it; after a failure bitmap() still names
  // the previous one.
  if (!exists() || !backend().setBitmap(*this, bitmapId)) return false;
  bitmap_ = bitmapId;
  return true;
}

bool Control::setFaces(int normal, int pushed, int disabled) {
  // The tests run left to right, so the backend is never asked to put faces on anything but an
  // existing push button. The three ids change together or not at all.
  if (!exists() || kind_ != ControlKind::kButton ||
      !backend().setButtonFaces(*this, normal, pushed, disabled))
    return false;
  faces_[0] = normal;
  faces_[1] = pushed;
  faces_[2] = disabled;
  return true;
}

bool Control::setIcon(int iconId, int alignment) {
  // Alignment must be 0, 1 or 2; a 3 returns false before the backend is called, and the old icon
  // and alignment stay recorded.
  if (!exists() || kind_ != ControlKind::kButton || alignment < 0 || alignment > 2 ||
      !backend().setButtonIcon(*this, iconId, alignment))
    return false;
  icon_ = iconId;
  iconAlignment_ = alignment;
  return true;
}

bool ToolBar::isButtonEnabled(int command) {
  return exists() && backend().toolEnabled(*this, command);
}
void ToolBar::enableButton(int command, bool on) {
  if (exists()) backend().enableTool(*this, command, on);
}
std::u16string ToolBar::toolTip(int command) {
  return exists() ? backend().toolTip(*this, command) : std::u16string();
}

void StatusBar::setPaneText(int pane, std::u16string_view text) {
  // panes_ starts at 0, so every pane is refused until setPaneCount has run. With a count of 3,
  // panes 0 to 2 pass and 3 is ignored.
  if (exists() && pane >= 0 && pane < panes_) backend().setPaneText(*this, pane, text);
}
std::u16string StatusBar::paneText(int pane) {
  return exists() && pane >= 0 && pane < panes_ ? backend().paneText(*this, pane)
                                                : std::u16string();
}

bool Splitter::create(Window& parent, bool sideBySide, int id) {
  // Set before the backend call, so sideBySide() is already right while the window is being made.
  sideBySide_ = sideBySide;
  if (!backend().createSplitter(*this, parent, sideBySide, id)) return false;
  if (callLogOn()) logCall("splitter " + std::to_string(id));
  return true;
}

void Splitter::setPanes(Window& first, Window& second, int position) {
  if (exists()) backend().setPanes(*this, first, second, position);
}

int Splitter::sashPosition() { return exists() ? backend().sashPosition(*this) : 0; }

}  // namespace host::ui
