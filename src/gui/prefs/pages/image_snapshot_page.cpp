/*
 * Edits the snapshot options: a gap size with its unit, two providers, the cache, two commands and
 * the idle waits. initPage turns the model's kilobytes and milliseconds into the units shown, and
 * storeValues turns them back. In between, onCommand notes the last edit in lastEdited_, and
 * checkItem judges a field when it loses the focus, when the page is left, and once more in
 * onApply. A text that passes is kept in good_; refuse puts that text back when a later one fails.
 * The check-on-leaving flag lets one focus loss go unchecked after the page itself has been
 * checked.
 */
#include "gui/prefs/pages/image_snapshot_page.h"

#include "gui/prefs/pages/scheduler_page.h"
#include "gui/prefs/prefs_field_check.h"
#include "gui/prefs/prefs_resource_ids.h"
#include "gui/prefs/prefs_sheet.h"
#include "host/system_facts.h"
#include "host/ui/common_dialogs.h"

using namespace prefsres;

namespace {

constexpr uint64_t kMaxKilobytes = 4294967295ull;

// True from 5.2 on: 6.0 passes by its major number, 5.1 does not pass.
bool version52() {
  const host::WindowsVersion v = host::windowsVersion();
  return v.major > 5 || (v.major == 5 && v.minor >= 2);
}

std::u16string number(unsigned long v) {
  const std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

// An unreadable text gives 0, the same as a typed 0, so it is checkItem that has to tell them
// apart before the store.
uint64_t readNumber(const std::u16string& text) {
  uint64_t v = 0;
  return prefsReadUInt(text, &v) ? v : 0;
}

}  // namespace

DPrefsImageSnapshotPage::DPrefsImageSnapshotPage(DGuiData* model) : DPrefsPage(kImageSnapshotPage, model, 15624) {
  for (int id : {kImgGap, kImgImageProvider, kImgFsProvider, kImgCacheLoc, kImgCacheBrowse, kImgCacheSize, kImgPre,
                 kImgPreNone, kImgPost, kImgPostNone, kImgServerCmd, kImgWait, kImgMinWait, kImgRetries})
    setHelpId(id, helpTopic(id));
  setHelpId(kImgGapUnit, helpTopic(kImgGap));
  setHelpId(kImgWaitUnit, helpTopic(kImgWait));
  setHelpId(kImgMinWaitUnit, helpTopic(kImgWait));
  setCheckOnLeaving(true);
}

void DPrefsImageSnapshotPage::initPage() {
  setText(prefsText(15624));
  const std::pair<int, unsigned> captions[] = {
      {kImgGapLabel, 15625},       {kImgGapNote, 15626},      {kImgImageProviderLabel, 24509},
      {kImgFsProviderLabel, 24510}, {kImgOptionsLabel, 15627}, {kImgCacheLocLabel, 15628},
      {kImgCacheBrowse, 24101},    {kImgCacheSizeLabel, 15633}, {kImgPreLabel, 15789},
      {kImgPreNone, 15960},        {kImgPostLabel, 15797},    {kImgPostNone, 15961},
      {kImgServerCmd, 16326},      {kImgWaitLabel, 15399},    {kImgMinWaitLabel, 15807},
      {kImgRetriesLabel, 15398}};
  for (auto [id, msg] : captions) prefsSetCaption(*this, id, msg);
  const DGuiData& m = *model_;
  // Kept apart from the lists: before 5.2 these have two entries, so a stored 2 shows as no
  // selection, yet storeValues writes the 2 back unless the user chooses an entry.
  providerImage_ = static_cast<int>(m.SNAPSHOTPROVIDERIMAGE.value());
  providerFs_ = static_cast<int>(m.SNAPSHOTPROVIDERFS.value());
  prefsFillList(*this, kImgGapUnit, {15493, 15494, 15495});
  for (int id : {kImgImageProvider, kImgFsProvider}) {
    if (version52())
      prefsFillList(*this, id, {24513, 24512, 24511});
    else
      prefsFillList(*this, id, {24513, 24512});
  }
  const int entries = version52() ? 3 : 2;
  prefsSetCurSel(*this, kImgImageProvider, providerImage_ >= 0 && providerImage_ < entries ? providerImage_ : -1);
  prefsSetCurSel(*this, kImgFsProvider, providerFs_ >= 0 && providerFs_ < entries ? providerFs_ : -1);
  prefsFillList(*this, kImgWaitUnit, {15496, 15498});
  prefsFillList(*this, kImgMinWaitUnit, {15496, 15498});
  // The model holds kilobytes and a unit of 1, 2 or 3 for list entries 0, 1 and 2: 5242880 with
  // unit 3 shows as 5, and 2048 with unit 2 shows as 2.
  const unsigned long gap = m.IMAGEGAPSIZE.value();
  prefsSetText(*this, kImgGap,
               gap == 0 ? u"0" : number(m.imageGapUnit == 2 ? gap >> 10 : m.imageGapUnit == 3 ? gap >> 20 : gap));
  prefsSetCurSel(*this, kImgGapUnit, m.imageGapUnit == 2 ? 1 : m.imageGapUnit == 3 ? 2 : 0);
  prefsSetText(*this, kImgCacheSize, m.SNAPSHOTCACHESIZE.valueText().wideStr());
  prefsSetText(*this, kImgCacheLoc, m.SNAPSHOTCACHELOCATION.text().wideStr());
  if (host::ui::Control* spin = control(kImgCacheSizeSpin)) {
    spin->setRange(1, 100);
    spin->setValue(static_cast<int>(m.SNAPSHOTCACHESIZE.value()));
  }
  // A command present in the model wins over the flag, so its field is not greyed.
  prefsSetCheck(*this, kImgPreNone, m.snapshotPreEmpty != 0 && m.PRESNAPSHOTCMD.isEmpty());
  prefsSetCheck(*this, kImgPostNone, m.snapshotPostEmpty != 0 && m.POSTSNAPSHOTCMD.isEmpty());
  prefsSetText(*this, kImgPre, m.PRESNAPSHOTCMD.text().wideStr());
  prefsSetText(*this, kImgPost, m.POSTSNAPSHOTCMD.text().wideStr());
  prefsSetCheck(*this, kImgServerCmd, m.SRVPREPOSTSNAPDISABLED.value() == 1);
  // The value itself is in milliseconds; unit 4 shows it in seconds and unit 5 as it is, so 3000
  // becomes 3 or stays 3000. Another unit shows 0.
  auto waitText = [](unsigned long v, int unit) {
    return v == 0 ? std::u16string(u"0") : number(unit == 4 ? v / 1000 : unit == 5 ? v : 0);
  };
  prefsSetText(*this, kImgWait, waitText(m.SNAPSHOTFSIDLEWAIT_WAIT.value(), m.idleWaitUnit));
  prefsSetCurSel(*this, kImgWaitUnit, m.idleWaitUnit == 5 ? 1 : 0);
  if (m.idleWaitMinSet != 0) {
    prefsSetText(*this, kImgMinWait, waitText(m.SNAPSHOTFSIDLEWAIT_MIN.value(), m.idleWaitMinUnit));
    prefsSetCurSel(*this, kImgMinWaitUnit, m.idleWaitMinUnit == 5 ? 1 : 0);
  } else {
    // No entry is chosen while there is no minimum; checkWaits and storeValues take that as
    // seconds, since they look only for entry 1.
    prefsSetCurSel(*this, kImgMinWaitUnit, -1);
  }
  prefsSetText(*this, kImgRetries, m.SNAPSHOTFSIDLERETRIES.valueText().wideStr());
  if (host::ui::Control* spin = control(kImgRetriesSpin)) {
    spin->setRange(0, 99);
    spin->setValue(static_cast<int>(m.SNAPSHOTFSIDLERETRIES.value()));
  }
  // Read back once all fields are filled, so that there is a text or entry to return to before the
  // first edit.
  for (int id : {kImgGap, kImgCacheLoc, kImgCacheSize, kImgRetries, kImgWait, kImgMinWait})
    good_[id] = prefsFieldText(*this, id);
  for (int id : {kImgGapUnit, kImgWaitUnit, kImgMinWaitUnit}) goodUnit_[id] = prefsCurSel(*this, id);
  // Reset after the fills, since a change notice from one of them would set it; setModified comes
  // last for the same reason.
  lastEdited_ = 0;
  applyCommandRules();
  prefsEnable(*this, {kImgServerCmd}, m.SRVPREPOSTSNAPDISABLED.isEditable());
  setModified(false);
}

// Only greys the command field; a text left in it is dropped by storeValues while the box is
// checked.
void DPrefsImageSnapshotPage::applyCommandRules() {
  prefsEnable(*this, {kImgPreLabel, kImgPre}, !prefsIsChecked(*this, kImgPreNone));
  prefsEnable(*this, {kImgPostLabel, kImgPost}, !prefsIsChecked(*this, kImgPostNone));
}

// minimum tells which field is judged: an empty minimum then passes at once, even if the wait is
// unreadable. Otherwise each number may be at most 999 in its own unit, and the two are compared
// in milliseconds: a wait of 500 milliseconds fails against a minimum of 1 second, while 1 second
// passes against 999 milliseconds.
bool DPrefsImageSnapshotPage::checkWaits(bool minimum) {
  const std::u16string waitText = prefsFieldText(*this, kImgWait);
  const std::u16string minText = prefsFieldText(*this, kImgMinWait);
  uint64_t wait = 0, min = 0;
  if (minimum && minText.empty()) return true;
  if (!prefsReadUInt(waitText, &wait) || wait > 999) return false;
  if (minText.empty()) return true;
  if (!prefsReadUInt(minText, &min) || min > 999) return false;
  const uint64_t waitMs = wait * (prefsCurSel(*this, kImgWaitUnit) == 1 ? 1 : 1000);
  const uint64_t minMs = min * (prefsCurSel(*this, kImgMinWaitUnit) == 1 ? 1 : 1000);
  return waitMs >= minMs;
}

bool DPrefsImageSnapshotPage::checkItem(int id, bool message) {
  const std::u16string text = prefsFieldText(*this, id);
  switch (id) {
    case kImgGap: {
      if (!prefsUIntRange(0, UINT32_MAX, message)(text)) return false;
      const int unit = prefsCurSel(*this, kImgGapUnit);
      // The range check above keeps the product well within 64 bits. With entry 2, 4095 passes,
      // while 4096 gives 4294967296, one above the limit, and fails.
      const uint64_t kb = readNumber(text) * (unit == 1 ? 1024ull : unit == 2 ? 1048576ull : 1ull);
      return kb <= kMaxKilobytes;
    }
    case kImgCacheLoc:
      return text.empty() || prefsValidateDrivePath(text);
    case kImgCacheSize:
      return prefsIntRange(1, 100)(text);
    case kImgRetries:
      return prefsIntRange(0, 99)(text);
    case kImgWait:
    case kImgMinWait:
      if (checkWaits(id == kImgMinWait)) return true;
      if (message) prefsShowRangeError();
      return false;
    // lastEdited_ may also hold a command, a check box or a provider list, which have nothing to
    // check.
    default:
      return true;
  }
}

// Returns false in every case, so that a caller can pass the refusal on as its own result. The
// fields that checkItem can fail get their good_ text in initPage, so there is one to restore.
bool DPrefsImageSnapshotPage::refuse(int id, bool rangeMessage) {
  (void)rangeMessage;
  prefsSetText(*this, id, good_[id]);
  if (auto* s = dynamic_cast<DPreferencesDialog*>(sheet())) s->activatePage(this);
  if (host::ui::Control* c = control(id)) {
    c->setFocus();
    c->setSel(0, -1);
  }
  return false;
}

bool DPrefsImageSnapshotPage::onKillActive() {
  // Cleared first: if the field loses the focus as the page goes, onCommand skips that one check
  // and sets the flag again.
  setCheckOnLeaving(false);
  const int id = lastEdited_;
  if (id == 0 || checkItem(id, true)) {
    if (id != 0) good_[id] = prefsFieldText(*this, id);
    return true;
  }
  return refuse(id, true);
}

// The wait is checked before the minimum, so when the two do not fit together it is the wait that
// is put back.
bool DPrefsImageSnapshotPage::onApply() {
  // OK stores what the fields hold: each is checked first, so that none
  // goes out of its range without the user being told.
  for (int id : {kImgGap, kImgCacheLoc, kImgCacheSize, kImgRetries, kImgWait, kImgMinWait})
    if (!checkItem(id, true)) return refuse(id, true);
  const bool done = DPrefsPage::onApply();
  setCheckOnLeaving(false);
  return done;
}

bool DPrefsImageSnapshotPage::onCommand(int id, int code) {
  switch (id) {
    case kImgGap:
    case kImgCacheLoc:
    case kImgCacheSize:
    case kImgRetries:
    case kImgWait:
    case kImgMinWait:
      if (code == host::ui::kEnChange) {
        setModified(true);
        lastEdited_ = id;
        setCheckOnLeaving(true);
      } else if (code == host::ui::kEnKillFocus) {
        // The field is dealt with here, so onKillActive has nothing left to check unless another
        // edit follows.
        lastEdited_ = 0;
        if (!checkOnLeaving()) {
          setCheckOnLeaving(true);
        } else if (checkItem(id, true)) {
          good_[id] = prefsFieldText(*this, id);
        } else {
          refuse(id, true);
        }
      }
      return true;
    case kImgPre:
    case kImgPost:
      if (code == host::ui::kEnChange) {
        setModified(true);
        lastEdited_ = id;
        setCheckOnLeaving(true);
      }
      return true;
    case kImgPreNone:
    case kImgPostNone:
    case kImgServerCmd:
      setModified(true);
      lastEdited_ = id;
      setCheckOnLeaving(true);
      applyCommandRules();
      return true;
    case kImgGapUnit:
      if (code == host::ui::kCbnSelChange) {
        setModified(true);
        // Recorded as an edit of the gap, because the limit is on number and unit together: 5000
        // passes with entry 0 but comes to 5242880000 with entry 2, and is refused when the page
        // is left.
        lastEdited_ = kImgGap;
        setCheckOnLeaving(true);
      }
      return true;
    case kImgImageProvider:
    case kImgFsProvider:
      if (code == host::ui::kCbnSelChange) {
        setModified(true);
        lastEdited_ = id;
        setCheckOnLeaving(true);
        (id == kImgImageProvider ? providerImage_ : providerFs_) = prefsCurSel(*this, id);
      }
      return true;
    case kImgWaitUnit:
    case kImgMinWaitUnit:
      if (code == host::ui::kCbnSelChange) {
        setModified(true);
        const bool minimum = id == kImgMinWaitUnit;
        lastEdited_ = minimum ? kImgMinWait : kImgWait;
        setCheckOnLeaving(true);
        // A new unit is judged at once, unlike the gap's. A wait of 5 and a minimum of 3, both in
        // seconds, fail when the wait turns to milliseconds, 5 against 3000; the list then returns
        // to its last good entry before the message shows.
        if (checkWaits(minimum)) {
          goodUnit_[id] = prefsCurSel(*this, id);
        } else {
          prefsSetCurSel(*this, id, goodUnit_[id]);
          if (auto* s = dynamic_cast<DPreferencesDialog*>(sheet())) s->activatePage(this);
          if (host::ui::Control* c = control(id)) c->setFocus();
          prefsShowRangeError();
        }
      }
      return true;
    case kImgCacheBrowse:
      if (code == host::ui::kBnClicked) {
        std::u16string chosen;
        if (host::ui::folderDialog(prefsText(24101), &chosen)) prefsSetText(*this, kImgCacheLoc, prefsClientPath(chosen));
      }
      return true;
    case kImgCacheSizeSpin:
    case kImgRetriesSpin:
      if (code == host::ui::kEnChange) {
        if (host::ui::Control* spin = control(id))
          prefsSetText(*this, id == kImgCacheSizeSpin ? kImgCacheSize : kImgRetries,
                       DString::valueOf(static_cast<long>(spin->value())).wideStr());
        setModified(true);
      }
      return true;
    default:
      return DPrefsPage::onCommand(id, code);
  }
}

void DPrefsImageSnapshotPage::storeValues() {
  DGuiData& m = *model_;
  m.snapshotPreEmpty = prefsIsChecked(*this, kImgPreNone) ? 1 : 0;
  m.snapshotPostEmpty = prefsIsChecked(*this, kImgPostNone) ? 1 : 0;
  std::u16string gapText = prefsFieldText(*this, kImgGap);
  if (gapText.size() > 80) gapText.resize(80);
  const int unitEntry = prefsCurSel(*this, kImgGapUnit);
  uint64_t gap = readNumber(gapText);
  // Back to kilobytes: 3 with entry 2 stores 3145728 and unit 3. The cap comes before the cast, so
  // a larger product cannot wrap in a 32-bit unsigned long.
  if (gap != 0) gap *= unitEntry == 1 ? 1024ull : unitEntry == 2 ? 1048576ull : 1ull;
  m.IMAGEGAPSIZE = static_cast<unsigned long>(gap > kMaxKilobytes ? kMaxKilobytes : gap);
  m.imageGapUnit = unitEntry == 1 ? 2 : unitEntry == 2 ? 3 : 1;
  m.SNAPSHOTPROVIDERIMAGE = static_cast<optSnapshotProvider_e>(providerImage_);
  m.SNAPSHOTPROVIDERFS = static_cast<optSnapshotProvider_e>(providerFs_);
  m.SNAPSHOTCACHESIZE = static_cast<long>(static_cast<int32_t>(prefsParseUnsigned(prefsFieldText(*this, kImgCacheSize))));
  m.SNAPSHOTCACHELOCATION = prefsFieldText(*this, kImgCacheLoc).c_str();
  m.SNAPSHOTCACHELOCATION.quoteIfBlank();
  for (bool pre : {true, false}) {
    DOptString& cmd = pre ? m.PRESNAPSHOTCMD : m.POSTSNAPSHOTCMD;
    if ((pre ? m.snapshotPreEmpty : m.snapshotPostEmpty) != 0) {
      cmd = u"";
    } else {
      cmd = prefsFieldText(*this, pre ? kImgPre : kImgPost).c_str();
      prefsQuoteCommand(&cmd);
    }
  }
  m.SRVPREPOSTSNAPDISABLED = prefsIsChecked(*this, kImgServerCmd) ? 1 : 0;
  uint64_t wait = readNumber(prefsFieldText(*this, kImgWait));
  const bool waitSeconds = prefsCurSel(*this, kImgWaitUnit) != 1;
  // 5 in seconds stores 5000 with unit 4; 250 in milliseconds stores 250 with unit 5.
  if (wait != 0 && waitSeconds) wait *= 1000;
  m.SNAPSHOTFSIDLEWAIT_WAIT = static_cast<unsigned long>(wait);
  m.idleWaitUnit = waitSeconds ? 4 : 5;
  const std::u16string minText = prefsFieldText(*this, kImgMinWait);
  const bool minSeconds = prefsCurSel(*this, kImgMinWaitUnit) != 1;
  // An empty field and a typed 0 both store 0; idleWaitMinSet keeps them apart, so that initPage
  // gives the empty one no unit entry.
  if (minText.empty()) {
    m.SNAPSHOTFSIDLEWAIT_MIN = 0ul;
    m.idleWaitMinSet = 0;
  } else {
    uint64_t min = readNumber(minText);
    if (min != 0 && minSeconds) min *= 1000;
    m.SNAPSHOTFSIDLEWAIT_MIN = static_cast<unsigned long>(min);
    m.idleWaitMinSet = 1;
  }
  m.idleWaitMinUnit = minSeconds ? 4 : 5;
  m.SNAPSHOTFSIDLERETRIES = static_cast<unsigned long>(readNumber(prefsFieldText(*this, kImgRetries)));
}
