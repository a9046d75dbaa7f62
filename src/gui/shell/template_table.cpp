/*
 * Holds the fixed table from which the GUI's windows are made, pairing each window kind with the
 * factories of its child frame and view. A row is found by its position, which has to equal its
 * GuiTemplate value, so rows and enumerators must be added, moved or removed together.
 */
#include "gui/shell/template_table.h"

#include "gui/shell/by_tree_windows.h"
#include "gui/shell/hub_view.h"
#include "gui/shell/report_windows.h"
#include "gui/shell/task_window.h"

// The resource id cannot serve as a key, because some repeat: 213 stands in both report rows and
// in the task window's row, which is found as TEMPLATE_TASK_WINDOW, position 15. Rows with null
// factories must stay, or all later positions would shift.
const std::vector<GuiTemplateRow>& guiTemplateTable() {
  // The windows come with their issues; each fills its row's factories.
  static const std::vector<GuiTemplateRow> rows = {
      {111, "hub", [] { return std::make_unique<DHubChildFrame>(); },
       [] { return std::make_unique<DHubNormalView>(); }},
      {152, "backup", [] { return std::make_unique<DBackupByTree>(); },
       [] { return std::make_unique<DActivityTreeView>(); }},
      {188, "archive", [] { return std::make_unique<DArchiveByTree>(); },
       [] { return std::make_unique<DActivityTreeView>(); }},
      {210, "restore", [] { return std::make_unique<DRestoreByTree>(); },
       [] { return std::make_unique<DActivityTreeView>(); }},
      {212, "retrieve", [] { return std::make_unique<DRetrieveByTree>(); },
       [] { return std::make_unique<DActivityTreeView>(); }},
      {3003, "find results", nullptr, nullptr},
      {3077, "failed-objects list", [] { return std::make_unique<DBaseMDIWnd>(); },
       [] { return std::make_unique<DFailedListView>(); }},
      {3078, "policy information", nullptr, nullptr},
      {3079, "access authorisation", nullptr, nullptr},
      {3080, "archive delete", [] { return std::make_unique<DArchiveDeleteByTree>(); },
       [] { return std::make_unique<DActivityTreeView>(); }},
      {210, "backup delete", [] { return std::make_unique<DBackupDeleteByTree>(); },
       [] { return std::make_unique<DActivityTreeView>(); }},
      {3081, "file-space delete", nullptr, nullptr},
      {3079, "node access rule", nullptr, nullptr},
      {213, "backup report", [] { return std::make_unique<DBaseChildFrame>(); },
       [] { return std::make_unique<DReportBackup>(); }},
      {213, "restore report", [] { return std::make_unique<DBaseChildFrame>(); },
       [] { return std::make_unique<DReportRestore>(); }},
      {213, "task window", [] { return std::make_unique<DChildTaskWindowFrame>(); },
       [] { return std::make_unique<DTaskWindow>(); }},
  };
  // The table is built on the first call and lives until the program ends, so callers may keep the
  // reference.
  return rows;
}
