/*
 * Moves general options between the model and the controls of a sheet page. initPage sets the
 * captions, fills the controls from the model and enables those that may be edited; onCommand then
 * follows the edits and marks the page modified. Of the methods here only storeValues changes the
 * model. It reads most values from the controls, but the renaming rule from rename_, which follows
 * the list's selection, and the error log from log_, the copy that the log dialog edits.
 */
#include "gui/prefs/prefs_general_page.h"

#include "gui/prefs/prefs_log_dialog.h"
#include "gui/prefs/prefs_resource_ids.h"
#include "gui/prefs/prefs_sheet.h"
#include "platform/os_version.h"

using namespace prefsres;

namespace {

constexpr unsigned kTitle = 15412;
constexpr unsigned kMsgNode = 15015;
constexpr unsigned kMsgAsNode = 15255;
constexpr unsigned kMsgTxn = 15418;
constexpr unsigned kMsgTapePrompt = 15414;
constexpr unsigned kMsgLanFree = 15488;
constexpr unsigned kMsgTreeView = 24095;
constexpr unsigned kMsgNtPermissions = 24096;
constexpr unsigned kMsgRename = 15816;
constexpr unsigned kMsgRenameNo = 15813;
constexpr unsigned kMsgRenameYes = 15814;
constexpr unsigned kMsgRenamePrompt = 15815;
constexpr unsigned kMsgErrorLogLabel = 15419;
constexpr unsigned kMsgErrorLogButton = 15416;
constexpr unsigned kMsgNote = 24113;
// The longest text a field gives back.
constexpr size_t kFieldChars = 8959;

bool editable(const DOptBase& v) { return v.isEditable(); }

std::u16string fieldText(host::ui::Window& w, int id) {
  host::ui::Window* c = w.item(id);
  std::u16string t = c != nullptr ? c->text() : std::u16string();
  if (t.size() > kFieldChars) t.resize(kFieldChars);
  return t;
}

int checked(host::ui::Window& w, int id) {
  host::ui::Control* c = w.control(id);
  return c != nullptr && c->check() == 1 ? 1 : 0;
}

void setCheck(host::ui::Window& w, int id, bool on) {
  if (host::ui::Control* c = w.control(id)) c->setCheck(on ? 1 : 0);
}

}  // namespace

// The model must not be null: its error log and byte limits are read while the members are built.
DPrefsGeneralPage::DPrefsGeneralPage(DGuiData* model)
    : DPrefsPage(kGeneralPage, model, kTitle),
      log_(model->errorLog),
      txn_(kGenTxn, model->TXNBYTELIMIT.minimum(), model->TXNBYTELIMIT.maximum()) {
  for (int id : {kGenNode, kGenAsNode, kGenTxn, kGenTapePrompt, kGenLanFree, kGenTreeView, kGenNtPermissions,
                 kGenRename, kGenErrorLog})
    setHelpId(id, helpTopic(id));
  // With the flag set from the start, the first focus loss of the byte limit field is already
  // checked.
  setCheckOnLeaving(true);
}

void DPrefsGeneralPage::initPage() {
  prefsSetCaption(*this, kGenNodeLabel, kMsgNode);
  prefsSetCaption(*this, kGenAsNodeLabel, kMsgAsNode);
  prefsSetCaption(*this, kGenTxnLabel, kMsgTxn);
  prefsSetCaption(*this, kGenTapePrompt, kMsgTapePrompt);
  prefsSetCaption(*this, kGenLanFree, kMsgLanFree);
  prefsSetCaption(*this, kGenTreeView, kMsgTreeView);
  prefsSetCaption(*this, kGenNtPermissions, kMsgNtPermissions);
  prefsSetCaption(*this, kGenRenameLabel, kMsgRename);
  prefsSetCaption(*this, kGenErrorLogLabel, kMsgErrorLogLabel);
  prefsSetCaption(*this, kGenErrorLog, kMsgErrorLogButton);
  prefsSetCaption(*this, kGenNote, kMsgNote);
  load();
  applyEnablingRules();
}

void DPrefsGeneralPage::load() {
  DGuiData& m = *model_;
  rename_ = static_cast<int>(m.AUTOFSRENAME.value());
  if (host::ui::Control* list = control(kGenRename)) {
    list->resetContent();
    // The order matters, because the position in the list is used as the option's value in both
    // directions: the third entry, the prompt, is stored as 2.
    for (unsigned msg : {kMsgRenameNo, kMsgRenameYes, kMsgRenamePrompt}) list->addString(prefsText(msg));
    list->setCurSel(rename_);
  }
  if (host::ui::Window* c = item(kGenNode)) c->setText(m.NODENAME.text().wideStr());
  if (host::ui::Window* c = item(kGenAsNode)) c->setText(m.ASNODENAME.text().wideStr());
  if (host::ui::Window* c = item(kGenTxn)) c->setText(m.TXNBYTELIMIT.valueText().wideStr());
  txn_.settle(*this);
  setCheck(*this, kGenTapePrompt, m.TAPEPROMPT.value() == 1);
  setCheck(*this, kGenLanFree, m.ENABLELANFREE.value() == 1);
  setCheck(*this, kGenTreeView, m.GUITREEVIEWAFTERBACKUP.value() == 1);
  // The box shows the option's opposite: 1 leaves it cleared, any other value ticks it.
  // storeValues turns it round again.
  setCheck(*this, kGenNtPermissions, m.SKIPNTPERMISSIONS.value() != 1);
  if (host::ui::Control* spin = control(kGenTxnSpin)) {
    spin->setRange(static_cast<int>(m.TXNBYTELIMIT.minimum()), static_cast<int>(m.TXNBYTELIMIT.maximum()));
    spin->setValue(static_cast<int>(m.TXNBYTELIMIT.value()));
  }
  if (host::ui::Control* c = control(kGenNode)) c->setLimitText(m.NODENAME.maxLength());
  if (host::ui::Control* c = control(kGenAsNode)) c->setLimitText(m.ASNODENAME.maxLength());
  log_ = m.errorLog;
  // Done last, so that a change notification raised while the controls are filled cannot leave the
  // page marked as modified.
  setModified(false);
}

void DPrefsGeneralPage::applyEnablingRules() {
  const DGuiData& m = *model_;
  // The as-node name goes with the node name's state, as it always has.
  prefsEnable(*this, {kGenNodeLabel, kGenNode, kGenAsNodeLabel, kGenAsNode}, editable(m.NODENAME));
  prefsEnable(*this, {kGenTxnLabel, kGenTxn, kGenTxnSpin}, editable(m.TXNBYTELIMIT));
  prefsEnable(*this, {kGenTapePrompt}, editable(m.TAPEPROMPT));
  prefsEnable(*this, {kGenTreeView}, editable(m.GUITREEVIEWAFTERBACKUP));
  // This box and the next need a platform test as well as an editable option.
  prefsEnable(*this, {kGenLanFree}, psRunningNTOrLater() != 0 && editable(m.ENABLELANFREE));
  prefsEnable(*this, {kGenNtPermissions}, psRunningWinNT() != 0 && editable(m.SKIPNTPERMISSIONS));
  prefsEnable(*this, {kGenErrorLogLabel, kGenErrorLog}, editable(m.errorLog.logName));
  prefsEnable(*this, {kGenRenameLabel, kGenRename}, editable(m.AUTOFSRENAME));
}

bool DPrefsGeneralPage::checkTxnLimit() {
  if (txn_.check(*this)) return true;
  // The page is activated before its field gets the focus, in case another page is showing.
  if (auto* s = dynamic_cast<DPreferencesDialog*>(sheet())) s->activatePage(this);
  if (host::ui::Window* c = item(kGenTxn)) c->setFocus();
  return false;
}

// The flag is cleared before the check, so a focus loss caused by leaving finds it clear and only
// sets it again; otherwise one bad limit could be reported twice. The limit is checked whether or
// not it was edited.
bool DPrefsGeneralPage::onKillActive() {
  setCheckOnLeaving(false);
  return checkTxnLimit();
}

// The dialog changes log_ only when it ends with OK; the model gets the values later, in
// storeValues.
void DPrefsGeneralPage::runLogDialog() {
  // Owned by the sheet, as a dialog without a parent is by the window
  // that is active.
  if (runPrefsLogDialog(&log_, PREFS_LOG_ERROR, sheet()) == 0) setModified(true);
}

bool DPrefsGeneralPage::onCommand(int id, int code) {
  switch (id) {
    case kGenTxn:
      if (code == host::ui::kEnKillFocus) {
        if (checkOnLeaving())
          checkTxnLimit();
        else
          setCheckOnLeaving(true);
        return true;
      }
      if (code == host::ui::kEnChange) setModified(true);
      return true;
    case kGenNode:
    case kGenAsNode:
      if (code == host::ui::kEnChange) setModified(true);
      return true;
    case kGenTxnSpin:
      if (code == host::ui::kEnChange) {
        // The spin's number is written into the text field, because the field's text is what
        // storeValues reads.
        if (host::ui::Control* spin = control(kGenTxnSpin))
          if (host::ui::Window* field = item(kGenTxn)) field->setText(DString::valueOf(static_cast<long>(spin->value())).wideStr());
        setModified(true);
      }
      return true;
    case kGenTapePrompt:
    case kGenLanFree:
    case kGenTreeView:
    case kGenNtPermissions:
      setModified(true);
      return true;
    case kGenRename:
      if (code == host::ui::kCbnSelChange) {
        if (host::ui::Control* list = control(kGenRename)) rename_ = list->curSel();
        setModified(true);
      }
      return true;
    case kGenErrorLog:
      if (code == host::ui::kBnClicked) runLogDialog();
      return true;
    default:
      return DPrefsPage::onCommand(id, code);
  }
}

void DPrefsGeneralPage::storeValues() {
  DGuiData& m = *model_;
  // fieldText returns a temporary, so its c_str pointer is good only within its own statement.
  m.NODENAME = fieldText(*this, kGenNode).c_str();
  m.ASNODENAME = fieldText(*this, kGenAsNode).c_str();
  // The number is not compared with the limits here; checkTxnLimit does that when the page is
  // left.
  m.TXNBYTELIMIT = static_cast<unsigned long>(prefsParseUnsigned(fieldText(*this, kGenTxn)));
  m.TAPEPROMPT = checked(*this, kGenTapePrompt);
  m.ENABLELANFREE = checked(*this, kGenLanFree);
  m.GUITREEVIEWAFTERBACKUP = checked(*this, kGenTreeView);
  m.SKIPNTPERMISSIONS = checked(*this, kGenNtPermissions) != 0 ? 0 : 1;
  // Must follow the line above, whose stored value it copies: a cleared permissions box sets both
  // options to 1.
  m.SKIPNTSECURITYCRC = m.SKIPNTPERMISSIONS.value();
  // Copies six values one by one from the page's copy, which the log dialog may have edited.
  m.errorLog.logName = log_.logName.text();
  m.errorLog.pruneOn = log_.pruneOn;
  m.errorLog.retentionDays = log_.retentionDays.value();
  m.errorLog.savePruned = log_.savePruned;
  m.errorLog.wrapOn = log_.wrapOn;
  m.errorLog.maxSize = log_.maxSize.value();
  // A position outside 0 to 2, such as -1, is stored as 2, the entry for prompting.
  m.AUTOFSRENAME = static_cast<optGenRenameFs_e>(rename_ >= 0 && rename_ <= 2 ? rename_ : 2);
}
