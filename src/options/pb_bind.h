// Management-class binding: for every object a backup, archive or image
// operation considers, the include-exclude lists of the policy set's bound
// option block decide whether it is included or excluded, which statement
// decided it, and to which class and copy group of the active policy set
// (options/policy_set.h) it is bound. The same rules in reporting form give
// the preview and the GUI the statement that decides an object.
//
// Binding runs once per object on the backup's producer threads: it walks
// the lists with the matcher and allocates nothing. The three character
// sets (one each for IncludeObj, pbGetIEFilePattern, pbGetIEDirPattern) are
// chosen on each one's first call, name kind 24 when that call's operation
// kind is 17 (NAS), else 22, and then stay for the process. Names compare
// with the file layer's case flag, except on that first call of kind 17,
// which ignores case. The lists must not change while objects are bound.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

struct PolicySetObj;
struct psMgmtClass;

// Binding states (bits 0 to 2 of the state word; bits 3 to 5 hold the
// deciding statement's source index, options/ie_list.h mxStateWord).
enum : uint32_t {
  PB_EXCLUDED = 0,           // excluded by a statement
  PB_INCLUDED = 1,           // included by a statement
  PB_IMPLICIT_INCLUDE = 2,   // included without a deciding statement
  PB_DIR_NOT_EXCLUDED = 3,   // a directory no EXCLUDE.DIR excludes
  PB_IMPLICIT_EXCLUDE = 4,   // excluded without a statement
  PB_STATE_MASK = 7,
};

// Operation kinds the rules tell apart (the caller's codes).
enum : int {
  PB_OP_BACKUP = 0,
  PB_OP_BACKUP_BACKMC = 1,   // backup that also takes BACKMC
  PB_OP_BACKUP2 = 2,
  PB_OP_ARCHIVE = 3,
  PB_OP_ARCHIVE2 = 4,
  PB_OP_SPACEMGMT = 7,
  PB_OP_IMAGE = 14,
  PB_OP_IMAGE2 = 15,
  PB_OP_NAS = 17,
  PB_OP_IMAGE3 = 21,
  PB_OP_GROUP_FIRST = 25,
  PB_OP_GROUP_LAST = 27,
  PB_OP_32 = 32,
};

// Attribute flags of an object entry the binding reads.
enum : uint16_t {
  PB_ATTR_KIND_MASK = 0x38,  // object kind
  PB_ATTR_SYMLINK = 0x10,    // kind 2: a symbolic link
  PB_ATTR_VIRTUAL_FS = 0x600,  // both bits: an object of a virtual file system
};

// File-system type whose objects no statement of this client covers.
constexpr uint8_t PB_FS_TYPE_7 = 7;

// System-object types of the rules (0 an ordinary object).
enum : uint32_t {
  PB_SYSOBJ_NONE = 0,
  PB_SYSOBJ_PLAIN_32 = 32,
  PB_SYSOBJ_PLAIN_64 = 64,
  PB_SYSSTATE_2048 = 2048,
  PB_SYSSTATE_4000000 = 0x4000000,
  PB_SYSSTATE_8000000 = 0x8000000,
};

// The part of an object entry (the file layer's directory-scan entry
// carries one) that the binding reads and writes.
struct pbEntryAttr {
  uint64_t size;
  uint16_t attrFlags;
  psMgmtClass* mc;     // bound class, null when none
  uint32_t mcNum;      // class number, 0 when none
  uint32_t cgNum;      // copy-group number, 0 when none
};
struct pbBindEntry {
  uint8_t fsType;
  pbEntryAttr attr;
  uint32_t state;      // binding state word
  // The name's case rule where the caller knows it (a directory read asks
  // once for all its entries): 1 not case-sensitive, 2 case-sensitive; 0
  // not known, the binding asks for the name.
  uint8_t caseKnown;
};

// The state of a state word, and whether it counts as excluded.
constexpr uint32_t pbState(uint32_t word) { return word & PB_STATE_MASK; }
constexpr bool pbIsExcludedState(uint32_t state) {
  return state == PB_EXCLUDED || state == PB_IMPLICIT_EXCLUDE;
}

// The rule engine. Returns the state (0, 1, 2 or 4); *sourceOut gets the
// deciding statement's source index (left alone when none decides), *classOut
// the class (the statement's bound class, the default class for an implicit
// include, null when excluded). policySet may hold no active set: classes
// are then null. knownCaseFlag: the name's case rule (0 or 1) where the
// caller knows it, -1 to have it asked for the name.
uint32_t IncludeObj(uint32_t* sourceOut, uint8_t fsType, int operationKind,
                    PolicySetObj* policySet, uint32_t systemObjectType, const qsChar* name,
                    psMgmtClass** classOut, uint16_t attributeFlags, int bypassExclude,
                    int knownCaseFlag = -1);

// Binds a file entry: state word, class, class and copy-group numbers (the
// test flag EXCLUDESIZE excludes objects above its value in megabytes;
// BACKMC and ARCHMC replace the class for kinds 1, 3 and 4), then
// INCLUDE.SIZE. Returns what IncludeSizeObj returns (0).
int pbFileBind(PolicySetObj* policySet, const qsChar* name, pbBindEntry* entry,
               int operationKind, uint32_t systemObjectType, int bypassExclude);

// INCLUDE.SIZE for operation kinds 0 to 3: the first size entry that
// matches, whose size the object reaches and whose class has the copy group
// the operation needs, binds it. A class without that copy group issues
// message 7500 and raises the return code; the walk goes on. 0.
int IncludeSizeObj(PolicySetObj* policySet, const qsChar* name, pbBindEntry* entry,
                   int operationKind);

// Binds a directory to the directory class (the archive directory class for
// kinds 3 and 4): state 2 with a class, 0 and numbers 0 without. Returns the
// state.
uint32_t pbBindCopyGroup(PolicySetObj* policySet, pbBindEntry* entry, int operationKind);
// As pbBindCopyGroup for archives; for the other kinds with a directory
// class the EXCLUDE.DIR test (pbCheckDirExclude) on dirName gives the state
// (0 excluded or 3) and its source index. Returns the state.
uint32_t pbBindDirObject(PolicySetObj* policySet, const qsChar* dirName, pbBindEntry* entry,
                         int operationKind, uint32_t systemObjectType);

// The EXCLUDE.DIR test of a directory's full name (the file layer's
// directory-exclude check): for system-object types 0, 32 and 64 the first
// node of the directory list (type 5 for file-system type 7) that matches
// gives 0 and its source index; no match, and other types, give 3.
uint32_t pbCheckDirExclude(PolicySetObj* policySet, const qsChar* dirName, uint8_t fsType,
                           uint32_t systemObjectType, uint32_t* sourceOut);

// 1 when the entry is excluded, or its class lacks the copy group the
// operation needs; 0 otherwise and for a null entry.
int pbIsObjExcluded(const pbBindEntry* entry, int operationKind);

// The statement that decides a file or a directory, as text ("INCLUDE
// \"pattern\"", "EXCLUDE.BACKUP \"pattern\"", "EXCLUDE.DIR \"pattern\"",
// "INCLUDE ATTRIBUTE.SYMLINK pattern"), into textOut (textChars characters,
// terminator included; cut to fit), and its source index. 1 when a statement
// decides; 0 leaves both outputs as they were.
int pbGetIEFilePattern(PolicySetObj* policySet, const qsChar* name, int operationKind,
                       uint8_t fsType, uint16_t attributeFlags, qsChar* textOut,
                       size_t textChars, uint32_t* sourceOut);
int pbGetIEDirPattern(PolicySetObj* policySet, const qsChar* name, int operationKind,
                      uint8_t fsType, uint16_t attributeFlags, qsChar* textOut,
                      size_t textChars, uint32_t* sourceOut);

// Tests: forget the three latched character sets.
void pbResetMatchLatches();
