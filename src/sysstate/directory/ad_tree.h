// ADTreeNode: the deleted objects of a domain arranged by the place each
// takes when brought back, so that deleted containers are listed before
// their contents. Everything lives in the tree's pool; DNs compare
// case-insensitively.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/linked_list.h"

struct ADTreeEntry {
  uint16_t level;
  qsChar* dn;           // the current DN (a tombstone's in the deleted-objects container)
  qsChar* displayName;  // may be null
  qsChar* newDN;        // the DN it takes when brought back; null for the root and live ancestors
  ADTreeEntry* parent;
  qsLinkedList* children;  // in the order of insertion; null until the first child
};

class ADTreeNode {
 public:
  // Throws 102 when no pool can be had.
  ADTreeNode();
  ~ADTreeNode();
  ADTreeNode(const ADTreeNode&) = delete;
  ADTreeNode& operator=(const ADTreeNode&) = delete;

  ADTreeEntry* InitTreeRoot(const qsChar* domainDN);
  // Throws 109 for a null DN, 102.
  ADTreeEntry* InitNewTreeNode(const qsChar* dn, const qsChar* displayName, const qsChar* newDN, uint16_t level);
  // ancestors: adNames records from the domain root down. 0; throws 109
  // for an empty list or one that does not begin at the root, 102.
  int InsertTreeNode(qsLinkedList* ancestors, const qsChar* dn, const qsChar* displayName, const qsChar* newDN);
  ADTreeEntry* FindTreeNode(ADTreeEntry* from, const qsChar* dn);
  // Appends (tombstone DN, new DN) pairs of the subtree at dn to out (in
  // out's pool), parents first. 0; 109; 5822 when no entry has dn; 102.
  int ListTombstoneSubtree(const qsChar* dn, qsLinkedList* out);
  int ListSubtree(ADTreeEntry* entry, qsLinkedList* out);

  int pool = 0;
  ADTreeEntry* root = nullptr;
};

// 0 when the entry's DN equals the DN (case-insensitive).
int compareTreeEntryDN(const void* entry, const void* dn);
