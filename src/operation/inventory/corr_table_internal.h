// What the two flavours of server correspondence tables share: the list of
// entries with its memory pool, the creation and update of an entry from
// one reply, the look-up, and the load steps that talk to the server.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "common/nls/msg_numbers.h"
#include "operation/inventory/corr_table.h"

struct qsLinkedList;
struct pkMutex;

namespace ctimpl {

// The insert of message 20618.
constexpr int kCtEntryFailedInsert = 93;
// Memory-pool increments (kilobytes) of a table and of a load.
constexpr int kCtTablePoolKb = 2;
constexpr int kCtLoadPoolKb = 4;

// The entries of one table: a list of corrEntry (whose removal frees the
// entry's information extension) and the pool the entries and their
// strings come from.
struct Entries {
  qsLinkedList* list = nullptr;
  int pool = -1;
};
// 0 or 102 (nothing left allocated).
int entriesCreate(Entries* e);
// Removes every entry and replaces the pool: 0 or 102.
int entriesEmpty(Entries* e);
void entriesDestroy(Entries* e);

// What an entry is made with besides the record.
struct EntryRules {
  uint8_t tableType;
  uint32_t caseSensitiveFlag;
};
// A new entry from the record appended to the list: 0 or 102.
int entryAdd(Entries* e, const fsQryRec* rec, const EntryRules& rules);
// Every field but listNode rewritten from the record: 0 or 102.
int entryUpdate(Entries* e, corrEntry* entry, const fsQryRec* rec, const EntryRules& rules);
// Removes the entry (its node) from the list.
void entryRemove(Entries* e, corrEntry* entry);
corrEntry* entryFind(Entries* e, uint32_t fsID, const qsChar* fsName);
uint32_t entryCount(Entries* e);
corrEntry* entryNext(Entries* e, corrEntry* entry);

// The settings of a table-of-contents load.
struct TocRequest {
  const qsChar* backupSetVolumeName;
  const qsChar* backupSetNames;
  uint8_t volumeType;
  uint8_t dataType;
  bool pool;  // the pool's form: names by character code, no toc-exists test
};
// Loads the table of contents of the named backup set on the server: 0
// with *token (0 when nothing was loaded), 2, 102, 244, the downlevel code
// or the verbs' codes.
int loadToc(Sess* sess, const TocRequest& request, uint32_t* token);

// Sends the object-set file-space query and reads its replies, handing
// each file space whose delimiter is 0 or a backslash to add (0 or a code
// that ends the load after the table is dropped by the caller). Answers 0
// at the end of the list, or the first failing code; *addFailed tells
// that the failure was add's.
struct ObjSetRequest {
  const qsChar* node;
  const qsChar* backupSetVolumeName;
  uint8_t volumeType;
  uint8_t tableType;
  DccBStatusOutput* statusOutput;
  const char* who;  // the trace prefix
};
using AddFn = std::function<int(const fsQryRec* rec)>;
int readObjSetReplies(Sess* sess, const ObjSetRequest& request, const AddFn& add, bool* addFailed);

// The node's file spaces by FSQry (FSQryEnhanced with a token): calls add
// for each file space the table takes; 0 at the end, the reply's or add's
// code (*addFailed tells which), or the send's code (*sendFailed).
int readFsReplies(Sess* sess, const qsChar* node, uint32_t token, const AddFn& add,
                  bool* sendFailed, bool* addFailed);

}  // namespace ctimpl
