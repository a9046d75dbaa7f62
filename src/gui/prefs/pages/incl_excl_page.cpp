/*
 * Edits the include-exclude list by taking a line apart into the controls and putting the controls
 * together into a line again. lines_ holds the list as shown and is written to the model after
 * every change. Choosing a category fills the types; choosing a type decides which controls are in
 * use and, for image and file-system types, resets record_, which holds the option values.
 * Selecting a line runs parseStatement, which goes through the same category and type updates
 * before it fills the controls. Edited options pass through applyField into record_, and
 * buildStatement reads them from there, not from the fields.
 */
#include "gui/prefs/pages/incl_excl_page.h"

#include <cstdio>
#include <cstring>

#include "common/nls/msg_box.h"
#include "common/string/text_parse.h"
#include "common/util/rc.h"
#include "common/util/sys_obj_available.h"
#include "gui/prefs/pages/incl_excl_types.h"
#include "gui/prefs/prefs_field_check.h"
#include "gui/prefs/prefs_resource_ids.h"
#include "gui/prefs/prefs_sheet.h"
#include "host/system_facts.h"
#include "host/ui/common_dialogs.h"
#include "host/utf.h"
#include "options/ie_list.h"
#include "options/ie_opt_values.h"
#include "options/opt_block.h"
#include "options/opt_names.h"
#include "options/opt_struct.h"
#include "platform/os_version.h"

using namespace prefsres;
using namespace prefsie;

namespace {

constexpr unsigned kTitle = 24055;
constexpr unsigned kMsgCategory = 24059;
constexpr unsigned kMsgType = 24060;
constexpr unsigned kMsgPattern = 24061;
constexpr unsigned kMsgSysObject = 15076;
constexpr unsigned kMsgSysService = 13036;
constexpr unsigned kMsgBrowse = 24101;
constexpr unsigned kMsgClass = 24063;
constexpr unsigned kMsgAdd = 24103;
constexpr unsigned kMsgReplace = 24105;
constexpr unsigned kMsgRemove = 24106;
constexpr unsigned kMsgUp = 24107;
constexpr unsigned kMsgDown = 24108;
constexpr unsigned kMsgFrameCompose = 24058;
constexpr unsigned kMsgFrameList = 24062;
constexpr unsigned kMsgFrameOptions = 24064;
constexpr unsigned kMsgImageOptions = 15787;
constexpr unsigned kMsgFsOptions = 15553;
constexpr unsigned kMsgProviderImage = 24514;
constexpr unsigned kMsgProviderFs = 24515;
constexpr unsigned kMsgGap = 15817;
constexpr unsigned kMsgCacheSize = 15799;
constexpr unsigned kMsgCacheLoc = 15798;
constexpr unsigned kMsgRetries = 15448;
constexpr unsigned kMsgWait = 15449;
constexpr unsigned kMsgMinWait = 15806;
constexpr unsigned kMsgPre = 15789;
constexpr unsigned kMsgPost = 15797;
// These three texts also serve as identifiers: providerUpdate compares the chosen list text with
// them to find the keyword, so they have to differ from one another.
constexpr unsigned kMsgVss = 24511;
constexpr unsigned kMsgLvsa = 24512;
constexpr unsigned kMsgNone = 24513;
constexpr unsigned kMsgUnitK = 15493;
constexpr unsigned kMsgUnitM = 15494;
constexpr unsigned kMsgUnitG = 15495;
constexpr unsigned kMsgSeconds = 15496;
constexpr unsigned kMsgMilliseconds = 15498;
constexpr unsigned kMsgFolderTitle = 24102;
constexpr unsigned kMsgFileTitle = 15297;

// The longest object a statement takes (the options core's token), and
// the longest statement line the options file takes.
constexpr size_t kPatternChars = 8447;
constexpr size_t kStatementChars = 16994;

// A keyword and the message number of its display text. The tables are searched from the top and
// the first match wins, so the order of rows matters where a keyword occurs twice, as RSM does.
struct SysObjectName {
  const char16_t* keyword;
  unsigned message;
};
// Display texts of the system objects and services (RSM is read from
// either of its two).
constexpr SysObjectName kSysObjectNames[] = {
    {u"ACTIVEDIRECTORY", 15066}, {u"REGISTRY", 15061}, {u"CERTSERV", 15099}, {u"CLUSTERDB", 15068},
    {u"SYSFILES", 24951},        {u"SYSVOL", 15092},   {u"EVENTLOG", 15062}, {u"COMPLUSDB", 15096},
    {u"WMI", 13014},             {u"RSM", 15067},      {u"RSM", 13009},      {u"BITS", 13045},
    {u"FRSI", 24950},            {u"DHCP", 13046},     {u"RSS", 13047},      {u"TLS", 13048},
    {u"IIS", 13049},             {u"WINSDB", 13050},
};

// The system services the client knows by keyword.
constexpr SysObjectName kSystemServices[] = {
    {u"DHCP", 13046}, {u"EVENTLOG", 15062}, {u"RSM", 13009},      {u"RSS", 13047},    {u"TLS", 13048},
    {u"WMI", 13014},  {u"IIS", 13049},      {u"CLUSTERDB", 15068}, {u"WINSDB", 13050}, {u"BITS", 13045},
};

// The system objects of the older systems: their text and the types that
// make them available.
struct SysObjectChoice {
  // Both types are handed to qsSysObjAvailable, and one that is available is enough. A type2 of 0
  // means there is no second type.
  unsigned message;
  int type1, type2;
};
constexpr SysObjectChoice kSysObjects[] = {
    {15066, 1, 0},  {15099, 12, 0}, {15061, 2, 13}, {15068, 4, 0},  {15062, 3, 14}, {15067, 5, 0},
    {24950, 8, 0},  {24951, 10, 0}, {15092, 9, 0},  {15096, 11, 0}, {13014, 15, 0},
};

// Changes a to z and leaves other characters alone, so comparisons do not depend on the locale and
// letters outside ASCII must match exactly.
std::u16string upper(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return s;
}

bool sameIgnoringCase(const std::u16string& a, const std::u16string& b) { return upper(a) == upper(b); }

// s must not be null, as it goes straight into a std::string.
std::u16string widen(const char* s) { return host::toUtf16(std::string(s)); }

std::u16string number(unsigned long v) { return widen(std::to_string(v).c_str()); }

}  // namespace

// Returns 0 for a keyword the table does not have; fillSystemObjects then lists the keyword
// itself.
unsigned prefsLookupSystemService(const std::u16string& keyword) {
  for (const SysObjectName& s : kSystemServices)
    if (sameIgnoringCase(keyword, s.keyword)) return s.message;
  return 0;
}

// Turns a list entry back into what buildStatement writes. Text that matches no row comes back
// unchanged, so an entry listed by its bare keyword is written as that keyword.
std::u16string prefsSystemObjectKeyword(const std::u16string& display) {
  for (const SysObjectName& s : kSysObjectNames)
    if (display == prefsText(s.message)) return s.keyword;
  return display;
}

std::u16string prefsSystemObjectDisplayText(const std::u16string& keyword) {
  for (const SysObjectName& s : kSysObjectNames)
    if (sameIgnoringCase(keyword, s.keyword)) return prefsText(s.message);
  return keyword;
}

// The page owns record_ from here until the destructor frees it. Other methods test it for null
// before they use it, and new code should do the same.
DPrefsInclExclPage::DPrefsInclExclPage(DGuiData* model)
    : DPrefsPage(kInclExclPage, model, kTitle), record_(mxNewIEOptValues(ctGUIBackup)) {
  const host::WindowsVersion v = host::windowsVersion();
  // True from 5.2 on: 5.1 fails, 5.2 and 6.0 pass. The flag decides which types are offered, where
  // the system objects come from and whether VSS is among the providers.
  version52_ = v.major > 5 || (v.major == 5 && v.minor >= 2);
  for (int id : {kIeCategory, kIeType, kIePattern, kIeSysObject, kIeBrowse, kIeClass, kIeStatements, kIeAdd,
                 kIeReplace, kIeRemove, kIeUp, kIeDown, kIeGap, kIeCacheSize, kIeCacheLoc, kIeRetries, kIeWait,
                 kIePre, kIePost})
    setHelpId(id, helpTopic(id));
  // The units share their field's topic, the minimum wait the wait's.
  setHelpId(kIeGapUnit, helpTopic(kIeGap));
  setHelpId(kIeWaitUnit, helpTopic(kIeWait));
  setHelpId(kIeMinWaitUnit, helpTopic(kIeWait));
  setHelpId(kIeMinWait, helpTopic(kIeWait));
}

DPrefsInclExclPage::~DPrefsInclExclPage() { mxDeleteIEOptValues(record_); }

// Entry 0, no selection and an index beyond types_ all count as no type and give 0. types_ runs
// parallel to the list, so the list's index finds the type's number.
unsigned DPrefsInclExclPage::chosenType() const {
  const int i = const_cast<DPrefsInclExclPage*>(this)->control(kIeType) != nullptr
                    ? prefsCurSel(*const_cast<DPrefsInclExclPage*>(this), kIeType)
                    : -1;
  return i > 0 && i < static_cast<int>(types_.size()) ? types_[static_cast<size_t>(i)] : 0;
}

int DPrefsInclExclPage::category() const { return prefsCurSel(*const_cast<DPrefsInclExclPage*>(this), kIeCategory); }

// The two types whose statements carry options that the page can show and edit.
bool DPrefsInclExclPage::isOptionType(unsigned type) const {
  return type == kTypeIncludeImage || type == kTypeIncludeFs;
}

// Types whose statements may name a management class. typeUpdate also requires the model to have
// classes before it turns the list on.
bool DPrefsInclExclPage::takesClass(unsigned type) const {
  switch (type) {
    case kTypeInclude:
    case kTypeIncludeBackup:
    case kTypeIncludeArchive:
    case kTypeIncludeFile:
    case kTypeIncludeImage:
    case kTypeIncludeSysObject:
    case kTypeIncludeSysState:
      return true;
    default:
      return false;
  }
}

void DPrefsInclExclPage::initPage() {
  prefsSetCaption(*this, kIeCategoryLabel, kMsgCategory);
  prefsSetCaption(*this, kIeTypeLabel, kMsgType);
  prefsSetCaption(*this, kIePatternLabel, kMsgPattern);
  prefsSetCaption(*this, kIeBrowse, kMsgBrowse);
  prefsSetCaption(*this, kIeClassLabel, kMsgClass);
  prefsSetCaption(*this, kIeAdd, kMsgAdd);
  prefsSetCaption(*this, kIeReplace, kMsgReplace);
  prefsSetCaption(*this, kIeRemove, kMsgRemove);
  prefsSetCaption(*this, kIeUp, kMsgUp);
  prefsSetCaption(*this, kIeDown, kMsgDown);
  prefsSetCaption(*this, kIeFrameCompose, kMsgFrameCompose);
  prefsSetCaption(*this, kIeFrameList, kMsgFrameList);
  prefsSetCaption(*this, kIeFrameOptions, kMsgFrameOptions);
  prefsSetCaption(*this, kIeGapLabel, kMsgGap);
  prefsSetCaption(*this, kIeCacheSizeLabel, kMsgCacheSize);
  prefsSetCaption(*this, kIeCacheLocLabel, kMsgCacheLoc);
  prefsSetCaption(*this, kIeRetriesLabel, kMsgRetries);
  prefsSetCaption(*this, kIeWaitLabel, kMsgWait);
  prefsSetCaption(*this, kIeMinWaitLabel, kMsgMinWait);
  prefsSetCaption(*this, kIePreLabel, kMsgPre);
  prefsSetCaption(*this, kIePostLabel, kMsgPost);
  prefsFillList(*this, kIeCategory, {kCategoryCaption[0], kCategoryCaption[1], kCategoryCaption[2]});
  prefsFillList(*this, kIeGapUnit, {kMsgUnitK, kMsgUnitM, kMsgUnitG});
  prefsFillList(*this, kIeWaitUnit, {kMsgSeconds, kMsgMilliseconds});
  prefsFillList(*this, kIeMinWaitUnit, {kMsgSeconds, kMsgMilliseconds});
  if (host::ui::Control* c = control(kIePattern)) c->setLimitText(static_cast<int>(kPatternChars));
  fillSystemObjects();
  // Nothing is chosen to begin with, so the categoryUpdate call at the end turns the type and
  // pattern controls off.
  prefsSetCurSel(*this, kIeCategory, -1);
  // The management classes: a blank entry, then the model's.
  if (host::ui::Control* list = control(kIeClass)) {
    list->resetContent();
    list->addString(u" ");
    for (const DString& s : model_->managementClasses.items().items()) list->addString(s.wideStr());
    // Counts the blank entry too, so the number is above zero once the list exists, even if the
    // model has no classes.
    managementClassCount_ = list->count();
    const std::u16string def(model_->defaultManagementClass.wideStr());
    int chosen = -1;
    for (int i = 0; i < list->count(); ++i)
      if (!def.empty() && list->stringAt(i) == def) chosen = i;
    list->setCurSel(chosen);
  }
  // Comes before statementListUpdate, which looks at the list's selection. The refill selects
  // nothing, so the page starts with its statement buttons off.
  fillStatementList();
  categoryUpdate();
  statementListUpdate();
}

// Before 5.2 the entries come from a fixed table filtered by availability. From 5.2 on they are
// what the query for system writers reports, and a failed query leaves the list empty.
void DPrefsInclExclPage::fillSystemObjects() {
  host::ui::Control* list = control(kIeSysObject);
  if (list == nullptr) return;
  list->resetContent();
  if (!version52_) {
    for (const SysObjectChoice& o : kSysObjects)
      if (qsSysObjAvailable(o.type1) || (o.type2 != 0 && qsSysObjAvailable(o.type2)))
        list->addString(prefsText(o.message));
    return;
  }
  std::vector<std::u16string> services;
  if (prefsQuerySystemWriters(&services) != 0) return;
  for (const std::u16string& k : services) {
    const unsigned msg = prefsLookupSystemService(k);
    list->addString(msg != 0 ? prefsText(msg) : k);
  }
}

// cat has to be a valid row of kCategoryTypes, as it is not checked here; a 0 ends the row. A type
// goes into types_ and into the list in the same step, which keeps the two parallel when
// typeOffered leaves some out. Entry 0 ends up selected, which chosenType reads as no type.
void DPrefsInclExclPage::fillTypeList(int cat) {
  types_.clear();
  host::ui::Control* list = control(kIeType);
  if (list == nullptr) return;
  list->resetContent();
  for (const unsigned* t = kCategoryTypes[cat]; *t != 0; ++t) {
    if (!typeOffered(*t, version52_)) continue;
    types_.push_back(*t);
    list->addString(prefsText(*t));
  }
  list->setCurSel(0);
}

// Refills the list for the given type and preselects the entry for none. This does not touch
// record_: showStatementControls calls providerUpdate right afterwards to carry the choice over.
void DPrefsInclExclPage::fillProviders(unsigned type) {
  host::ui::Control* list = control(kIeProvider);
  if (list == nullptr) return;
  list->resetContent();
  prefsSetCaption(*this, kIeProviderLabel, type == kTypeIncludeImage ? kMsgProviderImage : kMsgProviderFs);
  if (version52_) list->addString(prefsText(kMsgVss));
  list->addString(prefsText(kMsgLvsa));
  list->addString(prefsText(kMsgNone));
  for (int i = 0; i < list->count(); ++i)
    if (list->stringAt(i) == prefsText(kMsgNone)) list->setCurSel(i);
  // One control serves both kinds of provider, so its help topic moves on by one for file systems.
  setHelpId(kIeProvider, helpTopic(kIeProvider) + (type == kTypeIncludeImage ? 0 : 1));
}

void DPrefsInclExclPage::fillStatementList() {
  lines_.clear();
  for (const DString& s : model_->includeExcludeList.items().items()) lines_.push_back(s.wideStr());
  showStatementList(-1);
}

// The refill loses the selection, so the caller names the line to select afterwards, or -1 for
// none.
void DPrefsInclExclPage::showStatementList(int select) {
  host::ui::Control* list = control(kIeStatements);
  if (list == nullptr) return;
  list->resetContent();
  for (const std::u16string& l : lines_) list->addString(l);
  list->setCurSel(select);
}

// Replaces the model's list as a whole, in the order of lines_. add, replace, remove and move call
// it straight away, so the model does not wait for the page to be left.
void DPrefsInclExclPage::storeStatementList() {
  DLinkedList<DString> items;
  for (const std::u16string& l : lines_) items.append(DString(l.c_str()));
  model_->includeExcludeList.items().assign(items);
}

// Before the controls exist there is nothing to refill. Later the model's list is read again, in
// case it changed while the page was hidden. That loses the selection, so the four buttons that
// need a selected line go off.
bool DPrefsInclExclPage::onSetActive() {
  if (created()) {
    fillStatementList();
    prefsEnable(*this, {kIeReplace, kIeRemove, kIeUp, kIeDown}, false);
  }
  return DPrefsPage::onSetActive();
}

// Ends in typeUpdate whatever the category, so changing it also empties the pattern and the class
// selection.
void DPrefsInclExclPage::categoryUpdate() {
  const int cat = category();
  prefsEnable(*this, {kIeCategory}, true);
  if (cat == kCategoryFiles || cat == kCategoryTransforms) {
    fillTypeList(cat);
    prefsEnable(*this, {kIeType}, true);
  } else if (cat == kCategoryNas) {
    fillTypeList(cat);
    // This category has a fixed type: entry 1 replaces the entry 0 that fillTypeList selects, and
    // the list is turned off so that it stays there.
    prefsSetCurSel(*this, kIeType, 1);
    prefsEnable(*this, {kIeType}, false);
  } else {
    prefsEnable(*this, {kIeType}, false);
  }
  prefsEnable(*this, {kIeTypeLabel, kIePatternLabel, kIePattern, kIeBrowse}, cat >= 0);
  typeUpdate();
}

// Brings the controls in line with the chosen type. Pattern and class are emptied and Add goes off
// until a pattern, a class or a system object is entered or chosen.
void DPrefsInclExclPage::typeUpdate() {
  const unsigned type = chosenType();
  managementClassEnabled_ = type != 0 && !model_->managementClasses.items().isEmpty() && takesClass(type);
  prefsEnable(*this, {kIeClassLabel, kIeClass}, managementClassEnabled_);
  prefsSetCurSel(*this, kIeClass, -1);
  prefsSetText(*this, kIePattern, u"");
  // Statements of these two types are written with ALL as their object, so they take no pattern.
  const bool all = type == kTypeIncludeSysObject || type == kTypeIncludeSysState;
  prefsEnable(*this, {kIePatternLabel, kIePattern, kIeBrowse}, category() >= 0 && !all);
  prefsEnable(*this, {kIeAdd}, false);
  // Has to come before showStatementControls, which ends in providerUpdate for these types and
  // stores the preselected provider in record_; a later reset would drop it. Without the reset,
  // options of the previous statement would turn up in the next one.
  if (isOptionType(type)) {
    mxResetIEOptValues(record_);
    clearOptionControls();
  }
  showStatementControls(type);
}

// Empties the remembered good values along with the fields, so that a refused entry falls back to
// an empty field and not to a value from another statement. The callers reset record_ at the same
// time, which keeps the two in step.
void DPrefsInclExclPage::clearOptionControls() {
  for (int id : {kIeProvider, kIeGapUnit, kIeWaitUnit, kIeMinWaitUnit}) prefsSetCurSel(*this, id, -1);
  for (int id : {kIeGap, kIeCacheSize, kIeCacheLoc, kIePre, kIePost, kIeRetries, kIeWait, kIeMinWait}) {
    prefsSetText(*this, id, u"");
    good_[id].clear();
  }
  goodUnit_.clear();
}

// Option types show the options frame, with the gap for images alone. Excluded system objects and
// services swap the pattern field for a list, and the remaining types show the plain pattern
// field.
void DPrefsInclExclPage::showStatementControls(unsigned type) {
  const std::initializer_list<int> options = {
      kIeFrameOptions, kIeOptCaption, kIeProviderLabel, kIeProvider, kIeCacheSizeLabel, kIeCacheSize,
      kIeCacheLocLabel, kIeCacheLoc, kIeRetriesLabel, kIeRetries, kIeWaitLabel, kIeWait, kIeWaitUnit,
      kIeMinWaitLabel, kIeMinWait, kIeMinWaitUnit, kIePreLabel, kIePre, kIePostLabel, kIePost};
  const std::initializer_list<int> gap = {kIeGapLabel, kIeGap, kIeGapUnit};
  if (isOptionType(type)) {
    // Set before the providerUpdate call below, which returns at once while the flag is off.
    // applyField tests the same flag, so hidden fields do not write to record_.
    optionControlsShown_ = true;
    prefsShow(*this, options, true);
    prefsShow(*this, gap, type == kTypeIncludeImage);
    prefsSetCaption(*this, kIeOptCaption, type == kTypeIncludeImage ? kMsgImageOptions : kMsgFsOptions);
    prefsShow(*this, {kIeBrowse, kIePattern}, true);
    prefsShow(*this, {kIeSysObject}, false);
    prefsSetCaption(*this, kIePatternLabel, kMsgPattern);
    fillProviders(type);
    providerUpdate();
    return;
  }
  optionControlsShown_ = false;
  prefsShow(*this, options, false);
  prefsShow(*this, gap, false);
  if (type == kTypeExcludeSysObject || type == kTypeExcludeSysService) {
    prefsSetCaption(*this, kIePatternLabel, type == kTypeExcludeSysObject ? kMsgSysObject : kMsgSysService);
    prefsEnable(*this, {kIeBrowse, kIePattern}, false);
    prefsShow(*this, {kIeBrowse, kIePattern}, false);
    prefsShow(*this, {kIeSysObject}, true);
    prefsEnable(*this, {kIeSysObject}, true);
    return;
  }
  prefsShow(*this, {kIeBrowse, kIePattern}, true);
  prefsShow(*this, {kIeSysObject}, false);
  prefsSetCaption(*this, kIePatternLabel, kMsgPattern);
}

// Stores the chosen provider in record_ and enables the fields it uses: LVSA takes the cache,
// retry and wait fields as well as the commands, VSS just the commands, and NONE neither.
void DPrefsInclExclPage::providerUpdate() {
  if (!optionControlsShown_) return;
  const unsigned type = chosenType();
  host::ui::Control* list = control(kIeProvider);
  const int i = list != nullptr ? list->curSel() : -1;
  const std::u16string chosen = i >= 0 ? list->stringAt(i) : std::u16string();
  const char* keyword = chosen == prefsText(kMsgVss)    ? "VSS"
                        : chosen == prefsText(kMsgLvsa) ? "LVSA"
                        : i >= 0                        ? "NONE"
                                                        : nullptr;
  // With nothing selected, an image statement still gets NONE, while a file-system statement keeps
  // its record as it is.
  if (type == kTypeIncludeImage)
    applyPair("SNAPSHOTPROVIDERIMAGE", keyword != nullptr ? keyword : "NONE", type);
  else if (keyword != nullptr)
    applyPair("SNAPSHOTPROVIDERFS", keyword, type);
  const bool lvsa = keyword != nullptr && std::strcmp(keyword, "LVSA") == 0;
  const bool vss = keyword != nullptr && std::strcmp(keyword, "VSS") == 0;
  prefsEnable(*this,
              {kIeCacheSizeLabel, kIeCacheSize, kIeCacheLocLabel, kIeCacheLoc, kIeRetriesLabel, kIeRetries,
               kIeWaitLabel, kIeWait, kIeWaitUnit, kIeMinWaitLabel, kIeMinWait, kIeMinWaitUnit},
              lvsa);
  prefsEnable(*this, {kIePreLabel, kIePre, kIePostLabel, kIePost}, lvsa || vss);
}

// Hands one option to the options core with record_ as its target. The entry is a temporary that
// borrows record_, so the pointer is taken out again after the call and the page stays the owner.
// False means that there is no record or that the core refused the value.
bool DPrefsInclExclPage::applyPair(const char* name, const std::string& value, unsigned type) {
  if (record_ == nullptr) return false;
  InclExclEntry entry{};
  entry.modeIE = IE_INCLUDE;
  entry.funcIE = type == kTypeIncludeFs || std::strcmp(name, "SNAPSHOTPROVIDERFS") == 0 ? FUNC_IE_FS : FUNC_IE_IMAGE;
  entry.sourceByte = 1;
  entry.optValues = record_;
  const int rc = mxProcessOptionValue(optGetGlobalOptions(), name, value.c_str(), &entry);
  entry.optValues = nullptr;
  return rc == 0;
}

void DPrefsInclExclPage::patternUpdate() {
  const unsigned type = chosenType();
  const int typeIndex = prefsCurSel(*this, kIeType);
  const bool pattern = !prefsFieldText(*this, kIePattern).empty();
  const bool can = pattern && (typeIndex != 0 || control(kIeType) == nullptr || types_.empty() || typeIndex < 0);
  const bool selected = prefsCurSel(*this, kIeStatements) >= 0;
  prefsEnable(*this, {kIeAdd}, can && (typeIndex != 0));
  prefsEnable(*this, {kIeReplace}, can && typeIndex != 0 && selected);
  // Text typed with no category, type, class or line chosen belongs to no statement and is taken
  // out again. The next call finds the pattern empty and does not get here.
  if (category() < 0 && typeIndex <= 0 && prefsCurSel(*this, kIeClass) <= 0 && !selected && pattern)
    prefsSetText(*this, kIePattern, u"");
  (void)type;
}

// For the types written with ALL, choosing a class is enough to turn Add on, and Replace too if a
// line is selected. For other types the pattern text decides.
void DPrefsInclExclPage::classUpdate() {
  const unsigned type = chosenType();
  const bool selected = prefsCurSel(*this, kIeStatements) >= 0;
  if (type == kTypeIncludeSysObject || type == kTypeIncludeSysState) {
    prefsSetText(*this, kIePattern, u"");
    prefsEnable(*this, {kIePatternLabel, kIePattern, kIeBrowse}, false);
    prefsEnable(*this, {kIeAdd}, true);
    prefsEnable(*this, {kIeReplace}, selected);
    return;
  }
  prefsEnable(*this, {kIePatternLabel, kIePattern, kIeBrowse}, true);
  prefsEnable(*this, {kIeAdd}, prefsCurSel(*this, kIeType) != 0 && !prefsFieldText(*this, kIePattern).empty());
}

// Without a valid selection the category and type are cleared and the buttons go off. With one,
// the line is spread over the controls first and the buttons follow.
void DPrefsInclExclPage::statementListUpdate() {
  const int sel = prefsCurSel(*this, kIeStatements);
  if (sel < 0 || sel >= static_cast<int>(lines_.size())) {
    prefsSetCurSel(*this, kIeCategory, -1);
    prefsSetCurSel(*this, kIeType, -1);
    prefsEnable(*this, {kIeBrowse, kIeAdd, kIeReplace, kIeRemove, kIeUp, kIeDown}, false);
    return;
  }
  parseStatement(lines_[static_cast<size_t>(sel)]);
  const unsigned type = chosenType();
  if (type == kTypeIncludeSysObject || type == kTypeIncludeSysState) {
    prefsSetText(*this, kIePattern, u"");
    prefsEnable(*this, {kIeBrowse}, false);
  } else {
    prefsEnable(*this, {kIeBrowse}, true);
  }
  // Comes after parseStatement, because the typeUpdate in there turns Add off.
  prefsEnable(*this, {kIeAdd, kIeReplace, kIeRemove}, true);
  prefsEnable(*this, {kIeUp, kIeDown}, lines_.size() > 1);
}

// Reads the type word, then the object, then a management class or the first option pair, then the
// remaining pairs. It returns at the first part it cannot read, and what was set up to that point
// stays in the controls.
void DPrefsInclExclPage::parseStatement(const std::u16string& line) {
  const qsChar* cursor = line.c_str();
  while (*cursor == u' ' || *cursor == u'\t') ++cursor;
  const qsChar* start = cursor;
  while (*cursor != 0 && *cursor != u' ') ++cursor;
  // A blank line leaves the controls untouched.
  if (cursor == start) return;
  const std::string word = host::toUtf8(upper(std::u16string(start, cursor)));
  const std::u16string name = widen(optGetCanonicalName(optGetGlobalOptions(), word.c_str()));
  if (*cursor == u' ') ++cursor;

  int cat = kCategoryFiles;
  bool found = false;
  // The first category that offers the type wins, in table order. An unknown word falls to the
  // files category with typeIndex at -1, so no type is chosen.
  for (int c = 0; c < kCategoryCount && !found; ++c)
    for (const unsigned* t = kCategoryTypes[c]; *t != 0 && !found; ++t)
      if (*t != kTypeNone && typeOffered(*t, version52_) && sameIgnoringCase(name, prefsText(*t))) {
        cat = c;
        found = true;
      }
  // Set before categoryUpdate, which reads it to fill types_; the search for the type below
  // depends on that.
  prefsSetCurSel(*this, kIeCategory, cat);
  categoryUpdate();
  prefsSetCurSel(*this, kIeCategory, cat);
  int typeIndex = -1;
  if (cat == kCategoryNas) {
    typeIndex = 1;
  } else {
    // Starts at 1 because entry 0 counts as no type.
    for (size_t i = 1; i < types_.size(); ++i)
      if (sameIgnoringCase(name, prefsText(types_[i]))) typeIndex = static_cast<int>(i);
  }
  prefsSetCurSel(*this, kIeType, typeIndex);
  // Must run before the object is set below: it empties the pattern and the class and, for option
  // types, resets record_.
  typeUpdate();
  prefsSetCurSel(*this, kIeType, typeIndex);
  const unsigned type = chosenType();

  std::vector<qsChar> token(kPatternChars + 2);
  if (cat == kCategoryNas) {
    // The rest of the line is the object; one already quoted is read as
    // it is (wrapped again it would read as an empty token).
    std::u16string rest(cursor);
    if (rest.empty() || rest[0] != u'"') rest = u"\"" + rest + u"\"";
    const qsChar* r = rest.c_str();
    if (qsGetQuotedTokenW(&r, token.data()) == 0) prefsSetText(*this, kIePattern, token.data());
    return;
  }
  if (qsGetQuotedTokenW(&cursor, token.data()) != 0) return;
  const std::u16string object(token.data());
  if (type == kTypeExcludeSysObject || type == kTypeExcludeSysService) {
    // The list holds display texts, so the keyword is translated before the search. If the list
    // does not have it, nothing is selected.
    const std::u16string shown = prefsSystemObjectDisplayText(object);
    int index = -1;
    if (host::ui::Control* list = control(kIeSysObject))
      for (int i = 0; i < list->count(); ++i)
        if (list->stringAt(i) == shown) index = i;
    prefsSetCurSel(*this, kIeSysObject, index);
  } else {
    prefsSetText(*this, kIePattern, object);
  }

  // The management class, or the first option pair.
  while (*cursor == u' ') ++cursor;
  // Kept to tell the end of the line from an empty quoted token. Both give an empty third, but
  // only at the end does this point at the ending zero, and there a type without options is
  // finished.
  const qsChar* beforeThird = cursor;
  if (qsGetQuotedTokenW(&cursor, token.data()) != 0) return;
  std::u16string third(token.data());
  if (third.empty() && *beforeThird == 0) {
    if (!isOptionType(type)) return;
  }
  std::u16string firstPair;
  // The class may be left out, so this place can already hold the first option pair; the equals
  // sign tells them apart.
  if (third.find(u'=') != std::u16string::npos) {
    firstPair = third;
  } else if (!third.empty() && managementClassCount_ > 0) {
    int index = -1;
    host::ui::Control* list = control(kIeClass);
    for (int i = 0; list != nullptr && i < list->count(); ++i)
      if (list->stringAt(i) == third) index = i;
    // A class the model does not have falls back to the default class, provided the list contains
    // that one.
    if (index < 0 && list != nullptr)
      for (int i = 0; i < list->count(); ++i)
        if (list->stringAt(i) == std::u16string(model_->defaultManagementClass.wideStr())) index = i;
    prefsSetCurSel(*this, kIeClass, index);
  }
  if (!isOptionType(type) && type != kTypeExcludeSysObject && type != kTypeExcludeSysService) return;
  if (isOptionType(type)) {
    mxResetIEOptValues(record_);
    clearOptionControls();
  }
  if (record_ == nullptr) return;
  InclExclEntry entry{};
  entry.modeIE = isOptionType(type) ? IE_INCLUDE : IE_EXCLUDE;
  entry.funcIE = type == kTypeIncludeImage  ? FUNC_IE_IMAGE
                 : type == kTypeIncludeFs   ? FUNC_IE_FS
                 : type == kTypeExcludeSysObject ? FUNC_IE_SYSTEMOBJECT
                                                 : FUNC_IE_SYSTEMSERVICE;
  entry.sourceByte = 1;
  entry.optValues = record_;
  bool ok = true;
  // Scratch space for raw values. One UTF-16 unit takes at most 3 bytes in UTF-8, so 16994 of them
  // need up to 50982 bytes.
  std::vector<char> raw(kStatementChars * 3);
  if (!firstPair.empty()) {
    const std::string pair = host::toUtf8(firstPair);
    // Neither part can be longer than the whole pair, so the pair's size plus an ending zero is
    // enough for both.
    std::vector<char> pairName(pair.size() + 1), pairValue(pair.size() + 1);
    ok = mxSplitOptionValue(pair.c_str(), pairName.data(), pairName.size(), pairValue.data(), pairValue.size(),
                            raw.data(), raw.size()) == 0 &&
         mxProcessOptionValue(optGetGlobalOptions(), pairName.data(), pairValue.data(), &entry) == 0;
  }
  // The cursor already stands behind the first pair, so the rest of the line is parsed here, and
  // only if that pair was accepted.
  if (ok) {
    const std::string rest = host::toUtf8(std::u16string(cursor));
    const char* c = rest.c_str();
    ok = mxParseOptionValues(optGetGlobalOptions(), &c, &entry, raw.data(), raw.size()) == 0;
  }
  entry.optValues = nullptr;
  // Excluded system objects and services have no option fields, so their pairs are parsed but not
  // shown. An include line with a refused option leaves the fields as clearOptionControls left
  // them.
  if (ok && entry.modeIE == IE_INCLUDE) showRecord(type);
}

// Fills the option fields from the values whose Entered flag is set. Neither record_ nor its opt
// may be null here; parseStatement tests record_ before it calls.
void DPrefsInclExclPage::showRecord(unsigned type) {
  const ieOptValues& r = *record_;
  const optStruct& o = *r.opt;
  auto selectProvider = [&](uint8_t code) {
    const std::u16string text = prefsText(code == IE_SNAP_VSS ? kMsgVss : code == IE_SNAP_LVSA ? kMsgLvsa : kMsgNone);
    int index = -1;
    if (host::ui::Control* list = control(kIeProvider))
      for (int i = 0; i < list->count(); ++i)
        if (list->stringAt(i) == text) index = i;
    prefsSetCurSel(*this, kIeProvider, index);
  };
  if (type == kTypeIncludeImage) {
    if (r.snapProviderImageEntered) selectProvider(r.snapProviderImage);
    if (r.imageGapSizeEntered) {
      const unsigned long kb = o.v.imagegapsize;
      // The gap is kept in kilobytes beside the unit it was given in. With unit 3, 2097152 shows
      // as 2 with the third list entry; with unit 2 it shows as 2048 with the second.
      const unsigned long shown = o.imageGapUnit == 3 ? kb / 1048576ul : o.imageGapUnit == 2 ? kb / 1024ul : kb;
      prefsSetText(*this, kIeGap, number(shown));
      prefsSetCurSel(*this, kIeGapUnit, o.imageGapUnit == 3 ? 2 : o.imageGapUnit == 2 ? 1 : 0);
    }
  } else if (r.snapProviderFsEntered) {
    selectProvider(r.snapProviderFs);
  }
  if (r.snapCacheSizeEntered) prefsSetText(*this, kIeCacheSize, widen(std::to_string(o.v.snapshotcachesize).c_str()));
  if (r.snapFsIdleRetriesEntered) prefsSetText(*this, kIeRetries, number(o.v.snapshotfsidleretries));
  if (r.snapFsIdleWaitEntered) {
    // Waits are kept in milliseconds. Unit 5 shows them as they are, another unit as seconds, so
    // 5000 becomes 5.
    const bool seconds = o.idleWaitUnit != 5;
    prefsSetText(*this, kIeWait, number(seconds ? o.v.snapshotfsidlewait / 1000ul : o.v.snapshotfsidlewait));
    prefsSetCurSel(*this, kIeWaitUnit, seconds ? 0 : 1);
    if (o.idleWaitSecondGiven == 1) {
      const bool minSeconds = o.idleWaitSecondUnit == 4;
      prefsSetText(*this, kIeMinWait, number(minSeconds ? o.idleWaitSecond / 1000ul : o.idleWaitSecond));
      prefsSetCurSel(*this, kIeMinWaitUnit, minSeconds ? 0 : 1);
    }
  }
  if (r.snapCacheLocEntered) prefsSetText(*this, kIeCacheLoc, o.v.snapshotcachelocation);
  if (r.preSnapCmdEntered && o.preSnapCmdBlank == 0) prefsSetText(*this, kIePre, o.v.presnapshotcmd);
  if (r.postSnapCmdEntered && o.postSnapCmdBlank == 0) prefsSetText(*this, kIePost, o.v.postsnapshotcmd);
  // Taken after the fields are filled, so a refused edit goes back to the values of the loaded
  // line.
  for (int id : {kIeGap, kIeCacheSize, kIeCacheLoc, kIePre, kIePost, kIeRetries, kIeWait, kIeMinWait})
    good_[id] = prefsFieldText(*this, id);
  for (int id : {kIeGapUnit, kIeWaitUnit, kIeMinWaitUnit}) goodUnit_[id] = prefsCurSel(*this, id);
  // Enables the fields that go with the loaded provider. For an image line that named no provider,
  // it also applies NONE to record_.
  providerUpdate();
}

// Puts the line together from the controls and record_. A refusal shows the range message, returns
// false and leaves *out alone, so add and replace then change nothing.
bool DPrefsInclExclPage::buildStatement(std::u16string* out) {
  const unsigned type = chosenType();
  std::u16string s = prefsText(type);
  if (type == kTypeIncludeSysObject || type == kTypeIncludeSysState) {
    s += u" ALL";
  } else {
    std::u16string object;
    if (type == kTypeExcludeSysObject || type == kTypeExcludeSysService) {
      const int i = prefsCurSel(*this, kIeSysObject);
      if (host::ui::Control* list = control(kIeSysObject); list != nullptr && i >= 0)
        object = prefsSystemObjectKeyword(list->stringAt(i));
    } else {
      object = prefsFieldText(*this, kIePattern);
    }
    if (object.size() > kPatternChars) {
      prefsShowRangeError();
      return false;
    }
    s += u" \"" + object + u"\"";
  }
  if (managementClassEnabled_) {
    const int i = prefsCurSel(*this, kIeClass);
    // The blank first entry is a space and not an empty string, so it passes this test and adds
    // nothing but spaces.
    if (host::ui::Control* list = control(kIeClass); list != nullptr && i >= 0 && !list->stringAt(i).empty())
      s += u" " + list->stringAt(i);
  }
  // Options are written by their Entered flags, so clearing a field, which clears its flag in
  // applyField, drops the option from the line.
  if (isOptionType(type) && record_ != nullptr) {
    const ieOptValues& r = *record_;
    const optStruct& o = *r.opt;
    bool refused = false;
    auto pair = [&](const char* name, const std::u16string& value) { s += u" " + widen(name) + u"=" + value; };
    // A quoted value holding a double quote would end there and let the
    // rest of it read as more pairs.
    auto quotedPair = [&](const char* name, const std::u16string& value) {
      // Noted for now; the line is refused in one place once its pairs are built.
      if (value.find(u'"') != std::u16string::npos) refused = true;
      s += u" " + widen(name) + u"=\"" + value + u"\"";
    };
    auto provider = [](uint8_t code) -> std::u16string {
      return code == IE_SNAP_VSS ? u"VSS" : code == IE_SNAP_LVSA ? u"LVSA" : u"NONE";
    };
    if (type == kTypeIncludeImage) {
      if (r.snapProviderImageEntered) pair("SNAPSHOTPROVIDERIMAGE", provider(r.snapProviderImage));
      if (r.imageGapSizeEntered) {
        const unsigned long kb = o.v.imagegapsize;
        const int unit = o.imageGapUnit;
        // Goes back from kilobytes to the unit given: 2097152 with unit 3 is written as 2G.
        const unsigned long size = unit == 3 ? kb / 1048576ul : unit == 2 ? kb / 1024ul : kb;
        pair("IMAGEGAPSIZE", number(size) + (unit == 3 ? u"G" : unit == 2 ? u"M" : u"K"));
      }
    } else {
      // The page has no field for these values; they get into record_ from a parsed line. Writing
      // them back keeps them in the line when something else in it is edited and replaced.
      if (r.memEffEntered) {
        if (r.diskCacheMethod == 1) {
          pair("MEMORYEFFICIENTBACKUP", u"DISKCACHEMETHOD");
          if (r.diskCacheLocation[0] != 0) quotedPair("DISKCACHELOCATION", r.diskCacheLocation);
        } else {
          pair("MEMORYEFFICIENTBACKUP", r.memEffBackup == 1 ? u"YES" : u"NO");
        }
      }
      if (r.snapProviderFsEntered) pair("SNAPSHOTPROVIDERFS", provider(r.snapProviderFs));
    }
    if (r.snapCacheSizeEntered) pair("SNAPSHOTCACHESIZE", widen(std::to_string(o.v.snapshotcachesize).c_str()));
    if (r.snapFsIdleRetriesEntered) pair("SNAPSHOTFSIDLERETRIES", number(o.v.snapshotfsidleretries));
    if (r.snapFsIdleWaitEntered) {
      const bool seconds = o.idleWaitUnit == 4;
      std::u16string v = number(seconds ? o.v.snapshotfsidlewait / 1000ul : o.v.snapshotfsidlewait) +
                         (o.idleWaitUnit == 5 ? u"MS" : u"S");
      // The minimum follows behind a comma with a unit of its own: 5000 in unit 4 with 500 in unit
      // 5 gives 5S,500MS.
      if (o.idleWaitSecondGiven == 1) {
        const bool minSeconds = o.idleWaitSecondUnit == 4;
        v += u"," + number(minSeconds ? o.idleWaitSecond / 1000ul : o.idleWaitSecond) + (minSeconds ? u"S" : u"MS");
      }
      pair("SNAPSHOTFSIDLEWAIT", v);
    }
    if (r.snapCacheLocEntered) quotedPair("SNAPSHOTCACHELOCATION", o.v.snapshotcachelocation);
    // A command flagged as blank is written as two quoted spaces, so the option stays in the line
    // although it has no visible text.
    if (r.preSnapCmdEntered) quotedPair("PRESNAPSHOTCMD", o.preSnapCmdBlank != 0 ? u"  " : o.v.presnapshotcmd);
    if (r.postSnapCmdEntered) quotedPair("POSTSNAPSHOTCMD", o.postSnapCmdBlank != 0 ? u"  " : o.v.postsnapshotcmd);
    if (refused) {
      prefsShowRangeError();
      return false;
    }
  }
  // Tested last and on the whole line, because object, class and options can each be within their
  // limits and still be too long together.
  if (s.size() > kStatementChars) {
    prefsShowRangeError();
    return false;
  }
  *out = s;
  return true;
}

// Tests the field that minimum selects, then that the wait is not below the minimum. The tested
// number may go up to 999 in either unit, and the two are compared in milliseconds: 2 seconds
// allow a minimum of 1500 milliseconds, 1 second does not. A minimum without a wait is refused.
bool DPrefsInclExclPage::checkWait(bool minimum) {
  uint64_t wait = 0, min = 0;
  const std::u16string waitText = prefsFieldText(*this, kIeWait);
  const std::u16string minText = prefsFieldText(*this, kIeMinWait);
  const bool waitSeconds = prefsCurSel(*this, kIeWaitUnit) != 1;
  const bool minSeconds = prefsCurSel(*this, kIeMinWaitUnit) != 1;
  if (minimum) {
    if (!prefsReadUInt(minText, &min) || min > 999 || waitText.empty()) return false;
    if (!prefsReadUInt(waitText, &wait)) return false;
  } else {
    if (!prefsReadUInt(waitText, &wait) || wait > 999) return false;
    // A missing or unreadable minimum does not hold the wait back; the minimum has its own check
    // when its field is left.
    if (minText.empty()) return true;
    if (!prefsReadUInt(minText, &min)) return true;
  }
  return wait * (waitSeconds ? 1000 : 1) >= min * (minSeconds ? 1000 : 1);
}

// Empty text passes, since it means that the option is not given. A refused value is replaced by
// the last good one, the page is brought up, and the field gets the focus with its text selected.
bool DPrefsInclExclPage::checkField(int id) {
  const std::u16string text = prefsFieldText(*this, id);
  if (text.empty()) return true;
  bool good = true;
  switch (id) {
    case kIeCacheSize:
      good = prefsIntRange(1, 100)(text);
      break;
    case kIeRetries:
      good = prefsUIntRange(0, 99)(text);
      break;
    case kIeWait:
    case kIeMinWait:
      good = checkWait(id == kIeMinWait);
      if (!good) prefsShowRangeError();
      break;
    case kIeGap: {
      uint64_t v = 0;
      good = prefsUIntRange(0, UINT32_MAX)(text);
      if (good && prefsReadUInt(text, &v)) {
        const int unit = prefsCurSel(*this, kIeGapUnit);
        // The size has to fit 32 bits in kilobytes whatever the unit: 4095 gigabytes pass, 4096
        // make 4294967296, one too many. The number itself is no larger than 32 bits at this
        // point, so the 64-bit product cannot overflow.
        const uint64_t kb = v * (unit == 2 ? 1048576ull : unit == 1 ? 1024ull : 1ull);
        good = kb <= 4294967295ull;
      }
      break;
    }
    case kIeCacheLoc:
    case kIePre:
    case kIePost:
      // The value is written in double quotes: one of its own would end it.
      good = text.find(u'"') == std::u16string::npos;
      if (!good) prefsShowRangeError();
      break;
    default:
      break;
  }
  if (good) return true;
  prefsSetText(*this, id, good_[id]);
  if (auto* s = dynamic_cast<DPreferencesDialog*>(sheet())) s->activatePage(this);
  if (host::ui::Control* c = control(id)) {
    c->setFocus();
    c->setSel(0, -1);
  }
  return false;
}

// Carries a field into record_. Empty text clears the option's Entered flag; other text goes to
// the options core through applyPair.
void DPrefsInclExclPage::applyField(int id) {
  if (!optionControlsShown_ || record_ == nullptr) return;
  const unsigned type = chosenType();
  // The result is not needed: after a refusal the field already holds the last good text again,
  // and the next line reads the field afresh.
  checkField(id);
  const std::u16string text = prefsFieldText(*this, id);
  good_[id] = text;
  const std::string value = host::toUtf8(text);
  ieOptValues& r = *record_;
  switch (id) {
    case kIeGap:
    case kIeGapUnit: {
      const std::u16string gap = prefsFieldText(*this, kIeGap);
      if (gap.empty()) {
        r.imageGapSizeEntered = 0;
        return;
      }
      const int unit = prefsCurSel(*this, kIeGapUnit);
      // An unselected unit counts as K. A gap of 20 with the second list entry becomes 20M.
      applyPair("IMAGEGAPSIZE", host::toUtf8(gap) + (unit == 2 ? "G" : unit == 1 ? "M" : "K"), type);
      return;
    }
    case kIeCacheSize:
      if (text.empty()) r.snapCacheSizeEntered = 0; else applyPair("SNAPSHOTCACHESIZE", value, type);
      return;
    case kIeCacheLoc:
      if (text.empty()) r.snapCacheLocEntered = 0; else applyPair("SNAPSHOTCACHELOCATION", value, type);
      return;
    case kIePre:
      if (text.empty()) r.preSnapCmdEntered = 0; else applyPair("PRESNAPSHOTCMD", value, type);
      return;
    case kIePost:
      if (text.empty()) r.postSnapCmdEntered = 0; else applyPair("POSTSNAPSHOTCMD", value, type);
      return;
    case kIeRetries:
      if (text.empty()) r.snapFsIdleRetriesEntered = 0; else applyPair("SNAPSHOTFSIDLERETRIES", value, type);
      return;
    case kIeWait:
    case kIeMinWait:
    case kIeWaitUnit:
    case kIeMinWaitUnit: {
      const std::u16string wait = prefsFieldText(*this, kIeWait);
      if (wait.empty()) {
        r.snapFsIdleWaitEntered = 0;
        return;
      }
      // Both waits and their units make up a single option value, so a change to one of the four
      // rebuilds all of it: 30 and 10, both in seconds, give 30S,10S. An empty wait has already
      // dropped the minimum with it above.
      std::string v = host::toUtf8(wait) + (prefsCurSel(*this, kIeWaitUnit) == 1 ? "MS" : "S");
      const std::u16string min = prefsFieldText(*this, kIeMinWait);
      if (!min.empty()) v += "," + host::toUtf8(min) + (prefsCurSel(*this, kIeMinWaitUnit) == 1 ? "MS" : "S");
      applyPair("SNAPSHOTFSIDLEWAIT", v, type);
      return;
    }
    default:
      return;
  }
}

void DPrefsInclExclPage::add() {
  std::u16string s;
  if (!buildStatement(&s)) return;
  lines_.push_back(s);
  const int at = static_cast<int>(lines_.size()) - 1;
  // Selects the new line before statementListUpdate runs, which parses the selected line back into
  // the controls and turns the buttons on.
  showStatementList(at);
  storeStatementList();
  statementListUpdate();
  prefsSetCurSel(*this, kIeStatements, at);
  if (host::ui::Window* list = item(kIeStatements)) list->setFocus();
  setModified(true);
}

// The line keeps its place and its selection, and the controls are left as they are. Without a
// selected line nothing happens.
void DPrefsInclExclPage::replace() {
  const int sel = prefsCurSel(*this, kIeStatements);
  if (sel < 0 || sel >= static_cast<int>(lines_.size())) return;
  std::u16string s;
  if (!buildStatement(&s)) return;
  lines_[static_cast<size_t>(sel)] = s;
  showStatementList(sel);
  storeStatementList();
  setModified(true);
}

void DPrefsInclExclPage::remove() {
  const int sel = prefsCurSel(*this, kIeStatements);
  if (sel < 0 || sel >= static_cast<int>(lines_.size())) return;
  lines_.erase(lines_.begin() + sel);
  showStatementList(-1);
  storeStatementList();
  // The order matters. With nothing selected, this clears the category and type, and patternUpdate
  // may then turn Add on for leftover text. categoryUpdate comes last because its typeUpdate
  // empties the pattern and turns Add off again.
  statementListUpdate();
  patternUpdate();
  categoryUpdate();
  if (host::ui::Window* list = item(kIeStatements)) list->setFocus();
  setModified(true);
}

// by is -1 for up and 1 for down. At either end of the list the target falls outside and nothing
// happens; otherwise two neighbours change places and the selection moves along.
void DPrefsInclExclPage::move(int by) {
  const int sel = prefsCurSel(*this, kIeStatements);
  const int to = sel + by;
  if (sel < 0 || to < 0 || to >= static_cast<int>(lines_.size())) return;
  std::swap(lines_[static_cast<size_t>(sel)], lines_[static_cast<size_t>(to)]);
  showStatementList(to);
  storeStatementList();
  setModified(true);
}

void DPrefsInclExclPage::browse() {
  const unsigned type = chosenType();
  const int cat = category();
  // Types that name a directory or a whole file system get the folder dialog, the others the file
  // dialog. Cancelling either one leaves the pattern as it was.
  const bool folder = cat == kCategoryTransforms
                          ? type == kTypeIncludeFs
                          : cat == kCategoryFiles && (type == kTypeExcludeDir || type == kTypeExcludeFs ||
                                                      type == kTypeIncludeImage || type == kTypeIncludeFs);
  std::u16string chosen;
  if (folder) {
    if (!host::ui::folderDialog(prefsText(kMsgFolderTitle), &chosen)) return;
  } else {
    host::ui::FileDialogRequest request;
    request.open = true;
    request.title = prefsText(kMsgFileTitle);
    if (!host::ui::fileDialog(request, &chosen)) return;
  }
  std::u16string path = prefsClientPath(chosen);
  if ((type == kTypeExcludeFs || type == kTypeIncludeImage || type == kTypeIncludeFs) && !path.empty() &&
      path.back() == u'\\')
    path.pop_back();
  prefsSetText(*this, kIePattern, path);
  patternUpdate();
}

bool DPrefsInclExclPage::onCommand(int id, int code) {
  switch (id) {
    case kIeCategory:
      if (code == host::ui::kCbnSelChange) categoryUpdate();
      return true;
    case kIeType:
      if (code == host::ui::kCbnSelChange) typeUpdate();
      return true;
    case kIeSysObject:
      // These types have no pattern text to wait for, so choosing an entry is enough to turn Add
      // on.
      if (code == host::ui::kCbnSelChange) prefsEnable(*this, {kIeAdd}, true);
      return true;
    case kIeClass:
      if (code == host::ui::kCbnSelChange) classUpdate();
      return true;
    case kIeProvider:
      if (code == host::ui::kCbnSelChange) providerUpdate();
      return true;
    case kIePattern:
      if (code == host::ui::kEnChange) patternUpdate();
      return true;
    case kIeStatements:
      if (code == host::ui::kLbnSelChange) {
        statementListUpdate();
        setModified(true);
      }
      return true;
    case kIeGap:
    case kIeCacheSize:
    case kIeCacheLoc:
    case kIePre:
    case kIePost:
    case kIeRetries:
    case kIeWait:
    case kIeMinWait:
      // The field is checked and stored as the focus leaves it, for instance towards Add, so that
      // buildStatement finds record_ up to date.
      if (code == host::ui::kEnKillFocus) applyField(id);
      return true;
    case kIeGapUnit:
      // Passes the gap field and not the unit, because checkField tests the size under the gap's
      // id, and a larger unit can push the same number out of range.
      if (code == host::ui::kCbnSelChange) applyField(kIeGap);
      return true;
    case kIeWaitUnit:
    case kIeMinWaitUnit:
      if (code == host::ui::kCbnSelChange) {
        const bool minimum = id == kIeMinWaitUnit;
        const bool has = !prefsFieldText(*this, minimum ? kIeMinWait : kIeWait).empty();
        // A new unit can break the rule between the two waits: with 5 and 2 seconds, switching the
        // wait to milliseconds would set 5 against 2000. The list has two entries, so taking the
        // other one undoes the choice before it reaches record_. An empty field has nothing to
        // check.
        if (has && !checkWait(minimum)) {
          prefsSetCurSel(*this, id, prefsCurSel(*this, id) == 1 ? 0 : 1);
          if (auto* s = dynamic_cast<DPreferencesDialog*>(sheet())) s->activatePage(this);
          if (host::ui::Control* c = control(id)) c->setFocus();
          prefsShowRangeError();
          return true;
        }
        applyField(id);
      }
      return true;
    case kIeBrowse:
      if (code == host::ui::kBnClicked) browse();
      return true;
    case kIeAdd:
      if (code == host::ui::kBnClicked) add();
      return true;
    case kIeReplace:
      if (code == host::ui::kBnClicked) replace();
      return true;
    case kIeRemove:
      if (code == host::ui::kBnClicked) remove();
      return true;
    case kIeUp:
      if (code == host::ui::kBnClicked) move(-1);
      return true;
    case kIeDown:
      if (code == host::ui::kBnClicked) move(1);
      return true;
    default:
      return DPrefsPage::onCommand(id, code);
  }
}
