/*
 * Shows the model's tracing options and the registry's crash dump directory, and writes both back.
 * initPage fills the controls through load, then greys them by applyTraceRule; after that
 * onCommand leads notices to the enabling rules, the size checks or the browse dialogs. Edits
 * reach the model and the registry value only in storeValues. load, adjustSizes and compareSizes
 * share the adjusting_ flag, so that texts the page sets itself do not come back as user edits.
 * Leaving the page with tracing checked needs a trace file that can be opened for appending.
 */
#include "gui/prefs/pages/diagnostic_page.h"

#include <memory>
#include <string>

#include "common/nls/msg_box.h"
#include "gui/prefs/prefs_field_check.h"
#include "gui/prefs/prefs_resource_ids.h"
#include "gui/prefs/prefs_sheet.h"
#include "host/file_system.h"
#include "host/registry.h"
#include "host/ui/common_dialogs.h"
#include "host/utf.h"
#include "host/volumes.h"

using namespace prefsres;

namespace {

constexpr unsigned kTitle = 24030;
constexpr unsigned kMsgTraceLabel = 24031;
constexpr unsigned kMsgTrace = 24032;
constexpr unsigned kMsgFile = 24033;
constexpr unsigned kMsgBrowse = 24101;
constexpr unsigned kMsgFlags = 24034;
constexpr unsigned kMsgMaxOn = 24029;
constexpr unsigned kMsgMax = 24037;
constexpr unsigned kMsgSegOn = 24038;
constexpr unsigned kMsgSeg = 24039;
constexpr unsigned kMsgDump = 24053;
constexpr unsigned kMsgDumpNote = 24114;
constexpr unsigned kMsgOutOfRange = 11651;
constexpr unsigned kMsgSegAboveMax = 1460;
constexpr unsigned kMsgFileTitle = 15297;
constexpr unsigned kMsgFolderTitle = 7665;
constexpr unsigned kMsgCannotAppend = 9100;
constexpr unsigned kMsgSourceLine = 9999;
constexpr unsigned kMsgRegistryFailed = 1991;

constexpr char16_t kKey[] = u"SOFTWARE\\OZI\\QELM\\CurrentVersion";
constexpr char16_t kValue[] = u"ClientCrashDumpDir";
constexpr size_t kDumpChars = 248;
constexpr size_t kTraceFileChars = 16894;
constexpr uint64_t kSegMax = 1000;
constexpr uint64_t kMaxMax = 4294967295u;

// A registry failure: the text (with the system error) to the error log
// through message 9999, then message 1991 logged and shown.
void reportRegistry(const std::string& text, int line) {
  prefsIssue(kMsgSourceLine, "diagnostic_page.cpp", line, text.c_str());
  prefsBox(QS_BOX_ERROR, prefsIssue(kMsgRegistryFailed, kKey, kValue));
}

std::string withRc(const char* format, uint32_t rc) {
  char buf[200];
  std::snprintf(buf, sizeof buf, format, static_cast<long>(rc));
  return buf;
}

// The text as the size fields read it: digits after leading blanks; -1
// without any, and at most 20 of them.
int64_t sizeOf(const std::u16string& text, bool* empty) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9' && digits < 20; ++i, ++digits) {
    const uint64_t next = v * 10 + static_cast<uint64_t>(text[i] - u'0');
    v = next < v ? UINT64_MAX : next;
  }
  *empty = text.empty();
  // A text without digits gives 0, and empty is set only for a text of no characters: a single
  // blank gives 0 with empty false. The cap at INT64_MAX keeps the result from turning negative,
  // which matters because the callers cast it back to unsigned.
  return digits == 0 ? 0 : static_cast<int64_t>(v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : v);
}

// Tests the name by really opening it with the create flag, so a file that does not exist yet can
// pass too. An empty name, or one that cannot be turned into a Linux path, fails.
bool canAppend(const std::u16string& name) {
  std::string path;
  if (name.empty() || host::clientPathToLinux(name, &path) != 0) return false;
  std::unique_ptr<host::File> f;
  return host::fileSystem().open(path, host::kOpenWrite | host::kOpenCreate | host::kOpenAppend, 0600, &f) == 0;
}

}  // namespace

DPrefsDiagnosticPage::DPrefsDiagnosticPage(DGuiData* model) : DPrefsPage(kDiagnosticsPage, model, kTitle) {
  for (int id : {kDiaFlags, kDiaFile, kDiaTrace, kDiaFileBrowse, kDiaMaxOn, kDiaSegOn, kDiaMax, kDiaSeg, kDiaDump,
                 kDiaDumpBrowse})
    setHelpId(id, helpTopic(id));
  // Read once, before storeValues can change the model: tracingUsable needs the state the page
  // started with.
  traceOnLoaded_ = model->traceOn != 0;
}

void DPrefsDiagnosticPage::initPage() {
  prefsSetCaption(*this, kDiaTraceLabel, kMsgTraceLabel);
  prefsSetCaption(*this, kDiaTrace, kMsgTrace);
  prefsSetCaption(*this, kDiaFileLabel, kMsgFile);
  prefsSetCaption(*this, kDiaFileBrowse, kMsgBrowse);
  prefsSetCaption(*this, kDiaFlagsLabel, kMsgFlags);
  prefsSetCaption(*this, kDiaMaxOn, kMsgMaxOn);
  prefsSetCaption(*this, kDiaMaxLabel, kMsgMax);
  prefsSetCaption(*this, kDiaSegOn, kMsgSegOn);
  prefsSetCaption(*this, kDiaSegLabel, kMsgSeg);
  prefsSetCaption(*this, kDiaDumpLabel, kMsgDump);
  prefsSetCaption(*this, kDiaDumpNote, kMsgDumpNote);
  prefsSetCaption(*this, kDiaDumpBrowse, kMsgBrowse);
  // load must come first, because the rule reads the check boxes it sets.
  load();
  applyTraceRule();
}

void DPrefsDiagnosticPage::load() {
  const DGuiData& m = *model_;
  adjusting_ = true;  // the texts set here are no user's edits
  prefsSetCheck(*this, kDiaTrace, m.traceOn == 1);
  prefsSetText(*this, kDiaFile, m.TRACEFILE.text().wideStr());
  prefsSetText(*this, kDiaFlags, m.TRACEFLAGS.text().wideStr());
  prefsSetCheck(*this, kDiaMaxOn, m.traceMaxOn == 1);
  prefsSetText(*this, kDiaMax, m.TRACEMAX.valueText().wideStr());
  prefsSetCheck(*this, kDiaSegOn, m.traceSegOn == 1);
  prefsSetText(*this, kDiaSeg, m.TRACESEGSIZE.valueText().wideStr());
  if (host::ui::Control* c = control(kDiaFlags)) c->setLimitText(255);
  // The name to fall back to when a later one cannot be opened; it is taken as loaded, without a
  // test.
  goodTraceFile_ = prefsFieldText(*this, kDiaFile);
  loadDumpDirectory();
  // Cleared here and not in loadDumpDirectory, which may return early; left set, it would silence
  // field edits and the size checks.
  adjusting_ = false;
  setModified(false);
}

void DPrefsDiagnosticPage::loadDumpDirectory() {
  host::Registry& reg = host::registry();
  // Creating the key first lets the read further down find it where it was absent; the second open
  // then tests for write access. Both variables hold return codes, so 0 in writable means that the
  // key can be written.
  const uint32_t probe = reg.createKey(host::RegHive::LocalMachine, kKey);
  uint32_t writable = probe == 0 ? reg.openKey(host::RegHive::LocalMachine, kKey, true) : probe;
  if (writable != 0) {
    prefsEnable(*this, {kDiaDumpBrowse}, false);
    // Win32 code 5, access denied, only greys the button; any other failure is reported as well.
    if (writable != 5) reportRegistry(withRc("RegCreateKeyEx() failed, Win32 RC = %ld.", writable), __LINE__);
  }
  dumpDirLoaded_.clear();
  dumpDirIgnored_ = false;
  const uint32_t open = reg.openKey(host::RegHive::LocalMachine, kKey, false);
  if (open != 0) {
    reportRegistry(withRc("RegOpenKeyEx() failed, Win32 RC = %ld.", open), __LINE__);
    return;
  }
  if (host::ui::Control* c = control(kDiaDump)) c->setLimitText(static_cast<int>(kDumpChars));
  prefsSetText(*this, kDiaDump, u"");
  host::RegValue value;
  const uint32_t rc = reg.getValue(host::RegHive::LocalMachine, kKey, kValue, &value);
  if (rc == 0 && value.type == host::kRegSz) {
    std::u16string dir = host::regDecodeString(value);
    if (dir.size() > kDumpChars) dir.resize(kDumpChars);
    // The cut text is kept, not the full one: a value of 300 characters shows as 248 and, left
    // alone, compares equal in storeDumpDirectory, so the registry keeps all 300.
    dumpDirLoaded_ = dir;
    prefsSetText(*this, kDiaDump, dir);
  } else if (rc == 0) {
    dumpDirIgnored_ = true;
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "The current registry setting for the crash dump directory\nlocation is type %lu (not REG_SZ). It "
                  "will be ignored.",
                  static_cast<unsigned long>(value.type));
    reportRegistry(buf, __LINE__);
  } else if (rc != 2) {
    // Code 2, not found, is left out: without the value the field simply stays empty.
    reportRegistry(withRc("RegQueryValueEx() failed, Win32 RC = %ld.", rc), __LINE__);
  }
}

// A trace that was on at the start keeps the controls usable even when an option is not editable,
// so that it can still be turned off.
bool DPrefsDiagnosticPage::tracingUsable() const {
  return (model_->TRACEFILE.isEditable() && model_->TRACEFLAGS.isEditable()) || traceOnLoaded_;
}

// Each size field depends on two boxes: with tracing and the maximum checked but segments not, the
// maximum can be typed and the segment size is greyed.
void DPrefsDiagnosticPage::applyTraceRule() {
  const bool usable = tracingUsable();
  const bool on = usable && prefsIsChecked(*this, kDiaTrace);
  prefsEnable(*this, {kDiaTraceLabel, kDiaTrace}, usable);
  prefsEnable(*this, {kDiaFileLabel, kDiaFile, kDiaFileBrowse, kDiaFlagsLabel, kDiaFlags, kDiaMaxOn, kDiaSegOn}, on);
  prefsEnable(*this, {kDiaMaxLabel, kDiaMax}, prefsIsChecked(*this, kDiaTrace) && prefsIsChecked(*this, kDiaMaxOn));
  prefsEnable(*this, {kDiaSegLabel, kDiaSeg}, prefsIsChecked(*this, kDiaTrace) && prefsIsChecked(*this, kDiaSegOn));
}

// The trace box is not read here: applyTraceRule leaves the maximum box enabled only while tracing
// is checked, so a click on it comes only then.
void DPrefsDiagnosticPage::applyMaxRule() {
  prefsEnable(*this, {kDiaMaxLabel, kDiaMax}, tracingUsable() && prefsIsChecked(*this, kDiaMaxOn));
}

void DPrefsDiagnosticPage::applySegRule() {
  prefsEnable(*this, {kDiaSegLabel, kDiaSeg}, tracingUsable() && prefsIsChecked(*this, kDiaSegOn));
}

void DPrefsDiagnosticPage::focusSelect(int id) {
  if (host::ui::Control* c = control(id)) {
    c->setFocus();
    c->setSel(0, -1);
  }
}

// Runs at each change of either size field and checks both. The maximum goes first, because it can
// switch segments on, and the segment step then reads the text just set.
void DPrefsDiagnosticPage::adjustSizes() {
  // The texts set here are changes too; they are not adjusted again.
  if (adjusting_) return;
  adjusting_ = true;
  bool empty = false;
  if (prefsIsChecked(*this, kDiaMaxOn)) {
    const std::u16string text = prefsFieldText(*this, kDiaMax);
    const int64_t max = sizeOf(text, &empty);
    // max keeps the number as typed after the text is put back, so 5000000000 becomes 4294967295
    // in the field and still goes through the segment step below.
    if (static_cast<uint64_t>(max) > kMaxMax) {
      const std::u16string caption = prefsText(kMsgMax);
      prefsBox(QS_BOX_ERROR, prefsIssue(kMsgOutOfRange, caption.c_str(), 1u, static_cast<unsigned>(kMaxMax)));
      prefsSetText(*this, kDiaMax, u"4294967295");
      focusSelect(kDiaMax);
    }
    if (static_cast<uint64_t>(max) > kSegMax && !prefsIsChecked(*this, kDiaSegOn)) {
      prefsSetCheck(*this, kDiaSegOn, true);
      applySegRule();
      prefsSetText(*this, kDiaSeg, u"1000");
    }
    if (empty) {
      // The zero is selected, so the next digit typed replaces it instead of following it.
      prefsSetText(*this, kDiaMax, u"0");
      focusSelect(kDiaMax);
    }
  }
  if (prefsIsChecked(*this, kDiaSegOn)) {
    const int64_t seg = sizeOf(prefsFieldText(*this, kDiaSeg), &empty);
    if (static_cast<uint64_t>(seg) > kSegMax) {
      const std::u16string caption = prefsText(kMsgSeg);
      prefsBox(QS_BOX_ERROR, prefsIssue(kMsgOutOfRange, caption.c_str(), 1u, static_cast<unsigned>(kSegMax)));
      prefsSetText(*this, kDiaSeg, u"1000");
      focusSelect(kDiaSeg);
    } else if (empty) {
      prefsSetText(*this, kDiaSeg, u"0");
      focusSelect(kDiaSeg);
    }
  }
  adjusting_ = false;
}

// Runs as a size field loses the focus. With a maximum of 200 and a segment of 500, the maximum is
// raised to 500; with 500 and 2000 the segment is above its own ceiling, so it comes down to 500
// instead.
void DPrefsDiagnosticPage::compareSizes() {
  if (!prefsIsChecked(*this, kDiaMaxOn) || !prefsIsChecked(*this, kDiaSegOn)) return;
  const std::u16string maxText = prefsFieldText(*this, kDiaMax);
  const std::u16string segText = prefsFieldText(*this, kDiaSeg);
  if (maxText.empty() || segText.empty()) return;
  bool empty = false;
  const int64_t max = sizeOf(maxText, &empty);
  const int64_t seg = sizeOf(segText, &empty);
  if (seg <= max) return;
  prefsBox(QS_BOX_ERROR, prefsIssue(kMsgSegAboveMax));
  // Keeps adjustSizes from running on the corrected text. The text is set before the focus moves,
  // so a comparison started by that move finds the two sizes equal.
  adjusting_ = true;
  if (static_cast<uint64_t>(seg) > kSegMax) {
    prefsSetText(*this, kDiaSeg, maxText);
    focusSelect(kDiaSeg);
  } else {
    prefsSetText(*this, kDiaMax, segText);
    focusSelect(kDiaMax);
  }
  adjusting_ = false;
}

void DPrefsDiagnosticPage::browseFile() {
  host::ui::FileDialogRequest request;
  request.open = true;
  // A name not yet on disk is accepted, since a trace file may be new.
  request.mustExist = false;
  request.title = prefsText(kMsgFileTitle);
  std::u16string chosen;
  if (!host::ui::fileDialog(request, &chosen)) return;
  prefsSetText(*this, kDiaFile, prefsClientPath(chosen));
}

void DPrefsDiagnosticPage::browseFolder() {
  std::u16string chosen;
  if (!host::ui::folderDialog(prefsText(kMsgFolderTitle), &chosen)) return;
  prefsSetText(*this, kDiaDump, prefsClientPath(chosen));
}

// Tests the trace file only while tracing is checked; an empty name then fails as well. A name
// that passes becomes the one to restore later; a failure puts back the last good one, brings this
// page up again and refuses to leave it.
bool DPrefsDiagnosticPage::onKillActive() {
  if (!prefsIsChecked(*this, kDiaTrace)) return true;
  std::u16string file = prefsFieldText(*this, kDiaFile);
  if (file.size() > kTraceFileChars) file.resize(kTraceFileChars);
  if (canAppend(file)) {
    goodTraceFile_ = file;
    return true;
  }
  const std::string narrow = host::toUtf8(file);
  prefsBox(QS_BOX_ERROR, prefsIssue(kMsgCannotAppend, narrow.c_str()));
  prefsSetText(*this, kDiaFile, goodTraceFile_);
  if (auto* s = dynamic_cast<DPreferencesDialog*>(sheet())) s->activatePage(this);
  focusSelect(kDiaFile);
  return false;
}

bool DPrefsDiagnosticPage::onCommand(int id, int code) {
  switch (id) {
    case kDiaFlags:
    case kDiaFile:
    case kDiaDump:
      if (code == host::ui::kEnChange && !adjusting_) setModified(true);
      return true;
    case kDiaTrace:
      applyTraceRule();
      setModified(true);
      return true;
    case kDiaMaxOn:
      applyMaxRule();
      setModified(true);
      return true;
    case kDiaSegOn:
      applySegRule();
      setModified(true);
      return true;
    case kDiaMax:
    case kDiaSeg:
      // Bounds are checked at every change, but the comparison waits until the field is left: on
      // the way to 500 the maximum is 5 for a moment, which is below a segment of 100.
      if (code == host::ui::kEnChange) adjustSizes();
      if (code == host::ui::kEnKillFocus) compareSizes();
      return true;
    case kDiaFileBrowse:
      if (code == host::ui::kBnClicked) browseFile();
      return true;
    case kDiaDumpBrowse:
      if (code == host::ui::kBnClicked) browseFolder();
      return true;
    default:
      return DPrefsPage::onCommand(id, code);
  }
}

void DPrefsDiagnosticPage::storeValues() {
  DGuiData& m = *model_;
  // With tracing off the file and flags are emptied, while the size options keep the values they
  // had in the model.
  if (prefsIsChecked(*this, kDiaTrace)) {
    m.traceOn = 1;
    m.TRACEFILE = prefsFieldText(*this, kDiaFile).c_str();
    m.TRACEFILE.quoteIfBlank();
    m.TRACEFLAGS = prefsFieldText(*this, kDiaFlags).c_str();
    const bool maxOn = prefsIsChecked(*this, kDiaMaxOn);
    m.traceMaxOn = maxOn ? 1 : 0;
    m.TRACEMAX = maxOn ? static_cast<unsigned long>(prefsParseUnsigned(prefsFieldText(*this, kDiaMax))) : 0ul;
    const bool segOn = prefsIsChecked(*this, kDiaSegOn);
    m.traceSegOn = segOn ? 1 : 0;
    m.TRACESEGSIZE = segOn ? static_cast<unsigned long>(prefsParseUnsigned(prefsFieldText(*this, kDiaSeg))) : 0ul;
  } else {
    m.traceOn = 0;
    m.TRACEFILE = u"";
    m.TRACEFLAGS = u"";
  }
  // Outside the trace branch, so the dump directory is stored whether tracing is on or not.
  storeDumpDirectory();
}

void DPrefsDiagnosticPage::storeDumpDirectory() {
  std::u16string dir = prefsFieldText(*this, kDiaDump);
  if (dir.size() > kDumpChars) dir.resize(kDumpChars);
  // A value of another type was ignored: the field replaces it even empty.
  if (!dumpDirIgnored_ && DString(dir.c_str()).compareToIgnoreCase(DString(dumpDirLoaded_.c_str())) == 0) return;
  host::Registry& reg = host::registry();
  uint32_t rc = reg.createKey(host::RegHive::LocalMachine, kKey);
  if (rc == 0) rc = reg.openKey(host::RegHive::LocalMachine, kKey, true);
  if (rc != 0) {
    reportRegistry(withRc("RegCreateKeyEx() failed, Win32 RC = %ld.\nThe crash dump save location cannot be set.", rc),
                   __LINE__);
    return;
  }
  rc = reg.setValue(host::RegHive::LocalMachine, kKey, kValue, host::regStringValue(dir));
  // Each failure returns with dumpDirLoaded_ as it was, so the next store sees the change again
  // and retries.
  if (rc != 0) {
    reportRegistry(withRc("RegSetValueEx() failed, Win32 RC = %ld.The crash dump save location was not set.", rc),
                   __LINE__);
    return;
  }
  // A second store (Apply, then OK) compares with what is there now.
  dumpDirLoaded_ = dir;
  dumpDirIgnored_ = false;
}
