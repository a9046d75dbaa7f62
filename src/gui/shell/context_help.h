// The context-help table of a dialog, page or dialog bar: pairs of control
// id (-1: the window's own topic) and help topic, in the order set. F1 on
// a control looks its id up; a help button looks up -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ContextHelpInfo {
  int32_t controlId;
  uint32_t topic;  // 0x80000000 plus a topic number, or a plain number
};

class DIfcContextHelp {
 public:
  DIfcContextHelp() = default;
  virtual ~DIfcContextHelp() = default;

  // Replaces the topic of a control already in the table, else appends.
  void setHelpId(int32_t controlId, uint32_t topic);
  // 1 with the topic of the first row of the control; 0, *topic as it was,
  // when the table has none.
  int getHelpId(int32_t controlId, uint32_t* topic) const;
  void clearHelpIds();
  size_t size() const { return rows_.size(); }

 private:
  std::vector<ContextHelpInfo> rows_;
};
