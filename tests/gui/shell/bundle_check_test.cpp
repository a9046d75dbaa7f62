// The language bundle against what the shell names: its template and the
// template's controls, its menu with every command the code labels, the
// toolbar, icon and bitmap, the prompts of the string table; and a text in
// the message repository for every message number the shell shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "common/nls/msg_repository.h"
#include "gui/controllers/gui_rc_map.h"
#include "gui/shell/about_dialog.h"
#include "gui/shell/gui_commands.h"
#include "gui/shell/gui_msg_numbers.h"
#include "gui/shell/hub_view.h"
#include "gui/shell/trace_window.h"
#include "host/ui/png_image.h"
#include "host/ui/template_controls.h"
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

TEST_F(BundleCheck, TheHubAndTheTraceWindowHaveTheirControlsAndPictures) {
  host::ui::Bundle* b = app->resources();
  ASSERT_NE(nullptr, b);
  EXPECT_TRUE(b->hasBitmap(IDB_HUB_PICTURE));
  // The hub is a form: its template read as the backends read it.
  const host::ui::XmlNode* form = b->templateNode(IDD_HUB);
  ASSERT_NE(nullptr, form);
  std::map<int, std::pair<host::ui::ControlKind, host::ui::Rect>> controls;
  host::ui::forEachControl(*form, [&](const host::ui::XmlNode& o, int id, host::ui::ControlKind kind) {
    host::ui::Rect r;
    std::sscanf(o.childText("pos").c_str(), "%d,%d", &r.x, &r.y);
    std::sscanf(o.childText("size").c_str(), "%d,%d", &r.width, &r.height);
    controls[id] = {kind, r};
  });
  // The picture gives the view its size: every button and text lies on it.
  ASSERT_EQ(1u, controls.count(IDC_HUB_PICTURE));
  const host::ui::Rect area = controls[IDC_HUB_PICTURE].second;
  int pw = 0, ph = 0;
  ASSERT_TRUE(host::ui::pngSize(b->bitmapPath(IDB_HUB_PICTURE), &pw, &ph));
  EXPECT_EQ(area.width, pw);
  EXPECT_EQ(area.height, ph);
  for (const HubButton& button : hubButtons()) {
    ASSERT_EQ(1u, controls.count(button.id)) << button.id;
    EXPECT_EQ(host::ui::ControlKind::kButton, controls[button.id].first);
    for (int face : button.faces) {
      int w = 0, h = 0;
      ASSERT_TRUE(b->hasBitmap(face)) << face;
      ASSERT_TRUE(host::ui::pngSize(b->bitmapPath(face), &w, &h)) << face;
      EXPECT_LE(button.x + w, area.right()) << face;
      EXPECT_LE(button.y + h, area.bottom()) << face;
    }
  }
  for (const HubStatic& text : hubStatics()) {
    ASSERT_EQ(1u, controls.count(text.id)) << text.id;
    EXPECT_EQ(host::ui::ControlKind::kStatic, controls[text.id].first);
    EXPECT_LE(text.x + text.width, area.right()) << text.id;
    EXPECT_LE(text.y + text.height, area.bottom()) << text.id;
  }
  host::ui::Dialog trace(IDD_TRACE_WINDOW, nullptr);
  ASSERT_TRUE(trace.create());
  EXPECT_EQ(host::ui::ControlKind::kListBox, trace.control(IDC_TRACE_LIST)->kind());
  EXPECT_EQ(host::ui::ControlKind::kButton, trace.control(IDC_TRACE_START_STOP)->kind());
  trace.destroy();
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
