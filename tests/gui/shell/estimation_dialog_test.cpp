// The estimation dialog on the recording backend over a small selected
// tree and an in-memory settings profile: the time from the stored rates,
// a stop during the count keeping the count reached, a reset making the
// next run find no statistics, and the count shown only every ten objects.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "common/util/profile.h"
#include "fileio/attrib/attrib.h"
#include "gui/controllers/base_tree.h"
#include "gui/shell/estimation_dialog.h"
#include "host/ui/recording/recording_backend.h"
#include "views_fixture.h"

namespace {

class SelTree : public DcgBaseTree {
 public:
  explicit SelTree(int funcType) : DcgBaseTree(funcType) {}
  int cgGetNodePath(DcgTreeLink*, int, qsChar* text) override {
    text[0] = 0;
    return 0;
  }
  int cgLoadChildren(DcgTreeLink* node, int, int) override {
    cgGetNodeData(node)->childrenLoaded = 1;
    return 0;
  }
  DcgNodeRecord* rec(int kind, int selection, uint64_t size, uint16_t type = ATTRIB_TYPE_FILE) {
    attribs.emplace_back();
    attribs.back().fileSize = size;
    attribs.back().type = type;
    auto* r = new DcgNodeRecord;
    r->kind = static_cast<uint8_t>(kind);
    r->selection = selection;
    r->attrib = &attribs.back();
    r->label = u"n";
    return r;
  }
  // files selected files of 1,024,000 bytes under a directory.
  void files(int n) {
    DcgTreeLink* root = cgAddChild(nullptr, rec(7, 1, 0));
    DcgTreeLink* dir = cgAddChild(root, rec(2, 1, 0, ATTRIB_TYPE_DIR));
    for (int i = 0; i < n; ++i) cgAddLeafChild(dir, rec(3, 3, 1024000));
  }
  std::deque<Attrib> attribs;
};

class EstimationDialog : public viewstest::WindowsTest {
 protected:
  host::ui::Driver& driver() override { return backend; }
  void SetUp() override {
    host::ui::setBackend(&backend);
    WindowsTest::SetUp();
    profile.setInt(u"srv.transferRate", 1000);
    profile.setInt(u"srv.readWriteRate", 1024);
    profile.setDouble(u"srv.dataBaseTime", 0.5);
    settings.profile = &profile;
    settings.prefix = u"srv";
  }
  void TearDown() override {
    DEstimationDialog::setProgressObserver(nullptr);
    EXPECT_EQ(0, backend.unusedScripts());
    WindowsTest::TearDown();
    host::ui::setBackend(nullptr);
  }
  // What the dialog showed when the user closed it.
  struct Shown {
    std::u16string count, bytes, time, stop;
    bool resetEnabled = false;
  };
  Shown runAndClose(SelTree& t, std::function<void(host::ui::Window&)> before = nullptr) {
    Shown s;
    backend.scriptModal([&](host::ui::Window& w) {
      s.count = w.item(IDC_EST_COUNT)->text();
      s.bytes = w.item(IDC_EST_BYTES)->text();
      s.time = w.item(IDC_EST_TIME)->text();
      s.stop = w.item(IDC_EST_STOP)->text();
      s.resetEnabled = w.item(IDC_EST_RESET)->isEnabled();
      if (before) before(w);
      backend.click(w, IDC_EST_STOP);
    });
    EXPECT_EQ(0, runEstimationDialog(main, &t, settings));
    return s;
  }

  host::ui::RecordingBackend backend;
  TextProfile profile;
  DcgEstimateSettings settings;
};

TEST_F(EstimationDialog, TheTimeFromTheStoredRatesAndAResetLeavesTheNextRunWithout) {
  SelTree t(CG_FUNC_BACKUP);
  t.files(10);
  Shown s = runAndClose(t, [&](host::ui::Window& w) {
    backend.click(w, IDC_EST_RESET);
    EXPECT_EQ(u"Unknown", w.item(IDC_EST_TIME)->text());
    EXPECT_FALSE(w.item(IDC_EST_RESET)->isEnabled());
  });
  // 10,000 KB: 10 s over the network, 9 s of the disk, 5 s for ten objects.
  EXPECT_EQ(u"00:00:24", s.time);
  EXPECT_EQ(u"10", s.count);
  EXPECT_EQ(u"10,240,000", s.bytes);
  EXPECT_EQ(u"Close", s.stop);
  EXPECT_TRUE(s.resetEnabled);
  int32_t rate = 0;
  EXPECT_EQ(0, profile.getInt(u"srv.transferRate", &rate)) << "the stored rate is gone";

  Shown again = runAndClose(t);
  EXPECT_EQ(u"Unknown", again.time);
  EXPECT_EQ(u"Unknown", again.bytes);
  EXPECT_EQ(u"10", again.count);
  EXPECT_FALSE(again.resetEnabled);
}

TEST_F(EstimationDialog, AStopDuringTheCountKeepsTheCountReached) {
  SelTree t(CG_FUNC_ARCHIVE);
  t.files(40);
  std::vector<std::u16string> seen;
  DEstimationDialog::setProgressObserver([&](DEstimationDialog& d) {
    seen.push_back(d.item(IDC_EST_COUNT)->text());
    if (d.count() == 23) backend.click(d, IDC_EST_STOP);
  });
  Shown s = runAndClose(t);
  EXPECT_EQ(u"23", s.count) << "the count reached";
  EXPECT_EQ(u"Unknown", s.time);
  EXPECT_EQ(u"23,552,000", s.bytes);
  EXPECT_FALSE(s.resetEnabled);
  // The count shows every ten objects only.
  ASSERT_GE(seen.size(), 23u);
  EXPECT_EQ(u"", seen[8]);
  EXPECT_EQ(u"10", seen[9]);
  EXPECT_EQ(u"10", seen[18]);
  EXPECT_EQ(u"20", seen[19]);
}

}  // namespace
