/*
 * Keeps the help topics in a plain vector searched from the front, with one row per control id.
 */
#include "gui/shell/context_help.h"

void DIfcContextHelp::setHelpId(int32_t controlId, uint32_t topic) {
  for (ContextHelpInfo& r : rows_) {
    if (r.controlId == controlId) {
      r.topic = topic;
      return;
    }
  }
  rows_.push_back({controlId, topic});
}

int DIfcContextHelp::getHelpId(int32_t controlId, uint32_t* topic) const {
  for (const ContextHelpInfo& r : rows_) {
    if (r.controlId != controlId) continue;
    *topic = r.topic;
    return 1;
  }
  return 0;
}

// Swapping with an empty temporary also releases the storage, which clear() would keep.
void DIfcContextHelp::clearHelpIds() { std::vector<ContextHelpInfo>().swap(rows_); }
