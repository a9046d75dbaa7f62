/*
 * Decides which leaves of a tree pass the criteria for name, size, kind and dates, and marks them.
 * cgFilterTree writes the second flag and clears the selection of leaves that fail; cgSearchTree
 * loads children on the way and writes the third flag, for containers too. Both use walk, which
 * recurses, asks cgMatchObject about each leaf and reports progress. searchMode_ tells markNode
 * which flag to write, and path_, examined_, found_ and continue_ are shared by all levels of the
 * recursion.
 */
#include "gui/controllers/filter_engine.h"

#include <algorithm>
#include <string>

#include "common/string/str_funcs.h"
#include "common/string/strutils.h"
#include "fileio/attrib/attrib.h"
#include "gui/controllers/base_tree.h"
#include "platform/gui_hooks.h"
#include "session/verbs/cu_query_resp.h"

namespace {

const DcgChoice kNameChoices[] = {{15694, 1}, {15695, 2}, {15696, 3}, {15697, 4}, {15698, 5}, {15699, 6}};
const DcgChoice kSizeChoices[] = {{15700, 1}, {15701, 2}, {15702, 3}};
const DcgChoice kKindChoices[] = {{15705, 1}, {15706, 2}, {15707, 3}};
const DcgChoice kDateChoices[] = {{15723, 1}, {15724, 2}, {15725, 3}, {15726, 4}, {15727, 5}};
const DcgChoice kFifthChoices[] = {{15735, 1}, {15736, 2}};

constexpr qsChar kStarCode = 0x18;
constexpr qsChar kOneCode = 0x19;
constexpr int kReportEvery = 10;
constexpr int kShownPathChars = 50;

// Copies text into a field of capacity characters (terminator included).
void copyCut(qsChar* field, size_t capacity, std::u16string_view text) {
  // A longer text is cut and still terminated: capacity 5 keeps abcd of abcdef. Capacity must be
  // at least 1, or the subtraction wraps.
  size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, field);
  field[n] = 0;
}

std::u16string_view view(const qsChar* s) { return s != nullptr ? std::u16string_view(s) : std::u16string_view(); }

// The encoded wildcards: kStarCode any run, kOneCode one character.
bool wildMatch(std::u16string_view name, std::u16string_view pattern) {
  // starP and starN remember the last star and where its run ends in the name. On a mismatch the
  // run grows by one character and matching resumes after the star. For ABAC against star, A, C,
  // the first A fits but B is not C; the run grows to A, then to AB, and the rest matches.
  size_t n = 0, p = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == kOneCode || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == kStarCode) {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == kStarCode) ++p;
  return p == pattern.size();
}

void dayStart(qsDate* d) { d->hour = d->min = d->sec = 0; }

void localDate(uint64_t fileTime, qsDate* out) {
  if (qsDateFromFileTime(fileTime, out) != 0) qsDateSetZero(out);
}

}  // namespace

DFilterExtension::DFilterExtension(DcgBaseTree* tree) : extTree_(tree) {
  qsDateNow(&modified.from);
  modified.to = modified.from;
  accessed = modified;
}

int DFilterExtension::cgCompareDate(const qsDate*, const qsDate*, const qsDate*, uint8_t) { return 1; }

int DFilterExtension::cgPassesDateRanges(const Attrib* attrib) {
  qsDate written{}, read{};
  if (attrib != nullptr) {
    localDate(attrib->dep.ftLastWriteTime, &written);
    localDate(attrib->dep.ftLastAccessTime, &read);
  }
  return cgCompareDate(&written, &modified.from, &modified.to, modified.mode) != 0 &&
         cgCompareDate(&read, &accessed.from, &accessed.to, accessed.mode) != 0;
}

DcgFilterEngine::DcgFilterEngine(DcgBaseTree* tree)
    : DFilterExtension(tree), funcType_(tree != nullptr ? tree->cgGetFuncType() : 0), tree_(tree) {
  pattern_[0] = u'*';
  qsDateNow(&fromDate_);
  toDate_ = fromDate_;
}

// out needs CG_FILTER_PATH_CHARS + 1 characters. A file space of a single backslash is not put
// before the path, which would double the separator. The label stands in only when the file-space
// text is empty and mode is not 1.
qsChar* DcgFilterEngine::cgGetStartPath(qsChar* out, int mode) {
  out[0] = 0;
  if (startNode_ == nullptr || tree_ == nullptr) return out;
  std::u16string fs(CG_NAME_CHARS, 0), path(CG_NAME_CHARS, 0);
  tree_->cgGetFullName(startNode_, fs.data(), path.data());
  fs.resize(std::char_traits<char16_t>::length(fs.data()));
  path.resize(std::char_traits<char16_t>::length(path.data()));
  std::u16string text;
  if (!fs.empty()) {
    int kind = tree_->cgGetNodeKind(startNode_);
    if (fs == u"\\")
      text = path.empty() ? u"\\" : path;
    else if (kind == 40 || kind == 41 || kind == 49)
      text = fs;
    else
      text = fs + path;
  } else if (mode != 1) {
    text = view(tree_->cgGetNodeLabel(startNode_));
  }
  copyCut(out, CG_FILTER_PATH_CHARS + 1, text);
  return out;
}

// entered_ keeps the text as given for cgGetNameCriterion, because cgMatchName rewrites pattern_
// in place.
void DcgFilterEngine::cgSetNameCriterion(const qsChar* text, uint8_t mode) {
  nameMode_ = mode;
  copyCut(entered_, CG_PATTERN_CHARS + 1, view(text));
  if (mode == CG_NAME_ANY) {
    copyCut(pattern_, CG_PATTERN_CHARS + 1, u"*");
    nameTestOff_ = 1;
  } else {
    copyCut(pattern_, CG_PATTERN_CHARS + 1, view(text));
    nameTestOff_ = 0;
  }
}

const qsChar* DcgFilterEngine::cgGetNameCriterion(uint8_t* mode) const {
  if (mode != nullptr) *mode = nameMode_;
  return entered_;
}

void DcgFilterEngine::cgSetSizeCriterion(uint64_t limitKb, uint8_t mode) {
  sizeLimit_ = limitKb;
  sizeMode_ = mode;
}

uint64_t DcgFilterEngine::cgGetSizeCriterion(uint8_t* mode) const {
  if (mode != nullptr) *mode = sizeMode_;
  return sizeLimit_;
}

void DcgFilterEngine::cgSetDateCriterion(const qsDate* from, const qsDate* to, uint8_t mode) {
  if (from != nullptr) fromDate_ = *from;
  if (to != nullptr) toDate_ = *to;
  dateMode_ = mode;
}

void DcgFilterEngine::cgGetDateCriterion(qsDate* from, qsDate* to, uint8_t* mode) const {
  if (from != nullptr) *from = fromDate_;
  if (to != nullptr) *to = toDate_;
  if (mode != nullptr) *mode = dateMode_;
}

const DcgChoice* DcgFilterEngine::cgGetChoiceList(int index, int* count) const {
  const DcgChoice* list = nullptr;
  int n = 0;
  switch (index) {
    case 0: list = kNameChoices, n = 6; break;
    case 1: list = kSizeChoices, n = 3; break;
    case 2: list = kKindChoices, n = 3; break;
    case 3: list = kDateChoices, n = 5; break;
    case 4: list = kFifthChoices, n = 2; break;
    default: break;
  }
  if (count != nullptr) *count = n;
  return list;
}

int DcgFilterEngine::cgResetCriteria() {
  cgSetNameCriterion(u"", CG_NAME_ANY);
  sizeLimit_ = 0;
  sizeMode_ = CG_SIZE_AT_LEAST;
  kindMode_ = CG_KIND_ANY;
  qsDateNow(&fromDate_);
  toDate_ = fromDate_;
  dateMode_ = CG_DATE_ANY;
  // Once cgIsFilterEmpty answers 1 as well, this makes cgIsInFilterScope answer 0, so cgFilterTree
  // takes its first branch and, with matchAll_ 1, shows the leaves again.
  lastRunEmpty_ = 1;
  matchAll_ = 1;
  return cgFilterTree(startNode_);
}

// A limit of 0 is empty only with at-least, which lets every size through; exactly 0 still selects
// objects under 1 KB.
int DcgFilterEngine::cgIsFilterEmpty() const {
  return nameTestOff_ == 1 && sizeLimit_ == 0 && sizeMode_ == CG_SIZE_AT_LEAST && dateMode_ == CG_DATE_ANY &&
                 kindMode_ == CG_KIND_ANY && cgDateRangesUnset()
             ? 1
             : 0;
}

// Climbs the parents to see whether the node is startNode_ or lies below it. A node also counts as
// out of scope when neither the last run nor the current criteria filter anything.
int DcgFilterEngine::cgIsInFilterScope(DcgTreeLink* node) {
  if (startNode_ == nullptr || tree_ == nullptr) return 0;
  DcgTreeLink* n = node;
  while (n != nullptr && n != startNode_) n = tree_->cgGetParent(n);
  if (n == nullptr) return 0;
  if (lastRunEmpty_ == 1 && cgIsFilterEmpty() == 1) return 0;
  return 1;
}

int DcgFilterEngine::cgCompareDate(const qsDate* date, const qsDate* from, const qsDate* to, uint8_t mode) {
  switch (mode) {
    case CG_DATE_ANY:
      return 1;
    case CG_DATE_BEFORE:
      return qsDateCompare(date, from) < 0 ? 1 : 0;
    case CG_DATE_AFTER:
      return qsDateCompare(date, from) > 0 ? 1 : 0;
    case CG_DATE_ON: {
      // The copies lose their time of day, so 08:00 and 23:00 of one day are equal and the
      // caller's dates stay unchanged.
      qsDate a = *date, b = *from;
      dayStart(&a);
      dayStart(&b);
      return qsDateCompare(&a, &b) == 0 ? 1 : 0;
    }
    case CG_DATE_BETWEEN: {
      // The bounds may come in either order and both count as inside: with from day 10 and to day
      // 1, day 5 fails up and passes down.
      bool up = qsDateCompare(from, date) <= 0 && qsDateCompare(date, to) <= 0;
      bool down = qsDateCompare(to, date) <= 0 && qsDateCompare(date, from) <= 0;
      return up || down ? 1 : 0;
    }
    default:
      return 0;
  }
}

int DcgFilterEngine::cgMatchObject(DcgNodeRecord* record, int takeAll) {
  if (takeAll != 0 || matchAll_ == 1) return 1;
  if (record == nullptr) return 0;
  const Attrib* attrib = record->attrib;
  if (cgPassesDateRanges(attrib) == 0) return 0;
  int kind = attrib != nullptr ? (attrib->type & ATTRIB_KIND_MASK) : 0;
  switch (kindMode_) {
    case CG_KIND_ANY: break;
    case CG_KIND_NOT_DIRECTORY: if (kind == 4) return 0; break;
    case CG_KIND_DIRECTORY_ONLY: if (kind != 4) return 0; break;
    default: return 0;
  }
  // Whole kilobytes, rounded down: 2047 bytes give 1, which passes exactly 1 and fails at least 2.
  // A missing attribute record counts as size 0.
  uint64_t kb = (attrib != nullptr ? attrib->fileSize : 0) >> 10;
  switch (sizeMode_) {
    case CG_SIZE_AT_LEAST: if (kb < sizeLimit_) return 0; break;
    case CG_SIZE_EXACTLY: if (kb != sizeLimit_) return 0; break;
    case CG_SIZE_AT_MOST: if (kb > sizeLimit_) return 0; break;
    default: return 0;
  }
  // dateMode_ is tested for these four function types only. A record without a server record takes
  // part with a zero date.
  if (funcType_ == CG_FUNC_RESTORE || funcType_ == CG_FUNC_RETRIEVE || funcType_ == CG_FUNC_BACKUP_SET ||
      funcType_ == CG_FUNC_BACKUP_DELETE) {
    qsDate inserted{};
    if (record->serverRecord != nullptr) qsDateLoad(record->serverRecord->insDate, &inserted);
    if (cgCompareDate(&inserted, &fromDate_, &toDate_, dateMode_) == 0) return 0;
  }
  return cgMatchName(record->label);
}

int DcgFilterEngine::cgMatchName(const qsChar* label) {
  if (nameTestOff_ == 1) return 1;
  std::u16string_view name = view(label);
  while (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
  std::u16string text(name);
  std::u16string pat(pattern_);
  switch (nameMode_) {
    case CG_NAME_WILDCARD: {
      StrUpr(text.data());
      // Works on pattern_ itself. The first label tested puts it in upper case and swaps the
      // wildcards for their codes; later calls find nothing to change, as the codes are neither
      // letters nor wildcards.
      StrUpr(pattern_);
      for (qsChar* c = pattern_; *c != 0; ++c) {
        if (*c == u'*') *c = kStarCode;
        else if (*c == u'?') *c = kOneCode;
      }
      return wildMatch(text, view(pattern_)) ? 1 : 0;
    }
    case CG_NAME_BEGINS:
    case CG_NAME_ENDS: {
      if (text.size() < pat.size() || text.empty() || pat.empty()) return 0;
      StrLwr(text.data());
      StrLwr(pat.data());
      std::u16string_view part = nameMode_ == CG_NAME_BEGINS
                                     ? std::u16string_view(text).substr(0, pat.size())
                                     : std::u16string_view(text).substr(text.size() - pat.size());
      return part == pat ? 1 : 0;
    }
    case CG_NAME_CONTAINS:
      if (pat.empty()) return 0;
      StrLwr(text.data());
      StrLwr(pat.data());
      return text.find(pat) != std::u16string::npos ? 1 : 0;
    case CG_NAME_EQUALS:
      return StriCmp(text.c_str(), pat.c_str()) == 0 ? 1 : 0;
    default:
      return 0;
  }
}

// A leaf that the filter hides also loses its selection unless keep is set. Propagate is 0, so its
// containers are not told; recomputeSelection settles them after a run with empty criteria.
void DcgFilterEngine::markNode(DcgTreeLink* node, int matched, int keep) {
  if (searchMode_ == 0) {
    if (matched == 0 && keep == 0) tree_->cgSetSelection(node, 0, 0);
    tree_->cgSetSecondFlag(node, matched);
  } else {
    tree_->cgSetThirdFlag(node, matched);
  }
}

void DcgFilterEngine::resetProgress() {
  cgGetStartPath(path_, 1);
  examined_ = 0;
  found_ = 0;
  continue_ = 1;
}

namespace {
void appendLabel(qsChar* path, const qsChar* label) {
  if (label == nullptr || label[0] != u'\\') return;
  std::u16string text(path);
  text += label;
  copyCut(path, CG_FILTER_PATH_CHARS + 1, text);
}
}  // namespace

// Handles the node and then its following siblings, unless single is set or the node is
// startNode_; subtrees go by recursion. 104 means no hit so far, 0 a hit or, in a search, a
// completed load, and other values end the walk as errors. single makes the node's own leaves
// match untested, but is not passed down to its containers.
int DcgFilterEngine::walk(DcgTreeLink* node, int single) {
  int result = 104;
  std::u16string_view current(path_);
  // Taken before path_ changes, because a sibling replaces the last part. In \a\b the cut at index
  // 2 leaves \a, and the sibling \c makes it \a\c.
  size_t lastSlash = current.rfind(u'\\');
  for (DcgTreeLink* n = node; n != nullptr;) {
    int hit = 0;
    if (searchMode_ != 0) {
      int rc = tree_->cgLoadChildren(n, 1, 0);
      if (rc != 0) return rc;
      result = 0;
    }
    for (DcgTreeLink* f = tree_->cgGetFirstLeafChild(n); f != nullptr; f = tree_->cgGetNextSibling(f)) {
      if (cgMatchObject(tree_->cgGetNodeData(f), single) != 0) {
        ++found_;
        markNode(f, 1, 0);
        hit = 1;
        result = 0;
      } else {
        markNode(f, 0, single);
      }
      ++examined_;
      // examined_ runs on across the levels, so a report comes with each tenth leaf, not each
      // tenth of one container. A callback answer of 0 stops the walk.
      if (examined_ % kReportEvery != 0) continue;
      if (callback_ != nullptr) {
        std::u16string shown(path_);
        shown.push_back(0);
        strShortenPath(shown.data(), kShownPathChars);
        continue_ = callback_(shown.c_str(), examined_, found_, context_);
        if (continue_ == 0) break;
      } else {
        psPumpGuiMessages(0);
      }
    }
    if (callback_ != nullptr && continue_ == 0) return result;
    if (DcgTreeLink* dir = tree_->cgGetFirstChild(n)) {
      // The recursion lengthens path_; the length kept here cuts it back to this node's path
      // afterwards.
      size_t end = std::char_traits<char16_t>::length(path_);
      if (callback_ != nullptr) appendLabel(path_, tree_->cgGetNodeLabel(dir));
      int rc = walk(dir, 0);
      // A result of 2 from a child of kind 20 counts as success, so the walk goes on.
      if (tree_->cgGetNodeKind(dir) == 20 && rc == 2) rc = 0;
      if (rc != 0 && rc != 104) return rc;
      if (rc == 0) {
        result = 0;
        hit = 1;
      }
      if (callback_ != nullptr) path_[end] = 0;
    }
    if (searchMode_ != 0) markNode(n, hit, 0);
    if (n == startNode_ || single != 0 || continue_ == 0) break;
    n = tree_->cgGetNextSibling(n);
    if (callback_ != nullptr && n != nullptr) {
      if (lastSlash != std::u16string_view::npos) path_[lastSlash] = 0;
      appendLabel(path_, tree_->cgGetNodeLabel(n));
    }
  }
  return result;
}

int DcgFilterEngine::cgFilterTree(DcgTreeLink* node) {
  if (tree_ == nullptr) return 0;
  if (startNode_ == nullptr) startNode_ = node;
  if (node == nullptr) node = startNode_;
  if (node == nullptr) return 0;
  if (cgIsInFilterScope(node) == 0) {
    searchMode_ = 0;
    resetProgress();
    int rc = walk(node, 1);
    return rc == 104 ? 0 : rc;
  }
  // The node filtered last is now out of scope, so it is walked with matchAll_ 1 to show its
  // leaves again before another is filtered. matchAll_ is put back before the error return.
  if (lastNode_ != nullptr && cgIsInFilterScope(lastNode_) == 0) {
    searchMode_ = 0;
    int saved = matchAll_;
    matchAll_ = 1;
    int rc = walk(lastNode_, 0);
    matchAll_ = saved;
    if (rc != 0 && rc != 104) return rc;
  }
  matchAll_ = cgIsFilterEmpty();
  // May change only now: the scope tests above need the value of the earlier run.
  lastRunEmpty_ = matchAll_;
  lastNode_ = node;
  searchMode_ = 0;
  int rc = walk(node, 0);
  if (rc != 0 && rc != 104) return rc;
  if (matchAll_ == 1) recomputeSelection(node);
  return 0;
}

int DcgFilterEngine::cgSearchTree() {
  if (tree_ == nullptr) return 104;
  searchMode_ = 1;
  resetProgress();
  matchAll_ = cgIsFilterEmpty();
  return walk(startNode_, 0);
}

void DcgFilterEngine::cgSetProgressCallback(ProgressFn callback, intptr_t context) {
  callback_ = callback;
  context_ = context;
}

// Leaves hidden by an earlier filter have lost their selection, so a container still at 2 or 3 may
// no longer agree with them. Children are settled first. Leaves at 2 and 0 make the container 1;
// unselected leaves alone make it 0, or 1 if a container child is still selected. Without leaves
// it keeps its state.
void DcgFilterEngine::recomputeSelection(DcgTreeLink* node) {
  for (DcgTreeLink* n = node; n != nullptr; n = tree_->cgGetNextSibling(n)) {
    if (DcgTreeLink* dir = tree_->cgGetFirstChild(n)) recomputeSelection(dir);
    int state = tree_->cgGetSelection(n);
    if ((state == 2 || state == 3) && tree_->cgIsChildrenLoaded(n) == 1) {
      bool anySelected = false, anyUnselected = false;
      for (DcgTreeLink* f = tree_->cgGetFirstLeafChild(n); f != nullptr && !(anySelected && anyUnselected);
           f = tree_->cgGetNextSibling(f))
        (tree_->cgGetSelection(f) != 0 ? anySelected : anyUnselected) = true;
      int next = state;
      if (anySelected && anyUnselected) {
        next = 1;
      } else if (anyUnselected) {
        next = 0;
        for (DcgTreeLink* d = tree_->cgGetFirstChild(n); d != nullptr; d = tree_->cgGetNextSibling(d))
          if (tree_->cgGetSelection(d) != 0) next = 1;
      }
      if (next != state) {
        // The first call stores the state; the second, with propagate 1, sends it down the subtree
        // and up to the parent, which in DcgBaseTree stores nothing on the node itself.
        tree_->cgSetSelection(n, next, 0);
        tree_->cgSetSelection(n, next, 1);
      }
    }
    if (n == lastNode_) break;
  }
}
