// The restart list: the server's restartable restore sessions (restores
// cut off before their end), which the GUI shows and a restartable restore
// takes up again (rsSetupRestartSpec) or a clean-up cancels.
//
// Each session's options block (the no-query restore's options
// information) holds, in order: preservePath, replaceFile, procSubDirs
// (one byte each), a u16 big-endian byte length and the source name, a u16
// byte length and the destination name (empty for 0), restoreIfNewer (a
// byte), and, when bytes are left beyond it, a u16 length and the subfile
// working directory (its bytes and one byte of its terminator). Names are
// UTF-16LE, each with its terminator.
//
// Outside input: every length is checked against the bytes received and
// against its field (9,217 characters for the names, 8,192 for the working
// directory); an entry that does not fit is refused. A working directory is
// taken only in the form rcMakeTempDirName gives, else it is left empty: it
// becomes a local path.
//
// A list is used on one thread.
#pragma once

#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"

struct Sess;
struct qsLinkedList;
struct RestoreSpec;
struct psFsTable;
struct NqrRestoreInfo;
class DccRestoreGlobalData;

constexpr int RESTART_NAME_CHARS = 65;
constexpr int RESTART_OPERAND_CHARS = 9217;
constexpr int RESTART_SUBDIR_CHARS = 8192;

struct RestartEntry {
  void* listNode;
  qsChar node[RESTART_NAME_CHARS];
  qsChar owner[RESTART_NAME_CHARS];
  qsDate pitRestDate;
  qsDate restStartTime;
  uint8_t objType, mountWait, includeTopDir, confirmsRequested, requestMigrInfo, aclInfoRequested;
  uint32_t maxTxnByteLimit, minFileSize;
  uint8_t preservePath, replaceFile, procSubDirs;
  uint8_t restoreIfNewer;
  uint32_t sessionNum;
  qsChar srcOperand[RESTART_OPERAND_CHARS + 1];
  qsChar destOperand[RESTART_OPERAND_CHARS + 1];
  qsChar dcSubPathName[RESTART_SUBDIR_CHARS + 1];
};

struct RestartList;
struct RestartPriv {
  qsLinkedList* tableHandle;  // of RestartEntry
  int32_t pool;
};
struct RestartList {
  int32_t (*count)(RestartList* list);
  RestartEntry* (*getEntry)(RestartList* list, int32_t index);
  // A new entry from one answer (fields, options block and its length,
  // node and owner); null when it cannot be made or does not fit.
  RestartEntry* (*add)(RestartList* list, const NqrRestoreInfo* info, const uint8_t* data,
                       uint32_t dataLength, const qsChar* node, const qsChar* owner);
  RestartPriv* privData;
};

// A new empty list; null without memory.
RestartList* new_RestartList();
void delete_RestartList(RestartList* list);

// Fills the list from the server (RestoreQry in a transaction): 0 with
// entries, 2 when the server has no restartable session, -1 when an entry
// cannot be added (the entries before it stay), or the send's code.
int queryRestartList(Sess* sess, const qsChar* node, const qsChar* owner, RestartList* list);

// Parses one options block into the entry's option fields. 0, or 113 when
// a length goes beyond the data or its field.
int rsParseRestartOptions(const uint8_t* data, uint32_t length, RestartEntry* entry);

// Turns a restart entry into a restartable restore's request (the
// destination parsed relative to the source); the global data takes the
// entry's tape prompt and replace mode; a non-empty working directory goes
// into dcSubPathName (RESTART_SUBDIR_CHARS + 1 characters). 0, 133 when the
// source does not parse, 102.
int rsSetupRestartSpec(Sess* sess, DccRestoreGlobalData* global, RestoreSpec* spec,
                       const RestartEntry* entry, psFsTable* table, qsChar* dcSubPathName);
