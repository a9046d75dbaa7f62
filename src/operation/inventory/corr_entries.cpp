// The entries of a server correspondence table and the slots both
// flavours share.
#include <algorithm>
#include <cstring>

#include "common/nls/dates.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/names/fs_names.h"
#include "operation/inventory/corr_table.h"
#include "operation/inventory/corr_table_internal.h"
#include "options/opt_block.h"

namespace ctimpl {

namespace {

// Holds the entries of a server correspondence table: one list in server order plus a pool for the
// entries and their strings. Each entry also carries an extension in info that is released
// separately, so the list gets a release function and must be emptied while the pool still exists.
// Adding and updating both run through fill, which turns a query record into an entry and leaves
// no extension behind when it fails. The table's accessor methods then read those entries, and the
// sorted view is built on top of the ordinary walk.
void releaseEntry(void* data) {
  auto* entry = static_cast<corrEntry*>(data);
  if (entry != nullptr) fsFreeFSInfo(&entry->info);
}

// Answers 0 when there are no active options.
int clientType() {
  int type = 0;
  if (optStruct* opt = optGetActiveOptions()) optGetClientType(opt, &type);
  return type;
}

bool startsWithTwoBackslashes(const qsChar* s) { return s[0] == u'\\' && s[1] == u'\\'; }

// Fills every field but listNode from the record: false without memory
// (the entry then holds no extension).
bool fill(Entries* e, corrEntry* entry, const fsQryRec* rec, const EntryRules& rules) {
  // An update refills an entry that already owns an extension, so the old one is released before
  // the structure is cleared.
  fsFreeFSInfo(&entry->info);
  std::memset(&entry->info, 0, sizeof entry->info);
  // The name is cut at the table's capacity before it is copied.
  rec->fsName[CT_FSNAME_CHARS - 1] = 0;
  // On an update the earlier strings are not freed; they stay in the pool until it is destroyed.
  entry->fsName = mpStrDup(e->pool, rec->fsName);
  entry->fsType = mpStrDup(e->pool, rec->fsType != nullptr ? rec->fsType : u"");
  entry->fsID = rec->fsID;
  entry->dirDelimiter = rec->dirDelimiter;
  entry->codePage = rec->codePage;
  entry->backStartDate = rec->backStartDate;
  entry->backCompleteDate = rec->backCompleteDate;
  entry->incrImageDate = rec->incrImageDate;
  entry->deletionDate = rec->deletionDate;
  entry->fsRenameState = rec->fsRenameState;
  entry->maxPathLength = rec->maxPathLength;
  entry->objectCount = rec->objectCount;
  // Refilling resets these values too, so whatever was noted in them does not survive an update.
  entry->auxValue1 = entry->auxValue2 = entry->auxValue3 = 0;
  // The rule the file space's names were stored under: as spelled where
  // the stored record says so, else upper-cased (every file space of
  // earlier clients). Its own name (a drive, a share, a computer) compares
  // ignoring case whatever that rule.
  entry->exactFsName = (psIsFsCaseInsensitive(rec->fsName) == 0 || rules.caseSensitiveFlag != 0) ? 1 : 0;
  // Separate from exactFsName: a file space whose stored names are as spelled gets 1 here, yet its
  // own name may still be compared ignoring case.
  entry->caseSensitive =
      (entry->exactFsName != 0 || fsInfoNameCase(rec->fsInfo, rec->fsInfoLength) == FSINFO_NAMES_AS_SPELLED) ? 1 : 0;
  bool ok = entry->fsName != nullptr && entry->fsType != nullptr;
  if (clientType() == 4 || rules.tableType != CT_TYPE_NORMAL) {
    // The first eight bytes as they came: the date and the drive letter.
    uint8_t head[8] = {};
    // A short record leaves the rest of head zero: with 5 bytes, the last two date bytes and the
    // drive letter are 0.
    if (rec->fsInfo != nullptr)
      std::memcpy(head, rec->fsInfo, std::min<size_t>(sizeof head, rec->fsInfoLength));
    std::memcpy(entry->info.LastIncremental, head, 7);
    entry->info.lastFSLetter = head[7];
  } else if (fsGetFSInfo(&entry->info, rec->fsInfo, rec->fsInfoLength) != RC_OK) {
    ok = false;
  }
  // These names serve as the access name directly, so both fields share one string in the pool.
  if (ok && (startsWithTwoBackslashes(entry->fsName) || psIsSystemObjectName(entry->fsName))) {
    entry->accessName = entry->fsName;
  } else if (ok) {
    // Drive numbers count from 1 for A: 3 gives 64 + 3 = 67, so "C:". Number 0 would give "@:",
    // which is why the trace below prints '-' for it.
    const qsChar drive[3] = {static_cast<qsChar>(64 + entry->info.lastFSLetter), u':', 0};
    entry->accessName = mpStrDup(e->pool, drive);
    ok = entry->accessName != nullptr;
  }
  if (ok && TR_ON(TR_FS)) {
    char date[kQsDateTextMax] = {}, time[kQsDateTextMax] = {};
    qsDateToText(&entry->backStartDate, date, time);
    const qsChar drive = entry->info.lastFSLetter == 0 ? u'-' : entry->accessName[0];
    trNlPrintf(__FILE__, __LINE__, MSG_CT_ENTRY_ADDED, entry->fsName, entry->fsID, date, time,
               drive);
  }
  // Releasing here means that callers have no extension to free when fill answers false.
  if (!ok) fsFreeFSInfo(&entry->info);
  return ok;
}

}  // namespace

// Either both parts exist or, after a failure, neither does, with pool back at -1.
int entriesCreate(Entries* e) {
  e->pool = MP_CREATE(kCtTablePoolKb);
  if (e->pool < 0) return RC_NO_MEMORY;
  e->list = qsListCreate(releaseEntry, 0);
  if (e->list == nullptr) {
    MP_DESTROY(e->pool);
    e->pool = -1;
    return RC_NO_MEMORY;
  }
  return RC_OK;
}

// The list goes first because releaseEntry reads entries that lie in the pool. A fresh pool
// follows, so the table can be filled again at once; if it cannot be made, entryAdd refuses until
// a later call succeeds.
int entriesEmpty(Entries* e) {
  if (e->list != nullptr) e->list->removeAll(e->list);
  if (e->pool >= 0) MP_DESTROY(e->pool);
  e->pool = MP_CREATE(kCtTablePoolKb);
  return e->pool < 0 ? RC_NO_MEMORY : RC_OK;
}

// Same order as entriesEmpty, and the reset fields make a second call do nothing.
void entriesDestroy(Entries* e) {
  if (e->list != nullptr) qsListDestroy(e->list);
  e->list = nullptr;
  if (e->pool >= 0) MP_DESTROY(e->pool);
  e->pool = -1;
}

int entryAdd(Entries* e, const fsQryRec* rec, const EntryRules& rules) {
  if (e->list == nullptr || e->pool < 0) return RC_NO_MEMORY;
  auto* entry = static_cast<corrEntry*>(mpAlloc(e->pool, sizeof(corrEntry)));
  if (entry == nullptr) return RC_NO_MEMORY;
  // Needed before fill, which begins by releasing the extension and must not find leftover
  // pointers in new memory.
  std::memset(entry, 0, sizeof *entry);
  if (!fill(e, entry, rec, rules)) return RC_NO_MEMORY;
  entry->listNode = e->list->addLast(e->list, entry);
  if (entry->listNode == nullptr) {
    // The entry never reached the list, so no release function will free its extension later.
    fsFreeFSInfo(&entry->info);
    return RC_NO_MEMORY;
  }
  return RC_OK;
}

// Refills the entry in place, so it keeps its list node, its position and its address.
int entryUpdate(Entries* e, corrEntry* entry, const fsQryRec* rec, const EntryRules& rules) {
  return fill(e, entry, rec, rules) ? RC_OK : RC_NO_MEMORY;
}

// The entry's memory and strings stay in the pool until the table is emptied or destroyed.
void entryRemove(Entries* e, corrEntry* entry) {
  if (e->list != nullptr && entry != nullptr) e->list->remove(e->list, entry->listNode);
}

// A non-zero fsID decides alone and fsName is then ignored; 0 means no id was given. Each entry
// applies its own exactFsName rule, so a search for "data" can pass over an exact "DATA" and still
// match a later one that ignores case.
corrEntry* entryFind(Entries* e, uint32_t fsID, const qsChar* fsName) {
  if (e->list == nullptr) {
    TRACE(TR_FS, "Corr Table Handle is NULL\n");
    return nullptr;
  }
  if (e->list->isEmpty(e->list)) return nullptr;
  if (fsID == 0 && fsName == nullptr) {
    TRACE(TR_FS, "fsFindDrive: No valid search criteria given.\n");
    return nullptr;
  }
  for (qsListNode* n = e->list->getNext(e->list, nullptr); n != nullptr;
       n = e->list->getNext(e->list, n)) {
    auto* entry = static_cast<corrEntry*>(n->data);
    if (fsID != 0) {
      if (entry->fsID == fsID) return entry;
    } else if ((entry->exactFsName ? StrCmp(entry->fsName, fsName) : StriCmp(entry->fsName, fsName)) == 0) {
      return entry;
    }
  }
  return nullptr;
}

uint32_t entryCount(Entries* e) {
  return e->list == nullptr ? 0 : static_cast<uint32_t>(e->list->count(e->list));
}

// Null starts at the first entry. Otherwise the entry's own node is the starting point, so it must
// still be listed.
corrEntry* entryNext(Entries* e, corrEntry* entry) {
  if (e->list == nullptr) return nullptr;
  qsListNode* n = e->list->getNext(e->list, entry == nullptr ? nullptr : entry->listNode);
  return n == nullptr ? nullptr : static_cast<corrEntry*>(n->data);
}

}  // namespace ctimpl

// The record points into buffers, so they must outlive it. They must also stay writable, as fill
// puts a terminator at the last place of the name.
void ctInitQryRec(fsQryRec* rec, fsQryRecBuffers* buffers) {
  std::memset(rec, 0, sizeof *rec);
  std::memset(buffers, 0, sizeof *buffers);
  rec->fsName = buffers->name;
  rec->fsType = buffers->type;
  rec->fsInfo = buffers->info;
}

// ---- The accessor slots ------------------------------------------------------

ctObject::~ctObject() = default;

uint32_t ctObject::ctGetfsID(corrEntry* entry) { return entry == nullptr ? 0 : entry->fsID; }
qsChar* ctObject::ctGetFsName(corrEntry* entry) { return entry == nullptr ? nullptr : entry->fsName; }
uint32_t ctObject::ctGetAuxValue2(corrEntry* entry) { return entry == nullptr ? 0 : entry->auxValue2; }
uint32_t ctObject::ctGetAuxValue3(corrEntry* entry) { return entry == nullptr ? 0 : entry->auxValue3; }
int32_t ctObject::ctGetCaseSensitive(corrEntry* entry) {
  return entry == nullptr ? 0 : entry->caseSensitive;
}
qsChar* ctObject::ctGetAccessName(corrEntry* entry) {
  return entry == nullptr ? nullptr : entry->accessName;
}
qsChar* ctObject::ctGetFsType(corrEntry* entry) { return entry == nullptr ? nullptr : entry->fsType; }
// Needs a real entry and room for three characters; it applies the same 64 + number rule as fill,
// so 4 gives "D:".
void ctObject::ctGetDriveName(corrEntry* entry, qsChar* buffer) {
  buffer[0] = static_cast<qsChar>(64 + entry->info.lastFSLetter);
  buffer[1] = u':';
  buffer[2] = 0;
}
qsDate ctObject::ctGetBackStartDate(corrEntry* entry) { return entry->backStartDate; }
qsDate ctObject::ctGetBackCompleteDate(corrEntry* entry) { return entry->backCompleteDate; }
qsDate ctObject::ctGetIncrImageDate(corrEntry* entry) { return entry->incrImageDate; }
uint32_t ctObject::ctGetMaxPathLength(corrEntry* entry) { return entry->maxPathLength; }
uint32_t ctObject::ctGetObjectCount(corrEntry* entry) { return entry->objectCount; }
qsDate ctObject::ctGetDeletionDate(corrEntry* entry) { return entry->deletionDate; }
bool ctObject::ctIsUnicode(corrEntry* entry) { return entry->codePage == CT_CODEPAGE_UNICODE; }
uint8_t ctObject::ctGetRenameState(corrEntry* entry) { return entry->fsRenameState; }
fsInfo* ctObject::ctGetFsInfo(corrEntry* entry) { return entry == nullptr ? nullptr : &entry->info; }

// The caller gets a separately allocated array of pointers to the table's own entries, which are
// valid only while those stay in the table. The length is not returned; it is the entry count.
corrEntry** ctObject::ctGetSortedEntries() {
  const uint32_t n = ctGetEntryCount();
  // An empty table still asks for one slot, so null always means that memory ran out.
  auto** out = static_cast<corrEntry**>(MEM_ALLOC((n == 0 ? 1 : n) * sizeof(corrEntry*)));
  if (out == nullptr) return nullptr;
  uint32_t i = 0;
  // The i < n test keeps the walk inside the array, whatever the walk yields beyond the count
  // taken earlier.
  for (corrEntry* e = ctGetNextEntry(nullptr); e != nullptr && i < n; e = ctGetNextEntry(e))
    out[i++] = e;
  std::sort(out, out + i, [](const corrEntry* a, const corrEntry* b) {
    return StrCmp(a->fsName, b->fsName) < 0;
  });
  return out;
}

