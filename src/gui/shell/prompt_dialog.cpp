/*
 * Gives the operation prompts their shared behaviour around a template's dialog. On initialisation
 * the heading control gets a bold font and then the derived class's fill() puts its own contents
 * in, so fill() can count on the controls being there. Help takes two routes: the help button
 * opens the one topic given to the constructor, while onHelp() looks up a topic for the control it
 * is given in help_, which the derived prompt owns until onDestroy() clears it.
 */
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
    // Covers both a missing application and one whose font has no usable height.
    if (bold.height <= 0) bold = host::ui::Font{kBoldHeight, kBoldWidth, kBoldWeight, u"", 0};
    if (bold.weight < kBoldWeight) bold.weight = kBoldWeight;
    heading->setFont(bold);
  }
  // Runs last, so a prompt may still change the heading that was just set up.
  fill();
  return focusFirst;
}

bool DPromptDialog::onCommand(int id, int code) {
  // Other notifications from the help button, and all other ids, go on to the base class.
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
  // The first checked button wins. A result of 0 means either the first button or none, so the
  // caller's ids must start with the choice that suits as a default.
  for (int i = 0; i < count; ++i)
    if (host::ui::Control* c = control(ids[i]); c != nullptr && c->check() == 1) return i;
  return 0;
}

void DPromptDialog::setLabel(int id, unsigned msg) {
  if (host::ui::Window* w = item(id)) w->setText(promptText(msg));
}

const std::vector<unsigned>& guiPromptMessages() {
  static const std::vector<unsigned> messages = {
    1007, 1008, 1139, 1469, 1514, 1756, 1757, 1758, 1759, 1946, 1947, 5145, 5178, 5196, 7561, 8013,
    11222, 11223, 11224, 11225, 11226, 11227, 11228, 11229, 11351, 11352, 11353, 11354, 11355,
    11356, 11357, 11358, 12281, 12282, 12639, 14987, 15040, 15041, 15042, 15043, 15044, 15046,
    15047, 15048, 15301, 15580, 15581, 15582, 15583, 15584, 15585, 15586, 15587, 15588, 15589,
    15590, 15591, 15592, 15593, 15594, 15595, 15596, 15597, 15598, 15610, 15611, 15614, 15615,
    15616, 15617, 15618, 15619, 15620, 15621, 15622, 15623, 15634, 15635, 15636, 15638, 15639,
    15641, 15642, 15646, 15662, 15768, 15769, 15770, 15771, 15772, 15773, 15774, 15775, 15776,
    15777, 15820, 18502, 24275, 24276, 24278, 24279, 24283, 24285, 24289, 24318, 24320, 24380,
  };
  return messages;
}
