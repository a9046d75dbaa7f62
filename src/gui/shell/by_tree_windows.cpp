/*
 * Builds the six tree operation windows from one table, so that most differences between them are
 * data and not code. A window binds to its row when constructed; the dialog bar, the captions and
 * the removed list columns are then read from that row. The bar has to exist before captions or
 * combo boxes can be filled, and the methods that fill them do nothing without it. Opening goes
 * through the application's document template for the kind and hands back the frame around the
 * view.
 */
#include "gui/shell/by_tree_windows.h"

#include "gui/controllers/base_controller.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/gui_pointers.h"
#include "gui/shell/qel_application.h"
#include "gui/shell/template_table.h"
#include "host/ui/application.h"
#include "host/ui/controls.h"

using namespace host::ui;

namespace {

// A row gives the kind, the bar template, the control ids for options, run, estimate and help,
// then the message numbers for the title and those four captions in the same order, the help
// topics and the columns to remove. A 0 marks a button the bar lacks. The table is a local static
// built on first use, so references into it stay valid while windows exist.
const std::vector<ByTreeRow>& rows() {
  static const std::vector<ByTreeRow> table = {
      {ByTreeKind::kBackup, 102, 1223, 1200, 1202, 1833, 15287, 15155, 15282, 15283, 15820,
       {{-1, 0x80000729}, {1223, 0x800004C7}, {1221, 0x800004C5}, {1200, 0x800004B0}, {1202, 0x800004B2},
        {1833, 0x8000073F}},
       {4, 5, 6}},
      {ByTreeKind::kRestore, 194, 1340, 1338, 1341, 1847, 15490, 15155, 15491, 15492, 15820,
       {{-1, 0x80000737}, {1800, 0x80000708}, {1340, 0x8000053C}, {1338, 0x8000053A}, {1341, 0x8000053D},
        {1847, 0x8000073F}},
       {4}},
      {ByTreeKind::kArchive, 184, 1306, 1308, 1309, 1832, 15014, 15155, 15010, 15011, 15820,
       {{-1, 0x80000728}, {1306, 0x8000051A}, {1305, 0x80000519}, {1308, 0x8000051C}, {1309, 0x8000051D},
        {1832, 0x8000073F}},
       {4, 5}},
      {ByTreeKind::kRetrieve, 3006, 1575, 1577, 1578, 1848, 15914, 15155, 15910, 15911, 15820,
       {{-1, 0x80000738}, {1575, 0x80000627}, {1577, 0x80000629}, {1578, 0x8000062A}, {1848, 0x8000073F}},
       {5}},
      {ByTreeKind::kBackupDelete, 3309, 0, 2803, 2804, 2805, 13023, 0, 15891, 15492, 15820,
       {{-1, 0x80000AF5}, {2803, 0x80000AF3}, {2804, 0x80000AF4}, {2805, 0x80000AF5}},
       {4}},
      {ByTreeKind::kArchiveDelete, 3063, 0, 1815, 1814, 1831, 15890, 0, 15891, 15893, 15820,
       {{-1, 0x80000727}, {1814, 0x80000716}, {1815, 0x80000717}, {1831, 0x8000073F}},
       {4, 5}},
  };
  return table;
}

// Strips line ends from the end only: "Run\r\n" becomes "Run", while a break inside the text
// stays.
std::u16string label(unsigned msg) {
  std::u16string t = guiGetMessage(msg);
  while (!t.empty() && (t.back() == u'\n' || t.back() == u'\r')) t.pop_back();
  return t;
}

int templateIndex(ByTreeKind kind) {
  switch (kind) {
    case ByTreeKind::kBackup: return TEMPLATE_BACKUP;
    case ByTreeKind::kRestore: return TEMPLATE_RESTORE;
    case ByTreeKind::kArchive: return TEMPLATE_ARCHIVE;
    case ByTreeKind::kRetrieve: return TEMPLATE_RETRIEVE;
    case ByTreeKind::kBackupDelete: return TEMPLATE_BACKUP_DELETE;
    case ByTreeKind::kArchiveDelete: return TEMPLATE_ARCHIVE_DELETE;
  }
  return TEMPLATE_BACKUP;
}

}  // namespace

const ByTreeRow& byTreeRow(ByTreeKind kind) {
  for (const ByTreeRow& r : rows())
    if (r.kind == kind) return r;
  // A reference cannot be null, so a kind without a row gets the first one, backup.
  return rows().front();
}

DByTreeWindow::DByTreeWindow(ByTreeKind kind) : row_(byTreeRow(kind)) {}

int DByTreeWindow::destroyOperationWindow(Window* window) {
  if (window != nullptr) window->destroy();
  return 1;
}

void DByTreeWindow::attachTreeModel(DcgFileSystemTree* model) {
  setTreeModel(model);
  if (listView_ != nullptr)
    for (int c : row_.removedColumns) listView_->removeColumn(c);
}

void DByTreeWindow::createDialogBar() {
  makeBar({row_.barTemplate, row_.options, row_.run, row_.estimate, row_.help, row_.topics});
  // The same limit of 255 is applied again in description() to typed text.
  if (row_.kind == ByTreeKind::kArchive && bar_ != nullptr)
    if (Control* c = bar_->control(IDC_ARCHIVE_DESCRIPTION)) c->setLimitText(255);
}

void DByTreeWindow::setCaptions() {
  setTitle(label(row_.title));
  if (bar_ == nullptr) return;
  const std::pair<int, unsigned> captions[] = {{row_.options, row_.optionsCaption},
                                               {row_.run, row_.runCaption},
                                               {row_.estimate, row_.estimateCaption},
                                               {row_.help, row_.helpCaption}};
  // Skips a button the window lacks: backup delete has options id 0 and caption 0, so only run,
  // estimate and help get a text.
  for (const auto& [id, msg] : captions)
    if (id != 0 && msg != 0)
      if (Window* w = bar_->item(id)) w->setText(label(msg));
  if (row_.kind == ByTreeKind::kRestore)
    if (Window* w = bar_->item(IDC_RESTORE_PIT_BUTTON)) w->setText(label(15497));
  if (row_.kind == ByTreeKind::kArchive)
    if (Window* w = bar_->item(IDC_ARCHIVE_LABEL)) w->setText(label(15013));
  // Calling this again greys both buttons whatever is selected, until updateActionButtons sets
  // them anew.
  for (int id : {row_.run, row_.estimate})
    if (Window* w = bar_->item(id)) w->enable(false);
}

// ---- Backup ----

void DBackupByTree::fillTypeChoices() {
  Control* c = bar_ != nullptr ? bar_->control(IDC_BACKUP_TYPE) : nullptr;
  if (c == nullptr) return;
  c->resetContent();
  // Entries go in unsorted by this code, at most seven: with nine types set, the last two are not
  // offered. setTypes has to come first, as the list is read from types_ here.
  for (size_t i = 0; i < types_.size() && i < 7; ++i) c->addString(label(types_[i].msgNum));
  c->setCurSel(0);
}

void DBackupByTree::runOperation() {
  // The choice is read before the base class starts the run, so chosenType() is current by then.
  // It is the position in the combo box, not the entry's value, and a negative selection counts as
  // 0. Without the combo box the earlier choice stays.
  if (Control* c = bar_ != nullptr ? bar_->control(IDC_BACKUP_TYPE) : nullptr) {
    const int sel = c->curSel();
    chosen_ = static_cast<uint8_t>(sel < 0 ? 0 : sel);
  }
  DByTreeWindow::runOperation();
}

// ---- Restore ----

DRestoreByTree::DRestoreByTree() : DByTreeWindow(ByTreeKind::kRestore) { inactiveToggle_ = 1; }

void DRestoreByTree::setPointInTime(const std::u16string& text, int active, int possible) {
  pitText_ = text;
  pitActive_ = active;
  pitPossible_ = possible;
  // Before the bar exists this call changes nothing on screen, but the values are kept, so a later
  // updatePointInTimeText() can show them.
  updatePointInTimeText();
}

void DRestoreByTree::updatePointInTimeText() {
  if (bar_ == nullptr) return;
  Window* text = bar_->item(IDC_RESTORE_PIT_TEXT);
  Window* button = bar_->item(IDC_RESTORE_PIT_BUTTON);
  const bool possible = pitPossible_ != 0;
  if (button != nullptr) button->enable(possible);
  // The text needs both conditions, the button only the first: possible 1 with active 0 gives an
  // enabled button and a blank text.
  if (text != nullptr) text->setText(possible && pitActive_ == 1 ? pitText_ : std::u16string(u" "));
}

void DRestoreByTree::clearViews() {
  if (treeView_ != nullptr) treeView_->deleteAllItems();
  if (listView_ != nullptr) listView_->deleteAllItems();
}

// ---- Archive ----

void DArchiveByTree::initDescriptions(const std::vector<std::u16string>& earlier) {
  Control* c = bar_ != nullptr ? bar_->control(IDC_ARCHIVE_DESCRIPTION) : nullptr;
  if (c == nullptr) return;
  c->resetContent();
  for (const std::u16string& d : earlier) c->addString(d);
  // Preselects the first description given, so the order of the list decides the default.
  c->setCurSel(0);
}

std::u16string DArchiveByTree::description() {
  Control* c = bar_ != nullptr ? bar_->control(IDC_ARCHIVE_DESCRIPTION) : nullptr;
  if (c == nullptr) return u"";
  const int sel = c->curSel();
  // A chosen entry is returned at its full length; only typed text is cut, so 300 typed characters
  // come back as 255.
  if (sel >= 0) return c->stringAt(sel);
  std::u16string typed = c->text();
  if (typed.size() > 255) typed.resize(255);
  return typed;
}

// ---- Backup delete ----

void DBackupDeleteByTree::clearViews() {
  if (treeView_ != nullptr) treeView_->deleteAllItems();
  if (listView_ != nullptr) listView_->deleteAllItems();
  // The type choices are emptied along with the views, so they have to be filled again afterwards.
  if (bar_ != nullptr)
    if (Control* c = bar_->control(IDC_BACKUP_DELETE_TYPE)) c->resetContent();
}

// ---- Opening ----

DByTreeWindow* openByTreeWindow(ByTreeKind kind) {
  DQelApplication* a = guiPointers().app;
  if (a == nullptr) return nullptr;
  // Tells openView which view belongs to this kind. A frame holds both a tree and a list view, so
  // only the tree view counts, and the kind is compared because all six windows share the frame
  // class.
  View* v = a->openView(a->docTemplate(templateIndex(kind)), [kind](View& view) {
    auto* f = dynamic_cast<DByTreeWindow*>(view.parentFrame());
    return dynamic_cast<DActivityTreeView*>(&view) != nullptr && f != nullptr && f->kind() == kind;
  });
  return v != nullptr ? dynamic_cast<DByTreeWindow*>(v->parentFrame()) : nullptr;
}

DBackupByTree* openBackupWindow() { return dynamic_cast<DBackupByTree*>(openByTreeWindow(ByTreeKind::kBackup)); }
