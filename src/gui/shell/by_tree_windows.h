// The six operation windows that work on a file-system tree, each an
// activity frame (activity_frame.h) with its own dialog bar, title,
// captions, list columns and the operations its controller calls:
//
//   window          bar   options run   estimate help  other
//   backup          102   1223    1200  1202     1833  combo 1221 (type)
//   restore         194   1340    1338  1341     1847  text 1803, button 1800
//   archive         184   1306    1308  1309     1832  combo 1305, label 1304
//   retrieve        3006  1575    1577  1578     1848
//   backup delete   3309  -       2803  2804     2805  combo 2812 (type)
//   archive delete  3063  -       1815  1814     1831
//
// The list columns a window does not use are removed when its model is
// attached: backup 4, 5, 6; archive and archive delete 4, 5; restore and
// backup delete 4; retrieve 5. Run and estimate stay disabled until
// something is selected.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/shell/activity_frame.h"

enum class ByTreeKind { kBackup, kRestore, kArchive, kRetrieve, kBackupDelete, kArchiveDelete };

// What sets one window apart from the others.
struct ByTreeRow {
  ByTreeKind kind;
  int barTemplate;
  int options, run, estimate, help;
  unsigned title, optionsCaption, runCaption, estimateCaption, helpCaption;
  std::vector<ContextHelpInfo> topics;
  std::vector<int> removedColumns;
};
const ByTreeRow& byTreeRow(ByTreeKind kind);

enum : int {
  IDC_BACKUP_TYPE = 1221,
  IDC_RESTORE_PIT_TEXT = 1803,
  IDC_RESTORE_PIT_BUTTON = 1800,
  IDC_ARCHIVE_DESCRIPTION = 1305,
  IDC_ARCHIVE_LABEL = 1304,
  IDC_BACKUP_DELETE_TYPE = 2812,
};

// One backup type of the backup window's combo box: its message and value.
struct DBackupTypeEntry {
  unsigned msgNum = 0;
  int32_t value = 0;
};

class DByTreeWindow : public DActivityFrame {
 public:
  explicit DByTreeWindow(ByTreeKind kind);
  ByTreeKind kind() const { return row_.kind; }
  const ByTreeRow& row() const { return row_; }

  // Destroys the window given (not necessarily this one): 1.
  virtual int destroyOperationWindow(host::ui::Window* window);
  // setTreeModel, then the columns the window does not use go.
  virtual void attachTreeModel(DcgFileSystemTree* model);
  void setCaptions() override;
  void createDialogBar() override;

 protected:
  const ByTreeRow& row_;
};

class DBackupByTree : public DByTreeWindow {
 public:
  DBackupByTree() : DByTreeWindow(ByTreeKind::kBackup) {}
  // The backup types the combo box offers (up to seven) and the chosen one.
  void setTypes(std::vector<DBackupTypeEntry> types) { types_ = std::move(types); }
  virtual void fillTypeChoices();
  uint8_t chosenType() const { return chosen_; }
  // Stores the chosen type, then the frame's run.
  void runOperation() override;

 private:
  std::vector<DBackupTypeEntry> types_;
  uint8_t chosen_ = 0;
};

class DRestoreByTree : public DByTreeWindow {
 public:
  DRestoreByTree();
  // The point-in-time text shown (a blank when not active or not
  // possible; the button is disabled when not possible).
  virtual void setPointInTime(const std::u16string& text, int active, int possible);
  virtual void updatePointInTimeText();
  virtual void clearViews();

 private:
  std::u16string pitText_;
  int32_t pitActive_ = 0;
  int32_t pitPossible_ = 0;
};

class DArchiveByTree : public DByTreeWindow {
 public:
  DArchiveByTree() : DByTreeWindow(ByTreeKind::kArchive) {}
  void initDescriptions(const std::vector<std::u16string>& earlier);
  // The description: the chosen entry, else the text typed.
  std::u16string description();
};

class DRetrieveByTree : public DByTreeWindow {
 public:
  DRetrieveByTree() : DByTreeWindow(ByTreeKind::kRetrieve) {}
};

class DBackupDeleteByTree : public DByTreeWindow {
 public:
  DBackupDeleteByTree() : DByTreeWindow(ByTreeKind::kBackupDelete) {}
  virtual void clearViews();
};

class DArchiveDeleteByTree : public DByTreeWindow {
 public:
  DArchiveDeleteByTree() : DByTreeWindow(ByTreeKind::kArchiveDelete) {}
};

// Opens (or activates) the window of the kind through the application's
// document template; its frame, or null when none came.
DByTreeWindow* openByTreeWindow(ByTreeKind kind);
DBackupByTree* openBackupWindow();
