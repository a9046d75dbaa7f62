// Object enumeration: a list of objects that an application or the system
// declares for its backup (or that a restore copies out of a snapshot)
// turned into single path names, one per call. Wildcard and recursive
// entries are expanded through a directory listing, paths are mapped onto
// snapshot volumes when the names are to be taken from the snapshot, names
// the object set's exclude list matches (on their live name) are dropped,
// and for restore copies the destination of each name is worked out. Also
// the rewrite of a list file so that its volume names point into the
// snapshot.
//
// Failures are written to the error log as message 5250 and returned; a
// scan keeps its position after one, so the next call goes on with the next
// name. Strings of the records below come from the tracked allocator.
//
// Thread-safety: a scan and the set it walks belong to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/string/qschar.h"
#include "options/mx_pattern.h"

struct qsLinkedList;

// One entry of an object list.
struct objEnumObjEntry {
  int32_t recursive;
  uint8_t objKind;       // handed back with each name
  qsChar* pathName;      // the directory
  qsChar* filePattern;   // may hold "*" and "?"
  qsChar* altLocation;   // empty, or the directory used instead (the destination of a copy)
  qsChar* extra;         // owned, not used here
};

// A snapshot volume list: a qsLinkedList whose elements are these pairs.
struct objEnumVolPair {
  qsChar* volume;      // "C:"
  qsChar* snapVolume;  // the snapshot's name for it
};

// One pattern of an object set's exclude list, made by objEnumAddExclude:
// the compiled words (words() on) and, made ready from them, the form that
// matches names (ExcludeFile matches every name of the set against it).
// One block of the tracked allocator, the words behind the record.
struct objEnumExclude {
  mxPrepared prepared;
  uint16_t* words() { return reinterpret_cast<uint16_t*>(this + 1); }
};

// An object set: one writer component or system object.
struct objEnumSet {
  qsChar* name;
  qsLinkedList* objList;    // objEnumObjEntry*
  qsLinkedList* exclList;   // exclude patterns (objEnumExclude*, tracked allocator), or null
  int32_t altVolScan;       // names are taken from the snapshot
  int32_t bestVolMatch;     // map by the longest volume prefix, not by file-space name
  int32_t dirOption;        // list directories too, the directory itself first
};

struct objEnumScan {
  int32_t index;            // the current list entry
  int32_t expanding;        // 1 while an expanded entry's names are handed out
  qsLinkedList* volList;    // borrowed, or null
  qsLinkedList* expanded;   // psDirEntry* from the listing, or null
  int32_t position;         // in the expanded list
  // The entry being expanded and its directory without the volume (for
  // the destinations of a copy).
  const objEnumObjEntry* expandedEntry;
  std::u16string entryHlLl;
  // The base directory handed out before the listing's names.
  std::u16string pendingBase;
};

// Builders for the producers of lists (and tests). Null without memory.
objEnumObjEntry* objEnumNewObjEntry(int32_t recursive, uint8_t kind, const qsChar* path,
                                    const qsChar* pattern, const qsChar* altLocation);
void objEnumFreeObjEntry(objEnumObjEntry* entry);
objEnumVolPair* objEnumNewVolPair(const qsChar* volume, const qsChar* snapVolume);
void objEnumFreeVolPair(objEnumVolPair* pair);
// A new empty set of the name (its object list made, no exclude list).
objEnumSet* objEnumNewSet(const qsChar* name);
// Compiles the pattern (a live name pattern, local name kind) onto the
// set's exclude list. 0, 102 or the compiler's code.
int objEnumAddExclude(objEnumSet* set, const qsChar* pattern);
// Frees the name, the object list, the exclude list and the record.
void objEnumFreeSetEntry(objEnumSet* set);

// 0 and a new scan in *scan over the volume list (may be null); 102.
int objEnumScanBegin(objEnumScan** scan, qsLinkedList* volList);
// Frees the scan and any expanded list it still holds; null is ignored.
void objEnumScanEnd(objEnumScan* scan);

// The next name of the set: 0 with *name (and *volume, the matched live
// volume when names come from the snapshot, and *kind when not null); 121
// when the list is used up; 109 for a missing argument or a snapshot scan
// without a volume list; 102; or the failing step's code. An entry whose
// wildcard matches nothing yields no name: the scan goes on with the next
// entry.
int objEnumGetNextObj(objEnumScan* scan, objEnumSet* set, std::u16string* name,
                      std::u16string* volume, uint8_t* kind);
// As objEnumGetNextObj for a restore copy: no exclusion, and *dest the
// destination (empty when the entry has no alternate location).
int objEnumGetNextDestObj(objEnumScan* scan, objEnumSet* set, std::u16string* name,
                          std::u16string* volume, std::u16string* dest);

// The pair whose volume is, ignoring case, the longest leading part of path
// that ends at a component boundary: 0 with the volume, its snapshot name
// and the rest of the path ("" when nothing follows); 105 none; 109 for a
// missing argument.
int GetBestVolumeMatch(std::u16string* volume, const qsChar* path, qsLinkedList* volList,
                       std::u16string* snapVolume, std::u16string* remainder);

// Whether the set's exclude list matches path's live name (a snapshot path
// is first put back on its live volume when the set takes names from the
// snapshot). 0 with *excluded; 109.
int ExcludeFile(const qsChar* path, qsLinkedList* volList, objEnumSet* set, int* excluded);

// With bit 0 of flags, rewrites the list file (a client name; one path a
// line) so that each line's volume is its snapshot volume. A line whose
// volume has no snapshot is reported (message 5250) and left out. On any
// other failure the list is put back as it was and no partial file stays.
// 0 (also without bit 0, touching nothing), 102, 104 for a list that
// cannot be read or written, or the failure's code.
int objEnumAuditFileSub(const qsChar* listFile, uint32_t flags, qsLinkedList* volList);
