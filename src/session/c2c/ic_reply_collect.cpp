// Collection of client-to-client replies.
#include "session/c2c/ic_reply_collect.h"

#include <memory>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "session/c2c/c2c_verb_codec.h"
#include "session/c2c/iccu_action_verbs.h"
#include "session/c2c/iccu_backup_verbs.h"
#include "session/c2c/iccu_lists.h"
#include "session/c2c/iccu_query_verbs.h"
#include "session/c2c/iccu_session_verbs.h"
#include "trace/verb_codes.h"

// Collects the replies of one or more sessions and turns the reply verbs into records for the
// caller. icGetResp finds in icRespTable which one or two reply verbs a request may bring, puts
// the sessions into the receiving state, and passes each arriving verb to the handler for its code
// until every session is done. The handlers share the element's replyData, replyCode and
// verbsReceived; the code tells what kind of data is held and so how it must be freed. The caller
// releases the replies with icFreeRespEntries. icQryAppSend is the sending side of one such
// exchange.
const icRespTableRow icRespTable[kIcRespTableRows] = {
    {VB_icInitApp, 0, 0, VB_icInitAppResp, 0},
    {VB_icTermApp, 0, 0, VB_icTermAppResp, 0},
    {VB_icQryApp, 0, 1, VB_icQryAppResp, VB_icQryRlxResp},
    {VB_icQryApp, 0, 3, VB_icQryAppResp, VB_icQryRlxResp},
    {VB_icQryCfg, 1, 0, VB_icQryCfgFSResp, 0},
    {VB_icQryCfg, 2, 0, VB_icQryCfgHWResp, 0},
    {VB_icPerformAction, 3, 1, VB_icPerformActionRlxResp, 0},
    {VB_icPerformAction, 4, 1, VB_icPerformActionRlxResp, 0},
    {VB_icPerformAction, 16, 1, VB_icPerformActionRlxResp, 0},
    {VB_icPerformAction, 17, 1, VB_icPerformActionRlxResp, 0},
    {VB_icPerformAction, 20, 1, VB_icPerformActionRlxResp, 0},
    {VB_icPerformAction, 22, 1, VB_icPerformActionHwResp, 0},
    {VB_icPerformAction, 21, 1, VB_icPerformActionVmResp, 0},
    {VB_icPerformAction, 1, 0, VB_icPerformActionLunResp, 0},
    {VB_icPerformAction, 2, 0, VB_icPerformActionLunResp, 0},
    {VB_icPerformAction, 5, 0, VB_icPerformActionResp, 0},
    {VB_icPerformAction, 6, 0, VB_icPerformActionInitSnapResp, 0},
    {VB_icPerformAction, 7, 0, VB_icPerformActionResp, 0},
    {VB_icPerformAction, 8, 0, VB_icPerformActionResp, 0},
    {VB_icPerformAction, 9, 0, VB_icPerformActionResp, 0},
    {VB_icPerformAction, 18, 1, VB_icPerformActionResp, 0},
    {VB_icPerformAction, 19, 1, VB_icPerformActionResp, 0},
    {VB_icPerformAction, 23, 1, VB_icPerformActionResp, 0},
    {VB_icPerformAction, 24, 1, VB_icPerformActionResp, 0},
    {VB_diBackup, 0, 0, VB_diStatsNew, VB_diBackupResp},
};

namespace {

// Handlers return through exit(rc), so that the closing trace line carries the code they answer.
struct HandlerTrace : C2CTraceScope {
  explicit HandlerTrace(const char* name)
      : C2CTraceScope(name, "%s(): Entering ...\n", "%s Exiting... rc=<%d>...\n") {}
};

// A block of the tracked allocator, freed unless released.
struct MemDeleter {
  // Frees the one block only. Lists hanging off a record are not reached, so a handler that fails
  // after creating one must free it itself.
  void operator()(void* p) const { MEM_FREE(p); }
};
template <typename T>
using MemPtr = std::unique_ptr<T, MemDeleter>;

template <typename T>
MemPtr<T> newRecord() {
  // The block is zeroed and no constructor runs, so T must be a plain structure. Zeroing also
  // makes a list pointer that was not set yet read as null on the failure paths.
  return MemPtr<T>(static_cast<T*>(MEM_CALLOC(1, sizeof(T))));
}

// A scratch as long as the whole verb, so that every list it carries fits.
MemPtr<uint8_t> newScratch(const uint8_t* verb, uint32_t* length) {
  *length = verbLength(verb);
  // At least one byte is requested, so that a verb length of 0 is not mistaken for a lack of
  // memory; the length reported to the caller stays 0.
  return MemPtr<uint8_t>(static_cast<uint8_t*>(MEM_ALLOC(*length == 0 ? 1 : *length)));
}

// Stores a record as the element's reply, freeing one that an earlier
// reply of the same kind left.
void storeReply(icRespEntry* e, uint32_t code, void* record) {
  // The old code selects how the old data is freed, so this must run before either field is
  // overwritten. From here on the element owns the record.
  icFreeReplyRecord(e->replyCode, e->replyData);
  e->replyData = record;
  e->replyCode = code;
}

// Resets both fields together, so that a later storeReply or icFreeRespEntries does not free the
// same record again.
void clearReply(icRespEntry* e) {
  icFreeReplyRecord(e->replyCode, e->replyData);
  e->replyData = nullptr;
  e->replyCode = 0;
}

// The common form: parse into a new record and keep it as the reply.
template <typename T>
int takeRecord(const char* name, const uint8_t* verb, icRespEntry* e, uint32_t code,
               int (*parse)(const uint8_t*, T*)) {
  // The element changes only after a successful parse: on failure the new record is freed here,
  // and an earlier reply and the count stay as they were.
  HandlerTrace t(name);
  MemPtr<T> record = newRecord<T>();
  if (!record) return t.exit(RC_NO_MEMORY);
  const int rc = parse(verb, record.get());
  if (rc != RC_OK) return t.exit(rc);
  storeReply(e, code, record.release());
  ++e->verbsReceived;
  return t.exit(RC_OK);
}

// A list of records (not freeing them: icFreeReplyRecord does).
qsLinkedList* newRecordList() { return qsListCreate(nullptr, 0); }

// A diStatsNew's mini status lines in the verb trace.
void traceMiniStats(const uint8_t* verb) {
  // Serves the trace only: a failed allocation or parse ends it silently and does not affect how
  // the reply is handled.
  MemPtr<icStatsNew> stats = newRecord<icStatsNew>();
  MemPtr<icMiniStat> slots(
      static_cast<icMiniStat*>(MEM_CALLOC(kIcMiniStatSlots, sizeof(icMiniStat))));
  if (!stats || !slots) return;
  if (iccuUnpackDiStatsNew(verb, stats.get(), slots.get(), kIcMiniStatSlots) != RC_OK) return;
  for (uint32_t i = 0; i < stats->numMiniStat; ++i) {
    const icMiniStat& m = slots.get()[i];
    const int n = static_cast<int>(i);
    TRACE(TR_VERBDETAIL, "getStatusRespP(): verbP->miniStat[%d].fileSpace  = <%s>\n", n,
          c2cTraceText(m.fileSpace).c_str());
    TRACE(TR_VERBDETAIL, "getStatusRespP(): verbP->miniStat[%d].pathName  = <%s>\n", n,
          c2cTraceText(m.pathName).c_str());
    TRACE(TR_VERBDETAIL, "getStatusRespP(): verbP->miniStat[%d].fileName  = <%s>\n", n,
          c2cTraceText(m.fileName).c_str());
    TRACE(TR_VERBDETAIL, "getStatusRespP(): verbP->miniStat[%d].statusMsg  = <%s>\n", n,
          c2cTraceText(m.statusMsg).c_str());
    TRACE(TR_VERBDETAIL, "getStatusRespP(): verbP->miniStat[%d].progPercent  = <%u>\n", n,
          m.progPercent);
  }
}

using Handler = int (*)(const uint8_t*, icRespEntry*);

// Null means that no handler exists, which icGetResp turns into a protocol violation.
// VB_icTermAppResp is not listed because icGetResp parses it directly, with no record to keep.
Handler handlerOf(uint32_t code) {
  switch (code) {
    case VB_diBackupResp:
    case VB_diStatsNew:
      return GetDiBackupStatusResp;
    case VB_icInitAppResp:
      return getIcInitAppResp;
    case VB_icQryAppResp:
    case VB_icQryRlxResp:
      return getIcQryAppResp;
    case VB_icQryCfgFSResp:
      return getIcQryCfgFSResp;
    case VB_icQryCfgHWResp:
      return getIcQryCfgHWResp;
    case VB_icPerformActionResp:
      return getIcPerformActionResp;
    case VB_icPerformActionRlxResp:
      return getIcPerformActionRlxResp;
    case VB_icPerformActionLunResp:
      return getIcPerformActionLunResp;
    case VB_icPerformActionInitSnapResp:
      return GetIcPerformActionInitSnap;
    case VB_icPerformActionHwResp:
      return getIcPerformActionHwResp;
    case VB_icPerformActionVmResp:
      return getIcPerformActionVmResp;
    default:
      return nullptr;
  }
}

// The first match wins, so each handle should appear once in the array. The count leaves out the
// closing element, so a received handle of 0 finds nothing.
icRespEntry* findEntry(icRespEntry* entries, int count, uint16_t handle) {
  for (int i = 0; i < count; ++i) {
    if (entries[i].handle == handle) return &entries[i];
  }
  return nullptr;
}

}  // namespace

// All three keys must match exactly; there is no wildcard. For example, (VB_diBackup, 0, 0) finds
// the last row, which admits diStatsNew and diBackupResp, while (VB_diBackup, 0, 1) finds none and
// icGetResp then refuses the call.
const icRespTableRow* icFindRespRow(uint32_t requestVerb, uint8_t subType, uint8_t appType) {
  for (const icRespTableRow& row : icRespTable) {
    if (row.requestVerb == requestVerb && row.subType == subType && row.appType == appType)
      return &row;
  }
  return nullptr;
}

// A repeated reply is accepted: takeRecord replaces the record and raises verbsReceived.
// getIcPerformActionResp, in contrast, refuses a second one.
int getIcInitAppResp(const uint8_t* verb, icRespEntry* e) {
  return takeRecord<icInitAppReply>("getIcInitAppResp", verb, e, VB_icInitAppResp,
                                    iccuUnpackInitAppResp);
}

int getIcQryCfgHWResp(const uint8_t* verb, icRespEntry* e) {
  return takeRecord<icQryCfgHWReply>("getIcQryCfgHWResp", verb, e, VB_icQryCfgHWResp,
                                     iccuUnpackQryCfgHWResp);
}

int getIcPerformActionRlxResp(const uint8_t* verb, icRespEntry* e) {
  return takeRecord<icActionRlxReply>("getIcPerformActionRlxResp", verb, e,
                                      VB_icPerformActionRlxResp, iccuUnpackPerformActionRlxResp);
}

int getIcPerformActionHwResp(const uint8_t* verb, icRespEntry* e) {
  return takeRecord<icActionHwReply>("getIcPerformActionHwResp", verb, e,
                                     VB_icPerformActionHwResp, iccuUnpackPerformActionHwResp);
}

int getIcPerformActionResp(const uint8_t* verb, icRespEntry* e) {
  const char* name = "getIcPerformActionResp";
  // Exactly one reply is allowed per collection. The trace scope is opened only in this branch
  // because takeRecord opens its own; one scope for the whole function would trace the entry
  // twice.
  if (e->verbsReceived != 0) {
    HandlerTrace t(name);
    TRACE(TR_C2C, "%s(): Received unexpected icPerformActionResp verb, protocol violation.\n",
          name);
    return t.exit(RC_PROTOCOL_VIOLATION);
  }
  const int rc = takeRecord<icActionReply>(name, verb, e, VB_icPerformActionResp,
                                           iccuUnpackPerformActionResp);
  if (rc == RC_OK) e->verbsReceived = 1;
  return rc;
}

int GetIcPerformActionInitSnap(const uint8_t* verb, icRespEntry* e) {
  const char* name = "GetIcPerformActionInitSnap";
  // The same single-reply rule as in getIcPerformActionResp; the record already taken stays with
  // the element.
  if (e->verbsReceived != 0) {
    HandlerTrace t(name);
    TRACE(TR_C2C,
          "%s(): Received unexpected icPerformActionInitSnapResp verb, protocol violation.\n",
          name);
    return t.exit(RC_PROTOCOL_VIOLATION);
  }
  const int rc = takeRecord<icInitSnapReply>(name, verb, e, VB_icPerformActionInitSnapResp,
                                             iccuUnpackInitSnapResp);
  if (rc == RC_OK) e->verbsReceived = 1;
  return rc;
}

// Takes up to two replies in a fixed order, with verbsReceived as the state: 0 expects
// icQryAppResp, 1 expects icQryRlxResp, and at 2 any further verb is a protocol violation. The
// first reply alone is a complete result, held as a plain record; the second turns it into a list
// of two.
int getIcQryAppResp(const uint8_t* verb, icRespEntry* e) {
  const char* name = "getIcQryAppResp";
  HandlerTrace t(name);
  const uint32_t code = C2CVerbReader(verb).code();
  if (code == VB_icQryAppResp) {
    // The first reply must find an untouched element, so a repeated icQryAppResp cannot replace
    // the record that the second reply will be paired with.
    if (e->verbsReceived != 0 || e->replyData != nullptr) return t.exit(RC_PROTOCOL_VIOLATION);
    MemPtr<icQryAppReply> record = newRecord<icQryAppReply>();
    if (!record) return t.exit(RC_NO_MEMORY);
    const int rc = iccuUnpackQryAppResp(verb, record.get());
    if (rc != RC_OK) return t.exit(rc);
    storeReply(e, VB_icQryAppResp, record.release());
    e->verbsReceived = 1;
    return t.exit(RC_OK);
  }
  // icQryRlxResp: only as the second reply, behind the icQryAppResp.
  if (code != VB_icQryRlxResp || e->verbsReceived != 1 || e->replyCode != VB_icQryAppResp)
    return t.exit(RC_PROTOCOL_VIOLATION);
  // Starts as the failure code, so that a failed allocation of the record or the scratch skips
  // every step below and ends in the common clean-up.
  int rc = RC_NO_MEMORY;
  MemPtr<icQryRlxReply> record = newRecord<icQryRlxReply>();
  uint32_t capacity = 0;
  MemPtr<uint8_t> scratch = newScratch(verb, &capacity);
  qsLinkedList* pair = nullptr;
  // capacity goes in as the size of the scratch, and the value left in it then bounds the parse of
  // the partition list.
  if (record && scratch) rc = iccuUnpackQryRlxResp(verb, record.get(), &capacity, scratch.get());
  if (rc == RC_OK) {
    record->partitions = icNewEntryList();
    if (record->partitions == nullptr) rc = RC_NO_MEMORY;
  }
  if (rc == RC_OK) {
    rc = iccuUnpackDbPartitionList(scratch.get(), capacity,
                                   static_cast<uint32_t>(record->totalDbPartitions),
                                   record->partitions);
    if (rc != RC_OK) TRACE(TR_C2C, "%s(): Failed to unpack DB Partition List. RC: <%d>\n", name, rc);
  }
  if (rc == RC_OK) {
    // The list only refers to the two records, the icQryAppReply first and the icQryRlxReply
    // second; until the end of this function they keep their former owners.
    pair = newRecordList();
    if (pair == nullptr || pair->addLast(pair, e->replyData) == nullptr ||
        pair->addLast(pair, record.get()) == nullptr)
      rc = RC_NO_MEMORY;
  }
  // Each part is freed by its own owner: the list shell here, the partitions explicitly, the new
  // record by its MemPtr, and the first reply through clearReply, which still finds
  // VB_icQryAppResp as the code.
  if (rc != RC_OK) {
    if (pair != nullptr) qsListDestroy(pair);  // holds no record of its own
    if (record) icFreeEntryList(record->partitions);
    clearReply(e);  // the icQryAppReply taken before
    return t.exit(rc);
  }
  record.release();
  // Set by hand, not with storeReply, which would free the icQryAppReply that the list now holds.
  // The code VB_icQryRlxResp marks replyData as the list of two and no longer a single record.
  e->replyData = pair;
  e->replyCode = VB_icQryRlxResp;
  e->verbsReceived = 2;
  return t.exit(RC_OK);
}

int getIcQryCfgFSResp(const uint8_t* verb, icRespEntry* e) {
  const char* name = "getIcQryCfgFSResp";
  HandlerTrace t(name);
  int rc = RC_NO_MEMORY;
  MemPtr<icQryCfgFSReply> record = newRecord<icQryCfgFSReply>();
  uint32_t capacity = 0;
  MemPtr<uint8_t> scratch = newScratch(verb, &capacity);
  qsLinkedList* one = nullptr;
  if (record && scratch) rc = iccuUnpackQryCfgFSResp(verb, record.get(), &capacity, scratch.get());
  if (rc == RC_OK) {
    record->appFileSystems = icNewEntryList();
    if (record->appFileSystems == nullptr) rc = RC_NO_MEMORY;
  }
  if (rc == RC_OK) {
    // The list has one entry per file system and raw volume, so 3 and 2 give 5 entries. The sum is
    // made in 64 bits because counts such as 0xFFFFFFFF and 1 would wrap to 0 in 32 bits and pass
    // for an empty list; here they give a protocol violation.
    const uint64_t entries = static_cast<uint64_t>(static_cast<uint32_t>(record->numFS)) +
                             static_cast<uint32_t>(record->numRawLV);
    rc = entries > UINT32_MAX
             ? RC_PROTOCOL_VIOLATION
             : iccuUnpackAppFsList(scratch.get(), capacity, static_cast<uint32_t>(entries),
                                   record->appFileSystems);
    if (rc != RC_OK) TRACE(TR_C2C, "%s(): Failed to unpack App FS List. RC: <%d>\n", name, rc);
  }
  if (rc == RC_OK) {
    // This reply is kept as a list with one record, so whoever reads or frees replyData under
    // VB_icQryCfgFSResp must treat it as a list.
    one = newRecordList();
    if (one == nullptr || one->addLast(one, record.get()) == nullptr) rc = RC_NO_MEMORY;
  }
  if (rc != RC_OK) {
    if (one != nullptr) qsListDestroy(one);
    if (record) icFreeEntryList(record->appFileSystems);
    return t.exit(rc);
  }
  // The MemPtr lets go only after everything that can fail is done; the list then carries the
  // record into the element, and storeReply frees what an earlier reply left.
  record.release();
  storeReply(e, VB_icQryCfgFSResp, one);
  ++e->verbsReceived;
  return t.exit(RC_OK);
}

int getIcPerformActionVmResp(const uint8_t* verb, icRespEntry* e) {
  const char* name = "getIcPerformActionVmResp";
  HandlerTrace t(name);
  // The answer may be spread over several verbs. The first creates the record with its three
  // lists, and later ones are parsed into the same record, so the reply code doubles as the sign
  // that it exists.
  if (e->replyCode != VB_icPerformActionVmResp) {
    MemPtr<icActionVmReply> record = newRecord<icActionVmReply>();
    if (!record) return t.exit(RC_NO_MEMORY);
    record->changedLvs = icNewEntryList();
    record->changedPvs = icNewEntryList();
    record->logPaths = icNewEntryList();
    // Stored before the lists are checked, so that one clearReply frees the record together with
    // whichever of the lists were created.
    storeReply(e, VB_icPerformActionVmResp, record.release());
    auto* r = static_cast<icActionVmReply*>(e->replyData);
    if (r->changedLvs == nullptr || r->changedPvs == nullptr || r->logPaths == nullptr) {
      clearReply(e);
      return t.exit(RC_NO_MEMORY);
    }
  }
  auto* r = static_cast<icActionVmReply*>(e->replyData);
  uint32_t length = 0;
  // The three lists are unpacked by a single call and are parsed only afterwards, so each needs
  // its own scratch and its own capacity.
  MemPtr<uint8_t> lv = newScratch(verb, &length);
  MemPtr<uint8_t> pv = newScratch(verb, &length);
  MemPtr<uint8_t> log = newScratch(verb, &length);
  int rc = RC_NO_MEMORY;
  uint32_t lvCap = length, pvCap = length, logCap = length;
  if (lv && pv && log)
    rc = iccuUnpackPerformActionVmResp(verb, r, lv.get(), &lvCap, pv.get(), &pvCap, log.get(),
                                       &logCap);
  // A count of 0 skips the parser, so a list field that was left out is not read as a list with a
  // version number. The same holds for the two lists below.
  if (rc == RC_OK && r->lvChgList != 0)
    rc = iccuUnPackChgedVolList(lv.get(), lvCap, static_cast<uint32_t>(r->lvChgList),
                                r->changedLvs);
  if (rc == RC_OK && r->pvChgList != 0)
    rc = iccuUnPackChgedVolList(pv.get(), pvCap, static_cast<uint32_t>(r->pvChgList),
                                r->changedPvs);
  if (rc == RC_OK && r->dbLogList != 0)
    rc = iccuUnpackDbLogPathList(log.get(), logCap, static_cast<uint32_t>(r->dbLogList),
                                 r->logPaths);
  // One bad verb discards the whole record, including what earlier verbs of this answer had added.
  if (rc != RC_OK) {
    clearReply(e);
    return t.exit(rc);
  }
  ++e->verbsReceived;
  return t.exit(RC_OK);
}

int getIcPerformActionLunResp(const uint8_t* verb, icRespEntry* e) {
  const char* name = "getIcPerformActionLunResp";
  HandlerTrace t(name);
  // As with the volume manager reply, later verbs go into the record made by the first one.
  if (e->replyCode != VB_icPerformActionLunResp) {
    MemPtr<icActionLunReply> record = newRecord<icActionLunReply>();
    if (!record) return t.exit(RC_NO_MEMORY);
    record->sourceLuns = icNewEntryList();
    // Nothing is stored in the element yet, so the MemPtr alone frees the record.
    if (record->sourceLuns == nullptr) return t.exit(RC_NO_MEMORY);
    storeReply(e, VB_icPerformActionLunResp, record.release());
  }
  auto* r = static_cast<icActionLunReply*>(e->replyData);
  uint32_t capacity = 0;
  MemPtr<uint8_t> scratch = newScratch(verb, &capacity);
  int rc = RC_NO_MEMORY;
  if (scratch) rc = iccuUnpackPerformActionLunResp(verb, r, scratch.get(), &capacity);
  // The verb carries no entry count, so the list is read up to its length. A name of 5 characters
  // takes 2 + 10 = 12 bytes; a list of 24 bytes thus holds two such names.
  if (rc == RC_OK) rc = iccuUnpackSourceLunList(scratch.get(), capacity, r->sourceLuns);
  if (rc != RC_OK) {
    clearReply(e);
    return t.exit(rc);
  }
  ++e->verbsReceived;
  return t.exit(RC_OK);
}

// Keeps no record: the verb is traced and counted, and replyData stays empty. It answers RC_OK
// whatever status the verb reports, so the outcome of the backup comes from the closing diEndTxn.
int GetDiBackupStatusResp(const uint8_t* verb, icRespEntry* e) {
  HandlerTrace t("GetDiBackupStatusResp");
  c2cDumpVerb(verb);
  // The trace flag is tested first, so that the records for the mini status lines are allocated
  // only when they will be written.
  if (C2CVerbReader(verb).code() == VB_diStatsNew && TR_ON(TR_VERBDETAIL)) traceMiniStats(verb);
  ++e->verbsReceived;
  return t.exit(RC_OK);
}

// Blocks until every listed session has ended or a common failure stops the collection. The array
// must end with an element whose handle is 0. On an early return, replies already taken stay in
// their elements, and the caller still has to free them.
int icGetResp(C2CVerbPort* c2c, uint32_t requestVerb, uint8_t subType, uint8_t appType,
              icRespEntry* entries) {
  const char* name = "icGetResp";
  TRACE(TR_C2C, "%s(): Entering ...\n", name);
  auto leave = [name](int rc) {
    TRACE(TR_C2C, "%s Exiting... rc=<%d>...\n", name, rc);
    return rc;
  };
  const icRespTableRow* row = icFindRespRow(requestVerb, subType, appType);
  if (row == nullptr) return leave(RC_PROTOCOL_VIOLATION);
  if (c2c == nullptr || entries == nullptr || entries[0].handle == 0) {
    TRACE(TR_C2C, "%s: Caller passed in null C2C Handle at index 0\n", name);
    return leave(RC_PROTOCOL_VIOLATION);
  }

  int count = 0;
  int doneCount = 0;
  // The first pass clears each element and arms its session. Old reply pointers are overwritten
  // without being freed, so an array that is used again must go through icFreeRespEntries first.
  for (icRespEntry* e = entries; e->handle != 0; ++e, ++count) {
    e->verbsReceived = 0;
    e->rc = 0;
    e->done = 0;
    e->replyData = nullptr;
    e->replyCode = 0;
    const int rc = c2c->C2CPutSessInRecvState(e->handle);
    if (rc != RC_OK) {
      // This session would never deliver: its outcome is the failure.
      TRACE(TR_C2C, "%s: The C2C session associated with handle=<%d> had an error, rc = %d\n",
            name, e->handle, rc);
      e->rc = rc;
      e->done = 1;
      ++doneCount;
    }
  }

  // Holds the result of the latest parse, not a verdict on all sessions. A diEndTxn with the abort
  // vote and reason 5 sets e->rc to 5 but leaves RC_OK here, so callers must look at the rc of
  // each element too.
  int lastRc = RC_OK;
  // Each element is counted as done once. With three sessions of which one could not be armed, the
  // loop starts at 1 of 3 and ends after the other two have finished.
  while (doneCount < count) {
    uint16_t handle = 0;
    int recvRc = 0;
    const int qrc = c2c->C2CRecvVerbBuffer(&handle, &recvRc);
    // A failure of the queue itself concerns all sessions, so the collection stops; a failed
    // receive of one session, below, ends only that session.
    if (qrc != RC_OK) return leave(qrc);
    icRespEntry* e = findEntry(entries, count, handle);
    if (e == nullptr) {
      TRACE(TR_C2C, "%s: Unexpected session returned verb, handle=<%d>\n", name, handle);
      return leave(RC_PROTOCOL_VIOLATION);
    }
    if (e->done != 0) {
      // A late verb: the finished session's outcome stands.
      TRACE(TR_C2C, "%s: Recieved verb from session that was marked as done. handle=<%d>\n",
            name, handle);
      continue;
    }
    if (recvRc != RC_OK) {
      TRACE(TR_C2C, "%s: The C2C session associated with handle=<%d> had an error, rc = %d\n",
            name, handle, recvRc);
      e->rc = recvRc;
      e->done = 1;
      ++doneCount;
      continue;
    }
    const uint8_t* verb = c2c->C2CGetVerbBuffer(handle);
    const uint32_t code = verb != nullptr ? C2CVerbReader(verb).code() : 0;
    // Tested before the table row, because diEndTxn may close any request and is not listed there.
    // The session is not armed again after it.
    if (verb != nullptr && code == VB_diEndTxn) {
      TRACE(TR_C2C, "%s: C2C Session handle=<%d> recieved diEndTxn\n", name, handle);
      uint8_t vote = 0;
      int32_t reason = 0;
      lastRc = iccuUnpackEndTxn(verb, &vote, &reason);
      if (lastRc != RC_OK) {
        e->rc = lastRc;
      } else if (vote == kC2CVoteAbort) {
        // An abort without a reason is still no success.
        e->rc = reason != 0 ? reason : RC_PROTOCOL_VIOLATION;
        if (reason == 0)
          TRACE(TR_C2C, "%s: C2C Session handle=<%d> aborted without a reason\n", name, handle);
      }
      e->done = 1;
      ++doneCount;
      continue;
    }
    // The test for 0 is needed because rows with a single reply have 0 as secondReply, which a
    // code of 0 would otherwise match.
    if (verb == nullptr || code == 0 || (code != row->firstReply && code != row->secondReply)) {
      TRACE(TR_C2C, "%s: verbType=%d was unexpected on handle=<%d>\n", name,
            static_cast<int>(code), handle);
      e->rc = RC_PROTOCOL_VIOLATION;
      return leave(RC_PROTOCOL_VIOLATION);
    }
    if (code == VB_icTermAppResp) {
      lastRc = iccuUnpackTermAppResp(verb);
      if (lastRc == RC_OK) ++e->verbsReceived;
    } else {
      const Handler handler = handlerOf(code);
      lastRc = handler != nullptr ? handler(verb, e) : RC_PROTOCOL_VIOLATION;
    }
    // Unlike a receive failure, a reply that cannot be handled ends the collection for every
    // session, even those still waiting for verbs.
    if (lastRc != RC_OK) {
      TRACE(TR_C2C, "%s: reply handler for verbType=%d on handle=<%d> failed, rc = %d\n", name,
            static_cast<int>(code), handle, lastRc);
      return leave(lastRc);
    }
    // Only now, after the handler has copied what it needs, may the next verb be received: it
    // overwrites the buffer that verb points to.
    const int rc = c2c->C2CPutSessInRecvState(handle);
    if (rc != RC_OK) {
      e->rc = rc;
      e->done = 1;
      ++doneCount;
    }
  }
  return leave(lastRc);
}

void icFreeRespEntries(icRespEntry* entries) {
  if (entries == nullptr) return;
  // Walks up to the element with handle 0, so the handles must still be in place when this is
  // called.
  for (icRespEntry* e = entries; e->handle != 0; ++e) clearReply(e);
}

// On success the transaction stays open and the replies are still to come; they are collected by
// icGetResp with VB_icQryApp as the request verb.
int icQryAppSend(C2CVerbPort* c2c, uint16_t handle, const icQryAppRequest* request) {
  TRACE(TR_C2C, "%s Entering ..., iccHandle=<%d>\n", "icQryAppSend():", handle);
  if (c2c == nullptr || request == nullptr) return RC_INVALID_PARM;
  int rc = iccuPackBeginTxn(c2c->C2CGetVerbBuffer(handle));
  if (rc != RC_OK) {
    TRACE(TR_C2C, "icQryAppSend(): iccuPackBeginTxn() failed with rc=<%d>.\n", rc);
    return rc;
  }
  rc = c2c->C2CSendVerbBuffer(handle);
  if (rc != RC_OK) {
    TRACE(TR_C2C, "icQryAppSend(): C2CSendVerbBuffer() failed with rc=<%d>.\n", rc);
    return rc;
  }
  rc = iccuPackQryApp(c2c->C2CGetVerbBuffer(handle), request->appType, request->queryType,
                      request->queryObjectId);
  if (rc != RC_OK) {
    TRACE(TR_C2C, "icQryAppSend(): iccuPackQryApp() failed with rc=<%d>.\n", rc);
  } else {
    rc = c2c->C2CSendVerbBuffer(handle);
    if (rc != RC_OK) TRACE(TR_C2C, "icQryAppSend(): C2CSendVerbBuffer() failed with rc=<%d>.\n", rc);
  }
  // Reached with diBeginTxn already sent, so the agent is told to abort. The code answered is that
  // of the first failure; a failure of the abort is only traced.
  if (rc != RC_OK) {
    const int tempRc = icEndTxnC2C(c2c, handle, kC2CVoteAbort, static_cast<uint16_t>(rc));
    if (tempRc != RC_OK)
      TRACE(TR_C2C, "icQryAppSend(): icEndTxnC2C() failed, tempRc=<%d>.\n", tempRc);
    return rc;
  }
  TRACE(TR_C2C, "%s Exiting... rc=<%d>...\n", "icQryAppSend():", 0);
  return RC_OK;
}
