// DcgFilterEngine: find criteria (name, size, object kind, dates) applied
// to the objects of a tree. One set of criteria serves two walks:
//  - the view filter (cgFilterTree): every file of the loaded subtree is
//    shown or hidden through its record's second flag (visible), and a
//    hidden file loses its selection; the file-system tree runs it on a
//    node after reading its children, so new files follow the filter;
//  - the search (cgSearchTree): the subtree below the start node is walked
//    while the tree reads each missing level; matching files and the
//    directories that lead to them get the third flag (found); the files
//    examined and found are reported to a progress callback.
// cgIsFilterEmpty tells whether any criterion is set.
//
// The walks answer 0 (something matched; in a search, the levels were
// read), 104 (nothing matched) or the tree's load failure, which ends the
// walk with the marks set so far.
//
// GUI thread only. The engine owns no memory; whoever makes one deletes it.
#pragma once

#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"

class DcgBaseTree;
struct DcgTreeLink;
struct DcgNodeRecord;
struct Attrib;

// The date ranges of an object's last write and last access, tested by the
// base's object test.
class DFilterExtension {
 public:
  explicit DFilterExtension(DcgBaseTree* tree);
  virtual ~DFilterExtension() = default;

  // 1 when the date passes the range; the base passes every date.
  virtual int cgCompareDate(const qsDate* date, const qsDate* from, const qsDate* to, uint8_t mode);

  struct DateRange {
    qsDate from;
    qsDate to;
    uint8_t mode = 1;  // 1 any date (see DcgFilterEngine's date modes)
  };
  DateRange modified;  // the object's last write
  DateRange accessed;  // the object's last access

  // 1 when the object's last write lies in the first range and its last
  // access in the second (local dates of its attribute record).
  int cgPassesDateRanges(const Attrib* attrib);
  // True when neither range restricts.
  bool cgDateRangesUnset() const { return modified.mode == 1 && accessed.mode == 1; }

 protected:
  DcgBaseTree* extTree_;
};

// One entry of a choice list: the message that names it and its mode.
struct DcgChoice {
  int32_t message;
  int16_t mode;
};

constexpr int CG_PATTERN_CHARS = 255;
constexpr int CG_FILTER_PATH_CHARS = 8192;

// Name modes, size modes, kind modes and date modes of the criteria.
enum : uint8_t {
  CG_NAME_ANY = 1, CG_NAME_WILDCARD = 2, CG_NAME_BEGINS = 3, CG_NAME_ENDS = 4,
  CG_NAME_CONTAINS = 5, CG_NAME_EQUALS = 6,
};
enum : uint8_t { CG_SIZE_AT_LEAST = 1, CG_SIZE_EXACTLY = 2, CG_SIZE_AT_MOST = 3 };
enum : uint8_t { CG_KIND_ANY = 1, CG_KIND_NOT_DIRECTORY = 2, CG_KIND_DIRECTORY_ONLY = 3 };
enum : uint8_t { CG_DATE_ANY = 1, CG_DATE_BEFORE = 2, CG_DATE_AFTER = 3, CG_DATE_ON = 4, CG_DATE_BETWEEN = 5 };

class DcgFilterEngine : public DFilterExtension {
 public:
  // Called as (path shown, files examined, files found, context); non-zero
  // goes on, 0 stops the walk after the current file.
  using ProgressFn = int (*)(const qsChar* path, int32_t examined, int32_t found, intptr_t context);

  explicit DcgFilterEngine(DcgBaseTree* tree);
  ~DcgFilterEngine() override = default;

  void cgSetStartNode(DcgTreeLink* node) { startNode_ = node; }
  DcgTreeLink* cgGetStartNode() const { return startNode_; }
  DcgBaseTree* cgGetTree() const { return tree_; }
  // The display path of the start node into out (CG_FILTER_PATH_CHARS);
  // mode 1 gives an empty text for a node without a file space. Returns out.
  qsChar* cgGetStartPath(qsChar* out, int mode);

  void cgSetNameCriterion(const qsChar* text, uint8_t mode);
  const qsChar* cgGetNameCriterion(uint8_t* mode) const;
  // The limit in KB (1,024 bytes).
  void cgSetSizeCriterion(uint64_t limitKb, uint8_t mode);
  uint64_t cgGetSizeCriterion(uint8_t* mode) const;
  void cgSetTypeCriterion(uint8_t mode) { kindMode_ = mode; }
  uint8_t cgGetTypeCriterion() const { return kindMode_; }
  void cgSetDateCriterion(const qsDate* from, const qsDate* to, uint8_t mode);
  void cgGetDateCriterion(qsDate* from, qsDate* to, uint8_t* mode) const;
  // The lists 0 (name) to 4 with their entry count; null for another index.
  const DcgChoice* cgGetChoiceList(int index, int* count = nullptr) const;

  // Back to a new engine's criteria (the two date ranges of the base stay),
  // then cgFilterTree (start node).
  int cgResetCriteria();
  int cgIsFilterEmpty() const;
  // 1 when the node lies under the start node and a filter is in force.
  int cgIsInFilterScope(DcgTreeLink* node);
  // The view filter from node (null: the start node; without a start node
  // node becomes it): 0 or a load failure.
  int cgFilterTree(DcgTreeLink* node);
  // The search from the start node: 0, 104 or a load failure.
  int cgSearchTree();
  // A null callback switches progress reports off (the walk then pumps the
  // GUI's messages every tenth file).
  void cgSetProgressCallback(ProgressFn callback, intptr_t context);

  // Modes 1 any, 2 before from, 3 after from, 4 on from's day, 5 between
  // from and to (either order, both included).
  int cgCompareDate(const qsDate* date, const qsDate* from, const qsDate* to, uint8_t mode) override;

  // The test of one object and of one label.
  int cgMatchObject(DcgNodeRecord* record, int takeAll);
  int cgMatchName(const qsChar* label);

 private:
  int walk(DcgTreeLink* node, int single);
  void markNode(DcgTreeLink* node, int matched, int keep);
  void resetProgress();
  void recomputeSelection(DcgTreeLink* node);

  int funcType_;
  qsChar pattern_[CG_PATTERN_CHARS + 1] = {};
  qsChar entered_[CG_PATTERN_CHARS + 1] = {};
  uint8_t nameMode_ = CG_NAME_ANY;
  uint64_t sizeLimit_ = 0;
  uint8_t sizeMode_ = CG_SIZE_AT_LEAST;
  uint8_t kindMode_ = CG_KIND_ANY;
  qsDate fromDate_;
  qsDate toDate_;
  uint8_t dateMode_ = CG_DATE_ANY;
  DcgBaseTree* tree_;
  DcgTreeLink* startNode_ = nullptr;
  DcgTreeLink* lastNode_ = nullptr;
  int32_t searchMode_ = 0;
  int32_t nameTestOff_ = 1;
  int32_t lastRunEmpty_ = 1;
  int32_t matchAll_ = 0;
  ProgressFn callback_ = nullptr;
  intptr_t context_ = 0;
  qsChar path_[CG_FILTER_PATH_CHARS + 1] = {};
  int32_t examined_ = 0;
  int32_t found_ = 0;
  int32_t continue_ = 1;
};
