/*
 * Builds the main window, binds its menu commands to handlers and puts the message texts on its
 * menu. The constructor registers handlers that run later and ask the application for help, the
 * language and the disabled operations. preCreateWindow settles size and place, then onCreate adds
 * the bars. localiseMenu edits the menu in place, so the menu has to exist by then. Login requests
 * that arrive as window messages go to guiLoginMessage, other messages to the MDI base.
 */
#include "gui/shell/main_frame.h"

#include <string>

#include "gui/shell/gui_commands.h"
#include "gui/shell/gui_login.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/gui_msg_numbers.h"
#include "gui/shell/gui_util.h"
#include "gui/shell/qel_application.h"
#include "host/file_system.h"
#include "host/ui/application.h"
#include "host/ui/controls.h"
#include "host/utf.h"
#include "platform/pi_registry.h"

using namespace host::ui;

namespace {

constexpr uint32_t kHelpTopic1 = 0x80000764;
constexpr uint32_t kHelpTopic2 = 0x80000765;

}  // namespace

const std::vector<std::pair<uint32_t, int>>& guiOperationCommands() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. One operation may own several commands: OP_BACKUP greys both CMD_BACKUP and
  // CMD_DOMAIN_BACKUP. A command without a row here gets no greying from the constructor's loop.
  static const std::vector<std::pair<uint32_t, int>> table = {
      {OP_BACKUP, CMD_BACKUP},
      {OP_BACKUP, CMD_DOMAIN_BACKUP},
      {OP_RESTORE, CMD_RESTORE},
      {OP_ARCHIVE, CMD_ARCHIVE},
      {OP_RETRIEVE, CMD_RETRIEVE},
      {OP_GETTING_STARTED, CMD_GETTING_STARTED},
      {OP_CHANGE_PASSWORD, CMD_CHANGE_PASSWORD},
      {OP_AUTHORISATION, CMD_AUTHORISATION},
      {OP_SET_USER, CMD_SET_USER},
      {OP_POLICY_INFORMATION, CMD_POLICY_INFORMATION},
      {OP_FILESPACE_DELETE, CMD_FILESPACE_DELETE},
      {OP_ARCHIVE_DELETE, CMD_ARCHIVE_DELETE},
      {OP_IMAGE_BACKUP, CMD_IMAGE_BACKUP},
      {OP_RESTARTABLE_RESTORE, CMD_RESTARTABLE_RESTORE},
      {OP_DR_IMAGE_BACKUP, CMD_DR_IMAGE_BACKUP},
      {OP_DR_IMAGE_RESTORE, CMD_DR_IMAGE_RESTORE},
      {OP_LOGON_AS_ANOTHER, CMD_LOGON_AS_ANOTHER},
      {OP_ASR_DISKETTE, CMD_ASR_DISKETTE},
      {OP_BACKUP_DELETE, CMD_BACKUP_DELETE},
      {OP_INCLEXCL_PREVIEW, CMD_INCLEXCL_PREVIEW},
  };
  return table;
}

const std::vector<int>& guiMainToolBarCommands() {
  static const std::vector<int> commands = {CMD_OBJECT_INFORMATION, CMD_FIND,    CMD_SELECT,
                                            CMD_DESELECT,           CMD_EXCLUDE, CMD_INCLUDE,
                                            CMD_ACTIVE_ONLY};
  return commands;
}

DMainFrame::DMainFrame(DQelApplication* app) : app_(app) {
  // The commands of disabled operations are greyed; the log-on command is
  // the application's.
  for (const auto& [bit, command] : guiOperationCommands()) {
    if (command == CMD_LOGON_AS_ANOTHER) continue;
    // A plain copy for the lambda to capture by value: the handler runs after this loop has ended,
    // and before C++20 a lambda cannot capture a structured binding.
    uint32_t b = bit;
    addUpdate(command, [this, b](CommandState& s) {
      // Clears enabled but never sets it, so it cannot switch on a command that something else has
      // greyed. The bit is asked at each update, so a change in the disabled operations needs no
      // new registration.
      if (app_ != nullptr && app_->isOperationDisabled(static_cast<int>(b)) != 0) s.enabled = false;
    });
  }
  // The help and read-me handlers use app_ without a null test, unlike the update above, so they
  // need a real application object.
  addCommand(CMD_HELP_TOPIC_1, [this] { app_->winHelp(kHelpTopic1, kHelpContext); });
  addCommand(CMD_HELP_TOPIC_2, [this] { app_->winHelp(kHelpTopic2, kHelpContext); });
  addCommand(CMD_GETTING_STARTED, [this] {
    app_->winHelp(0, kHelpIndex, u"start" + host::toUtf16(app_->languageCode()) + u".hlp");
  });
  addCommand(CMD_URL_SUPPORT, [this] { openUrlOf(MSG_URL_SUPPORT); });
  addCommand(CMD_URL_DOCUMENTATION, [this] { openUrlOf(MSG_URL_DOCUMENTATION); });
  addCommand(CMD_URL_DOWNLOADS, [this] { openUrlOf(MSG_URL_DOWNLOADS); });
  addCommand(CMD_URL_NEWS, [this] { openUrlOf(MSG_URL_NEWS); });
  addCommand(CMD_URL_COMMUNITY, [this] { openUrlOf(MSG_URL_COMMUNITY); });
  addCommand(CMD_README, [this] { openReadMe(); });
  for (int help : {ID_HELP_FINDER, ID_DEFAULT_HELP})
    addCommand(help, [this] { app_->winHelp(0, kHelpFinder); });
  for (int help : {ID_HELP, ID_CONTEXT_HELP})
    addCommand(help, [this] { app_->winHelp(0, kHelpIndex); });
  // The bars shown or hidden, their items checked as they are.
  addCommand(ID_VIEW_TOOLBAR, [this] {
    // The new state comes from what is visible now, not from a stored flag, so the command and the
    // check mark below agree. Without a bar the command does nothing and the item is unchecked.
    if (ToolBar* bar = toolBar()) bar->show(bar->isVisible() ? kSwHide : kSwShow);
  });
  addUpdate(ID_VIEW_TOOLBAR, [this](CommandState& s) {
    s.checked = toolBar() != nullptr && toolBar()->isVisible() ? 1 : 0;
  });
  addCommand(ID_VIEW_STATUS_BAR, [this] {
    if (StatusBar* bar = statusBar()) bar->show(bar->isVisible() ? kSwHide : kSwShow);
  });
  addUpdate(ID_VIEW_STATUS_BAR, [this](CommandState& s) {
    s.checked = statusBar() != nullptr && statusBar()->isVisible() ? 1 : 0;
  });
}

void DMainFrame::preCreateWindow(CreateParams& params) {
  Size screen = screenSize();
  params.width = kMainFrameWidth;
  params.height = kMainFrameHeight;
  // Half of the space left over goes before the window: a 1920 by 1080 screen gives x = (1920 -
  // 773) / 2 = 573 and y = (1080 - 541) / 2 = 269.
  params.x = (screen.width - kMainFrameWidth) / 2;
  params.y = (screen.height - kMainFrameHeight) / 2;
  params.style &= kWsOverlappedWindow;
}

int DMainFrame::onCreate() {
  if (createToolBar(IDR_MAINFRAME, guiMainToolBarCommands()) == nullptr) return -1;
  if (createStatusBar({ID_SEPARATOR}) == nullptr) return -1;
  return 0;
}

const std::vector<GuiMenuPopup>& guiMainMenuTexts() {
  // The popups' order matters: localiseMenu uses the index as the position on the menu bar, and
  // looks for the image items at position 2, titled 12220. Items are found by command, so their
  // order inside a popup is free.
  static const std::vector<GuiMenuPopup> popups = {
      {12200, {{CMD_LOGON_AS_ANOTHER, 12204}, {CMD_CONNECTION_INFORMATION, 12202}, {ID_APP_EXIT, 12203}}},
      {12210,
       {{CMD_PREFERENCES, 12211}, {CMD_FIND, 12212}, {CMD_SELECT, 12214}, {CMD_DESELECT, 12215},
        {CMD_BACKUP_SET_LOCATION, 12216}}},
      {12220,
       {{CMD_BACKUP, 12221}, {CMD_DOMAIN_BACKUP, 12226}, {CMD_IMAGE_BACKUP, 12279}, {CMD_RESTORE, 12222},
        {CMD_RESTARTABLE_RESTORE, 12223}, {CMD_ARCHIVE, 12224}, {CMD_RETRIEVE, 12225}}},
      {12230,
       {{CMD_CHANGE_PASSWORD, 12231}, {CMD_AUTHORISATION, 12232}, {CMD_SET_USER, 12233},
        {CMD_POLICY_INFORMATION, 12234}, {CMD_ARCHIVE_DELETE, 12235}, {CMD_BACKUP_DELETE, 13026},
        {CMD_FILESPACE_DELETE, 12236}, {CMD_SETUP_WIZARD, 12278}, {CMD_INCLEXCL_PREVIEW, 10008}}},
      {12240,
       {{CMD_SORT_BY_NAME, 12241}, {CMD_SORT_BY_PATH, 12242}, {CMD_SORT_BY_SIZE, 12243},
        {CMD_SORT_BY_DATE, 12244}, {CMD_ACTIVE_ONLY, 12245}, {CMD_ALL_VERSIONS, 12246},
        {CMD_OBJECT_INFORMATION, 12247}, {CMD_EXPAND_BRANCH, 12248}, {CMD_EXPAND_ALL, 12249},
        {CMD_COLLAPSE_BRANCH, 12250}, {CMD_COLLAPSE_ALL, 12251}, {ID_VIEW_TOOLBAR, 12252},
        {ID_VIEW_STATUS_BAR, 12253}}},
      {12260, {{ID_WINDOW_TILE_VERT, 12261}, {ID_WINDOW_CASCADE, 12262}}},
      {12270,
       {{ID_HELP_FINDER, 12271}, {CMD_HELP_TOPIC_1, 12274}, {CMD_HELP_TOPIC_2, 12273},
        {CMD_URL_SUPPORT, 12264}, {CMD_URL_DOCUMENTATION, 12265}, {CMD_URL_NEWS, 12266},
        {CMD_README, 12268}, {CMD_URL_DOWNLOADS, 12269}, {CMD_URL_COMMUNITY, 12267},
        {CMD_GETTING_STARTED, 12275}, {ID_APP_ABOUT, 12277}}},
  };
  return popups;
}

void DMainFrame::localiseMenu() {
  Menu bar = menu();
  const std::vector<GuiMenuPopup>& popups = guiMainMenuTexts();
  for (size_t i = 0; i < popups.size(); ++i) {
    bar.setTextAt(static_cast<int>(i), guiGetMessage(popups[i].title));
    for (const auto& [command, msgNum] : popups[i].items)
      bar.setCommandText(command, guiGetMessage(msgNum));
  }
  // Without an image plug-in the image items go, with the separator before
  // them.
  if (PiIsTypeAvailable(PI_TYPE_IMAGE) == 0) {
    Menu actions = bar.subMenu(2);
    int at = actions.positionOf(CMD_DR_IMAGE_BACKUP);
    // The separator is expected two places above the item: with the item at 6, position 4 is
    // tested. It goes only if its command is 0, so a real item there survives. This comes before
    // the removals by command, which would shift the positions.
    if (at >= 2 && actions.commandAt(at - 2) == 0) actions.removePosition(at - 2);
    bar.removeCommand(CMD_DR_IMAGE_BACKUP);
    bar.removeCommand(CMD_DR_IMAGE_RESTORE);
    bar.removeCommand(CMD_IMAGE_BACKUP);
  }
  // An address the messages leave empty has no item.
  if (guiGetMessage(MSG_URL_DOWNLOADS)[0] == 0) bar.removeCommand(CMD_URL_DOWNLOADS);
  if (guiGetMessage(MSG_URL_COMMUNITY)[0] == 0) bar.removeCommand(CMD_URL_COMMUNITY);
  drawMenuBar();
}

bool DMainFrame::onClose() { appExit(0); }

intptr_t DMainFrame::onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (msg == kGuiLoginMessage) return guiLoginMessage(wParam, lParam);
  return MdiFrame::onMessage(msg, wParam, lParam);
}

void DMainFrame::openUrlOf(unsigned msgNum) {
  std::u16string url = guiGetMessage(msgNum);
  guiOpenUrl(url.c_str());
}

void DMainFrame::openReadMe() {
  // The read-me page of the installation: doc/README_<language>.htm beside
  // the directory the client was started in, else the English one.
  std::string cwd;
  if (host::currentDirectory(&cwd) != 0) return;
  size_t slash = cwd.rfind('/');
  // Cuts off the last directory: /opt/app/bin has its last slash at 8, which leaves /opt/app and,
  // for the code enu, the page /opt/app/doc/README_enu.htm. With no slash, or only a leading one
  // as in /bin, parent is empty and the page is sought under /doc.
  std::string parent = slash == std::string::npos || slash == 0 ? std::string() : cwd.substr(0, slash);
  std::string page = parent + "/doc/README_" + app_->languageCode() + ".htm";
  // A nonzero answer leads to one try with the English page, whose own result is dropped.
  if (guiOpenUrl(host::toUtf16("file://" + page).c_str()) != 0)
    guiOpenUrl(host::toUtf16("file://" + parent + "/doc/README_enu.htm").c_str());
}
