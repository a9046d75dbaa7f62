#include "gui/controllers/fs_tree.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "common/string/qschar.h"
#include "common/string/strutils.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "gui/controllers/filter_engine.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/gui_msg_numbers.h"
#include "gui/shell/wait_cursor.h"
#include "options/ie_edit.h"
#include "platform/sys_info.h"
#include "options/pb_bind.h"

namespace {

// Room for the statement text the matcher gives.
constexpr size_t CG_PATTERN_TEXT_CHARS = CG_DIR_PATH_CHARS + 32;

size_t fsTreeLen(const qsChar* s) {
  size_t n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  return n;
}

void fsTreeCopy(qsChar* out, const qsChar* s) {
  const size_t n = fsTreeLen(s);
  if (n != 0) std::memcpy(out, s, n * sizeof(qsChar));
  out[n] = 0;
}

void fsTreeAppend(qsChar* out, const qsChar* s) { fsTreeCopy(out + fsTreeLen(out), s); }

bool fsTreeIsColon(const qsChar* s) { return s != nullptr && s[0] == u':' && s[1] == 0; }
bool fsTreeIsBackslash(const qsChar* s) { return s != nullptr && s[0] == u'\\' && s[1] == 0; }

// Node types the look-up treats as categories.
bool fsTreeIsCategory(int kind) {
  switch (kind) {
    case 4: case 5: case 6: case 9: case 12: case 13: case 16: case 18: case 37: case 39: case 42: case 46:
      return true;
    default:
      return false;
  }
}
bool fsTreeIsSearchedCategory(int kind) { return kind == 8 || fsTreeIsCategory(kind); }

bool fsTreeIsSystemState(int kind) {
  return kind == CG_NODE_SYSTEM_STATE || kind == CG_NODE_SYSTEM_STATE_COMPONENT ||
         kind == CG_NODE_SYSTEM_STATE_PART;
}

bool fsTreeValidState(int state) { return state >= 0 && state <= 3; }

// The node's name is the text of the message (a message without a text
// names nothing).
bool fsTreeNamedBy(const qsChar* name, unsigned msg) {
  const std::u16string text = guiGetMessage(msg);
  return !text.empty() && name != nullptr && text == name;
}

// Case rule of a name compare: 1 compares with case.
bool fsTreeNameEq(const qsChar* a, const qsChar* b, int caseSensitive) {
  return a != nullptr && b != nullptr && strStrCmpCase(a, b, caseSensitive) == 0;
}
bool fsTreePrefix(const qsChar* name, const qsChar* path, size_t n, int caseSensitive) {
  if (fsTreeLen(path) < n) return false;
  std::u16string head(path, n);
  return strStrCmpCase(name, head.c_str(), caseSensitive) == 0;
}

}  // namespace

DcgFileSystemTree::DcgFileSystemTree(int funcType) : DcgBaseTree(funcType) {
  ownEngine_ = new (std::nothrow) DcgFilterEngine(this);
  cgSetFilterEngine(ownEngine_);
}

DcgFileSystemTree::~DcgFileSystemTree() {
  cgSetFilterEngine(nullptr);
  delete ownEngine_;
}

DcgFsNode* DcgFileSystemTree::fsRecord(DcgTreeLink* node) {
  return node != nullptr ? dynamic_cast<DcgFsNode*>(node->record) : nullptr;
}

const qsChar* DcgFileSystemTree::keepText(const qsChar* text) {
  if (text == nullptr) return nullptr;
  try {
    texts_.emplace_back(text);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return texts_.back().c_str();
}

const Attrib* DcgFileSystemTree::keepAttrib(const Attrib* attrib) {
  if (attrib == nullptr) return nullptr;
  try {
    attribs_.push_back(*attrib);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return &attribs_.back();
}

// ---- Factories ----

DcgFsNode* DcgFileSystemTree::newRecord(uint8_t kind, const qsChar* name, int expandable, int state,
                                        int caseSensitive) {
  DcgFsNode* r = new (std::nothrow) DcgFsNode;
  if (r == nullptr) return nullptr;
  r->label = keepText(name != nullptr ? name : u"");
  if (r->label == nullptr) {
    delete r;
    return nullptr;
  }
  r->kind = kind;
  r->firstFlag = expandable;
  r->word1 = caseSensitive;
  // A computed state says nothing of a new child: it starts unselected.
  r->selection = state == 3 ? 3 : 0;
  return r;
}

DcgFsNode* DcgFileSystemTree::cgNewDirectoryNode(const qsChar* name, const Attrib* attrib,
                                                 int expandable, int state, int caseSensitive) {
  if (fsTreeIsBackslash(name)) return nullptr;
  DcgFsNode* r = newRecord(CG_NODE_DIRECTORY, name, expandable, state, caseSensitive);
  if (r == nullptr) return nullptr;
  if (attrib != nullptr && (r->attrib = keepAttrib(attrib)) == nullptr) {
    delete r;
    return nullptr;
  }
  if (fioIsVolMountPoint(r->attrib) != 0) {
    // Shown, never read.
    r->firstFlag = 0;
    r->childrenLoaded = 1;
  }
  return r;
}

DcgFsNode* DcgFileSystemTree::cgNewFileNode(const qsChar* name, const Attrib* attrib,
                                            const Attrib* attrib2, int state, int caseSensitive) {
  DcgFsNode* r = newRecord(CG_NODE_FILE, name, 0, state, caseSensitive);
  if (r == nullptr) return nullptr;
  if ((attrib != nullptr && (r->attrib = keepAttrib(attrib)) == nullptr) ||
      (attrib2 != nullptr && (r->attrib2 = keepAttrib(attrib2)) == nullptr)) {
    delete r;
    return nullptr;
  }
  return r;
}

DcgFsNode* DcgFileSystemTree::cgNewFilespaceNode(const qsChar* name, int state) {
  return newRecord(CG_NODE_FILESPACE, name, 1, state, 0);
}

DcgFsNode* DcgFileSystemTree::cgNewRootNode(const qsChar* name, int state) {
  DcgFsNode* r = newRecord(CG_NODE_ROOT, name, 1, state, 0);
  if (r != nullptr) r->infoWord = 0;
  return r;
}

DcgFsNode* DcgFileSystemTree::cgNewContainerNode(uint8_t kind, const qsChar* name, int state) {
  const bool leaf = kind == 24 || kind == 26 || kind == CG_NODE_TYPE42;
  return newRecord(kind, name, leaf ? 0 : 1, state, 0);
}

DcgFsNode* DcgFileSystemTree::cgNewSystemStateNode(const qsChar* name, int state,
                                                   const qsChar* text, const qsChar* text2) {
  DcgFsNode* r = newRecord(CG_NODE_SYSTEM_STATE, name, 1, state, 0);
  if (r == nullptr) return nullptr;
  r->text = keepText(text != nullptr ? text : u"");
  r->text2 = keepText(text2);
  if (r->text == nullptr || (text2 != nullptr && r->text2 == nullptr)) {
    delete r;
    return nullptr;
  }
  return r;
}

DcgFsNode* DcgFileSystemTree::cgNewSystemStateComponentNode(const qsChar* name, int expandable,
                                                            int state, const qsChar* text,
                                                            const qsChar* text2) {
  DcgFsNode* r = cgNewSystemStateNode(name, state, text, text2);
  if (r != nullptr) {
    r->kind = CG_NODE_SYSTEM_STATE_COMPONENT;
    r->firstFlag = expandable;
  }
  return r;
}

DcgFsNode* DcgFileSystemTree::cgNewSystemStatePartNode(const qsChar* name, int state,
                                                       const qsChar* text, const qsChar* text2) {
  DcgFsNode* r = cgNewSystemStateNode(name, state, text, text2);
  if (r != nullptr) {
    r->kind = CG_NODE_SYSTEM_STATE_PART;
    r->firstFlag = 0;
  }
  return r;
}

DcgFsNode* DcgFileSystemTree::cgNewObjectNode(uint8_t kind, const qsChar* name, const Attrib* attrib,
                                              int expandable, int state) {
  DcgFsNode* r = newRecord(kind, name, expandable, state, 0);
  if (r == nullptr) return nullptr;
  if (attrib != nullptr && (r->attrib = keepAttrib(attrib)) == nullptr) {
    delete r;
    return nullptr;
  }
  return r;
}

DcgFsNode* DcgFileSystemTree::cgNewImageNode(const qsChar* name, const DcgImageQueryResp* resp, int, int state,
                                             int container32) {
  if (fsTreeIsBackslash(name) || resp == nullptr) return nullptr;
  DcgFsNode* r = newRecord(container32 != 0 ? CG_NODE_IMAGE_CONTAINER : CG_NODE_IMAGE, resp->name.c_str(), 0,
                           state, 0);
  if (r == nullptr) return nullptr;
  Attrib a{};
  a.fileSize = resp->size;
  a.attrFlags = 3;
  if (resp->imageFlags == 0) a.attrFlags |= CG_IMAGE_NO_FLAGS_BIT;
  try {
    ServerAttrib s{};
    s.objState = resp->state;
    qsDate wire{};
    qsDateToWire(&resp->backupDate, &wire);
    std::memcpy(s.insDate, &wire, sizeof s.insDate);
    qsDateToWire(&resp->expiryDate, &wire);
    std::memcpy(s.expDate, &wire, sizeof s.expDate);
    s.objType = resp->objType;
    serverRecords_.push_back(s);
    images_.push_back(*resp);
  } catch (const std::bad_alloc&) {
    delete r;
    return nullptr;
  }
  r->serverRecord = &serverRecords_.back();
  r->image = &images_.back();
  r->infoWord = resp->status == 0 ? 1 : 0;
  if ((r->attrib = keepAttrib(&a)) == nullptr) {
    delete r;
    return nullptr;
  }
  return r;
}

DcgFsNode* DcgFileSystemTree::cgNewImageVolumeNode(const qsChar* name, const DcgImageQueryResp* resp, int,
                                                   int state) {
  if (fsTreeIsBackslash(name) || resp == nullptr) return nullptr;
  DcgFsNode* r = newRecord(CG_NODE_IMAGE_VOLUME, resp->name.c_str(), 0, state, 0);
  if (r == nullptr) return nullptr;
  Attrib a{};
  a.fileSize = resp->size;
  try {
    images_.push_back(*resp);
  } catch (const std::bad_alloc&) {
    delete r;
    return nullptr;
  }
  r->image = &images_.back();
  if ((r->attrib = keepAttrib(&a)) == nullptr) {
    delete r;
    return nullptr;
  }
  return r;
}

DcgFsNode* DcgFileSystemTree::cgNewAsrNode(const Attrib* attrib, const Attrib* attrib2, int state,
                                           int caseSensitive) {
  DcgFsNode* r = cgNewFileNode(u"ASR", attrib, attrib2, state, caseSensitive);
  if (r != nullptr) {
    r->kind = 41;
    r->infoWord = 0;
  }
  return r;
}

int DcgFileSystemTree::cgAddSystemObjectParts(DcgTreeLink* node) {
  const qsChar* name = cgGetNodeLabel(node);
  const int state = cgGetSelection(node);
  auto add = [&](unsigned msg) {
    DcgFsNode* r = cgNewType24Node(guiGetMessage(msg), state);
    if (r != nullptr && cgAddChild(node, r) == nullptr) delete r;
  };
  if (fsTreeNamedBy(name, 24313)) {
    for (unsigned msg : {24307u, 24308u, 24309u, 24310u}) add(msg);
  } else if (fsTreeNamedBy(name, 24301)) {
    const psSysInfo* info = psGetSysInfo();
    if (info == nullptr || info->bRunningAsLocalSystemAcct == 0) add(24312);
    add(24311);
  }
  return 0;
}

int32_t DcgFileSystemTree::cgGetRootWord() {
  DcgFsNode* r = fsRecord(cgGetRoot());
  return r != nullptr ? r->infoWord : 0;
}

// ---- Links and the child counts ----

DcgFsNode* DcgFileSystemTree::countedRecord(DcgTreeLink* node) {
  DcgFsNode* r = fsRecord(node);
  if (r == nullptr) return nullptr;
  if (r->countsValid == 0) {
    std::memset(r->dirStates, 0, sizeof r->dirStates);
    std::memset(r->fileStates, 0, sizeof r->fileStates);
    for (DcgTreeLink* c = node->firstChild; c != nullptr; c = c->nextSibling) {
      const int s = cgGetSelection(c);
      if (fsTreeValidState(s)) ++r->dirStates[s];
    }
    for (DcgTreeLink* f = node->firstLeafChild; f != nullptr; f = f->nextSibling) {
      const int s = cgGetSelection(f);
      if (fsTreeValidState(s)) ++r->fileStates[s];
    }
    r->countsValid = 1;
  }
  return r;
}

void DcgFileSystemTree::countChild(DcgTreeLink* parent, DcgTreeLink* child, int delta) {
  DcgFsNode* p = fsRecord(parent);
  if (p == nullptr || p->countsValid == 0) return;
  DcgFsNode* c = fsRecord(child);
  if (c == nullptr || !fsTreeValidState(c->selection)) {
    p->countsValid = 0;
    return;
  }
  (c->inFileList != 0 ? p->fileStates : p->dirStates)[c->selection] += delta;
}

DcgTreeLink* DcgFileSystemTree::cgAddChild(DcgTreeLink* parent, DcgNodeRecord* record) {
  DcgTreeLink* link = DcgBaseTree::cgAddChild(parent, record);
  if (link != nullptr && parent != nullptr) {
    if (DcgFsNode* r = fsRecord(link)) r->inFileList = 0;
    countChild(parent, link, 1);
  }
  return link;
}

DcgTreeLink* DcgFileSystemTree::cgAddSibling(DcgTreeLink* node, DcgNodeRecord* record) {
  DcgTreeLink* link = DcgBaseTree::cgAddSibling(node, record);
  if (link != nullptr && link->parent != nullptr) {
    DcgFsNode* before = fsRecord(node);
    DcgFsNode* r = fsRecord(link);
    if (before != nullptr && r != nullptr) {
      r->inFileList = before->inFileList;
      countChild(link->parent, link, 1);
    } else if (DcgFsNode* p = fsRecord(link->parent)) {
      p->countsValid = 0;
    }
  }
  return link;
}

DcgTreeLink* DcgFileSystemTree::cgAddLeafChild(DcgTreeLink* parent, DcgNodeRecord* record) {
  DcgTreeLink* link = DcgBaseTree::cgAddLeafChild(parent, record);
  if (link != nullptr) {
    if (DcgFsNode* r = fsRecord(link)) r->inFileList = 1;
    countChild(parent, link, 1);
  }
  return link;
}

DcgTreeLink* DcgFileSystemTree::cgSetNodeData(DcgTreeLink* node, DcgNodeRecord* record) {
  DcgFsNode* old = fsRecord(node);
  const int32_t inFiles = old != nullptr ? old->inFileList : 0;
  DcgTreeLink* link = DcgBaseTree::cgSetNodeData(node, record);
  if (DcgFsNode* r = fsRecord(link)) {
    r->inFileList = inFiles;
    r->countsValid = 0;
  }
  if (link != nullptr)
    if (DcgFsNode* p = fsRecord(link->parent)) p->countsValid = 0;
  return link;
}

void DcgFileSystemTree::cgClearChildren(DcgTreeLink* node) {
  DcgBaseTree::cgClearChildren(node);
  if (DcgFsNode* r = fsRecord(node)) {
    std::memset(r->dirStates, 0, sizeof r->dirStates);
    std::memset(r->fileStates, 0, sizeof r->fileStates);
    r->countsValid = 1;
  }
}

bool DcgFileSystemTree::cgRelinkChildren(DcgTreeLink** links, int count, int list) {
  const bool ok = DcgBaseTree::cgRelinkChildren(links, count, list);
  if (ok)
    if (DcgFsNode* p = fsRecord(links[0]->parent)) p->countsValid = 0;
  return ok;
}

void DcgFileSystemTree::cgFreeSubtree(DcgTreeLink* node, int freeSelf) {
  if (node == nullptr) return;
  DcgBaseTree::cgFreeSubtree(node, freeSelf);
  if (DcgFsNode* r = fsRecord(node)) r->countsValid = 0;
  if (freeSelf == 1)
    if (DcgFsNode* p = fsRecord(node->parent)) p->countsValid = 0;
}

// ---- Expansion ----

int DcgFileSystemTree::isAttribExcluded(const Attrib* attrib) {
  if (attrib == nullptr) return 0;
  pbBindEntry e{};
  e.fsType = attrib->fs;
  e.state = attrib->attrFlags & PB_STATE_MASK;
  e.attr.mc = const_cast<psMgmtClass*>(attrib->mcEntry);
  return pbIsObjExcluded(&e, cgGetFuncType());
}

int DcgFileSystemTree::scanProgress(const qsChar* text, int32_t count) {
  return scanCallback_ != nullptr ? scanCallback_(text, count, scanData_) : 0;
}

int DcgFileSystemTree::cgScanChildren(DcgTreeLink*, uint8_t) { return RC_SYSTEM_ERROR; }

int DcgFileSystemTree::cgLoadChildren(DcgTreeLink* node, int report, int containersOnly) {
  if (expanding_ != 0) return RC_TREE_EXPANDING;
  DcgFsNode* r = fsRecord(node);
  if (r == nullptr) return 0;
  expanding_ = 1;
  int rc = 0;
  const bool excludedDir = r->kind == CG_NODE_DIRECTORY && isAttribExcluded(r->attrib) != 0;
  if (r->childrenLoaded == 0 && !excludedDir) {
    uint8_t mask = 0;
    if (r->dirsRead == 0) mask |= 1;
    if (r->filesRead == 0 && containersOnly == 0) mask |= 2;
    if (mask != 0) {
      DWaitCursor wait;
      rc = cgScanChildren(node, mask);
      // However the read ended: the windows take their wait cursor off.
      scanProgress(u"", -1);
    }
    if (rc == 0) {
      if (report == 1) {
        std::vector<qsChar> fs(CG_FS_NAME_CHARS + 2, 0), dir(CG_DIR_PATH_CHARS + 2, 0);
        qsChar file[2] = {0};
        int nameRc = cgGetNames(node, 0, fs.data(), dir.data(), file, nullptr);
        if (nameRc == 0 && listener_ != nullptr) {
          std::u16string path = fsTreeIsBackslash(fs.data()) ? std::u16string(dir.data())
                                                              : std::u16string(fs.data()) + dir.data();
          listener_->statbarUpdateStatus(3, MSG_GUI_TREE_READ, path.c_str());
        }
        if (nameRc != 0) {
          rc = nameRc;
        } else if (DcgFilterEngine* engine = cgGetFilterEngine()) {
          rc = engine->cgFilterTree(node);
        }
      }
      r = fsRecord(node);
      if (r != nullptr) {
        if (mask & 1) r->dirsRead = 1;
        if (mask & 2) r->filesRead = 1;
        r->childrenLoaded = r->dirsRead != 0 && r->filesRead != 0 ? 1 : 0;
      }
    }
  }
  expanding_ = 0;
  r = fsRecord(node);
  if (r != nullptr && rc != RC_ABORT_BY_CLIENT && rc != 42 && rc != 43 &&
      (options_ & CG_OPT_ALL_EXPANDABLE) == 0) {
    if (node->firstChild == nullptr &&
        ((options_ & CG_OPT_FILES_COUNT) == 0 || node->firstLeafChild == nullptr))
      r->firstFlag = 0;
  }
  return rc;
}

// ---- Selection ----

void DcgFileSystemTree::storeState(DcgTreeLink* node, int state) {
  DcgFsNode* r = fsRecord(node);
  if (r == nullptr) {
    DcgBaseTree::cgSetSelection(node, state, 0);
    return;
  }
  if (r->selection == state) return;
  countChild(node->parent, node, -1);
  r->selection = state;
  countChild(node->parent, node, 1);
}

void DcgFileSystemTree::cgSetSelection(DcgTreeLink* node, int state, int propagate) {
  if (!fsTreeValidState(state)) return;
  if (propagate == 1) {
    cgPropagateDown(node, state);
    cgPropagateUp(cgGetParent(node), state);
    return;
  }
  storeState(node, state);
}

void DcgFileSystemTree::cgPropagateDown(DcgTreeLink* node, int state) {
  DcgNodeRecord* r = cgGetNodeData(node);
  if (r == nullptr) return;
  if (r->secondFlag == 0 && r->thirdFlag == 0) return;
  if (state == 1 || state == 2) return;
  if (state == r->selection && !fsTreeIsSystemState(r->kind)) return;
  storeState(node, state);
  if (r->kind == CG_NODE_FILE) return;
  for (DcgTreeLink* c = node->firstChild; c != nullptr; c = c->nextSibling) {
    DcgNodeRecord* cr = cgGetNodeData(c);
    if (cr != nullptr && cr->secondFlag != 0) cgPropagateDown(c, state);
  }
  for (DcgTreeLink* f = node->firstLeafChild; f != nullptr; f = f->nextSibling) {
    DcgNodeRecord* fr = cgGetNodeData(f);
    if (fr != nullptr && (fr->secondFlag != 0 || fr->thirdFlag != 0 || fr->kind == CG_NODE_TYPE42))
      storeState(f, state);
  }
}

void DcgFileSystemTree::cgPropagateUp(DcgTreeLink* node, int state) {
  while (node != nullptr) {
    DcgFsNode* r = countedRecord(node);
    if (r == nullptr) return;
    bool mixed = state == 1;
    if (!mixed && state == 0)
      mixed = r->dirStates[1] + r->dirStates[2] + r->dirStates[3] > 0 ||
              r->fileStates[2] + r->fileStates[3] > 0;
    else if (!mixed)
      mixed = r->dirStates[0] + r->dirStates[1] > 0 || r->fileStates[0] > 0;
    const bool restore = cgGetFuncType() == CG_FUNC_RESTORE;
    int next;
    if (mixed) {
      next = (r->kind == CG_NODE_SYSTEM_STATE || r->kind == CG_NODE_SYSTEM_STATE_COMPONENT) && !restore ? 3 : 1;
    } else if (state == 0) {
      next = 0;
    } else {
      next = r->kind == CG_NODE_FILE_LEVEL || r->kind == 21 || r->kind == CG_NODE_SYSTEM_STATE_COMPONENT ||
                     r->kind == CG_NODE_SYSTEM_STATE_PART
                 ? 3
                 : 2;
    }
    storeState(node, next);
    if (node->parent == nullptr) return;
    if (!restore && fsTreeIsSystemState(r->kind)) {
      // Outside restore, system state goes as a whole.
      cgPropagateDown(node, state);
      storeState(node, state);
      next = state;
    }
    node = node->parent;
    state = next;
  }
}

int DcgFileSystemTree::cgFindSelectedFile(DcgTreeLink** node) {
  if (node == nullptr || *node == nullptr) return 0;
  for (DcgTreeLink* f = (*node)->firstLeafChild; f != nullptr; f = f->nextSibling)
    if (cgGetSelection(f) == 3) {
      *node = f;
      return 1;
    }
  return 0;
}

int DcgFileSystemTree::cgFindSelectionBelow(DcgTreeLink** node, int withFiles, int descend) {
  if (node == nullptr || *node == nullptr) return 0;
  DcgFilterEngine* engine = cgGetFilterEngine();
  const bool unrestricted = engine == nullptr || engine->cgIsFilterEmpty() != 0;
  DcgTreeLink* n = *node;
  // A read that fails leaves nothing more to find below.
  if (!unrestricted || descend == 1) cgLoadChildren(n, 1, 0);
  if (withFiles == 1) {
    DcgTreeLink* f = n;
    if (cgFindSelectedFile(&f) == 1) {
      *node = f;
      return 1;
    }
  }
  for (DcgTreeLink* c = n->firstChild; c != nullptr; c = c->nextSibling) {
    const int s = cgGetSelection(c);
    if (s == 3 && ((unrestricted && descend != 1) || cgGetNodeKind(c) == CG_NODE_FILE)) {
      *node = c;
      return 1;
    }
    if (s >= 1 && s <= 3) {
      DcgTreeLink* below = c;
      if (cgFindSelectionBelow(&below, 1, descend) == 1) {
        *node = below;
        return 1;
      }
    }
  }
  return 0;
}

int DcgFileSystemTree::cgGetNextSelection(DcgTreeLink** node, int descend) {
  if (node == nullptr) return 0;
  DcgFilterEngine* engine = cgGetFilterEngine();
  const bool unrestricted = engine == nullptr || engine->cgIsFilterEmpty() != 0;
  DcgTreeLink* start;
  DcgTreeLink* parent;
  bool fromFile;
  if (*node == nullptr) {
    start = cgGetRoot();
    parent = nullptr;
    fromFile = false;
  } else {
    start = (*node)->nextSibling;
    parent = (*node)->parent;
    DcgFsNode* r = fsRecord(*node);
    fromFile = r != nullptr && r->inFileList != 0;
  }
  for (;;) {
    for (DcgTreeLink* c = start; c != nullptr; c = c->nextSibling) {
      const int s = cgGetSelection(c);
      if (s == 3 && ((unrestricted && descend == 0) || cgGetNodeKind(c) == CG_NODE_FILE)) {
        *node = c;
        return 1;
      }
      if (s >= 1 && s <= 3) {
        DcgTreeLink* below = c;
        if (cgFindSelectionBelow(&below, 1, descend) == 1) {
          *node = below;
          return 1;
        }
      }
    }
    if (parent == nullptr) return 0;
    if (fromFile) {
      DcgTreeLink* below = parent;
      if (cgFindSelectionBelow(&below, 0, descend) == 1) {
        *node = below;
        return 1;
      }
    }
    start = parent->nextSibling;
    fromFile = false;
    parent = parent->parent;
  }
}

bool DcgFileSystemTree::cgRequireSelection() {
  if (listener_ == nullptr) return true;
  DcgTreeLink* n = nullptr;
  if (cgGetNextSelection(&n, 0) == 1) return true;
  listener_->showError(MSG_GUI_TREE_NOTHING_SELECTED);
  listener_->statbarUpdateStatus(0, 0, u"");
  return false;
}

int DcgFileSystemTree::cgExpandSelectedSystemObjects() { return -1; }

// ---- Names and paths ----

int DcgFileSystemTree::cgGetNodePath(DcgTreeLink* node, int word, qsChar* path) {
  if (path == nullptr) return RC_INVALID_PARM;
  if (node == nullptr) return 0;
  if (node->parent == nullptr) {
    path[0] = 0;
  } else if (cgGetNodePath(node->parent, word, path) != 0) {
    return RC_FULL_NAME_TOO_LONG;
  }
  const int kind = cgGetNodeKind(node);
  if (kind != CG_NODE_FILESPACE && kind != CG_NODE_DIRECTORY && kind != CG_NODE_FILE) return 0;
  const qsChar* name = cgGetNodeLabel(node);
  if (fsTreeLen(path) + fsTreeLen(name) + 4 > static_cast<size_t>(CG_NODE_PATH_CHARS))
    return RC_FULL_NAME_TOO_LONG;
  if (path[0] == 0 || (fsTreeIsColon(path) && name != nullptr && name[0] == u'\\'))
    fsTreeCopy(path, name);
  else
    fsTreeAppend(path, name);
  return 0;
}

int DcgFileSystemTree::cgGetFilespaceName(DcgTreeLink* node, qsChar* fsName, void** info) {
  const qsChar* name = cgGetNodeLabel(node);
  if (fsTreeLen(name) > static_cast<size_t>(CG_FS_NAME_CHARS)) return RC_FULL_NAME_TOO_LONG;
  if (fsName != nullptr) fsTreeCopy(fsName, name);
  if (info != nullptr) {
    DcgFsNode* r = fsRecord(node);
    *info = r != nullptr ? r->fsInfo : nullptr;
  }
  return 0;
}

int DcgFileSystemTree::cgGetImageName(DcgTreeLink*, qsChar*, void**) { return 0; }

int DcgFileSystemTree::cgAppendDirName(DcgTreeLink* node, qsChar* dirPath) {
  if (dirPath == nullptr) return 0;
  const qsChar* name = cgGetNodeLabel(node);
  if (fsTreeLen(dirPath) + fsTreeLen(name) + 4 > static_cast<size_t>(CG_DIR_PATH_CHARS))
    return RC_FULL_NAME_TOO_LONG;
  if (fsTreeIsColon(dirPath))
    fsTreeCopy(dirPath, name);
  else
    fsTreeAppend(dirPath, name);
  return 0;
}

int DcgFileSystemTree::cgAppendFileName(DcgTreeLink* node, qsChar* fileName) {
  if (fileName == nullptr) return 0;
  // Names come from the file layer and the server: the buffer's limit holds.
  const qsChar* name = cgGetNodeLabel(node);
  if (fsTreeLen(fileName) + fsTreeLen(name) + 4 > static_cast<size_t>(CG_NODE_PATH_CHARS))
    return RC_FULL_NAME_TOO_LONG;
  fsTreeAppend(fileName, name);
  return 0;
}

int DcgFileSystemTree::cgCopyName(DcgTreeLink* node, qsChar* out) {
  if (out != nullptr) fsTreeCopy(out, cgGetNodeLabel(node));
  return 0;
}

int DcgFileSystemTree::cgGetNames(DcgTreeLink* node, int word, qsChar* fsName, qsChar* dirPath,
                                  qsChar* fileName, void** info) {
  if (node == nullptr) return RC_INVALID_PARM;
  if (node->parent == nullptr) {
    if (fsName != nullptr) fsName[0] = 0;
    if (dirPath != nullptr) dirPath[0] = 0;
  } else if (cgGetNames(node->parent, word, fsName, dirPath, fileName, info) != 0) {
    return RC_FULL_NAME_TOO_LONG;
  }
  DcgFsNode* r = fsRecord(node);
  switch (cgGetNodeKind(node)) {
    case CG_NODE_FILESPACE:
      return cgGetFilespaceName(node, fsName, info);
    case 2: case 11: case 14: case 15: case 28: case 29: case 30: case 31: case 33: case 34: case 35:
    case 36: case 42:
      return cgAppendDirName(node, dirPath);
    case 3: case 22: case 32:
      return cgAppendFileName(node, fileName);
    case 13: case 39: {
      const qsChar* name = cgGetNodeLabel(node);
      if (fsTreeLen(name) > static_cast<size_t>(CG_FS_NAME_CHARS)) return RC_FULL_NAME_TOO_LONG;
      if (fsName != nullptr) fsTreeCopy(fsName, name);
      if (info != nullptr) *info = r != nullptr ? const_cast<Attrib*>(r->attrib) : nullptr;
      return 0;
    }
    case 23:
      return cgGetImageName(node, fileName, info);
    case 40: case 49:
      return cgCopyName(node, dirPath);
    case 41:
      if (fsName != nullptr) fsTreeCopy(fsName, u"ASR");
      if (info != nullptr) *info = r != nullptr ? reinterpret_cast<void*>(static_cast<intptr_t>(r->infoWord)) : nullptr;
      return 0;
    default:
      return 0;
  }
}

int DcgFileSystemTree::cgGetFullPath(DcgTreeLink* node, qsChar* out) {
  if (out == nullptr) return RC_INVALID_PARM;
  out[0] = 0;
  std::vector<qsChar> fs(CG_FS_NAME_CHARS + 2, 0), dir(CG_DIR_PATH_CHARS + 2, 0);
  std::vector<qsChar> file(CG_NODE_PATH_CHARS + 2, 0);
  const int rc = cgGetNames(node, 0, fs.data(), dir.data(), file.data(), nullptr);
  if (rc != 0) return rc;
  if (!fsTreeIsColon(fs.data())) fsTreeCopy(out, fs.data());
  fsTreeAppend(out, dir.data());
  return 0;
}

int DcgFileSystemTree::cgGetFullName(DcgTreeLink* node, qsChar* fsText, qsChar* pathText) {
  std::vector<qsChar> file(CG_NODE_PATH_CHARS + 2, 0);
  std::vector<qsChar> dir(CG_DIR_PATH_CHARS + 2, 0);
  std::vector<qsChar> fs(CG_FS_NAME_CHARS + 2, 0);
  const int rc = cgGetNames(node, 0, fs.data(), dir.data(), file.data(), nullptr);
  if (fsText != nullptr) fsText[0] = 0;
  if (pathText != nullptr) pathText[0] = 0;
  if (rc != 0) return rc;
  if (fsText != nullptr) fsTreeCopy(fsText, fs.data());
  if (pathText != nullptr) {
    if (fsTreeLen(dir.data()) + fsTreeLen(file.data()) >= static_cast<size_t>(CG_NAME_CHARS))
      return RC_FULL_NAME_TOO_LONG;
    fsTreeCopy(pathText, dir.data());
    fsTreeAppend(pathText, file.data());
  }
  return 0;
}

int DcgFileSystemTree::cgFillFileSpec(DcgTreeLink* node, fileSpec* spec, int* type, void** info) {
  if (info != nullptr) *info = nullptr;
  std::vector<qsChar> fs(CG_FS_NAME_CHARS + 2, 0), dir(CG_DIR_PATH_CHARS + 2, 0);
  std::vector<qsChar> file(CG_NODE_PATH_CHARS + 2, 0);
  const int rc = cgGetNames(node, 0, fs.data(), dir.data(), file.data(), info);
  if (rc != 0) return rc;
  const int kind = cgGetNodeKind(node);
  if (type != nullptr) *type = kind;
  if (spec == nullptr) return 0;
  if (fsTreeIsSystemState(kind)) {
    fmSetFs(spec, u"SystemState");
    return 0;
  }
  fmSetFs(spec, fs.data());
  fmSetHl(spec, dir.data());
  fmSetLl(spec, file.data());
  DcgNodeRecord* r = cgGetNodeData(node);
  fmSetFSCaseSensitivity(spec, static_cast<int32_t>(r != nullptr ? r->word1 : 0));
  if (kind == 22 || kind == 23 || kind == 32) fmSetFs(spec, file.data());
  return 0;
}

void* DcgFileSystemTree::cgGetFilespaceInfo(DcgTreeLink* node) {
  for (DcgTreeLink* n = node; n != nullptr; n = n->parent)
    if (cgGetNodeKind(n) == CG_NODE_FILESPACE) {
      DcgFsNode* r = fsRecord(n);
      return r != nullptr ? r->fsInfo : nullptr;
    }
  return nullptr;
}

DcgTreeLink* DcgFileSystemTree::cgFindChild(DcgTreeLink* node, const qsChar* name) {
  if (node == nullptr || name == nullptr) return nullptr;
  for (DcgTreeLink* c = node->firstChild; c != nullptr; c = c->nextSibling) {
    DcgNodeRecord* r = cgGetNodeData(c);
    if (r != nullptr && fsTreeNameEq(r->label, name, r->word1)) return c;
  }
  return nullptr;
}

const qsChar* DcgFileSystemTree::cgGetVolumeLabel(DcgTreeLink*, int*) { return nullptr; }
qsChar DcgFileSystemTree::cgGetDriveLetter(DcgTreeLink*) { return 0; }

DcgTreeLink* DcgFileSystemTree::cgFindNodeByPath(const qsChar* pathIn, DcgTreeLink* hint) {
  DcgTreeLink* top = cgGetRoot();
  if (top == nullptr || pathIn == nullptr) return nullptr;
  std::u16string path(pathIn);
  if (strStrCmpFS(cgGetNodeLabel(top), path.c_str()) == 0) return top;
  std::u16string label;
  bool labelPending = false;
  if (!path.empty() && path[0] == u'{') {
    const size_t close = path.find(u"}:");
    if (close != std::u16string::npos) {
      label = path.substr(1, close - 1);
      labelPending = true;
    }
  }
  cgLoadChildren(top, 1, 0);
  DcgTreeLink* first = top->firstChild;
  if (first == nullptr) return nullptr;
  std::vector<DcgTreeLink*> starts;
  if (!fsTreeIsCategory(cgGetNodeKind(first))) {
    DcgTreeLink* s = first;
    if (cgGetNodeKind(first) == 8 && hint != nullptr && hint != top) {
      for (DcgTreeLink* h = hint; h != nullptr; h = h->parent)
        if (cgGetNodeKind(h) == 8) {
          s = h;
          break;
        }
      if (strStrCmpFS(cgGetNodeLabel(s), path.c_str()) == 0) return s;
    }
    starts.push_back(s);
  } else {
    std::vector<DcgTreeLink*> kids;
    for (DcgTreeLink* c = first; c != nullptr && kids.size() < categoryCount_; c = c->nextSibling)
      kids.push_back(c);
    const int k = cgGetNodeKind(first);
    if (k != 4 && k != 5 && k != 18) std::reverse(kids.begin(), kids.end());
    for (DcgTreeLink* s : kids) {
      if (strStrCmpFS(cgGetNodeLabel(s), path.c_str()) == 0) return s;
      starts.push_back(s);
    }
  }

  DcgTreeLink* best = nullptr;
  size_t bestLen = 0;
  bool bestByDrive = false;
  DcgTreeLink* whole = nullptr;
  for (DcgTreeLink* s : starts) {
    if (whole != nullptr) break;
    const int skind = cgGetNodeKind(s);
    DcgTreeLink* from = s;
    if (fsTreeIsSearchedCategory(skind)) {
      cgLoadChildren(s, 1, 0);
      from = s->firstChild;
    }
    for (DcgTreeLink* n = from; n != nullptr && whole == nullptr; n = n->nextSibling) {
      if (labelPending) {
        int labelCase = 0;
        const qsChar* l = cgGetVolumeLabel(n, &labelCase);
        if (l != nullptr && fsTreeNameEq(l, label.c_str(), labelCase)) {
          const size_t bs = path.find(u'\\');
          path = std::u16string(cgGetNodeLabel(n)) + (bs != std::u16string::npos ? path.substr(bs) : u"");
          labelPending = false;
        }
      }
      const qsChar* name = cgGetNodeLabel(n);
      DcgNodeRecord* r = cgGetNodeData(n);
      const int cs = r != nullptr ? r->word1 : 0;
      if (fsTreeNameEq(name, path.c_str(), cs)) {
        whole = n;
        break;
      }
      const size_t len = fsTreeLen(name);
      if (len != 0 && fsTreePrefix(name, path.c_str(), len, cs)) {
        if ((path.size() > len && path[len] == u'\\') || len == 1) {
          if (len > bestLen) {
            best = n;
            bestLen = len;
            bestByDrive = false;
          }
        }
      } else if (len > 2 && name[0] == u'\\' && name[1] == u'\\' && (skind == 4 || skind == 18) &&
                 path.size() > 1 && path[1] == u':') {
        const qsChar d = cgGetDriveLetter(n);
        if (d != 0 && strStrCmpCase(std::u16string(1, d).c_str(), path.substr(0, 1).c_str(), 0) == 0 &&
            bestLen < 2) {
          best = n;
          bestLen = 2;
          bestByDrive = true;
        }
      }
    }
  }
  if (whole != nullptr) return whole;
  if (best == nullptr) return nullptr;
  std::u16string rest;
  if (bestByDrive) {
    rest = path.size() > 3 ? path.substr(2) : path;
  } else {
    const qsChar* name = cgGetNodeLabel(best);
    rest = fsTreeIsBackslash(name) ? path : path.substr(fsTreeLen(name));
  }
  DcgTreeLink* cur = best;
  while (!rest.empty() && rest[0] == u'\\') {
    size_t next = rest.find(u'\\', 1);
    std::u16string comp = rest.substr(0, next);
    rest = next == std::u16string::npos ? std::u16string() : rest.substr(next);
    cgLoadChildren(cur, 1, 0);
    DcgTreeLink* found = nullptr;
    for (DcgTreeLink* c = cur->firstChild; c != nullptr; c = c->nextSibling) {
      DcgNodeRecord* r = cgGetNodeData(c);
      if (r != nullptr && fsTreeNameEq(r->label, comp.c_str(), r->word1)) {
        found = c;
        break;
      }
    }
    if (found == nullptr) return nullptr;
    cur = found;
  }
  return cur;
}

DcgTreeLink* DcgFileSystemTree::cgAddPath(DcgTreeLink* start, const qsChar* path, int* added,
                                          int complete, int caseSensitive) {
  if (added != nullptr) *added = 0;
  if (start == nullptr || path == nullptr) return start;
  // Components as the directory nodes are named: "\name".
  std::vector<std::u16string> comps;
  std::u16string p(path);
  for (size_t i = 0; i < p.size();) {
    if (p[i] == u'\\') {
      ++i;
      continue;
    }
    size_t end = p.find(u'\\', i);
    if (end == std::u16string::npos) end = p.size();
    comps.push_back(u"\\" + p.substr(i, end - i));
    i = end;
  }
  DcgTreeLink* cur = start;
  size_t k = 0;
  for (; k < comps.size(); ++k) {
    DcgTreeLink* match = nullptr;
    for (DcgTreeLink* c = cur->firstChild; c != nullptr; c = c->nextSibling)
      if (fsTreeNameEq(cgGetNodeLabel(c), comps[k].c_str(), caseSensitive)) {
        match = c;
        break;
      }
    if (match == nullptr) break;
    cur = match;
  }
  if (k == comps.size()) return cur;
  for (; k < comps.size(); ++k) {
    DcgFsNode* r = cgNewDirectoryNode(comps[k].c_str(), nullptr, 1, 0, caseSensitive);
    if (r == nullptr) continue;
    if (complete == 1) {
      r->dirsRead = r->filesRead = r->childrenLoaded = 1;
    }
    DcgTreeLink* link = cgAddChild(cur, r);
    if (link == nullptr) {
      delete r;
      continue;
    }
    cur = link;
  }
  if (added != nullptr) *added = 1;
  return cur;
}

int DcgFileSystemTree::cgIsFiltered(DcgTreeLink* node) {
  DcgFilterEngine* engine = cgGetFilterEngine();
  return engine != nullptr && engine->cgIsInFilterScope(node) != 0 ? 1 : 0;
}

int DcgFileSystemTree::cgIsExcludedObject(DcgTreeLink* node) {
  DcgNodeRecord* r = cgGetNodeData(node);
  if (r == nullptr || (r->kind != 2 && r->kind != 3 && r->kind != 22) || r->attrib == nullptr) return 0;
  return (r->attrib->attrFlags & PB_STATE_MASK) == 0 ? 1 : 0;
}

// ---- Include-exclude re-evaluation ----

void DcgFileSystemTree::cgReapplyInclExcl(int mode) {
  rewalkRoot_ = cgGetRoot();
  if (rewalkRoot_ != nullptr) cgReapplyInclExclFrom(rewalkRoot_, mode);
}

void DcgFileSystemTree::cgReapplyInclExclFrom(DcgTreeLink* node, int mode) {
  for (DcgTreeLink* n = node; n != nullptr; n = n->nextSibling) {
    const int kind = cgGetNodeKind(n);
    if (kind == CG_NODE_FILE) return;
    if (mode != 0 && kind == CG_NODE_DIRECTORY) {
      cgReapplyExcludeDir(n);
    } else if (mode == 0 && cgIsChildrenLoaded(n) != 0 &&
               (kind == CG_NODE_DIRECTORY || kind == CG_NODE_FILESPACE)) {
      cgReapplyInclExclFiles(n);
    }
    if (n->firstChild != nullptr) cgReapplyInclExclFrom(n->firstChild, mode);
    if (n == rewalkRoot_) return;
  }
}

int DcgFileSystemTree::cgReapplyExcludeDir(DcgTreeLink* node) {
  DcgNodeRecord* r = cgGetNodeData(node);
  if (r == nullptr || r->attrib == nullptr) return 1;
  std::vector<qsChar> path(CG_FS_NAME_CHARS + CG_DIR_PATH_CHARS + 2, 0);
  if (cgGetFullPath(node, path.data()) != 0) return 1;
  qsChar statement[CG_PATTERN_TEXT_CHARS] = {0};
  uint32_t source = 0;
  ieGetPattern(policySet_, path.data(), r->attrib->fs, r->attrib->type, cgGetFuncType(), 2, statement,
               CG_PATTERN_TEXT_CHARS, &source);
  const bool matched = statement[0] != 0 && fsTreeLen(statement) >= 11 &&
                       strStrnCmpFS(statement, u"EXCLUDE.DIR", 11) == 0;
  Attrib* a = const_cast<Attrib*>(r->attrib);  // the tree's own copy
  const bool excluded = isAttribExcluded(a) != 0;
  if (!excluded && matched) {
    a->attrFlags &= ~uint32_t{PB_STATE_MASK};
    if (r->expanded != 0) cgDeselectAll(node);
    cgFreeSubtree(node, 0);
    cgClearChildren(node);
    r->dirsRead = r->filesRead = r->childrenLoaded = 0;
    r->number = 1;
    r->firstFlag = 0;
  } else if (excluded && !matched) {
    a->attrFlags = (a->attrFlags & ~uint32_t{PB_STATE_MASK}) | PB_INCLUDED;
    r->number = 1;
    r->firstFlag = 1;
    cgClearChildren(node);
    r->dirsRead = r->filesRead = r->childrenLoaded = 0;
  }
  return matched ? 0 : 1;
}

int DcgFileSystemTree::reapplyFile(DcgTreeLink*, DcgTreeLink* file, const qsChar* dirPath) {
  DcgNodeRecord* r = cgGetNodeData(file);
  if (r == nullptr || r->attrib == nullptr) return 1;
  std::u16string path = fsTreeIsColon(dirPath) ? std::u16string() : std::u16string(dirPath);
  path += r->label != nullptr ? r->label : u"";
  qsChar statement[CG_PATTERN_TEXT_CHARS] = {0};
  uint32_t source = 0;
  ieGetPattern(policySet_, path.c_str(), r->attrib->fs, r->attrib->type, cgGetFuncType(), 1, statement,
               CG_PATTERN_TEXT_CHARS, &source);
  const bool notInclude = statement[0] != 0 && strStrnCmpFS(statement, u"INCLUDE", 7) != 0;
  Attrib* a = const_cast<Attrib*>(r->attrib);
  const bool excluded = isAttribExcluded(a) != 0;
  if (!excluded && notInclude) {
    a->attrFlags &= ~uint32_t{PB_STATE_MASK};
    r->number = 1;
  } else if (excluded && !notInclude) {
    a->attrFlags = (a->attrFlags & ~uint32_t{PB_STATE_MASK}) | PB_INCLUDED;
    r->number = 1;
  }
  return notInclude ? 1 : 0;
}

int DcgFileSystemTree::cgReapplyInclExclFiles(DcgTreeLink* node) {
  DcgNodeRecord* r = cgGetNodeData(node);
  if (r == nullptr) return 0;
  r->number = 1;
  std::vector<qsChar> path(CG_FS_NAME_CHARS + CG_DIR_PATH_CHARS + 2, 0);
  if (cgGetFullPath(node, path.data()) != 0) return 0;
  int last = 0;
  for (DcgTreeLink* f = node->firstLeafChild; f != nullptr; f = f->nextSibling)
    last = reapplyFile(node, f, path.data());
  return last;
}

uint32_t DcgFileSystemTree::cgGetSystemObjectPartMask(DcgTreeLink* node) {
  static const struct { unsigned msg; uint32_t mask; } kParts[] = {
      {15061, 0x0FC00000}, {24313, 0x0F000000}, {24307, 0x01000000}, {24308, 0x02000000},
      {24310, 0x04000000}, {24309, 0x08000000}, {24301, 0x00C00000}, {24311, 0x00800000},
      {24312, 0x00400000}};
  const qsChar* name = cgGetNodeLabel(node);
  if (name == nullptr) return 0;
  for (const auto& p : kParts)
    if (fsTreeNamedBy(name, p.msg)) return p.mask;
  return 0;
}

uint32_t DcgFileSystemTree::cgGetLogPartMask(DcgTreeLink* node) {
  static const struct { unsigned msg; uint32_t mask; } kLogs[] = {
      {15073, 0x0E000000}, {24257, 0x08000000}, {24258, 0x04000000}, {24259, 0x02000000}};
  const qsChar* name = cgGetNodeLabel(node);
  if (name == nullptr) return 0;
  for (const auto& p : kLogs)
    if (fsTreeNamedBy(name, p.msg)) return p.mask;
  return 0;
}
