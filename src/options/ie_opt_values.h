// Option values of include-exclude statements: the option=value pairs that
// INCLUDE.FS, INCLUDE.IMAGE, INCLUDE.FS.NAS and INCLUDE.SIZE may carry, with
// their setters. A record belongs to its entry and is freed with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

struct optStruct;
struct InclExclEntry;

constexpr size_t IE_DISK_CACHE_CHARS = 8448;

// Snapshot provider values.
enum : uint8_t {
  IE_SNAP_NONE = 0,
  IE_SNAP_LVSA = 1,
  IE_SNAP_VSS = 2,
  IE_SNAP_LINUX_LVM = 3,  // image only
  IE_SNAP_VEMTRA = 4,
};
constexpr uint8_t IE_DYNAMIC_IMAGE_NO = 2;

// Settings of one INCLUDE.FS or INCLUDE.IMAGE statement. Created (through
// mxNewIEOptValues) on the first option=value pair; the private option block
// holds the values the option layer parses (IMAGEGAPSIZE, PRESNAPSHOTCMD,
// POSTSNAPSHOTCMD, SNAPSHOTCACHESIZE, SNAPSHOTCACHELOCATION,
// SNAPSHOTFSIDLERETRIES, SNAPSHOTFSIDLEWAIT, METHOD, SNAPSHOTPOLICY).
struct ieOptValues {
  // Makes the private block for clientType (tracked allocator); valid stays
  // 0 when it cannot be made.
  explicit ieOptValues(int clientType);
  ~ieOptValues();
  // Deletes the private block; valid becomes 0.
  void freeOptions();

  optStruct* opt;                // private option block, owned
  int32_t valid;                 // 1 while opt exists
  int32_t memEffBackup;          // 0 no, 1 yes
  int32_t diskCacheMethod;       // 1 for MEMORYEFFICIENTBACKUP=DISKCACHEMETHOD
  qsChar diskCacheLocation[IE_DISK_CACHE_CHARS];
  int32_t memEffEntered;
  int32_t memEffEntered2;        // set together with memEffEntered
  int32_t diskCacheLocEntered;
  uint8_t snapProviderFs;        // IE_SNAP_NONE, LVSA, VSS, VEMTRA
  int32_t snapProviderFsEntered;
  int32_t dynamicImageEntered;
  uint8_t dynamicImage;          // 2 means no
  int32_t imageGapSizeEntered;
  uint8_t snapProviderImage;     // IE_SNAP_*
  int32_t snapProviderImageEntered;
  int32_t preSnapCmdEntered;
  int32_t postSnapCmdEntered;
  int32_t snapCacheLocEntered;
  int32_t snapCacheSizeEntered;
  int32_t snapFsIdleRetriesEntered;
  int32_t snapFsIdleWaitEntered;
};

// TOC of an INCLUDE.FS.NAS statement.
struct TocValue {
  int32_t entered;
  uint8_t value;       // 0 NO, 1 YES, 2 PREFERRED
  uint8_t sourceByte;  // of the statement
};

// A new record from the tracked allocator (null without memory, or when its
// private block cannot be made); mxDeleteIEOptValues frees it.
ieOptValues* mxNewIEOptValues(int clientType);
void mxDeleteIEOptValues(ieOptValues* values);
// Frees the entry's option values (ieOptValues with its block, or TocValue).
void mxFreeIEOptValues(InclExclEntry* entry);
// Back to the state of a fresh statement (record with valid 1 only): flags,
// providers, memory-efficient values cleared, dynamic image 2, and in the
// private block SNAPSHOTCACHESIZE 1, IMAGEGAPSIZE 32 (unit 1, not given),
// SNAPSHOTFSIDLERETRIES 10, SNAPSHOTFSIDLEWAIT 2,000 ms / 50 ms, commands
// and cache location empty. Returns 0, or 109 for a record that is not valid.
int mxResetIEOptValues(ieOptValues* values);

// True for includes of kind 10, 11, 16 and 21.
bool mxOptionValuesAllowed(uint16_t modeIE, uint8_t funcIE);

// Splits token at its first "=": name before it (upper-cased), value after
// (one pair of equal quotes removed). " " and token are appended to rawText
// (rawCap bytes). Returns 0; 400 without "="; 102 for a missing argument.
int mxSplitOptionValue(const char* token, char* nameOut, size_t nameCap, char* valueOut,
                       size_t valueCap, char* rawText, size_t rawCap);
// Processes one pair for the entry: the name is looked up (abbreviations
// allowed) and must be allowed for the entry's statement; then the setter of
// its kind. opt is the block the entry belongs to (client type of a new
// record). Returns 0 or 400, 102, 109 and the setters' codes.
int mxProcessOptionValue(optStruct* opt, const char* name, const char* value,
                         InclExclEntry* entry);
// Reads the remaining tokens at *cursor as option=value pairs and processes
// each; the first non-zero rc ends it (402 for an unmatched quote).
int mxParseOptionValues(optStruct* opt, const char** cursor, InclExclEntry* entry,
                        char* rawText, size_t rawCap);

// The setters: optionId the option's id, value its text (rawValue the pair
// as written, for messages). Codes as described with the statements.
int mxSetSnapshotOptValue(optStruct* opt, int optionId, const char* rawValue, const char* value,
                          InclExclEntry* entry);
int mxSetTocValue(int optionId, const char* rawValue, const char* value, InclExclEntry* entry);
int mxSetSizeValue(int optionId, const char* rawValue, const char* value, InclExclEntry* entry);

// One trace line per setting of the entry under traceFlag (a trace flag
// value; nothing when 0). Returns 0, or 102 for a null entry.
int TraceIEOptValue(uint8_t traceFlag, const InclExclEntry* entry);
