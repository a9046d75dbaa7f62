// The restore list of a restore object: the server objects one request (or
// the requests one consumer takes together) acts on, one RestListEntry each,
// and the batches the per-object loop retrieves them in.
//
// Entries and their names live in the list's pool; file-space and
// high-level names are interned in a name index that grows with the list,
// so a list of a million entries holds each directory name once and finds
// it in constant time. Only the restore object's consumer thread touches
// the list; no function takes a lock.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "fileio/attrib/attrib.h"

struct RestObj;
struct RestoreSpec;
struct ServerAttrib;

// One object of the restore list.
struct RestListEntry {
  uint32_t objId[2];          // low, high; a base entry: the base object's id
  uint32_t restoreOrder[5];   // most significant word first
  Attrib attrib;
  uint32_t fsID;
  const qsChar* fs;           // interned
  const qsChar* hl;           // interned
  const qsChar* ll;
  const qsChar* destFs;       // interned; the source names without a destination
  const qsChar* destHl;       // interned
  const qsChar* destLl;
  int32_t connection;
  uint8_t nameType;           // 6: NetWare-style names
  int32_t fsKind;
  int32_t done;
  int32_t waitForMounts;
  int32_t active;
  int32_t hasDest;
  RestoreSpec* spec;
  uint32_t baseObjId[2];      // a delta's base object, else 0
  int32_t delta;              // object types 9 and 10
  int32_t base;               // the base file of a delta
  uint8_t objType;
  int32_t paired;             // a base matched to its delta (order step)
  int32_t caseSensitive;      // names compared by case (the file system's rule)
  int32_t restored;           // the object was restored (reported with message type 3)
  int32_t reported;           // the object was reported failed: it is neither retried nor reported again
};

// Object types of the server this list tests.
enum : uint8_t {
  RL_OBJTYPE_DELTA = 9,
  RL_OBJTYPE_BASE = 10,
};

// The list itself, owned by the restore object.
struct rpNameIndex;
struct RestList {
  RestListEntry** entries;
  uint32_t count;
  uint32_t capacity;
  uint32_t reserved;          // slots held back from the capacity test
  int32_t busy;               // 1 while a processing routine walks the list
  rpNameIndex* names;
};

// The list grows in steps of this many entries.
constexpr uint32_t RL_GROW_ENTRIES = 1024;

// One object to add: the names as the query answered them (fs may be
// null), the destination names (null: the source's), the attributes and
// the server's object information.
struct rpNewEntry {
  uint32_t fsID;
  const qsChar* fs;
  const qsChar* hl;
  const qsChar* ll;
  int32_t connection;
  uint8_t nameType;
  int32_t fsKind;
  const qsChar* destFs;
  const qsChar* destHl;
  const qsChar* destLl;
  const Attrib* attrib;
  const ServerAttrib* objInfo;
  int32_t base;               // 1: add the base file of the delta objInfo names
  int32_t caseSensitive;
};

// Adds one entry to the restore object's list (the first call makes the
// pool, the array and the name index). 0; 131 while the list is busy; 102
// when memory runs out (a failed entry frees the whole list).
int rpAddEntry(RestObj* obj, RestoreSpec* spec, const rpNewEntry* entry);
// Releases the list: 113 while busy, else 0 with entries, index and pool
// gone (count and capacity 0).
int rpFreeRestList(RestObj* obj);
// The entries of the list (null when empty).
RestListEntry** rpRestListEntries(RestObj* obj);

// The limits of one retrieve batch.
struct rpBatchLimits {
  uint32_t groupLimit;        // the session's transaction group limit (0 counts as 1)
  uint64_t byteLimit;         // TXNBYTELIMIT (0: only the 32-bit bound)
  int32_t restoreStatements;  // 1 when the include-exclude list has restore statements
  int32_t allVersions;        // the request includes inactive versions
};

// The most object ids one retrieve verb carries.
constexpr uint32_t RL_MAX_BATCH_IDS = 4093;

// What the collection of one batch found.
struct rpBatch {
  uint32_t first;             // position of the first entry in the batch
  uint32_t count;             // entries in the batch
  uint32_t next;              // where the next collection starts
  RestListEntry** members;    // points into the caller's array of RL_MAX_BATCH_IDS
  int32_t notRestorable;      // an entry was refused with 287 (marked done, reported by the caller)
  RestListEntry* refused;     // that entry
  int32_t aloneNext;          // the entry at next must be retrieved alone
};

// Collects the next batch from position start: done entries are passed
// over, excluded entries marked done, an entry of type word 0xFFFF marked
// done and handed back as refused; a batch ends before an entry that would
// pass the group limit, RL_MAX_BATCH_IDS, the byte limit or 32 bits of
// summed sizes. An entry whose type bits 3 to 5 are 0x10 (modes 0 and 1)
// ends the batch and is collected alone next time. count 0 with next ==
// the list count: nothing is left.
void rpCollectBatch(RestList* list, int mode, const rpBatchLimits* limits, uint32_t start,
                    RestListEntry** members, rpBatch* out);

// True when the entry's type bits 3 to 5 hold 0x10 (retrieved alone).
inline bool rpAloneType(const RestListEntry* e) { return (e->attrib.type & 0x38) == 0x10; }
