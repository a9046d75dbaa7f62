/*
 * Builds the hub window from two tables, one of buttons and one of texts, and turns its clicks and
 * commands into informs for the controller. The constructor binds the commands; onInitialUpdate
 * then places the controls, fits the child frame round the picture and fills in texts, fonts and
 * colours. The size limit set on the frame there is what onSize later holds the view to. The
 * operation gate is shared by the whole process and is asked only while the controls are placed,
 * so it has to be set before that.
 */
#include "gui/shell/hub_view.h"

#include "gui/controllers/base_controller.h"
#include "gui/controllers/inform_ids.h"
#include "gui/shell/gui_commands.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/gui_msg_numbers.h"
#include "gui/shell/gui_pointers.h"
#include "gui/shell/main_frame.h"
#include "gui/shell/qel_application.h"
#include "host/ui/application.h"
#include "host/ui/bundle.h"
#include "host/ui/controls.h"
#include "host/ui/png_image.h"

using namespace host::ui;

namespace {

constexpr uint32_t kTextColor = 0x3B5E6C;   // RGB(59, 94, 108)
constexpr uint32_t kTitleShadow = 0xFFFFFF;

// While this is empty, placeControls asks the application object instead.
DHubNormalView::OperationGate g_gate;

// The constructor loads these pairs into help_, where onHelp looks them up by control id.
const ContextHelpInfo kHubHelp[] = {
    {IDC_HUB_BACKUP, 0x800003F7},
    {IDC_HUB_RESTORE, 0x80000402},
    {IDC_HUB_ARCHIVE, 0x800003FD},
    {IDC_HUB_RETRIEVE, 0x8000040A},
};

// The hub's fonts: cells of 16 (normal and bold) and 24 pixels (title),
// 14 and 20 in Japanese, whose characters are about four fifths of the
// cell (the sizes here are the characters').
Font hubFont(HubStatic::Face face) {
  // Four fifths of the cells, rounded: 16 gives 13 and 24 gives 19; in Japanese 14 gives 11 and 20
  // gives 16.
  const bool jpn = guiLanguageIsJapanese();
  const int charset = jpn ? 128 : 0;
  switch (face) {
    case HubStatic::kBold: return Font{jpn ? 11 : 13, 0, 700, u"", charset};
    case HubStatic::kTitle: return Font{jpn ? 16 : 19, 0, 700, u"", charset};
    default: return Font{jpn ? 11 : 13, 0, 400, u"", charset};
  }
}

}  // namespace

// The number of rows is part of the return type, so loops over the table need no separate count,
// and adding a row changes the declared type as well.
const HubButton (&hubButtons())[4] {
  static const HubButton rows[4] = {
      {IDC_HUB_BACKUP, {119, 148, 3196, 3191}, 45, 175, OP_BACKUP},
      {IDC_HUB_RESTORE, {165, 166, 3197, 3192}, 45, 269, OP_RESTORE},
      {IDC_HUB_ARCHIVE, {163, 164, 3198, 3193}, 407, 175, OP_ARCHIVE},
      {IDC_HUB_RETRIEVE, {167, 168, 3199, 3194}, 407, 269, OP_RETRIEVE},
  };
  return rows;
}

// The first two rows show the same message two pixels apart both ways; onInitialUpdate colours the
// first white, which makes it the title's shadow.
const HubStatic (&hubStatics())[15] {
  static const HubStatic rows[15] = {
      {2649, 30, 2, 325, 40, 15322, HubStatic::kTitle},
      {2650, 32, 4, 325, 40, 15322, HubStatic::kTitle},
      {2643, 30, 60, 710, 20, 12705, HubStatic::kNormal},
      {2628, 45, 105, 300, 22, 12706, HubStatic::kTitle},
      {2630, 45, 125, 300, 54, 12707, HubStatic::kNormal},
      {2629, 407, 105, 300, 22, 12708, HubStatic::kTitle},
      {2631, 407, 125, 300, 54, 12709, HubStatic::kNormal},
      {2632, 146, 189, 199, 16, 12700, HubStatic::kBold},
      {2636, 146, 205, 199, 65, 12710, HubStatic::kNormal},
      {2633, 146, 284, 199, 16, 12702, HubStatic::kBold},
      {2637, 146, 300, 199, 65, 12711, HubStatic::kNormal},
      {2634, 508, 189, 199, 16, 12701, HubStatic::kBold},
      {2638, 508, 205, 199, 65, 12712, HubStatic::kNormal},
      {2635, 508, 284, 199, 16, 12703, HubStatic::kBold},
      {2639, 508, 300, 199, 65, 12713, HubStatic::kNormal},
  };
  return rows;
}

DHubChildFrame::DHubChildFrame() {
  addCommand(ID_HELP_FINDER, [] {
    if (app() != nullptr) app()->winHelp(0, kHelpFinder);
  });
}

void DHubChildFrame::preCreateWindow(CreateParams& params) {
  // Clears only the overlapped-window bits; other style bits stay as they came.
  params.style &= ~kWsOverlappedWindow;
}

DHubNormalView::DHubNormalView() : DBaseWindow(IDD_HUB) {
  for (const ContextHelpInfo& h : kHubHelp) help_.setHelpId(h.controlId, h.topic);
  // Binds several command ids to one inform, so a hub button and its matching command take the
  // same path. The handlers copy the inform and the flag because the helper's parameters are gone
  // by the time a command arrives.
  auto informs = [this](std::initializer_list<int> ids, uint32_t inform, bool withView) {
    for (int id : ids) addCommand(id, [this, inform, withView] { this->inform(inform, withView); });
  };
  informs({IDC_HUB_BACKUP, CMD_BACKUP}, INFORM_OPEN_BACKUP, false);
  informs({IDC_HUB_ARCHIVE, CMD_ARCHIVE}, INFORM_OPEN_ARCHIVE, false);
  informs({IDC_HUB_RESTORE, CMD_RESTORE}, INFORM_OPEN_RESTORE, false);
  informs({IDC_HUB_RETRIEVE, CMD_RETRIEVE}, INFORM_OPEN_RETRIEVE, false);
  // From here on the commands have no hub button and send the view along with the inform; the four
  // above send 0.
  informs({CMD_RESTARTABLE_RESTORE}, INFORM_RESTARTABLE_RESTORE, true);
  informs({CMD_DOMAIN_BACKUP}, INFORM_DOMAIN_BACKUP, true);
  informs({CMD_IMAGE_BACKUP}, INFORM_DOMAIN_IMAGE_BACKUP, true);
  informs({CMD_DR_IMAGE_BACKUP}, INFORM_RECOVERY_IMAGE_BACKUP, true);
  informs({CMD_DR_IMAGE_RESTORE}, INFORM_RECOVERY_IMAGE_RESTORE, true);
  informs({CMD_ASR_DISKETTE}, INFORM_ASR_DISKETTE, true);
}

DHubNormalView::~DHubNormalView() = default;

void DHubNormalView::setOperationGate(OperationGate gate) { g_gate = std::move(gate); }

void DHubNormalView::inform(uint32_t id, bool withView) {
  // Without a controller the command is dropped. The view travels as a plain address, so a
  // receiver may use it only while the view lives.
  if (controller_ != nullptr) controller_->cgListenToInforms(id, withView ? reinterpret_cast<intptr_t>(this) : 0);
}

// Null when the parent is no hub frame, which the callers test before sizing anything.
DHubChildFrame* DHubNormalView::hubFrame() const { return dynamic_cast<DHubChildFrame*>(parentFrame()); }

void DHubNormalView::placeControls() {
  Bundle* b = app() != nullptr ? app()->resources() : nullptr;
  // The gate, when set, decides alone; otherwise the application object does. With neither, the
  // answer is 0 and the button stays usable.
  auto disabled = [](int bit) {
    if (g_gate) return g_gate(bit);
    DQelApplication* a = guiPointers().app;
    return a != nullptr ? a->isOperationDisabled(bit) : 0;
  };
  for (const HubButton& row : hubButtons()) {
    Control* button = control(row.id);
    if (button == nullptr) continue;
    button->setFaces(row.faces[0], row.faces[1], row.faces[3]);
    // The button takes its bitmap's size.
    int w = 0, h = 0;
    // The first face's picture gives the size. When there is no bundle, no such bitmap or no size
    // to be read, the button is only moved and keeps the size it has.
    if (b != nullptr && b->hasBitmap(row.faces[0]) && pngSize(b->bitmapPath(row.faces[0]), &w, &h))
      button->setPos(row.x, row.y, w, h, kPosNoZOrder);
    else
      button->setPos(row.x, row.y, 0, 0, kPosNoSize | kPosNoZOrder);
    // Buttons are only ever turned off here; an allowed operation does not turn on one that is
    // already disabled.
    if (disabled(static_cast<int>(row.operation)) != 0) button->enable(false);
  }
  for (const HubStatic& row : hubStatics()) {
    Control* text = control(row.id);
    if (text == nullptr) continue;
    text->setPos(row.x, row.y, row.width, row.height, kPosNoZOrder | kPosShowWindow);
  }
}

void DHubNormalView::onInitialUpdate() {
  DBaseWindow::onInitialUpdate();
  setBackground(IDB_HUB_PICTURE, false);
  placeControls();
  // The frame sits in the top-left corner of the main frame's client area,
  // sized so that the view's client area is the picture's, and grows no
  // further.
  if (DHubChildFrame* frame = hubFrame()) {
    Window* picture = item(IDC_HUB_PICTURE);
    const Rect want = picture != nullptr ? picture->clientRect() : clientRect();
    const Rect outer = frame->rect();
    const Rect inner = frame->clientRect();
    // The frame's borders are what its outer size has over its client area, and they are added to
    // the picture's size. With a picture 740 wide, an outer width of 748 and a client width of
    // 744, the frame becomes 744 wide.
    frame->setPos(0, 0, want.width + (outer.width - inner.width), want.height + (outer.height - inner.height),
                  kPosNoZOrder);
    setPos(0, 0, want.width, want.height, kPosNoMove | kPosNoZOrder);
    const Rect now = clientRect();
    // Set after both resizes and from the size the view really got, because onSize starts to clamp
    // as soon as this limit is above 0.
    frame->setMaxSize(now.width, now.height);
  }
  // The menu's texts, then the hub's own with their fonts.
  if (DQelApplication* a = guiPointers().app)
    if (DMainFrame* main = a->mainFrame()) main->localiseMenu();
  // Each text is handed over at once, since the next row's guiGetMessage overwrites the buffer.
  for (const HubStatic& row : hubStatics()) {
    Control* text = control(row.id);
    if (text == nullptr) continue;
    text->setText(guiGetMessage(row.msgNum));
    text->setFont(hubFont(row.font));
    text->setColors(row.id == 2649 ? kTitleShadow : kTextColor, kColorTransparent);
  }
}

void DHubNormalView::onSize(Size size) {
  DHubChildFrame* frame = hubFrame();
  if (frame != nullptr && frame->maxWidth() > 0 &&
      (size.width > frame->maxWidth() || size.height > frame->maxHeight())) {
    // Each side is cut on its own: with a limit of 740 by 380, a size of 800 by 300 becomes 740 by
    // 300. The oversized value is not passed on to the base class.
    const int w = size.width > frame->maxWidth() ? frame->maxWidth() : size.width;
    const int h = size.height > frame->maxHeight() ? frame->maxHeight() : size.height;
    setPos(0, 0, w, h, kPosNoMove | kPosNoZOrder);
    return;
  }
  DBaseWindow::onSize(size);
  invalidate();
}

bool DHubNormalView::onHelp(int controlId) {
  uint32_t topic = 0;
  // A control without a topic answers false before help is opened or the window raised.
  if (help_.getHelpId(controlId, &topic) == 0) return false;
  if (app() != nullptr) app()->winHelp(topic, kHelpContext);
  bringToTop();
  return true;
}

void DHubNormalView::onDestroy() {
  help_.clearHelpIds();
  DBaseWindow::onDestroy();
}
