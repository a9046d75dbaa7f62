/*
 * Moves the backup options between the shared model and the page's controls, and edits two domains
 * through one list of file systems. initPage runs load, which fills the controls and the list, and
 * then applyEnablingRules, which greys locked options and selects the rows the model names. From
 * then on the rows' selection is the working copy: the all-local box and the local rows are kept
 * in step in both directions, and storeSelection turns the selected rows back into domain entries.
 * Refilling the list loses the selection, so storeSelection has to run before fillList and
 * applyDomain after it. The remaining fields reach the model in storeValues.
 */
#include "gui/prefs/pages/backup_page.h"

#include "common/nls/msg_box.h"
#include "gui/prefs/data/gui_data_lists.h"
#include "gui/prefs/prefs_resource_ids.h"
#include "host/ui/application.h"
#include "host/ui/common_dialogs.h"
#include "host/ui/list_ctrl.h"
#include "platform/os_version.h"

using namespace prefsres;

namespace {

constexpr unsigned kTitle = 15426;
constexpr unsigned kMsgCompression = 15427;
constexpr unsigned kMsgCompressAlways = 15428;
constexpr unsigned kMsgRegistry = 24040;
constexpr unsigned kMsgDfs = 24042;
constexpr unsigned kMsgLastAccess = 15460;
constexpr unsigned kMsgResetArchive = 15462;
constexpr unsigned kMsgRetries = 15430;
constexpr unsigned kMsgThreshold = 24442;
constexpr unsigned kMsgSubfile = 15632;
constexpr unsigned kMsgBrowse = 15631;
constexpr unsigned kMsgSubfilePath = 15629;
constexpr unsigned kMsgSubfileSize = 15630;
constexpr unsigned kMsgBackupDomain = 15001;
constexpr unsigned kMsgImageDomain = 15009;
constexpr unsigned kMsgAllLocal = 24048;
constexpr unsigned kMsgDomainFrame = 24046;
constexpr unsigned kMsgDomainLabel = 24047;
constexpr unsigned kMsgDomainNote = 24050;
constexpr unsigned kMsgSubfileFrame = 24969;
constexpr unsigned kMsgAllLocalFallback = 24297;
constexpr unsigned kMsgBrowseTitle = 15426;

// Below the largest 32-bit int (2147483647), so the casts to int for the spin control do not
// overflow. It has ten digits, which is the text limit load gives the field.
constexpr uint32_t kThresholdMax = 2000000000u;

// The file-system kinds the page lists, in its order.
constexpr uint16_t kKindOther = 16;

// Whether an item holds a domain entry. An entry the page stored itself is
// in double quotes (a share's name, say); it is looked for without them, or
// a domain kind shown again would lose those items' selection.
bool holds(const std::u16string& item, const DString& entry) {
  // At least two characters are asked for, so that a lone double quote is not taken as both the
  // opening and the closing one.
  std::u16string e(entry.wideStr());
  if (e.size() >= 2 && e.front() == u'"' && e.back() == u'"') e = e.substr(1, e.size() - 2);
  // An empty string is found at position 0 of any text, so without the first test an empty entry
  // would match whatever item it is compared with. The search is for a case-sensitive part of the
  // item: C: is held by "Label (C:)".
  return !e.empty() && item.find(e) != std::u16string::npos;
}

// Without a blank the whole text is the word; a text that begins with a blank gives an empty one.
std::u16string firstWord(const std::u16string& s) {
  const size_t blank = s.find(u' ');
  return blank == std::u16string::npos ? s : s.substr(0, blank);
}

std::u16string quoted(const std::u16string& s) { return u"\"" + s + u"\""; }

// The name changes at version 5.2: 5.1 gives SYSTEMOBJECT, 5.2 and 6.0 give SYSTEMSTATE.
// storeSelection hands the result to prefsDomainEntry.
std::u16string systemStateName() {
  uint16_t major = 0, minor = 0;
  psGetOsVersion(&major, &minor);
  return major > 5 || (major == 5 && minor >= 2) ? u"SYSTEMSTATE" : u"SYSTEMOBJECT";
}

// Raises the application's wait-cursor count for the life of a scope and lowers it again however
// the scope is left. Without an application object it does nothing.
class WaitCursor {
 public:
  WaitCursor() {
    if (host::ui::app() != nullptr) host::ui::app()->doWaitCursor(1);
  }
  ~WaitCursor() {
    if (host::ui::app() != nullptr) host::ui::app()->doWaitCursor(-1);
  }
};

}  // namespace

// The rules are tried in order and the first that fits wins, so the share rule goes before the
// drive rule. A pair of parentheses that fits neither falls through to the first word, as does
// plain text.
std::u16string prefsDomainEntry(const std::u16string& item, const std::u16string& systemStateName) {
  const size_t open = item.find(u'(');
  const size_t close = item.find(u')');
  if (item.size() >= 4 && open != std::u16string::npos && close != std::u16string::npos) {
    // A '$' directly before ')' does not count. "C$ (x)" therefore gives C$ in quotes, while "Disk
    // (x$)" passes this loop, has no ":)" either, and ends as Disk.
    for (size_t i = 0; i < item.size(); ++i)
      if (item[i] == u'$' && (i + 1 >= item.size() || item[i + 1] != u')')) return quoted(firstWord(item));
    // Takes what lies between '(' and the item's last character, so the item has to end in ')'.
    // "Label (C:)" has 10 characters and '(' at 6: two characters from position 7 give C:,
    // returned in quotes.
    if (item.find(u":)") != std::u16string::npos) return quoted(item.substr(open + 1, item.size() - 1 - (open + 1)));
  } else if (open == std::u16string::npos && close == std::u16string::npos && item.rfind(u"\\\\", 0) == 0) {
    // A UNC name can contain blanks, and the first-word rule below would cut it at the first one.
    return quoted(item);
  }
  if (item == systemStateName) return item;
  return firstWord(item);
}

DPrefsBackupPage::DPrefsBackupPage(DGuiData* model)
    : DPrefsPage(kBackupPage, model, kTitle),
      lister_(guiBuildFileSpaceList),
      checks_(*this, DPrefsFieldChecks::LostFocus::kForgetLastEdited) {
  // These three are the fields whose changes and focus losses onCommand passes to checks_. An
  // empty cache path is accepted; any other has to pass the drive-path check.
  checks_.add(kBakCacheSize, prefsIntRange(1, 1024));
  checks_.add(kBakThreshold, prefsIntRange(0, kThresholdMax));
  checks_.add(kBakCachePath, [](const std::u16string& text) { return text.empty() || prefsValidateDrivePath(text); });
  for (int id : {kBakCompression, kBakCompressAlways, kBakDfs, kBakRegistry, kBakLastAccess, kBakResetArchive,
                 kBakRetries, kBakThreshold, kBakDomainKind, kBakAllLocal, kBakFileSystems, kBakCachePath,
                 kBakCacheSize, kBakBrowse, kBakSubfile})
    setHelpId(id, helpTopic(id));
  setCheckOnLeaving(true);
}

void DPrefsBackupPage::initPage() {
  prefsSetCaption(*this, kBakCompression, kMsgCompression);
  prefsSetCaption(*this, kBakCompressAlways, kMsgCompressAlways);
  prefsSetCaption(*this, kBakRegistry, kMsgRegistry);
  prefsSetCaption(*this, kBakDfs, kMsgDfs);
  prefsSetCaption(*this, kBakLastAccess, kMsgLastAccess);
  prefsSetCaption(*this, kBakResetArchive, kMsgResetArchive);
  prefsSetCaption(*this, kBakRetriesLabel, kMsgRetries);
  prefsSetCaption(*this, kBakThresholdLabel, kMsgThreshold);
  prefsSetCaption(*this, kBakSubfile, kMsgSubfile);
  prefsSetCaption(*this, kBakBrowse, kMsgBrowse);
  prefsSetCaption(*this, kBakSubfilePathLabel, kMsgSubfilePath);
  prefsSetCaption(*this, kBakSubfileSizeLabel, kMsgSubfileSize);
  prefsSetCaption(*this, kBakAllLocal, kMsgAllLocal);
  prefsSetCaption(*this, kBakDomainFrame, kMsgDomainFrame);
  prefsSetCaption(*this, kBakDomainLabel, kMsgDomainLabel);
  prefsSetCaption(*this, kBakDomainNote, kMsgDomainNote);
  prefsSetCaption(*this, kBakSubfileFrame, kMsgSubfileFrame);
  // load goes first: the compression and subfile rules read check boxes it sets, and applyDomain
  // selects rows it lists.
  load();
  applyEnablingRules();
}

void DPrefsBackupPage::load() {
  DGuiData& m = *model_;
  // Set before fillList, which reads kind_ to decide what to list. The page thus starts on the
  // backup domain whatever was shown before.
  kind_ = kBackupDomain;
  prefsFillList(*this, kBakDomainKind, {kMsgBackupDomain, kMsgImageDomain});
  prefsSetCurSel(*this, kBakDomainKind, kBackupDomain);
  fillList();
  prefsSetCheck(*this, kBakCompression, m.COMPRESSION.value() == 1);
  prefsSetCheck(*this, kBakCompressAlways, m.COMPRESSALWAYS.value() == 1);
  prefsSetCheck(*this, kBakRegistry, m.BACKUPREGISTRY.value() == 1);
  prefsSetCheck(*this, kBakDfs, m.DFSBACKUPMNTPNT.value() == 1);
  prefsSetCheck(*this, kBakLastAccess, m.PRESERVELASTACCESSDATE.value() == 1);
  prefsSetCheck(*this, kBakResetArchive, m.RESETARCHIVEATTRIBUTE.value() == 1);
  prefsSetCheck(*this, kBakSubfile, m.SUBFILEBACKUP.value() == 1);
  if (prefsIsChecked(*this, kBakAllLocal) || m.domainAllLocal != 0) selectLocal(true);
  prefsSetText(*this, kBakRetries, m.CHANGINGRETRIES.valueText().wideStr());
  prefsSetText(*this, kBakThreshold, m.INCRTHRESHOLD.valueText().wideStr());
  prefsSetText(*this, kBakCacheSize, m.SUBFILECACHESIZE.valueText().wideStr());
  prefsSetText(*this, kBakCachePath, m.SUBFILECACHEPATH.text().wideStr());
  if (host::ui::Control* spin = control(kBakRetriesSpin)) {
    spin->setRange(0, 4);
    spin->setValue(static_cast<int>(m.CHANGINGRETRIES.value()));
  }
  if (host::ui::Control* spin = control(kBakThresholdSpin)) {
    spin->setRange(0, static_cast<int>(kThresholdMax));
    spin->setValue(static_cast<int>(m.INCRTHRESHOLD.value()));
  }
  if (host::ui::Control* spin = control(kBakCacheSizeSpin)) {
    // The spin control takes its limits from the option, while the field check uses the
    // constructor's 1 to 1024. A change of the range concerns both places.
    spin->setRange(static_cast<int>(m.SUBFILECACHESIZE.minimum()), static_cast<int>(m.SUBFILECACHESIZE.maximum()));
    spin->setValue(static_cast<int>(m.SUBFILECACHESIZE.value()));
  }
  // The limits of the number fields follow their largest values: one digit for 4, ten for
  // 2000000000, four for 1024.
  if (host::ui::Control* c = control(kBakRetries)) c->setLimitText(1);
  if (host::ui::Control* c = control(kBakThreshold)) c->setLimitText(10);
  if (host::ui::Control* c = control(kBakCacheSize)) c->setLimitText(4);
  if (host::ui::Control* c = control(kBakCachePath)) c->setLimitText(8960);
  // Comes after the fields are filled, so that the values put in above do not count as the user's
  // edits.
  checks_.settleAll();
  setModified(false);
}

// Compress-always depends on the compression box only while the user can change that box. With
// COMPRESSION locked, it follows its own option alone, even if compression is off. The box is read
// and not the model, which keeps the old value until storeValues.
void DPrefsBackupPage::applyCompressionRule() {
  const DGuiData& m = *model_;
  prefsEnable(*this, {kBakCompression}, m.COMPRESSION.isEditable());
  prefsEnable(*this, {kBakCompressAlways},
              m.COMPRESSALWAYS.isEditable() && (!m.COMPRESSION.isEditable() || prefsIsChecked(*this, kBakCompression)));
}

// Runs at page start and again at each click on the subfile box, so the cache fields follow the
// box before anything is stored.
void DPrefsBackupPage::applySubfileRule() {
  prefsEnable(*this,
              {kBakSubfilePathLabel, kBakSubfileSizeLabel, kBakCachePath, kBakBrowse, kBakCacheSize, kBakCacheSizeSpin},
              model_->SUBFILEBACKUP.isEditable() && prefsIsChecked(*this, kBakSubfile));
}

void DPrefsBackupPage::applyEnablingRules() {
  const DGuiData& m = *model_;
  applyCompressionRule();
  prefsEnable(*this, {kBakRegistry}, m.BACKUPREGISTRY.isEditable());
  prefsEnable(*this, {kBakLastAccess}, m.PRESERVELASTACCESSDATE.isEditable());
  prefsEnable(*this, {kBakResetArchive}, m.RESETARCHIVEATTRIBUTE.isEditable());
  prefsEnable(*this, {kBakDfs}, psIsWin2000OrLater() != 0 && m.DFSBACKUPMNTPNT.isEditable());
  prefsEnable(*this, {kBakRetriesLabel, kBakRetries, kBakRetriesSpin}, m.CHANGINGRETRIES.isEditable());
  prefsEnable(*this, {kBakThresholdLabel, kBakThreshold, kBakThresholdSpin}, m.INCRTHRESHOLD.isEditable());
  applySubfileRule();
  // Brings the box in line with the rows load selected. applyDomain reads the box to decide
  // whether to select the local rows, so a stale box would mislead it.
  syncAllLocal();
  applyDomain();
}

// A copy of the rows' texts in which position i is row i; callers use the position as the row
// number for isSelected and select. A copy goes stale once rows are added or removed, but not when
// only the selection changes. Without the list control it is empty.
std::vector<std::u16string> DPrefsBackupPage::items() {
  std::vector<std::u16string> out;
  if (host::ui::ListCtrl* l = list(kBakFileSystems))
    for (int i = 0; i < l->itemCount(); ++i) out.push_back(l->itemText(i, 0));
  return out;
}

bool DPrefsBackupPage::isSelected(int index) {
  host::ui::ListCtrl* l = list(kBakFileSystems);
  return l != nullptr && (l->itemState(index, host::ui::kItemSelected) & host::ui::kItemSelected) != 0;
}

// The last argument is a mask: just the selected bit changes, and the row's other states stay as
// they are.
void DPrefsBackupPage::select(int index, bool on) {
  if (host::ui::ListCtrl* l = list(kBakFileSystems))
    l->setItemState(index, on ? host::ui::kItemSelected : 0, host::ui::kItemSelected);
}

// Local means that the item's text holds a name from localDrives, so the answer depends on the
// last fillList.
bool DPrefsBackupPage::containsLocal(const std::u16string& item) const {
  for (const DString& name : model_->localDrives.items().items())
    if (holds(item, name)) return true;
  return false;
}

// Asks for the drives again and rebuilds the rows for kind_. The new rows carry no selection; the
// caller restores it with applyDomain or selectLocal. The drive lists are refreshed even if the
// list control is absent.
void DPrefsBackupPage::fillList() {
  DGuiData& m = *model_;
  {
    // The inner block ends the wait cursor as soon as the four queries are done, before the rows
    // are built.
    WaitCursor wait;
    lister_(&m.localDrives, GUI_FS_LOCAL);
    lister_(&m.networkDrives, GUI_FS_NETWORK);
    lister_(&m.removableDrives, GUI_FS_REMOVABLE);
    lister_(&m.otherDrives, kKindOther);
  }
  host::ui::ListCtrl* l = list(kBakFileSystems);
  if (l == nullptr) return;
  l->deleteAllItems();
  // deleteAllItems removes rows and not columns, so the column is inserted on the first filling
  // only.
  if (l->columnCount() == 0) l->insertColumn(0, host::ui::ListColumn{u"", 300, 0});
  auto add = [&](const std::u16string& text) { l->insertItem(l->itemCount(), text); };
  if (kind_ == kBackupDomain) {
    for (DOptList* drives : {&m.localDrives, &m.networkDrives, &m.removableDrives, &m.otherDrives})
      for (const DString& s : drives->items().items()) add(s.wideStr());
    // A domain entry that no listed drive matches, such as a drive now unplugged, gets a row of
    // its own. storeSelection rebuilds the domain from rows, so without this the entry would
    // vanish at the next store. items() is read again for each entry, so a repeated entry finds
    // the row just added and is not listed twice.
    for (const DString& entry : m.DOMAIN.items().items()) {
      bool found = false;
      for (const std::u16string& item : items())
        if (holds(item, entry)) found = true;
      if (!found) add(entry.wideStr());
    }
  } else {
    // The image domain offers local drives only, without the three system names.
    for (const DString& s : m.localDrives.items().items()) {
      const std::u16string t(s.wideStr());
      if (t != u"SYSTEMSTATE" && t != u"SYSTEMSERVICES" && t != u"SYSTEMOBJECT") add(t);
    }
  }
}

void DPrefsBackupPage::applyDomain() {
  const DGuiData& m = *model_;
  const std::vector<std::u16string> all = items();
  // Gives the first row that holds the entry, or -1, so one entry changes at most one row.
  auto firstHolding = [&](const DString& entry) {
    for (size_t i = 0; i < all.size(); ++i)
      if (holds(all[i], entry)) return static_cast<int>(i);
    return -1;
  };
  if (kind_ == kBackupDomain) {
    // The steps go from general to particular: local rows, then DOMAIN entries, then exclusions,
    // so an exclusion wins over both. With ALL-LOCAL on, local drives C: and D:, and D: excluded,
    // both rows are selected first and D: is then cleared. The closing syncAllLocal finds D:
    // missing and unchecks the box, so a later store writes C: by name instead of ALL-LOCAL.
    if (prefsIsChecked(*this, kBakAllLocal) || m.domainAllLocal != 0) selectLocal(true);
    prefsEnable(*this, {kBakAllLocal}, true);
    prefsSetCheck(*this, kBakAllLocal, m.domainAllLocal != 0);
    for (const DString& e : m.DOMAIN.items().items())
      if (int i = firstHolding(e); i >= 0) select(i, true);
    for (const DString& e : m.domainExcluded.items().items())
      if (int i = firstHolding(e); i >= 0) select(i, false);
    syncAllLocal();
  } else {
    prefsEnable(*this, {kBakAllLocal}, false);
    for (const DString& e : m.DOMAIN_IMAGE.items().items())
      if (int i = firstHolding(e); i >= 0) select(i, true);
  }
}

void DPrefsBackupPage::syncAllLocal() {
  const DGuiData& m = *model_;
  // With no local drives the loop below would find nothing missing and check the box; it is left
  // as it is instead.
  if (m.localDrives.items().isEmpty()) return;
  const std::vector<std::u16string> all = items();
  bool every = true;
  for (const DString& name : m.localDrives.items().items()) {
    bool found = false;
    for (size_t i = 0; i < all.size() && !found; ++i)
      if (isSelected(static_cast<int>(i)) && holds(all[i], name)) found = true;
    if (!found) every = false;
  }
  prefsSetCheck(*this, kBakAllLocal, every);
}

// Rows of other drives keep their selection. When clearing, only rows that are selected are
// touched.
void DPrefsBackupPage::selectLocal(bool on) {
  const std::vector<std::u16string> all = items();
  for (size_t i = 0; i < all.size(); ++i)
    if (containsLocal(all[i]) && (on || isSelected(static_cast<int>(i)))) select(static_cast<int>(i), on);
}

void DPrefsBackupPage::fallBackToAllLocal() {
  prefsBox(QS_BOX_INFO, prefsText(kMsgAllLocalFallback));
  // The box is set directly, since syncAllLocal would leave it alone when no local drive is
  // listed.
  prefsSetCheck(*this, kBakAllLocal, true);
  selectLocal(true);
}

// Writes the selected rows into the model's domain of the given kind, replacing its former
// entries, so no selection leaves it empty. confirming is true only from storeValues; a change of
// kind stores an empty backup domain without the message.
void DPrefsBackupPage::storeSelection(int kind, bool confirming) {
  DGuiData& m = *model_;
  const std::vector<std::u16string> all = items();
  auto noneSelected = [&] {
    for (size_t i = 0; i < all.size(); ++i)
      if (isSelected(static_cast<int>(i))) return false;
    return true;
  };
  if (confirming && kind == kBackupDomain && noneSelected() && !prefsIsChecked(*this, kBakAllLocal))
    fallBackToAllLocal();
  // Read after the fallback, which may just have checked the box.
  const bool allLocal = prefsIsChecked(*this, kBakAllLocal);
  const std::u16string stateName = systemStateName();
  DLinkedList<DString> entries;
  for (size_t i = 0; i < all.size(); ++i) {
    if (!isSelected(static_cast<int>(i))) continue;
    // ALL-LOCAL already covers the local rows. With C:, D: and one share selected and the box
    // checked, DOMAIN receives the share alone and domainAllLocal becomes 1.
    if (kind == kBackupDomain && allLocal && containsLocal(all[i])) continue;
    entries.append(DString(prefsDomainEntry(all[i], stateName).c_str()));
  }
  if (kind == kBackupDomain) {
    m.DOMAIN.items().assign(entries);
    m.domainAllLocal = allLocal ? 1 : 0;
  } else {
    m.DOMAIN_IMAGE.items().assign(entries);
  }
}

void DPrefsBackupPage::chooseKind(int kind) {
  // The kind shown chosen again changes nothing (its selection would go
  // into the other kind and the list be filled anew).
  if (kind == kind_) return;
  setModified(true);
  // kind_ still names the kind being left and the rows are still its rows; both change in the next
  // lines.
  storeSelection(kind_, false);
  kind_ = kind;
  fillList();
  applyDomain();
  syncAllLocal();
  // Here the fallback skipped on leaving is made up for: returning to a backup domain that was
  // stored empty shows the message and selects the local drives.
  if (kind_ == kBackupDomain && !prefsIsChecked(*this, kBakAllLocal)) {
    bool any = false;
    for (size_t i = 0; i < items().size(); ++i)
      if (isSelected(static_cast<int>(i))) any = true;
    if (!any) fallBackToAllLocal();
  }
}

void DPrefsBackupPage::browse() {
  std::u16string chosen;
  // The layer's browser answers cancelled and cannot-run alike: the field
  // is emptied, as after a cancel.
  if (!host::ui::folderDialog(prefsText(kMsgBrowseTitle), &chosen)) chosen.clear();
  prefsSetText(*this, kBakCachePath, chosen.empty() ? chosen : prefsClientPath(chosen));
  // Set after a cancel too, because the field has been emptied.
  setModified(true);
}

bool DPrefsBackupPage::onKillActive() { return checks_.leaving(); }

// Returns true for the page's own controls even when the notification needs no action; other ids
// go to the base class. The retries field has no entry in checks_, so its changes only mark the
// page modified.
bool DPrefsBackupPage::onCommand(int id, int code) {
  switch (id) {
    case kBakThreshold:
    case kBakCacheSize:
    case kBakCachePath:
      if (code == host::ui::kEnChange) {
        checks_.changed(id);
        setCheckOnLeaving(true);
        setModified(true);
      } else if (code == host::ui::kEnKillFocus) {
        checks_.lostFocus(id);
      }
      return true;
    case kBakRetries:
      if (code == host::ui::kEnChange) setModified(true);
      return true;
    case kBakRetriesSpin:
    case kBakThresholdSpin:
    case kBakCacheSizeSpin:
      if (code == host::ui::kEnChange) {
        const int field = id == kBakRetriesSpin ? kBakRetries : id == kBakThresholdSpin ? kBakThreshold : kBakCacheSize;
        if (host::ui::Control* spin = control(id))
          prefsSetText(*this, field, DString::valueOf(static_cast<long>(spin->value())).wideStr());
        setModified(true);
      }
      return true;
    case kBakCompression:
      setModified(true);
      applyCompressionRule();
      return true;
    case kBakSubfile:
      setModified(true);
      applySubfileRule();
      return true;
    case kBakCompressAlways:
    case kBakRegistry:
    case kBakDfs:
    case kBakLastAccess:
    case kBakResetArchive:
      setModified(true);
      return true;
    case kBakAllLocal:
      if (code == host::ui::kBnClicked) {
        // The box is read as already toggled by the click: checked selects the local rows,
        // unchecked clears them.
        selectLocal(prefsIsChecked(*this, kBakAllLocal));
        setModified(true);
      }
      return true;
    case kBakBrowse:
      if (code == host::ui::kBnClicked) browse();
      return true;
    case kBakDomainKind:
      // Position 1 is the image domain; any other answer, no selection included, counts as the
      // backup domain.
      if (code == host::ui::kCbnSelChange) chooseKind(prefsCurSel(*this, kBakDomainKind) == 1 ? kImageDomain : kBackupDomain);
      return true;
    default:
      return DPrefsPage::onCommand(id, code);
  }
}

// Keeps the box in step with the rows: clearing one local row unchecks it, and selecting the last
// missing one checks it again.
void DPrefsBackupPage::onNotify(host::ui::Notification& n) {
  if (n.controlId == kBakFileSystems && (n.code == host::ui::Notify::kSelChanged || n.code == host::ui::Notify::kClick)) {
    syncAllLocal();
    setModified(true);
    return;
  }
  DPrefsPage::onNotify(n);
}

void DPrefsBackupPage::storeValues() {
  DGuiData& m = *model_;
  // Settles the box first, because storeSelection leaves local rows out of DOMAIN on the strength
  // of it.
  syncAllLocal();
  m.COMPRESSION = prefsIsChecked(*this, kBakCompression) ? 1 : 0;
  m.COMPRESSALWAYS = prefsIsChecked(*this, kBakCompressAlways) ? 1 : 0;
  m.DFSBACKUPMNTPNT = prefsIsChecked(*this, kBakDfs) ? 1 : 0;
  m.BACKUPREGISTRY = prefsIsChecked(*this, kBakRegistry) ? 1 : 0;
  m.PRESERVELASTACCESSDATE = prefsIsChecked(*this, kBakLastAccess) ? 1 : 0;
  m.RESETARCHIVEATTRIBUTE = prefsIsChecked(*this, kBakResetArchive) ? 1 : 0;
  m.SUBFILEBACKUP = prefsIsChecked(*this, kBakSubfile) ? 1 : 0;
  // The step through int32_t gives the parsed number a 32-bit sign even where long is wider:
  // 4294967295 becomes -1.
  m.CHANGINGRETRIES = static_cast<long>(static_cast<int32_t>(prefsParseUnsigned(prefsFieldText(*this, kBakRetries))));
  m.SUBFILECACHESIZE = static_cast<long>(static_cast<int32_t>(prefsParseUnsigned(prefsFieldText(*this, kBakCacheSize))));
  m.INCRTHRESHOLD = static_cast<unsigned long>(prefsParseUnsigned(prefsFieldText(*this, kBakThreshold)));
  m.SUBFILECACHEPATH = prefsFieldText(*this, kBakCachePath).c_str();
  // Works on the value just stored, so it has to follow the assignment.
  m.SUBFILECACHEPATH.quoteIfBlank();
  // Stores the kind on show only. The other one was stored by chooseKind when it was left, or was
  // never shown and stands in the model as before.
  storeSelection(kind_, true);
}
