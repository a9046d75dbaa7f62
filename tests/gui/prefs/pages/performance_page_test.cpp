// The Performance Tuning page: memory-efficient backup for all file
// systems or for one through an INCLUDE.FS statement (its drive part, a UNC
// name whole), a statement for the same file system replaced only when
// the user agrees, and the pairs a statement carries written back.
#include "gui/prefs/pages/performance_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/prefs/prefs_resource_ids.h"
#include "host/volumes.h"
#include "page_fixture.h"

namespace {

using namespace prefsres;
using pagetest::PageTest;

class PerformancePageTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    table.setDrive(u'C', "/");
    table.setShare(u"srv", u"share", dir.path());
  }
  // The page runs with a share \\srv\share that answers.
  int run(const std::function<void(DPrefsPerformancePage&)>& script, bool ok = true) {
    host::setVolumes(&table);
    const int rc = withPage<DPrefsPerformancePage>(PrefsPage::kPerformance, script, ok);
    host::setVolumes(nullptr);
    return rc;
  }
  // One file system with memory-efficient backup off, added.
  void addFor(DPrefsPerformancePage& p, const std::u16string& fs) {
    backend.click(p, kPerfOneFs);
    backend.typeText(p, kPerfFs, fs);
    backend.click(p, kPerfMemNo);
    backend.click(p, kPerfAdd);
  }
  std::vector<std::u16string> modelList() {
    std::vector<std::u16string> out;
    for (const DString& s : model.includeExcludeList.items().items()) out.push_back(s.wideStr());
    return out;
  }
  host::VolumeTable table;
};

TEST_F(PerformancePageTest, AFreshPageForAllFileSystems) {
  load("NODENAME n\nMEMORYEFFICIENTBACKUP yes\n");
  run([&](DPrefsPerformancePage& p) {
    EXPECT_EQ(p.control(kPerfMemYes)->check(), 1);
    EXPECT_EQ(p.control(kPerfAllFs)->check(), 1);
    for (int id : {kPerfFs, kPerfFsBrowse, kPerfAdd, kPerfCache, kPerfUpdate, kPerfRemove})
      EXPECT_FALSE(p.item(id)->isEnabled()) << id;
  }, false);
}

// The statement's file system: a drive's part before its first backslash,
// a UNC name whole. OK then leaves the global settings alone.
TEST_F(PerformancePageTest, AStatementForOneFileSystem) {
  struct Case {
    std::u16string typed, statement;
  } cases[] = {{u"C:\\data", u"INCLUDE.FS C: MEMORYEFFICIENTBACKUP=NO"},
               {u"\\\\srv\\share", u"INCLUDE.FS \\\\srv\\share MEMORYEFFICIENTBACKUP=NO"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed.begin(), c.typed.end()));
    load("NODENAME n\nMEMORYEFFICIENTBACKUP yes\n");
    run([&](DPrefsPerformancePage& p) {
      addFor(p, c.typed);
      EXPECT_EQ(p.statements(), std::vector<std::u16string>{c.statement});
    });
    EXPECT_EQ(modelList(), std::vector<std::u16string>{c.statement});
    EXPECT_EQ(model.MEMORYEFFICIENTBACKUP.value(), GUI_MEM_YES) << "the global setting is left alone";
    EXPECT_NE(bytes().find(std::string(c.statement.begin(), c.statement.end())), std::string::npos) << bytes();
  }
}

TEST_F(PerformancePageTest, TheSameFileSystemIsReplacedOnlyWhenAgreed) {
  load("NODENAME n\n");
  run([&](DPrefsPerformancePage& p) {
    addFor(p, u"C:");
    backend.scriptBox(host::ui::kIdNo);
    backend.click(p, kPerfMemYes);
    backend.click(p, kPerfAdd);
    ASSERT_EQ(backend.boxes().size(), 1u);
    EXPECT_EQ(backend.boxes()[0].text, prefsFormat(1580));
    EXPECT_EQ(p.statements(), std::vector<std::u16string>{u"INCLUDE.FS C: MEMORYEFFICIENTBACKUP=NO"});
    backend.scriptBox(host::ui::kIdYes);
    backend.click(p, kPerfAdd);
    EXPECT_EQ(p.statements(), std::vector<std::u16string>{u"INCLUDE.FS C: MEMORYEFFICIENTBACKUP=YES"});
  }, false);
  EXPECT_EQ(modelList(), std::vector<std::u16string>{u"INCLUDE.FS C: MEMORYEFFICIENTBACKUP=YES"});
}

// The pairs a statement carries go back with it; one without the
// memory-efficient pair is not removed.
TEST_F(PerformancePageTest, AStatementsOtherPairsAreKept) {
  load("NODENAME n\nINCLUDE.FS C: SNAPSHOTFSIDLEWAIT=2S,50MS\n");
  run([&](DPrefsPerformancePage& p) {
    ASSERT_EQ(p.statements().size(), 1u);
    backend.choose(p, kPerfStatements, 0);
    backend.click(p, kPerfRemove);
    EXPECT_EQ(p.statements().size(), 1u) << "no memory-efficient pair: not removed";
    backend.click(p, kPerfMemNo);
    backend.click(p, kPerfUpdate);
    EXPECT_EQ(p.statements(),
              std::vector<std::u16string>{u"INCLUDE.FS C: MEMORYEFFICIENTBACKUP=NO SNAPSHOTFSIDLEWAIT=2S,50MS"});
    backend.click(p, kPerfRemove);
    EXPECT_TRUE(p.statements().empty());
  }, false);
  EXPECT_TRUE(modelList().empty());
}

// A disk cache on a share that does not answer is refused with the path
// message, its last edit undone.
TEST_F(PerformancePageTest, AnUnreachableDiskCacheIsRefused) {
  load("NODENAME n\n");
  run([&](DPrefsPerformancePage& p) {
    backend.click(p, kPerfOneFs);
    backend.typeText(p, kPerfFs, u"C:");
    backend.click(p, kPerfMemDiskCache);
    backend.typeText(p, kPerfCache, u"\\\\nohost\\none\\cache");
    backend.click(p, kPerfAdd);
    ASSERT_EQ(backend.boxes().size(), 1u);
    EXPECT_EQ(textOf(p, kPerfCache), u"");
    EXPECT_TRUE(p.statements().empty());
  }, false);
}

}  // namespace
