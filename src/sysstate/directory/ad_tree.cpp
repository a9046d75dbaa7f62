/*
 * Builds a tree of directory entries from lists of ancestors and flattens a subtree of it into
 * pairs of current and new DN. InitTreeRoot has to run first, since InsertTreeNode throws without
 * a root; each insertion then walks its ancestor list down from there and creates the entries that
 * are absent. ListTombstoneSubtree finds its starting entry with FindTreeNode and leaves the
 * recursive walk to ListSubtree. Entries point into the tree's pool, while listed strings are
 * copied into the pool of the receiving list.
 */
#include "sysstate/directory/ad_tree.h"

#include <cstring>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "sysstate/directory/ad_adaptor.h"
#include "sysstate/directory/ad_text.h"

ADTreeNode::ADTreeNode() {
  pool = mpCreate(4, __FILE__, __LINE__);
  if (pool <= 0) throw static_cast<int>(RC_NO_MEMORY);
}

ADTreeNode::~ADTreeNode() {
  if (pool > 0) mpDestroy(pool, __FILE__, __LINE__);
}

int compareTreeEntryDN(const void* entry, const void* dn) {
  return StriCmp(static_cast<const ADTreeEntry*>(entry)->dn, static_cast<const qsChar*>(dn));
}

ADTreeEntry* ADTreeNode::InitNewTreeNode(const qsChar* dn, const qsChar* displayName, const qsChar* newDN,
                                         uint16_t level) {
  if (dn == nullptr) throw static_cast<int>(RC_INVALID_PARM);
  auto* e = static_cast<ADTreeEntry*>(mpAlloc(pool, sizeof(ADTreeEntry)));
  if (e == nullptr) throw static_cast<int>(RC_NO_MEMORY);
  // The zeroing leaves parent and children null; attach and the walks take a null children as "no
  // child yet".
  std::memset(e, 0, sizeof *e);
  e->level = level;
  e->dn = mpStrDup(pool, dn);
  e->displayName = displayName != nullptr ? mpStrDup(pool, displayName) : nullptr;
  e->newDN = newDN != nullptr ? mpStrDup(pool, newDN) : nullptr;
  // A null copy is a failure only where a source text was given, so an absent displayName or newDN
  // stays a valid null.
  if (e->dn == nullptr || (displayName != nullptr && e->displayName == nullptr) ||
      (newDN != nullptr && e->newDN == nullptr)) {
    throw static_cast<int>(RC_NO_MEMORY);
  }
  return e;
}

ADTreeEntry* ADTreeNode::InitTreeRoot(const qsChar* domainDN) {
  // The null new DN keeps the root itself out of every listing.
  root = InitNewTreeNode(domainDN, domainDN, nullptr, 0);
  return root;
}

namespace {
ADTreeEntry* childWithDn(ADTreeEntry* e, const qsChar* dn) {
  if (e->children == nullptr) return nullptr;
  qsListNode* n = e->children->find(e->children, dn, compareTreeEntryDN);
  return n != nullptr ? static_cast<ADTreeEntry*>(n->data) : nullptr;
}
}  // namespace

int ADTreeNode::InsertTreeNode(qsLinkedList* ancestors, const qsChar* dn, const qsChar* displayName,
                               const qsChar* newDN) {
  static const char* kFn = "InsertTreeNode()";
  TRACE(TR_ACTIVEDIR, "%s: Enter.\n", kFn);
  if (ancestors == nullptr || ancestors->count(ancestors) == 0 || root == nullptr) {
    throw static_cast<int>(RC_INVALID_PARM);
  }
  qsListNode* n = ancestors->getNext(ancestors, nullptr);
  auto* first = static_cast<adNames*>(n->data);
  // The first record stands for the root itself, so it is only compared, and the loop below begins
  // with the second.
  if (StriCmp(first->dn, root->dn) != 0) {
    TRACE(TR_ACTIVEDIR, "%s: list and tree don't match\n", kFn);
    throw static_cast<int>(RC_INVALID_PARM);
  }
  auto attach = [&](ADTreeEntry* parent, ADTreeEntry* child) {
    child->parent = parent;
    if (parent->children == nullptr) {
      parent->children = qsListCreate(nullptr, pool);
      if (parent->children == nullptr) throw static_cast<int>(RC_NO_MEMORY);
    }
    if (parent->children->addLast(parent->children, child) == nullptr) throw static_cast<int>(RC_NO_MEMORY);
  };
  ADTreeEntry* current = root;
  uint16_t depth = 0;
  // For the ancestors domain, A, B the loop runs twice, depth ends at 2 and the new object gets
  // level 3. An ancestor already in the tree is reused with the names it was first given.
  for (n = ancestors->getNext(ancestors, n); n != nullptr; n = ancestors->getNext(ancestors, n)) {
    auto* rec = static_cast<adNames*>(n->data);
    ++depth;
    ADTreeEntry* child = childWithDn(current, rec->dn);
    if (child == nullptr) {
      child = InitNewTreeNode(rec->dn, rec->displayName, rec->newDN, depth);
      attach(current, child);
    }
    current = child;
  }
  // A DN already present under this parent is left unchanged, and the call still returns 0.
  if (childWithDn(current, dn) == nullptr) attach(current, InitNewTreeNode(dn, displayName, newDN, depth + 1));
  TRACE(TR_ACTIVEDIR, "%s: Exit rc=%d\n", kFn, 0);
  return 0;
}

ADTreeEntry* ADTreeNode::FindTreeNode(ADTreeEntry* from, const qsChar* dn) {
  if (from == nullptr || dn == nullptr) return nullptr;
  if (StriCmp(from->dn, dn) == 0) return from;
  if (from->children != nullptr) {
    // Depth first: a child's whole subtree is searched before its next sibling, and the first
    // match ends the search.
    for (qsListNode* n = from->children->getNext(from->children, nullptr); n != nullptr;
         n = from->children->getNext(from->children, n)) {
      if (ADTreeEntry* hit = FindTreeNode(static_cast<ADTreeEntry*>(n->data), dn)) return hit;
    }
  }
  return nullptr;
}

int ADTreeNode::ListTombstoneSubtree(const qsChar* dn, qsLinkedList* out) {
  static const char* kFn = "ListTombstoneSubtree";
  if (dn == nullptr || *dn == 0 || out == nullptr) return RC_INVALID_PARM;
  TRACE(TR_ACTIVEDIR, "%s(): Enter with '%s'\n", kFn, adUtf8(dn).c_str());
  // Without a root the search yields null, so an empty tree answers like an unknown DN.
  ADTreeEntry* e = FindTreeNode(root, dn);
  if (e == nullptr) {
    TRACE(TR_ACTIVEDIR, "%s(): FindTreeNode returned nothing\n", kFn);
    return RC_AD_NO_SUCH_OBJECT;
  }
  return ListSubtree(e, out);
}

int ADTreeNode::ListSubtree(ADTreeEntry* e, qsLinkedList* out) {
  if (e == nullptr || out == nullptr) return RC_INVALID_PARM;
  // An entry without a new DN adds nothing itself, but its children are still visited. Each pair
  // takes two list nodes: a deleted container with one deleted child gives four, the container's
  // two first.
  if (e->newDN != nullptr) {
    int outPool = out->getPool(out);
    qsChar* a = outPool != 0 ? mpStrDup(outPool, e->dn) : nullptr;
    qsChar* b = outPool != 0 ? mpStrDup(outPool, e->newDN) : nullptr;
    if (a == nullptr || b == nullptr) return RC_NO_MEMORY;
    if (out->addLast(out, a) == nullptr || out->addLast(out, b) == nullptr) return RC_NO_MEMORY;
  }
  if (e->children != nullptr) {
    for (qsListNode* n = e->children->getNext(e->children, nullptr); n != nullptr;
         n = e->children->getNext(e->children, n)) {
      int rc = ListSubtree(static_cast<ADTreeEntry*>(n->data), out);
      // The first failure ends the whole walk; what was appended before it stays in out.
      if (rc != 0) return rc;
    }
  }
  return 0;
}
