// The directory tree that the directory-tree query fills: the backup
// engine's tree of directory paths with their attributes, object
// information and a restored mark, walked depth-first.
//
// The tree belongs to the backup engine, which lies below this library and
// is not in every build: the layer that wires the client registers it
// (hlRegisterDirTreeServices); unregistered, hlBuildDirTree and
// hlFillDirTree answer RC_NOT_BUILT.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/service_table.h"

struct Attrib;
struct ServerAttrib;
struct dirTree;

struct hlDirTreeServices {
  // A new empty tree of the file space whose names compare by case when
  // caseSensitive is 1 (-1: the file layer's process-wide rule); null
  // without memory.
  dirTree* (*create)(uint32_t fsID, const qsChar* name, int caseSensitive);
  // Adds the directory path (its parents as needed; a path present is
  // kept once) with its attributes and object information (either may be
  // null): 0, or -1 on failure.
  int (*addDir)(dirTree* tree, const qsChar* path, const Attrib* attrib, const ServerAttrib* info,
                uint32_t word1, uint32_t word2);
  // Gives the root the attributes: 0 or 102.
  int (*setRootAttrib)(dirTree* tree, const Attrib* attrib);
  // The first entry under startPath (tree given) or the next one (null):
  // 0 with the entry's path, attributes (may be null) and depth; 121 after
  // the last.
  int (*nextEntry)(dirTree* tree, const qsChar* startPath, const qsChar** path,
                   const Attrib** attrib, int* depth);
  uint32_t (*count)(dirTree* tree);
  void (*destroy)(dirTree* tree);

  template <class F>
  static void forEachMember(F&& f) {
    f("create", &hlDirTreeServices::create);
    f("addDir", &hlDirTreeServices::addDir);
    f("setRootAttrib", &hlDirTreeServices::setRootAttrib);
    f("nextEntry", &hlDirTreeServices::nextEntry);
    f("count", &hlDirTreeServices::count);
    f("destroy", &hlDirTreeServices::destroy);
  }
};

// Registers the tree (the table's non-null members are copied, the others
// stay as they are); null removes it.
void hlRegisterDirTreeServices(const hlDirTreeServices* services);
// A copy of the members in force (null: not registered).
hlDirTreeServices hlDirTreeServicesInForce();
