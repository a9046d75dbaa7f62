// The transfer estimate over a small selected tree and an in-memory
// settings profile: the duration from stored rates, when no estimate is
// made, what the walk counts, and how measured rates are folded in.
#include "gui/controllers/transfer_estimate.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "common/util/profile.h"
#include "fileio/attrib/attrib.h"
#include "gui/controllers/base_tree.h"
#include "operation/progress/status_block.h"

namespace {

class SelTree : public DcgBaseTree {
 public:
  explicit SelTree(int funcType = CG_FUNC_BACKUP) : DcgBaseTree(funcType) {}
  int cgGetNodePath(DcgTreeLink*, int, qsChar* text) override {
    text[0] = 0;
    return 0;
  }
  int cgLoadChildren(DcgTreeLink* node, int, int) override {
    cgGetNodeData(node)->childrenLoaded = 1;
    ++loads;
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
  std::deque<Attrib> attribs;
  int loads = 0;
};

DcgEstimateSettings settingsOf(TextProfile* p, bool compression = false) {
  DcgEstimateSettings s;
  s.profile = p;
  s.prefix = u"srv";
  s.compression = compression;
  return s;
}

// Ten selected files of 1,024,000 bytes each under a partly selected
// directory: 10,000 KB in ten objects.
void tenFiles(SelTree& t) {
  DcgTreeLink* root = t.cgAddChild(nullptr, t.rec(7, 1, 0));
  DcgTreeLink* dir = t.cgAddChild(root, t.rec(2, 1, 0, ATTRIB_TYPE_DIR));
  for (int i = 0; i < 10; ++i) t.cgAddLeafChild(dir, t.rec(3, 3, 1024000));
  t.cgAddLeafChild(dir, t.rec(3, 0, 999999));  // not selected
}

TEST(TransferEstimate, DurationFromTheStoredRates) {
  struct Case {
    int transfer;    // 0: none stored
    int readWrite;   // -1: none stored (1024)
    bool compression;
    const char16_t* expected;
    int rc;
  } cases[] = {
      {1000, 1024, false, u"00:00:24", 0},  // 10 + 9 + 5
      {1000, 1024, true, u"00:00:12", 0},   // ratio 50 with COMPRESSION on
      {1000, -1, false, u"00:00:24", 0},
      {1000, 0, false, u"00:00:15", 0},     // a read rate of 0 drops its term
      {0, 1024, false, u"", -1},            // no transfer rate: no estimate
      {3, 1024, false, u"00:55:47", 0},     // 3333 + 9 + 5 seconds
  };
  for (const Case& c : cases) {
    TextProfile p;
    if (c.transfer != 0) p.setInt(u"srv.transferRate", c.transfer);
    if (c.readWrite >= 0) p.setInt(u"srv.readWriteRate", c.readWrite);
    p.setDouble(u"srv.dataBaseTime", 0.5);
    p.setInt(u"srv.compressionRatio", 50);
    SelTree t;
    tenFiles(t);
    DcgTransferEstimate e(&t, settingsOf(&p, c.compression));
    qsChar text[16] = {u'x', 0};
    EXPECT_EQ(c.rc, e.cgEstimate(text, nullptr, 0)) << c.transfer << " " << c.readWrite;
    EXPECT_EQ(std::u16string(c.expected), text) << c.transfer << " " << c.readWrite;
    EXPECT_EQ(10, e.selectedCount());
    EXPECT_EQ(10240000u, e.selectedBytes());
  }
}

TEST(TransferEstimate, NoEstimateForDeletesOrWithoutSettings) {
  TextProfile p;
  p.setInt(u"srv.transferRate", 1000);
  for (int funcType : {CG_FUNC_ARCHIVE_DELETE, CG_FUNC_BACKUP_DELETE}) {
    SelTree t(funcType);
    tenFiles(t);
    DcgTransferEstimate e(&t, settingsOf(&p));
    qsChar text[16];
    EXPECT_EQ(-1, e.cgEstimate(text, nullptr, 0)) << funcType;
  }
  SelTree t;
  tenFiles(t);
  DcgTransferEstimate e(&t, settingsOf(nullptr));
  qsChar text[16];
  EXPECT_EQ(-1, e.cgEstimate(text, nullptr, 0));
}

struct Counts {
  int calls = 0;
  int stopAt = 0;
};
int countCalls(int32_t count, uint32_t, uint32_t, intptr_t data, int32_t) {
  auto* c = reinterpret_cast<Counts*>(data);
  ++c->calls;
  return c->stopAt != 0 && count >= c->stopAt ? 101 : 0;
}

TEST(TransferEstimate, TheWalkCountsWholeSelectionsOnlyAndStopsOnTheCallback) {
  SelTree t;
  DcgTreeLink* root = t.cgAddChild(nullptr, t.rec(7, 1, 0));
  DcgTreeLink* whole = t.cgAddChild(root, t.rec(2, 3, 4096, ATTRIB_TYPE_DIR));  // counted itself
  t.cgAddLeafChild(whole, t.rec(3, 3, 2048));
  DcgTreeLink* part = t.cgAddChild(root, t.rec(2, 1, 4096, ATTRIB_TYPE_DIR));  // only descended
  t.cgAddLeafChild(part, t.rec(3, 3, 100));
  t.cgAddLeafChild(part, t.rec(3, 2, 100));  // selected through children: not whole
  DcgTreeLink* hidden = t.cgAddLeafChild(part, t.rec(3, 3, 100));
  t.cgSetVisible(hidden, 0);  // filtered out of the view
  t.cgAddLeafChild(part, t.rec(3, 3, 100, 0x240));  // object kind 0: refused
  TextProfile p;
  p.setInt(u"srv.transferRate", 1);
  DcgTransferEstimate e(&t, settingsOf(&p));
  Counts counts;
  qsChar text[16];
  ASSERT_EQ(0, e.cgEstimate(text, countCalls, reinterpret_cast<intptr_t>(&counts)));
  EXPECT_EQ(3, e.selectedCount());
  EXPECT_EQ(4096u + 2048 + 100, e.selectedBytes());
  EXPECT_EQ(3, counts.calls);
  EXPECT_EQ(3, t.loads);  // every container walked had its children read
  counts = Counts{};
  counts.stopAt = 2;
  EXPECT_EQ(101, e.cgEstimate(text, countCalls, reinterpret_cast<intptr_t>(&counts)));
  EXPECT_EQ(2, e.selectedCount());
}

TEST(TransferEstimate, StoringKeepsTheFirstMeasurementAndAveragesLaterOnes) {
  TextProfile p;
  SelTree t;
  DcgTransferEstimate e(&t, settingsOf(&p));
  // 10,240,000 bytes in 10 s of transfer and 20 s in all: 1,000 KB/s; an
  // average object of 1,000 KB reads in 10 s x 0.95 / 9.5 -> 9.5 s, 10 s,
  // 1,000 KB/s; the rest, 0.5 s, over 5 objects: 0.1 s each.
  e.cgStoreEstimateData(10, 5, 10240000, 0, 20e6, 10e6, 40);
  int32_t v = 0;
  double d = 0;
  ASSERT_EQ(1, p.getInt(u"srv.transferRate", &v));
  EXPECT_EQ(1000, v);
  ASSERT_EQ(1, p.getInt(u"srv.readWriteRate", &v));
  EXPECT_EQ(1000, v);
  ASSERT_EQ(1, p.getDouble(u"srv.dataBaseTime", &d));
  EXPECT_NEAR(0.1, d, 1e-9);
  ASSERT_EQ(1, p.getInt(u"srv.compressionRatio", &v));
  EXPECT_EQ(40, v);
  // Twice the transfer rate, no compression figure: averaged, ratio kept.
  e.cgStoreEstimateData(10, 5, 10240000, 0, 15e6, 5e6, -999);
  p.getInt(u"srv.transferRate", &v);
  EXPECT_EQ(1500, v);
  p.getInt(u"srv.compressionRatio", &v);
  EXPECT_EQ(40, v);
  e.cgStoreEstimateData(10, 5, 10240000, 0, 15e6, 5e6, -20);
  p.getInt(u"srv.compressionRatio", &v);
  EXPECT_EQ(10, v);
  // Nothing moved: nothing stored.
  TextProfile empty;
  DcgTransferEstimate none(&t, settingsOf(&empty));
  none.cgStoreEstimateData(10, 5, 0, 0, 15e6, 5e6, 10);
  EXPECT_FALSE(empty.modified());
  // And the keys go away together.
  e.cgClearEstimateData();
  EXPECT_EQ(0, p.getInt(u"srv.transferRate", &v));
  EXPECT_EQ(0, p.getDouble(u"srv.dataBaseTime", &d));
}

TEST(TransferEstimate, AnOperationWithAnErrorTextStoresNothing) {
  TextProfile p;
  SelTree t;
  DcgTransferEstimate e(&t, settingsOf(&p));
  DccStatusBlock block(1, nullptr);
  block.bytesTransferred = 10240000;
  block.done = 10;
  block.inspected = 10;
  block.activeElapsed = 20e6;
  block.transferTime = 10e6;
  ccSetText(block.displayText1, DCC_DISPLAY_TEXT1_CHARS, u"ANS1228E failed");
  EXPECT_EQ(15, e.cgStoreEstimateFromStatus(&block));
  EXPECT_FALSE(p.modified());
  block.displayText1[0] = 0;
  EXPECT_EQ(0, e.cgStoreEstimateFromStatus(&block));
  int32_t v = 0;
  ASSERT_EQ(1, p.getInt(u"srv.transferRate", &v));
  EXPECT_EQ(1000, v);
}

}  // namespace
