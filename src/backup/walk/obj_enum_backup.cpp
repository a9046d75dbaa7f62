/*
 * Backs up the members of enumerated object sets through the request's transaction list. BaObjEnum
 * opens the list, has PrivObjEnumBack go through the sets and then ends the list; a set whose
 * group needs no backup is only reported, and the others are scanned member by member by
 * SetBackup. A member passes from name to file spec, attributes, file space, hard-link test and
 * management class binding before it is inserted. The list must be begun before the first insert,
 * and the hard links list lives on the request, so it spans its sets.
 */
#include "backup/walk/obj_enum_backup.h"

#include <cstring>
#include <string>

#include "backup/control/backup_spec.h"
#include "backup/txn/txn_item.h"
#include "backup/txn/txn_list.h"
#include "backup/walk/compare.h"
#include "backup/walk/obj_enum_group.h"
#include "backup/walk/request_ctx.h"
#include "backup/walk/spec_ptr.h"
#include "backup/walk/sysobj_requests.h"
#include "backup/walk/sysobj_services.h"
#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "host/utf.h"
#include "operation/objsets/obj_enum.h"
#include "operation/progress/tasklet_status.h"
#include "options/pb_bind.h"
#include "session/core/sess.h"

namespace {

constexpr char kFn[] = "PrivObjEnumBack";

std::string u8(const qsChar* s) { return s != nullptr ? host::toUtf8(s) : std::string(); }

void logFailure(const std::string& text, int rc) {
  trNlLogPrintf(__FILE__, __LINE__, TR_OBJENUM, MSG_FUNCTION_FAILED, kFn, text.c_str(), rc, __FILE__, __LINE__);
}

// Folds only A to Z; other letters, accented ones included, must match exactly.
qsChar lower(qsChar c) { return c >= u'A' && c <= u'Z' ? static_cast<qsChar>(c - u'A' + u'a') : c; }

// A null or empty prefix matches nothing, so an unset root excludes no member. With the prefix
// "C:\Win", the name "c:\windows\a" matches and "c:\wi" does not, because it ends before the
// prefix does.
bool startsWithNoCase(const std::u16string& s, const qsChar* prefix) {
  if (prefix == nullptr || *prefix == 0) return false;
  for (size_t i = 0; prefix[i] != 0; ++i)
    if (i >= s.size() || lower(s[i]) != lower(prefix[i])) return false;
  return true;
}

// Element destructor handed to qsListCreate for the hard links list, whose entries are therefore
// freed with memFree.
void freeText(void* p) { memFree(p, MEM_SRC_FILE, __LINE__); }


// What one member's look gives the set's enumeration.
enum class Step { next, stop };

// Handles one set, and a new object is made for each. The step functions return Step::stop only
// after storing a code in *rc; on Step::next they leave it alone, so a tolerated failure never
// reaches the caller.
class SetBackup {
 public:
  SetBackup(baRequestCtx* ctx, backupSpec* request, baEnumGroup* group)
      : ctx_(ctx), request_(request), group_(group) {}

  // Steps 4.2 to 4.4 for the set: 0 or the failure that stopped it.
  int run() {
    objEnumScan* scan = nullptr;
    int rc = objEnumScanBegin(&scan, static_cast<qsLinkedList*>(request_->objEnumVolList));
    if (rc != RC_OK) {
      logFailure("objEnumScanBegin() failed.", rc);
      return rc;
    }
    std::u16string name, volume;
    for (;;) {
      rc = objEnumGetNextObj(scan, group_->set, &name, &volume, nullptr);
      if (rc == RC_FINISHED) {
        rc = RC_OK;
        break;
      }
      if (rc != RC_OK) {
        logFailure("objEnumGetNextObj() failed.", rc);
        // With continueOnErrors set, a name that could not be fetched is logged and the scan asks
        // for the following one; otherwise the code ends the set.
        if (group_->continueOnErrors != 0) continue;
        break;
      }
      if (member(name, &rc) == Step::stop) break;
      rc = RC_OK;
    }
    // The loop is left only by break, so the scan is closed on success and failure alike, and rc
    // still holds what ended it.
    objEnumScanEnd(scan);
    return rc;
  }

 private:
  Step member(const std::u16string& name, int* rc) {
    int prc = RC_OK;
    // The spec is owned by this function and released on each return; the helpers below only
    // borrow the pointer.
    baSpecPtr spec(baEnumMemberSpec(name, group_, request_, &prc));
    if (spec.get() == nullptr) {
      logFailure("parseBackOperand for file '" + host::toUtf8(name) + "' failed.", prc);
      *rc = prc;
      return Step::stop;
    }
    if (psIsTempClientFile(spec->ll) != 0) {
      TRACE(TR_OBJENUM, "%s(): File '%s' skipped (Temporary QLN file).\n", kFn, host::toUtf8(name).c_str());
      return Step::next;
    }
    // Tested before the attributes are read, so members under the hard links root are neither
    // opened for attributes nor added to byteTotal.
    if (request_->hardLinksWanted != 0 && startsWithNoCase(name, request_->hardLinksRoot)) return Step::next;
    const fileSpec* req = request_->fileSpecP;

    Attrib attrib{};
    if (const int arc = fioGetAttrib(spec.get(), &attrib); arc != RC_OK) return unreadable(spec.get(), arc, rc);
    // A set whose names are kept as enumerated takes over just the request's file space ID; for
    // other sets baTakeRequestFileSpace adjusts the spec to the request's file space.
    const int frc = group_->namesAsEnumerated != 0 ? fmSetFsID(spec.get(), req->fsID)
                                                   : baTakeRequestFileSpace(spec.get(), req);
    if (frc != RC_OK) {
      *rc = frc;
      return Step::stop;
    }
    const bool dir = (attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR;
    // Directories are not registered as hard links. RC_SKIPPED leaves the member out without an
    // error, whereas another failure stops the set even when continueOnErrors is set.
    if (!dir && request_->hardLinksWanted != 0) {
      const int hrc = baRegisterHardLink(spec.get(), request_->hardLinksList);
      if (hrc == RC_SKIPPED) return Step::next;
      if (hrc != RC_OK) {
        *rc = hrc;
        return Step::stop;
      }
    }
    // Added before the insert, so a member whose insert fails under continueOnErrors is still
    // counted here, while skipped and unreadable ones are not.
    group_->byteTotal += attrib.fileSize;
    bind(spec.get(), &attrib);
    return queue(spec.get(), &attrib, dir, rc);
  }

  // The member's class: the request's system-object binding when the set
  // asks for it, else the rules'.
  void bind(fileSpec* spec, Attrib* attrib) {
    const Attrib* leader = request_->sysObjAttribP;
    if (group_->leaderBinding != 0 && leader != nullptr) {
      TRACE(TR_OBJENUM,
            "%s(): Useing Group Leader MC binding for individual file in ObjEnum list (Overriding MC from file include/exclude list).\n",
            kFn);
      attrib->mcEntry = leader->mcEntry;
      attrib->mcNum = leader->mcNum;
      attrib->cgNum = leader->cgNum;
      // Only the bits inside PB_STATE_MASK come from the leader; the member keeps its others. If
      // the mask were 0x0F, member flags 0x35 and leader flags 0xA2 would give 0x32.
      attrib->attrFlags = (attrib->attrFlags & ~uint32_t{PB_STATE_MASK}) | (leader->attrFlags & PB_STATE_MASK);
      return;
    }
    TRACE(TR_OBJENUM,
          "%s(): Calling pbFileBind to find inclue/exclude and MC binding of individual file in ObjEnum list.\n", kFn);
    baBindAsFile(ctx_->sess != nullptr ? ctx_->sess->policySet : nullptr, spec, attrib, PB_OP_BACKUP,
                 baSysObjType(request_));
  }

  Step queue(fileSpec* spec, Attrib* attrib, bool dir, int* rc) {
    const std::string shown = u8(fmGetFullName(spec));
    // The report precedes the insert so that a client's cancel keeps this member out of the list.
    // Cancelling stops the set regardless of continueOnErrors; other results of the report are
    // ignored.
    if (baReportObject(ctx_, BCB_PROCESSED, spec, attrib, RC_OK) == RC_ABORT_BY_CLIENT) {
      nlprintf(MSG_CANCELLED);
      *rc = RC_ABORT_BY_CLIENT;
      return Step::stop;
    }
    TRACE(TR_OBJENUM, dir ? "%s(): tlBackDir; '%s' group objId '%d.%d', backupDest '%d'\n"
                          : "%s(): tlBackFile; '%s' group objId '%d.%d', backupDest '%d'\n",
          kFn, shown.c_str(), group_->leaderIdHi, group_->leaderIdLo, group_->memberByte);
    const int irc = tlInsert(ctx_->list, dir ? TXN_BACKUP_DIR : TXN_BACKUP_FILE, request_, attrib, spec);
    if (irc == RC_OK) return Step::next;
    if (irc == RC_ABORT_BY_CLIENT) {
      nlprintf(MSG_CANCELLED);
      *rc = irc;
      return Step::stop;
    }
    logFailure("tlBackFile() failed.", irc);
    if (group_->continueOnErrors != 0) return Step::next;
    *rc = irc;
    return Step::stop;
  }

  // A member whose attributes could not be read.
  Step unreadable(fileSpec* spec, int arc, int* rc) {
    const qsChar* full = fmGetFullName(spec);
    const bool missing = arc == RC_FILE_NOT_FOUND;
    // A missing member is reported quietly only if both flags are set. With continueOnErrors alone
    // the message below is printed and the set goes on; with neither, the set stops.
    if (group_->continueOnErrors != 0 && missing && group_->missingTolerated != 0) {
      baReportMissingMember(ctx_, group_, full);
      return Step::next;
    }
    if (missing) nlprintf(MSG_BA_OBJ_ENUM_MISSING, full != nullptr ? full : u"");
    else logFailure("fioGetAttrib failed for file '" + u8(full) + "'", arc);
    // The caller gets RC_GROUP_MEMBER_UNREADABLE in place of the attribute error, which for a file
    // that was found appears only in the log line above.
    if (group_->continueOnErrors != 0) return Step::next;
    *rc = RC_GROUP_MEMBER_UNREADABLE;
    return Step::stop;
  }

  baRequestCtx* ctx_;
  backupSpec* request_;
  baEnumGroup* group_;
};

// A set whose group did not change: reported as processed with the count
// of its members.
void reportUnchanged(baRequestCtx* ctx, backupSpec* request, const baGroupCounters& counters) {
  TBTxn item{};
  item.objName = request->sysObjFileSpecP != nullptr ? request->sysObjFileSpecP : request->fileSpecP;
  if (request->sysObjAttribP != nullptr) item.attrib = *request->sysObjAttribP;
  // The size field carries a count here: a group with 12 examined members is reported with 12, not
  // with a number of bytes.
  item.bytesSent = counters.examined;
  baReport(ctx, BCB_PROCESSED_GROUP, &item);
}

}  // namespace

// Runs the sets in list order and stops at the first one that fails, leaving later sets untouched.
// A null set list is no error and gives RC_OK. The hard links list made here is left on the
// request for the caller to destroy.
int PrivObjEnumBack(baRequestCtx* ctx, backupSpec* request) {
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  // 2.
  if (request->hardLinksList != nullptr)
    TRACE(TR_OBJENUM, "%s(): hardLinksList in the backupspec is not null.\n", kFn);
  if (request->hardLinksWanted != 0) {
    request->hardLinksList = qsListCreate(freeText, 0);
    if (request->hardLinksList == nullptr) {
      logFailure("Unable to allocate memory for a backupspec hard links list.", RC_NO_MEMORY);
      return RC_NO_MEMORY;
    }
  }
  // 3. The system state's server table is built with the system state's
  // backup (ctx->groupServerList); without it a group test finds no member
  // on the server and sends the group.
  qsLinkedList* sets = request->objEnumList;
  int rc = RC_OK;
  // 4.
  for (qsListNode* n = sets != nullptr ? sets->getNext(sets, nullptr) : nullptr; n != nullptr && rc == RC_OK;
       n = sets->getNext(sets, n)) {
    auto* group = static_cast<baEnumGroup*>(sets->getData(sets, n));
    if (group == nullptr || group->set == nullptr) continue;
    // Without groupCheck the set is sent unconditionally; with it, a failed test ends the request
    // rather than sending the group.
    if (group->groupCheck != 0) {
      baGroupCounters counters{};
      int needed = 0;
      rc = DoesBackupGroupNeeded(ctx->groupServerList, &counters, ctx, request, group, &needed);
      if (rc != RC_OK) break;
      if (needed == 0) {
        reportUnchanged(ctx, request, counters);
        continue;
      }
    }
    rc = SetBackup(ctx, request, group).run();
  }
  return rc;
}

// Returns a code directly only for bad parameters, a failed tlBegin or the final tlEnd. A failure
// among the sets is reported, counted and answered with RC_OK, so callers must not read RC_OK as a
// complete backup.
int BaObjEnum(backupSpec* request, baRequestCtx* ctx) {
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  Sess* sess = ctx->sess;
  // 1, 2.
  if (sess != nullptr) tlTimeSessionLock(tlGetTxnQueue(ctx->list), sess);
  tlSetKind(ctx->list, TL_KIND_SELECTIVE);
  uint8_t scan[4];
  // Passes the first four bytes of enumObjId in their stored order, with no byte swapping.
  std::memcpy(scan, &request->enumObjId, sizeof scan);
  const int brc = tlBegin(ctx->list, request->enumKind, request->sysObjFileSpecP, request->sysObjAttribP,
                          request->enumGroupId, scan, request->enumCount);
  if (brc != RC_OK) {
    // The session lock covers only the setting up of the list, and both this exit and the normal
    // path must free it; it is not held during the walk.
    if (sess != nullptr) sessLock(sess, FREELOCK);
    return brc;
  }
  tlSetV2Archive(ctx->list, request->v2Archive);
  // 3.
  tlSetSparseTree(ctx->list, request->tlMode);
  request->requestEndMark = 1;
  if (sess != nullptr) sessLock(sess, FREELOCK);
  const int rc = PrivObjEnumBack(ctx, request);
  // 4.
  if (request->hardLinksList != nullptr) {
    // Done before the result is looked at, so a failed walk releases the list too. Both pointers
    // are cleared, which keeps a later user of the request from reaching freed memory.
    TRACE(TR_OBJENUM, "BaObjEnum(): remove backupspec hard links list\n");
    qsListDestroy(request->hardLinksList);
    request->hardLinksList = nullptr;
    if (request->hardLinksRoot != nullptr) {
      memFree(request->hardLinksRoot, MEM_SRC_FILE, __LINE__);
      request->hardLinksRoot = nullptr;
    }
  }
  // 5.
  if (rc != RC_OK) {
    baReportObject(ctx, BCB_FAILED, request->fileSpecP, nullptr, rc);
    baCountFailure(ctx);
    // The list is ended after a failure as well, but its result is dropped because the failure has
    // already been reported.
    tlEnd(ctx->list);
    return RC_OK;
  }
  return tlEnd(ctx->list);
}
