/*
 * Seven preference pages that edit options of one DGuiData model. For each page, initPage() copies
 * captions and model values into the controls and ends by clearing the modified mark; onCommand()
 * keeps radio groups and dependent controls consistent and marks the page modified; storeValues()
 * carries the choices back to the model. The regional page keeps its choices in members between
 * these steps, while the others read their controls again. The command line and web client pages
 * also register number checks in checks_, which run as a field loses focus or the page is left.
 */
#include "gui/prefs/pages/option_pages.h"

#include "common/nls/language.h"
#include "gui/prefs/prefs_resource_ids.h"

using namespace prefsres;

namespace {

// Checks one radio button of a group and clears the others.
void chooseIn(host::ui::Window& w, std::initializer_list<int> group, int chosen) {
  // An id outside the group leaves every button of it clear, so callers pass a member of the
  // group.
  for (int id : group) prefsSetCheck(w, id, id == chosen);
}

// Parses the field as unsigned, cuts the result to 32 bits and reads those as signed: "32767"
// stays 32767, while a parsed 4294967295 would come out as -1.
long signedOf(host::ui::Window& w, int id) {
  return static_cast<long>(static_cast<int32_t>(prefsParseUnsigned(prefsFieldText(w, id))));
}

}  // namespace

// The Restore page.

DPrefsRestorePage::DPrefsRestorePage(DGuiData* model) : DPrefsPage(kRestorePage, model, 15432) {
  for (int id : {kResPrompt, kResNo, kResYes, kResAll}) setHelpId(id, helpTopic(id));
}

// REPLACE and replaceAll are separate values, so the Yes button and the All box can be checked
// together. The checks are set before applyRule(), which reads the Yes button to decide about the
// All box.
void DPrefsRestorePage::initPage() {
  prefsSetCaption(*this, kResFrame, 15433);
  prefsSetCaption(*this, kResPrompt, 15434);
  prefsSetCaption(*this, kResNo, 15435);
  prefsSetCaption(*this, kResYes, 15436);
  prefsSetCaption(*this, kResAll, 15437);
  const int v = static_cast<int>(model_->REPLACE.value());
  prefsSetCheck(*this, kResPrompt, v == GUI_REPLACE_PROMPT);
  prefsSetCheck(*this, kResNo, v == GUI_REPLACE_NO);
  prefsSetCheck(*this, kResYes, v == GUI_REPLACE_YES);
  prefsSetCheck(*this, kResAll, model_->replaceAll == 1);
  applyRule();
  // Comes last, so that filling the controls does not leave the page marked as changed.
  setModified(false);
}

// The All box needs both an editable REPLACE and the Yes button. Whoever changes the buttons must
// call this afterwards; initPage() and onCommand() do.
void DPrefsRestorePage::applyRule() {
  const bool editable = model_->REPLACE.isEditable();
  prefsEnable(*this, {kResPrompt, kResNo, kResYes}, editable);
  prefsEnable(*this, {kResAll}, editable && prefsIsChecked(*this, kResYes));
}

bool DPrefsRestorePage::onCommand(int id, int code) {
  if (code != host::ui::kBnClicked) return DPrefsPage::onCommand(id, code);
  if (id == kResPrompt || id == kResNo || id == kResYes) {
    // The choice must be made before the rule runs. Going from No to Yes, applyRule() would
    // otherwise still see Yes clear and keep the All box disabled.
    chooseIn(*this, {kResPrompt, kResNo, kResYes}, id);
    applyRule();
    setModified(true);
    return true;
  }
  if (id == kResAll) {
    setModified(true);
    return true;
  }
  return DPrefsPage::onCommand(id, code);
}

// With none of the three buttons checked, REPLACE keeps its present value; initPage() leaves them
// all clear when the model holds some other value.
void DPrefsRestorePage::storeValues() {
  DGuiData& m = *model_;
  if (prefsIsChecked(*this, kResPrompt))
    m.REPLACE = GUI_REPLACE_PROMPT;
  else if (prefsIsChecked(*this, kResNo))
    m.REPLACE = GUI_REPLACE_NO;
  else if (prefsIsChecked(*this, kResYes))
    m.REPLACE = GUI_REPLACE_YES;
  m.replaceAll = prefsIsChecked(*this, kResAll) ? 1 : 0;
}

// The Authorization page.

DPrefsAuthorizationPage::DPrefsAuthorizationPage(DGuiData* model) : DPrefsPage(kAuthorizationPage, model, 24010) {
  for (int id : {kAutPrompt, kAutGenerate, kAutKeyPrompt, kAutKeySave, kAutKeyGenerate, kAutDes, kAutAes})
    setHelpId(id, helpTopic(id));
}

// Each group shows a numeric option by comparing it with the value of each button, so a value
// outside the listed ones leaves its group without a choice. applyRules() reads the generate
// button and therefore follows the checks.
void DPrefsAuthorizationPage::initPage() {
  prefsSetCaption(*this, kAutPasswordFrame, 24011);
  prefsSetCaption(*this, kAutPrompt, 24012);
  prefsSetCaption(*this, kAutGenerate, 24013);
  prefsSetCaption(*this, kAutGeneratedLabel, 24014);
  prefsSetCaption(*this, kAutKeyFrame, 24966);
  prefsSetCaption(*this, kAutKeyPrompt, 24964);
  prefsSetCaption(*this, kAutKeySave, 24965);
  prefsSetCaption(*this, kAutKeyGenerate, 25559);
  prefsSetCaption(*this, kAutTypeFrame, 10889);
  prefsSetCaption(*this, kAutDes, 10890);
  prefsSetCaption(*this, kAutAes, 10891);
  const DGuiData& m = *model_;
  prefsSetCheck(*this, kAutPrompt, m.PASSWORDACCESS.value() == 0);
  prefsSetCheck(*this, kAutGenerate, m.PASSWORDACCESS.value() == 1);
  prefsSetCheck(*this, kAutKeyPrompt, m.ENCRYPTKEY.value() == 0);
  prefsSetCheck(*this, kAutKeySave, m.ENCRYPTKEY.value() == 1);
  prefsSetCheck(*this, kAutKeyGenerate, m.ENCRYPTKEY.value() == 2);
  prefsSetCheck(*this, kAutDes, m.ENCRYPTIONTYPE.value() == 0);
  prefsSetCheck(*this, kAutAes, m.ENCRYPTIONTYPE.value() == 1);
  applyRules();
  setModified(false);
}

// Each group follows the editable state of its own option, so one option can be locked while the
// other two stay open. The generated password field depends on the generate button as well, which
// is why onCommand() calls this after every choice.
void DPrefsAuthorizationPage::applyRules() {
  const DGuiData& m = *model_;
  prefsEnable(*this, {kAutPasswordFrame, kAutPrompt, kAutGenerate}, m.PASSWORDACCESS.isEditable());
  // The field under generate shows no option; it goes with generate.
  if (m.PASSWORDACCESS.isEditable())
    prefsEnable(*this, {kAutGeneratedLabel, kAutGenerated}, prefsIsChecked(*this, kAutGenerate));
  prefsEnable(*this, {kAutKeyFrame, kAutKeyPrompt, kAutKeySave, kAutKeyGenerate}, m.ENCRYPTKEY.isEditable());
  prefsEnable(*this, {kAutTypeFrame, kAutDes, kAutAes}, m.ENCRYPTIONTYPE.isEditable());
}

bool DPrefsAuthorizationPage::onCommand(int id, int code) {
  // This is an edit field and sends no clicks, so it is handled before the filter below. Its other
  // notifications are consumed without effect.
  if (id == kAutGenerated) {
    if (code == host::ui::kEnChange) setModified(true);
    return true;
  }
  if (code != host::ui::kBnClicked) return DPrefsPage::onCommand(id, code);
  // Each case clears only the buttons of its own group; one list for all seven would wipe the
  // choices of the other two groups.
  switch (id) {
    case kAutPrompt:
    case kAutGenerate:
      chooseIn(*this, {kAutPrompt, kAutGenerate}, id);
      break;
    case kAutKeyPrompt:
    case kAutKeySave:
    case kAutKeyGenerate:
      chooseIn(*this, {kAutKeyPrompt, kAutKeySave, kAutKeyGenerate}, id);
      break;
    case kAutDes:
    case kAutAes:
      chooseIn(*this, {kAutDes, kAutAes}, id);
      break;
    default:
      return DPrefsPage::onCommand(id, code);
  }
  applyRules();
  setModified(true);
  return true;
}

// The last button of each group serves as the fallback and is not tested: with nothing checked,
// the values stored are 1, 2 and 1. A new button therefore needs its own test ahead of the
// fallback.
void DPrefsAuthorizationPage::storeValues() {
  DGuiData& m = *model_;
  m.PASSWORDACCESS = prefsIsChecked(*this, kAutPrompt) ? 0ul : 1ul;
  m.ENCRYPTKEY = prefsIsChecked(*this, kAutKeyPrompt) ? 0ul : prefsIsChecked(*this, kAutKeySave) ? 1ul : 2ul;
  m.ENCRYPTIONTYPE = prefsIsChecked(*this, kAutDes) ? 0ul : 1ul;
}

// The Command Line page.

DPrefsCmdLinePage::DPrefsCmdLinePage(DGuiData* model)
    : DPrefsPage(kCommandLinePage, model, 24024), checks_(*this, DPrefsFieldChecks::LostFocus::kKeepLastEdited) {
  // The same bounds, 1 and 80, are given to the spin control in initPage(); change them together.
  checks_.add(kClLines, prefsIntRange(1, 80));
  for (int id : {kClQuiet, kClScrollPrompt, kClLines}) setHelpId(id, helpTopic(id));
  setCheckOnLeaving(true);
}

void DPrefsCmdLinePage::initPage() {
  prefsSetCaption(*this, kClQuiet, 24025);
  prefsSetCaption(*this, kClScrollPrompt, 24026);
  prefsSetCaption(*this, kClLinesLabel, 24027);
  const DGuiData& m = *model_;
  prefsSetText(*this, kClLines, m.SCROLLLINES.valueText().wideStr());
  // The box is the reverse of the option: VERBOSE 1 shows it clear and any other value shows it
  // checked. storeValues() turns it round again, writing 0 for checked and 1 for clear.
  prefsSetCheck(*this, kClQuiet, m.VERBOSE.value() != 1);
  prefsSetCheck(*this, kClScrollPrompt, m.SCROLLPROMPT.value() == 1);
  if (host::ui::Control* spin = control(kClLinesSpin)) {
    spin->setRange(1, 80);
    spin->setValue(static_cast<int>(m.SCROLLLINES.value()));
  }
  // Two characters are enough for 80 but still admit 0 or 81 to 99, so the limit does not replace
  // the range check.
  if (host::ui::Control* c = control(kClLines)) c->setLimitText(2);
  // Follows the setting of the text, so that the checks start from the loaded value and not from
  // an empty field.
  checks_.settleAll();
  applyLinesRule();
  prefsEnable(*this, {kClScrollPrompt}, m.SCROLLPROMPT.isEditable());
  prefsEnable(*this, {kClQuiet}, m.VERBOSE.isEditable());
  setModified(false);
}

// The lines count only matters while the scroll prompt is on, so its label, field and spin control
// go with that box, provided SCROLLLINES may be edited at all.
void DPrefsCmdLinePage::applyLinesRule() {
  prefsEnable(*this, {kClLinesLabel, kClLines, kClLinesSpin},
              model_->SCROLLLINES.isEditable() && prefsIsChecked(*this, kClScrollPrompt));
}

bool DPrefsCmdLinePage::onKillActive() {
  // The lines are checked as the page is left, enabled or not.
  setCheckOnLeaving(false);
  // The result decides whether the page may be left. The flag is dropped first because this call
  // does the checking itself.
  return checks_.check(kClLines);
}

// The base class applies first, with the flag still as it was; only then is it cleared. The result
// of the base class is kept and passed on unchanged.
bool DPrefsCmdLinePage::onApply() {
  const bool done = DPrefsPage::onApply();
  setCheckOnLeaving(false);
  return done;
}

bool DPrefsCmdLinePage::onCommand(int id, int code) {
  switch (id) {
    case kClQuiet:
      setModified(true);
      return true;
    case kClScrollPrompt:
      applyLinesRule();
      setModified(true);
      return true;
    case kClLines:
      if (code == host::ui::kEnChange) setModified(true);
      // Both notifications are tested separately: a change only marks the page, and the check
      // waits until the focus goes, so that a half-typed number is not refused.
      if (code == host::ui::kEnKillFocus) checks_.lostFocus(kClLines);
      return true;
    case kClLinesSpin:
      if (code == host::ui::kEnChange) {
        // storeValues() reads the text field and never the spin control, so a step of the spin
        // must be written into the field or it would be lost.
        if (host::ui::Control* spin = control(kClLinesSpin))
          prefsSetText(*this, kClLines, DString::valueOf(static_cast<long>(spin->value())).wideStr());
        setModified(true);
      }
      return true;
    default:
      return DPrefsPage::onCommand(id, code);
  }
}

void DPrefsCmdLinePage::storeValues() {
  DGuiData& m = *model_;
  m.SCROLLLINES = signedOf(*this, kClLines);
  m.VERBOSE = prefsIsChecked(*this, kClQuiet) ? 0 : 1;
  m.SCROLLPROMPT = prefsIsChecked(*this, kClScrollPrompt) ? 1 : 0;
}

// The Web Client page.

DPrefsWebClientPage::DPrefsWebClientPage(DGuiData* model)
    : DPrefsPage(kWebClientPage, model, 24020), checks_(*this, DPrefsFieldChecks::LostFocus::kKeepLastEdited) {
  // The web client's HTTP port must lie in 1000 to 32767; the two web ports accept the same range
  // or a single zero.
  const PrefsCheck port = prefsIntRange(1000, 32767);
  // A web port of 0 leaves the choice to the client acceptor.
  const PrefsCheck webPort = [port](const std::u16string& text) {
    // Only the one-character text "0" passes by the first test; "00" goes on to the range check.
    // The lambda holds its own copy of port, since the registered check is used after this
    // constructor's locals are gone.
    return (text.size() == 1 && text[0] == u'0') || port(text);
  };
  checks_.add(kWebHttp, port);
  checks_.add(kWebFirst, webPort);
  checks_.add(kWebSecond, webPort);
  for (int id : {kWebHttp, kWebFirst, kWebSecond, kWebRevoke, kWebOnlyWeb, kWebOnlySchedule, kWebBoth})
    setHelpId(id, helpTopic(id));
  setCheckOnLeaving(true);
}

void DPrefsWebClientPage::initPage() {
  prefsSetCaption(*this, kWebHttpLabel, 24021);
  prefsSetCaption(*this, kWebPortsLabel, 24028);
  prefsSetCaption(*this, kWebRevoke, 24023);
  prefsSetCaption(*this, kWebServicesLabel, 24065);
  prefsSetCaption(*this, kWebOnlyWeb, 24066);
  prefsSetCaption(*this, kWebOnlySchedule, 24067);
  prefsSetCaption(*this, kWebBoth, 24068);
  const DGuiData& m = *model_;
  prefsSetText(*this, kWebHttp, m.HTTPPORT.valueText().wideStr());
  prefsSetText(*this, kWebFirst, m.WEBPORTS_FIRST.valueText().wideStr());
  prefsSetText(*this, kWebSecond, m.WEBPORTS_SECOND.valueText().wideStr());
  for (int id : {kWebHttp, kWebFirst, kWebSecond})
    if (host::ui::Control* c = control(id)) c->setLimitText(5);
  prefsSetCheck(*this, kWebRevoke, m.REVOKEREMOTEACCESS.value() == 1);
  // Two service flags become one choice of three: 1 and 1 give both, 0 and 1 give schedule only, 1
  // and 0 give web only. With 0 and 0 the web button is chosen too, so storing the page then
  // writes 1 and 0.
  const bool web = m.MANAGEDSERVICES_WEBCLIENT.value() != 0;
  const bool schedule = m.MANAGEDSERVICES_SCHEDULE.value() != 0;
  chooseIn(*this, {kWebOnlyWeb, kWebOnlySchedule, kWebBoth},
           web && schedule ? kWebBoth : schedule ? kWebOnlySchedule : kWebOnlyWeb);
  checks_.settleAll();
  prefsEnable(*this, {kWebHttpLabel, kWebHttp}, m.HTTPPORT.isEditable());
  prefsEnable(*this, {kWebPortsLabel, kWebFirst}, m.WEBPORTS_FIRST.isEditable());
  prefsEnable(*this, {kWebPortsLabel, kWebSecond}, m.WEBPORTS_SECOND.isEditable());
  prefsEnable(*this, {kWebRevoke}, m.REVOKEREMOTEACCESS.isEditable());
  prefsEnable(*this, {kWebBoth, kWebOnlyWeb, kWebOnlySchedule}, m.MANAGEDSERVICES_WEBCLIENT.isEditable());
  setModified(false);
}

bool DPrefsWebClientPage::onKillActive() { return checks_.leaving(true); }

bool DPrefsWebClientPage::onApply() {
  const bool done = DPrefsPage::onApply();
  setCheckOnLeaving(false);
  return done;
}

bool DPrefsWebClientPage::onCommand(int id, int code) {
  switch (id) {
    case kWebHttp:
    case kWebFirst:
    case kWebSecond:
      if (code == host::ui::kEnChange) {
        setModified(true);
        // onApply() switches the check on leaving off, so every edit has to switch it on again;
        // without this, a number changed after an apply would be left with the flag off.
        setCheckOnLeaving(true);
        checks_.changed(id);
      } else if (code == host::ui::kEnKillFocus) {
        checks_.lostFocus(id);
      }
      return true;
    case kWebRevoke:
      setModified(true);
      return true;
    case kWebOnlyWeb:
    case kWebOnlySchedule:
    case kWebBoth:
      // Only a click moves the choice, though other notifications of these buttons mark the page
      // as well.
      if (code == host::ui::kBnClicked) chooseIn(*this, {kWebOnlyWeb, kWebOnlySchedule, kWebBoth}, id);
      setModified(true);
      return true;
    default:
      return DPrefsPage::onCommand(id, code);
  }
}

void DPrefsWebClientPage::storeValues() {
  DGuiData& m = *model_;
  m.HTTPPORT = signedOf(*this, kWebHttp);
  m.WEBPORTS_FIRST = signedOf(*this, kWebFirst);
  m.WEBPORTS_SECOND = signedOf(*this, kWebSecond);
  m.REVOKEREMOTEACCESS = prefsIsChecked(*this, kWebRevoke) ? 1 : 0;
  // Undoes the mapping of initPage(): both writes 1 and 1, web only 1 and 0, schedule only 0 and
  // 1. The conditional applies to the whole "or" expression, not just to its right side.
  const bool both = prefsIsChecked(*this, kWebBoth);
  m.MANAGEDSERVICES_WEBCLIENT = both || prefsIsChecked(*this, kWebOnlyWeb) ? 1 : 0;
  m.MANAGEDSERVICES_SCHEDULE = both || prefsIsChecked(*this, kWebOnlySchedule) ? 1 : 0;
}

// The Regional Settings page.

DPrefsNlsPage::DPrefsNlsPage(DGuiData* model) : DPrefsPage(kRegionalPage, model, 15972) {
  for (int id : {kNlsLanguage, kNlsDate, kNlsTime, kNlsNumber}) setHelpId(id, helpTopic(id));
}

// The list position is used directly as the option's value, so the messages must stand in the
// order of the enumeration: a TIMEFORMAT of 2 selects the third entry, message 15991. Inserting an
// entry in the middle would shift the meaning of those after it.
void DPrefsNlsPage::initPage() {
  prefsSetCaption(*this, kNlsLanguageLabel, 15973);
  prefsSetCaption(*this, kNlsDateLabel, 15982);
  prefsSetCaption(*this, kNlsTimeLabel, 15988);
  prefsSetCaption(*this, kNlsNumberLabel, 15993);
  const DGuiData& m = *model_;
  language_ = m.LANGUAGE_CODE.text().wideStr();
  date_ = static_cast<int>(m.DATEFORMAT.value());
  time_ = static_cast<int>(m.TIMEFORMAT.value());
  number_ = static_cast<int>(m.NUMBERFORMAT.value());
  prefsFillList(*this, kNlsTime, {15989, 15990, 15991, 15992});
  prefsSetCurSel(*this, kNlsTime, time_);
  prefsFillList(*this, kNlsDate, {15983, 15984, 15985, 15986, 15987});
  prefsSetCurSel(*this, kNlsDate, date_);
  prefsFillList(*this, kNlsNumber, {15994, 15995, 15996, 15997, 15998, 15999});
  prefsSetCurSel(*this, kNlsNumber, number_);
  // abbrevs_ runs parallel to the language list: entry i of one belongs to entry i of the other.
  // Both are emptied before refilling, so a second initialization cannot put them out of step.
  abbrevs_.clear();
  if (host::ui::Control* list = control(kNlsLanguage)) {
    list->resetContent();
    PsLanguageEntry* entries = nullptr;
    const int count = psListLanguages(&entries);
    // When no abbreviation matches, the first language is shown, or nothing if the list is empty.
    // language_ keeps the model's code in that case, so storing without a new selection writes the
    // old code back.
    int chosen = count > 0 ? 0 : -1;
    for (int i = 0; i < count; ++i) {
      list->addString(entries[i].name);
      abbrevs_.push_back(entries[i].abbrev);
      if (DString(entries[i].abbrev).compareToIgnoreCase(DString(language_.c_str())) == 0) chosen = i;
    }
    // The entries are released only after the loop has put their abbreviations into abbrevs_ as
    // strings of their own; onCommand() relies on those copies later.
    psFreeLanguages(entries);
    list->setCurSel(chosen);
  }
  prefsEnable(*this, {kNlsTimeLabel, kNlsTime}, m.TIMEFORMAT.isEditable());
  prefsEnable(*this, {kNlsLanguageLabel, kNlsLanguage}, m.LANGUAGE_CODE.isEditable());
  prefsEnable(*this, {kNlsDateLabel, kNlsDate}, m.DATEFORMAT.isEditable());
  prefsEnable(*this, {kNlsNumberLabel, kNlsNumber}, m.NUMBERFORMAT.isEditable());
  setModified(false);
}

bool DPrefsNlsPage::onCommand(int id, int code) {
  if (code != host::ui::kCbnSelChange) return DPrefsPage::onCommand(id, code);
  // The selection is read once for whichever list sent the notification; an id that is not one of
  // the four goes on to the base class with no member touched.
  const int i = prefsCurSel(*this, id);
  switch (id) {
    case kNlsDate:
      date_ = i;
      break;
    case kNlsTime:
      time_ = i;
      break;
    case kNlsNumber:
      number_ = i;
      break;
    case kNlsLanguage:
      // Position -1, no selection, or one past the end leaves the language as it was, as there is
      // no abbreviation to take.
      if (i >= 0 && i < static_cast<int>(abbrevs_.size())) language_ = abbrevs_[static_cast<size_t>(i)];
      break;
    default:
      return DPrefsPage::onCommand(id, code);
  }
  setModified(true);
  return true;
}

// Writes the members and not the lists, so initPage() must have loaded them first. The casts turn
// list positions straight back into enumeration values.
void DPrefsNlsPage::storeValues() {
  DGuiData& m = *model_;
  m.LANGUAGE_CODE = language_.c_str();
  m.DATEFORMAT = static_cast<optNlsDate_e>(date_);
  m.TIMEFORMAT = static_cast<optNlsTime_e>(time_);
  m.NUMBERFORMAT = static_cast<optNlsNumber_e>(number_);
}

// The VM Backup page.

DPrefsVirtualMachineBackupPage::DPrefsVirtualMachineBackupPage(DGuiData* model)
    : DPrefsPage(kVmBackupPage, model, 24524) {
  for (int id : {kVmList, kVmHost, kVmUser, kVmPassword}) setHelpId(id, helpTopic(id));
}

void DPrefsVirtualMachineBackupPage::initPage() {
  prefsSetCaption(*this, kVmListLabel, 24516);
  prefsSetCaption(*this, kVmHostLabel, 24517);
  prefsSetCaption(*this, kVmUserLabel, 24518);
  prefsSetCaption(*this, kVmPasswordLabel, 24519);
  prefsSetCaption(*this, kVmNote1, 24520);
  prefsSetCaption(*this, kVmNote2, 24521);
  const DGuiData& m = *model_;
  prefsSetText(*this, kVmList, m.VMLIST.text().wideStr());
  prefsSetText(*this, kVmHost, m.VMCHOST.text().wideStr());
  prefsSetText(*this, kVmUser, m.VMCUSER.text().wideStr());
  prefsSetText(*this, kVmPassword, m.VMCPW.text().wideStr());
  setModified(false);
}

// The four edit fields consume all their notifications here, but only a change of text marks the
// page.
bool DPrefsVirtualMachineBackupPage::onCommand(int id, int code) {
  if (id == kVmList || id == kVmHost || id == kVmUser || id == kVmPassword) {
    if (code == host::ui::kEnChange) setModified(true);
    return true;
  }
  return DPrefsPage::onCommand(id, code);
}

// Each text goes to the model as it stands in the field; an emptied field stores an empty text and
// does not keep the former one.
void DPrefsVirtualMachineBackupPage::storeValues() {
  DGuiData& m = *model_;
  m.VMLIST = prefsFieldText(*this, kVmList).c_str();
  m.VMCHOST = prefsFieldText(*this, kVmHost).c_str();
  m.VMCUSER = prefsFieldText(*this, kVmUser).c_str();
  m.VMCPW = prefsFieldText(*this, kVmPassword).c_str();
}

// The HSM page.

DPrefsVarnikPage::DPrefsVarnikPage(DGuiData* model) : DPrefsPage(kHsmPage, model, 11498) {
  for (int id : {kHsmSkip, kHsmRestoreState, kHsmCheckStub}) setHelpId(id, helpTopic(id));
}

void DPrefsVarnikPage::initPage() {
  prefsSetCaption(*this, kHsmFrame, 11497);
  prefsSetCaption(*this, kHsmSkip, 11495);
  prefsSetCaption(*this, kHsmLabel, 11496);
  prefsSetCaption(*this, kHsmRestoreState, 11493);
  prefsSetCaption(*this, kHsmCheckStub, 11494);
  const DGuiData& m = *model_;
  prefsSetCheck(*this, kHsmSkip, m.SKIPMIGRATED.value() == 1);
  prefsSetCheck(*this, kHsmRestoreState, m.RESTOREMIGSTATE_HSM.value() == 1);
  prefsSetCheck(*this, kHsmCheckStub, m.RESTORECHECKSTUBACCESS.value() == 1);
  // Checking stub access is offered only along with restoring the migration state. The rule reads
  // the box set above, and onCommand() repeats it whenever that box is clicked.
  prefsEnable(*this, {kHsmCheckStub}, prefsIsChecked(*this, kHsmRestoreState));
  setModified(false);
}

bool DPrefsVarnikPage::onCommand(int id, int code) {
  if (code != host::ui::kBnClicked) return DPrefsPage::onCommand(id, code);
  if (id == kHsmRestoreState) {
    prefsEnable(*this, {kHsmCheckStub}, prefsIsChecked(*this, kHsmRestoreState));
    setModified(true);
    return true;
  }
  if (id == kHsmSkip || id == kHsmCheckStub) {
    setModified(true);
    return true;
  }
  return DPrefsPage::onCommand(id, code);
}

// Enabled or not, each box is read by its check mark: clearing kHsmRestoreState disables
// kHsmCheckStub but leaves its mark, which is stored as 1 if set.
void DPrefsVarnikPage::storeValues() {
  DGuiData& m = *model_;
  m.RESTOREMIGSTATE_HSM = prefsIsChecked(*this, kHsmRestoreState) ? 1 : 0;
  m.RESTORECHECKSTUBACCESS = prefsIsChecked(*this, kHsmCheckStub) ? 1 : 0;
  m.SKIPMIGRATED = prefsIsChecked(*this, kHsmSkip) ? 1 : 0;
}
