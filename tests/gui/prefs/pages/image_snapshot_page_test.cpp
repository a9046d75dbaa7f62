// The Snapshot page: the gap size in its unit and its bound, the idle
// waits checked against each other, the providers on older systems, the
// commands, and the checks OK runs before it stores.
#include "gui/prefs/pages/image_snapshot_page.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/prefs/prefs_resource_ids.h"
#include "host/system_facts.h"
#include "page_fixture.h"

namespace {

using namespace prefsres;
using pagetest::PageTest;

class ImageSnapshotPageTest : public PageTest {
 protected:
  void TearDown() override {
    host::resetWindowsVersion();
    PageTest::TearDown();
  }
  int run(const std::function<void(DPrefsImageSnapshotPage&)>& script, bool ok = true) {
    return withPage<DPrefsImageSnapshotPage>(PrefsPage::kImageSnapshot, script, ok);
  }
};

TEST_F(ImageSnapshotPageTest, TheGapSizeInItsUnit) {
  load("NODENAME n\nIMAGEGAPSIZE 3M\n");
  ASSERT_EQ(model.IMAGEGAPSIZE.value(), 3072ul);
  run([&](DPrefsImageSnapshotPage& p) {
    EXPECT_EQ(textOf(p, kImgGap), u"3");
    EXPECT_EQ(p.control(kImgGapUnit)->curSel(), 1);
  });
  EXPECT_EQ(model.IMAGEGAPSIZE.value(), 3072ul);
  EXPECT_EQ(model.imageGapUnit, 2);
}

// A gap of more than 4,294,967,295 kilobytes in its unit is refused.
TEST_F(ImageSnapshotPageTest, TheGapSizeIsBounded) {
  load("NODENAME n\nIMAGEGAPSIZE 32K\n");
  struct Case {
    int unit;
    std::u16string typed;
    bool good;
  } cases[] = {{1, u"4194304", false}, {1, u"5000000", false}, {2, u"4096", false},
               {1, u"4194303", true},  {2, u"4095", true},     {0, u"4294967295", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed.begin(), c.typed.end()));
    run([&](DPrefsImageSnapshotPage& p) {
      backend.choose(p, kImgGapUnit, c.unit);
      backend.typeText(p, kImgGap, c.typed);
      leave(p, kImgGap);
      EXPECT_EQ(textOf(p, kImgGap), c.good ? c.typed : u"32");
      backend.typeText(p, kImgGap, c.typed);
      EXPECT_EQ(p.sheet()->setActivePage(0), c.good);
    }, false);
  }
}

// The wait is not below the minimum, both in milliseconds; a unit that
// would make it so goes back.
TEST_F(ImageSnapshotPageTest, TheIdleWaits) {
  load("NODENAME n\n");
  struct Case {
    std::u16string wait;
    int waitUnit;  // 0 seconds, 1 milliseconds
    std::u16string min;
    int minUnit;
    bool good;
  } cases[] = {{u"2", 0, u"500", 1, true}, {u"400", 1, u"1", 0, false}, {u"999", 0, u"0", 0, true},
               {u"", 0, u"5", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wait.begin(), c.wait.end()));
    const size_t before = backend.boxes().size();
    run([&](DPrefsImageSnapshotPage& p) {
      // The loaded minimum (50 ms) out of the way of the units' checks.
      backend.typeText(p, kImgMinWait, u"");
      backend.choose(p, kImgWaitUnit, c.waitUnit);
      backend.choose(p, kImgMinWaitUnit, c.minUnit);
      backend.typeText(p, kImgWait, c.wait);
      backend.typeText(p, kImgMinWait, c.min);
      leave(p, kImgMinWait);
      EXPECT_EQ(backend.boxes().size() > before, !c.good);
      if (!c.good) {
        EXPECT_EQ(backend.boxes().back().text, rangeMessage());
      }
    }, false);
  }
  run([&](DPrefsImageSnapshotPage& p) {
    backend.choose(p, kImgWaitUnit, 0);
    backend.choose(p, kImgMinWaitUnit, 1);
    backend.typeText(p, kImgWait, u"1");
    backend.typeText(p, kImgMinWait, u"500");
    const size_t before = backend.boxes().size();
    backend.choose(p, kImgWaitUnit, 1);  // 1 ms under 500 ms
    EXPECT_EQ(p.control(kImgWaitUnit)->curSel(), 0) << "back to seconds";
    EXPECT_EQ(backend.boxes().size(), before + 1);
  }, false);
}

TEST_F(ImageSnapshotPageTest, TheMinimumWaitGivenOrNot) {
  for (auto [typed, set] : {std::pair{u"", 0}, {u"0", 1}}) {
    load("NODENAME n\n");
    run([&](DPrefsImageSnapshotPage& p) {
      backend.typeText(p, kImgWait, u"2");
      backend.typeText(p, kImgMinWait, typed);
    });
    EXPECT_EQ(model.idleWaitMinSet, set);
    EXPECT_EQ(model.SNAPSHOTFSIDLEWAIT_MIN.value(), 0ul);
    EXPECT_EQ(model.SNAPSHOTFSIDLEWAIT_WAIT.value(), 2000ul);
  }
}

// Before Windows 5.2 the provider lists have no VSS; a stored VSS selects
// nothing and is stored back as it was.
TEST_F(ImageSnapshotPageTest, ProvidersOnAnOlderSystem) {
  load("NODENAME n\n");
  model.SNAPSHOTPROVIDERFS = GUI_SNAP_VSS;
  host::WindowsVersion older;
  older.major = 5;
  older.minor = 0;
  host::setWindowsVersion(older);
  run([&](DPrefsImageSnapshotPage& p) {
    EXPECT_EQ(p.control(kImgFsProvider)->count(), 2);
    EXPECT_EQ(p.control(kImgFsProvider)->curSel(), -1);
  });
  EXPECT_EQ(model.SNAPSHOTPROVIDERFS.value(), GUI_SNAP_VSS);
}

TEST_F(ImageSnapshotPageTest, NoPostCommand) {
  load("NODENAME n\nPOSTSNAPSHOTCMD C:\\post.cmd\n");
  run([&](DPrefsImageSnapshotPage& p) {
    backend.click(p, kImgPostNone);
    EXPECT_FALSE(p.item(kImgPost)->isEnabled());
  });
  EXPECT_TRUE(model.POSTSNAPSHOTCMD.isEmpty());
  EXPECT_EQ(model.snapshotPostEmpty, 1);
}

// OK checks every field before it stores: a cache size typed and never
// left keeps the sheet open with the range message.
TEST_F(ImageSnapshotPageTest, OkChecksTheFieldsFirst) {
  load("NODENAME n\nSNAPSHOTCACHESIZE 5\n");
  run([&](DPrefsImageSnapshotPage& p) {
    p.item(kImgCacheSize)->setText(u"0");
    backend.click(*p.sheet(), host::ui::kIdOk);
    EXPECT_TRUE(p.sheet()->exists()) << "OK refused";
    ASSERT_EQ(backend.boxes().size(), 1u);
    EXPECT_EQ(backend.boxes()[0].text, rangeMessage());
    EXPECT_EQ(textOf(p, kImgCacheSize), u"5") << "the last good value back";
  });
  EXPECT_EQ(model.SNAPSHOTCACHESIZE.value(), 5);
}

}  // namespace
