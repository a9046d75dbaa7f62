// The status-bar texts of the trees: what is being read, how many objects
// a read has found, which node is selected and whether it is excluded.
// The texts go to the window's controller as inform 3603 (the text as the
// data word); the wait cursor is on while a read reports progress and off
// when it ends (count -1) or the status goes idle.
//
// Paths are shown in CG_STATUS_PATH_CHARS characters (head, "...", tail).
// Each function's text lives in a buffer of its own, overwritten by its
// next call. GUI thread only.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "gui/controllers/fs_tree.h"

class DcgBaseController;

constexpr int CG_STATUS_PATH_CHARS = 60;
constexpr int CG_STATUS_CHARS = 512;        // statbarUpdateStatus
constexpr int CG_NODE_STATUS_CHARS = 8196;  // the node texts

struct DcgStatusRecord {
  uint16_t message = 0;               // negative and unknown states
  const qsChar* text = nullptr;       // states 2, 3, 4: the path
  DcgFileSystemTree* tree = nullptr;  // state 1
  DcgTreeLink* node = nullptr;        // state 1
  int32_t count = 0;                  // state 2
};

// The text of the state (0 idle, 1 the record's node, 2 progress, 3 read,
// 4 reading, others the record's message), sent to listener (may be null)
// as inform 3603.
const qsChar* statbarUpdateStatus(DcgBaseController* listener, int state, const DcgStatusRecord* record);
// The trees' scan callback with the controller as data: progress at every
// fifth object, idle at the end (-1). Never cancels: 0.
int statbarScanCallback(const qsChar* text, int32_t count, intptr_t listener);
// The status text of a selected node.
const qsChar* statbarNodeStatusText(DcgFileSystemTree* tree, DcgTreeLink* node);
// The same, then inform 3610 whether the node is in the find filter's scope.
const qsChar* statbarNodeStatusTextForController(DcgBaseController* listener, DcgFileSystemTree* tree,
                                                 DcgTreeLink* node);

// What a tree tells its window, relayed to the window's controller: status
// texts as above, error boxes with the message's text.
class DcgStatusBarRelay : public DcgTreeStatusListener {
 public:
  explicit DcgStatusBarRelay(DcgBaseController* controller) : controller_(controller) {}
  void statbarUpdateStatus(int state, int32_t message, const qsChar* path) override;
  void showError(int32_t message) override;

 private:
  DcgBaseController* controller_;
};
