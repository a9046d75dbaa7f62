// The include-exclude page: statements composed from their parts (with the
// option pairs of the image and file-system includes), taken apart again,
// the list kept in evaluation order in the model, and written back by the
// writer in file order.
#include "gui/prefs/pages/incl_excl_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/prefs/pages/incl_excl_types.h"
#include "gui/prefs/prefs_resource_ids.h"
#include "host/system_facts.h"
#include "page_fixture.h"

namespace {

using namespace prefsres;
using namespace prefsie;
using pagetest::PageTest;

class InclExclPageTest : public PageTest {
 public:
  // The composing steps of the cases' table act through these.
  using PageTest::backend;
  void TearDown() override {
    prefsSetSystemWriterQuery(nullptr);
    host::resetWindowsVersion();
    PageTest::TearDown();
  }
  int run(const std::function<void(DPrefsInclExclPage&)>& script, bool ok = true) {
    return withPage<DPrefsInclExclPage>(PrefsPage::kInclExcl, script, ok);
  }
  // Chooses the category and the type by its message.
  void choose(DPrefsInclExclPage& p, int category, unsigned type) {
    backend.choose(p, kIeCategory, category);
    host::ui::Control* types = p.control(kIeType);
    for (int i = 0; i < types->count(); ++i)
      if (types->stringAt(i) == prefsText(type)) backend.choose(p, kIeType, i);
  }
  void chooseText(DPrefsInclExclPage& p, int id, const std::u16string& text) {
    host::ui::Control* c = p.control(id);
    for (int i = 0; i < c->count(); ++i)
      if (c->stringAt(i) == text) backend.choose(p, id, i);
  }
  // Types text into a field and leaves it.
  void enter(DPrefsInclExclPage& p, int id, const std::u16string& text) {
    backend.typeText(p, id, text);
    leave(p, id);
  }
  std::u16string shownText(DPrefsInclExclPage& p, int id) {
    host::ui::Control* c = p.control(id);
    const int i = c->curSel();
    return i >= 0 ? c->stringAt(i) : u"";
  }
  std::vector<std::u16string> modelList() {
    std::vector<std::u16string> out;
    for (const DString& s : model.includeExcludeList.items().items()) out.push_back(s.wideStr());
    return out;
  }
  void selectLine(DPrefsInclExclPage& p, int index) { backend.choose(p, kIeStatements, index); }
};

// Statements composed from their parts, as Add appends them.
TEST_F(InclExclPageTest, StatementsAreComposedFromTheirParts) {
  struct Case {
    const char* name;
    std::function<void(InclExclPageTest&, DPrefsInclExclPage&)> compose;
    std::u16string statement;
  } cases[] = {
      {"ALL with MC1",
       [](InclExclPageTest& t, DPrefsInclExclPage& p) {
         t.choose(p, kCategoryFiles, kTypeIncludeSysState);
         t.chooseText(p, kIeClass, u"MC1");
       },
       u"INCLUDE.SYSTEMSTATE ALL MC1"},
      {"ALL with the blank class",
       [](InclExclPageTest& t, DPrefsInclExclPage& p) {
         t.choose(p, kCategoryFiles, kTypeIncludeSysState);
         t.backend.choose(p, kIeClass, 0);
       },
       u"INCLUDE.SYSTEMSTATE ALL  "},
      {"C: with LVSA and 2M",
       [](InclExclPageTest& t, DPrefsInclExclPage& p) {
         t.choose(p, kCategoryFiles, kTypeIncludeImage);
         t.backend.typeText(p, kIePattern, u"C:");
         t.chooseText(p, kIeProvider, prefsText(24512));
         t.backend.choose(p, kIeGapUnit, 1);
         t.enter(p, kIeGap, u"2");
       },
       u"INCLUDE.IMAGE \"C:\" SNAPSHOTPROVIDERIMAGE=LVSA IMAGEGAPSIZE=2M"},
      {"2S,50MS",
       [](InclExclPageTest& t, DPrefsInclExclPage& p) {
         t.choose(p, kCategoryFiles, kTypeIncludeFs);
         t.backend.typeText(p, kIePattern, u"D:");
         t.chooseText(p, kIeProvider, prefsText(24512));
         t.backend.choose(p, kIeWaitUnit, 0);
         t.backend.choose(p, kIeMinWaitUnit, 1);
         t.backend.typeText(p, kIeMinWait, u"50");
         t.enter(p, kIeWait, u"2");
       },
       u"INCLUDE.FS \"D:\" SNAPSHOTPROVIDERFS=LVSA SNAPSHOTFSIDLEWAIT=2S,50MS"},
      {"NONE on a fresh include",
       [](InclExclPageTest& t, DPrefsInclExclPage& p) {
         t.choose(p, kCategoryFiles, kTypeIncludeFs);
         t.backend.typeText(p, kIePattern, u"E:");
       },
       u"INCLUDE.FS \"E:\" SNAPSHOTPROVIDERFS=NONE"},
      {"a pattern",
       [](InclExclPageTest& t, DPrefsInclExclPage& p) {
         t.choose(p, kCategoryFiles, kTypeExclude);
         t.backend.typeText(p, kIePattern, u"C:\\temp\\...\\*");
       },
       u"EXCLUDE \"C:\\temp\\...\\*\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load("NODENAME n\n");
    model.managementClasses.items().append(DString(u"MC1"));
    run([&](DPrefsInclExclPage& p) {
      c.compose(*this, p);
      ASSERT_TRUE(p.item(kIeAdd)->isEnabled());
      backend.click(p, kIeAdd);
      ASSERT_EQ(p.statements().size(), 1u);
      EXPECT_EQ(p.statements()[0], c.statement);
    }, false);
    EXPECT_EQ(modelList(), std::vector<std::u16string>{c.statement}) << "stored at once";
  }
}

// A listed statement taken apart into the controls.
TEST_F(InclExclPageTest, AStatementIsTakenApart) {
  load("NODENAME n\nINCLUDE.IMAGE C: SNAPSHOTPROVIDERIMAGE=LVSA IMAGEGAPSIZE=2M\n");
  run([&](DPrefsInclExclPage& p) {
    ASSERT_EQ(p.statements().size(), 1u);
    selectLine(p, 0);
    EXPECT_EQ(shownText(p, kIeType), prefsText(kTypeIncludeImage));
    EXPECT_EQ(textOf(p, kIePattern), u"C:");
    EXPECT_EQ(shownText(p, kIeProvider), prefsText(24512));
    EXPECT_EQ(textOf(p, kIeGap), u"2");
    EXPECT_EQ(shownText(p, kIeGapUnit), prefsText(15494));
    EXPECT_FALSE(p.item(kIeUp)->isEnabled()) << "one statement: nothing to move";
    std::u16string again;
    ASSERT_TRUE(p.buildStatement(&again));
    EXPECT_EQ(again, u"INCLUDE.IMAGE \"C:\" SNAPSHOTPROVIDERIMAGE=LVSA IMAGEGAPSIZE=2M");
  }, false);
}

// The memory-efficient pairs have no controls: taken apart and replaced
// unchanged they are written back as they were.
TEST_F(InclExclPageTest, DiskCachePairsAreKept) {
  const std::string cache = dir.path();
  load("NODENAME n\nINCLUDE.FS C: MEMORYEFFICIENTBACKUP=DISKCACHEMETHOD DISKCACHELOCATION=\"" + cache + "\"\n");
  run([&](DPrefsInclExclPage& p) {
    selectLine(p, 0);
    backend.click(p, kIeReplace);
  });
  const std::u16string expected = u"INCLUDE.FS \"C:\" MEMORYEFFICIENTBACKUP=DISKCACHEMETHOD DISKCACHELOCATION=\"" +
                                  host::toUtf16(cache) + u"\"";
  EXPECT_EQ(modelList(), std::vector<std::u16string>{expected});
}

// EXCLUDE.SYSTEMSERVICE DHCP: its entry chosen when the snapshot service
// reports the service, none otherwise; before Windows 5.2 no such type.
TEST_F(InclExclPageTest, ASystemServiceStatement) {
  struct Case {
    const char* name;
    bool reported;
    bool older;
    std::u16string shown;
    bool typed;
  } cases[] = {{"reported", true, false, prefsText(13046), true},
               {"not reported", false, false, u"", true},
               {"an older system", true, true, u"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.older) {
      host::WindowsVersion v;
      v.major = 5;
      v.minor = 0;
      host::setWindowsVersion(v);
    }
    prefsSetSystemWriterQuery([&](std::vector<std::u16string>* k) {
      if (c.reported) *k = {u"EVENTLOG", u"DHCP", u"NEWSERVICE"};
      return 0;
    });
    load("NODENAME n\n");
    model.includeExcludeList.items().append(DString(u"EXCLUDE.SYSTEMSERVICE DHCP"));
    run([&](DPrefsInclExclPage& p) {
      if (c.reported && !c.older) {
        host::ui::Control* objects = p.control(kIeSysObject);
        ASSERT_EQ(objects->count(), 3);
        EXPECT_EQ(objects->stringAt(2), u"NEWSERVICE") << "an unknown service by its keyword";
      }
      selectLine(p, 0);
      EXPECT_EQ(shownText(p, kIeCategory), prefsText(24238));
      EXPECT_EQ(shownText(p, kIeType), c.typed ? prefsText(kTypeExcludeSysService) : u"") << "no type chosen";
      if (c.typed) {
        EXPECT_EQ(shownText(p, kIeSysObject), c.shown);
      } else {
        EXPECT_EQ(textOf(p, kIePattern), u"DHCP") << "the object still goes into the pattern";
      }
    }, false);
    host::resetWindowsVersion();
  }
}

// A value written in double quotes may not hold one: it would end the value
// there and the rest would read as more pairs.
TEST_F(InclExclPageTest, AQuoteInAQuotedValueIsRefused) {
  load("NODENAME n\n");
  run([&](DPrefsInclExclPage& p) {
    choose(p, kCategoryFiles, kTypeIncludeFs);
    backend.typeText(p, kIePattern, u"C:");
    chooseText(p, kIeProvider, prefsText(24512));
    enter(p, kIePre, u"run\" SNAPSHOTPROVIDERFS=\"NONE");
    EXPECT_EQ(backend.boxes().size(), 1u);
    EXPECT_EQ(textOf(p, kIePre), u"") << "the last edit undone";
    backend.click(p, kIeAdd);
    ASSERT_EQ(p.statements().size(), 1u);
    EXPECT_EQ(p.statements()[0], u"INCLUDE.FS \"C:\" SNAPSHOTPROVIDERFS=LVSA");
  }, false);
}

// Six statements with INCLEXCL and comments between them, edited (added,
// moved, removed): the model keeps evaluation order (INCLEXCL among the
// statements), the writer puts them back in file order after the other
// lines, each as the options core keeps its text.
TEST_F(InclExclPageTest, TheListIsWrittenBackInFileOrder) {
  dir.write("ie.txt", "EXCLUDE C:\\zz\\*\n");
  const std::string inclexcl = "INCLEXCL " + dir.file("ie.txt") + "\n";
  const std::string inclexclKept = "INCLEXCL \"" + dir.file("ie.txt") + "\"\n";
  load(
      "NODENAME n\n"
      "EXCLUDE C:\\a\\*\n"
      "* first comment\n"
      "INCLUDE C:\\b\\*\n" +
      inclexcl +
      "EXCLUDE.DIR C:\\c\n"
      "* second comment\n"
      "INCLUDE.FILE C:\\d\\x\n"
      "EXCLUDE.FS E:\n"
      "INCLUDE C:\\f\\*\n");
  run([&](DPrefsInclExclPage& p) {
    ASSERT_EQ(p.statements().size(), 7u);
    // The statement read last is evaluated first.
    EXPECT_EQ(p.statements()[0], u"INCLUDE \"C:\\f\\*\" ");
    EXPECT_EQ(p.statements()[4], host::toUtf16(inclexclKept.substr(0, inclexclKept.size() - 1)))
        << "the INCLEXCL line keeps its place among the statements";
    EXPECT_EQ(p.statements()[6], u"EXCLUDE \"C:\\a\\*\" ");
    selectLine(p, 6);
    backend.click(p, kIeUp);  // EXCLUDE C:\a\* above INCLUDE C:\b\*
    selectLine(p, 1);
    backend.click(p, kIeRemove);  // EXCLUDE.FS E:
    choose(p, kCategoryFiles, kTypeExcludeFile);
    backend.typeText(p, kIePattern, u"C:\\g.txt");
    backend.click(p, kIeAdd);
  });
  EXPECT_EQ(bytes(),
            "NODENAME n\n"
            "* first comment\n"
            "* second comment\n"
            "EXCLUDE.FILE \"C:\\g.txt\"\n"
            "INCLUDE \"C:\\b\\*\" \n"
            "EXCLUDE \"C:\\a\\*\" \n" +
                inclexclKept +
                "EXCLUDE.DIR \"C:\\c\" \n"
            "INCLUDE.FILE \"C:\\d\\x\" \n"
            "INCLUDE \"C:\\f\\*\" \n");
}

// A pattern longer than the options core's token is no statement: Add
// refuses it with the range message and the list stays as it was.
TEST_F(InclExclPageTest, APatternLongerThanTheCoreTakesIsRefused) {
  load("NODENAME n\n");
  run([&](DPrefsInclExclPage& p) {
    choose(p, kCategoryFiles, kTypeExclude);
    p.item(kIePattern)->setText(std::u16string(8448, u'a'));  // past the field's limit
    p.handleCommand(kIePattern, host::ui::kEnChange);
    backend.click(p, kIeAdd);
    EXPECT_TRUE(p.statements().empty());
    ASSERT_EQ(backend.boxes().size(), 1u);
    EXPECT_EQ(backend.boxes()[0].text, rangeMessage());
    p.item(kIePattern)->setText(std::u16string(8447, u'a'));
    backend.click(p, kIeAdd);
    ASSERT_EQ(p.statements().size(), 1u);
    EXPECT_EQ(p.statements()[0].size(), std::u16string(u"EXCLUDE \"\"").size() + 8447);
  }, false);
}

TEST_F(InclExclPageTest, AfterRemoveNothingIsChosen) {
  load("NODENAME n\nEXCLUDE C:\\a\\*\n");
  run([&](DPrefsInclExclPage& p) {
    EXPECT_FALSE(p.item(kIeRemove)->isEnabled());
    selectLine(p, 0);
    EXPECT_TRUE(p.item(kIeRemove)->isEnabled());
    backend.click(p, kIeRemove);
    EXPECT_TRUE(p.statements().empty());
    EXPECT_EQ(p.control(kIeCategory)->curSel(), -1);
    EXPECT_EQ(textOf(p, kIePattern), u"");
    for (int id : {kIeType, kIePattern, kIeAdd, kIeReplace, kIeRemove, kIeUp, kIeDown})
      EXPECT_FALSE(p.item(id)->isEnabled()) << id;
    EXPECT_TRUE(p.item(kIeCategory)->isEnabled());
  }, false);
}

}  // namespace
