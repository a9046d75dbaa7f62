// Include-exclude statements kept as lists of an option block.
//
// Every statement read (options file, include-exclude file, server option
// set, built-in and generated excludes, GUI edits) becomes one node of a
// list of the block's ieListSet and is pushed onto the head of its list, so
// that a look-up, which takes the first match from the head, finds the
// statement read last: the last one in a file, or one of a later source.
//
// Memory: nodes and everything they hold come from the tracked allocator and
// belong to the set; mxDeleteIEListSet frees all of it. Lists are changed
// only on the thread that processes options; look-ups take no lock and rely
// on the lists not changing during an operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/string/qschar.h"
#include "common/util/mem.h"
#include "options/mx_pattern.h"

// Frees p when it is set (the allocator reports a null free).
#define IE_FREE(p)                  \
  do {                              \
    if ((p) != nullptr) MEM_FREE(p); \
  } while (0)

struct optStruct;
struct ieOptValues;
struct TocValue;
struct psMgmtClass;  // class record of the active policy set

// Statement type (MODE_IE).
enum : uint16_t {
  IE_INCLUDE = 1,
  IE_EXCLUDE = 2,
};

// Function kind (FUNC_IE) of a statement.
enum : uint8_t {
  FUNC_IE_ALL = 1,
  FUNC_IE_ARCHIVE = 2,
  FUNC_IE_BACKUP = 3,
  FUNC_IE_HSM = 4,
  FUNC_IE_HSM_IMPL = 5,
  FUNC_IE_DIR = 6,
  FUNC_IE_FILE = 7,
  FUNC_IE_FILE_BACKUP = 8,
  FUNC_IE_FILE_SPACEMGMT = 9,
  FUNC_IE_FS = 10,
  FUNC_IE_IMAGE = 11,
  FUNC_IE_ENCRYPT = 12,
  FUNC_IE_COMPRESS = 13,
  FUNC_IE_SUBFILE = 14,
  FUNC_IE_SYSTEMOBJECT = 15,
  FUNC_IE_NAS = 16,
  FUNC_IE_RESTORE = 17,
  FUNC_IE_SYSTEMSTATE = 18,
  FUNC_IE_SYSTEMSERVICE = 19,
  FUNC_IE_SYMLINK = 20,
  FUNC_IE_SIZE = 21,
  FUNC_IE_DISTDEDUP = 22,
};

// Source index of a statement.
enum : uint32_t {
  IE_SRC_OPTFILE = 0,    // the options file
  IE_SRC_SERVER = 1,     // a server option set
  IE_SRC_SYSTEM = 2,     // the built-in system excludes
  IE_SRC_GENERATED = 3,  // excludes the client generates
  IE_SRC_IEFILE = 4,     // 4 + n: include-exclude file n of the file-name list
};

// Object ids of the table-defined system objects.
enum : uint32_t {
  IE_SYSOBJ_ALL = 0x80000000,
  IE_SYSSTATE_ALL = 0x4000000,
};

// Work and display buffer sizes.
constexpr size_t IE_PATTERN_COPY_BYTES = 16386;  // pattern copy handed to the compiler
constexpr size_t IE_PATTERN_TEXT_CHARS = 8448;   // mxPatternToText output, in characters
constexpr size_t IE_SOURCE_NAME_BYTES = 8192;    // mxGetIESourceName buffer

// One node of the file lists (fileInExList and the size list).
struct InclExclEntry {
  InclExclEntry* next;
  qsChar* mcName;            // management class, upper-case, owned; null when none
  psMgmtClass* boundClass;   // filled when the policy set is queried; not owned
  uint32_t sourceIndex;      // IE_SRC_*
  uint16_t sourceLine;       // line of the statement, for messages
  uint16_t modeIE;           // IE_INCLUDE or IE_EXCLUDE
  uint8_t funcIE;            // FUNC_IE_*
  uint8_t sourceByte;        // option-source bits (1 file, 2 server, 4 forced, 8 appl, ...)
  uint32_t rawTextFlag;      // 1 when rawText holds an owned text
  uint64_t size;             // threshold of INCLUDE.SIZE
  ieOptValues* optValues;    // kinds 10 and 11; owned; null when none
  TocValue* tocValue;        // kind 16; owned; null when none
  qsChar* rawText;           // the pattern as compiled (owned when rawTextFlag is 1)
  uint32_t objectId;         // table-defined system objects (kinds 15, 18, 19)
  uint16_t* pattern;         // compiled pattern, owned, exactly patternLength bytes
  size_t patternLength;
  mxPrepared prepared;       // the pattern made ready for many names (see ieMatchPattern)
};

// One node of the directory-exclude lists.
struct DirExclEntry {
  DirExclEntry* next;
  uint8_t sourceByte;
  uint32_t sourceIndex;
  qsChar* text;              // statement text, owned, may be null
  uint16_t* pattern;         // compiled pattern, owned, exactly patternLength bytes
  size_t patternLength;
  mxPrepared prepared;       // the pattern made ready for many names (see ieMatchPattern)
};

// mxMatch of a list entry's pattern: through its prepared form when that
// was made from the pattern the entry holds, the compiled words otherwise
// (an entry built without it). The answer is the same either way.
inline int ieMatchOne(const uint16_t* pattern, const mxPrepared& prepared, const qsChar* name, size_t length,
                      bool measured, const mxMatchChars& matchChars, int caseFlag) {
  if (prepared.compiled == pattern && pattern != nullptr)
    return measured ? mxMatch(prepared, name, length, matchChars, caseFlag)
                    : mxMatch(prepared, name, matchChars, caseFlag);
  return mxMatch(pattern, name, matchChars, caseFlag);
}

// Matched by case (caseFlag 1), a drive letter is still the same drive in
// either case: a name with one that misses is tried once more with the
// letter in the other case.
inline int ieMatchDriveEitherCase(const uint16_t* pattern, const mxPrepared& prepared, const qsChar* name,
                                  size_t length, bool measured, const mxMatchChars& matchChars, int caseFlag) {
  const int first = ieMatchOne(pattern, prepared, name, length, measured, matchChars, caseFlag);
  if (first == 1 || caseFlag != 1 || name == nullptr || matchChars.driveSep == 0 || name[0] == 0 ||
      name[1] != matchChars.driveSep)
    return first;
  const qsChar letter = name[0];
  qsChar other = letter;
  if (letter >= u'a' && letter <= u'z') other = static_cast<qsChar>(letter - u'a' + u'A');
  if (letter >= u'A' && letter <= u'Z') other = static_cast<qsChar>(letter - u'A' + u'a');
  if (other == letter) return first;
  std::u16string copy(name);
  copy[0] = other;
  return ieMatchOne(pattern, prepared, copy.c_str(), length, measured, matchChars, caseFlag);
}

inline int ieMatchPattern(const uint16_t* pattern, const mxPrepared& prepared, const qsChar* name,
                          const mxMatchChars& matchChars, int caseFlag) {
  return ieMatchDriveEitherCase(pattern, prepared, name, 0, false, matchChars, caseFlag);
}
// The same for a name of `length` characters (as StrLen measures it), for
// the walks that match one name against a whole list: they measure it
// once.
inline int ieMatchPattern(const uint16_t* pattern, const mxPrepared& prepared, const qsChar* name,
                          size_t length, const mxMatchChars& matchChars, int caseFlag) {
  return ieMatchDriveEitherCase(pattern, prepared, name, length, true, matchChars, caseFlag);
}

// A recorded statement text (multibyte), newest first.
struct ieStmtText {
  ieStmtText* next;
  char* text;
};

// A name of an include-exclude file read, in reading order.
struct ieFileName {
  ieFileName* next;
  char* name;                // as added: in double quotes
};

struct ieListSet {
  InclExclEntry* fileInExList;
  InclExclEntry* sizeList;          // INCLUDE.SIZE entries
  InclExclEntry** currentList;      // the head that receives new file entries
  ieStmtText* stmtTextList;
  int32_t ieFileTextOnce;           // 1 once the current file's text was recorded
  DirExclEntry* dirExList;
  DirExclEntry* dirExList2;         // no statement fills it
  void* buffer;                     // owned, freed with the set
  ieFileName* fileNames;            // include-exclude files read
  uint32_t fileNameCount;
  uint32_t sourceTag;               // source index given to new statements
  char sourceName[IE_SOURCE_NAME_BYTES];
  mxMatchChars matchChars;          // name kind 22
  int32_t restoreExclude;           // 1 once an EXCLUDE.RESTORE was added
};

// A new zeroed set with its character set, null when memory is short;
// deleting frees every list it holds (null deletes nothing).
ieListSet* mxNewIEListSet();
void mxDeleteIEListSet(ieListSet* set);
// Frees one node taken out of its list and everything it owns.
void mxFreeIEEntry(InclExclEntry* entry);
// Frees every node of every list, the statement texts, the file names and
// the buffer; the set stays, empty.
void mxFreeIELists(ieListSet* set);

// The include-exclude set of an option block (null when none).
ieListSet* mxGetIEListSet(optStruct* opt);
// Source tag of the set: the source index that statements added from now
// on receive (the option layer sets 0 to 3 around the steps that add them).
void mxSetIESourceTag(ieListSet* set, uint32_t tag);
uint32_t mxGetIESourceTag(const ieListSet* set);

// Compiles pattern (mode 45 for kind 16, else 0) and, when add is non-zero,
// inserts a new entry (position 0: head of the current list; 1: GUI edits,
// behind the leading run of server, system and generated entries of
// fileInExList, with sourceIndex). A duplicate (same type, kind, size and
// raw text, ignoring case unless exactCompare is 1) issues message 1496, or
// 1497 when sourceByte has bit 2 or 4, and is kept. Returns 0; 102 memory;
// 109 a system-object name the table does not hold; 135, 148, 149, 411
// (buffer), 412 (syntax at the end) from the compiler. A failed add leaves
// the lists as they were. The multibyte form converts the UTF-8 pattern first.
int AddIncludeExcludeEntry(optStruct* opt, int add, const qsChar* pattern, uint16_t type,
                           uint8_t kind, uint8_t sourceByte, int position,
                           uint32_t sourceIndex, int exactCompare);
int AddIncludeExcludeEntry(optStruct* opt, int add, const char* pattern, uint16_t type,
                           uint8_t kind, uint8_t sourceByte, int position,
                           uint32_t sourceIndex, int exactCompare);

// Compiles a directory pattern and pushes a DirExclEntry onto dirExList
// (list must be 1; 109 otherwise). The caller sets its source index and
// source byte. Returns 0 or the codes of AddIncludeExcludeEntry.
int mxAddDirExclEntry(const qsChar* pattern, optStruct* opt, int list);
int mxAddDirExclEntry(const char* pattern, optStruct* opt, int list);
// With list 1, removes every node of dirExList whose pattern text equals
// text ignoring case; *idOut gets the source index of the last removed
// (unchanged when none). Returns 0 (109 for a missing argument).
int mxRemoveExcludeEntry(uint32_t* idOut, optStruct* opt, const qsChar* text, int list);
// The GUI's forms: add with sourceIndex and source byte 8; remove.
int mxAddDirExclude(optStruct* opt, const qsChar* text, uint32_t sourceIndex);
int mxRemoveDirExclude(optStruct* opt, const qsChar* text, uint32_t* idOut);

// The first entry from head of function kind `kind` whose pattern matches
// name (character set of kind 24 for kind 16, else 22), null when none.
// caseFlag 1 compares exactly, any other value ignoring case.
const InclExclEntry* mxMatchIEEntry(ieListSet* set, const InclExclEntry* head,
                                    const qsChar* name, int kind, int caseFlag);
// Its MODE_IE (1 or 2), 0 when none matches.
int mxMatchIEList(ieListSet* set, const InclExclEntry* head, const qsChar* name, int kind,
                  int caseFlag);
// What the statements say of sending one object: for each of the kinds
// 12 (encryption), 13 (compression) and 14 (subfile) the MODE_IE of the
// first entry of the kind whose pattern matches, 0 when none does.
struct mxSendAnswers {
  uint8_t encrypt = 0;
  uint8_t compress = 0;
  uint8_t subfile = 0;
};
// The three answers mxMatchIEList gives for those kinds, from one walk of
// the list that stops once each kind has its answer.
mxSendAnswers mxMatchSendKinds(ieListSet* set, const InclExclEntry* head, const qsChar* name,
                               int caseFlag);
// Its option values and *found 1; null and 0 when none matches.
ieOptValues* mxGetIEEntryOptValues(ieListSet* set, const InclExclEntry* head,
                                   const qsChar* name, int kind, int caseFlag, int* found);
// The first node of dirExList whose pattern matches name; null when none.
const DirExclEntry* mxMatchDirExclEntry(ieListSet* set, const qsChar* name, int caseFlag);
// 0 when a pattern of the second directory list matches name, else 3.
int mxMatchDirList(ieListSet* set, const qsChar* name, int caseFlag);

// Table-defined system objects: the first entry of kind 15, 18 or 19 with
// that object id decides (0 exclude, 3 include); 3 when none.
int mxIsSystemObjectIncluded(const InclExclEntry* head, uint32_t objectId);
// The first kind-19 entry whose raw name equals name ignoring case decides.
int mxIsSystemServiceIncluded(const InclExclEntry* head, const qsChar* name);
// The class name of the first kind-18 entry into out (outChars characters,
// terminator included); "" when none.
void mxGetSystemStateMC(const InclExclEntry* head, qsChar* out, size_t outChars);

// Whether statements of functionKind apply to an operation of operationKind.
int mxFuncAppliesToOp(int operationKind, int functionKind);

// sourceIndex -1: removes from fileInExList and both directory lists every
// node whose source byte shares a bit with sourceMask. sourceMask 4095:
// removes from fileInExList and dirExList the nodes of that source index.
// The size list is not touched. Returns 0.
int mxRemoveIEEntries(ieListSet* set, uint32_t sourceMask, int32_t sourceIndex);

// Names of a type and a function kind ("????" and "unknown" for others)
// into out (outBytes, terminator included). Return out.
char* mxIETypeName(int value, char* out, size_t outBytes);
char* mxIEFuncName(int value, char* out, size_t outBytes);

// The binding state word keeps three bits of the deciding statement's
// source index. Indexes 0 to 6 are kept as they are; every index of 7 or
// more (include-exclude file 3 and later) is kept as 7, so that a file's
// statement never reads back as one of the options file or the server.
constexpr uint32_t mxStateSourceBits(uint32_t sourceIndex) {
  return sourceIndex < 7 ? sourceIndex : 7;
}
// A binding state word: state in bits 0 to 2, source bits in 3 to 5.
constexpr uint32_t mxStateWord(uint32_t state, uint32_t sourceIndex) {
  return (state & 7) | (mxStateSourceBits(sourceIndex) << 3);
}
