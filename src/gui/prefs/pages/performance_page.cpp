/*
 * Edits the memory-efficient backup choice either as global options or as include statements for
 * single file systems. lines_ mirrors the INCLUDE.FS statements of the model's include-exclude
 * list and has the same order as the list control. Selecting a statement parses its options into
 * record_ and shows them; add() and update() record the chosen memory option there and build a new
 * statement from it. Those edits go to the model's list at once, while storeValues() writes the
 * global options only as long as perFileSystem_ is not set.
 */
#include "gui/prefs/pages/performance_page.h"

#include "common/nls/msg_box.h"
#include "common/string/text_parse.h"
#include "gui/prefs/pages/incl_excl_types.h"
#include "gui/prefs/prefs_field_check.h"
#include "gui/prefs/prefs_resource_ids.h"
#include "gui/prefs/prefs_sheet.h"
#include "host/ui/common_dialogs.h"
#include "host/utf.h"
#include "options/ie_list.h"
#include "options/ie_opt_values.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"

using namespace prefsres;

namespace {

constexpr unsigned kMsgFsMissing = 9157;
constexpr unsigned kMsgNoSelection = 1762;
constexpr unsigned kMsgReplaceSame = 1580;
// Sizes the token buffers: one more element for the terminator gives 8449, and showStatement()
// hands the option parser a byte buffer six times as large, 50688.
constexpr size_t kTokenChars = 8448;

// The text comes from the message of the statement type, the same one that isFsInclude() compares
// with, so statements built here are recognized again by fillList().
std::u16string keyword() { return prefsText(prefsie::kTypeIncludeFs); }

// Folds only a to z; other letters stay as they are, so names that differ in the case of an
// accented letter count as different.
std::u16string upper(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return s;
}

// The first word (leading blanks skipped) and the rest after its blank.
std::u16string firstWord(const std::u16string& line, size_t* rest = nullptr) {
  size_t i = 0;
  while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
  size_t end = i;
  while (end < line.size() && line[end] != u' ') ++end;
  // Without a following blank the rest is the line's length, never more, so the callers' substr()
  // yields an empty string and does not throw. For "INCLUDE.FS C:" the word ends at 10 and the
  // rest begins at 11.
  if (rest != nullptr) *rest = end < line.size() ? end + 1 : end;
  return line.substr(i, end - i);
}

bool isFsInclude(const std::u16string& line) { return upper(firstWord(line)) == upper(keyword()); }

// The statement's second token (quotes honoured); "" when it has none.
std::u16string secondToken(const std::u16string& line) {
  size_t rest = 0;
  firstWord(line, &rest);
  std::u16string tail = line.substr(rest);
  std::vector<qsChar> token(kTokenChars + 1);
  const qsChar* c = tail.c_str();
  if (qsGetQuotedTokenW(&c, token.data()) != 0) return u"";
  return token.data();
}

// Decimal digits are plain ASCII, so each char can be widened to one UTF-16 unit by itself.
std::u16string number(unsigned long v) {
  const std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

}  // namespace

DPrefsPerformancePage::DPrefsPerformancePage(DGuiData* model)
    : DPrefsPage(kPerformancePage, model, 2212), record_(mxNewIEOptValues(ctGUIBackup)) {
  for (int id : {kPerfMemFrame, kPerfMemNo, kPerfMemYes, kPerfMemDiskCache, kPerfCache, kPerfCacheBrowse,
                 kPerfScopeFrame, kPerfOneFs, kPerfFs, kPerfFsBrowse, kPerfAllFs, kPerfStatements, kPerfRemove,
                 kPerfAdd, kPerfUpdate})
    setHelpId(id, helpTopic(id));
}

// The page owns record_ for its whole life; the entries that carry it into the option parser only
// borrow it.
DPrefsPerformancePage::~DPrefsPerformancePage() { mxDeleteIEOptValues(record_); }

// Checks are set before the rules because scopeRule() and memoryRule() read them. memoryRule()
// also puts the loaded choice into record_. The final selectionRule() finds no selection after
// fillList() and so disables Update and Remove.
void DPrefsPerformancePage::initPage() {
  const std::pair<int, unsigned> captions[] = {
      {kPerfMemFrame, 11548},   {kPerfMemNo, 11544},  {kPerfMemYes, 11545},    {kPerfMemDiskCache, 11546},
      {kPerfCacheLabel, 11547}, {kPerfCacheBrowse, 24101}, {kPerfScopeFrame, 1586}, {kPerfOneFs, 11549},
      {kPerfFsBrowse, 24101},   {kPerfAllFs, 11559},  {kPerfListFrame, 11571}, {kPerfRemove, 24106},
      {kPerfAdd, 24103},        {kPerfUpdate, 24105}};
  for (auto [id, msg] : captions) prefsSetCaption(*this, id, msg);
  const DGuiData& m = *model_;
  const int mem = static_cast<int>(m.MEMORYEFFICIENTBACKUP.value());
  prefsSetCheck(*this, kPerfMemNo, mem == 0);
  prefsSetCheck(*this, kPerfMemYes, mem == 1);
  prefsSetCheck(*this, kPerfMemDiskCache, mem == 2);
  prefsSetCheck(*this, kPerfOneFs, false);
  // One of the values 0 to 2 is shown as applying to all file systems; any other leaves both scope
  // buttons clear.
  prefsSetCheck(*this, kPerfAllFs, mem >= 0 && mem <= 2);
  prefsSetText(*this, kPerfCache, m.DISKCACHELOCATION.text().wideStr());
  // Read back from the field, so that a refused entry returns to the text as the field showed it.
  goodCache_ = prefsFieldText(*this, kPerfCache);
  fillList();
  scopeRule();
  memoryRule();
  selectionRule();
  setModified(false);
}

// Rebuilds the mirror from the model, skipping statements of other types and keeping the order of
// the rest. The selection is dropped, since an old position may now mean another statement.
void DPrefsPerformancePage::fillList() {
  lines_.clear();
  for (const DString& s : model_->includeExcludeList.items().items()) {
    const std::u16string line(s.wideStr());
    if (isFsInclude(line)) lines_.push_back(line);
  }
  showList(-1);
}

// Positions in the control must equal positions in lines_, because selectionRule(), update() and
// remove() use the selected position as an index. A select of -1 leaves nothing selected.
void DPrefsPerformancePage::showList(int select) {
  host::ui::Control* list = control(kPerfStatements);
  if (list == nullptr) return;
  list->resetContent();
  for (const std::u16string& l : lines_) list->addString(l);
  list->setCurSel(select);
}

bool DPrefsPerformancePage::onSetActive() {
  // The model's list may have changed while another page was showing, so it is read again. Before
  // the controls exist there is nothing to fill, and initPage() does it then.
  if (created()) {
    fillList();
    selectionRule();
  }
  return DPrefsPage::onSetActive();
}

bool DPrefsPerformancePage::onKillActive() {
  storeOnApply_ = false;
  return DPrefsPage::onKillActive();
}

bool DPrefsPerformancePage::onApply() {
  // The base class applies while storeOnApply_ still has the value that add(), update() or
  // remove() gave it; clearing it first would hide that.
  const bool done = DPrefsPage::onApply();
  storeOnApply_ = false;
  return done;
}

// Keeps the two scope buttons exclusive and opens the file system field, its browse button and Add
// only for a single file system. The single file system wins if both buttons are checked and the
// option is editable.
void DPrefsPerformancePage::scopeRule() {
  const bool editable = model_->MEMORYEFFICIENTBACKUP.isEditable();
  prefsEnable(*this, {kPerfOneFs, kPerfAllFs}, editable);
  if (editable && prefsIsChecked(*this, kPerfOneFs)) {
    // From here on storeValues() leaves the global options alone, because the choice now belongs
    // to a statement.
    perFileSystem_ = true;
    prefsSetCheck(*this, kPerfAllFs, false);
    prefsEnable(*this, {kPerfFs, kPerfFsBrowse, kPerfAdd}, true);
  } else if (prefsIsChecked(*this, kPerfAllFs)) {
    prefsSetCheck(*this, kPerfOneFs, false);
    prefsEnable(*this, {kPerfFs, kPerfFsBrowse, kPerfAdd}, false);
  } else {
    prefsEnable(*this, {kPerfFs, kPerfFsBrowse, kPerfAdd}, editable);
  }
}

// Keeps the three memory buttons exclusive, opens the cache fields for the disk cache only and
// enters the choice in record_, from which buildStatement() takes it. If no button is checked
// nothing is recorded.
void DPrefsPerformancePage::memoryRule() {
  const DGuiData& m = *model_;
  auto record = [&](const char* value) {
    if (record_ == nullptr) return;
    // Runs the value through the option processor as though it stood in an include statement for a
    // file system. The entry borrows record_ for the call and lets go of it afterwards, as the
    // page remains its owner.
    InclExclEntry entry{};
    entry.modeIE = IE_INCLUDE;
    entry.funcIE = FUNC_IE_FS;
    entry.sourceByte = 1;
    entry.optValues = record_;
    mxProcessOptionValue(optGetGlobalOptions(), "MEMORYEFFICIENT", value, &entry);
    entry.optValues = nullptr;
  };
  const bool editable = m.MEMORYEFFICIENTBACKUP.isEditable();
  if (editable && m.DISKCACHELOCATION.isEditable() && prefsIsChecked(*this, kPerfMemDiskCache)) {
    record("DISKCACHEMETHOD");
    prefsSetCheck(*this, kPerfMemNo, false);
    prefsSetCheck(*this, kPerfMemYes, false);
    prefsEnable(*this, {kPerfCacheLabel, kPerfCache, kPerfCacheBrowse}, true);
  } else if (prefsIsChecked(*this, kPerfMemNo) || prefsIsChecked(*this, kPerfMemYes)) {
    const bool no = prefsIsChecked(*this, kPerfMemNo);
    record(no ? "NO" : "YES");
    prefsSetCheck(*this, no ? kPerfMemYes : kPerfMemNo, false);
    prefsSetCheck(*this, kPerfMemDiskCache, false);
    prefsEnable(*this, {kPerfCacheLabel, kPerfCache, kPerfCacheBrowse}, false);
  } else {
    prefsEnable(*this, {kPerfCacheLabel, kPerfCache, kPerfCacheBrowse}, editable);
  }
}

// A selection outside lines_, including -1 for none, disables Update and Remove and leaves the
// other fields untouched.
void DPrefsPerformancePage::selectionRule() {
  const int sel = prefsCurSel(*this, kPerfStatements);
  if (sel < 0 || sel >= static_cast<int>(lines_.size())) {
    prefsEnable(*this, {kPerfUpdate, kPerfRemove}, false);
    return;
  }
  showStatement(lines_[static_cast<size_t>(sel)]);
  prefsEnable(*this, {kPerfUpdate, kPerfRemove}, true);
}

// Shows the file system first and then, if the option pairs can be parsed, the memory choice.
// Parsing adds to record_, so a newly selected statement needs it reset beforehand, as onCommand()
// does.
void DPrefsPerformancePage::showStatement(const std::u16string& line) {
  const std::u16string fs = secondToken(line);
  prefsSetText(*this, kPerfFs, fs);
  goodFs_ = fs;
  prefsEnable(*this, {kPerfFs}, true);
  prefsSetCheck(*this, kPerfOneFs, true);
  prefsSetCheck(*this, kPerfAllFs, false);
  if (record_ == nullptr || !isFsInclude(line)) return;
  // The pairs after the file system.
  size_t rest = 0;
  firstWord(line, &rest);
  std::u16string tail = line.substr(rest);
  std::vector<qsChar> token(kTokenChars + 1);
  const qsChar* c = tail.c_str();
  if (qsGetQuotedTokenW(&c, token.data()) != 0) return;
  // The token call has moved c past the file system, so what remains is the option pairs: for
  // "INCLUDE.FS C: MEMORYEFFICIENTBACKUP=YES" the part after C:. c points into tail, which must
  // live until here.
  const std::string pairs = host::toUtf8(std::u16string(c));
  InclExclEntry entry{};
  entry.modeIE = IE_INCLUDE;
  entry.funcIE = FUNC_IE_FS;
  entry.sourceByte = 1;
  entry.optValues = record_;
  std::vector<char> raw(kTokenChars * 6);
  const char* cursor = pairs.c_str();
  const bool ok = mxParseOptionValues(optGetGlobalOptions(), &cursor, &entry, raw.data(), raw.size()) == 0;
  entry.optValues = nullptr;
  // A statement that cannot be parsed or names no memory option leaves the memory buttons as they
  // were.
  if (!ok || !record_->memEffEntered) return;
  const ieOptValues& r = *record_;
  // Exactly one button ends up checked. The disk cache method takes precedence, so memEffBackup
  // decides between Yes and No only when the method is not 1.
  prefsSetCheck(*this, kPerfMemDiskCache, r.diskCacheMethod == 1);
  prefsSetCheck(*this, kPerfMemYes, r.diskCacheMethod != 1 && r.memEffBackup == 1);
  prefsSetCheck(*this, kPerfMemNo, r.diskCacheMethod != 1 && r.memEffBackup != 1);
  if (r.diskCacheMethod == 1 && r.diskCacheLocEntered) {
    prefsSetText(*this, kPerfCache, r.diskCacheLocation);
    goodCache_ = r.diskCacheLocation;
  }
  prefsSetCheck(*this, kPerfOneFs, true);
  scopeRule();
  memoryRule();
}

// Checks only the fields the present choices use, and remembers each accepted text at once: a good
// cache path is kept even if the file system is refused afterwards. An empty cache path is
// accepted, and buildStatement() then writes no location.
bool DPrefsPerformancePage::checkInput() {
  // Puts the last good text back, brings this page to the front and selects the field's text, so
  // that typing replaces it. Returns false for the caller to pass on.
  auto refuse = [&](int id, const std::u16string& good) {
    prefsSetText(*this, id, good);
    if (auto* s = dynamic_cast<DPreferencesDialog*>(sheet())) s->activatePage(this);
    if (host::ui::Control* c = control(id)) {
      c->setFocus();
      c->setSel(0, -1);
    }
    return false;
  };
  const std::u16string cache = prefsFieldText(*this, kPerfCache);
  if (prefsIsChecked(*this, kPerfMemDiskCache) && !cache.empty()) {
    // Written in double quotes: one of its own would end the value there.
    if (cache.find(u'"') != std::u16string::npos) {
      prefsShowRangeError();
      return refuse(kPerfCache, goodCache_);
    }
    if (!prefsValidateDrivePath(cache)) return refuse(kPerfCache, goodCache_);
    goodCache_ = cache;
  }
  if (prefsIsChecked(*this, kPerfOneFs)) {
    const std::u16string fs = prefsFieldText(*this, kPerfFs);
    if (fs.empty()) {
      prefsBox(QS_BOX_ERROR, prefsFormat(kMsgFsMissing));
      return refuse(kPerfFs, goodFs_);
    }
    if (!prefsValidateDrivePath(fs)) return refuse(kPerfFs, goodFs_);
    goodFs_ = fs;
  }
  return true;
}

// Composes keyword, file system and one pair for each option marked as entered in record_. *out is
// written only on success, so callers must not use it after false.
bool DPrefsPerformancePage::buildStatement(std::u16string* out) {
  std::u16string s = keyword() + u" ";
  std::u16string fs = prefsFieldText(*this, kPerfFs);
  size_t i = 0;
  while (i < fs.size() && (fs[i] == u' ' || fs[i] == u'\t')) ++i;
  fs = fs.substr(i);
  // A drive path is cut at its first backslash, "C:\data" becoming "C:", while a name starting
  // with two backslashes is kept whole, since a cut there would leave nothing.
  if (fs.rfind(u"\\\\", 0) != 0) {
    const size_t slash = fs.find(u'\\');
    fs = slash == std::u16string::npos ? fs : fs.substr(0, slash);
  }
  s += fs + u" ";
  if (record_ == nullptr) {
    *out = s;
    return true;
  }
  const ieOptValues& r = *record_;
  const optStruct& o = *r.opt;
  bool refused = false;
  auto pair = [&](const char* name, const std::u16string& v) { s += u" " + host::toUtf16(name) + u"=" + v; };
  auto quoted = [&](const char* name, const std::u16string& v) {
    // Only notes the refusal; the rest is still composed and then discarded by the single test at
    // the end.
    if (v.find(u'"') != std::u16string::npos) refused = true;
    s += u" " + host::toUtf16(name) + u"=\"" + v + u"\"";
  };
  // The statement's text ends its file system with a blank; the pairs
  // follow each with its own.
  s.pop_back();
  if (r.memEffEntered) {
    if (r.diskCacheMethod == 1) {
      pair("MEMORYEFFICIENTBACKUP", u"DISKCACHEMETHOD");
      const std::u16string cache = prefsFieldText(*this, kPerfCache);
      if (!cache.empty()) quoted("DISKCACHELOCATION", cache);
    } else {
      pair("MEMORYEFFICIENTBACKUP", r.memEffBackup == 1 ? u"YES" : u"NO");
    }
  }
  // The flags in r tell which options were given, and the values of most snapshot options come
  // from o.v. These pairs let a statement keep its snapshot options when only its memory choice is
  // changed.
  if (r.snapCacheSizeEntered) pair("SNAPSHOTCACHESIZE", host::toUtf16(std::to_string(o.v.snapshotcachesize)));
  if (r.snapFsIdleRetriesEntered) pair("SNAPSHOTFSIDLERETRIES", number(o.v.snapshotfsidleretries));
  if (r.snapFsIdleWaitEntered) {
    // Times are held in milliseconds and written in the unit they were given in: 2000 with a unit
    // other than 5 gives "2S", and a second value of 500 with a unit other than 4 makes it
    // "2S,500MS".
    const bool seconds = o.idleWaitUnit != 5;
    std::u16string v = number(seconds ? o.v.snapshotfsidlewait / 1000ul : o.v.snapshotfsidlewait) +
                       (seconds ? u"S" : u"MS");
    if (o.idleWaitSecondGiven == 1) {
      const bool minSeconds = o.idleWaitSecondUnit == 4;
      v += u"," + number(minSeconds ? o.idleWaitSecond / 1000ul : o.idleWaitSecond) + (minSeconds ? u"S" : u"MS");
    }
    pair("SNAPSHOTFSIDLEWAIT", v);
  }
  if (r.snapCacheLocEntered) quoted("SNAPSHOTCACHELOCATION", o.v.snapshotcachelocation);
  if (r.preSnapCmdEntered && o.preSnapCmdBlank == 0) quoted("PRESNAPSHOTCMD", o.v.presnapshotcmd);
  if (r.postSnapCmdEntered && o.postSnapCmdBlank == 0) quoted("POSTSNAPSHOTCMD", o.v.postsnapshotcmd);
  if (r.snapProviderFsEntered) {
    const uint8_t p = r.snapProviderFs;
    quoted("SNAPSHOTPROVIDERFS", p == IE_SNAP_NONE   ? u"NONE"
                                 : p == IE_SNAP_LVSA ? u"LVSA"
                                 : p == IE_SNAP_VSS  ? u"VSS"
                                 : p == IE_SNAP_VEMTRA ? u"Vemtra"
                                                       : u"Unknown");
  }
  if (refused) {
    prefsShowRangeError();
    return false;
  }
  *out = s;
  return true;
}

// Returns the first statement for the same file system, ignoring ASCII case, or -1. A statement
// for "c:" thus matches one for "C:".
int DPrefsPerformancePage::findSameFileSystem(const std::u16string& statement) {
  const std::u16string fs = upper(secondToken(statement));
  for (size_t i = 0; i < lines_.size(); ++i)
    if (isFsInclude(lines_[i]) && upper(secondToken(lines_[i])) == fs) return static_cast<int>(i);
  return -1;
}

// Finds the first item equal to the old text and replaces it, or removes it when the new text is
// empty. No match changes nothing.
void DPrefsPerformancePage::replaceInModel(const std::u16string& oldLine, const std::u16string& newLine) {
  auto& items = model_->includeExcludeList.items();
  for (auto it = items.begin(); it != items.end(); ++it)
    if (std::u16string(it->wideStr()) == oldLine) {
      if (newLine.empty()) {
        items.remove(it);
      } else {
        // Inserting before the old item and then removing it keeps the statement's place in the
        // list. The return that follows keeps the loop from advancing an iterator whose item is
        // gone.
        items.insertBefore(it, DString(newLine.c_str()));
        items.remove(it);
      }
      return;
    }
}

void DPrefsPerformancePage::add() {
  // Clears what a selected statement left in record_, so its snapshot options do not get into the
  // new one; memoryRule() then enters the chosen memory option afresh.
  mxResetIEOptValues(record_);
  scopeRule();
  memoryRule();
  setModified(true);
  if (!checkInput()) return;
  std::u16string s;
  if (!buildStatement(&s)) return;
  const int same = findSameFileSystem(s);
  if (same >= 0) {
    if (!prefsBox(QS_BOX_YES_NO, prefsFormat(kMsgReplaceSame))) return;
    // The model goes first: it is searched by the old text, which the next line overwrites in
    // lines_.
    replaceInModel(lines_[static_cast<size_t>(same)], s);
    lines_[static_cast<size_t>(same)] = s;
  } else {
    lines_.push_back(s);
    model_->includeExcludeList.items().append(DString(s.c_str()));
  }
  // The selection is read before showList() empties the control, so the same position stays
  // selected.
  showList(prefsCurSel(*this, kPerfStatements));
  storeOnApply_ = true;
  perFileSystem_ = true;
}

void DPrefsPerformancePage::update() {
  setModified(true);
  // Unlike add(), this does not reset record_: the snapshot options parsed from the selected
  // statement have to survive into the rewritten one. Only the memory choice is entered anew.
  scopeRule();
  memoryRule();
  const int sel = prefsCurSel(*this, kPerfStatements);
  if (sel < 0 || sel >= static_cast<int>(lines_.size())) {
    prefsBox(QS_BOX_ERROR, prefsFormat(kMsgNoSelection));
  } else {
    if (!checkInput()) return;
    std::u16string s;
    if (!buildStatement(&s)) return;
    const int same = findSameFileSystem(s);
    int target = sel;
    // Another statement for the same file system needs the user's consent. With 0 selected and a
    // match at 2, Yes makes 2 the target, and No gives -1, which leaves both lists alone.
    if (same >= 0 && same != sel) {
      target = prefsBox(QS_BOX_YES_NO, prefsFormat(kMsgReplaceSame)) ? same : -1;
    }
    if (target >= 0) {
      replaceInModel(lines_[static_cast<size_t>(target)], s);
      lines_[static_cast<size_t>(target)] = s;
      showList(sel);
    }
  }
  selectionRule();
  storeOnApply_ = true;
  perFileSystem_ = true;
}

// Takes out only statements that contain MEMORYEFFICIENT, in any case; others stay. That part of
// the name also matches the longer MEMORYEFFICIENTBACKUP that buildStatement() writes.
void DPrefsPerformancePage::remove() {
  setModified(true);
  const int sel = prefsCurSel(*this, kPerfStatements);
  if (sel < 0 || sel >= static_cast<int>(lines_.size())) {
    prefsBox(QS_BOX_ERROR, prefsFormat(kMsgNoSelection));
  } else if (upper(lines_[static_cast<size_t>(sel)]).find(u"MEMORYEFFICIENT") != std::u16string::npos) {
    replaceInModel(lines_[static_cast<size_t>(sel)], u"");
    lines_.erase(lines_.begin() + sel);
    showList(-1);
  } else {
    return;
  }
  selectionRule();
  storeOnApply_ = true;
  perFileSystem_ = true;
}

void DPrefsPerformancePage::browse(int field) {
  std::u16string chosen;
  // A dialog left without a choice keeps the field's text.
  if (host::ui::folderDialog(prefsText(7665), &chosen)) prefsSetText(*this, field, prefsClientPath(chosen));
}

bool DPrefsPerformancePage::onCommand(int id, int code) {
  if (id == kPerfStatements) {
    if (code == host::ui::kLbnSelChange) {
      // Reset first, or options of the previously selected statement would remain in record_ and
      // be written by the next update.
      mxResetIEOptValues(record_);
      selectionRule();
      setModified(true);
    }
    return true;
  }
  if (id == kPerfCache || id == kPerfFs) {
    if (code == host::ui::kEnChange) setModified(true);
    return true;
  }
  if (code != host::ui::kBnClicked) return DPrefsPage::onCommand(id, code);
  switch (id) {
    case kPerfMemNo:
    case kPerfMemYes:
    case kPerfMemDiskCache:
      // The checks are set before memoryRule(), which tests the disk cache first and would
      // otherwise act on the former choice.
      for (int other : {kPerfMemNo, kPerfMemYes, kPerfMemDiskCache}) prefsSetCheck(*this, other, other == id);
      setModified(true);
      memoryRule();
      return true;
    case kPerfOneFs:
    case kPerfAllFs:
      prefsSetCheck(*this, kPerfOneFs, id == kPerfOneFs);
      prefsSetCheck(*this, kPerfAllFs, id == kPerfAllFs);
      setModified(true);
      scopeRule();
      return true;
    case kPerfCacheBrowse:
      browse(kPerfCache);
      return true;
    case kPerfFsBrowse:
      browse(kPerfFs);
      return true;
    case kPerfAdd:
      add();
      return true;
    case kPerfUpdate:
      update();
      return true;
    case kPerfRemove:
      remove();
      return true;
    default:
      return DPrefsPage::onCommand(id, code);
  }
}

void DPrefsPerformancePage::storeValues() {
  // With a single file system chosen, the setting lives in the include-exclude statements, which
  // are already in the model; writing it here as well would make it global.
  if (perFileSystem_) return;
  DGuiData& m = *model_;
  if (prefsIsChecked(*this, kPerfMemNo))
    m.MEMORYEFFICIENTBACKUP = GUI_MEM_NO;
  else if (prefsIsChecked(*this, kPerfMemYes))
    m.MEMORYEFFICIENTBACKUP = GUI_MEM_YES;
  else if (prefsIsChecked(*this, kPerfMemDiskCache))
    m.MEMORYEFFICIENTBACKUP = GUI_MEM_DISKCACHE;
  m.DISKCACHELOCATION = prefsFieldText(*this, kPerfCache).c_str();
  // Has to follow the assignment, as it works on the text just stored.
  m.DISKCACHELOCATION.quoteIfBlank();
}
