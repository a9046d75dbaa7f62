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

struct Attrib;
struct ServerAttrib;
struct dirTree;

struct hlDirTreeServices {
  // A new empty tree of the file space; null without memory.
  dirTree* (*create)(uint32_t fsID, const qsChar* name);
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
};

// Registers the tree (the table is copied); null removes it.
void hlRegisterDirTreeServices(const hlDirTreeServices* services);
