// The trees' status-bar texts: progress every fifth object, paths shown
// short, the texts of a selected node, and the wait cursor going off when
// a read ends.
#include "gui/controllers/tree_status_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/string/strutils.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "gui/controllers/base_controller.h"
#include "gui/controllers/inform_ids.h"
#include "gui/shell/wait_cursor.h"
#include "options/ie_fixture.h"

namespace {

// Feeds the status-bar text functions and checks the exact strings that reach a controller. A text
// travels as an inform whose data is a pointer, and a recording controller copies it into a list
// for the tests to compare. Texts come from a scan callback counting objects, from a relay set as
// the tree's status listener, or from direct calls. Reading also switches the shared wait cursor.
std::string u8(const qsChar* s) {
  std::string out;
  for (; s != nullptr && *s != 0; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
  return out;
}

// The inform decides what data points at, a zero-ended text or an int32_t. Both are copied during
// the call, so the sender's buffer may go afterwards.
struct Listener : DcgBaseController {
  int cgListenToInforms(uint32_t inform, intptr_t data) override {
    if (inform == INFORM_STATUS_TEXT) texts.push_back(u8(reinterpret_cast<const qsChar*>(data)));
    if (inform == INFORM_NODE_FILTERED) filtered.push_back(*reinterpret_cast<int32_t*>(data));
    return 0;
  }
  std::vector<std::string> texts;
  std::vector<int32_t> filtered;
};

// A tree whose directories each hold seven files.
class SevenTree : public DcgFileSystemTree {
 public:
  SevenTree() : DcgFileSystemTree(CG_FUNC_BACKUP) {}
  int cgScanChildren(DcgTreeLink* node, uint8_t mask) override {
    if ((mask & 2) == 0) return 0;
    qsChar path[CG_NODE_PATH_CHARS + 1];
    cgGetNodePath(node, 0, path);
    scanProgress(path, 0);
    DcgTreeLink* prev = nullptr;
    for (int i = 0; i < 7; ++i) {
      std::u16string name = u"\\f" + std::u16string(1, static_cast<char16_t>(u'0' + i));
      DcgFsNode* r = cgNewFileNode(name.c_str(), nullptr, nullptr, 0, 0);
      prev = prev == nullptr ? cgAddLeafChild(node, r) : cgAddSibling(prev, r);
      // Counts run from 0 before the first file to 7 after the last, and 5 is the only multiple of
      // five above zero, so one directory gives one progress text.
      scanProgress(path, i + 1);
    }
    return 0;
  }
};

class TreeStatusTest : public ietest::IeTest {};

TEST_F(TreeStatusTest, ProgressEveryFifthObjectAndIdleAtTheEnd) {
  Listener l;
  const std::u16string path = u"C:\\data";
  for (int32_t count = 0; count <= 16; ++count) statbarScanCallback(path.c_str(), count, reinterpret_cast<intptr_t>(&l));
  EXPECT_EQ(l.texts, (std::vector<std::string>{"Reading C:\\data: 5 objects found", "Reading C:\\data: 10 objects found",
                                               "Reading C:\\data: 15 objects found"}));
  EXPECT_NE(getWaitCursor()->getWaitCursorState(), 0);
  // A count of -1 ends the scan: it needs no path, puts Ready in the bar and turns off the wait
  // cursor that was still on after count 16.
  statbarScanCallback(nullptr, -1, reinterpret_cast<intptr_t>(&l));
  EXPECT_EQ(l.texts.back(), "Ready");
  EXPECT_EQ(getWaitCursor()->getWaitCursorState(), 0);
}

TEST_F(TreeStatusTest, AReadEndsWithTheWaitCursorOff) {
  SevenTree t;
  Listener l;
  t.cgSetScanCallback(statbarScanCallback, reinterpret_cast<intptr_t>(&l));
  DcgTreeLink* c = t.cgAddChild(nullptr, t.cgNewFilespaceNode(u"C:", 0));
  DcgTreeLink* d = t.cgAddChild(c, t.cgNewDirectoryNode(u"\\d", nullptr, 1, 0, 0));
  ASSERT_EQ(t.cgLoadChildren(d, 1, 0), 0);
  // The scan above never signals its end, so Ready shows that cgLoadChildren closes the read.
  EXPECT_EQ(l.texts, (std::vector<std::string>{"Reading C:\\d: 5 objects found", "Ready"}));
  EXPECT_EQ(getWaitCursor()->getWaitCursorState(), 0);
}

TEST_F(TreeStatusTest, TheRelayTellsTheControllerWhatTheTreeReads) {
  SevenTree t;
  Listener l;
  DcgStatusBarRelay relay(&l);
  t.cgSetStatusListener(&relay);
  DcgTreeLink* c = t.cgAddChild(nullptr, t.cgNewFilespaceNode(u"C:", 0));
  DcgTreeLink* d = t.cgAddChild(c, t.cgNewDirectoryNode(u"\\d", nullptr, 1, 0, 0));
  ASSERT_EQ(t.cgLoadChildren(d, 1, 0), 0);
  // No scan callback is set on this tree, so the counts go unheard and the one text is the
  // finished read.
  EXPECT_EQ(l.texts, std::vector<std::string>{"Read C:\\d"});
  relay.statbarUpdateStatus(0, 0, u"");
  EXPECT_EQ(l.texts.back(), "Ready");
}

TEST_F(TreeStatusTest, LongPathsAreShownShort) {
  // Twenty components of ten characters after the drive make 202, cut back to 200.
  std::u16string path = u"C:";
  while (path.size() < 200) path += u"\\component";
  path.resize(200);
  std::vector<qsChar> shortened(path.begin(), path.end());
  shortened.push_back(0);
  strShortenPath(shortened.data(), CG_STATUS_PATH_CHARS);
  const std::string s = u8(shortened.data());
  // The expected texts use the same shortening function, so these two checks are what proves the
  // path was really cut.
  ASSERT_LE(s.size(), 60u);
  ASSERT_NE(s.find("..."), std::string::npos);

  Listener l;
  DcgStatusRecord r;
  r.text = path.c_str();
  r.count = 25;
  const struct { int state; std::string text; } kStates[] = {
      {2, "Reading " + s + ": 25 objects found"}, {3, "Read " + s}, {4, "Reading " + s + " ..."}, {0, "Ready"}};
  for (const auto& k : kStates) {
    EXPECT_EQ(u8(statbarUpdateStatus(&l, k.state, &r)), k.text) << k.state;
    EXPECT_EQ(l.texts.back(), k.text);
  }
  statbarScanCallback(path.c_str(), 5, reinterpret_cast<intptr_t>(&l));
  EXPECT_EQ(l.texts.back(), "Reading " + s + ": 5 objects found");
  // Without a listener the text comes back and nobody hears of it.
  const size_t heard = l.texts.size();
  EXPECT_EQ(u8(statbarUpdateStatus(nullptr, 3, &r)), "Read " + s);
  EXPECT_EQ(l.texts.size(), heard);
}

TEST_F(TreeStatusTest, TheTextOfASelectedNode) {
  DcgFileSystemTree t(CG_FUNC_BACKUP);
  Attrib included{}, excluded{};
  // attrFlags 1 makes an object included; the other record stays zeroed and shows as excluded.
  included.attrFlags = 1;
  DcgTreeLink* c = t.cgAddChild(nullptr, t.cgNewFilespaceNode(u"C:", 0));
  DcgTreeLink* d = t.cgAddChild(c, t.cgNewDirectoryNode(u"\\data", &included, 1, 0, 0));
  DcgTreeLink* x = t.cgAddChild(d, t.cgNewDirectoryNode(u"\\tmp", &excluded, 1, 0, 0));
  DcgTreeLink* f = t.cgAddLeafChild(d, t.cgNewFileNode(u"\\a.doc", &included, nullptr, 0, 0));
  DcgTreeLink* b = t.cgAddLeafChild(d, t.cgNewFileNode(u"\\a.bak", &excluded, nullptr, 0, 0));
  // A file shows its name alone, an included directory its path with the drive, an excluded
  // directory its path without the drive.
  const struct { DcgTreeLink* node; std::string text; } kNodes[] = {
      {f, "\\a.doc"}, {b, "\\a.bak (excluded)"}, {x, "\\data\\tmp (excluded directory)"}, {d, "C:\\data"}, {c, "C:"}};
  for (const auto& k : kNodes) EXPECT_EQ(u8(statbarNodeStatusText(&t, k.node)), k.text);

  Listener l;
  DcgStatusRecord r;
  r.tree = &t;
  r.node = b;
  // State 1 takes tree and node from the record and also sends the filter inform, 0 for this
  // excluded file.
  EXPECT_EQ(u8(statbarUpdateStatus(&l, 1, &r)), "\\a.bak (excluded)");
  EXPECT_EQ(l.filtered, std::vector<int32_t>{0});
}

}  // namespace
