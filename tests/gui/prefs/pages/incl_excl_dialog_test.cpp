// The include-exclude statement dialog over a fake tree: the statements and
// records its choices compose, what it refuses, and the file-space list of
// drives and of file spaces without drive letters.
#include "gui/prefs/pages/incl_excl_dialog.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gui/prefs/prefs_resource_ids.h"
#include "host/ui/list_ctrl.h"
#include "../sheet/sheet_fixture.h"

namespace {

using namespace prefsres;
using sheettest::SheetTest;

// A tree of nodes by number: 1 the parent of the file spaces, 2 and 3 the
// file spaces, 5 a directory of file space 2 (the current node).
class FakeTree : public PrefsObjectTree {
 public:
  struct Node {
    int kind;
    std::u16string name;
    uintptr_t parent;
    std::u16string drive;
  };
  explicit FakeTree(int rootKind, std::vector<std::pair<std::u16string, std::u16string>> spaces) {
    nodes[1] = {rootKind, u"root", 0, u""};
    uintptr_t id = 2;
    for (auto& [name, drive] : spaces) nodes[id++] = {1, name, 1, drive};
    nodes[50] = {2, u"data", 2, u""};
  }
  uintptr_t current() override { return 50; }
  int kind(uintptr_t n) override { return nodes.at(n).kind; }
  std::u16string name(uintptr_t n) override { return nodes.at(n).name; }
  uintptr_t parent(uintptr_t n) override { return nodes.at(n).parent; }
  uintptr_t firstChild(uintptr_t n) override { return n == 1 ? 2 : 0; }
  uintptr_t nextSibling(uintptr_t n) override {
    return n >= 2 && n < 49 && nodes.count(n + 1) != 0 ? n + 1 : 0;
  }
  std::u16string driveText(uintptr_t n) override { return nodes.at(n).drive; }
  std::map<uintptr_t, Node> nodes;
};

class InclExclDialogTest : public SheetTest {
 public:
  // The cases' choosing steps act through it.
  using SheetTest::backend;

 protected:
  // Runs the dialog; script acts on it, then OK is pressed, and Cancel when
  // the dialog is still open after that. The dialog's end code.
  int run(FakeTree& tree, const std::u16string& path, const std::u16string& name, bool directory, uint8_t mode,
          const std::function<void(DInclExcl&)>& script, bool archive = false) {
    DInclExcl dialog(&request, path, name, directory, mode, archive, &tree, nullptr);
    backend.scriptModal([&](host::ui::Window& w) {
      script(dialog);
      backend.click(w, kOk);
      stayedOpen = w.exists() && dialog.isModal();
      if (stayedOpen) backend.click(w, kCancel);
    });
    return dialog.doModal();
  }
  static void selectSpace(DInclExcl& d, int index, bool on) {
    d.list(kDieFsList)->setItemState(index, on ? host::ui::kItemSelected : 0, host::ui::kItemSelected);
    host::ui::Notification n;
    n.code = host::ui::Notify::kSelChanged;
    n.controlId = kDieFsList;
    n.index = index;
    d.handleNotify(n);
  }
  static std::vector<int> selectedSpaces(DInclExcl& d) {
    std::vector<int> out;
    host::ui::ListCtrl* l = d.list(kDieFsList);
    for (int i = 0; i < l->itemCount(); ++i)
      if (l->itemState(i, host::ui::kItemSelected) != 0) out.push_back(i);
    return out;
  }

  FakeTree drives{4, {{u"\\\\VM\\c$", u"C:"}, {u"\\\\VM\\d$", u"D:"}}};
  inclExclRequest request;
  bool stayedOpen = false;
};

TEST_F(InclExclDialogTest, TheChoicesComposeTheStatement) {
  struct Case {
    const char* name;
    bool directory;
    uint8_t mode;
    std::function<void(InclExclDialogTest&, DInclExcl&)> choose;
    std::u16string pattern;
    uint8_t type, kind;
    int wildcard;
  } cases[] = {
      {"a file with the defaults", false, 2, [](InclExclDialogTest&, DInclExcl&) {}, u"C:\\data\\a.txt", 2, 3, 0},
      {"two drives, its extension, the subdirectories", false, 2,
       [](InclExclDialogTest& t, DInclExcl& d) {
         selectSpace(d, 1, true);
         t.backend.click(d, kDieSameExt);
         t.backend.click(d, kDieSubdirs);
       },
       u"[CD]:\\data\\...\\*.txt", 2, 3, 0},
      {"a directory anywhere", true, 2, [](InclExclDialogTest& t, DInclExcl& d) { t.backend.click(d, kDieAnyDir); },
       u"C:\\...\\*", 2, 6, 1},
      {"a file to include, all file spaces, a pattern", false, 1,
       [](InclExclDialogTest& t, DInclExcl& d) {
         t.backend.click(d, kDieAllFs);
         t.backend.click(d, kDiePatternChoice);
         t.backend.typeText(d, kDieFilePattern, u"*.doc");
       },
       u"*:\\data\\*.doc", 1, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    request = inclExclRequest{};
    std::u16string statement;
    EXPECT_EQ(run(drives, u"\\\\VM\\c$\\data", c.directory ? u"\\data" : u"\\a.txt", c.directory, c.mode,
                  [&](DInclExcl& d) {
                    c.choose(*this, d);
                    EXPECT_EQ(d.composeStatement(&statement), 0);
                  }),
              kInclExclConfirmed);
    EXPECT_EQ(request.pattern, c.pattern);
    EXPECT_EQ(request.ieType, c.type);
    EXPECT_EQ(request.functionKind, c.kind);
    EXPECT_EQ(request.directoryWildcard, c.wildcard);
    const std::u16string keyword = c.kind == 6 ? u"EXCLUDE.DIR" : c.type == 1 ? u"INCLUDE" : u"EXCLUDE";
    EXPECT_EQ(statement, keyword + u" \"" + c.pattern + u"\"");
  }
}

// A directory in include mode makes no statement: message 7505 and the
// dialog stays; so does an empty file pattern.
TEST_F(InclExclDialogTest, WhatMakesNoStatementKeepsTheDialogOpen) {
  EXPECT_EQ(run(drives, u"\\\\VM\\c$\\data", u"\\data", true, 1, [](DInclExcl&) {}), kInclExclCancelled);
  EXPECT_TRUE(stayedOpen);
  ASSERT_EQ(backend.boxes().size(), 1u);
  EXPECT_EQ(backend.boxes()[0].text, prefsFormat(7505));
  EXPECT_EQ(backend.boxes()[0].caption, prefsText(15360));

  EXPECT_EQ(run(drives, u"\\\\VM\\c$\\data", u"\\a.txt", false, 2, [&](DInclExcl& d) {
              backend.click(d, kDiePatternChoice);
              backend.typeText(d, kDieFilePattern, u"");
            }),
            kInclExclCancelled);
  EXPECT_EQ(backend.boxes().size(), 2u);
}

TEST_F(InclExclDialogTest, AFileWithoutExtensionAndTheConfirmation) {
  backend.scriptBox(host::ui::kIdNo);
  EXPECT_EQ(run(drives, u"\\\\VM\\c$\\data", u"\\README", false, 2, [&](DInclExcl& d) {
              EXPECT_FALSE(d.item(kDieSameExt)->isEnabled());
              EXPECT_EQ(d.item(kDieFilePattern)->text(), u"README");
              backend.click(d, kDieShowStatement);
            }),
            kInclExclCancelled)
      << "No keeps the dialog open";
  ASSERT_EQ(backend.boxes().size(), 1u);
  EXPECT_NE(backend.boxes()[0].text.find(u"EXCLUDE \"C:\\data\\README\""), std::u16string::npos);
}

// File spaces under a node of kind 6: no drive texts, one selected at a
// time, the name put into the pattern as it is.
TEST_F(InclExclDialogTest, FileSpacesWithoutDriveLetters) {
  FakeTree spaces{6, {{u"/home", u""}, {u"/srv", u""}}};
  EXPECT_EQ(run(spaces, u"/home\\data", u"\\a.txt", false, 2, [&](DInclExcl& d) {
              EXPECT_FALSE(d.driveLetterMode());
              EXPECT_EQ(d.list(kDieFsList)->itemText(0, 0), u"/home");
              EXPECT_EQ(d.objectPath(), u"\\data");
              EXPECT_EQ(selectedSpaces(d), std::vector<int>{0});
              selectSpace(d, 1, true);
              EXPECT_EQ(selectedSpaces(d), std::vector<int>{1});
              selectSpace(d, 1, false);
              EXPECT_EQ(selectedSpaces(d), std::vector<int>{1}) << "one stays selected";
            }),
            kInclExclConfirmed);
  EXPECT_EQ(request.pattern, u"/srv\\data\\a.txt");
}

}  // namespace
