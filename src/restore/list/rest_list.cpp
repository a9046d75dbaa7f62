// The restore list: entries from the list pool, names interned in an index
// that grows with the list, and the collection of retrieve batches.
#include "restore/list/rest_list.h"

#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_processing.h"
#include "restore/list/restore_spec.h"
#include "session/core/sess.h"
#include "options/opt_struct.h"
#include "session/verbs/cu_query_resp.h"

// The name index: each distinct file-space and high-level name once, in the
// list pool. Its buckets grow with the list (the set rehashes as it fills),
// so interning stays constant-time at any list size.
struct rpNameIndex {
  // The keys are views of the list pool's copies, so the index is usable only while that pool
  // lives; rpFreeRestList drops both together.
  std::unordered_set<std::u16string_view> names;
};

namespace {

// The pool's block increment in kilobytes.
constexpr int32_t kListPoolKb = 52;

// Null counts as the empty name, so a null result means only that memory ran out. Keys are
// compared exactly: names that differ in case are kept apart.
const qsChar* intern(RestObj* obj, const qsChar* s) {
  if (s == nullptr) s = u"";
  rpNameIndex* index = obj->restList.names;
  const std::u16string_view key(s);
  auto found = index->names.find(key);
  if (found != index->names.end()) return found->data();
  qsChar* copy = mpStrDup(obj->listPool, s);
  if (copy == nullptr) return nullptr;
  try {
    // The key has to view the pool copy, because s belongs to the caller and may be gone by the
    // next lookup.
    index->names.insert(std::u16string_view(copy, key.size()));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return copy;
}

const qsChar* copyName(RestObj* obj, const qsChar* s) { return mpStrDup(obj->listPool, s != nullptr ? s : u""); }

// Low word first: 0x0000000500000007 gives out[0] = 7 and out[1] = 5.
void splitId(uint64_t id, uint32_t out[2]) {
  out[0] = static_cast<uint32_t>(id);
  out[1] = static_cast<uint32_t>(id >> 32);
}

bool tapePromptOn(const RestObj* obj) {
  return obj->sessP != nullptr && obj->sessP->options != nullptr && obj->sessP->options->v.tapeprompt != 0;
}

// MakeRestList: one entry from the arguments, or null when memory runs out.
RestListEntry* makeEntry(RestObj* obj, RestoreSpec* spec, const rpNewEntry* in) {
  auto* e = static_cast<RestListEntry*>(mpAlloc(obj->listPool, sizeof(RestListEntry)));
  if (e == nullptr) return nullptr;
  // Without attributes or object information the entry keeps zeros for its id, order and type, and
  // every entry starts with done, paired, restored and reported at 0.
  std::memset(static_cast<void*>(e), 0, sizeof(RestListEntry));
  const ServerAttrib* info = in->objInfo;
  if (info != nullptr) {
    // For a base entry, info still describes the delta: the base's id is the delta's group id, and
    // it has a restore order of its own.
    if (in->base != 0) {
      splitId(info->groupObjId, e->objId);
      std::memcpy(e->restoreOrder, info->baseRestoreOrder.w, sizeof e->restoreOrder);
      e->base = 1;
    } else {
      splitId(info->objId, e->objId);
      std::memcpy(e->restoreOrder, info->restoreOrder.w, sizeof e->restoreOrder);
      e->active = info->objState == 1 ? 1 : 0;
    }
    e->objType = info->objType;
    // baseObjId is the same group id that a base entry takes as objId, which is how
    // rpPairDeltaBases matches the two. A base entry made from a delta's information gets delta =
    // 1 as well, so delta alone does not tell them apart.
    if (info->objType == RL_OBJTYPE_DELTA || info->objType == RL_OBJTYPE_BASE) {
      e->delta = 1;
      splitId(info->groupObjId, e->baseObjId);
    }
  }
  if (in->attrib != nullptr) e->attrib = *in->attrib;
  e->waitForMounts = tapePromptOn(obj) ? 0 : 1;
  e->fsID = in->fsID;
  e->connection = in->connection;
  e->nameType = in->nameType;
  e->fsKind = in->fsKind;
  e->caseSensitive = in->caseSensitive;
  e->spec = spec;
  e->hasDest = spec != nullptr && spec->destSpec != nullptr ? 1 : 0;
  e->fs = intern(obj, in->fs);
  e->hl = intern(obj, in->hl);
  e->ll = copyName(obj, in->ll);
  // Without a destination the source pointers are shared, so the source names must be set first; a
  // null among them is caught by the one test below.
  e->destFs = in->destFs != nullptr ? intern(obj, in->destFs) : e->fs;
  e->destHl = in->destHl != nullptr ? intern(obj, in->destHl) : e->hl;
  e->destLl = in->destLl != nullptr ? copyName(obj, in->destLl) : e->ll;
  // Nothing is released here: the entry and its names are pool memory, and rpAddEntry frees the
  // whole list on null.
  if (e->fs == nullptr || e->hl == nullptr || e->ll == nullptr || e->destFs == nullptr ||
      e->destHl == nullptr || e->destLl == nullptr)
    return nullptr;
  TRACEW(TR_RESTORE, u"MakeRestList: added entry for '%s' '%s' '%s'\n", e->destFs, e->destHl, e->destLl);
  return e;
}

int growList(RestList* list, uint32_t to) {
  auto* grown = static_cast<RestListEntry**>(MEM_REALLOC(list->entries, sizeof(RestListEntry*) * to));
  if (grown == nullptr) return RC_NO_MEMORY;
  list->entries = grown;
  list->capacity = to;
  return RC_OK;
}

int startList(RestObj* obj) {
  RestList* list = &obj->restList;
  // Each part is made only when absent, so this can run on every add and also starts afresh after
  // rpFreeRestList. A pool handle of -1 means no pool.
  if (obj->listPool == -1) obj->listPool = MP_CREATE(kListPoolKb);
  if (obj->listPool == -1) return RC_NO_MEMORY;
  if (list->names == nullptr) list->names = new (std::nothrow) rpNameIndex();
  if (list->names == nullptr) return RC_NO_MEMORY;
  if (list->entries == nullptr && growList(list, RL_GROW_ENTRIES) != RC_OK) return RC_NO_MEMORY;
  return RC_OK;
}

}  // namespace

int rpFreeRestList(RestObj* obj) {
  RestList* list = &obj->restList;
  if (list->busy != 0) return RC_REST_LIST_BUSY;
  // The pointer array is released by itself; the entries and names go with the pool, so entry
  // pointers kept elsewhere are dead afterwards.
  if (list->entries != nullptr) MEM_FREE(list->entries);
  list->entries = nullptr;
  delete list->names;
  list->names = nullptr;
  if (obj->listPool != -1) MP_DESTROY(obj->listPool);
  obj->listPool = -1;
  list->count = 0;
  list->capacity = 0;
  return RC_OK;
}

int rpAddEntry(RestObj* obj, RestoreSpec* spec, const rpNewEntry* entry) {
  RestList* list = &obj->restList;
  if (list->busy != 0) return RC_SYSTEM_ERROR;
  int rc = startList(obj);
  // Reserved slots bring growth forward: at capacity 1024 with 24 reserved, the list grows when
  // count is 1000, not 1024.
  if (rc == RC_OK && list->reserved + list->count >= list->capacity)
    rc = growList(list, list->capacity + RL_GROW_ENTRIES);
  RestListEntry* e = rc == RC_OK ? makeEntry(obj, spec, entry) : nullptr;
  if (e == nullptr) {
    // One failed add drops the earlier entries too, so no partial list is left to restore from.
    rpFreeRestList(obj);
    return RC_NO_MEMORY;
  }
  list->entries[list->count++] = e;
  return RC_OK;
}

RestListEntry** rpRestListEntries(RestObj* obj) { return obj->restList.count == 0 ? nullptr : obj->restList.entries; }

void rpCollectBatch(RestList* list, int mode, const rpBatchLimits* limits, uint32_t start,
                    RestListEntry** members, rpBatch* out) {
  std::memset(out, 0, sizeof *out);
  out->members = members;
  const uint32_t groupLimit = limits->groupLimit == 0 ? 1 : limits->groupLimit;
  uint64_t bytes = 0;
  uint32_t i = start;
  for (; i < list->count; ++i) {
    RestListEntry* e = list->entries[i];
    if (e->done != 0) continue;
    // With members already collected, i stays on this entry, so the next call starts on it with an
    // empty batch and takes it alone.
    if ((mode == 0 || mode == 1) && rpAloneType(e)) {
      if (out->count == 0) {
        members[out->count++] = e;
        out->first = i;
        ++i;
      } else {
        out->aloneNext = 1;
      }
      break;
    }
    // An excluded entry also closes a batch that has members; next then points past it.
    if (limits->restoreStatements != 0 && (e->attrib.attrFlags & 7) == 0) {
      e->done = 1;
      if (out->count != 0) {
        ++i;
        break;
      }
      continue;
    }
    // Limits apply only from the second member on, so an entry larger than the byte limit still
    // goes out by itself. With a limit of 100 and sizes 60, 50 and 30, the first batch is 60 (110
    // is too much) and the next is 50 and 30.
    if (out->count != 0) {
      const uint64_t summed = bytes + e->attrib.fileSize;
      if ((limits->byteLimit != 0 && summed > limits->byteLimit) || summed > 0xFFFFFFFFull ||
          out->count >= RL_MAX_BATCH_IDS || out->count >= groupLimit ||
          (mode == 2 && limits->allVersions == 0))
        break;
    }
    // The batch can hold earlier members or none at all, so a caller must look at notRestorable
    // before taking count 0 as the end of the list.
    if (e->attrib.type == 0xFFFF) {
      e->done = 1;
      out->notRestorable = 1;
      out->refused = e;
      ++i;
      break;
    }
    if (out->count == 0) out->first = i;
    members[out->count++] = e;
    bytes += e->attrib.fileSize;
  }
  out->next = i;
}

int rpAddToRestList(RestObj* obj, RestoreSpec* spec, const qsChar* ll) {
  rpNewEntry e{};
  e.ll = ll;
  return rpAddEntry(obj, spec, &e);
}

int rpRestListCount(RestObj* obj) { return obj == nullptr ? 0 : static_cast<int>(obj->restList.count); }
