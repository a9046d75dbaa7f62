// The main frame on the recording backend: its size and place, its bars,
// the menu in the repository's texts (the community address, whose message
// is empty, has no item), the help menu's pages and addresses handed to
// xdg-open, and the commands nothing handles yet greyed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/shell/gui_commands.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/main_frame.h"
#include "gui/shell/qel_application.h"
#include "host/ui/menu.h"
#include "host/ui/url_open.h"
#include "../prefs/sheet/sheet_fixture.h"

namespace {

class MainFrame : public sheettest::SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    // The shell's application in the fixture's place, on the same bundle.
    app.reset();
    gui_ = std::make_unique<DQelApplication>();
    std::string error;
    gui_->setResources(host::ui::Bundle::open(sheettest::buildDir() + "/bin", "enu", &error));
    ASSERT_NE(nullptr, gui_->resources()) << error;
    gui_->setHelpFile(u"qschenu.hlp");
    host::ui::setProcessStarter([this](const std::vector<std::string>& argv) {
      started_.push_back(argv);
      return 0u;
    });
    frame_ = new DMainFrame(gui_.get());
    ASSERT_TRUE(frame_->loadFrame(IDR_MAINFRAME, kMainFrameStyle));
    frame_->localiseMenu();
  }
  void TearDown() override {
    if (frame_ != nullptr && frame_->exists()) frame_->destroy();
    host::ui::setProcessStarter(nullptr);
    gui_.reset();
    SheetTest::TearDown();
  }
  std::unique_ptr<DQelApplication> gui_;
  DMainFrame* frame_ = nullptr;
  std::vector<std::vector<std::string>> started_;
};

TEST_F(MainFrame, ItsPlaceBarsAndMenuTexts) {
  const host::ui::Size screen = host::ui::screenSize();
  const host::ui::Rect r = frame_->rect();
  EXPECT_EQ(773, r.width);
  EXPECT_EQ(541, r.height);
  EXPECT_EQ((screen.width - 773) / 2, r.x);
  EXPECT_EQ((screen.height - 541) / 2, r.y);
  ASSERT_NE(nullptr, frame_->toolBar());
  ASSERT_NE(nullptr, frame_->statusBar());
  host::ui::Menu bar = frame_->menu();
  const std::vector<GuiMenuPopup>& popups = guiMainMenuTexts();
  for (size_t i = 0; i < popups.size(); ++i) {
    EXPECT_EQ(std::u16string(guiGetMessage(popups[i].title)), bar.textAt(static_cast<int>(i)));
    for (const auto& [command, msg] : popups[i].items) {
      // Gone: the address without a text, the image items without an
      // image plug-in.
      if (command == CMD_URL_COMMUNITY || command == CMD_IMAGE_BACKUP) continue;
      EXPECT_EQ(std::u16string(guiGetMessage(msg)), bar.commandText(command)) << command;
    }
  }
  EXPECT_LT(bar.subMenu(6).positionOf(CMD_URL_COMMUNITY), 0) << "an empty address has no item";
  EXPECT_GE(bar.subMenu(6).positionOf(CMD_URL_SUPPORT), 0);
}

TEST_F(MainFrame, TheHelpMenuOpensPagesAndAddresses) {
  const std::string help = "file://" + sheettest::buildDir() + "/bin/qsc30enu/help/qschenu.html";
  struct Case {
    int command;
    std::string url;
  };
  const Case cases[] = {
      {CMD_URL_SUPPORT, "https://quelline.example/support"},
      {CMD_URL_DOCUMENTATION, "https://quelline.example/documentation"},
      {CMD_URL_NEWS, "https://quelline.example/news"},
      {ID_HELP_FINDER, help},
      {CMD_HELP_TOPIC_1, help + "#t80000764"},
  };
  for (const Case& c : cases) {
    started_.clear();
    backend.chooseMenu(*frame_, c.command);
    ASSERT_EQ(1u, started_.size()) << c.command;
    EXPECT_EQ((std::vector<std::string>{"xdg-open", c.url}), started_[0]) << c.command;
  }
}

TEST_F(MainFrame, CommandsNothingHandlesYetAreGreyed) {
  host::ui::Menu bar = frame_->menu();
  backend.openMenu(*frame_, 2);  // Actions
  for (int command : {CMD_BACKUP, CMD_RESTORE, CMD_ARCHIVE, CMD_RETRIEVE})
    EXPECT_FALSE(bar.isCommandEnabled(command)) << command;
  backend.openMenu(*frame_, 6);  // Help
  EXPECT_TRUE(bar.isCommandEnabled(CMD_URL_SUPPORT));
  EXPECT_TRUE(bar.isCommandEnabled(CMD_README));
  backend.openMenu(*frame_, 4);  // View
  EXPECT_TRUE(bar.isCommandEnabled(ID_VIEW_TOOLBAR));
  EXPECT_FALSE(bar.isCommandEnabled(CMD_SORT_BY_NAME));
}

}  // namespace
