/*
 * Fills a tree of drives, directories and files one level at a time. cgScanChildren picks a reader
 * by the node's kind: the root gets its categories, a drive category gets file systems from the
 * correlation table, and a file system or directory gets entries read from disk. File system
 * records point at entries of that table, so the table must outlive the nodes. New nodes start
 * with their parent's selection. A cancelled read leaves what it has added, and the drive category
 * and directory readers skip names already present when they run again.
 */
#include "gui/controllers/local_fs_tree.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "backup/walk/walk_binder.h"
#include "common/string/strutils.h"
#include "common/util/event_collector.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/scan/dir_read.h"
#include "fileio/volume/fs_enum.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/gui_msg_numbers.h"
#include "operation/inventory/corr_client_table.h"
#include "options/pb_bind.h"
#include "platform/clm_checks.h"
#include "platform/gui_hooks.h"
#include "session/core/func_map.h"
#include "session/signon/sc_check.h"

namespace {

// Pool increment of a read's entry lists, in kilobytes.
constexpr int32_t kLocalTreePoolKb = 4;
// Children added between two offers to pump the windows' messages.
constexpr int32_t kLocalTreePumpEvery = 64;
// The message the table names a removable volume without a label by.
constexpr unsigned kLocalTreeNoLabelMsg = 11308;
// Flags of the read's events sent to the server.
constexpr int kLocalTreeEventFlags = 12;

// A null text matches nothing, so an entry without a type or name passes the filters built on
// this.
bool localTreeSame(const qsChar* a, const char* b) { return a != nullptr && strStrCmpFS(a, b) == 0; }

// Table selection bits of a drive category.
uint32_t localTreeCategoryMask(int kind) {
  switch (kind) {
    case CG_NODE_REMOVABLE_DRIVES: return CT_SEL_REMOVABLE;
    case CG_NODE_NETWORK_DRIVES: return CT_SEL_REMOTE;
    case CG_NODE_IMAGE_VOLUMES: return 8;
    case CG_NODE_DFS_ROOTS: return 16;
    default: return CT_SEL_LOCAL;
  }
}

// Turns a category's table mask into the flag ctLoadTable enumerates by; a mask without a case of
// its own enumerates local file systems. DFS roots, for example, go from mask 16 to FS_ENUM_DFS.
uint16_t localTreeEnumFlags(uint32_t mask) {
  switch (mask) {
    case CT_SEL_REMOVABLE: return FS_ENUM_REMOVABLE;
    case CT_SEL_REMOTE: return FS_ENUM_NETWORK;
    case 16: return FS_ENUM_DFS;
    default: return FS_ENUM_LOCAL;
  }
}

}  // namespace

// The table is owned, the session is not. Either may be null: the readers test the table before
// use, and a missing session fails cgCheckSession and leaves directory reads with the shorter name
// limits.
DcgClientFileSystemTree::DcgClientFileSystemTree(int funcType, Sess* session)
    : DcgFileSystemTree(funcType), session_(session), corrTable_(new_CorrCTable()) {}

DcgClientFileSystemTree::~DcgClientFileSystemTree() {
  // The records point into the table: they go first.
  cgFreeAllNodes();
  // The base destructor runs only after this body, so nodes left for it would still hold fsInfo
  // pointers to deleted entries.
  delete_CorrCTable(corrTable_);
}

int DcgClientFileSystemTree::cgCheckNodeType(int kind) {
  return clmCheckNodeType(kind, cgGetFuncType(), session_);
}

int DcgClientFileSystemTree::cgCheckSession() {
  return session_ != nullptr ? checkSession(session_, 0) : RC_INVALID_PARM;
}

// Takes over the record: it becomes a first child when prev is null, otherwise the sibling after
// prev, and it is deleted if linking fails. A null record gives null back, so callers can pass a
// constructor's result straight in and test for lack of memory once.
DcgTreeLink* DcgClientFileSystemTree::addAfter(DcgTreeLink* parent, DcgTreeLink* prev,
                                               DcgFsNode* record) {
  if (record == nullptr) return nullptr;
  DcgTreeLink* link = prev == nullptr ? cgAddChild(parent, record) : cgAddSibling(prev, record);
  if (link == nullptr) delete record;
  return link;
}

DcgFsNode* DcgClientFileSystemTree::cgNewFilespaceNodeFromEntry(clientCorrEntry* entry, int state) {
  if (entry == nullptr) return nullptr;
  DcgFsNode* r = cgNewFilespaceNode(entry->fsName, state);
  if (r == nullptr) return nullptr;
  // This is the table's own entry, not a copy; the name, label and drive letter getters read
  // through it later.
  r->fsInfo = entry;
  r->word1 = entry->caseSensitive != 0 ? 1 : 0;
  if (entry->volumeLabel != nullptr && entry->volumeLabel[0] != 0) {
    r->text2 = keepText(entry->volumeLabel);
    if (r->text2 == nullptr) {
      // Nothing links the record yet, so it has to be freed here.
      delete r;
      return nullptr;
    }
  }
  return r;
}

// A node without a table entry is answered by the base class. Either output may be null. The name
// buffer must hold CG_FS_NAME_CHARS + 1 characters, because a name of exactly the maximum length
// is accepted and its terminator is copied too.
int DcgClientFileSystemTree::cgGetFilespaceName(DcgTreeLink* node, qsChar* fsName, void** info) {
  DcgFsNode* r = fsRecord(node);
  auto* e = r != nullptr ? static_cast<clientCorrEntry*>(r->fsInfo) : nullptr;
  if (e == nullptr) return DcgFileSystemTree::cgGetFilespaceName(node, fsName, info);
  const std::u16string name = e->fsName != nullptr ? e->fsName : u"";
  if (name.size() > static_cast<size_t>(CG_FS_NAME_CHARS)) return RC_FULL_NAME_TOO_LONG;
  if (fsName != nullptr) std::copy(name.c_str(), name.c_str() + name.size() + 1, fsName);
  if (info != nullptr) *info = e;
  return 0;
}

int DcgClientFileSystemTree::cgGetImageName(DcgTreeLink* node, qsChar* name, void** info) {
  return cgGetFilespaceName(node, name, info);
}

const qsChar* DcgClientFileSystemTree::cgGetVolumeLabel(DcgTreeLink* node, int* caseSensitive) {
  DcgFsNode* r = fsRecord(node);
  // Asks for the kind as well as the entry, so an image volume answers null here although
  // cgGetFilespaceName still finds its name. On a null answer caseSensitive is left as it was.
  auto* e = r != nullptr && r->kind == CG_NODE_FILESPACE ? static_cast<clientCorrEntry*>(r->fsInfo) : nullptr;
  if (e == nullptr) return nullptr;
  if (caseSensitive != nullptr) *caseSensitive = e->caseSensitive != 0 ? 1 : 0;
  return e->volumeLabel;
}

qsChar DcgClientFileSystemTree::cgGetDriveLetter(DcgTreeLink* node) {
  DcgFsNode* r = fsRecord(node);
  auto* e = r != nullptr && r->kind == CG_NODE_FILESPACE ? static_cast<clientCorrEntry*>(r->fsInfo) : nullptr;
  return e != nullptr ? e->driveLetter : 0;
}

// In mask, bit 1 asks for directories and bit 2 for files; only the directory reader uses it. The
// answer is 0 or the reader's code, and a node with nothing to read counts as success.
int DcgClientFileSystemTree::cgScanChildren(DcgTreeLink* node, uint8_t mask) {
  DcgFsNode* r = fsRecord(node);
  if (r == nullptr) return 0;
  switch (r->kind) {
    case CG_NODE_FILESPACE: {
      auto* e = static_cast<clientCorrEntry*>(r->fsInfo);
      DcgTreeStatusListener* l = cgGetStatusListener();
      // The table names such a volume by a message text, so the name is compared with that same
      // message. The listener is told and 0 goes back: the node stays empty, but the scan has not
      // failed.
      if (e != nullptr && e->deviceNameFlag == 0 && e->fsName != nullptr &&
          std::u16string(e->fsName) == guiGetMessage(kLocalTreeNoLabelMsg)) {
        if (l != nullptr) l->showError(MSG_GUI_TREE_NO_MEDIA);
        return 0;
      }
      // Handled like missing media: the listener hears of the conflict, and the disk is not read.
      if (e != nullptr && e->sharedLabel != 0) {
        if (l != nullptr) l->showError(MSG_GUI_TREE_LABEL_CONFLICT);
        return 0;
      }
      return cgScanDirectory(node, mask);
    }
    case CG_NODE_DIRECTORY:
    case CG_NODE_FILE:
      return cgScanDirectory(node, mask);
    case CG_NODE_LOCAL_DRIVES:
    case CG_NODE_REMOVABLE_DRIVES:
    case CG_NODE_NETWORK_DRIVES:
    case CG_NODE_DFS_ROOTS:
      return cgScanFilespaceCategory(node);
    case CG_NODE_ROOT:
      return scanRoot(node);
    case CG_NODE_IMAGE_VOLUMES:
      return cgScanImageVolumes(node);
    case CG_NODE_SYSTEM_OBJECTS:
      return scanSystemObjects(node);
    case 10:
    case 17: {
      const int state = cgGetSelection(node);
      DcgTreeLink* prev = nullptr;
      // Kind 10 gets three children of kind 26 and kind 17 gets two of kind 25. Those of kind 25
      // are filled by cgAddSystemObjectParts when they are scanned in turn.
      const std::vector<unsigned> parts = r->kind == 10 ? std::vector<unsigned>{24257, 24258, 24259}
                                                        : std::vector<unsigned>{24260, 24261};
      for (unsigned msg : parts) {
        DcgFsNode* part = cgNewContainerNode(r->kind == 10 ? 26 : 25, guiGetMessage(msg), state);
        if ((prev = addAfter(node, prev, part)) == nullptr) return RC_NO_MEMORY;
      }
      return 0;
    }
    case 25:
      return cgAddSystemObjectParts(node);
    default:
      // The system objects and system state have no source on this
      // platform: the capability check never lets their nodes be made.
      return 0;
  }
}

// Adds the categories in the order they are to appear, each linked after the one before. The three
// drive categories come unconditionally; the rest depend on cgCheckNodeType. Running out of memory
// leaves the categories already linked in place.
int DcgClientFileSystemTree::scanRoot(DcgTreeLink* node) {
  const int state = cgGetSelection(node);
  DcgTreeLink* prev = nullptr;
  uint16_t count = 0;
  const struct { uint8_t kind; unsigned msg; } kCategories[] = {
      {CG_NODE_LOCAL_DRIVES, MSG_GUI_TREE_LOCAL_DRIVES},
      {CG_NODE_REMOVABLE_DRIVES, MSG_GUI_TREE_REMOVABLE_DRIVES},
      {CG_NODE_NETWORK_DRIVES, MSG_GUI_TREE_NETWORK_DRIVES},
  };
  for (const auto& c : kCategories) {
    DcgTreeLink* l = addAfter(node, prev, cgNewContainerNode(c.kind, guiGetMessage(c.msg), state));
    if (l == nullptr) return RC_NO_MEMORY;
    prev = l;
    ++count;
  }
  const bool preview = cgGetFuncType() == CG_FUNC_PREVIEW;
  // A preview leaves out the DFS roots and the system objects, but can still have image volumes.
  if (!preview && cgCheckNodeType(CG_NODE_DFS_ROOTS) == 0) {
    if ((prev = addAfter(node, prev, cgNewDfsRootsNode(guiGetMessage(MSG_GUI_TREE_DFS_ROOTS), state))) == nullptr)
      return RC_NO_MEMORY;
    ++count;
  }
  if (cgCheckNodeType(CG_NODE_IMAGE_VOLUMES) == 0) {
    if ((prev = addAfter(node, prev, cgNewImageVolumesNode(guiGetMessage(MSG_GUI_TREE_IMAGE_VOLUMES), state))) ==
        nullptr)
      return RC_NO_MEMORY;
    ++count;
  }
  int rc = 0;
  // No node is added for the system state: answers 0 and 3030 each only give the listener a
  // message, and the result of the scan stays 0.
  const int stateCheck = cgCheckNodeType(CG_NODE_SYSTEM_STATE);
  if (stateCheck == 0) {
    // No writer components to show here.
    if (DcgTreeStatusListener* l = cgGetStatusListener()) l->showError(MSG_GUI_TREE_NO_COMPONENTS);
  } else if (stateCheck == 3030) {
    if (DcgTreeStatusListener* l = cgGetStatusListener()) l->showError(MSG_GUI_TREE_NO_SYSTEM_STATE);
  }
  if (!preview && cgCheckNodeType(CG_NODE_SYSTEM_OBJECTS) == 0) {
    if ((prev = addAfter(node, prev, cgNewSystemObjectsNode(guiGetMessage(MSG_GUI_TREE_SYSTEM_OBJECTS), state))) ==
        nullptr)
      return RC_NO_MEMORY;
    ++count;
  }
  // Stored only after a complete scan, so an early return keeps the previous count. The drive
  // categories with DFS roots and image volumes make 5.
  categoryCount_ = count;
  return rc;
}

int DcgClientFileSystemTree::scanSystemObjects(DcgTreeLink* node) {
  const int state = cgGetSelection(node);
  DcgTreeLink* prev = nullptr;
  // The order here is the order of the nodes. Some kinds share a text, such as 10 and 35, and
  // cgCheckNodeType decides for each kind whether it appears.
  const struct { uint8_t kind; unsigned msg; } kObjects[] = {
      {14, 15066}, {33, 15099}, {28, 15092}, {10, 15062}, {35, 15062}, {17, 15061}, {34, 15061},
      {15, 15067}, {11, 15068}, {31, 15096}, {29, 24950}, {30, 24951}, {36, 13018}};
  for (const auto& o : kObjects) {
    if (cgCheckNodeType(o.kind) != 0) continue;
    // Kinds 10 and 17 are containers because cgScanChildren has children to give them; the others
    // are plain object nodes.
    DcgFsNode* r = o.kind == 10 || o.kind == 17 ? cgNewContainerNode(o.kind, guiGetMessage(o.msg), state)
                                                : cgNewObjectNode(o.kind, guiGetMessage(o.msg), nullptr, 0, state);
    if ((prev = addAfter(node, prev, r)) == nullptr) return RC_NO_MEMORY;
  }
  if (cgCheckNodeType(41) == 0) {
    DcgFsNode* r = cgNewType42Node(guiGetMessage(13043), state);
    if (r != nullptr) r->secondFlag = 0;  // takes part in selections, not shown
    // A null record is not tested separately: addAfter answers null for it, which becomes
    // RC_NO_MEMORY.
    if ((prev = addAfter(node, prev, r)) == nullptr) return RC_NO_MEMORY;
  }
  return 0;
}

int DcgClientFileSystemTree::cgScanFilespaceCategory(DcgTreeLink* node) {
  if (corrTable_ == nullptr) return RC_NO_MEMORY;
  const qsChar* name = cgGetNodeLabel(node);
  const uint32_t mask = localTreeCategoryMask(cgGetNodeKind(node));
  // Offers the user a stop before the enumeration starts.
  if (scanProgress(name, 0) == RC_ABORT_BY_CLIENT) return RC_ABORT_BY_CLIENT;
  int rc = corrTable_->ctLoadTable(localTreeEnumFlags(mask), nullptr, nullptr, nullptr, 0);
  if (rc != 0) return rc;
  const int state = cgGetSelection(node);
  DcgTreeLink* prev = nullptr;
  // A read repeated after a cancelled one goes on after what is there.
  for (DcgTreeLink* c = cgGetFirstChild(node); c != nullptr; c = cgGetNextSibling(c)) prev = c;
  int32_t count = 0;
  for (clientCorrEntry* e = corrTable_->ctGetNextEntry(nullptr, mask); e != nullptr;
       e = corrTable_->ctGetNextEntry(e, mask)) {
    // Raw volumes are left to the image volumes category, hence the exception for mask 8. The
    // system object, system state and VSS entries are not drives to browse.
    if ((mask != 8 && localTreeSame(e->fsType, "RAW")) || localTreeSame(e->fsName, "SYSTEMOBJECT") ||
        localTreeSame(e->fsName, "SYSTEMSTATE") || localTreeSame(e->fsType, "VSS"))
      continue;
    // Makes a repeated read add only what is missing; it also drops a second entry of the same
    // name within one read.
    if (e->fsName != nullptr && cgFindChild(node, e->fsName) != nullptr) continue;
    DcgTreeLink* l = addAfter(node, prev, cgNewFilespaceNodeFromEntry(e, state));
    if (l == nullptr) return RC_NO_MEMORY;
    prev = l;
    // The node is linked before the user's answer is looked at, so a stop keeps it and the next
    // read continues after it.
    if (scanProgress(name, ++count) == RC_ABORT_BY_CLIENT) return RC_ABORT_BY_CLIENT;
  }
  return 0;
}

int DcgClientFileSystemTree::cgScanImageVolumes(DcgTreeLink* node) {
  // The session's own answer: the caller shows why the volumes are missing.
  const int rc = cgCheckSession();
  if (rc != 0) return rc;
  // The check above has already ruled out a null session. A session without function 6 gives -1
  // and adds no volumes.
  if (sessTestFuncMap(session_, 6) == 0) return -1;
  if (corrTable_ == nullptr) return RC_NO_MEMORY;
  const int loadRc = corrTable_->ctLoadTable(FS_ENUM_LOCAL, nullptr, nullptr, nullptr, 0);
  if (loadRc != 0) return loadRc;
  const int state = cgGetSelection(node);
  DcgTreeLink* prev = nullptr;
  int32_t count = 0;
  for (clientCorrEntry* e = corrTable_->ctGetNextEntry(nullptr, CT_SEL_LOCAL); e != nullptr;
       e = corrTable_->ctGetNextEntry(e, CT_SEL_LOCAL)) {
    // The reverse of the drive category's filter: a raw local volume appears here and not among
    // the local drives.
    if (!localTreeSame(e->fsType, "RAW")) continue;
    DcgFsNode* r = cgNewFilespaceNodeFromEntry(e, state);
    if (r == nullptr) return RC_NO_MEMORY;
    // The record is built as a file system and then changed before it is linked. It keeps its
    // table entry, so cgGetImageName can go through cgGetFilespaceName.
    r->kind = CG_NODE_IMAGE_VOLUME;
    r->firstFlag = 0;
    DcgTreeLink* l = addAfter(node, prev, r);
    if (l == nullptr) return RC_NO_MEMORY;
    prev = l;
    const int answer = scanProgress(e->fsName, ++count);
    // Any answer but 0 stops this reader and is passed on, whereas the drive category reader stops
    // only on RC_ABORT_BY_CLIENT.
    if (answer != 0) return answer;
  }
  return 0;
}

// Reads one directory into lists held in temporary pools, then makes nodes from them, directories
// first and files after. The lists are gone once the pools are destroyed, so every node must be
// made before that. Each early return has to release what exists by then: the pools, and later the
// file spec too.
int DcgClientFileSystemTree::cgScanDirectory(DcgTreeLink* node, uint8_t mask) {
  // -1 stands for a pool that was not asked for. Pool 0 is valid, so the tests below compare with
  // zero rather than for truth.
  const int dirPool = (mask & 1) != 0 ? MP_CREATE(kLocalTreePoolKb) : -1;
  const int objPool = (mask & 2) != 0 ? MP_CREATE(kLocalTreePoolKb) : -1;
  auto destroyPools = [&] {
    if (dirPool >= 0) MP_DESTROY(dirPool);
    if (objPool >= 0) MP_DESTROY(objPool);
  };
  if (((mask & 1) != 0 && dirPool < 0) || ((mask & 2) != 0 && objPool < 0)) {
    destroyPools();
    return RC_NO_MEMORY;
  }
  std::u16string fsName(CG_FS_NAME_CHARS + 2, 0), dirPath(CG_DIR_PATH_CHARS + 2, 0);
  qsChar noFile[2] = {0};
  void* info = nullptr;
  int rc = cgGetNames(node, 0, fsName.data(), dirPath.data(), noFile, &info);
  if (rc != 0) {
    destroyPools();
    return rc;
  }
  // The buffers were filled through data() and still have their full size; without the cut,
  // joining them would carry the zeros after the first name into the middle of the text.
  fsName.resize(std::char_traits<char16_t>::length(fsName.c_str()));
  dirPath.resize(std::char_traits<char16_t>::length(dirPath.c_str()));
  // A file system named "\" would double the separator: with directory "\etc" the text is "\etc",
  // not "\\etc".
  const std::u16string display = fsName == u"\\" ? dirPath : fsName + dirPath;
  if (scanProgress(display.c_str(), 0) == RC_ABORT_BY_CLIENT) {
    destroyPools();
    return RC_ABORT_BY_CLIENT;
  }
  // The file layer resolves the name the table gives the file system.
  auto* entry = static_cast<clientCorrEntry*>(info);
  const qsChar* readFs = entry != nullptr && entry->localName != nullptr ? entry->localName : fsName.c_str();
  fileSpec* spec = fmNewFileSpec(readFs, dirPath.c_str(), u"");
  if (spec == nullptr) {
    destroyPools();
    return RC_NO_MEMORY;
  }
  const int caseSensitive = entry != nullptr && entry->caseSensitive != 0 ? 1 : 0;
  fmSetFSCaseSensitivity(spec, caseSensitive);
  spec->fsEntry = entry;
  spec->auxValue2 = cgGetRootWord();
  if (DcgTreeStatusListener* l = cgGetStatusListener())
    l->statbarUpdateStatus(4, MSG_GUI_TREE_READING, display.c_str());

  const bool longNames = session_ != nullptr && sessTestFuncMap(session_, 28) != 0;
  const bool longPaths = session_ != nullptr && sessTestFuncMap(session_, 40) != 0 &&
                         cgGetFuncType() != CG_FUNC_ARCHIVE;
  // Longer limits need the session's functions 28 (names) and 40 (paths), and an archive keeps the
  // short path limit even with 40. An archive on a session with both gets 512 and 1024.
  const fioNameLimits limits{static_cast<uint16_t>(longNames ? 512 : 256),
                             static_cast<uint16_t>(longPaths ? 8192 : 1024)};
  fioDirEntry* dirs = nullptr;
  fioDirEntry* objs = nullptr;
  baWalkBinder binder(cgGetPolicySet());
  auto* collector = new DEventCollector(session_);
  fioDirData d = fioWholeDirRequest(spec, dirPool, objPool, (mask & 1) != 0 ? &dirs : nullptr,
                                    (mask & 2) != 0 ? &objs : nullptr);
  // Without a policy set nothing is bound: every entry counts as included.
  const bool bound = cgGetPolicySet() != nullptr;
  d.ieObject = bound ? &binder : nullptr;
  d.operationKind = bound ? cgGetFuncType() : FIO_OP_UNBOUND;
  d.nameLimits = &limits;
  d.collector = collector;
  // Excluded directories stay in the list and get nodes too; the loop below merely does not probe
  // them for subdirectories.
  d.bKeepExcludedDirs = 1;
  rc = fioGetDirEntries(&d);
  // Flushed before the result is tested, so the events of a failed read are sent as well.
  collector->flush(kLocalTreeEventFlags);
  delete collector;
  if (rc != 0) {
    fmDeleteFileSpec(spec);
    destroyPools();
    return rc;
  }

  // With no binder, the state bits are set here to an implicit include, so the exclusion test
  // further down treats each directory as included. The other attribute bits are kept.
  if (!bound) {
    for (fioDirEntry* e = dirs; e != nullptr; e = e->next)
      e->attrib.attrFlags = (e->attrib.attrFlags & ~uint32_t{PB_STATE_MASK}) | PB_IMPLICIT_INCLUDE;
    for (fioDirEntry* e = objs; e != nullptr; e = e->next)
      e->attrib.attrFlags = (e->attrib.attrFlags & ~uint32_t{PB_STATE_MASK}) | PB_IMPLICIT_INCLUDE;
  }
  const int state = cgGetSelection(node);
  int32_t count = 0;
  // What a cancelled read added stays; the entries it missed follow it.
  auto namesOf = [&](DcgTreeLink* first, DcgTreeLink** last) {
    // Collects the labels already under the node and leaves the last sibling in *last, where new
    // nodes are to follow. With no children *last stays null, and the first new node becomes the
    // first child. The set spares a walk over the siblings for each entry read.
    std::unordered_set<std::u16string> names;
    for (DcgTreeLink* c = first; c != nullptr; c = cgGetNextSibling(c)) {
      if (const qsChar* l = cgGetNodeLabel(c)) names.insert(l);
      *last = c;
    }
    return names;
  };
  auto step = [&]() {
    // The count runs on from directories to files: after 50 directories the first pump comes at
    // the 14th new file. Progress is reported for each node.
    if (++count % kLocalTreePumpEvery == 0) psPumpGuiMessages(0);
    return scanProgress(display.c_str(), count);
  };
  if ((mask & 1) != 0) {
    DcgTreeLink* prev = nullptr;
    const std::unordered_set<std::u16string> had = namesOf(cgGetFirstChild(node), &prev);
    for (fioDirEntry* e = dirs; e != nullptr && rc == 0; e = e->next) {
      if (e->name[0] == 0) continue;
      // Labels carry a leading backslash, so entry "lib" is looked up as "\lib". The same form
      // joins directly to the directory path.
      const std::u16string name = u"\\" + std::u16string(e->name);
      if (had.count(name) != 0) continue;
      int expandable = 0;
      const uint32_t bits = e->attrib.attrFlags & PB_STATE_MASK;
      // Three cases: the option marks all directories expandable without touching the disk, an
      // excluded directory stays at 0, and any other is probed for subdirectories, or for files
      // too when CG_OPT_FILES_COUNT is set.
      if ((cgGetTreeOptions() & CG_OPT_ALL_EXPANDABLE) != 0) {
        expandable = 1;
      } else if (!pbIsExcludedState(bits)) {
        fmSetHl(spec, (dirPath + name).c_str());
        expandable = fioDoSubdirsExist(spec, (cgGetTreeOptions() & CG_OPT_FILES_COUNT) != 0 ? 1 : 0,
                                       cgGetFuncType(), &limits, 0);
      }
      DcgFsNode* r = cgNewDirectoryNode(name.c_str(), &e->attrib, expandable, state, caseSensitive);
      DcgTreeLink* l = r != nullptr ? addAfter(node, prev, r) : nullptr;
      if (l == nullptr) {
        rc = RC_NO_MEMORY;
        break;
      }
      prev = l;
      // Setting rc ends the loop through its condition and also keeps the file loop from starting;
      // the node just added remains.
      if (step() == RC_ABORT_BY_CLIENT) rc = RC_ABORT_BY_CLIENT;
    }
  }
  // A preview shows no files even when the mask asks for them.
  if (rc == 0 && (mask & 2) != 0 && cgGetFuncType() != CG_FUNC_PREVIEW) {
    DcgTreeLink* prev = nullptr;
    const std::unordered_set<std::u16string> had = namesOf(cgGetFirstLeafChild(node), &prev);
    for (fioDirEntry* e = objs; e != nullptr && rc == 0; e = e->next) {
      if (e->name[0] == 0) continue;
      const std::u16string name = u"\\" + std::u16string(e->name);
      if (had.count(name) != 0) continue;
      DcgFsNode* r = cgNewFileNode(name.c_str(), &e->attrib, nullptr, state, caseSensitive);
      DcgTreeLink* l = nullptr;
      // Files form a list of their own that begins with cgAddLeafChild, so addAfter cannot serve
      // here and a record that fails to link is deleted below.
      if (r != nullptr) l = prev == nullptr ? cgAddLeafChild(node, r) : cgAddSibling(prev, r);
      if (l == nullptr) {
        delete r;
        rc = RC_NO_MEMORY;
        break;
      }
      prev = l;
      if (step() == RC_ABORT_BY_CLIENT) rc = RC_ABORT_BY_CLIENT;
    }
  }
  // Success, a user's stop and lack of memory in the loops all end here, so the spec and the pools
  // are released once.
  fmDeleteFileSpec(spec);
  destroyPools();
  return rc;
}

// Moves a selection of 3 on the root down to its children, then loads each child still at 3 and
// sets it to 2. A tree whose root is of another kind is left alone with answer 0. The first failed
// load ends the walk, and changes made before it stay.
int DcgClientFileSystemTree::cgExpandSelectedSystemObjects() {
  DcgTreeLink* root = cgGetRoot();
  if (root == nullptr || cgGetNodeKind(root) != CG_NODE_ROOT) return 0;
  int rc = 0;
  if (cgGetSelection(root) == 3) {
    // Loading comes before the change to 2, because the readers give new nodes the selection their
    // parent has at that moment; in the other order the new children would start at 2 and the loop
    // below would pass them by.
    rc = cgLoadChildren(root, 0, 0);
    if (rc != 0) return rc;
    cgSetSelection(root, 2, 0);
  }
  for (DcgTreeLink* c = cgGetFirstChild(root); c != nullptr && rc == 0; c = cgGetNextSibling(c)) {
    if (cgGetSelection(c) != 3) continue;
    rc = cgLoadChildren(c, 0, 0);
    const int kind = cgGetNodeKind(c);
    // These two kinds are loaded like the others but keep their selection of 3.
    if (rc == 0 && kind != CG_NODE_TYPE42 && kind != CG_NODE_SYSTEM_STATE) cgSetSelection(c, 2, 0);
  }
  return rc;
}
