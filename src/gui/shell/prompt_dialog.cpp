#include "gui/shell/prompt_dialog.h"

#include "gui/shell/gui_messages.h"
#include "gui/shell/gui_pointers.h"
#include "gui/shell/qel_application.h"
#include "host/ui/application.h"
#include "host/ui/controls.h"

namespace {
// Without the application: its headings font, bold of 20 by 8.
constexpr int kBoldWeight = 700;
constexpr int kBoldHeight = 20;
constexpr int kBoldWidth = 8;
}

std::u16string promptText(unsigned msg) { return guiGetMessage(msg); }

DPromptDialog::DPromptDialog(int templateId, int heading, int helpButton, uint32_t helpTopic)
    : DDialog(templateId, nullptr), heading_(heading), helpButton_(helpButton), helpTopic_(helpTopic) {}

bool DPromptDialog::onInitDialog() {
  bool focusFirst = DDialog::onInitDialog();
  if (host::ui::Window* heading = heading_ != 0 ? item(heading_) : nullptr) {
    host::ui::Font bold;
    if (guiPointers().app != nullptr) bold = guiPointers().app->boldFont();
    if (bold.height <= 0) bold = host::ui::Font{kBoldHeight, kBoldWidth, kBoldWeight, u"", 0};
    if (bold.weight < kBoldWeight) bold.weight = kBoldWeight;
    heading->setFont(bold);
  }
  fill();
  return focusFirst;
}

bool DPromptDialog::onCommand(int id, int code) {
  if (helpButton_ != 0 && id == helpButton_ && code == host::ui::kBnClicked) {
    if (host::ui::app() != nullptr) host::ui::app()->winHelp(helpTopic_, host::ui::kHelpContext);
    return true;
  }
  return DDialog::onCommand(id, code);
}

bool DPromptDialog::onHelp(int controlId) {
  uint32_t topic = 0;
  if (help_.getHelpId(controlId, &topic) == 0) return false;
  if (host::ui::app() != nullptr) host::ui::app()->winHelp(topic, host::ui::kHelpContext);
  bringToTop();
  return true;
}

void DPromptDialog::onDestroy() {
  help_.clearHelpIds();
  DDialog::onDestroy();
}

int DPromptDialog::checkedIndex(const int* ids, int count) const {
  for (int i = 0; i < count; ++i)
    if (host::ui::Control* c = control(ids[i]); c != nullptr && c->check() == 1) return i;
  return 0;
}

void DPromptDialog::setLabel(int id, unsigned msg) {
  if (host::ui::Window* w = item(id)) w->setText(promptText(msg));
}
