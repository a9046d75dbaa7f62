// The client option block (optStruct).
//
// One record holds the value of every option at the place the descriptor
// table gives (the members of `v`, generated from the option data file), the
// bookkeeping of where each value came from, and the lists and paths that
// option processing derives. The layout is this build's own; nothing stores
// or sends the block as bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "options/opt_tables.h"

struct optErrObj;  // error object of the operation in progress
struct ieListSet;  // include-exclude context

// A node of the option lists (DOMAIN, DOMNODE, SCHEDCMDEXCEPTION, ...); the
// node and its text come from the tracked allocator and belong to the list.
struct optListNode {
  optListNode* next;
  qsChar* text;
};

#include "options/option_values.h"

// The object a block may own: deleting the block closes it, then deletes it.
class optAttachedObject {
 public:
  virtual ~optAttachedObject() = default;
  virtual void close() = 0;
};

// Sizes of the derived paths, in characters with the terminator.
constexpr size_t OPT_PATH_CHARS = 1024;
constexpr size_t OPT_LANGUAGE_CODE_CHARS = 13;
constexpr int OPT_HIGHEST_ID = OPT_ID_END;
constexpr int OPT_ID_SLOTS = 1000;  // ids 0 to 999

// The platform word of this client (shared with an option's platform mask).
constexpr uint32_t OPT_PLATFORM_WORD = 0x10000004;

// Client types and their class bits.
enum : int {
  ctCLBackup = 0,
  ctCLAdmin = 1,
  ctGUIBackup = 2,
  ctODBCDriver = 3,
  ctCLAPI = 4,
  ctCLSpaceMGT = 5,
  ctDICAD = 6,
  ctDIWebClien = 7,
  ctJBBDaemon = 8,
  ctUtlAppl = 9,
  ctCLUtlAppl = 10,
  ctGUIUtlAppl = 11,
  ctDIJavaGUI = 12,
};
enum : uint32_t {
  ctClassCLBackup = 0x1,
  ctClassCLAdmin = 0x2,
  ctClassGUIBackup = 0x4,
  ctClassODBCDriver = 0x8,
  ctClassCLSpaceMGT = 0x20,
  ctClassCLAPI = 0x40,
  ctClassDICAD = 0x80,
  ctClassDIWebClien = 0x100,
  ctClassDIJavaGUI = 0x200,
};

// Current sources: which options a file (or an entry point) may set.
enum : uint32_t {
  OPT_CUR_OPTIONS_FILE = 1,
  OPT_CUR_SYSTEM_FILE = 2,
  OPT_CUR_USER_FILE = 4,  // user options file read after the system file
  OPT_CUR_ALL_SOURCES = 255,
};

// Record sources: OR-ed into an option's source-record byte per set.
enum : uint8_t {
  OPT_SRC_DEFAULT = 0,
  OPT_SRC_FILE = 1,
  OPT_SRC_SERVER = 2,
  OPT_SRC_SERVER_FORCED = 4,
  OPT_SRC_APPL = 8,
  OPT_SRC_EDITOR = 16,
  OPT_SRC_UPD_USR = 32,
  OPT_SRC_UPD_SYS = 64,
  OPT_SRC_STANDING = 128,  // the block's standing record source; records as 1
};

struct optNameIndex;

struct optStruct {
  // Header.
  int32_t initialised;                  // 1 once construction succeeded
  const optDescriptor* descrTable;
  uint16_t highestId;                   // 999
  const optNameEntry* nameTable;
  optNameIndex* nameIndex;
  const optDescriptor** descrById;      // OPT_ID_SLOTS entries
  uint32_t currentSource;
  optErrObj* errObj;
  int32_t clientType;
  uint32_t clientClass;
  uint32_t platform;                    // OPT_PLATFORM_WORD
  uint8_t recordSource;

  optAttachedObject* attached;          // owned

  optValues v;                          // the option values

  // Paths derived at start-up.
  qsChar optionsDir[OPT_PATH_CHARS];
  qsChar logDir[OPT_PATH_CHARS];
  qsChar logDirCopy[OPT_PATH_CHARS];
  qsChar optionsFilePath[OPT_PATH_CHARS];
  qsChar languageCode[OPT_LANGUAGE_CODE_CHARS];

  uint8_t* sourceRecord;                // OPT_ID_SLOTS bytes, owned

  // Domain bookkeeping.
  optListNode* domainMarker;            // next explicit name goes after it
  optListNode* domainExclusions;
  uint32_t domainKeywords;              // 1 ALL-LOCAL ... 32 ALL-NAS
  int32_t clusterDefaultDomain;
  int32_t localDomain;
  int32_t insertAtMarker;
  int32_t defaultDomain;

  // Set-before-files flags.
  int32_t clusterNodeFixed;
  int32_t nodeNameFixed;
  int32_t serverNameFixed;
  int32_t errorLogNameSet;
  int32_t schedLogNameSet;
  int32_t auditLogNameSet;
  int32_t languageSet;
  int32_t nodeNameGiven;
  int32_t virtualNodeName;              // a virtual node name is in effect

  // Derived values written by handlers.
  char errorLogRetMode;                 // 'D' discard or 'S' save
  char schedLogRetMode;
  int32_t preSchedCmdForm;              // 1 PRESCHEDULECMD, 0 PRENSCHEDULECMD
  int32_t postSchedCmdForm;
  int32_t preSchedCmdBlank;
  int32_t postSchedCmdBlank;
  int32_t preSnapCmdBlank;
  int32_t postSnapCmdBlank;
  int32_t diskCacheMethod;
  int32_t imageGapUnit;                 // 1 plain or K, 2 M, 3 G
  int32_t imageGapGiven;
  uint32_t idleWaitUnit;                // 4 seconds, 5 milliseconds
  uint32_t idleWaitSecond;
  uint32_t idleWaitSecondUnit;
  int32_t idleWaitSecondGiven;
  int32_t inclExclFlag;                 // the block's include-exclude flag

  // Fields no option sets, read by the restore and file layers.
  uint32_t txnLimitExtra;               // 0x200000
  uint16_t txnLimitExtra2;              // 0
  int32_t fileLayerA;                   // -1
  int32_t fileLayerB;                   // -1
};

// Value place of an option member: its byte offset inside the block.
#define OPT_PLACE(member) \
  static_cast<uint32_t>(offsetof(optStruct, v) + offsetof(optValues, member))

// The address of a value place inside the block.
inline void* optValueAddress(optStruct* opt, uint32_t place) {
  return reinterpret_cast<unsigned char*>(opt) + place;
}
