// DcgClientFileSystemTree: the tree of this machine in the backup and
// archive windows and the include-exclude preview. A root with the drive
// categories (local, removable, network), the file spaces of each from the
// client correspondence table, and their directories and files read on
// demand through the file layer (fioGetDirEntries, bound to the policy
// set's include-exclude statements; an excluded directory is listed and
// never read). The image-volume, distributed-file-system, system-object
// and system-state nodes appear only where the operation capability check
// (clmCheckNodeType) allows their type for the tree's function type.
//
// Names of directories and files are the file layer's, with a leading
// backslash. The children of a node keep the order the file layer gives;
// a read repeated after a cancelled one adds only the entries missing.
//
// GUI thread only.
#pragma once

#include <cstdint>

#include "gui/controllers/fs_tree.h"

class ctClientObject;
struct clientCorrEntry;
struct Sess;

class DcgClientFileSystemTree : public DcgFileSystemTree {
 public:
  // session may be null (no server questions: the short name limits, no
  // image volumes). The correspondence table is the tree's own.
  DcgClientFileSystemTree(int funcType, Sess* session);
  ~DcgClientFileSystemTree() override;

  ctClientObject* cgGetCorrTable() const { return corrTable_; }
  // The VSS writer components: none on this platform.
  void* cgGetVssComponentList() const { return nullptr; }

  // The reader of every local node type.
  int cgScanChildren(DcgTreeLink* node, uint8_t mask) override;
  // A file space or directory: its subdirectories (mask 1) and files
  // (mask 2). 0, 101, 102 or the file layer's code.
  virtual int cgScanDirectory(DcgTreeLink* node, uint8_t mask);
  // The file spaces of a drive category, in table order.
  virtual int cgScanFilespaceCategory(DcgTreeLink* node);
  // The raw volumes for image operations: 0, -1 when the server cannot
  // take images, the session check's code when the session is not usable,
  // or a scan answer that ended it.
  virtual int cgScanImageVolumes(DcgTreeLink* node);
  // A type-1 record named and informed by the table's entry.
  virtual DcgFsNode* cgNewFilespaceNodeFromEntry(clientCorrEntry* entry, int state);
  // A ticked root or category is read and replaced by its ticked children.
  int cgExpandSelectedSystemObjects() override;
  int cgGetFilespaceName(DcgTreeLink* node, qsChar* fsName, void** info) override;
  int cgGetImageName(DcgTreeLink* node, qsChar* name, void** info) override;

 protected:
  const qsChar* cgGetVolumeLabel(DcgTreeLink* node, int* caseSensitive) override;
  qsChar cgGetDriveLetter(DcgTreeLink* node) override;
  // The capability check of a node type (0 allowed).
  virtual int cgCheckNodeType(int kind);
  // checkSession of the tree's session (0 usable).
  virtual int cgCheckSession();
  Sess* session() const { return session_; }

 private:
  int scanRoot(DcgTreeLink* node);
  int scanSystemObjects(DcgTreeLink* node);
  // Adds a container child after prev (the first at the head).
  DcgTreeLink* addAfter(DcgTreeLink* parent, DcgTreeLink* prev, DcgFsNode* record);

  Sess* session_;
  ctClientObject* corrTable_;
};
