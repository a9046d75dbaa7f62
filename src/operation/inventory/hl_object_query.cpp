// The single-object queries: the newest directory, the newest version of
// any object, a group's member, from the server or the preloaded list.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/crc32.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib_query.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/file_spec_names.h"
#include "operation/inventory/hl_query.h"
#include "session/core/func_map.h"
#include "session/verbs/cu_archive_verbs.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_txn.h"

namespace {

// The names and records of one answer, and what the query keeps.
struct Answer {
  // One Answer serves a whole reading loop and its buffers are reused for each reply, so names or
  // records that must outlive the next read have to be copied out first.
  std::vector<qsChar> hl = std::vector<qsChar>(CU_QRY_HL_CHARS);
  std::vector<qsChar> ll = std::vector<qsChar>(CU_QRY_LL_CHARS);
  Attrib attrib{};
  ServerAttrib info{};
  uint32_t fsID = 0;
};

// Leaves a null pointer and a zero count, so calling it again does nothing. The loops rely on
// this: nextAnswer frees before each read and they free once more after the last.
void freeGroups(ServerAttrib* info) {
  if (info->groups != nullptr) MEM_FREE(info->groups);
  info->groups = nullptr;
  info->groupCount = 0;
}

// True when a's insertion date is later than b's (the 7 bytes in order).
bool newer(const ServerAttrib& a, const ServerAttrib& b) {
  // The first differing byte decides, compared as unsigned: 2,1 ranks above 1,9. Equal dates give
  // false, so an answer already kept is not replaced by another of the same date.
  return std::memcmp(a.insDate, b.insDate, sizeof a.insDate) > 0;
}

// With a zero count the array is not touched, so a null groups pointer is fine here.
bool inGroup(const ServerAttrib& info, uint64_t groupId) {
  for (uint16_t i = 0; i < info.groupCount; ++i)
    if (info.groups[i].id == groupId) return true;
  return false;
}

// Reads the next answer of a backup or archive query.
int nextAnswer(Sess* sess, bool archive, const cuNameSpec& view, int wantGroups, Answer* a) {
  // Has to come before the memset of info, which would wipe the only pointer to the previous
  // answer's group array and leak it.
  freeGroups(&a->info);
  std::memset(&a->attrib, 0, sizeof a->attrib);
  std::memset(&a->info, 0, sizeof a->info);
  if (archive)
    return fioGetArchQryResp(sess, &a->fsID, a->hl.data(), a->ll.data(), &a->attrib, &a->info,
                            nullptr, view.groupFlag, nullptr);
  // Only the backup reader is told wantGroups; the archive call above does not pass it on.
  return fioGetBackQryResp(sess, &a->fsID, a->hl.data(), a->ll.data(), &a->attrib, nullptr,
                          &a->info, view.groupFlag, nullptr, nullptr, wantGroups, nullptr, nullptr,
                          nullptr);
}

// The newest answer of a query sent; names set from every answer. The
// hook sees each answer before the comparison. A list that ends without
// an answer the readers took (every reply passed over) found nothing.
template <typename Hook>
int keepNewest(Sess* sess, bool archive, fileSpec* spec, const cuNameSpec& view, int wantGroups,
               Attrib* attrib, ServerAttrib* objInfo, Hook hook) {
  Answer a;
  // Starts zeroed, so a query without answers hands the caller zeroed records and not leftovers.
  ServerAttrib kept{};
  Attrib keptAttrib{};
  int rc;
  bool any = false;
  while ((rc = nextAnswer(sess, archive, view, wantGroups, &a)) == RC_OK) {
    // The hook runs while a.info.groups still belongs to this answer; the next read frees the
    // array, so a hook must not keep the pointer.
    hook(a);
    // The first answer is kept whatever its date (one of a zero date too).
    if (!any || newer(a.info, kept)) {
      kept = a.info;
      // The struct copy shares its group array with a.info, which the next read frees. Clearing
      // the copy prevents a dangling pointer in the caller's record.
      kept.groups = nullptr;
      kept.groupCount = 0;
      keptAttrib = a.attrib;
    }
    any = true;
    fmSetHl(spec, a.hl.data());
    fmSetLl(spec, a.ll.data());
  }
  // Releases a group array that the read ending the loop may have left; earlier ones were freed by
  // nextAnswer.
  freeGroups(&a.info);
  if (attrib != nullptr) *attrib = keptAttrib;
  if (objInfo != nullptr) *objInfo = kept;
  // An end of list after at least one answer stays RC_FINISHED here, and the callers turn it into
  // RC_OK with endCode. Three answers and then the end give 121, later 0; the end with no answer
  // gives 2 at once.
  return rc == RC_FINISHED && !any ? RC_NOT_FOUND : rc;
}

int endCode(int rc) { return rc == RC_FINISHED ? RC_OK : rc; }

}  // namespace

// The key covers the joined name, so where it is split does not matter: "/a" with "/b/c" and
// "/a/b" with "/c" share one key. A null part counts as empty, and an empty name has key 0.
uint32_t hlServerListKey(const qsChar* hl, const qsChar* ll) {
  std::u16string full = std::u16string(hl != nullptr ? hl : u"") + (ll != nullptr ? ll : u"");
  const std::string mb = cuMbText(full.c_str());
  uint32_t crc = 0;
  if (!mb.empty()) crc32Update(mb.data(), static_cast<int64_t>(mb.size()), &crc);
  return crc;
}

int hlQryOneObject(Sess* sess, int kind, fileSpec* spec, uint8_t objState, const qsChar* node,
                   const qsChar* owner, uint8_t ordering, Attrib* attrib, ServerAttrib* objInfo,
                   const qsChar* description, const hlGroupMap* groupMap, int mode,
                   uint64_t expectedId) {
  bool foundNothing = false;
  // Group mode begins as "nothing found" and needs one matching answer to clear it; identity mode
  // begins as found and one foreign id sets it. The caller's objState is overridden in group mode.
  if (mode == HL_MODE_GROUP) {
    foundNothing = true;
    objState = HL_STATE_ANY;
  }
  cuNameSpec view;
  fmGetNameSpec(spec, &view);
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) return rc;
  const bool archive = kind == HL_KIND_ARCHIVE;
  // Both date ranges run from the zero date to the maximum, so dates exclude nothing. objState
  // plays no part in an archive query.
  if (archive) {
    qsDate lo, hi;
    qsDateSetZero(&lo);
    qsDateSetMax(&hi);
    rc = cuArchQry(sess, node, &view, HL_OBJ_DIRECTORY, 0, 0, owner, ordering, &lo, &hi, &lo, &hi,
                   description);
  } else {
    rc = cuBackQry(sess, node, &view, HL_OBJ_DIRECTORY, 0, 0, owner, objState, ordering, nullptr,
                   0);
  }
  // Up to here attrib and objInfo are untouched; from keepNewest on they are written whatever the
  // result.
  if (rc != RC_OK) return rc;
  // The group the map gives for the name, looked up once.
  uint64_t groupId = 0;
  bool mapped = false;
  bool groupMatch = false;
  // Must happen before the answers are read, because keepNewest overwrites the spec's hl and ll
  // with each answer's names and the map would then be asked about another name. Without a map or
  // a mapped name, group mode ends in RC_NOT_FOUND.
  if (mode == HL_MODE_GROUP && groupMap != nullptr && groupMap->find != nullptr) {
    qsChar* full = fmGetFullName(spec);
    mapped = full != nullptr && groupMap->find(groupMap->context, full, &groupId) == 1;
  }
  rc = keepNewest(sess, archive, spec, view, mode == HL_MODE_GROUP ? 1 : 0, attrib, objInfo,
                  [&](const Answer& a) {
                    if (mode == HL_MODE_IDENTITY && a.info.objId != expectedId) foundNothing = true;
                    // One member is enough: later answers outside the group do not take the match
                    // back.
                    if (mode == HL_MODE_GROUP && mapped && inGroup(a.info, groupId)) {
                      groupMatch = true;
                      foundNothing = false;
                    }
                  });
  // Both outcomes are decided by the hook and come before the reader's code. The records then hold
  // the newest answer of all, which need not be the one that matched the group.
  if (foundNothing) return RC_NOT_FOUND;
  if (groupMatch) return RC_GROUP_MATCH;
  return endCode(rc);
}

// Asks for objects of any type and leaves the choice to keepNewest; no groups are requested and
// the hook is empty, since only the date counts.
int hlQryNewestVersion(Sess* sess, fileSpec* spec, uint8_t objState, const qsChar* node,
                       const qsChar* owner, uint8_t ordering, Attrib* attrib,
                       ServerAttrib* objInfo) {
  cuNameSpec view;
  fmGetNameSpec(spec, &view);
  int rc = cuBeginTxn(sess);
  if (rc == RC_OK)
    rc = cuBackQry(sess, node, &view, HL_OBJ_ANY, 0, 0, owner, objState, ordering, nullptr, 0);
  if (rc != RC_OK) return rc;
  return endCode(keepNewest(sess, false, spec, view, 0, attrib, objInfo, [](const Answer&) {}));
}

int hlQryGroupMember(Sess* sess, fileSpec* spec, const qsChar* node, const qsChar* owner,
                     uint32_t groupIdLow, uint32_t groupIdHigh, Attrib* attrib,
                     ServerAttrib* objInfo) {
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 2 give 4294967298.
  const uint64_t groupId = (uint64_t{groupIdHigh} << 32) | groupIdLow;
  cuNameSpec view;
  fmGetNameSpec(spec, &view);
  int rc = cuBeginTxn(sess);
  if (rc == RC_OK)
    rc = cuBackQry(sess, node, &view, HL_OBJ_ANY, 0, 0, owner, HL_STATE_ACTIVE, 1, nullptr, 0);
  if (rc != RC_OK) return rc;
  Answer a;
  bool matched = false;
  bool first = true;
  while ((rc = nextAnswer(sess, false, view, 1, &a)) == RC_OK) {
    first = false;
    // After a match the loop goes on without taking anything more, so that the answers are read to
    // their end; the first member found is the one returned.
    if (matched || !inGroup(a.info, groupId)) continue;
    matched = true;
    if (attrib != nullptr) *attrib = a.attrib;
    if (objInfo != nullptr) {
      *objInfo = a.info;
      // The array stays owned by the loop's Answer and is freed by the next read, so the caller
      // gets none.
      objInfo->groups = nullptr;
      objInfo->groupCount = 0;
    }
    fmSetHl(spec, a.hl.data());
    fmSetLl(spec, a.ll.data());
  }
  freeGroups(&a.info);
  if (first && (rc == RC_NOT_FOUND || rc == RC_FINISHED)) return RC_NOT_FOUND;
  // Without a match either end code means "not found". Any other code is returned as it is, even
  // when a member was already copied out.
  if (!matched && (rc == RC_FINISHED || rc == RC_NOT_FOUND)) return RC_NOT_FOUND;
  return endCode(rc);
}

// Finds the entries under the name's key, settles on one and searches that entry's own groups
// vector for the id; the groups inside its objInfo are not consulted.
int hlFindOneGroupObjInServerList(const qsChar* hl, const qsChar* ll, uint32_t groupIdLow,
                                  uint32_t groupIdHigh, Attrib* attrib, ServerAttrib* objInfo,
                                  const hlServerList* list) {
  static const char kFn[] = "hlFindOneGroupObjInServerList";
  const qsChar* h = hl != nullptr ? hl : u"";
  const qsChar* l = ll != nullptr ? ll : u"";
  const std::u16string full = std::u16string(h) + l;
  TRACEW(TR_RESTORE, u"%hs(): Looking for %s%s\n", kFn, h, l);
  const uint32_t key = hlServerListKey(h, l);
  TRACEW(TR_RESTORE, u"%hs(): Looking for this fullName=%s, checkSum=%u\n", kFn, full.c_str(), key);
  if (list == nullptr) return RC_NOT_FOUND;
  auto range = list->equal_range(key);
  // equal_range gives two equal iterators when no entry has the key.
  if (range.first == range.second) {
    TRACEW(TR_RESTORE, u"%hs(): NOT found in the server table %s\n", kFn, full.c_str());
    return RC_NOT_FOUND;
  }
  const hlServerListEntry* taken = nullptr;
  if (std::next(range.first) == range.second) {
    TRACEW(TR_RESTORE, u"%hs(): Found in the server table %s\n", kFn, full.c_str());
    taken = &range.first->second;
  } else {
    // Several entries can share a key, through another split of the same name or an equal
    // checksum, so both parts are compared separately and the first equal entry ends the scan.
    for (auto it = range.first; it != range.second; ++it) {
      taken = &it->second;
      if (it->second.hl == h && it->second.ll == l) {
        TRACE(TR_RESTORE, "%s(): Found in the bucket <0S>\n", kFn);
        break;
      }
      TRACE(TR_RESTORE, "%s(): Not found in the bucket, next...\n", kFn);
    }
  }
  const uint64_t groupId = (uint64_t{groupIdHigh} << 32) | groupIdLow;
  bool found = false;
  for (const GroupEntry& g : taken->groups) {
    if (g.id != groupId) continue;
    TRACE(TR_RESTORE, "%s(): ExistingGroupId: %lu  vs  from list: %lu\n", kFn,
          static_cast<unsigned long>(groupId), static_cast<unsigned long>(g.id));
    TRACEW(TR_RESTORE, u"%hs(): Found from list: %s%s vs %s%s\n", kFn, h, l, taken->hl.c_str(),
           taken->ll.c_str());
    if (attrib != nullptr) *attrib = taken->attrib;
    if (objInfo != nullptr) {
      *objInfo = taken->objInfo;
      // The caller's copy must not point at group data that belongs to the list's entry.
      objInfo->groups = nullptr;
      objInfo->groupCount = 0;
    }
    found = true;
    break;
  }
  TRACE(TR_RESTORE, "%s(): bFound %d, bDone %d\n", kFn, found ? 1 : 0, 1);
  return found ? RC_OK : RC_NOT_FOUND;
}
