/*
 * Edits the settings of one log file in a modal dialog. runPrefsLogDialog gives the dialog a copy
 * of the caller's record, and only an OK brings the edited values back. Pruning and wrapping
 * exclude each other on a click: onCommand clears the other box, then enables or disables the
 * fields that depend on the two. The number fields are checked as they lose the focus, and onOK
 * checks them again while their boxes are ticked, before it fills the copy from the controls.
 */
#include "gui/prefs/prefs_log_dialog.h"

#include <map>

#include "gui/prefs/prefs_resource_ids.h"
#include "host/ui/application.h"
#include "host/ui/common_dialogs.h"
#include "host/utf.h"
#include "host/volumes.h"

using namespace prefsres;

namespace {

constexpr unsigned kMsgTitle = 24331;
constexpr unsigned kMsgFile = 15420;
constexpr unsigned kMsgBrowse = 24101;
constexpr unsigned kMsgPrune = 15422;
constexpr unsigned kMsgRetention = 15423;
constexpr unsigned kMsgRetentionUnit = 15424;
constexpr unsigned kMsgSavePruned = 15425;
constexpr unsigned kMsgWrapErrorLog = 15415;
constexpr unsigned kMsgWrapScheduleLog = 15417;
constexpr unsigned kMsgMaxSize = 24037;
constexpr unsigned kMsgOk = 15404;
constexpr unsigned kMsgCancel = 15403;
constexpr unsigned kMsgHelp = 15401;
constexpr unsigned kMsgBrowseErrorLog = 15421;
constexpr unsigned kMsgBrowseScheduleLog = 15453;
// The file field takes at most this many characters.
constexpr int kFileChars = 8447;
// Four digits reach at most 9999, the top of the retention spin's range.
constexpr int kRetentionChars = 4;

// Built on the first call and kept. A control missing from the list has no topic, and onHelp
// answers false for it.
const std::map<int, unsigned>& helpTopics() {
  static const std::map<int, unsigned> topics = [] {
    std::map<int, unsigned> t;
    for (int id : {kLogFile, kLogBrowse, kLogPrune, kLogWrap, kLogRetention, kLogSavePruned, kLogMax, kLogMaxSpin})
      t[id] = helpTopic(id);
    return t;
  }();
  return topics;
}

bool isChecked(host::ui::Window& w, int id) {
  host::ui::Control* c = w.control(id);
  return c != nullptr && c->check() == 1;
}

}  // namespace

// The record is copied, so cancelling leaves the caller's untouched. Both number checks take their
// limits from the record here, once.
DPrefsLogDialog::DPrefsLogDialog(const DLogOptions& record, int kind, host::ui::Window* parent)
    : Dialog(kLogDialog, parent),
      record_(record),
      kind_(kind),
      retention_(kLogRetention, record.retentionDays.minimum(), record.retentionDays.maximum()),
      maxSize_(kLogMax, static_cast<uint32_t>(record.maxSize.minimum()),
               static_cast<uint32_t>(record.maxSize.maximum())) {}

bool DPrefsLogDialog::onInitDialog() {
  setText(prefsText(kMsgTitle));
  prefsSetCaption(*this, kLogFileLabel, kMsgFile);
  prefsSetCaption(*this, kLogBrowse, kMsgBrowse);
  prefsSetCaption(*this, kLogPrune, kMsgPrune);
  prefsSetCaption(*this, kLogRetentionLabel, kMsgRetention);
  prefsSetCaption(*this, kLogRetentionUnit, kMsgRetentionUnit);
  prefsSetCaption(*this, kLogSavePruned, kMsgSavePruned);
  // Only the schedule kind is tested for; any other kind gets the error log's texts, here and in
  // browse.
  prefsSetCaption(*this, kLogWrap, kind_ == PREFS_LOG_SCHEDULE ? kMsgWrapScheduleLog : kMsgWrapErrorLog);
  prefsSetCaption(*this, kLogMaxLabel, kMsgMaxSize);
  prefsSetCaption(*this, kOk, kMsgOk);
  prefsSetCaption(*this, kCancel, kMsgCancel);
  prefsSetCaption(*this, kLogHelp, kMsgHelp);

  if (host::ui::Control* c = control(kLogFile)) {
    c->setLimitText(kFileChars);
    c->setText(record_.logName.text().wideStr());
  }
  if (host::ui::Control* c = control(kLogRetention)) {
    c->setLimitText(kRetentionChars);
    c->setText(record_.retentionDays.valueText().wideStr());
  }
  if (host::ui::Control* c = control(kLogRetentionSpin)) {
    c->setRange(0, 9999);
    c->setValue(record_.retentionDays.value());
  }
  if (host::ui::Control* c = control(kLogMax)) c->setText(record_.maxSize.valueText().wideStr());
  if (host::ui::Control* c = control(kLogMaxSpin)) {
    c->setRange(static_cast<int>(record_.maxSize.minimum()), static_cast<int>(record_.maxSize.maximum()));
    c->setValue(static_cast<int>(record_.maxSize.value()));
  }
  retention_.settle(*this);
  maxSize_.settle(*this);
  // The boxes are set before the enabling rules below, which read them from the controls and not
  // from the record.
  if (host::ui::Control* c = control(kLogPrune)) c->setCheck(record_.pruneOn != 0 ? 1 : 0);
  if (host::ui::Control* c = control(kLogSavePruned)) c->setCheck(record_.savePruned != 0 ? 1 : 0);
  if (host::ui::Control* c = control(kLogWrap)) c->setCheck(record_.wrapOn != 0 ? 1 : 0);

  prefsEnable(*this, {kLogFileLabel, kLogFile, kLogBrowse}, record_.logName.isEditable());
  applyRetentionRules();
  prefsEnable(*this, {kLogMaxLabel, kLogMax, kLogMaxSpin}, isChecked(*this, kLogWrap));
  return Dialog::onInitDialog();
}

// The retention fields need a ticked prune box and an editable option; the save box needs just the
// tick. Call this after each change of the prune box, whether by a click or from code.
void DPrefsLogDialog::applyRetentionRules() {
  const bool prune = isChecked(*this, kLogPrune);
  prefsEnable(*this, {kLogRetentionLabel, kLogRetention, kLogRetentionSpin, kLogRetentionUnit},
              record_.retentionDays.isEditable() && prune);
  prefsEnable(*this, {kLogSavePruned}, prune);
}

void DPrefsLogDialog::browse() {
  host::ui::FileDialogRequest request;
  request.open = false;
  request.title = prefsText(kind_ == PREFS_LOG_SCHEDULE ? kMsgBrowseScheduleLog : kMsgBrowseErrorLog);
  std::u16string chosen;
  // A cancelled dialog leaves the field as it was.
  if (!host::ui::fileDialog(request, &chosen)) return;
  // The dialog gives a Linux path; the options name files as the client does.
  const std::u16string name = host::volumes().toWindows(host::toUtf8(chosen));
  if (host::ui::Window* c = item(kLogFile)) c->setText(name.empty() ? chosen : name);
}

bool DPrefsLogDialog::onCommand(int id, int code) {
  switch (id) {
    case kLogPrune:
      if (code != host::ui::kBnClicked) return true;
      // Ticking prune clears wrap and disables the size fields. Unticking it leaves wrap alone, so
      // both boxes may be off.
      if (isChecked(*this, kLogPrune)) {
        if (host::ui::Control* wrap = control(kLogWrap)) wrap->setCheck(0);
        prefsEnable(*this, {kLogMaxLabel, kLogMax, kLogMaxSpin}, false);
      }
      applyRetentionRules();
      return true;
    case kLogWrap:
      if (code != host::ui::kBnClicked) return true;
      if (isChecked(*this, kLogWrap))
        if (host::ui::Control* prune = control(kLogPrune)) prune->setCheck(0);
      // Runs after the prune box has been changed: with wrap just ticked, the size fields are
      // enabled and, prune being clear, the retention fields are disabled by the next call.
      prefsEnable(*this, {kLogMaxLabel, kLogMax, kLogMaxSpin}, isChecked(*this, kLogWrap));
      applyRetentionRules();
      return true;
    case kLogRetention:
      // The result is dropped; onOK repeats the check while the prune box is ticked.
      if (code == host::ui::kEnKillFocus) retention_.check(*this);
      return true;
    case kLogMax:
      if (code == host::ui::kEnKillFocus) maxSize_.check(*this);
      return true;
    case kLogBrowse:
      if (code == host::ui::kBnClicked) browse();
      return true;
    case kLogHelp:
      if (code == host::ui::kBnClicked && host::ui::app() != nullptr)
        host::ui::app()->winHelp(helpTopic(kLogDialog), host::ui::kHelpContext);
      return true;
    default:
      return Dialog::onCommand(id, code);
  }
}

bool DPrefsLogDialog::onHelp(int controlId) {
  auto it = helpTopics().find(controlId);
  if (it == helpTopics().end()) return false;
  if (host::ui::app() != nullptr) host::ui::app()->winHelp(it->second, host::ui::kHelpContext);
  return true;
}

// A failed check returns before record_ is touched and without ending the dialog. Each number is
// checked only while its box is ticked, so a disabled field does not hold up OK.
void DPrefsLogDialog::onOK() {
  // The numbers are checked again: one typed without leaving its field was
  // never checked, and would be stored out of its range.
  if (isChecked(*this, kLogPrune) && !retention_.check(*this)) return;
  if (isChecked(*this, kLogWrap) && !maxSize_.check(*this)) return;
  host::ui::Window* file = item(kLogFile);
  record_.logName = file != nullptr ? file->text().c_str() : u"";
  record_.logName.quoteIfBlank();
  // Four typed digits give at most 9999, so the cast to 16 bits loses nothing.
  if (host::ui::Window* c = item(kLogRetention))
    record_.retentionDays = static_cast<uint16_t>(prefsParseUnsigned(c->text()));
  if (host::ui::Window* c = item(kLogMax)) record_.maxSize = static_cast<unsigned long>(prefsParseUnsigned(c->text()));
  record_.pruneOn = isChecked(*this, kLogPrune) ? 1 : 0;
  record_.wrapOn = isChecked(*this, kLogWrap) ? 1 : 0;
  record_.savePruned = isChecked(*this, kLogSavePruned) ? 1 : 0;
  // Called last, so that the dialog ends with OK only once record_ holds the edited values.
  Dialog::onOK();
}

// The record must not be null. 101 stands for any ending but OK and leaves the record unchanged.
int runPrefsLogDialog(DLogOptions* record, int kind, host::ui::Window* parent) {
  DPrefsLogDialog dialog(*record, kind, parent);
  if (dialog.doModal() != host::ui::kIdOk) return 101;
  const DLogOptions& edited = dialog.record();
  // The dialog worked on its own copy, so these six values have to be carried back by hand; a
  // setting added to the dialog needs a line here too.
  record->logName = edited.logName.text();
  record->pruneOn = edited.pruneOn;
  record->retentionDays = edited.retentionDays.value();
  record->savePruned = edited.savePruned;
  record->wrapOn = edited.wrapOn;
  record->maxSize = edited.maxSize.value();
  return 0;
}
