// Snapshot volume lists: the volumes (or LUNs) one snapshot operation works
// on, each node a pair of a source and a target with the names and numbers
// the snapshot backup, the snapshot restore, the local policy manager and
// the local snapshot repository hand each other.
//
// A node owns every string it points to (tracked allocator). "Set" means
// not null and not empty: the functions here treat a null and an empty
// string alike and never free an empty one they did not allocate.
//
// No lock: a list belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

// One node of a snapshot volume list. The fields keep their order with
// native pointer sizes; the record's byte offsets are not a stored format.
struct qlnSnapVolumeList_t {
  uint16_t entryType;            // the snapshot backup preparation sets 1
  qlnSnapVolumeList_t* next;     // null at the end
  qsChar* srcVolName;            // source volume, mount-point path or source LUN
  qsChar* srcAltName;
  qsChar* srcInfo;
  uint32_t srcValue1;            // the source's size pair when LUNs are paired
  uint32_t srcValue2;
  qsChar* tgtVolName;            // target volume (snapshot or target LUN)
  qsChar* tgtAltName;
  uint32_t volSizeLow;           // 64-bit size, low half first
  uint32_t volSizeHigh;
  uint32_t tgtValue;
  uint16_t flags;
  qsChar* snapshotName;          // the snapshot holding the target
  qsChar* extraName;
  qsChar* vmpVolName;            // the volume behind a mount-point source
  uint8_t snapType;              // snapshot provider code of the volume
  uint16_t value3;
  uint16_t value4;
  uint32_t snapTimeLow;          // meaningful only with snapshotName
  uint32_t snapTimeHigh;
};

// Size of the further backup-side bytes of a request's volume entry.
constexpr int kSnapVolEntryExtraBytes = 21;

// One volume of a restore or backup request's snapshot volume list
// (a qsLinkedList of these): owned wide names, then bytes the backup side
// uses (zero on the restore side).
struct snapVolEntry_t {
  qsChar* srcVolName;
  qsChar* tgtVolName;
  uint8_t extra[kSnapVolEntryExtraBytes];
};

// Walks the chain from list: frees each node's strings that are not null,
// empty ones too (srcVolName, tgtVolName, srcAltName, tgtAltName, srcInfo,
// extraName, snapshotName, vmpVolName, in this order: the node owns them,
// so none may be a literal) and clears every string pointer; frees the
// node itself when freeNodes is non-zero (0: only the strings, for a node
// on the caller's stack). A null list does nothing.
void FreeSnapList(qlnSnapVolumeList_t* list, int freeNodes);

// Copies every node of srcList, in order, into a new chain of zeroed nodes
// (the numbers and set strings copied; snapType left 0; the snapshot time
// only with a set snapshotName). Without checkDuplicates *dstList is
// replaced by the new chain (its old value is not freed); with it, a node
// whose pair is already in *dstList or in the chain copied so far is
// skipped, and the chain is appended to *dstList.
// 0 (also for a null srcList, *dstList untouched); RC_NO_MEMORY; or
// RC_SNAP_LIST_CONFLICT when a node shares only its source or only its
// target with a node met. On failure nothing of the new chain survives and
// *dstList is unchanged.
int CopySnapList(qlnSnapVolumeList_t* srcList, qlnSnapVolumeList_t** dstList, int checkDuplicates);

// 1 when a node of list has node's srcVolName and tgtVolName (compared by
// character code; a null or empty name matches nothing); else 0, with
// *partial 1 when the walk stopped at a node sharing only the source or
// only the target, else 0. partial may be null.
int snapListFindNode(qlnSnapVolumeList_t* list, const qlnSnapVolumeList_t* node, int* partial);

// Links tail behind the last node of head and answers head; tail when head
// is null.
qlnSnapVolumeList_t* snapListAppend(qlnSnapVolumeList_t* head, qlnSnapVolumeList_t* tail);
