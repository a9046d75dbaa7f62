// DcgFileSystemTree: the file-system tree model shared by the operation
// windows' trees (the local tree, local_fs_tree.h, and the server trees).
// It makes the node records of every node type (DcgFsNode), reads a node's
// children on demand through the derived tree's reader (cgScanChildren),
// keeps the selection states and their propagation, names nodes and finds
// them by path, walks the selection, and re-evaluates include-exclude.
//
// Names as stored: a file space as the system names it ("C:",
// "\\host\share"), a directory or file with a leading backslash (so that
// names concatenate into paths), other nodes with display texts.
//
// Children keep the order of their source: a reader adds the first entry
// at the head of its list and each further one after the previous.
//
// Selection states: 0 none, 1 partly, 2 every child selected, 3 ticked
// (stands for everything below, read or not). A state is stored only
// through cgSetSelection (or the propagation); the tree keeps a count of
// each node's children per state, so that ticking the files of a large
// directory one by one costs the same for each file.
//
// The names, strings and attribute copies live until the tree goes; a
// record is freed only by cgFreeSubtree (re-evaluation) and at the end.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "common/nls/dates.h"
#include "gui/controllers/base_tree.h"
#include "session/verbs/cu_query_resp.h"

struct Attrib;
struct fileSpec;
struct PolicySetObj;
struct DcgImageQueryResp;

// Node types (the codes the operation capability check knows).
enum : uint8_t {
  CG_NODE_FILESPACE = 1,
  CG_NODE_DIRECTORY = 2,
  CG_NODE_FILE = 3,
  CG_NODE_LOCAL_DRIVES = 4,
  CG_NODE_REMOVABLE_DRIVES = 5,
  CG_NODE_NETWORK_DRIVES = 6,
  CG_NODE_ROOT = 7,
  CG_NODE_IMAGE_VOLUMES = 9,
  CG_NODE_SYSTEM_OBJECTS = 13,
  CG_NODE_FILE_LEVEL = 18,
  CG_NODE_IMAGE = 22,
  CG_NODE_IMAGE_VOLUME = 23,
  CG_NODE_PART = 24,
  CG_NODE_IMAGE_CONTAINER = 32,
  CG_NODE_DFS_ROOTS = 37,
  CG_NODE_SYSTEM_STATE = 39,
  CG_NODE_SYSTEM_STATE_COMPONENT = 40,
  CG_NODE_TYPE42 = 42,
  CG_NODE_SYSTEM_STATE_PART = 49,
};

// Name limits, in characters.
constexpr int CG_FS_NAME_CHARS = 512;     // a longer file-space name is refused
constexpr int CG_DIR_PATH_CHARS = 8193;   // directory path of cgGetNames
constexpr int CG_NODE_PATH_CHARS = 8705;  // path of cgGetNodePath

// Tree option bits (cgSetTreeOptions).
enum : uint32_t {
  CG_OPT_FILES_COUNT = 1,      // a directory with files only is expandable
  CG_OPT_ALL_EXPANDABLE = 2,   // every directory expandable, never probed
};

// The record of every node of a file-system tree: the common head and the
// tail words of its type; the tree's counts of the children per state.
struct DcgFsNode : DcgNodeRecord {
  const Attrib* attrib2 = nullptr;  // type 3: the second attribute record
  void* fsInfo = nullptr;           // types 1 and 23: the file-space information
  const qsChar* text = nullptr;     // types 39, 40, 46 to 49
  const qsChar* text2 = nullptr;
  int32_t infoWord = 0;             // 7, 13: root word; 41: information word;
                                    // 22, 32: 1 when the image query's status was 0
  const DcgImageQueryResp* image = nullptr;  // 22, 23, 32: the query's answer (a copy)
  int32_t value1 = 0;
  int32_t value2 = 0;

  // Kept by the tree.
  int32_t inFileList = 0;           // linked in its parent's file list
  int32_t countsValid = 1;          // the counts below are those of the children
  int32_t dirStates[4] = {};        // container children per state
  int32_t fileStates[4] = {};       // file children per state
};

// What an image query gives of one image the server holds, or of a local
// volume for an image operation: its name, size, the query's status word
// (0: the image is whole), the image's flag word, the version's state byte
// (1 active, 2 inactive), its backup and expiry dates and its object type.
struct DcgImageQueryResp {
  std::u16string name;
  uint64_t size = 0;
  uint32_t status = 0;
  uint32_t imageFlags = 0;
  uint8_t state = 1;
  nativeDate backupDate{};
  nativeDate expiryDate{};
  uint8_t objType = 0;
};

// The attribute word bit of an image whose flag word is 0.
constexpr uint32_t CG_IMAGE_NO_FLAGS_BIT = 0x200;

// What the tree tells the window that shows it.
class DcgTreeStatusListener {
 public:
  virtual ~DcgTreeStatusListener() = default;
  // A status text: state (0 idle, 3 read, 4 reading, ...), its message
  // and the path it names.
  virtual void statbarUpdateStatus(int state, int32_t message, const qsChar* path) = 0;
  // An error box with the message's text.
  virtual void showError(int32_t message) = 0;
};

// Called as (text, count, data) before a read (count 0), for every child
// added (1, 2, ...) and once when the read has ended, whatever its result
// (-1): 0 goes on, 101 cancels.
using DcgScanCallback = int (*)(const qsChar* text, int32_t count, intptr_t data);

class DcgFileSystemTree : public DcgBaseTree {
 public:
  // Creates the tree's filter engine (owned).
  explicit DcgFileSystemTree(int funcType);
  ~DcgFileSystemTree() override;

  // --- Node factories. Each returns the record, not yet linked, or null.
  // The selection is stored when it is 0 or 3; a node made with a computed
  // state (1, 2: its parent's) starts at 0.
  // A name that is a single backslash gives null. A volume mount point is
  // made not expandable and read (never read).
  virtual DcgFsNode* cgNewDirectoryNode(const qsChar* name, const Attrib* attrib,
                                        int expandable, int state, int caseSensitive);
  virtual DcgFsNode* cgNewFileNode(const qsChar* name, const Attrib* attrib,
                                   const Attrib* attrib2, int state, int caseSensitive);
  virtual DcgFsNode* cgNewFilespaceNode(const qsChar* name, int state);
  virtual DcgFsNode* cgNewRootNode(const qsChar* name, int state);
  // A container of the kind (4, 5, 6, 9, 12, 13, 16 to 21, 25, 32, 37, 43,
  // 44: expandable) or a leaf (24, 26, 42).
  virtual DcgFsNode* cgNewContainerNode(uint8_t kind, const qsChar* name, int state);
  DcgFsNode* cgNewLocalDrivesNode(const qsChar* n, int s) { return cgNewContainerNode(CG_NODE_LOCAL_DRIVES, n, s); }
  DcgFsNode* cgNewRemovableDrivesNode(const qsChar* n, int s) { return cgNewContainerNode(CG_NODE_REMOVABLE_DRIVES, n, s); }
  DcgFsNode* cgNewNetworkDrivesNode(const qsChar* n, int s) { return cgNewContainerNode(CG_NODE_NETWORK_DRIVES, n, s); }
  DcgFsNode* cgNewDfsRootsNode(const qsChar* n, int s) { return cgNewContainerNode(CG_NODE_DFS_ROOTS, n, s); }
  DcgFsNode* cgNewImageVolumesNode(const qsChar* n, int s) { return cgNewContainerNode(CG_NODE_IMAGE_VOLUMES, n, s); }
  DcgFsNode* cgNewSystemObjectsNode(const qsChar* n, int s) { return cgNewContainerNode(CG_NODE_SYSTEM_OBJECTS, n, s); }
  DcgFsNode* cgNewFileLevelNode(const qsChar* n, int s) { return cgNewContainerNode(CG_NODE_FILE_LEVEL, n, s); }
  DcgFsNode* cgNewType24Node(const qsChar* n, int s) { return cgNewContainerNode(CG_NODE_PART, n, s); }
  DcgFsNode* cgNewType42Node(const qsChar* n, int s) { return cgNewContainerNode(CG_NODE_TYPE42, n, s); }
  // System state (39) and its components (40) and parts (49); the texts
  // are copied (a failed copy gives null).
  virtual DcgFsNode* cgNewSystemStateNode(const qsChar* name, int state, const qsChar* text,
                                          const qsChar* text2);
  virtual DcgFsNode* cgNewSystemStateComponentNode(const qsChar* name, int expandable, int state,
                                                   const qsChar* text, const qsChar* text2);
  virtual DcgFsNode* cgNewSystemStatePartNode(const qsChar* name, int state, const qsChar* text,
                                              const qsChar* text2);
  // A system object of the kind (11, 14, 15, 28 to 31, 33 to 36) with a
  // copy of its attribute record; 15, 34 and 35 are never expandable.
  virtual DcgFsNode* cgNewObjectNode(uint8_t kind, const qsChar* name, const Attrib* attrib,
                                     int expandable, int state);
  DcgFsNode* cgNewType11Node(const qsChar* n, const Attrib* a, int e, int s) { return cgNewObjectNode(11, n, a, e, s); }
  DcgFsNode* cgNewType14Node(const qsChar* n, const Attrib* a, int e, int s) { return cgNewObjectNode(14, n, a, e, s); }
  DcgFsNode* cgNewType14LeafNode(const qsChar* n, int s) { return cgNewObjectNode(14, n, nullptr, 0, s); }
  DcgFsNode* cgNewType15Node(const qsChar* n, const Attrib* a, int, int s) { return cgNewObjectNode(15, n, a, 0, s); }
  DcgFsNode* cgNewType34Node(const qsChar* n, const Attrib* a, int, int s) { return cgNewObjectNode(34, n, a, 0, s); }
  DcgFsNode* cgNewType35Node(const qsChar* n, const Attrib* a, int, int s) { return cgNewObjectNode(35, n, a, 0, s); }
  // An image the server holds (22; 32 with container32 1), named by the
  // response (name serves only to refuse a single backslash): its
  // attribute record has the response's size, the include-exclude state 3
  // and CG_IMAGE_NO_FLAGS_BIT when the image's flag word is 0; its server
  // record the state byte, the two dates (wire form) and the object type.
  // Never expandable. The response is copied.
  virtual DcgFsNode* cgNewImageNode(const qsChar* name, const DcgImageQueryResp* resp, int unused, int state,
                                    int container32);
  // A local volume for an image operation (23): the attribute record has
  // the size only; the file-space information is the local tree's to set.
  virtual DcgFsNode* cgNewImageVolumeNode(const qsChar* name, const DcgImageQueryResp* resp, int unused,
                                          int state);
  // Automated system recovery: named "ASR", never expandable.
  virtual DcgFsNode* cgNewAsrNode(const Attrib* attrib, const Attrib* attrib2, int state, int caseSensitive);
  // The part nodes (type 24) of a part group, by the group's name; others
  // add nothing. 0.
  virtual int cgAddSystemObjectParts(DcgTreeLink* node);
  // The root word of the first top-level node (0 without one).
  int32_t cgGetRootWord();

  // --- Links: the base's, with the tree's child counts kept.
  DcgTreeLink* cgAddChild(DcgTreeLink* parent, DcgNodeRecord* record) override;
  DcgTreeLink* cgAddSibling(DcgTreeLink* node, DcgNodeRecord* record) override;
  DcgTreeLink* cgAddLeafChild(DcgTreeLink* parent, DcgNodeRecord* record) override;
  DcgTreeLink* cgSetNodeData(DcgTreeLink* node, DcgNodeRecord* record) override;
  void cgClearChildren(DcgTreeLink* node) override;
  bool cgRelinkChildren(DcgTreeLink** links, int count, int list) override;
  void cgFreeSubtree(DcgTreeLink* node, int freeSelf) override;

  // --- Expansion. Reads what is missing of the node's children: 0 (also
  // when nothing was missing), 144 while another expansion runs, 101
  // cancelled (the children read so far stay, the node stays unread), 102,
  // or the reader's or the filter's code. report 1 sends the status text
  // and applies the view filter; containersOnly 1 leaves the files unread.
  // An excluded directory is not read. An expanded node without container
  // children (nor files, with CG_OPT_FILES_COUNT) loses its expand button.
  int cgLoadChildren(DcgTreeLink* node, int report, int containersOnly) override;
  // The reader: adds the children the mask names (1 containers, 2 files)
  // in their source's order, each with the node's state; the read words
  // are cgLoadChildren's. This tree reads nothing: RC_SYSTEM_ERROR.
  virtual int cgScanChildren(DcgTreeLink* node, uint8_t mask);
  void cgSetScanCallback(DcgScanCallback callback, intptr_t data) {
    scanCallback_ = callback;
    scanData_ = data;
  }
  void cgSetStatusListener(DcgTreeStatusListener* listener) { listener_ = listener; }
  DcgTreeStatusListener* cgGetStatusListener() const { return listener_; }
  void cgSetTreeOptions(uint32_t options) { options_ = options; }
  uint32_t cgGetTreeOptions() const { return options_; }
  // The policy set the include-exclude questions go to (not owned; null:
  // nothing is bound or excluded by statements).
  void cgSetPolicySet(PolicySetObj* policySet) { policySet_ = policySet; }
  PolicySetObj* cgGetPolicySet() const { return policySet_; }
  uint16_t cgGetCategoryCount() const { return categoryCount_; }

  // --- Selection.
  // propagate 1: down over the node, then up from its parent; otherwise
  // the state alone. A state outside 0 to 3 is ignored.
  void cgSetSelection(DcgTreeLink* node, int state, int propagate) override;
  void cgPropagateDown(DcgTreeLink* node, int state) override;
  void cgPropagateUp(DcgTreeLink* node, int state) override;
  // The next selection after *node (from the start for null): 1 with it
  // in *node, else 0. A ticked container is one selection when the filter
  // is unrestricted and descend is 0; otherwise its files come singly.
  virtual int cgGetNextSelection(DcgTreeLink** node, int descend);
  virtual int cgFindSelectionBelow(DcgTreeLink** node, int withFiles, int descend);
  virtual int cgFindSelectedFile(DcgTreeLink** node);
  // true when something is selected or nobody listens; false after the
  // error box 15124 and the idle status.
  bool cgRequireSelection();
  // -1: nothing to do here.
  virtual int cgExpandSelectedSystemObjects();

  // --- Names and paths (buffers of the limits above). 0 or 128.
  int cgGetNodePath(DcgTreeLink* node, int word, qsChar* path) override;
  virtual int cgGetNames(DcgTreeLink* node, int word, qsChar* fsName, qsChar* dirPath,
                         qsChar* fileName, void** info);
  virtual int cgGetFilespaceName(DcgTreeLink* node, qsChar* fsName, void** info);
  virtual int cgGetImageName(DcgTreeLink* node, qsChar* name, void** info);
  int cgAppendDirName(DcgTreeLink* node, qsChar* dirPath);
  // The file name buffer holds CG_NODE_PATH_CHARS: 128 when the name would
  // not fit.
  int cgAppendFileName(DcgTreeLink* node, qsChar* fileName);
  int cgCopyName(DcgTreeLink* node, qsChar* out);
  // File-space name and directory path (the path alone for ":"); out
  // holds CG_FS_NAME_CHARS + CG_DIR_PATH_CHARS characters.
  int cgGetFullPath(DcgTreeLink* node, qsChar* out);
  int cgGetFullName(DcgTreeLink* node, qsChar* fsText, qsChar* pathText) override;
  // Fills spec (may be null) from the node: 0 or cgGetNames' code.
  virtual int cgFillFileSpec(DcgTreeLink* node, fileSpec* spec, int* type, void** info);
  // The file-space information of the nearest file space at or above.
  void* cgGetFilespaceInfo(DcgTreeLink* node);
  // The first container child of that name, by the child's case rule.
  DcgTreeLink* cgFindChild(DcgTreeLink* node, const qsChar* name);
  // The node of a path ("C:\a\b", "{label}:\a\b"); null when none.
  virtual DcgTreeLink* cgFindNodeByPath(const qsChar* path, DcgTreeLink* hint);
  // Walks the path's components down from start, making the missing ones
  // as directories (read when complete is 1); *added 1 when one was made.
  virtual DcgTreeLink* cgAddPath(DcgTreeLink* start, const qsChar* path, int* added,
                                 int complete, int caseSensitive);
  int cgIsFiltered(DcgTreeLink* node);
  // 1 for a directory, file or image whose include-exclude bits are 0.
  int cgIsExcludedObject(DcgTreeLink* node);

  // --- Include-exclude re-evaluation. Mode nonzero: directories against
  // EXCLUDE.DIR; 0: the files of every fully read directory and file space.
  virtual void cgReapplyInclExcl(int mode);
  virtual void cgReapplyInclExclFrom(DcgTreeLink* node, int mode);
  // 1 when no EXCLUDE.DIR statement excludes the directory, else 0.
  virtual int cgReapplyExcludeDir(DcgTreeLink* node);
  // 1 when the last file's statement is not an INCLUDE, else 0.
  virtual int cgReapplyInclExclFiles(DcgTreeLink* node);
  // The part masks of the multi-part system objects, by their names.
  uint32_t cgGetSystemObjectPartMask(DcgTreeLink* node);
  uint32_t cgGetLogPartMask(DcgTreeLink* node);

  // The record of a node of this tree; null for none or another kind.
  static DcgFsNode* fsRecord(DcgTreeLink* node);

 protected:
  // A copy in the tree's store; null for null.
  const qsChar* keepText(const qsChar* text);
  const Attrib* keepAttrib(const Attrib* attrib);
  // The scan callback (0 without one).
  int scanProgress(const qsChar* text, int32_t count);
  // The volume label and drive letter of a file space's information, for
  // the look-up by label and by drive; the base knows neither.
  virtual const qsChar* cgGetVolumeLabel(DcgTreeLink* node, int* caseSensitive);
  virtual qsChar cgGetDriveLetter(DcgTreeLink* node);
  // Whether the object's attribute record is excluded for this tree.
  int isAttribExcluded(const Attrib* attrib);

  uint16_t categoryCount_ = 0;

 private:
  DcgFsNode* newRecord(uint8_t kind, const qsChar* name, int expandable, int state, int caseSensitive);
  void storeState(DcgTreeLink* node, int state);
  void countChild(DcgTreeLink* parent, DcgTreeLink* child, int delta);
  DcgFsNode* countedRecord(DcgTreeLink* node);
  int reapplyFile(DcgTreeLink* dir, DcgTreeLink* file, const qsChar* dirPath);

  DcgFilterEngine* ownEngine_ = nullptr;
  DcgTreeLink* rewalkRoot_ = nullptr;
  int32_t expanding_ = 0;
  DcgScanCallback scanCallback_ = nullptr;
  intptr_t scanData_ = 0;
  DcgTreeStatusListener* listener_ = nullptr;
  PolicySetObj* policySet_ = nullptr;
  uint32_t options_ = 0;
  std::deque<std::u16string> texts_;
  std::deque<Attrib> attribs_;
  std::deque<ServerAttrib> serverRecords_;
  std::deque<DcgImageQueryResp> images_;
};
