// Group transactions of the consumer (group_txn.h).
#include "backup/txn/group_txn.h"

#include <memory>
#include <new>
#include <string>

#include "backup/txn/txn_consumer.h"
#include "backup/txn/txn_list.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block.h"
#include "fileio/attrib/attrib_block_format.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/file_spec_names.h"
#include "fileio/object_source.h"
#include "fileio/ops/ps_file_helpers.h"
#include "host/utf.h"
#include "platform/pk_thread.h"
#include "session/backup_txn.h"
#include "session/core/sess.h"
#include "session/verbs/cu_txn.h"

namespace {

constexpr uint8_t kLeaderObjType = 11;
constexpr int32_t kReportType = 1;

// Joins the two 32-bit halves: high 1 and low 2 give 4294967298. A null spec gives 0, which
// grpOpenServerTxn takes as belonging to no group.
uint64_t groupOf(const fileSpec* s) {
  return s != nullptr ? (uint64_t{s->groupIdHi} << 32) | s->groupIdLo : 0;
}

std::string mb(const qsChar* t) { return t != nullptr ? host::toUtf8(std::u16string(t)) : std::string(); }

// Without a callback the answer is RC_GO_ON, so an unheard failure does not stop the list.
int report(txnConCtx* ctx, int code, void* data) {
  return ctx->callback != nullptr ? ctx->callback(code, data, ctx->userData) : RC_GO_ON;
}

// The member's fileSpec: the one the scanner filled, or one made from the
// entry's full name (the leader's file space, then directory and name at
// its last delimiter) as a copy of the leader's.
fileSpec* memberSpec(int pool, const fileSpec* leader, const fileSpec* filled, const qsChar* name) {
  // A non-empty ll shows that the scanner named the file itself. The result is a copy because the
  // scan loop hands the same filled record to the scanner again.
  if (filled != nullptr && filled->ll != nullptr && filled->ll[0] != 0) return fmMPCopyFileSpec(pool, filled);
  std::u16string full = name;
  const std::u16string fs = leader->fs != nullptr ? leader->fs : u"";
  // The file space is cut off only where a delimiter follows it: with "C:", the name
  // "C:\dir\a.txt" becomes "\dir\a.txt", while "C:a.txt" stays whole. The comparison is
  // case-sensitive.
  if (!fs.empty() && full.size() > fs.size() && full.compare(0, fs.size(), fs) == 0 &&
      (full[fs.size()] == u'\\' || full[fs.size()] == u'/'))
    full.erase(0, fs.size());
  // The delimiter stays with the ll: "\dir\a.txt" splits into "\dir" and "\a.txt". A bare "a.txt"
  // gets an empty hl and the ll "\a.txt".
  const size_t cut = full.find_last_of(u"\\/");
  const std::u16string hl = cut == std::u16string::npos ? u"" : full.substr(0, cut);
  const std::u16string ll = cut == std::u16string::npos ? u"\\" + full : full.substr(cut);
  fileSpec* s = fmMPCopyFileSpec(pool, leader);
  if (s == nullptr || fmSetHl(s, hl.c_str()) != 0 || fmSetLl(s, ll.c_str()) != 0) return nullptr;
  return s;
}

}  // namespace

// Only the items are appended here; txnListCount and numToComplete are left for PFtxnGroupLoop to
// set from *count. After a failure midway, the members already added stay in the list and are
// counted.
int addSystemFileMembers(txnSpec* l, const TBTxn* leader, uint8_t scanType, int32_t* count) {
  if (l == nullptr || l->items == nullptr || leader == nullptr || leader->objName == nullptr || count == nullptr)
    return RC_INVALID_PARM;
  *count = 0;
  void* scan = fioObjScanBegin(scanType);
  if (scan == nullptr) {
    TRACE(TR_TXN, "addSystemFileMembers(): scan %d did not start\n", static_cast<int>(scanType));
    return RC_FILE_NOT_FOUND;
  }
  const int pool = l->memPool;
  // The entry embeds a name of 8193 characters, so it is kept on the heap rather than on the
  // stack.
  auto entry = std::make_unique<sysScanEntry>();
  Attrib found{};
  // The record the scanners that name their files fill: the leader's, its
  // names cleared.
  fileSpec* filled = fmMPCopyFileSpec(pool, leader->objName);
  int rc = filled != nullptr && fmSetHl(filled, u"") == 0 && fmSetLl(filled, u"") == 0 ? RC_OK : RC_NO_MEMORY;
  entry->spec = filled;
  entry->attrib = &found;
  entry->privData = leader->objName->sysObjPrivData;
  // The limit is tested before the scanner is called, so once 255 members are in, no further file
  // is fetched. An answer other than 1 ends the scan without an error.
  while (rc == RC_OK && *count < GRP_SCAN_MAX_MEMBERS && GetNextSystemFile(scan, entry.get(), scanType) == 1) {
    if (entry->name[0] == 0) continue;
    fileSpec* s = memberSpec(pool, leader->objName, filled, entry->name);
    auto* it = s != nullptr ? static_cast<TBTxn*>(mpAlloc(pool, sizeof(TBTxn))) : nullptr;
    if (it == nullptr) {
      rc = RC_NO_MEMORY;
      break;
    }
    *it = *leader;
    // The struct copy above also took the leader's pointers and progress. The assignments from
    // here on give the member its own; fields not named below keep the leader's values.
    it->objName = s;
    it->readAhead = nullptr;  // the leader's data is not the member's
    s->groupIdHi = leader->objName->groupIdHi;
    s->groupIdLo = leader->objName->groupIdLo;
    it->attrib = found;
    // The scan's attributes have just overwritten the whole record, so the class and copy group
    // binding has to be put back from the leader after that copy.
    it->attrib.mcEntry = leader->attrib.mcEntry;
    it->attrib.mcNum = leader->attrib.mcNum;
    it->attrib.cgNum = leader->attrib.cgNum;
    it->state = TXN_ST_PENDING;
    it->rc = RC_OK;
    it->retries = 0;
    it->changeRetries = 0;
    it->bytesSent = it->bytesRead = 0;
    if (l->items->addLast(l->items, it) == nullptr) {
      rc = RC_NO_MEMORY;
      break;
    }
    ++*count;
    // Clearing both records keeps one file's values out of the next. An ll left behind would make
    // memberSpec reuse the old name instead of splitting entry->name.
    found = Attrib{};
    if (filled != nullptr) fmSetLl(filled, u"");
  }
  EndSystemFileScan(scan, scanType);
  TRACE(TR_TXN, "addSystemFileMembers(): scan %d added %d members\n", static_cast<int>(scanType), *count);
  return rc;
}

// Each call is one try of the whole group. The try counter rises only at the end of a try that got
// as far as the scans, so with a limit of 5 the calls that find 0 to 4 tries may send and the one
// that finds 5 fails the group.
int PFtxnGroupLoop(txnConCtx* ctx) {
  txnSpec* l = ctx->current;
  TBTxn* leader = txnItemAt(l, 0);
  if (leader == nullptr) return RC_OK;
  TRACE(TR_TXN, "PFtxnGroupLoop(): TBTxn.retries = %d.\n", leader->retries);
  FuncSpecInfo* fsi = l->fsi;

  // 2. A leader tried too often fails its whole group.
  if (leader->retries >= GRP_LEADER_MAX_RETRIES) {
    int answer = RC_GO_ON;
    // These members are left from the previous try. Those with an error code are reported, but
    // each item found is marked done and taken off numToComplete; the leader follows after the
    // loop.
    for (int32_t i = 1; i < l->txnListCount; ++i) {
      TBTxn* it = txnItemAt(l, i);
      if (it == nullptr) continue;
      if (it->rc != RC_OK) {
        it->fsi = fsi;
        answer = report(ctx, BA_CB_OBJECT_FAILED, it);
        // An abort leaves at once, after the system object's cleanup: the members not yet reached
        // and the leader are neither reported nor marked done.
        if (answer == RC_ABORT_BY_CLIENT) {
          if (fsi != nullptr && fsi->sysObjFileSpec != nullptr)
            (void)psSysObjCleanup(fsi->sysObjFileSpec->systemObjectType, fsi->sysObjFileSpec, 1);
          return RC_ABORT_BY_CLIENT;
        }
      }
      it->state = TXN_ST_DONE;
      --l->numToComplete;
    }
    // The group never went: its leader is reported failed too, so that
    // the request does not end as if it had.
    if (leader->rc == RC_OK || leader->rc == RC_TXN_ABORTED) leader->rc = RC_TXN_TOO_MANY_RETRIES;
    leader->fsi = fsi;
    answer = report(ctx, BA_CB_OBJECT_FAILED, leader);
    // The list keeps the first error it was given; the leader's code is stored only while no other
    // is there.
    if (l->result == 0) l->result = leader->rc;
    leader->state = TXN_ST_DONE;
    --l->numToComplete;
    TRACE(TR_TXN, "PFtxnGroupLoop(): specP->num_to_complete = %d.\n", l->numToComplete);
    return answer == RC_ABORT_BY_CLIENT ? RC_ABORT_BY_CLIENT : RC_GO_ON;
  }

  // 3. The leader alone; its members are found anew.
  TRACE(TR_TXN, "PFtxnGroupLoop(): template set to TXN_SEND \n");
  leader->state = TXN_ST_PENDING;
  while (l->items->count(l->items) > 1) l->items->remove(l->items, l->items->getAt(l->items, 1));
  // Both counts must match the shortened list before the prepare step, whose failure path takes
  // numToComplete from 1 to 0.
  l->txnListCount = 1;
  l->numToComplete = 1;

  // 4. A system object is prepared first.
  // (A code an earlier try left on the leader does not count again.)
  fileSpec* sysObj = fsi != nullptr ? fsi->sysObjFileSpec : nullptr;
  leader->rc = sysObj != nullptr ? psSysObjPrepare(sysObj->systemObjectType, sysObj, &leader->attrib) : 0;
  if (leader->rc != RC_OK) {
    leader->state |= TXN_ST_REPORT;
    leader->fsi = fsi;
    report(ctx, BA_CB_OBJECT_FAILED, leader);
    --l->numToComplete;
    // The failure has gone to the callback and stays in leader->rc, so the caller gets RC_OK. The
    // callback's answer is not used, and the try is not counted.
    return RC_OK;
  }
  // This has to come before the scans: addSystemFileMembers passes the private data of the
  // leader's objName to the scanner.
  if (sysObj != nullptr) fmSetSysObjPrivData(leader->objName, sysObj->sysObjPrivData);

  // 5. Each scan's members in turn.
  int32_t sent = 0, start = 1;
  int result = RC_OK;
  for (int k = 0; k < 4 && l->memberScan[k] != 0; ++k) {
    int32_t n = 0;
    const int rc = addSystemFileMembers(l, leader, l->memberScan[k], &n);
    // A scan that could not start counts as one without members, and the next scan gets its turn.
    if (rc != RC_OK && rc != RC_FILE_NOT_FOUND) {
      result = rc;
      break;
    }
    if (n <= 0) continue;
    // Each scan sends only its own slice. With 10 members and then 5, the first pass sends items 1
    // to 10 with txnListCount 11, and the second starts at 11 with txnListCount 16 and
    // numToComplete 5.
    l->txnListCount = static_cast<uint16_t>(start + n);
    l->numToComplete = n;
    result = PFtxnItemLoop(ctx, start);
    sent = start + n;
    start = sent;
    if (result != RC_OK && result != RC_GO_ON) break;
    // PFtxnItemLoop can return a good code while the last item carries an error; that also stops
    // the remaining scans.
    TBTxn* last = txnItemAt(l, l->lastIndex);
    if (last != nullptr && last->rc != RC_OK) {
      TRACE(TR_TXN, "[%d] %s%s%s  rc = %d\n", l->lastIndex, mb(last->objName->fs).c_str(),
            mb(last->objName->hl).c_str(), mb(last->objName->ll).c_str(), last->rc);
      break;
    }
  }
  // 6. Every item, the leader included, once members went; none else.
  l->txnListCount = static_cast<uint16_t>(sent);
  // In the example above this is 16, the leader at index 0 included. If no scan found a member it
  // is 0.
  l->numToComplete = sent;
  if (result == RC_OK || result == RC_GO_ON) leader->state |= TXN_ST_SENT;
  ++leader->retries;
  return result;
}

int sendGroupLeaderAttribs(txnConCtx* ctx, fileSpec* leaderSpec, Attrib* leaderAttrib, uint64_t bytes) {
  if (ctx == nullptr || ctx->txn == nullptr || leaderSpec == nullptr || leaderAttrib == nullptr)
    return RC_INVALID_PARM;
  // This changes the caller's record, and must precede the encoding so that the block is built
  // from the attributes with the final size.
  leaderAttrib->fileSize = bytes;
  uint8_t info[attribblock::kMaxBlockThis];
  size_t length = 0;
  const int rc = attribBlockEncode(leaderAttrib, info, sizeof info, &length);
  if (rc != RC_OK) return rc;
  BackupObject leader;
  fmGetNameSpec(leaderSpec, &leader.names);
  leader.objType = kLeaderObjType;
  leader.mgmtClass = leaderAttrib->mcNum;
  leader.copyGroup = leaderAttrib->cgNum;
  leader.owner = sessGetString(ctx->sess, sessAttrId::fromOwner);
  leader.objInfo = info;
  leader.objInfoLength = static_cast<uint16_t>(length);
  leader.mountWait = 1;
  const int closed = ctx->txn->closeGroup(leader);
  if (closed != RC_OK) TRACE(TR_GROUPS, "sendGroupLeaderAttribs(): the group's close or its leader failed rc=%d\n", closed);
  return closed;
}

int grpOpenServerTxn(txnConCtx* ctx, txnSpec* l, const TBTxn* it) {
  // Cleared first, so that the flag is set only after a successful OPEN; joining an existing group
  // or a failed verb leaves it 0.
  ctx->groupOpen = 0;
  const uint64_t group = groupOf(it != nullptr ? it->objName : nullptr);
  const std::string name = it != nullptr ? mb(it->objName->hl) + mb(it->objName->ll) : std::string();
  if (group != 0) {
    TRACE(TR_TXN, "Adding member %s into group %llu\n", name.c_str(), static_cast<unsigned long long>(group));
    return ctx->txn->addToGroup(group);
  }
  TRACE(TR_TXN, "Not Adding member %s into group %llu\n", name.c_str(), 0ULL);
  if (l->unlimited == 0) return RC_OK;
  const int rc = ctx->txn->openGroup();
  if (rc == RC_OK) ctx->groupOpen = 1;
  return rc;
}

namespace {

// A failed batch: the request's error count rises and the status callback
// hears of it as of a failed object of the request.
void reportAssignFailure(txnConCtx* ctx, txnSpec* l, int rc) {
  FuncSpecInfo* fsi = l->fsi;
  if (fsi != nullptr) {
    // The mutex guards the request's error count and is released before the callback runs.
    if (fsi->mutex != nullptr) pkAcquireMutex(fsi->mutex);
    ++fsi->errorCount;
    if (fsi->mutex != nullptr) pkReleaseMutex(fsi->mutex);
  }
  // The record lives on this stack frame, so the callback must not keep a pointer to it after
  // returning.
  TBTxn rec{};
  rec.type = kReportType;
  rec.retries = 0;
  rec.objName = fsi != nullptr ? fsi->fileSpecP : nullptr;
  rec.rc = rc;
  rec.fsi = fsi;
  report(ctx, BA_CB_OBJECT_FAILED, &rec);
}

}  // namespace

// Batches commit one by one and the first failure ends the work: earlier batches stay assigned,
// later ids are not sent. A list without queued ids is a success.
int GroupAssign(txnConCtx* ctx, txnSpec* l) {
  if (ctx == nullptr || l == nullptr || l->objIds == nullptr) return RC_OK;
  qsLinkedList* ids = l->objIds;
  const uint64_t leader = (uint64_t{l->objIdGroupHi} << 32) | l->objIdGroupLo;
  TRACE(TR_GROUPS, "GroupAssign: Entered for group leader %lu-%lu num items %lu\n",
        static_cast<unsigned long>(l->objIdGroupHi), static_cast<unsigned long>(l->objIdGroupLo),
        static_cast<unsigned long>(ids->count(ids)));
  const uint16_t limit = sessGetUint16(ctx->sess, sessAttrId::txnGroupLimit);
  // k is one less than the batch size, since the id that finds k already counted joins the batch
  // before it is sent. A limit of 10 gives k 9 and batches of 10; limits 0 and 1 give batches of
  // one; 1000 is capped at k 255, batches of 256.
  const int32_t k = limit == 0 ? 0 : (limit - 1 < 255 ? limit - 1 : 255);
  qsLinkedList* batch = qsListCreate(nullptr, 0);
  if (batch == nullptr) return RC_NO_MEMORY;
  int result = RC_OK;
  // One batch in its own transaction: 0, or the code it was reported with.
  auto send = [&]() -> int {
    BackupTxn txn(ctx->sess);
    int rc = txn.begin();
    if (rc == RC_OK) rc = txn.assignToGroup(leader, batch);
    // Emptied as soon as the verb has gone, so the next batch starts fresh. If begin or the assign
    // fails the ids stay, but the error ends the loop and also blocks the final send.
    if (rc == RC_OK) batch->removeAll(batch);
    // The vote stays the client's unless the server answers.
    BackupTxnOutcome outcome;
    // If begin or the assign failed, end is skipped, and this preset value lets the vote test pass
    // so that the error is handled by the rc branch below.
    outcome.vote = TXN_VOTE_COMMIT;
    if (rc == RC_OK) rc = txn.end(TXN_VOTE_COMMIT, &outcome);
    if (outcome.vote != TXN_VOTE_COMMIT) {
      // rc: the server's reason, RC_TXN_ABORT_NO_REASON without one.
      TRACE(TR_GROUPS, "GroupAssign: Server ASSIGN error %d\n", outcome.reason);
      // The callback's record carries 1 here, while the caller gets rc.
      reportAssignFailure(ctx, l, 1);
      return rc;
    }
    if (rc != RC_OK) {
      TRACE(TR_GROUPS, "GroupAssign: encountered an error on ASSIGN %d\n", rc);
      reportAssignFailure(ctx, l, rc);
      return rc;
    }
    return RC_OK;
  };
  int32_t counted = 0;
  for (qsListNode* n = ids->getNext(ids, nullptr); n != nullptr && result == RC_OK; n = ids->getNext(ids, n)) {
    auto* id = static_cast<uint64_t*>(ids->getData(ids, n));
    if (batch->addLast(batch, id) == nullptr) {
      result = RC_NO_MEMORY;
      break;
    }
    if (counted < k) {
      TRACE(TR_GROUPS, "ASSIGN  ObjId %lu %lu\n", static_cast<unsigned long>(*id >> 32),
            static_cast<unsigned long>(*id & 0xFFFFFFFFu));
      ++counted;
      continue;
    }
    TRACE(TR_GROUPS, "LAST ASSIGN  ObjId %lu %lu send verb\n", static_cast<unsigned long>(*id >> 32),
          static_cast<unsigned long>(*id & 0xFFFFFFFFu));
    result = send();
    counted = 0;
  }
  // Sends the last, partly filled batch: with a limit of 3, seven ids go as 3, 3 and 1. Six ids
  // leave nothing over, and no empty transaction is opened.
  if (result == RC_OK && batch->count(batch) > 0) result = send();
  qsListDestroy(batch);
  return result;
}
