// The language bundle against what the shell names: its template and the
// template's controls, its menu with every command the code labels, the
// toolbar, icon and bitmap, the prompts of the string table; and a text in
// the message repository for every message number the shell shows.
#include <gtest/gtest.h>

#include <set>

#include "common/nls/msg_repository.h"
#include "gui/controllers/gui_rc_map.h"
#include "gui/shell/about_dialog.h"
#include "gui/shell/gui_commands.h"
#include "gui/shell/gui_msg_numbers.h"
#include "gui/shell/main_frame.h"
#include "host/ui/dialog.h"
#include "host/ui/frame.h"
#include "host/ui/menu.h"
#include "../prefs/sheet/sheet_fixture.h"

namespace {

using BundleCheck = sheettest::SheetTest;

TEST_F(BundleCheck, WhatTheShellNamesIsInTheBundle) {
  host::ui::Bundle* b = app->resources();
  ASSERT_NE(nullptr, b);
  EXPECT_NE(nullptr, b->templateNode(IDD_ABOUT));
  EXPECT_TRUE(b->hasBitmap(IDB_ABOUT_PICTURE));
  EXPECT_NE(nullptr, b->menuNode(IDR_MAINFRAME));
  EXPECT_TRUE(b->hasToolBar(IDR_MAINFRAME));
  EXPECT_TRUE(b->hasIcon(IDR_MAINFRAME));
  // The about box's controls.
  host::ui::Dialog about(IDD_ABOUT, nullptr);
  ASSERT_TRUE(about.create());
  for (int id : {IDC_ABOUT_PICTURE, IDC_ABOUT_STATUS, IDC_ABOUT_TITLE1, IDC_ABOUT_TITLE2,
                 IDC_ABOUT_VERSION, IDC_ABOUT_TEMPLATE_TEXT, IDC_ABOUT_LEGAL})
    EXPECT_NE(nullptr, about.item(id)) << "control " << id;
  about.destroy();
  // The menu holds every command the code labels, and each menu command
  // and toolbar button has its prompt; the idle text is there.
  // (A frame deletes itself once its window is gone.)
  auto* frame = new host::ui::MdiFrame;
  ASSERT_TRUE(frame->loadFrame(IDR_MAINFRAME, kMainFrameStyle));
  host::ui::Menu bar = frame->menu();
  const std::vector<GuiMenuPopup>& popups = guiMainMenuTexts();
  EXPECT_EQ(static_cast<int>(popups.size()), bar.itemCount());
  for (size_t i = 0; i < popups.size(); ++i) {
    host::ui::Menu popup = bar.subMenu(static_cast<int>(i));
    for (const auto& [command, msg] : popups[i].items) {
      EXPECT_GE(popup.positionOf(command), 0) << "command " << command << " in popup " << i;
      EXPECT_TRUE(b->hasString(command)) << "the prompt of command " << command;
    }
  }
  for (int command : guiMainToolBarCommands())
    EXPECT_TRUE(b->hasString(command)) << "the prompt of button " << command;
  EXPECT_TRUE(b->hasString(57345)) << "the idle text";
  frame->destroy();
}

TEST_F(BundleCheck, EveryMessageTheShellShowsHasAText) {
  std::set<unsigned> named(guiShellMessages().begin(), guiShellMessages().end());
  for (const GuiMenuPopup& p : guiMainMenuTexts()) {
    named.insert(p.title);
    for (const auto& item : p.items) named.insert(item.second);
  }
  for (const DcgRCMap::Run& r : DcgRCMap::table())
    for (int rc = r.first; rc <= r.last; ++rc)
      named.insert(r.one ? r.message : static_cast<unsigned>(r.message + (rc - r.first)));
  named.insert(static_cast<unsigned>(guiRcToMessage(400)));  // the range box
  for (unsigned msg : named)
    EXPECT_NE(kNlsNoSeverity, nlGetSeverityQuiet(msg)) << "message " << msg << " has no text";
}

}  // namespace
