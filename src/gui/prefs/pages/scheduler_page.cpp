/*
 * Shows the scheduler settings of the model in a preferences page, with a second dialog for the
 * commands run around a schedule. Values go from the model into the controls in load(), are
 * checked while the user edits, and return to the model in storeValues(). The log and command
 * dialogs change log_ and cmd_ instead of the model, so a confirmed dialog still waits for the
 * page to store. The enable rules read the state of radio buttons, check boxes and fields, so
 * controls must be filled before a rule runs.
 */
#include "gui/prefs/pages/scheduler_page.h"

#include <sys/stat.h>

#include "gui/prefs/prefs_log_dialog.h"
#include "gui/prefs/prefs_resource_ids.h"
#include "host/file_system.h"
#include "host/ui/application.h"
#include "host/volumes.h"

using namespace prefsres;

namespace {

constexpr unsigned kTitle = 15438;
constexpr unsigned kMsgModeFrame = 15439;
constexpr unsigned kMsgPolling = 15440;
constexpr unsigned kMsgPrompted = 15441;
constexpr unsigned kMsgPeriod = 15442;
constexpr unsigned kMsgPeriodUnit = 15443;
constexpr unsigned kMsgAddress = 15444;
constexpr unsigned kMsgPort = 15445;
constexpr unsigned kMsgInit = 4045;
constexpr unsigned kMsgInitClient = 4046;
constexpr unsigned kMsgInitServer = 4047;
constexpr unsigned kMsgRetryPeriod = 15446;
constexpr unsigned kMsgRetryPeriodUnit = 24111;
constexpr unsigned kMsgRetries = 15447;
constexpr unsigned kMsgLog = 15450;
constexpr unsigned kMsgLogButton = 24102;
// The same number as kMsgCmdTitle: the label on the page and the title of the command dialog show
// one text.
constexpr unsigned kMsgCmd = 24000;
constexpr unsigned kMsgCmdButton = 24110;

// The schedule command dialog.
constexpr unsigned kMsgCmdTitle = 24000;
constexpr unsigned kMsgPreFrame = 24001;
constexpr unsigned kMsgPostFrame = 24003;
constexpr unsigned kMsgOptionsFrame = 24227;
// Serves the labels of both the pre and the post command, as kMsgWait does for both wait boxes.
constexpr unsigned kMsgCommand = 24006;
constexpr unsigned kMsgPreNone = 24002;
constexpr unsigned kMsgPostNone = 24004;
constexpr unsigned kMsgWait = 24005;
constexpr unsigned kMsgRunAsService = 24007;
constexpr unsigned kMsgCmdDisabled = 1992;
constexpr unsigned kMsgRestRetrDisabled = 1993;
constexpr unsigned kMsgSrvPrePostDisabled = 24230;
constexpr unsigned kMsgOk = 15404;
constexpr unsigned kMsgCancel = 15403;
constexpr unsigned kMsgHelp = 15401;
// Limit on the characters that can be typed into each of the two command fields.
constexpr int kCommandChars = 8448;

// The checked ranges of the fields read this way end at 9999, which fits a short.
short shortOf(host::ui::Window& w, int id) { return static_cast<short>(prefsParseUnsigned(prefsFieldText(w, id))); }

// Sets the range before the value, so that the value is not measured against the limits the
// control had before. A control that the window does not have is skipped.
void setSpin(host::ui::Window& w, int id, int low, int high, long value) {
  if (host::ui::Control* c = w.control(id)) {
    c->setRange(low, high);
    c->setValue(static_cast<int>(value));
  }
}

void setLimit(host::ui::Window& w, int id, int chars) {
  if (host::ui::Control* c = w.control(id)) c->setLimitText(chars);
}

// True only for an existing regular file; a directory, an empty name, or a name that cannot be
// turned into a Linux path gives false.
bool namesAFile(const std::u16string& name) {
  std::string path;
  if (name.empty() || host::clientPathToLinux(name, &path) != 0) return false;
  struct stat st {};
  return host::fileSystem().stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void prefsQuoteCommand(DOptString* command) {
  const std::u16string text(command->text().wideStr());
  // With "/opt/run.sh -a" the blank is at index 11, so "/opt/run.sh" is looked up; if it is a
  // file, the text stays as typed. A text that begins with a blank (index 0) has no first word to
  // look up and goes straight to the quoting, as does one without a blank.
  const size_t blank = text.find(u' ');
  if (blank != std::u16string::npos && blank > 0 && namesAFile(text.substr(0, blank))) return;
  command->quoteIfBlank();
}

// Binds the four numeric fields to their ranges. The copies of the log and command records made
// here are taken afresh in load(), so changes made to the model in between are not lost.
DPrefsSchedulerPage::DPrefsSchedulerPage(DGuiData* model)
    : DPrefsPage(kSchedulerPage, model, kTitle),
      log_(model->schedLog),
      cmd_(model->schedCmd),
      checks_(*this, DPrefsFieldChecks::LostFocus::kForgetLastEdited) {
  // The ranges of retries, period and retry period repeat those of the spin controls in load();
  // change both together, or a spin could offer a value that the check refuses.
  checks_.add(kSchRetries, prefsIntRange(0, 9999));
  checks_.add(kSchPeriod, prefsIntRange(1, 9999));
  checks_.add(kSchRetryPeriod, prefsIntRange(1, 9999));
  checks_.add(kSchPort, prefsIntRange(1000, 32767));
  for (int id : {kSchPolling, kSchPrompted, kSchPeriod, kSchAddress, kSchPort, kSchRetryPeriod, kSchRetries, kSchInit,
                 kSchLog, kSchCmd})
    setHelpId(id, helpTopic(id));
  // Leaving is checked from the start; onApply() turns this off and a later edit in onCommand()
  // turns it on again.
  setCheckOnLeaving(true);
}

// Sets the captions, fills the controls, then greys out what the options do not let the user edit.
void DPrefsSchedulerPage::initPage() {
  setText(prefsText(kTitle));
  prefsSetCaption(*this, kSchModeFrame, kMsgModeFrame);
  prefsSetCaption(*this, kSchPolling, kMsgPolling);
  prefsSetCaption(*this, kSchPrompted, kMsgPrompted);
  prefsSetCaption(*this, kSchPeriodLabel, kMsgPeriod);
  prefsSetCaption(*this, kSchPeriodUnit, kMsgPeriodUnit);
  prefsSetCaption(*this, kSchAddressLabel, kMsgAddress);
  prefsSetCaption(*this, kSchPortLabel, kMsgPort);
  prefsSetCaption(*this, kSchInitLabel, kMsgInit);
  prefsSetCaption(*this, kSchRetryPeriodLabel, kMsgRetryPeriod);
  prefsSetCaption(*this, kSchRetryPeriodUnit, kMsgRetryPeriodUnit);
  prefsSetCaption(*this, kSchRetriesLabel, kMsgRetries);
  prefsSetCaption(*this, kSchLogLabel, kMsgLog);
  prefsSetCaption(*this, kSchLog, kMsgLogButton);
  prefsSetCaption(*this, kSchCmdLabel, kMsgCmd);
  prefsSetCaption(*this, kSchCmd, kMsgCmdButton);
  load();
  const DGuiData& m = *model_;
  // Must follow load(), since the rule reads the polling button that load() sets.
  applyModeRule();
  prefsEnable(*this, {kSchRetryPeriodLabel, kSchRetryPeriodUnit, kSchRetryPeriod, kSchRetryPeriodSpin},
              m.RETRYPERIOD.isEditable());
  prefsEnable(*this, {kSchRetriesLabel, kSchRetries, kSchRetriesSpin}, m.MAXCMDRETRIES.isEditable());
  prefsEnable(*this, {kSchLogLabel, kSchLog}, m.schedLog.logName.isEditable());
  prefsEnable(*this, {kSchCmdLabel, kSchCmd}, m.schedCmd.PRESCHEDULECMD.isEditable());
}

// Copies the model into the controls and replaces the page's own log and command records, dropping
// edits that were not stored.
void DPrefsSchedulerPage::load() {
  const DGuiData& m = *model_;
  prefsSetCheck(*this, kSchPolling, m.SCHEDMODE.value() == GUI_SCHED_POLLING);
  prefsSetCheck(*this, kSchPrompted, m.SCHEDMODE.value() == GUI_SCHED_PROMPTED);
  prefsSetText(*this, kSchPeriod, m.QUERYSCHEDPERIOD.valueText().wideStr());
  prefsSetText(*this, kSchAddress, m.TCPCLIENTADDRESS.text().wideStr());
  prefsSetText(*this, kSchPort, m.TCPCLIENTPORT.valueText().wideStr());
  prefsSetText(*this, kSchRetryPeriod, m.RETRYPERIOD.valueText().wideStr());
  prefsSetText(*this, kSchRetries, m.MAXCMDRETRIES.valueText().wideStr());
  setLimit(*this, kSchAddress, 65);
  // Five characters hold the highest port, 32767, and the four of the numeric fields below hold
  // 9999.
  setLimit(*this, kSchPort, 5);
  for (int id : {kSchPeriod, kSchRetryPeriod, kSchRetries}) setLimit(*this, id, 4);
  setSpin(*this, kSchPeriodSpin, 1, 9999, m.QUERYSCHEDPERIOD.value());
  setSpin(*this, kSchRetryPeriodSpin, 1, 9999, m.RETRYPERIOD.value());
  setSpin(*this, kSchRetriesSpin, 0, 9999, m.MAXCMDRETRIES.value());
  log_ = m.schedLog;
  cmd_ = m.schedCmd;
  // The order of the entries matters: the index in the list is the value of SESSIONINITIATION, 0
  // for the client text and 1 for the server text, and storeValues() casts the index straight
  // back.
  prefsFillList(*this, kSchInit, {kMsgInitClient, kMsgInitServer});
  const int init = static_cast<int>(m.SESSIONINITIATION.value());
  // A value other than 0 or 1 has no entry, so nothing is selected.
  prefsSetCurSel(*this, kSchInit, init == 0 || init == 1 ? init : -1);
  // Takes the values just loaded as the settled state of the checks. Clearing the modified mark
  // comes last, so that nothing the filling sets off leaves a fresh page marked as changed.
  checks_.settleAll();
  setModified(false);
}

// Polling uses the period, prompted uses the address, port and session initiation, so one group is
// enabled at a time. With polling chosen and SCHEDMODE editable, the period controls are on and
// the address group is off; if SCHEDMODE is not editable, both groups and the two buttons are off.
void DPrefsSchedulerPage::applyModeRule() {
  const bool editable = model_->SCHEDMODE.isEditable();
  const bool polling = prefsIsChecked(*this, kSchPolling);
  prefsEnable(*this, {kSchPolling, kSchPrompted}, editable);
  prefsEnable(*this, {kSchPeriodLabel, kSchPeriodUnit, kSchPeriod, kSchPeriodSpin}, editable && polling);
  prefsEnable(*this, {kSchAddressLabel, kSchAddress, kSchPortLabel, kSchPort, kSchInitLabel, kSchInit},
              editable && !polling);
}

// The field checks decide whether the page may be left.
bool DPrefsSchedulerPage::onKillActive() { return checks_.leaving(); }

// The base class applies first and its answer is what the caller gets; the check on leaving is
// switched off whatever that answer is.
bool DPrefsSchedulerPage::onApply() {
  const bool done = DPrefsPage::onApply();
  setCheckOnLeaving(false);
  return done;
}

// Keeps the modified mark, the field checks and the enable rule in step with what the user does.
// Ids that the page does not handle go to the base class.
bool DPrefsSchedulerPage::onCommand(int id, int code) {
  switch (id) {
    case kSchPolling:
    case kSchPrompted:
      // Radio buttons of a template choose themselves; the layer's clicks
      // leave the other one as it was.
      if (code == host::ui::kBnClicked) {
        // Clears the other button before setting the clicked one, so applyModeRule() below sees
        // exactly one choice.
        prefsSetCheck(*this, id == kSchPolling ? kSchPrompted : kSchPolling, false);
        prefsSetCheck(*this, id, true);
      }
      applyModeRule();
      setModified(true);
      return true;
    // The address has no range to check, so a change does no more than mark the page.
    case kSchAddress:
      if (code == host::ui::kEnChange) setModified(true);
      return true;
    case kSchPort:
    case kSchRetryPeriod:
    case kSchRetries:
    case kSchPeriod:
      // Typing only records which field changed; its range is tested when the focus goes. Testing
      // at each key would refuse a port such as 1500 at its first digit, since 1 is below 1000.
      if (code == host::ui::kEnChange) {
        setModified(true);
        checks_.changed(id);
        setCheckOnLeaving(true);
      } else if (code == host::ui::kEnKillFocus) {
        checks_.lostFocus(id);
      }
      return true;
    case kSchInit:
      if (code == host::ui::kCbnSelChange) {
        setModified(true);
        // A choice in the list has no range, so no numeric field is kept as the last one edited.
        checks_.setLastEdited(0);
        setCheckOnLeaving(true);
      }
      return true;
    case kSchPeriodSpin:
    case kSchRetryPeriodSpin:
    case kSchRetriesSpin:
      if (code == host::ui::kEnChange) {
        // Each spin writes into the field beside it, and storeValues() reads the field rather than
        // the spin.
        const int field = id == kSchPeriodSpin ? kSchPeriod : id == kSchRetryPeriodSpin ? kSchRetryPeriod : kSchRetries;
        if (host::ui::Control* spin = control(id))
          prefsSetText(*this, field, DString::valueOf(static_cast<long>(spin->value())).wideStr());
        setModified(true);
      }
      return true;
    case kSchLog:
      // The dialog works on log_, and 0 means it was confirmed; a cancelled one leaves the
      // modified mark alone. The command dialog below follows the same pattern.
      if (code == host::ui::kBnClicked && runPrefsLogDialog(&log_, PREFS_LOG_SCHEDULE, sheet()) == 0)
        setModified(true);
      return true;
    case kSchCmd:
      if (code == host::ui::kBnClicked && runPrefsScheduleCmdDialog(&cmd_, sheet()) == 0) setModified(true);
      return true;
    default:
      return DPrefsPage::onCommand(id, code);
  }
}

// Reads the controls back into the model and hands over the two records that the dialogs edited.
void DPrefsSchedulerPage::storeValues() {
  DGuiData& m = *model_;
  // Anything but a checked polling button is stored as prompted, so the mode becomes one of these
  // two.
  m.SCHEDMODE = prefsIsChecked(*this, kSchPolling) ? GUI_SCHED_POLLING : GUI_SCHED_PROMPTED;
  m.QUERYSCHEDPERIOD = shortOf(*this, kSchPeriod);
  m.TCPCLIENTADDRESS = prefsFieldText(*this, kSchAddress).c_str();
  // Five typed digits can exceed a short, 99999 for example, so the port does not go through
  // shortOf().
  m.TCPCLIENTPORT = static_cast<long>(static_cast<int32_t>(prefsParseUnsigned(prefsFieldText(*this, kSchPort))));
  m.SESSIONINITIATION = static_cast<optSessInit_e>(prefsCurSel(*this, kSchInit));
  m.RETRYPERIOD = shortOf(*this, kSchRetryPeriod);
  m.MAXCMDRETRIES = shortOf(*this, kSchRetries);
  m.schedLog = log_;
  m.schedCmd = cmd_;
}

DPrefsScheduleCmdDialog::DPrefsScheduleCmdDialog(const DSchedCmdOptions& record, host::ui::Window* parent)
    : Dialog(kSchedCmdDialog, parent), record_(record) {}

// Fills the controls from record_ and leaves the enable rules for the end.
bool DPrefsScheduleCmdDialog::onInitDialog() {
  Dialog::onInitDialog();
  setText(prefsText(kMsgCmdTitle));
  prefsSetCaption(*this, kCmdPreFrame, kMsgPreFrame);
  prefsSetCaption(*this, kCmdPostFrame, kMsgPostFrame);
  prefsSetCaption(*this, kCmdOptionsFrame, kMsgOptionsFrame);
  prefsSetCaption(*this, kCmdPreLabel, kMsgCommand);
  prefsSetCaption(*this, kCmdPostLabel, kMsgCommand);
  prefsSetCaption(*this, kCmdPreNone, kMsgPreNone);
  prefsSetCaption(*this, kCmdPostNone, kMsgPostNone);
  prefsSetCaption(*this, kCmdPreWait, kMsgWait);
  prefsSetCaption(*this, kCmdPostWait, kMsgWait);
  prefsSetCaption(*this, kCmdRunAsService, kMsgRunAsService);
  prefsSetCaption(*this, kCmdDisabled, kMsgCmdDisabled);
  prefsSetCaption(*this, kCmdRestRetrDisabled, kMsgRestRetrDisabled);
  prefsSetCaption(*this, kCmdSrvPrePostDisabled, kMsgSrvPrePostDisabled);
  prefsSetCaption(*this, kOk, kMsgOk);
  prefsSetCaption(*this, kCancel, kMsgCancel);
  prefsSetCaption(*this, kCmdHelp, kMsgHelp);
  const DSchedCmdOptions& r = record_;
  prefsSetText(*this, kCmdPre, r.PRESCHEDULECMD.text().wideStr());
  prefsSetText(*this, kCmdPost, r.POSTSCHEDULECMD.text().wideStr());
  // The "none" box needs both the flag and an empty text. If the flag is 1 but a command is
  // present, the box stays clear and the command is shown.
  prefsSetCheck(*this, kCmdPreNone, r.preCommandEmpty != 0 && r.PRESCHEDULECMD.isEmpty());
  prefsSetCheck(*this, kCmdPostNone, r.postCommandEmpty != 0 && r.POSTSCHEDULECMD.isEmpty());
  prefsSetCheck(*this, kCmdPreWait, r.preWait != 0);
  prefsSetCheck(*this, kCmdPostWait, r.postWait != 0);
  prefsSetCheck(*this, kCmdRunAsService, r.RUNASSERVICE.value() == 1);
  prefsSetCheck(*this, kCmdDisabled, r.SCHEDCMDDISABLED.value() == 1);
  prefsSetCheck(*this, kCmdRestRetrDisabled, r.SCHEDRESTRETRDISABLED.value() == 1);
  prefsSetCheck(*this, kCmdSrvPrePostDisabled, r.SRVPREPOSTSCHEDDISABLED.value() == 1);
  setLimit(*this, kCmdPre, kCommandChars);
  setLimit(*this, kCmdPost, kCommandChars);
  // Both rules read the boxes and texts set above, so they cannot run earlier.
  applyRule(true);
  applyRule(false);
  prefsEnable(*this, {kCmdRunAsService}, r.RUNASSERVICE.isEditable());
  prefsEnable(*this, {kCmdDisabled}, r.SCHEDCMDDISABLED.isEditable());
  prefsEnable(*this, {kCmdRestRetrDisabled}, r.SCHEDRESTRETRDISABLED.isEditable());
  prefsEnable(*this, {kCmdSrvPrePostDisabled}, r.SRVPREPOSTSCHEDDISABLED.isEditable());
  return true;
}

// Works for one command at a time, the pre command if pre is true. The "none" box depends on the
// option being editable, the field also on "none" being clear, and the wait box also on the field
// holding text. An editable command with "none" clear and an empty field therefore has its field
// enabled and its wait box off.
void DPrefsScheduleCmdDialog::applyRule(bool pre) {
  const DOptString& cmd = pre ? record_.PRESCHEDULECMD : record_.POSTSCHEDULECMD;
  const int none = pre ? kCmdPreNone : kCmdPostNone;
  const int field = pre ? kCmdPre : kCmdPost;
  const bool editable = cmd.isEditable();
  const bool typed = editable && !prefsIsChecked(*this, none);
  prefsEnable(*this, {none}, editable);
  prefsEnable(*this, {pre ? kCmdPreLabel : kCmdPostLabel, field}, typed);
  prefsEnable(*this, {pre ? kCmdPreWait : kCmdPostWait}, typed && !prefsFieldText(*this, field).empty());
}

bool DPrefsScheduleCmdDialog::onCommand(int id, int code) {
  switch (id) {
    case kCmdPre:
    // Typing and clicking share one path whatever the code is, so the wait box follows the field
    // as text appears or disappears.
    case kCmdPreNone:
      applyRule(true);
      return true;
    case kCmdPost:
    case kCmdPostNone:
      applyRule(false);
      return true;
    case kCmdHelp:
      if (code == host::ui::kBnClicked && host::ui::app() != nullptr)
        host::ui::app()->winHelp(helpTopic(kSchedCmdDialog), host::ui::kHelpContext);
      return true;
    default:
      return Dialog::onCommand(id, code);
  }
}

// Answers true for the controls that have a topic here, even when there is no application object
// to show it; other ids give false.
bool DPrefsScheduleCmdDialog::onHelp(int controlId) {
  switch (controlId) {
    case kCmdPre:
    case kCmdPreNone:
    case kCmdPreWait:
    case kCmdPost:
    case kCmdPostNone:
    case kCmdPostWait:
    case kCmdRunAsService:
    case kCmdDisabled:
    case kCmdRestRetrDisabled:
    case kCmdSrvPrePostDisabled:
      if (host::ui::app() != nullptr) host::ui::app()->winHelp(helpTopic(controlId), host::ui::kHelpContext);
      return true;
    default:
      return false;
  }
}

// Gathers the controls into record_, which the caller reads once the dialog has closed.
void DPrefsScheduleCmdDialog::onOK() {
  DSchedCmdOptions& r = record_;
  r.preCommandEmpty = prefsIsChecked(*this, kCmdPreNone) ? 1 : 0;
  r.postCommandEmpty = prefsIsChecked(*this, kCmdPostNone) ? 1 : 0;
  r.preWait = prefsIsChecked(*this, kCmdPreWait) ? 1 : 0;
  r.postWait = prefsIsChecked(*this, kCmdPostWait) ? 1 : 0;
  r.RUNASSERVICE = prefsIsChecked(*this, kCmdRunAsService) ? 1 : 0;
  r.SCHEDCMDDISABLED = prefsIsChecked(*this, kCmdDisabled) ? 1 : 0;
  r.SCHEDRESTRETRDISABLED = prefsIsChecked(*this, kCmdRestRetrDisabled) ? 1 : 0;
  r.SRVPREPOSTSCHEDDISABLED = prefsIsChecked(*this, kCmdSrvPrePostDisabled) ? 1 : 0;
  for (bool pre : {true, false}) {
    DOptString& cmd = pre ? r.PRESCHEDULECMD : r.POSTSCHEDULECMD;
    if (prefsIsChecked(*this, pre ? kCmdPreNone : kCmdPostNone)) {
      // A checked "none" wins over any text still standing in the greyed field.
      cmd = u"";
    } else {
      cmd = prefsFieldText(*this, pre ? kCmdPre : kCmdPost).c_str();
      // Quoting happens here, on the stored text, so the field shows the command as the user typed
      // it.
      prefsQuoteCommand(&cmd);
    }
  }
  // Comes last because it ends the dialog, and record_ has to be complete by then.
  Dialog::onOK();
}

int runPrefsScheduleCmdDialog(DSchedCmdOptions* record, host::ui::Window* parent) {
  DPrefsScheduleCmdDialog dialog(*record, parent);
  if (dialog.doModal() != host::ui::kIdOk) return 101;
  *record = dialog.record();
  return 0;
}
