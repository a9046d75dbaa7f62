#include "gui/shell/template_table.h"

#include "gui/shell/hub_view.h"

const std::vector<GuiTemplateRow>& guiTemplateTable() {
  // The windows come with their issues; each fills its row's factories.
  static const std::vector<GuiTemplateRow> rows = {
      {111, "hub", [] { return std::make_unique<DHubChildFrame>(); },
       [] { return std::make_unique<DHubNormalView>(); }},
      {152, "backup", nullptr, nullptr},
      {188, "archive", nullptr, nullptr},
      {210, "restore", nullptr, nullptr},
      {212, "retrieve", nullptr, nullptr},
      {3003, "find results", nullptr, nullptr},
      {3077, "failed-objects list", nullptr, nullptr},
      {3078, "policy information", nullptr, nullptr},
      {3079, "access authorisation", nullptr, nullptr},
      {3080, "archive delete", nullptr, nullptr},
      {210, "backup delete", nullptr, nullptr},
      {3081, "file-space delete", nullptr, nullptr},
      {3079, "node access rule", nullptr, nullptr},
      {213, "backup report", nullptr, nullptr},
      {213, "restore report", nullptr, nullptr},
      {213, "task window", nullptr, nullptr},
  };
  return rows;
}
