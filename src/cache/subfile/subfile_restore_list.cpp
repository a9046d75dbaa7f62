// The subfile restore list: items, lookups, marks and the end-of-request
// clean-up (see subfile_restore_list.h). The paths, the rebuild and the
// placement are in subfile_restore_paths.cpp.
#include "cache/subfile/subfile_restore_list.h"

#include <cstring>
#include <mutex>

#include "cache/subfile/subfile_restore_lock.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/ops/ps_file_helpers.h"
#include "host/utf.h"
#include "platform/pk_thread.h"

namespace {

using dclist::ListLock;
using dclist::usable;
using dclist::utf8;

// Tracks the delta and base pairs a restore request waits for, records which component has
// arrived, and finally removes what unfinished pairs left on disk. new_dcListObj builds the object
// and its function table; items are then added, found by object id and marked received. cleanUp
// must run before destroyMemPool, because it walks the items that the pool holds. Item pointers
// returned by lookups die with that pool. Adds and lookups run under ListLock, but the returned
// items are used after it is released.
constexpr int32_t kPoolKb = 4;

uint64_t idOf(uint32_t low, uint32_t high) { return (uint64_t{high} << 32) | low; }

int ensurePool(dcListObj* obj) {
  // A pool of -1 means none. destroyMemPool leaves that value, so the next add creates a fresh
  // pool and the object can serve another request.
  if (obj->pool != -1) return 0;
  obj->pool = mpCreate(kPoolKb, __FILE__, __LINE__);
  return obj->pool == -1 ? RC_NO_MEMORY : 0;
}

dcListItem* newItem(dcListObj* obj) {
  if (ensurePool(obj) != 0) return nullptr;
  auto* item = static_cast<dcListItem*>(mpAlloc(obj->pool, sizeof(dcListItem)));
  // Clears the flags and nulls the paths; removeIfSet and the clean-up tests rely on this for
  // items that were never filled further.
  if (item != nullptr) std::memset(item, 0, sizeof *item);
  return item;
}

bool incomplete(const dcListItem* i) {
  // The sum is 1 when exactly one component came, which works because setListItemReceived stores 0
  // or 1. A pair with both or neither is not counted.
  return !i->ignore && !i->done && !i->skipped && !i->replaceDeclined &&
         !i->finalPathInaccessible && (i->deltaReceived + i->baseReceived == 1);
}

void removeIfSet(const qsChar* path) {
  if (path != nullptr) psFileRemove(path, nullptr);
}

// What a pair left behind at the end of a request.
void deleteListItem(dcListItem* item) {
  // Finished and ignored pairs keep their files.
  if (item->done || item->ignore) return;
  if (item->baseReceived) {
    removeIfSet(item->rebuildPath);
    removeIfSet(item->basePath);
  }
  if (item->deltaReceived) removeIfSet(item->deltaPath);
  // Comes after the removals on purpose of order: a skipped or declined pair still loses its
  // leftover files, but is not logged as unrestored.
  if (item->skipped || item->replaceDeclined || item->finalPathInaccessible) return;
  if (!item->deltaReceived && !item->baseReceived) return;
  TRLOG(TR_DELTA, "deleteListItem: File '%s' was not restored\n", utf8(item->finalPath).c_str());
  if (item->deltaReceived && item->baseReceived) {
    TRLOG(TR_DELTA,
          "deleteListItem: Both base and delta components were received, but were not "
          "reconstructed properly.\n");
  } else if (item->deltaReceived) {
    TRLOG(TR_DELTA, "deleteListItem: Delta component was received, but not base file.\n");
  } else {
    TRLOG(TR_DELTA, "deleteListItem: Base component was received, but not delta file.\n");
  }
}

// The path up to its last backslash (the "~qlntemp" parent).
std::u16string parentOf(const qsChar* path) {
  std::u16string p = path;
  const size_t cut = p.find_last_of(u'\\');
  // A path without a backslash gives an empty string, which cleanUp takes as no parent to remove.
  return cut == std::u16string::npos ? std::u16string() : p.substr(0, cut);
}

}  // namespace

dcListObj* new_dcListObj() {
  auto* obj = static_cast<dcListObj*>(MEM_ALLOC(sizeof(dcListObj)));
  if (obj == nullptr) return nullptr;
  std::memset(obj, 0, sizeof *obj);
  obj->pool = mpCreate(kPoolKb, __FILE__, __LINE__);
  // Each step runs only if the one before succeeded and otherwise passes null on, so the single
  // test of mutex below covers the pool and both lists too. A failed pool stays -1, which keeps
  // delete_dcListObj from destroying it.
  obj->itemList = obj->pool == -1 ? nullptr : qsListCreate(nullptr, 0);
  obj->dirList = obj->itemList == nullptr ? nullptr : qsListCreate(nullptr, 0);
  obj->mutex = obj->dirList == nullptr ? nullptr : pkCreateMutex();
  if (obj->mutex == nullptr) {
    delete_dcListObj(obj);
    return nullptr;
  }
  // The table is filled once every resource exists, so callers can reach the operations and the
  // comparison functions through the object.
  obj->addListItem = addListItem;
  obj->addListItemNQR = addListItemNQR;
  obj->findListItem = findListItem;
  obj->findListItemByBase = findListItemByBase;
  obj->setListItemIgnore = setListItemIgnore;
  obj->calculatePath = calculatePath;
  obj->setListItemReceived = setListItemReceived;
  obj->cleanUp = cleanUp;
  obj->destroyMemPool = destroyMemPool;
  obj->reconstructDeltaBase = reconstructDeltaBase;
  obj->reconstructVarnikDeltaBase = reconstructVarnikDeltaBase;
  obj->renameToFinalLocation = renameToFinalLocation;
  obj->setListObjReconDir = setListObjReconDir;
  obj->setListObjDestination = setListObjDestination;
  obj->compareDeltaId = compareDeltaId;
  obj->compareBaseId = compareBaseId;
  obj->comparePending = comparePending;
  obj->compareReconDir = compareReconDir;
  obj->compareRestoreOrder = compareRestoreOrder;
  TRACE(TR_DELTA, "new_dcListObj: New dcListObj_t created\n");
  return obj;
}

void delete_dcListObj(dcListObj* obj) {
  if (obj != nullptr) {
    // The lists go before the pool, since their nodes point at items allocated in it.
    qsListDestroy(obj->itemList);
    qsListDestroy(obj->dirList);
    if (obj->mutex != nullptr) pkDestroyMutex(obj->mutex);
    if (obj->pool != -1) mpDestroy(obj->pool, __FILE__, __LINE__);
    obj->pool = -1;
    MEM_FREE(obj);
  }
  TRACE(TR_DELTA, "delete_dcListObj: dcListObj_t deleted\n");
}

int addListItem(dcListObj* obj, const dcRestoreEntry* entry, const Attrib* attrib,
                uint32_t residentRestore, uint32_t hsmStubPair) {
  // Bad arguments give the same code as a failed allocation, so the caller cannot tell them apart.
  if (!usable(obj) || entry == nullptr || attrib == nullptr) return RC_NO_MEMORY;
  dcListItem* item = newItem(obj);
  if (item == nullptr) return RC_NO_MEMORY;
  item->deltaId = entry->objectId;
  item->baseId = entry->baseObjectId;
  std::memcpy(item->baseRestoreOrder, entry->baseRestoreOrder, sizeof item->baseRestoreOrder);
  item->encrypted = fioIsEncrypted(attrib) ? 1 : 0;
  item->residentRestore = residentRestore ? 1 : 0;
  item->hsmStubPair = hsmStubPair ? 1 : 0;
  ListLock lock(obj, "addListItem");
  // If the append fails, the item is not freed singly; its memory stays in the pool until the pool
  // is destroyed.
  return obj->itemList->addLast(obj->itemList, item) != nullptr ? 0 : RC_NO_MEMORY;
}

// Adds an item of which only the base id is known: the delta id stays 0 and the other fields stay
// zero for the caller to fill. Null means that nothing was added.
dcListItem* addListItemNQR(dcListObj* obj, uint32_t baseIdLow, uint32_t baseIdHigh) {
  if (!usable(obj)) return nullptr;
  dcListItem* item = newItem(obj);
  if (item == nullptr) return nullptr;
  item->baseId = idOf(baseIdLow, baseIdHigh);
  ListLock lock(obj, "addListItemNQR");
  if (obj->itemList->addFirst(obj->itemList, item) == nullptr) return nullptr;
  // The lock is still held, so the head is the node just added.
  return static_cast<dcListItem*>(obj->itemList->head->data);
}

// Returns 0 for a match, as the list's find expects. Finished items do not match, so
// setListItemIgnore cannot change them.
int compareDeltaId(const void* item, const void* id) {
  const auto* i = static_cast<const dcListItem*>(item);
  return !i->done && i->deltaId == *static_cast<const uint64_t*>(id) ? 0 : 1;
}

// Skips ignored items but, unlike compareDeltaId, still matches finished ones.
int compareBaseId(const void* item, const void* id) {
  const auto* i = static_cast<const dcListItem*>(item);
  return !i->ignore && i->baseId == *static_cast<const uint64_t*>(id) ? 0 : 1;
}

// Matches an id only while that component is awaited. If two pairs share base 7, the first stops
// matching 7 once its base is marked received, and the second can then be found for the next
// arrival.
int comparePending(const void* item, const void* id) {
  const auto* i = static_cast<const dcListItem*>(item);
  const uint64_t v = *static_cast<const uint64_t*>(id);
  if (i->ignore || i->done) return 1;
  if (i->baseId == v && !i->baseReceived) return 0;
  if (i->deltaId == v && !i->deltaReceived) return 0;
  return 1;
}

int compareReconDir(const void* entry, const void* path) {
  const int c = StrCmp(static_cast<const dcReconDirEntry*>(entry)->path,
                       static_cast<const qsChar*>(path));
  // Anything but 0 means different; "less" is 2 rather than a negative number, so the sign must
  // not be used for ordering.
  return c == 0 ? 0 : c > 0 ? 1 : 2;
}

int compareRestoreOrder(const void* a, const void* b, void*) {
  const auto* x = static_cast<const dcListItem*>(a);
  const auto* y = static_cast<const dcListItem*>(b);
  // The first differing element decides, the lowest index weighing most: 1,9,0,0,0 sorts before
  // 2,0,0,0,0. Comparing instead of subtracting avoids wrap-around.
  for (int k = 0; k < 5; ++k) {
    if (x->baseRestoreOrder[k] != y->baseRestoreOrder[k])
      return x->baseRestoreOrder[k] > y->baseRestoreOrder[k] ? 1 : -1;
  }
  return 0;
}

dcListItem* findListItem(dcListObj* obj, uint32_t idLow, uint32_t idHigh, int* which) {
  // Set before any return, so the caller reads a defined value even when nothing is found.
  if (which != nullptr) *which = DC_WHICH_NONE;
  if (!usable(obj)) return nullptr;
  const uint64_t id = idOf(idLow, idHigh);
  ListLock lock(obj, "findListItem");
  qsListNode* n = obj->itemList->find(obj->itemList, &id, comparePending);
  if (n == nullptr) return nullptr;
  auto* item = static_cast<dcListItem*>(n->data);
  // The base test comes first: an id that is still awaited as the base is
  // the base, whatever the delta's id.
  const bool base = item->baseId == id && !item->baseReceived;
  if (which != nullptr) *which = base ? DC_WHICH_BASE : DC_WHICH_DELTA;
  return item;
}

dcListItem* findListItemByBase(dcListObj* obj, const uint64_t* baseId) {
  if (!usable(obj) || baseId == nullptr) return nullptr;
  ListLock lock(obj, "findListItemByBase");
  qsListNode* n = obj->itemList->find(obj->itemList, baseId, compareBaseId);
  return n != nullptr ? static_cast<dcListItem*>(n->data) : nullptr;
}

// Returns 1 when an item was changed and 0 when none matched or the object is unusable; this is a
// found flag, not a return code.
int setListItemIgnore(dcListObj* obj, uint32_t deltaIdLow, uint32_t deltaIdHigh, uint32_t value) {
  if (!usable(obj)) return 0;
  const uint64_t id = idOf(deltaIdLow, deltaIdHigh);
  ListLock lock(obj, "setListItemIgnore");
  qsListNode* n = obj->itemList->find(obj->itemList, &id, compareDeltaId);
  if (n == nullptr) return 0;
  static_cast<dcListItem*>(n->data)->ignore = value ? 1 : 0;
  return 1;
}

int setListItemReceived(dcListObj* obj, dcListItem* item, int which, uint32_t value,
                        uint32_t baseMark) {
  if (!usable(obj) || item == nullptr) return RC_NO_MEMORY;
  ListLock lock(obj, "setListItemReceived");
  if (which == DC_WHICH_DELTA) {
    item->deltaReceived = value ? 1 : 0;
  } else if (which == DC_WHICH_BASE) {
    item->baseReceived = value ? 1 : 0;
    item->baseMark = baseMark ? 1 : 0;
  }
  // Recomputed on each call, so withdrawing one component also clears bothReceived. A which other
  // than delta or base changes neither component flag.
  item->bothReceived = item->deltaReceived && item->baseReceived ? 1 : 0;
  return 0;
}

int cleanUp(dcRestoreCtx* ctx, dcListObj* obj) {
  if (ctx == nullptr || !usable(obj) || obj->pool == -1) return RC_NO_MEMORY;
  // With no items the function ends here, before the directory loop.
  if (obj->itemList->isEmpty(obj->itemList)) return 0;
  ListLock lock(obj, "cleanUp");
  for (qsListNode* n = obj->itemList->head; n != nullptr; n = n->next) {
    auto* item = static_cast<dcListItem*>(n->data);
    // The report comes before deleteListItem and runs with the list lock held. Items stay in the
    // list afterwards, until destroyMemPool empties it.
    if (incomplete(item) && ctx->statusCallback != nullptr) {
      ctx->statusCallback(ctx->user, DC_MSG_MISSING_COMPONENT, item->finalPath,
                          RC_DIFF_MISSING_COMPONENT);
    }
    deleteListItem(item);
  }
  // Directories follow the files, so that the pairs' leftovers are gone before their directory is
  // removed.
  for (qsListNode* n = obj->dirList->head; n != nullptr; n = n->next) {
    auto* entry = static_cast<dcReconDirEntry*>(n->data);
    if (entry->removed) continue;
    TRACE(TR_DELTA, "cleanUp: Removing subfile restore directory: %s\n", utf8(entry->path).c_str());
    int rc = psFileRemoveDir(entry->path);
    if (rc == 0) {
      const std::u16string parent = parentOf(entry->path);
      // The parent is tried only once its child is gone. A failure is traced and does not change
      // the function's result.
      if (!parent.empty() && (rc = psFileRemoveDir(parent.c_str())) != 0) {
        TRACE(TR_DELTA, "cleanUp: Couldn't remove subfile restore directory '%s': rc = %d\n",
              host::toUtf8(parent).c_str(), rc);
      }
    } else {
      TRACE(TR_DELTA, "cleanUp: Couldn't remove subfile restore directory '%s': rc = %d\n",
            utf8(entry->path).c_str(), rc);
    }
    // Set after a failed removal as well, so each directory is tried once.
    entry->removed = 1;
  }
  return 0;
}

int destroyMemPool(dcListObj* obj) {
  // A second call finds the pool at -1 and does nothing.
  if (!usable(obj) || obj->pool == -1) return 0;
  ListLock lock(obj, "destroyMemPool");
  // Both lists are emptied before the pool is destroyed, so no node is left pointing at freed
  // items.
  obj->itemList->removeAll(obj->itemList);
  obj->dirList->removeAll(obj->dirList);
  mpDestroy(obj->pool, __FILE__, __LINE__);
  obj->pool = -1;
  // Clears the reconstruction directory and destination, so that the next request does not inherit
  // them.
  obj->reconDir = nullptr;
  obj->reconDirSet = 0;
  obj->destination = nullptr;
  return 0;
}
