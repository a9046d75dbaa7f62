// The backup-set location, the recovery diskette's drive and the list of
// restartable restores.
#include <algorithm>
#include <string>
#include <vector>

#include "common/nls/msg_box.h"
#include "common/nls/nl_message.h"
#include "common/string/str_funcs.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "gui/controllers/gui_rc_map.h"
#include "gui/shell/gui_util.h"
#include "gui/shell/operation_prompts.h"
#include "gui/shell/prompt_dialog.h"
#include "gui/shell/wait_cursor.h"
#include "host/ui/list_ctrl.h"
#include "host/ui/ui_types.h"
#include "host/utf.h"
#include "host/volume_info.h"
#include "platform/uc_file.h"

using namespace promptres;

namespace {

// The dialog result for leaving without a choice. The run functions test for the results that mean
// success and treat every other value as an abort, so this only has to differ from kIdOk,
// kRrRestart and kRrCancelRestore.
constexpr int kLocationCancelled = -2;

// ---- Backup-set location ------------------------------------------------------

class DBackupSetLocationDialog : public DPromptDialog {
 public:
  // Keeps the caller's pointer, so the request must outlive the dialog. fill() reads from it and
  // accept() alone writes to it.
  explicit DBackupSetLocationDialog(DcgBSLocation* request)
      : DPromptDialog(kBackupSetLocationDialog, kBsHeading, kBsHelp, 0x80000916), request_(request) {
    help_.setHelpId(kBsBrowse, 0x8000091D);
    help_.setHelpId(kBsOk, 0x80000914);
    help_.setHelpId(kBsHelp, 0x8000073F);
    help_.setHelpId(kBsCancel, 0x80000915);
    help_.setHelpId(kBsPath, 0x8000091B);
  }

 protected:
  // Shows the request as it stands. The order of the two kinds matters: entry 0 is the file and
  // entry 1 the tape, and fileKind() decides by that index alone.
  void fill() override {
    if (host::ui::Control* kind = control(kBsKind)) {
      kind->resetContent();
      kind->addString(promptText(24276));
      kind->addString(promptText(24289));
      kind->setCurSel(request_->kind == BS_LOCATION_TAPE ? 1 : 0);
    }
    if (host::ui::Window* path = item(kBsPath)) path->setText(request_->path);
    if (host::ui::Window* reason = item(kBsReason)) {
      // Reasons 1 to 3 have fixed texts, 11355 to 11357, so reason 2 shows message 11356. Reason 4
      // takes a value and is formatted below; any other reason leaves the control's text as it
      // was.
      if (request_->reason >= 1 && request_->reason <= 3) {
        reason->setText(promptText(11354 + static_cast<unsigned>(request_->reason)));
      } else if (request_->reason == 4) {
        qsChar* text = nullptr;
        // The message comes back in a buffer that must be released with nlFreeW. The pointer
        // starts as null, so a message that could not be made is simply not shown.
        nlMessageW(&text, 11358, request_->reasonValue);
        if (text != nullptr) {
          reason->setText(text);
          nlFreeW(text);
        }
      }
    }
    // Brings the Browse button in line with the kind just selected, before the user has changed
    // anything.
    kindChanged();
  }
  bool onCommand(int id, int code) override {
    if (id == kBsKind && code == host::ui::kCbnSelChange) {
      kindChanged();
      return true;
    }
    if (id == kBsBrowse && code == host::ui::kBnClicked) {
      // The dialog writes into the string's own storage, so the string keeps its full length
      // whatever the chosen name's length. Passing c_str() to setText below ends the text at the
      // first null instead of carrying the unused rest.
      std::u16string chosen(kGuiFileDialogChars + 1, 0);
      const std::u16string title = promptText(24279);
      if (guiFileOpenDialog(chosen.data(), title.c_str(), 1, nullptr) == 0)
        if (host::ui::Window* path = item(kBsPath)) path->setText(chosen.c_str());
      return true;
    }
    if (id == kBsOk && code == host::ui::kBnClicked) {
      accept();
      return true;
    }
    if (id == kBsCancel && code == host::ui::kBnClicked) {
      endDialog(kLocationCancelled);
      return true;
    }
    return DPromptDialog::onCommand(id, code);
  }
  // The dialog's own OK action takes the same path as the kBsOk button, so neither can skip the
  // checks in accept().
  void onOK() override { accept(); }
  void onCancel() override { endDialog(kLocationCancelled); }

 private:
  // Everything but entry 1 counts as a file, including no selection and a missing control.
  bool fileKind() {
    host::ui::Control* kind = control(kBsKind);
    return kind == nullptr || kind->curSel() != 1;
  }
  // Browse looks for files, so it is enabled for the file kind only; the kind and the path can be
  // edited for both.
  void kindChanged() {
    for (int id : {kBsKind, kBsPath})
      if (host::ui::Window* w = item(id)) w->enable(true);
    if (host::ui::Window* browse = item(kBsBrowse)) browse->enable(fileKind());
  }
  // Checks first and writes last: each refusal returns with the dialog still open and the request
  // untouched, so the user can correct the entry.
  void accept() {
    const bool file = fileKind();
    host::ui::Control* edit = control(kBsPath);
    if (guiValidateTextLength(edit, 1, BS_LOCATION_MAX) == 0) return;
    const std::u16string path = edit != nullptr ? edit->text() : std::u16string();
    // Only a file is looked up on disk; a tape's name is taken once its length has passed.
    if (file) {
      int rc = cgCheckBackupSetFile(path.c_str());
      if (rc != 0) {
        qsChar* text = nullptr;
        nlMessageW(&text, static_cast<unsigned>(guiRcToMessage(rc)));
        qsMessageBox(text != nullptr ? text : u"", QS_BOX_ERROR, nullptr);
        if (text != nullptr) nlFreeW(text);
        return;
      }
    }
    request_->kind = file ? BS_LOCATION_FILE : BS_LOCATION_TAPE;
    // The copy is bounded here as well. The terminator goes to path[n], and n can equal
    // BS_LOCATION_MAX, so the request's array needs BS_LOCATION_MAX + 1 elements.
    size_t n = std::min<size_t>(path.size(), BS_LOCATION_MAX);
    std::copy_n(path.data(), n, request_->path);
    request_->path[n] = 0;
    endDialog(host::ui::kIdOk);
  }

  DcgBSLocation* request_;
};

// ---- Recovery diskette ---------------------------------------------------------

class DAsrDisketteDialog : public DPromptDialog {
 public:
  // Takes over the drive names, such as "A:", in the order in which the list shows them; onCommand
  // uses the selected position as an index into the same vector.
  explicit DAsrDisketteDialog(std::vector<std::u16string> drives)
      : DPromptDialog(kAsrDisketteDialog, 0, 0, 0), drives_(std::move(drives)) {}
  const std::u16string& drive() const { return drive_; }

 protected:
  void fill() override {
    if (host::ui::Control* list = control(kAdDrives)) {
      list->resetContent();
      for (const std::u16string& d : drives_) list->addString(d);
      list->setCurSel(0);
    }
  }
  bool onCommand(int id, int code) override {
    if (id == kAdCreate && code == host::ui::kBnClicked) {
      host::ui::Control* list = control(kAdDrives);
      int sel = list != nullptr ? list->curSel() : -1;
      // Turns the listed "A:" into the root "A:\\". With no list or no selection the index is -1
      // and drive_ stays empty, which the caller receives as no drive.
      if (sel >= 0 && sel < static_cast<int>(drives_.size())) drive_ = drives_[static_cast<size_t>(sel)] + u"\\";
      // This platform has no way to write a volume label: the diskette
      // keeps the one it has, which the user is told.
      qsChar* text = nullptr;
      nlMessageW(&text, 7561, drive_.c_str());
      qsMessageBox(text != nullptr ? text : u"", QS_BOX_INFO, nullptr);
      if (text != nullptr) nlFreeW(text);
      endDialog(host::ui::kIdOk);
      return true;
    }
    if (id == kAdCancel && code == host::ui::kBnClicked) {
      // An empty drive_ is how the caller learns of the cancel, since runAsrDisketteDialog copies
      // drive() without looking at doModal's result. onCancel clears it for the same reason.
      drive_.clear();
      endDialog(host::ui::kIdCancel);
      return true;
    }
    return DPromptDialog::onCommand(id, code);
  }
  void onCancel() override {
    drive_.clear();
    endDialog(host::ui::kIdCancel);
  }

 private:
  std::vector<std::u16string> drives_;
  std::u16string drive_;
};

// ---- Restartable restores ---------------------------------------------------------

// The length a list control asks its rows' texts in.
constexpr size_t kRowTextChars = 260;
constexpr int kDateColumnWidth = 150;

// Shows the restartable restores and lets the user pick exactly one to restart or to cancel. The
// row data are pointers to the caller's items, so those must outlive the dialog, and a row still
// leads to its own item after sorting.
class DRestartableDialog : public DPromptDialog {
 public:
  explicit DRestartableDialog(std::vector<const DcgRestartItem*> items)
      : DPromptDialog(kRestartableDialog, kRrHeading, kRrHelp, 0x80000735), items_(std::move(items)) {
    help_.setHelpId(kRrCancelRestore, 0x8000074A);
    help_.setHelpId(kRrList, 0x80000707);
    help_.setHelpId(kRrRestart, 0x800006DD);
    help_.setHelpId(kRrClose, 0x80000706);
    help_.setHelpId(kRrHelp, 0x80000735);
  }
  int32_t chosen() const { return chosen_; }

 protected:
  void fill() override {
    host::ui::ListCtrl* list = this->list(kRrList);
    if (list == nullptr) return;
    list->insertColumn(0, {promptText(15046), 250, 0});
    // Wide enough for the date and time of this platform's font.
    list->insertColumn(1, {promptText(15048), kDateColumnWidth, 0});
    for (size_t i = 0; i < items_.size(); ++i) {
      // The row is added without text; the list asks for it later through onItemText, which finds
      // the item by the pointer stored here. The next call arranges the same for the date column.
      const int row = list->insertCallbackItem(static_cast<int>(i), -1, reinterpret_cast<intptr_t>(items_[i]));
      list->setItemTextCallback(row, 1);
    }
    sortBy(0);
    // Sets the focus mark but no selection, after sorting so that it lands on the row now at the
    // top. Both action buttons therefore start disabled.
    if (list->itemCount() > 0) list->setItemState(0, host::ui::kItemFocused, host::ui::kItemFocused);
    updateButtons();
  }
  // Supplies the texts on demand: column 0 is the description, cut by restartRowText, and any
  // other column is the date. The text is made anew at each request, so nothing has to be kept in
  // step with the sort order.
  bool onItemText(host::ui::ItemTextRequest& r) override {
    if (r.controlId != kRrList) return DPromptDialog::onItemText(r);
    const auto* item = reinterpret_cast<const DcgRestartItem*>(r.data);
    if (item == nullptr) return false;
    if (r.column == 0) {
      r.text = restartRowText(item->description, kRowTextChars);
    } else {
      char text[kQsDateStringMax] = {};
      qsDateToString(&item->date, text);
      r.text = host::toUtf16(text);
    }
    return true;
  }
  void onNotify(host::ui::Notification& n) override {
    if (n.controlId == kRrList && n.code == host::ui::Notify::kColumnClick) {
      sortBy(n.column);
      return;
    }
    // A change of selection arrives as a notification of the list, so the buttons are brought up
    // to date on each one except a column click, which has returned above.
    if (n.controlId == kRrList) updateButtons();
    DPromptDialog::onNotify(n);
  }
  bool onCommand(int id, int code) override {
    // Both buttons store the item's index and end with their own id, and that id tells
    // runRestartableDialog whether to restart or to cancel the restore.
    if ((id == kRrRestart || id == kRrCancelRestore) && code == host::ui::kBnClicked) {
      const DcgRestartItem* item = selectedItem();
      if (item == nullptr) {
        endDialog(kLocationCancelled);
        return true;
      }
      chosen_ = item->index;
      endDialog(id);
      return true;
    }
    if (id == kRrClose && code == host::ui::kBnClicked) {
      endDialog(kLocationCancelled);
      return true;
    }
    return DPromptDialog::onCommand(id, code);
  }
  // Does nothing on purpose of the flow: only the dialog's own buttons or a cancel end it, as OK
  // alone would not say what to do with the item.
  void onOK() override {}
  void onCancel() override { endDialog(kLocationCancelled); }

 private:
  // Gives an item only when exactly one row is selected. With rows 2 and 5 selected, the first
  // search finds 2, the second finds 5, and the result is null, just as with no selection.
  const DcgRestartItem* selectedItem() {
    host::ui::ListCtrl* list = this->list(kRrList);
    if (list == nullptr) return nullptr;
    int first = list->nextItem(-1, host::ui::kNextSelected);
    if (first < 0 || list->nextItem(first, host::ui::kNextSelected) >= 0) return nullptr;
    return reinterpret_cast<const DcgRestartItem*>(list->itemData(first));
  }
  void updateButtons() {
    bool one = selectedItem() != nullptr;
    for (int id : {kRrRestart, kRrCancelRestore})
      if (host::ui::Window* w = item(id)) w->enable(one);
  }
  // Sorts on the item pointers stored as row data. The comparison captures nothing, so the choice
  // of column reaches it as the third argument, 1 for the date and 0 for the description. No
  // direction is remembered: a second click on a column sorts the same way again.
  void sortBy(int column) {
    host::ui::ListCtrl* list = this->list(kRrList);
    if (list == nullptr) return;
    DWaitCursor wait;
    list->sortItems(
        [](intptr_t a, intptr_t b, intptr_t byDate) {
          const auto* x = reinterpret_cast<const DcgRestartItem*>(a);
          const auto* y = reinterpret_cast<const DcgRestartItem*>(b);
          if (byDate != 0) return qsDateCompare(&x->date, &y->date);
          return StriCmp(x->description != nullptr ? x->description : u"",
                         y->description != nullptr ? y->description : u"");
        },
        column == 1 ? 1 : 0);
  }

  std::vector<const DcgRestartItem*> items_;
  // Stays -1 until a button accepts an item; runRestartableDialog requires a value of at least 0.
  int32_t chosen_ = -1;
};

}  // namespace

// Returns 0 when the path can be taken as a backup-set file. An empty path gives
// RC_FILE_NOT_FOUND, and a directory gives RC_INVALID_NAME.
int cgCheckBackupSetFile(const qsChar* path) {
  if (path == nullptr || path[0] == 0) return RC_FILE_NOT_FOUND;
  uint32_t err = 0;
  uint32_t attributes = uc_GetFileAttributes(path, &err);
  // A failed lookup with error 5 or 32 still lets the name pass; any other error, such as that for
  // a name that does not exist, refuses it.
  if (attributes == UC_INVALID_FILE_ATTRIBUTES) return err == 5 || err == 32 ? 0 : RC_INVALID_NAME;
  return (attributes & UC_FILE_ATTRIBUTE_DIRECTORY) != 0 ? RC_INVALID_NAME : 0;
}

// Shortens a long description for display. With maxChars 260, a text of 259 characters stays
// whole, while one of 300 becomes 253 characters plus three dots, 256 in all. A maxChars of 7 or
// less turns cutting off, which also keeps the subtraction from wrapping.
std::u16string restartRowText(const qsChar* description, size_t maxChars) {
  std::u16string text = description != nullptr ? description : u"";
  if (maxChars > 7 && text.size() >= maxChars) {
    text.resize(maxChars - 7);
    text += u"...";
  }
  return text;
}

int runBackupSetLocationDialog(DcgBSLocation* request) {
  if (request == nullptr) return RC_ABORT_BY_CLIENT;
  DBackupSetLocationDialog dialog(request);
  if (dialog.doModal() == host::ui::kIdOk) return 0;
  // Every end but OK empties the path, so a path the caller passed in does not survive a cancel.
  request->path[0] = 0;
  return RC_ABORT_BY_CLIENT;
}

// Writes the chosen root, such as "A:\\", or an empty string when there is no removable drive or
// no choice. The buffer needs room for four characters including the terminator.
void runAsrDisketteDialog(qsChar* drive) {
  if (drive == nullptr) return;
  drive[0] = 0;
  std::vector<std::u16string> drives;
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    // The drive type is asked with the root "A:\\", but the list gets the short "A:"; the dialog
    // adds the backslash again.
    const char16_t root[] = {letter, u':', u'\\', 0};
    if (host::driveTypeOf(root) == host::kDriveRemovable) drives.push_back({letter, u':'});
  }
  if (drives.empty()) {
    qsChar* text = nullptr;
    nlMessageW(&text, 12639);
    qsMessageBox(text != nullptr ? text : u"", QS_BOX_INFO, nullptr);
    if (text != nullptr) nlFreeW(text);
    return;
  }
  DAsrDisketteDialog dialog(std::move(drives));
  dialog.doModal();
  StrCpy(drive, dialog.drive().c_str());
}

// Returns 0 to restart the chosen restore, RC_RESTART_CANCEL to cancel it and RC_ABORT_BY_CLIENT
// for neither; index is written only in the first two cases. The rows only borrow the list's
// items, and a null list shows as an empty one.
int runRestartableDialog(qsLinkedList* items, int32_t* index) {
  std::vector<const DcgRestartItem*> rows;
  if (items != nullptr)
    for (qsListNode* n = items->getNext(items, nullptr); n != nullptr; n = items->getNext(items, n))
      rows.push_back(static_cast<const DcgRestartItem*>(items->getData(items, n)));
  DRestartableDialog dialog(std::move(rows));
  int end = dialog.doModal();
  if ((end == kRrRestart || end == kRrCancelRestore) && dialog.chosen() >= 0) {
    if (index != nullptr) *index = dialog.chosen();
    return end == kRrRestart ? 0 : RC_RESTART_CANCEL;
  }
  return RC_ABORT_BY_CLIENT;
}
