// The filter engine over a small in-memory tree: the name, size, kind and
// date criteria, the view filter with its selection recompute, and the
// search with its progress reports.
#include "gui/controllers/filter_engine.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "gui/controllers/base_tree.h"
#include "session/verbs/cu_query_resp.h"

namespace {

qsDate date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  qsDate out{};
  qsDateSetYear(&out, static_cast<uint16_t>(y));
  out.mon = static_cast<uint8_t>(mo);
  out.day = static_cast<uint8_t>(d);
  out.hour = static_cast<uint8_t>(h);
  out.min = static_cast<uint8_t>(mi);
  out.sec = static_cast<uint8_t>(s);
  return out;
}

// Directories by label with their file sizes; each directory's children are
// read on demand, every read counted; a label in failOn fails its read.
class FileTree : public DcgBaseTree {
 public:
  explicit FileTree(int funcType = CG_FUNC_BACKUP) : DcgBaseTree(funcType) {}
  int cgGetNodePath(DcgTreeLink*, int, qsChar* text) override {
    text[0] = 0;
    return 0;
  }
  // Builds the path by prepending labels while climbing, and stops at the node without a parent,
  // so the root's label stays out. For \sub under \dir, p becomes \sub and then \dir\sub. The root
  // itself gives an empty path.
  int cgGetFullName(DcgTreeLink* node, qsChar* fs, qsChar* path) override {
    std::u16string p;
    for (DcgTreeLink* n = node; n != nullptr && cgGetParent(n) != nullptr; n = cgGetParent(n))
      p = cgGetNodeLabel(n) + p;
    std::char_traits<char16_t>::copy(fs, u"/fs", 4);
    std::char_traits<char16_t>::copy(path, p.c_str(), p.size() + 1);
    return 0;
  }
  int cgLoadChildren(DcgTreeLink* node, int, int) override {
    std::u16string l = cgGetNodeLabel(node);
    // Counted before both early returns, so reads holds calls, including failed ones and those for
    // a node already loaded.
    ++reads[l];
    if (l == failOn) return RC_NO_MEMORY;
    DcgNodeRecord* r = cgGetNodeData(node);
    if (r->childrenLoaded) return 0;
    DcgTreeLink* prev = nullptr;
    for (const std::u16string& d : dirs[l]) {
      // Children take over their parent's selection as they are made, so a root built with 2
      // yields a tree whose nodes start at 2.
      DcgNodeRecord* c = record(d, 0, r->selection);
      prev = prev ? cgAddSibling(prev, c) : cgAddChild(node, c);
    }
    // Directories and files live in separate lists. Without this reset the first file would be
    // linked as a sibling of the last directory instead of starting the leaf list.
    prev = nullptr;
    for (auto& [name, size] : files[l]) {
      DcgNodeRecord* c = record(name, size, r->selection);
      prev = prev ? cgAddSibling(prev, c) : cgAddLeafChild(node, c);
    }
    r->childrenLoaded = r->dirsRead = r->filesRead = 1;
    return 0;
  }
  // Notes the call instead of changing the children, so a test can check which directories were
  // recomputed, in what order and with what state.
  void cgPropagateDown(DcgTreeLink* node, int state) override { propagated.emplace_back(cgGetNodeLabel(node), state); }

  // The record points at its label, attributes and server data, which live in the deques. A deque
  // keeps its elements in place on push_back, so earlier records stay usable as more are made. A
  // test that never links its record into the tree deletes it itself.
  DcgNodeRecord* record(const std::u16string& label, uint64_t size, int selection) {
    labels.push_back(label);
    attribs.emplace_back();
    Attrib& a = attribs.back();
    a.fileSize = size;
    a.type = ATTRIB_TYPE_FILE;
    servers.emplace_back();
    auto* r = new DcgNodeRecord;
    r->label = labels.back().c_str();
    r->kind = 3;
    r->attrib = &a;
    r->serverRecord = &servers.back();
    r->selection = selection;
    return r;
  }
  DcgTreeLink* root(int selection = 0) { return cgAddChild(nullptr, record(u"\\root", 0, selection)); }
  std::vector<DcgTreeLink*> filesOf(DcgTreeLink* n) {
    std::vector<DcgTreeLink*> out;
    for (DcgTreeLink* f = cgGetFirstLeafChild(n); f != nullptr; f = cgGetNextSibling(f)) out.push_back(f);
    return out;
  }
  std::vector<std::u16string> visibleFiles(DcgTreeLink* n) {
    std::vector<std::u16string> out;
    for (DcgTreeLink* f : filesOf(n))
      if (cgIsVisible(f)) out.push_back(cgGetNodeLabel(f));
    return out;
  }

  std::map<std::u16string, std::vector<std::u16string>> dirs;
  std::map<std::u16string, std::vector<std::pair<std::u16string, uint64_t>>> files;
  std::map<std::u16string, int> reads;
  std::u16string failOn;
  std::vector<std::pair<std::u16string, int>> propagated;
  std::deque<std::u16string> labels;
  std::deque<Attrib> attribs;
  std::deque<ServerAttrib> servers;
};

TEST(FilterEngine, ANewEngineIsEmptyAndPassesEverything) {
  FileTree tree;
  DcgFilterEngine e(&tree);
  EXPECT_EQ(1, e.cgIsFilterEmpty());
  DcgNodeRecord* r = tree.record(u"any", 123456, 0);
  EXPECT_EQ(1, e.cgMatchObject(r, 0));
  delete r;
  int n = 0;
  ASSERT_NE(nullptr, e.cgGetChoiceList(3, &n));
  EXPECT_EQ(5, n);
  EXPECT_EQ(15727, e.cgGetChoiceList(3)[4].message);
  EXPECT_EQ(nullptr, e.cgGetChoiceList(5));
  // Name mode 1 stores "*" whatever was typed, and keeps the text.
  e.cgSetNameCriterion(u"abc", CG_NAME_ANY);
  uint8_t mode = 0;
  EXPECT_EQ(std::u16string(u"abc"), e.cgGetNameCriterion(&mode));
  EXPECT_EQ(CG_NAME_ANY, mode);
  EXPECT_EQ(1, e.cgIsFilterEmpty());
}

// An empty pattern matches nothing in the begins, ends and contains modes, and the unknown mode 7
// refuses even an identical label. In *a*b against xaxxb the second star has to run over xx.
TEST(FilterEngine, NameModes) {
  struct Case {
    uint8_t mode;
    const char16_t* pattern;
    const char16_t* label;
    int expected;
  } cases[] = {
      {CG_NAME_WILDCARD, u"*.TXT", u"\\\\notes.txt", 1},  // leading backslashes skipped, case ignored
      {CG_NAME_WILDCARD, u"n?tes.*", u"NOTES.doc", 1},
      {CG_NAME_WILDCARD, u"n?tes.*", u"nootes.doc", 0},
      {CG_NAME_WILDCARD, u"*a*b", u"xaxxb", 1},
      {CG_NAME_WILDCARD, u"*a*b", u"xaxxbc", 0},
      {CG_NAME_BEGINS, u"REP", u"report.pdf", 1},
      {CG_NAME_BEGINS, u"report.pdf.old", u"report.pdf", 0},  // label shorter than the pattern
      {CG_NAME_BEGINS, u"", u"report.pdf", 0},
      {CG_NAME_ENDS, u".PDF", u"\\report.pdf", 1},
      {CG_NAME_ENDS, u"rep", u"report.pdf", 0},
      {CG_NAME_ENDS, u"", u"x", 0},
      {CG_NAME_CONTAINS, u"PORT", u"report.pdf", 1},
      {CG_NAME_CONTAINS, u"", u"report.pdf", 0},
      {CG_NAME_CONTAINS, u"xyz", u"report.pdf", 0},
      {CG_NAME_EQUALS, u"Report.PDF", u"report.pdf", 1},
      {CG_NAME_EQUALS, u"report", u"report.pdf", 0},
      {7, u"report.pdf", u"report.pdf", 0},
  };
  FileTree tree;
  for (const Case& c : cases) {
    DcgFilterEngine e(&tree);
    e.cgSetNameCriterion(c.pattern, c.mode);
    // A mode other than CG_NAME_ANY counts as a criterion here, even with an empty pattern or the
    // unknown mode 7.
    EXPECT_EQ(0, e.cgIsFilterEmpty());
    EXPECT_EQ(c.expected, e.cgMatchName(c.label)) << int(c.mode) << " " << std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern));
    // A second test with the pattern as the first one left it.
    EXPECT_EQ(c.expected, e.cgMatchName(c.label));
  }
}

// Sizes are cut down to whole kilobytes before comparing. 2047 bytes count as 1, so exactly 1
// accepts them, while 2048 bytes count as 2 and fail. At most 2 accepts 3071 bytes, still 2, and
// refuses 3072, which is 3. The unknown size mode 4 refuses its file even with a limit of 0.
TEST(FilterEngine, SizesInWholeKilobytesAndKinds) {
  struct Case {
    uint64_t bytes;
    uint64_t limit;
    uint8_t mode;
    int expected;
  } cases[] = {
      {2047, 1, CG_SIZE_EXACTLY, 1},  {2048, 1, CG_SIZE_EXACTLY, 0},  {1023, 1, CG_SIZE_AT_LEAST, 0},
      {1024, 1, CG_SIZE_AT_LEAST, 1}, {3071, 2, CG_SIZE_AT_MOST, 1},  {3072, 2, CG_SIZE_AT_MOST, 0},
      {1 << 20, 0, 4, 0},
  };
  FileTree tree;
  for (const Case& c : cases) {
    DcgFilterEngine e(&tree);
    e.cgSetSizeCriterion(c.limit, c.mode);
    DcgNodeRecord* r = tree.record(u"f", c.bytes, 0);
    EXPECT_EQ(c.expected, e.cgMatchObject(r, 0)) << c.bytes << " " << c.limit << " " << int(c.mode);
    EXPECT_EQ(1, e.cgMatchObject(r, 1));  // take all
    delete r;
  }
  DcgFilterEngine e(&tree);
  for (int kind = 0; kind < 8; ++kind) {
    DcgNodeRecord* r = tree.record(u"f", 0, 0);
    // The kind sits in the low three bits of the type. The constant sets bits above them, which
    // the engine has to ignore: kind 4 is stored as 0x244 and must still read as a directory.
    tree.attribs.back().type = static_cast<uint16_t>(0x240 | kind);
    e.cgSetTypeCriterion(CG_KIND_NOT_DIRECTORY);
    EXPECT_EQ(kind != 4, e.cgMatchObject(r, 0) == 1) << kind;
    e.cgSetTypeCriterion(CG_KIND_DIRECTORY_ONLY);
    EXPECT_EQ(kind == 4, e.cgMatchObject(r, 0) == 1) << kind;
    delete r;
  }
}

// Before and after are strict, between includes both bounds, and on compares the calendar day
// alone, so the bound's 10:30 plays no part there. The unknown mode 6 refuses even an identical
// date.
TEST(FilterEngine, DateModes) {
  const qsDate day = date(2026, 3, 14, 10, 30, 0);
  const qsDate later = date(2026, 3, 20, 8, 0, 0);
  struct Case {
    uint8_t mode;
    qsDate when;
    qsDate from;
    qsDate to;
    int expected;
  } cases[] = {
      {CG_DATE_ANY, date(1990, 1, 1), day, day, 1},
      {CG_DATE_BEFORE, date(2026, 3, 14, 10, 29, 59), day, day, 1},
      {CG_DATE_BEFORE, day, day, day, 0},  // strict
      {CG_DATE_AFTER, day, day, day, 0},
      {CG_DATE_AFTER, date(2026, 3, 14, 10, 30, 1), day, day, 1},
      {CG_DATE_ON, date(2026, 3, 14, 0, 0, 0), day, day, 1},
      {CG_DATE_ON, date(2026, 3, 14, 23, 59, 59), day, day, 1},  // the last second of the day
      {CG_DATE_ON, date(2026, 3, 15, 0, 0, 0), day, day, 0},     // not the next day's first
      {CG_DATE_ON, date(2026, 3, 13, 23, 59, 59), day, day, 0},
      {CG_DATE_BETWEEN, day, day, later, 1},
      {CG_DATE_BETWEEN, later, day, later, 1},
      {CG_DATE_BETWEEN, date(2026, 3, 17), later, day, 1},  // bounds either way round
      {CG_DATE_BETWEEN, date(2026, 3, 20, 8, 0, 1), later, day, 0},
      {6, day, day, day, 0},
  };
  FileTree tree;
  DcgFilterEngine e(&tree);
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, e.cgCompareDate(&c.when, &c.from, &c.to, c.mode))
        << int(c.mode) << " " << int(c.when.day) << " " << int(c.when.hour);

  // The engine's own range applies to the versions of the server trees only.
  for (int funcType : {CG_FUNC_BACKUP, CG_FUNC_RESTORE}) {
    FileTree t(funcType);
    DcgFilterEngine engine(&t);
    engine.cgSetDateCriterion(&day, &day, CG_DATE_ON);
    DcgNodeRecord* r = t.record(u"f", 10, 0);
    qsDate stored = date(2026, 3, 15, 0, 0, 0);
    // The insert date is what the range is tested against. The 15th lies outside the day, so the
    // restore tree refuses the record, while the backup tree ignores the range and accepts it. The
    // server record made last is the one r points at, hence back().
    qsDateStore(&stored, t.servers.back().insDate);
    EXPECT_EQ(funcType == CG_FUNC_BACKUP ? 1 : 0, engine.cgMatchObject(r, 0)) << funcType;
    qsDate same = date(2026, 3, 14, 23, 59, 59);
    qsDateStore(&same, t.servers.back().insDate);
    EXPECT_EQ(1, engine.cgMatchObject(r, 0)) << funcType;
    delete r;
  }
}

// root \dir with 25 files "f00".."f24" of 1 KB each, and \dir\sub with two.
class FilterWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.dirs[u"\\root"] = {u"\\dir"};
    for (int i = 0; i < 25; ++i) {
      // The two digits are written over the zeros of f00: i = 17 gives 1 and 7, so f17. The
      // leading zero lets the prefix f0 pick out just f00 to f09 later.
      char16_t name[] = u"f00";
      name[1] = static_cast<char16_t>(u'0' + i / 10);
      name[2] = static_cast<char16_t>(u'0' + i % 10);
      tree.files[u"\\dir"].emplace_back(name, 1024);
    }
    tree.dirs[u"\\dir"] = {u"\\sub"};
    tree.files[u"\\sub"] = {{u"s1", 1024}, {u"t2", 1024}};
  }
  FileTree tree;
};

// Collects what the progress callback is told. The answer steers the search: 1 lets it go on, 0
// ends it.
struct Reports {
  std::vector<std::u16string> paths;
  std::vector<std::pair<int, int>> counts;
  int answer = 1;
};
// The callback has no state of its own, so the test passes the address of its Reports as the
// integer context, cast back here. That object must live until the search returns.
int record(const qsChar* path, int32_t examined, int32_t found, intptr_t context) {
  auto* r = reinterpret_cast<Reports*>(context);
  r->paths.emplace_back(path);
  r->counts.emplace_back(examined, found);
  return r->answer;
}

// The search starts from an unloaded tree and reads the levels itself. It walks 25 files in \dir
// and 2 in \sub, 27 together, so reports come at 10 and 20 and none at 30. Both carry 0 hits,
// since t2 comes after them. A hit also marks the directories above it up to the start node.
TEST_F(FilterWalkTest, SearchReadsEveryLevelAndMarksTheWayToItsHits) {
  DcgTreeLink* root = tree.root();
  DcgFilterEngine e(&tree);
  EXPECT_EQ(104, e.cgSearchTree());  // no start node
  e.cgSetStartNode(root);
  e.cgSetNameCriterion(u"t*", CG_NAME_WILDCARD);
  Reports reports;
  e.cgSetProgressCallback(record, reinterpret_cast<intptr_t>(&reports));
  ASSERT_EQ(0, e.cgSearchTree());
  DcgTreeLink* dir = tree.cgGetFirstChild(root);
  DcgTreeLink* sub = tree.cgGetFirstChild(dir);
  EXPECT_EQ(1, tree.reads[u"\\sub"]);
  EXPECT_EQ(1, tree.cgIsFound(root));
  EXPECT_EQ(1, tree.cgIsFound(dir));
  EXPECT_EQ(1, tree.cgIsFound(sub));
  std::vector<int> found;
  for (DcgTreeLink* f : tree.filesOf(sub)) found.push_back(tree.cgIsFound(f));
  EXPECT_EQ((std::vector<int>{0, 1}), found);
  for (DcgTreeLink* f : tree.filesOf(dir)) EXPECT_EQ(0, tree.cgIsFound(f));
  // Reported every tenth file, with the directory being walked.
  EXPECT_EQ((std::vector<std::pair<int, int>>{{10, 0}, {20, 0}}), reports.counts);
  EXPECT_EQ(u"/fs\\dir", reports.paths[0]);
}

TEST_F(FilterWalkTest, ASearchStoppedAtItsFirstReportEndsAfterTheTenthFile) {
  DcgTreeLink* root = tree.root();
  DcgFilterEngine e(&tree);
  e.cgSetStartNode(root);
  Reports reports;
  reports.answer = 0;
  e.cgSetProgressCallback(record, reinterpret_cast<intptr_t>(&reports));
  ASSERT_EQ(0, e.cgSearchTree());  // empty criteria: every file matches
  ASSERT_EQ(1u, reports.counts.size());
  EXPECT_EQ(std::make_pair(10, 10), reports.counts[0]);
  DcgTreeLink* dir = tree.cgGetFirstChild(root);
  std::vector<DcgTreeLink*> files = tree.filesOf(dir);
  // The tenth file is marked before the report goes out, so the stop leaves f00 to f09 found and
  // f10 onwards untouched.
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(i < 10 ? 1 : 0, tree.cgIsFound(files[i])) << i;
  // No entry means \sub was never asked for: a directory's own files are examined before its
  // subdirectories are read.
  EXPECT_EQ(0, tree.reads.count(u"\\sub"));  // never reached
}

TEST_F(FilterWalkTest, ALoadFailureEndsTheSearchWithItsCode) {
  DcgTreeLink* root = tree.root();
  tree.failOn = u"\\sub";
  DcgFilterEngine e(&tree);
  e.cgSetStartNode(root);
  // The failure two levels below the start must come back unchanged, not pass for an empty
  // directory.
  EXPECT_EQ(RC_NO_MEMORY, e.cgSearchTree());
}

TEST_F(FilterWalkTest, EmptyCriteriaAfterAFilterShowEveryFileAndRecomputeTheSelection) {
  DcgTreeLink* root = tree.root(2);
  ASSERT_EQ(0, tree.cgLoadAll(root, 1));
  DcgTreeLink* dir = tree.cgGetFirstChild(root);
  DcgTreeLink* sub = tree.cgGetFirstChild(dir);
  DcgFilterEngine e(&tree);
  e.cgSetNameCriterion(u"f0", CG_NAME_BEGINS);
  ASSERT_EQ(0, e.cgFilterTree(dir));
  EXPECT_EQ(dir, e.cgGetStartNode());
  EXPECT_EQ(10u, tree.visibleFiles(dir).size());
  EXPECT_TRUE(tree.visibleFiles(sub).empty());
  // Hidden files lost their selection, shown ones kept it.
  int selected = 0;
  for (DcgTreeLink* f : tree.filesOf(dir)) selected += tree.cgGetSelection(f) != 0;
  EXPECT_EQ(10, selected);
  EXPECT_EQ(1, e.cgIsInFilterScope(sub));
  EXPECT_EQ(0, e.cgIsInFilterScope(root));
  // A run with a criterion leaves the directories' states alone; the recompute comes with the
  // empty run below.
  EXPECT_TRUE(tree.propagated.empty());
  // No criterion left: everything is shown again and the directories'
  // states follow their files (dir partly, sub none).
  e.cgSetNameCriterion(u"", CG_NAME_ANY);
  ASSERT_EQ(0, e.cgFilterTree(dir));
  EXPECT_EQ(25u, tree.visibleFiles(dir).size());
  EXPECT_EQ(2u, tree.visibleFiles(sub).size());
  // Showing the files again does not give back a lost selection. \dir still has 10 of its 25 files
  // selected, so it becomes 1, and \sub has 0 of 2, so it becomes 0.
  EXPECT_EQ(1, tree.cgGetSelection(dir));
  EXPECT_EQ(0, tree.cgGetSelection(sub));
  // The order is part of the check: \sub is settled before \dir, so a parent's state can take its
  // children's into account.
  EXPECT_EQ((std::vector<std::pair<std::u16string, int>>{{u"\\sub", 0}, {u"\\dir", 1}}), tree.propagated);
  EXPECT_EQ(0, e.cgIsInFilterScope(sub));  // an empty run leaves no filter in force
}

TEST_F(FilterWalkTest, ResetCriteriaShowsEveryFileWithoutRecomputing) {
  DcgTreeLink* root = tree.root(2);
  ASSERT_EQ(0, tree.cgLoadAll(root, 1));
  DcgTreeLink* dir = tree.cgGetFirstChild(root);
  DcgFilterEngine e(&tree);
  e.cgSetSizeCriterion(2, CG_SIZE_AT_LEAST);  // no file is that large
  e.modified.mode = CG_DATE_ANY;
  ASSERT_EQ(0, e.cgFilterTree(dir));
  EXPECT_TRUE(tree.visibleFiles(dir).empty());
  ASSERT_EQ(0, e.cgResetCriteria());
  EXPECT_EQ(25u, tree.visibleFiles(dir).size());
  // The directory keeps the 2 it got while loading, although its files were hidden in between. A
  // reset shows the files and drops the criteria but does not derive directory states again,
  // unlike a filter run with empty criteria.
  EXPECT_EQ(2, tree.cgGetSelection(dir));
  EXPECT_TRUE(tree.propagated.empty());
  EXPECT_EQ(1, e.cgIsFilterEmpty());
}

}  // namespace
