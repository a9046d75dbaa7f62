/*
 * Builds the status-bar texts for the trees and hands them to a controller, switching the wait
 * cursor as reads progress and end. The two node functions share statusNodeText, which picks a
 * message by node kind and exclusion. State 1 of statbarUpdateStatus goes through the controller
 * variant, so the filter inform goes out before the text inform. The informs pass raw pointers to
 * static buffers, so a receiver that needs a text later must copy it.
 */
#include "gui/controllers/tree_status_text.h"

#include <string>
#include <vector>

#include "common/nls/msg_box.h"
#include "common/nls/nl_message.h"
#include "common/string/strutils.h"
#include "gui/controllers/base_controller.h"
#include "gui/controllers/inform_ids.h"
#include "gui/shell/gui_msg_numbers.h"
#include "gui/shell/wait_cursor.h"

namespace {

// The message formatted into out (chars with the terminator), cut to fit.
template <class... Args>
void statusFormat(qsChar* out, size_t chars, unsigned msg, Args... args) {
  // nlMessageW hands over a string that has to go back through nlFreeW. When it yields none, out
  // still becomes an empty string. The copy stops at chars - 1 characters, so chars must be at
  // least 1.
  qsChar* text = nullptr;
  nlMessageW(&text, msg, args...);
  size_t n = 0;
  if (text != nullptr)
    for (; text[n] != 0 && n + 1 < chars; ++n) out[n] = text[n];
  out[n] = 0;
  if (text != nullptr) nlFreeW(text);
}

// The path in CG_STATUS_PATH_CHARS characters.
std::u16string statusShort(const qsChar* path) {
  // A null path counts as empty. The text is copied into a writable, terminated buffer because
  // strShortenPath edits it in place.
  std::u16string p = path != nullptr ? path : u"";
  std::vector<qsChar> buf(p.begin(), p.end());
  buf.push_back(0);
  strShortenPath(buf.data(), CG_STATUS_PATH_CHARS);
  return buf.data();
}

void statusInform(DcgBaseController* listener, const qsChar* text) {
  if (listener != nullptr) listener->cgListenToInforms(INFORM_STATUS_TEXT, reinterpret_cast<intptr_t>(text));
}

// The node's text into out (CG_NODE_STATUS_CHARS).
void statusNodeText(DcgFileSystemTree* tree, DcgTreeLink* node, qsChar* out) {
  // Set first, so that the early returns below leave an empty text and not the previous node's.
  out[0] = 0;
  if (tree == nullptr || node == nullptr) return;
  std::vector<qsChar> fs(CG_FS_NAME_CHARS + 2, 0), dir(CG_DIR_PATH_CHARS + 2, 0);
  std::vector<qsChar> file(CG_NODE_PATH_CHARS + 2, 0);
  if (tree->cgGetNames(node, 0, fs.data(), dir.data(), file.data(), nullptr) != 0) return;
  const int kind = tree->cgGetNodeKind(node);
  if (kind == CG_NODE_FILE) {
    statusFormat(out, CG_NODE_STATUS_CHARS,
                 tree->cgIsExcludedObject(node) != 0 ? MSG_GUI_TREE_EXCLUDED_FILE : MSG_GUI_TREE_FILE,
                 file.data());
    return;
  }
  // A directory that is not excluded falls through to the general node text below.
  if (kind == CG_NODE_DIRECTORY && tree->cgIsExcludedObject(node) != 0) {
    statusFormat(out, CG_NODE_STATUS_CHARS, MSG_GUI_TREE_EXCLUDED_DIR, dir.data());
    return;
  }
  std::u16string arg;
  // Without a file space name the node's label is shown. A file space of just "\" is dropped,
  // since "\" joined to "\docs" would read "\\docs"; with no directory either, "\" alone is shown.
  // Otherwise the two are joined: "X:" and "\docs" give "X:\docs".
  if (fs[0] == 0) {
    const qsChar* name = tree->cgGetNodeLabel(node);
    arg = name != nullptr ? name : u"";
  } else if (!(fs[0] == u'\\' && fs[1] == 0)) {
    arg = std::u16string(fs.data()) + dir.data();
  } else {
    arg = dir[0] != 0 ? std::u16string(dir.data()) : std::u16string(u"\\");
  }
  statusFormat(out, CG_NODE_STATUS_CHARS, MSG_GUI_TREE_NODE, statusShort(arg.c_str()).c_str());
}

}  // namespace

const qsChar* statbarUpdateStatus(DcgBaseController* listener, int state, const DcgStatusRecord* record) {
  static qsChar text[CG_STATUS_CHARS];
  text[0] = 0;
  // Stands in for a null record: null path, tree and node, count 0 and message 0.
  const DcgStatusRecord none;
  const DcgStatusRecord& r = record != nullptr ? *record : none;
  switch (state) {
    case 0:
      getWaitCursor()->setWaitCursor(0);
      statusFormat(text, CG_STATUS_CHARS, MSG_GUI_TREE_IDLE);
      break;
    case 1: {
      const qsChar* node = statbarNodeStatusTextForController(listener, r.tree, r.node);
      // The node text can hold 8,195 characters and this buffer 511, so a longer one is cut here.
      size_t n = 0;
      for (; node[n] != 0 && n + 1 < static_cast<size_t>(CG_STATUS_CHARS); ++n) text[n] = node[n];
      text[n] = 0;
      break;
    }
    case 2:
      getWaitCursor()->setWaitCursor(1);
      statusFormat(text, CG_STATUS_CHARS, MSG_GUI_TREE_FOUND, statusShort(r.text).c_str(), r.count);
      break;
    case 3:
      statusFormat(text, CG_STATUS_CHARS, MSG_GUI_TREE_READ, statusShort(r.text).c_str());
      break;
    case 4:
      statusFormat(text, CG_STATUS_CHARS, MSG_GUI_TREE_READING, statusShort(r.text).c_str());
      break;
    default:
      statusFormat(text, CG_STATUS_CHARS, r.message);
      break;
  }
  statusInform(listener, text);
  return text;
}

int statbarScanCallback(const qsChar* text, int32_t count, intptr_t listener) {
  static qsChar status[CG_STATUS_CHARS];
  auto* controller = reinterpret_cast<DcgBaseController*>(listener);
  // Counts 5, 10, 15 and so on report; the others up to the end stay silent. The test for a
  // positive count keeps 0 out, which also divides by 5.
  if (count > 0 && count % 5 == 0) {
    getWaitCursor()->setWaitCursor(1);
    statusFormat(status, CG_STATUS_CHARS, MSG_GUI_TREE_FOUND, statusShort(text).c_str(), count);
    statusInform(controller, status);
  } else if (count == -1) {
    getWaitCursor()->setWaitCursor(0);
    statusFormat(status, CG_STATUS_CHARS, MSG_GUI_TREE_IDLE);
    statusInform(controller, status);
  }
  return 0;
}

const qsChar* statbarNodeStatusText(DcgFileSystemTree* tree, DcgTreeLink* node) {
  static qsChar text[CG_NODE_STATUS_CHARS];
  statusNodeText(tree, node, text);
  return text;
}

const qsChar* statbarNodeStatusTextForController(DcgBaseController* listener, DcgFileSystemTree* tree,
                                                 DcgTreeLink* node) {
  static qsChar text[CG_NODE_STATUS_CHARS];
  statusNodeText(tree, node, text);
  if (listener != nullptr && tree != nullptr) {
    // The inform carries the address of this local, so the receiver must read it before returning.
    int32_t filtered = tree->cgIsFiltered(node) != 0 ? 1 : 0;
    listener->cgListenToInforms(INFORM_NODE_FILTERED, reinterpret_cast<intptr_t>(&filtered));
  }
  return text;
}

void DcgStatusBarRelay::statbarUpdateStatus(int state, int32_t message, const qsChar* path) {
  // Tree, node and count keep their defaults, as the tree passes only a message number and a path.
  DcgStatusRecord r;
  r.message = static_cast<uint16_t>(message);
  r.text = path;
  ::statbarUpdateStatus(controller_, state, &r);
}

void DcgStatusBarRelay::showError(int32_t message) {
  qsMessageBoxMsg(static_cast<unsigned>(message), QS_BOX_ERROR, nullptr);
}
