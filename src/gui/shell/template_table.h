// The GUI's document templates, one per window kind, all on the one
// document class: the resource id of each (its child frame's menu and
// icon; ids repeat where two windows share them) and the factories of its
// child frame and view. A window whose code is not built yet has none:
// its template opens nothing.
#pragma once

#include <vector>

#include "host/ui/doc_view.h"

enum GuiTemplate : int {
  TEMPLATE_HUB,
  TEMPLATE_BACKUP,
  TEMPLATE_ARCHIVE,
  TEMPLATE_RESTORE,
  TEMPLATE_RETRIEVE,
  TEMPLATE_FIND_RESULTS,
  TEMPLATE_FAILED_OBJECTS,
  TEMPLATE_POLICY_INFORMATION,
  TEMPLATE_ACCESS_AUTHORISATION,
  TEMPLATE_ARCHIVE_DELETE,
  TEMPLATE_BACKUP_DELETE,
  TEMPLATE_FILESPACE_DELETE,
  TEMPLATE_NODE_ACCESS_RULE,
  TEMPLATE_BACKUP_REPORT,
  TEMPLATE_RESTORE_REPORT,
  TEMPLATE_TASK_WINDOW,
  TEMPLATE_COUNT,
};

struct GuiTemplateRow {
  int resourceId;
  const char* window;  // what it shows
  host::ui::DocTemplate::FrameFactory frame;
  host::ui::DocTemplate::ViewFactory view;
};

// The rows in the order of GuiTemplate.
const std::vector<GuiTemplateRow>& guiTemplateTable();
