// Snapshot volume lists: free, copy with the duplicate check, find, append.
#include "snapshot/snap_vol_list.h"

#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"

namespace {

bool isSet(const qsChar* s) { return s != nullptr && s[0] != 0; }

// Frees a node's string and clears the pointer. An empty one is freed too:
// the node's strings are its own, and an empty name copied in (a record's
// empty value, say) was allocated as any other.
void freeField(qsChar** field) {
  if (*field != nullptr) StrFree(*field);
  *field = nullptr;
}

// Has to name every string a node owns: a string field added to the node but not here would leak.
// copyNode needs the same addition to carry the field over.
void freeStrings(qlnSnapVolumeList_t* n) {
  freeField(&n->srcVolName);
  freeField(&n->tgtVolName);
  freeField(&n->srcAltName);
  freeField(&n->tgtAltName);
  freeField(&n->srcInfo);
  freeField(&n->extraName);
  freeField(&n->snapshotName);
  freeField(&n->vmpVolName);
}

// Duplicates a set source field into *dst; false when the copy failed.
bool copyField(const qsChar* src, qsChar** dst) {
  // An unset source is no failure and leaves *dst as it is. In copyNode's zeroed node that is
  // null, so an empty source string turns into a null one in the copy.
  if (!isSet(src)) return true;
  *dst = StrDup(src);
  return *dst != nullptr;
}

// Two unset names do not match, so nodes that both lack a target are not taken for sharing one.
bool sameName(const qsChar* a, const qsChar* b) {
  return isSet(a) && isSet(b) && StrCmp(a, b) == 0;
}

const qsChar* shown(const qsChar* s) { return s != nullptr ? s : u""; }

void traceNode(const qsChar* format, const qlnSnapVolumeList_t* n) {
  TRACEW(TR_SNAPSHOT, format, shown(n->srcVolName), shown(n->tgtVolName));
}

// The duplicate check of one source node against a chain: 1 skip, 0 copy,
// -1 conflict (traced).
int checkAgainst(qlnSnapVolumeList_t* chain, const qlnSnapVolumeList_t* n, const qsChar* skipText) {
  // Passed on so that a result of 0 can be told apart: no name shared, or just one of the two. The
  // caller turns the second case into a conflict.
  int partial = 0;
  if (snapListFindNode(chain, n, &partial) == 1) {
    traceNode(skipText, n);
    return 1;
  }
  if (partial == 1) {
    traceNode(u"CopySnapList():A node with same src=<%s> or tgt=<%s> already exist\n", n);
    return -1;
  }
  return 0;
}

// A fresh copy of one node; null when memory ran out (nothing left over).
qlnSnapVolumeList_t* copyNode(const qlnSnapVolumeList_t* s) {
  // Zeroed memory matters beyond the numbers: next and the strings not yet copied are null, which
  // lets FreeSnapList clean up a half-filled node.
  auto* n = static_cast<qlnSnapVolumeList_t*>(MEM_CALLOC(1, sizeof(qlnSnapVolumeList_t)));
  if (n == nullptr) return nullptr;
  n->entryType = s->entryType;
  n->srcValue1 = s->srcValue1;
  n->srcValue2 = s->srcValue2;
  n->volSizeLow = s->volSizeLow;
  n->volSizeHigh = s->volSizeHigh;
  n->tgtValue = s->tgtValue;
  n->flags = s->flags;
  n->value3 = s->value3;
  n->value4 = s->value4;
  // The chain stops at the first copy that fails; the fields after it stay null.
  bool ok = copyField(s->srcVolName, &n->srcVolName) && copyField(s->srcAltName, &n->srcAltName) &&
            copyField(s->srcInfo, &n->srcInfo) && copyField(s->tgtVolName, &n->tgtVolName) &&
            copyField(s->tgtAltName, &n->tgtAltName) &&
            copyField(s->snapshotName, &n->snapshotName) &&
            copyField(s->extraName, &n->extraName) && copyField(s->vmpVolName, &n->vmpVolName);
  if (!ok) {
    // next is still null here, so this frees the one node and the strings it got so far.
    FreeSnapList(n, 1);
    return nullptr;
  }
  // The time belongs to the named snapshot; without a name the copy's time stays 0.
  if (isSet(s->snapshotName)) {
    n->snapTimeLow = s->snapTimeLow;
    n->snapTimeHigh = s->snapTimeHigh;
  }
  return n;
}

}  // namespace

void FreeSnapList(qlnSnapVolumeList_t* list, int freeNodes) {
  while (list != nullptr) {
    // Read before the node is freed, as list is no longer valid afterwards.
    qlnSnapVolumeList_t* next = list->next;
    // The pointers are cleared too, so a node kept with freeNodes 0 can be passed in again without
    // a double free.
    freeStrings(list);
    if (freeNodes != 0) MEM_FREE(list);
    list = next;
  }
}

int CopySnapList(qlnSnapVolumeList_t* srcList, qlnSnapVolumeList_t** dstList, int checkDuplicates) {
  TRACE(TR_ENTER, "Enter: function %s()\n", "CopySnapList");
  int rc = RC_OK;
  qlnSnapVolumeList_t* head = nullptr;
  qlnSnapVolumeList_t* tail = nullptr;
  int count = 0;
  // A null argument is not an error: the result is RC_OK and nothing is copied.
  if (srcList == nullptr || dstList == nullptr) {
    TRACE(TR_EXIT, "Exit: function %s() rc=%d\n", "CopySnapList", rc);
    return rc;
  }
  for (const qlnSnapVolumeList_t* s = srcList; s != nullptr; s = s->next) {
    if (checkDuplicates != 0) {
      // *dstList is read here, so with checkDuplicates it must hold null or a valid chain on
      // entry. Without the check its old value is not looked at.
      int verdict = checkAgainst(
          *dstList, s, u"CopySnapList(): Node src=<%s>,tgt=<%s> already exists in the original list\n");
      // The second check catches repeats within srcList itself. With an empty *dstList and the
      // sources (A,X), (A,X), (B,Y), the second node is skipped and two are added; (A,X) followed
      // by (A,Y) is a conflict instead.
      if (verdict == 0)
        verdict = checkAgainst(head, s,
                               u"CopySnapList(): Node src=<%s>,tgt=<%s> duplicate in the new list.\n");
      if (verdict < 0) {
        rc = RC_SNAP_LIST_CONFLICT;
        break;
      }
      if (verdict > 0) continue;
    }
    qlnSnapVolumeList_t* n = copyNode(s);
    if (n == nullptr) {
      TRACE(TR_SNAPSHOT, "CopyVolumeList(): No more memory\n");
      rc = RC_NO_MEMORY;
      break;
    }
    // The tail pointer keeps the source order without walking the new chain for each node.
    if (tail == nullptr) head = n;
    else tail->next = n;
    tail = n;
    ++count;
  }
  // *dstList has not been changed up to this point, so a failure needs to free the new chain and
  // nothing else.
  if (rc != RC_OK) {
    FreeSnapList(head, 1);
  } else {
    TRACE(TR_SNAPSHOT, "CopySnapList(): Number of nodes added <%d>\n", count);
    // When every node was skipped, head is null and *dstList stays as it was.
    if (checkDuplicates == 0) *dstList = head;
    else if (head != nullptr) *dstList = snapListAppend(*dstList, head);
  }
  TRACE(TR_EXIT, "Exit: function %s() rc=%d\n", "CopySnapList", rc);
  return rc;
}

// The first node that shares a name with the searched one decides, and the walk goes no further.
// Searching (A,Y) in a list that starts with (A,X) gives 0 with *partial 1; searching (B,Y) there
// moves on to the next node.
int snapListFindNode(qlnSnapVolumeList_t* list, const qlnSnapVolumeList_t* node, int* partial) {
  if (partial != nullptr) *partial = 0;
  if (node == nullptr) return 0;
  for (const qlnSnapVolumeList_t* n = list; n != nullptr; n = n->next) {
    const bool src = sameName(n->srcVolName, node->srcVolName);
    const bool tgt = sameName(n->tgtVolName, node->tgtVolName);
    if (src && tgt) return 1;
    if (src || tgt) {
      if (partial != nullptr) *partial = 1;
      return 0;
    }
  }
  return 0;
}

// The nodes of tail become part of head's chain, so the joined chain must be freed once, through
// the returned pointer. A chain must not be appended to itself: its last node would then point
// back to the start and later walks would not end.
qlnSnapVolumeList_t* snapListAppend(qlnSnapVolumeList_t* head, qlnSnapVolumeList_t* tail) {
  if (head == nullptr) return tail;
  qlnSnapVolumeList_t* last = head;
  while (last->next != nullptr) last = last->next;
  last->next = tail;
  return head;
}
