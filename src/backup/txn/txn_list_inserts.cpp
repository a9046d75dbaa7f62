/*
 * Fills a transaction list with archive objects, rebinds and object ids for re-linking, and can
 * take directory items out again. Both item inserts follow one path: make sure the list has a pool
 * and an item list, queue it when the newcomer would not fit, build the item in the slot at
 * txnListCount, and raise the count last. That count, not the number of nodes, therefore says
 * which items belong to the list. A failure to queue or to build an item aborts the list before
 * the callback hears of it.
 */
#include "backup/txn/txn_list_inserts.h"

#include <cstring>

#include "backup/control/backup_spec.h"
#include "backup/txn/txn_item.h"
#include "backup/txn/txn_list.h"
#include "comm/crypt/crypt_keyring.h"
#include "common/nls/msg_numbers.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "options/policy_set.h"
#include "session/core/func_map.h"

namespace {

constexpr uint16_t kRenameNameModeA = 2, kRenameNameModeB = 4;
constexpr int32_t kRootNameType = 7;

// Without a callback the answer is RC_GO_ON, so tlInsertArchive then skips a failed object instead
// of dropping the list.
int report(txnList* l, int code, void* data) {
  return l->callback != nullptr ? l->callback(code, data, l->userData) : RC_GO_ON;
}

int reportError(txnList* l, int rc) {
  l->errorWords[0] = 0;
  l->errorWords[1] = 0;
  l->errorWords[2] = rc;
  return report(l, BA_CB_OPERATION_ERROR, l->errorWords);
}

// A list needs both its pool and its item list; if either is missing it is reset with the
// insertValue it already has.
int ensureList(txnList* l) {
  if (l->memPool > 0 && l->items != nullptr) return RC_OK;
  return tlReset(l, l->insertValue);
}

bool carriesData(int32_t type) {
  return type == TXN_ARCHIVE_FILE || type == TXN_ARCHIVE_DESCR_FILE ||
         type == TXN_ARCHIVE_OTHER || type == TXN_ARCHIVE_OTHER_DESCR;
}

// The byte and item limits (renames count twice); a full list is queued.
int queueWhenFull(txnList* l, uint64_t size, const fileSpec* spec, const qsChar* destination) {
  bool full = false;
  // unlimited lifts the byte and item limits, but not the destination test further down.
  if (l->unlimited == 0) {
    // Reaching the limit exactly still fits: with byteLimit 100 and byteTotal 60, a size of 40
    // stays and 41 makes the list full.
    if (l->byteTotal + size > l->byteLimit) full = true;
    const bool renames = spec != nullptr &&
                         (spec->nameMode == kRenameNameModeA || spec->nameMode == kRenameNameModeB);
    // With 10 items and 3 renames counted, another rename gives 3 + 10 + 1 = 14 and is full at an
    // itemLimit of 14, while a plain item counts as 10 and still fits.
    const uint32_t count =
        renames ? uint32_t{l->renameCount} + l->txnListCount + 1 : uint32_t{l->txnListCount};
    if (count >= l->itemLimit) full = true;
  }
  // Data for another destination needs a list of its own. Objects of size 0 are exempt, and so is
  // a list that has no destination yet.
  if (size != 0 && destination != nullptr && l->destination != nullptr &&
      StrCmp(destination, l->destination) != 0)
    full = true;
  // An empty list is not queued, so a single object larger than byteLimit is still accepted.
  if (!full || l->txnListCount == 0) return RC_OK;
  return QueueTransaction(l, 0);
}

}  // namespace

int tlInsertArchive(txnList* l, int32_t type, backupSpec* request, Attrib* attrib,
                    const void* serverInfo, size_t infoSize, const qsChar* archDescription,
                    fileSpec* spec) {
  if (l == nullptr || attrib == nullptr) return RC_INVALID_PARM;
  if (spec == nullptr) spec = request != nullptr ? request->fileSpecP : nullptr;
  if (spec == nullptr) return RC_INVALID_PARM;
  if (const int rc = ensureList(l); rc != RC_OK) {
    reportError(l, rc);
    return rc;
  }
  // 1. Missing parents first; a directory names itself in the solve.
  if (l->sparseTree != 0) {
    // The solve gets a copy because a directory's names are rewritten below, while the caller's
    // spec must stay intact for the item.
    fileSpec* copy = fmFileSpecDup(spec);
    if (copy == nullptr) {
      reportError(l, RC_NO_MEMORY);
      return RC_NO_MEMORY;
    }
    bool remembered = false;
    int rc = RC_OK;
    if (type == TXN_ARCHIVE_DIR) {
      // The low level moves into the high level: hl "/a" with ll "/b" becomes hl "/a/b" and an
      // empty ll, so the directory counts among the parents to solve.
      rc = fmAppendToName(copy, copy->ll, FM_PART_HL);
      if (rc == RC_OK) rc = fmSetLl(copy, u"");
      // The flag is used up here, so of several directories just the first can take the early
      // return after the solve.
      if (l->firstDir != 0) {
        l->firstDir = 0;
        remembered = true;
      }
    }
    if (rc == RC_OK) {
      if (l->v2Archive == 1 && l->sess != nullptr && sessTestFuncMap(l->sess, TL_FUNC_ARCHIVE_V2)) {
        TRACE(TR_TXN, "Archive using V2ARCHIVE option: sending only files.\n");
      } else {
        rc = tlSolveSparseTree(l, request, TL_SOLVE_ARCHIVE, archDescription, copy);
      }
    }
    fmDeleteFileSpec(copy);
    if (rc != RC_OK) {
      tlAbort(l);
      reportError(l, rc);
      return rc;
    }
    // The solve inserted the directory itself; a file-space root is no
    // component of a path and is inserted here.
    const bool root = spec->nameType == kRootNameType ||
                      (spec->hl[0] == 0 && spec->ll[0] != 0 && spec->ll[1] == 0);
    if (remembered && !root) return RC_OK;
  }
  // The solve worked on this same list, so its pool and items are checked again before use.
  if (const int rc = ensureList(l); rc != RC_OK) {
    reportError(l, rc);
    return rc;
  }

  // 2. The full test against the archive copy group's destination.
  const uint64_t size = carriesData(type) ? fioGetObjectSize(attrib) : 0;
  const psArchiveCG* acg = attrib->mcEntry != nullptr ? attrib->mcEntry->archiveCG : nullptr;
  // A missing archive copy group is not rejected until the item exists; the empty string just
  // gives the comparison a valid pointer.
  const qsChar* destination = acg != nullptr && acg->destination != nullptr ? acg->destination : u"";
  if (const int rc = queueWhenFull(l, size, spec, destination); rc != RC_OK) {
    tlAbort(l);
    reportError(l, rc);
    return rc;
  }

  // 3. The item with its description and the server's information.
  TBTxn* item = nullptr;
  // The item takes the slot at the current count. Its size travels as two 32-bit halves: 5 GiB,
  // 0x140000000, becomes high 1 and low 0x40000000.
  int rc = InitializeTxnItem(l->items, l->txnListCount, l->memPool, type, spec, attrib, serverInfo,
                             infoSize, 0, 0, 0, 0, archDescription,
                             static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(size),
                             l->compression, &item);
  if (rc != RC_OK) {
    tlAbort(l);
    reportError(l, RC_NO_MEMORY);
    return RC_NO_MEMORY;
  }
  KeyRingObj* ring = nullptr;
  rc = FulfillKeyPasswordNeeds(l->sess, &ring, spec, l, attrib, item);
  if (ring != nullptr) keyDeleteKeyRingObj(ring);
  const uint32_t bound = attrib->attrFlags & 7u;
  const bool hasGroup = acg != nullptr || attrib->cgNum != 0;
  // A failure from the key step keeps its own code; otherwise a missing binding takes precedence
  // over a missing copy group. All three reach the callback in the same way.
  if (rc == RC_OK && (bound == 0 || !hasGroup)) rc = bound == 0 ? RC_NOT_BOUND : RC_NO_ARCHIVE_CG;
  if (rc != RC_OK) {
    item->rc = rc;
    const int answer = report(l, BA_CB_OBJECT_FAILED, item);
    if (answer == RC_GO_ON) return RC_OK;  // skipped; the slot is reused
    tlAbort(l);
    TRACE(TR_TXN, "tlInsertArchive(): the list is thrown away, rc %d.\n", answer);
    trNlPrintf(__FILE__, __LINE__, MSG_TL_ARCHIVE_DROPPED, answer);
    return answer;
  }
  // From here on the item belongs to the list; until now a skip left no trace in the totals.
  ++l->txnListCount;
  l->byteTotal += size;
  if (spec->bForceRename != 0) ++l->renameCount;
  // The first object with data sets the class and copy group numbers for the list; empty objects
  // and directories leave them open.
  if (l->mcSet == 0 && size != 0) {
    l->mcNum = static_cast<int32_t>(attrib->mcNum);
    l->cgNum = static_cast<int32_t>(attrib->cgNum);
    l->mcArchive = 1;
    l->mcSet = 1;
  }
  // The copy comes from the list's pool, and later data objects are compared with it in
  // queueWhenFull.
  if (size != 0 && l->destination == nullptr) {
    l->destination = mpStrDup(l->memPool, destination);
    if (l->destination == nullptr) {
      reportError(l, RC_NO_MEMORY);
      return RC_NO_MEMORY;
    }
  }
  return RC_OK;
}

int tlInsertUpdate(txnList* l, fileSpec* spec, Attrib* attrib, uint32_t newMgmtClass) {
  if (l == nullptr || spec == nullptr || attrib == nullptr) return RC_INVALID_PARM;
  trNlPrintf(__FILE__, __LINE__, MSG_TL_UPDATE, newMgmtClass);
  int rc = ensureList(l);
  // A rebind sends no data, so size 0 and a null destination leave the destination test out.
  if (rc == RC_OK) rc = queueWhenFull(l, 0, spec, nullptr);
  if (rc != RC_OK) {
    tlAbort(l);
    trNlPrintf(__FILE__, __LINE__, MSG_TL_UPDATE_FAILED, rc);
    reportError(l, rc);
    return rc;
  }
  TBTxn* item = nullptr;
  rc = InitializeTxnItem(l->items, l->txnListCount, l->memPool, TXN_REBIND, spec, attrib, nullptr,
                         0, 0, 0, 0, static_cast<int32_t>(newMgmtClass), nullptr, 0, 0, 0, &item);
  if (rc != RC_OK) {
    tlAbort(l);
    reportError(l, RC_NO_MEMORY);
    return RC_NO_MEMORY;
  }
  ++l->txnListCount;
  if (spec->bForceRename != 0) ++l->renameCount;
  return RC_OK;
}

// Failures are returned without telling the callback. The group is one pair per list, and each
// successful call overwrites it.
int tlQueueObjectId(txnList* l, uint32_t objIdHi, uint32_t objIdLo, uint32_t groupIdHi,
                    uint32_t groupIdLo) {
  if (l == nullptr) return RC_INVALID_PARM;
  if (ensureList(l) != RC_OK) return RC_NO_MEMORY;
  if (l->objIds == nullptr) {
    l->objIds = qsListCreate(nullptr, l->memPool);
    if (l->objIds == nullptr) return RC_NO_MEMORY;
  }
  // The id lives in the list's pool and joins both halves: high 1 and low 2 give 0x100000002.
  auto* id = static_cast<uint64_t*>(mpAlloc(l->memPool, sizeof(uint64_t)));
  if (id == nullptr) return RC_NO_MEMORY;
  *id = (uint64_t{objIdHi} << 32) | objIdLo;
  if (l->objIds->addLast(l->objIds, id) == nullptr) return RC_NO_MEMORY;
  l->objIdGroupHi = groupIdHi;
  l->objIdGroupLo = groupIdLo;
  return RC_OK;
}

int tlRemoveDirEntries(txnList* l) {
  if (l == nullptr || l->items == nullptr) return RC_OK;
  TRACE(TR_TXN, "tlRemoveDirEntries(): enter with %d items\n", l->txnListCount);
  // Only the counted items: a node past the count is a skipped object's spare.
  qsListNode* n = l->items->getNext(l->items, nullptr);
  for (int32_t i = 0; n != nullptr && i < l->txnListCount;) {
    // The successor is fetched first, because n may be removed below.
    qsListNode* next = l->items->getNext(l->items, n);
    auto* item = static_cast<TBTxn*>(l->items->getData(l->items, n));
    if ((item->attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR) {
      TRACEW(TR_TXN, u"tlRemoveDirEntries(): found directory entry '%s'\n",
             fmGetFullName(item->objName));
      report(l, BA_CB_REMOVED, item);
      l->items->remove(l->items, n);
      // The count shrinks while i stays, so the bound still ends at the last counted item: for
      // directory, file, directory the count goes 3, 2, 1 and i ends at 1.
      --l->txnListCount;
    } else {
      ++i;
    }
    n = next;
  }
  TRACE(TR_TXN, "tlRemoveDirEntries(): exit with %d items\n", l->txnListCount);
  return RC_OK;
}
