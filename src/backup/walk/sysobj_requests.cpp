/*
 * Queues system objects on the context's transaction list without walking a directory. Each of the
 * two senders begins the list under the session's lock, then hands over to the routine that fills
 * and closes it. For an object, that routine readies a file spec and attribute record, binds them
 * by the session's policy set, reports the object as examined and inserts it. One sender takes the
 * request's own file spec, the other loops over the names a system-file scan returns.
 */
#include "backup/walk/sysobj_requests.h"

#include <cstring>
#include <memory>

#include "backup/control/backup_spec.h"
#include "backup/txn/group_txn.h"
#include "backup/txn/txn_list.h"
#include "backup/walk/compare.h"
#include "backup/walk/request_ctx.h"
#include "backup/walk/spec_ptr.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "fileio/object_source.h"
#include "operation/progress/tasklet_status.h"
#include "options/pb_bind.h"
#include "session/core/sess.h"

namespace {


PolicySetObj* policySetOf(Sess* sess) { return sess != nullptr ? sess->policySet : nullptr; }

// Folds ASCII letters only; any other character is compared as it stands.
qsChar upper(qsChar c) { return c >= u'a' && c <= u'z' ? static_cast<qsChar>(c - u'a' + u'A') : c; }

// A null name equals nothing, not even another null, so a missing file space name counts as
// different.
bool sameName(const qsChar* a, const qsChar* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != 0 && *b != 0; ++a, ++b)
    if (upper(*a) != upper(*b)) return false;
  // True only when both names ended together: "AB" against "ABC" leaves the loop with 0 against C
  // and differs.
  return *a == *b;
}

// The request's member-scan bytes (enumObjId, in memory order).
void memberScanOf(const backupSpec* request, uint8_t out[4]) {
  // A byte copy keeps memory order, so the host decides which byte comes first: on a little-endian
  // one an enumObjId of 0x01020304 gives 4, 3, 2, 1.
  std::memcpy(out, &request->enumObjId, 4);
}

// Steps shared by types 7 and 18: the session's lock, the list begun as a
// selective one with the request's enumeration values and the system
// object's record bound; the request marked processed and the lock let go.
int beginSysObjList(baRequestCtx* ctx, backupSpec* request) {
  Sess* sess = ctx->sess;
  // Without a session the list is begun all the same, just with no lock to take or free.
  if (sess != nullptr) tlTimeSessionLock(tlGetTxnQueue(ctx->list), sess);
  tlSetKind(ctx->list, TL_KIND_SELECTIVE);
  uint8_t scan[4];
  memberScanOf(request, scan);
  int rc = tlBegin(ctx->list, request->enumKind, request->sysObjFileSpecP, request->sysObjAttribP,
                   request->enumGroupId, scan, request->enumCount);
  if (rc == RC_OK) {
    tlSetV2Archive(ctx->list, request->v2Archive);
    rc = baBindSysObjAttrib(request, sess);
  }
  // Reached on failure as well, so the lock is let go on either outcome; throwing the list away is
  // left to the caller.
  request->requestEndMark = 1;
  if (sess != nullptr) sessLock(sess, FREELOCK);
  return rc;
}

// The object reported as examined and queued as a file: 0, the
// callback's stop, or the list's failure.
int queueFile(baRequestCtx* ctx, backupSpec* request, fileSpec* spec, Attrib* attrib) {
  // Only the client's abort keeps the object off the list; any other answer to the report is
  // ignored.
  if (baReportObject(ctx, BCB_PROCESSED, spec, attrib, RC_OK) == RC_ABORT_BY_CLIENT) return RC_ABORT_BY_CLIENT;
  return tlInsert(ctx->list, TXN_BACKUP_FILE, request, attrib, spec);
}

// The end of a list: 0 ends it, anything else throws it away.
int endList(baRequestCtx* ctx, int rc) {
  if (rc == RC_OK) return tlEnd(ctx->list);
  tlAbort(ctx->list);
  return rc;
}

}  // namespace

int baTakeRequestFileSpace(fileSpec* spec, const fileSpec* requestSpec) {
  if (spec == nullptr) return RC_INVALID_PARM;
  if (requestSpec == nullptr) return RC_OK;
  // Names that differ only in case count as the same, so spec then keeps its own spelling and only
  // the id is taken over.
  if (!sameName(spec->fs, requestSpec->fs)) {
    int rc = fmSetOrigFsName(spec, requestSpec->fs);
    if (rc == RC_OK) rc = fmSetUseVolAlias(spec, 1);
    if (rc != RC_OK) return rc;
  }
  return fmSetFsID(spec, requestSpec->fsID);
}

uint32_t baSysObjType(const backupSpec* request) {
  const uint32_t t = request != nullptr ? request->objectType : 0;
  // An ordinary object type becomes 0 here, so the binding never receives it as a system-object
  // type.
  return (t & BA_SYSOBJ_ALL_KINDS) != 0 || t == BA_OBJ_SYSTEM_STATE ? t : 0;
}

void baBindAsFile(PolicySetObj* ps, fileSpec* spec, Attrib* attrib, int kind, uint32_t sysObjType) {
  // The entry carries values both ways: file system, size and type go in; class, copy groups and
  // state come out.
  pbBindEntry e{};
  e.fsType = attrib->fs;
  e.attr.size = attrib->fileSize;
  e.attr.attrFlags = attrib->type;
  pbFileBind(ps, fmGetFullName(spec), &e, kind, sysObjType, 0);
  attrib->mcEntry = e.attr.mc;
  attrib->mcNum = e.attr.mcNum;
  attrib->cgNum = e.attr.cgNum;
  // Only the state bits are replaced; the record's other flags outlive the binding.
  attrib->attrFlags = (attrib->attrFlags & ~uint32_t{PB_STATE_MASK}) | pbState(e.state);
}

int baBindSysObjAttrib(backupSpec* request, Sess* sess) {
  if (request == nullptr) return RC_INVALID_PARM;
  fileSpec* spec = request->sysObjFileSpecP;
  Attrib* attrib = request->sysObjAttribP;
  // With enumKind set both records are required and the attributes are filled afresh. Without it a
  // missing record is no error, and a re-driven group's attributes are bound as they already
  // stand.
  if (request->enumKind != 0) {
    if (spec == nullptr || attrib == nullptr) return RC_INVALID_PARM;
    if (const int rc = fioInitAttrib(spec, attrib); rc != RC_OK) return rc;
  } else if (request->requestType != BA_REQ_SELECTIVE_33 || spec == nullptr || attrib == nullptr ||
             spec->groupFlag == 0) {
    return RC_OK;
  }
  baBindAsFile(policySetOf(sess), spec, attrib, PB_OP_BACKUP, baSysObjType(request));
  return RC_OK;
}

int baSendOneObject(backupSpec* request, baRequestCtx* ctx) {
  if (request == nullptr || ctx == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  fileSpec* spec = request->fileSpecP;
  Attrib attrib{};
  fioInitAttrib(spec, &attrib);
  baBindAsFile(policySetOf(ctx->sess), spec, &attrib, PB_OP_BACKUP, baSysObjType(request));
  const int rc = queueFile(ctx, request, spec, &attrib);
  // A refusal costs this one object: its list is dropped, yet the caller sees success because the
  // failure has been reported and counted.
  if (rc == BA_SYSOBJ_OBJECT_REFUSED) {
    baReportObject(ctx, BCB_FAILED, spec, &attrib, rc);
    baCountFailure(ctx);
    tlAbort(ctx->list);
    return RC_OK;
  }
  return endList(ctx, rc);
}

int baObjectSend(baRequestCtx* ctx, backupSpec* request) {
  TRACE(TR_ENTER, "=========> Entering baObjectSend()\n");
  if (ctx == nullptr || request == nullptr) return RC_INVALID_PARM;
  if (const int rc = beginSysObjList(ctx, request); rc != RC_OK) {
    tlAbort(ctx->list);
    return rc;
  }
  return baSendOneObject(request, ctx);
}

int PrivPSObjEnumBack(backupSpec* request, baRequestCtx* ctx) {
  if (request == nullptr || ctx == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  uint8_t scanTypes[4];
  memberScanOf(request, scanTypes);
  const int scanType = scanTypes[0];
  // Checked before a scan is begun, so there is no handle to close on this path; endList gets a
  // nonzero code and throws the list away.
  if (fioSystemFileScannersInForce().start == nullptr) {
    TRACE(TR_GENERAL, "PrivPSObjEnumBack(): the system files cannot be listed yet\n");
    return endList(ctx, RC_NOT_BUILT);
  }
  void* scan = fioObjScanBegin(scanType);
  if (scan == nullptr) {
    TRACE(TR_GENERAL, "PrivPSObjEnumBack(): scan %d did not start\n", scanType);
    return endList(ctx, BA_SYSOBJ_SCAN_NOT_STARTED);
  }
  const fileSpec* req = request->fileSpecP;
  // The record the scanners that name their files fill.
  baSpecPtr filled(fmFileSpecDup(req));
  auto entry = std::make_unique<sysScanEntry>();
  Attrib scanned{};
  // The entry only borrows these two records, which therefore have to live until the scan is
  // closed.
  entry->spec = filled.get();
  entry->attrib = &scanned;
  // A failed copy skips the loop instead of returning, so the scan already begun is still closed
  // below.
  int rc = filled.get() != nullptr ? RC_OK : RC_NO_MEMORY;
  // Any answer other than 1 ends the scan without an error of its own; rc keeps what the last file
  // left in it.
  while (rc == RC_OK && GetNextSystemFile(scan, entry.get(), scanType) == 1) {
    // An entry with an empty name is passed over and does not end the scan.
    if (entry->name[0] == 0) {
      TRACE(TR_GENERAL, "PrivPSObjEnumBack(): skipping sentinel scan entry\n");
      continue;
    }
    int prc = RC_OK;
    baSpecPtr spec(parseBackOperand(entry->name, &prc, 0));
    if (spec.get() == nullptr) {
      // The parser may give no spec and no code; that case is reported as lack of memory, so rc
      // cannot stay 0 and let a partial list be ended as complete.
      rc = prc != RC_OK ? prc : RC_NO_MEMORY;
      break;
    }
    fmSetSystemObjectType(spec.get(), static_cast<int32_t>(baSysObjType(request)));
    fmSetGroupFlag(spec.get(), req->groupFlag);
    Attrib attrib{};
    // Attributes are read while spec still has the file space it was parsed with; the request's is
    // put on afterwards.
    rc = fioGetAttrib(spec.get(), &attrib);
    if (rc == RC_OK) rc = baTakeRequestFileSpace(spec.get(), req);
    if (rc != RC_OK) break;
    baBindAsFile(policySetOf(ctx->sess), spec.get(), &attrib, PB_OP_BACKUP, baSysObjType(request));
    // The loop condition tests this result, so the first file that cannot be queued stops the
    // scan.
    rc = queueFile(ctx, request, spec.get(), &attrib);
  }
  // Both the breaks and the normal end of the loop come through here, so the handle is closed once
  // before the list is settled.
  EndSystemFileScan(scan, scanType);
  return endList(ctx, rc);
}

int baSysObjFilesSend(baRequestCtx* ctx, backupSpec* request) {
  TRACE(TR_ENTER, "=========> Entering baSysObjFilesSend()\n");
  if (ctx == nullptr || request == nullptr) return RC_INVALID_PARM;
  if (const int rc = beginSysObjList(ctx, request); rc != RC_OK) {
    tlAbort(ctx->list);
    return rc;
  }
  // Set after the list has begun and before the scan inserts its first file.
  tlSetSparseTree(ctx->list, request->tlMode);
  return PrivPSObjEnumBack(request, ctx);
}

int baResetRequestExtras(backupSpec* request) {
  if (request == nullptr) return RC_OK;
  // These pointers are only dropped, not freed; of the members cleared here, hardLinksRoot alone
  // is released.
  request->remoteSpecP = nullptr;
  request->remoteRequest = 0;
  request->vssRequestorP = nullptr;
  request->operationObjectP = nullptr;
  request->objEnumVolList = nullptr;
  request->objEnumList = nullptr;
  request->hardLinksList = nullptr;
  request->hardLinksWanted = 0;
  request->priority = 0;
  request->enumGroupId = 0;
  request->enumObjId = 0;
  request->enumCount = 0;
  // Left set, this would send the record's next use into the branch of baBindSysObjAttrib that
  // refills the attributes.
  request->enumKind = 0;
  if (request->hardLinksRoot != nullptr) {
    memFree(request->hardLinksRoot, MEM_SRC_FILE, __LINE__);
    request->hardLinksRoot = nullptr;
  }
  return RC_OK;
}
