/*
 * Decides whether one object set of an enumeration backup has to be sent again or whether the
 * group the server already holds can stand in for it. DoesBackupGroupNeeded() drives the test:
 * GroupCheck::enumerate() draws the names of the set one by one and member() turns each into a
 * spec, filters it and compares it with the server's group. The walk ends at the first change, at
 * a failure or at the end of the set. Only a complete walk without a change, made with the
 * leader's record at hand, leads to relink(), which swaps the two groups under the parent. The
 * group record and the counters belong to the caller and are updated on the way.
 */
#include "backup/walk/obj_enum_group.h"

#include <string>

#include "backup/control/backup_spec.h"
#include "backup/txn/group_leader.h"
#include "backup/txn/txn_item.h"
#include "backup/walk/compare.h"
#include "backup/walk/request_ctx.h"
#include "backup/walk/spec_ptr.h"
#include "backup/walk/sysobj_requests.h"
#include "backup/walk/sysobj_services.h"
#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/links/hard_links.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "host/utf.h"
#include "operation/objsets/obj_enum.h"
#include "operation/progress/tasklet_status.h"
#include "options/opt_block.h"
#include "options/pb_bind.h"
#include "session/core/sess.h"
#include "session/signon/sc_check.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_event_log.h"

namespace {

constexpr char kFn[] = "DoesBackupGroupNeeded";
// The binding kind of a group leader's record.
constexpr int kLeaderBindKind = 25;

std::string u8(const qsChar* s) { return s != nullptr ? host::toUtf8(s) : std::string(); }

// The file and line that go into the log are those of this helper, so the text has to say which
// step failed.
void logFailure(const std::string& text, int rc) {
  trNlLogPrintf(__FILE__, __LINE__, TR_OBJENUM, MSG_FUNCTION_FAILED, kFn, text.c_str(), rc, __FILE__, __LINE__);
}

// The format must take four ids and then the code, in that order. Text beyond 255 characters is
// cut off.
std::string idsText(const char* format, uint32_t a, uint32_t b, uint32_t c, uint32_t d, int rc) {
  char buf[256];
  std::snprintf(buf, sizeof buf, format, a, b, c, d, rc);
  return buf;
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// For example, hi 1 and lo 2 give 0x100000002.
uint64_t idOf(uint32_t hi, uint32_t lo) { return (uint64_t{hi} << 32) | lo; }

// Folds A to Z only; other letters, such as accented ones, have to match exactly.
qsChar lower(qsChar c) { return c >= u'A' && c <= u'Z' ? static_cast<qsChar>(c - u'A' + u'a') : c; }

// A null or empty prefix matches nothing, so a request without a hard-link root passes no member
// over on this test.
bool startsWithNoCase(const std::u16string& s, const qsChar* prefix) {
  if (prefix == nullptr || *prefix == 0) return false;
  size_t i = 0;
  for (; prefix[i] != 0; ++i)
    if (i >= s.size() || lower(s[i]) != lower(prefix[i])) return false;
  return true;
}


// The member's record bound as the leader is.
void takeLeaderBinding(Attrib* member, const Attrib& leader) {
  member->mcEntry = leader.mcEntry;
  member->mcNum = leader.mcNum;
  member->cgNum = leader.cgNum;
}

// The leader of the group as the VSS backup made it, bound: 0 or the
// fetch's code.
int fetchLeader(baRequestCtx* ctx, backupSpec* request, const baEnumGroup* group, baSpecPtr* spec,
                Attrib* attrib) {
  fileSpec* s = nullptr;
  *attrib = Attrib{};
  const int rc =
      baSysObjSvc().vssGroupLeader(request->vssRequestorP, group->leaderIdHi, group->leaderIdLo, &s, attrib);
  // Handed to the holder before the code is looked at, so a spec that came back along with a
  // failure is not lost.
  spec->reset(s);
  if (rc != RC_OK) return rc;
  // A fetch that succeeds without a spec counts as a failure, so callers may use the spec as soon
  // as the code is 0.
  if (s == nullptr) return RC_INVALID_PARM;
  baBindAsFile(ctx->sess != nullptr ? ctx->sess->policySet : nullptr, s, attrib, kLeaderBindKind,
               static_cast<uint32_t>(s->systemObjectType));
  return RC_OK;
}

// Without active options the answer is no, and a missing member then stops the walk in
// unreadable().
bool skipMissingSystemFiles() {
  const optStruct* opt = optGetActiveOptions();
  return opt != nullptr && opt->v.skipmissingsyswfiles != 0;
}

// What one member's look gives the enumeration.
enum class Step { next, changed, stop };

// The state of one walk over one group. The leader is fetched once and first_ is not set back, so
// each group needs an object of its own. The pointers are borrowed and must outlive it.
class GroupCheck {
 public:
  GroupCheck(const hlServerList* serverList, baGroupCounters* counters, baRequestCtx* ctx, backupSpec* request,
             baEnumGroup* group)
      : serverList_(serverList), counters_(counters), ctx_(ctx), request_(request), group_(group) {}

  // Steps 2 to 5 for every member: the enumeration's end code (121), or
  // the code that stopped it; *changed once a member changed.
  int enumerate(bool* changed) {
    *changed = false;
    objEnumScan* scan = nullptr;
    int rc = objEnumScanBegin(&scan, static_cast<qsLinkedList*>(request_->objEnumVolList));
    if (rc != RC_OK) {
      logFailure("objEnumScanBegin() failed.", rc);
      return rc;
    }
    std::u16string name, volume;
    for (;;) {
      // rc is both the loop's condition and the result: RC_FINISHED at the regular end, another
      // code when the enumeration fails. member() writes to it only when it answers stop, so a
      // walk that ends on a change returns RC_OK.
      rc = objEnumGetNextObj(scan, group_->set, &name, &volume, nullptr);
      if (rc != RC_OK) break;
      const Step s = member(name, &rc);
      if (s == Step::changed) *changed = true;
      // One changed member is enough to send the whole group, so the rest are not looked at and
      // the examined count may be lower than the size of the set.
      if (s != Step::next) break;
    }
    // Every way out of the loop is a break, so the scan is closed here exactly once.
    objEnumScanEnd(scan);
    return rc;
  }

 private:
  // Looks at one member. The tests on the name come first, as they need no access to the file;
  // then come the attributes, the binding, the kind and the hard links, and the comparison is
  // last. *rc is set only together with Step::stop.
  Step member(const std::u16string& name, int* rc) {
    int prc = RC_OK;
    baSpecPtr spec(baEnumMemberSpec(name, group_, request_, &prc));
    if (spec.get() == nullptr) {
      logFailure("parseBackOperand for file '" + host::toUtf8(name) + "' failed.", prc);
      *rc = prc;
      return Step::stop;
    }
    if (psIsTempClientFile(spec->ll) != 0) {
      TRACE(TR_OBJENUM, "%s(): File '%s' skipped (Temporary QLN file).\n", kFn, host::toUtf8(name).c_str());
      ++counters_->examined;
      return Step::next;
    }
    // Members below the hard-link root are passed over before their attributes are read, but still
    // counted.
    if (request_->hardLinksWanted != 0 && startsWithNoCase(name, request_->hardLinksRoot)) {
      ++counters_->examined;
      return Step::next;
    }
    Attrib attrib{};
    int arc = RC_OK;
    // The leader is fetched at the first member that gets past the name tests, not before the
    // walk. When no member gets that far, nothing is fetched and leaderMissing_ stays false.
    if (first_) {
      first_ = false;
      arc = fetchLeader(ctx_, request_, group_, &leaderSpec_, &leaderAttrib_);
      // Remembered beyond this member: later ones skip the fetch and start with arc at RC_OK, so
      // this flag is what keeps them from being compared with an unset binding.
      leaderMissing_ = arc != RC_OK;
      if (leaderMissing_) TRACE(TR_OBJENUM, "%s(): the group leader's record was not fetched: rc %d\n", kFn, arc);
    }
    // Skipped after a failed fetch, whose code then goes through unreadable() like a failed read.
    // Only a group that continues on errors gets to its second member in that case.
    if (arc == RC_OK) arc = fioGetAttrib(spec.get(), &attrib);
    if (arc != RC_OK) return unreadable(spec.get(), arc, rc);
    if (const int frc = baTakeRequestFileSpace(spec.get(), request_->fileSpecP); frc != RC_OK) {
      *rc = frc;
      return Step::stop;
    }
    // Has to come before CompareFile(), which is given these attributes: the member is compared
    // under the leader's binding.
    takeLeaderBinding(&attrib, leaderAttrib_);
    // Directories are counted but not compared, so a changed directory alone does not cause the
    // group to be sent.
    if ((attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR) {
      ++counters_->examined;
      return Step::next;
    }
    const qsChar* full = fmGetFullName(spec.get());
    if (psIsCatrootPath(full) != 0 || baSysObjSvc().isActivationFile(full) != 0) {
      TRACE(TR_OBJENUM, "%s(): File '%s' skipped (CatRoot or WPA).\n", kFn, u8(full).c_str());
      ++counters_->examined;
      return Step::next;
    }
    if (request_->hardLinksWanted != 0) {
      const int hrc = baRegisterHardLink(spec.get(), request_->hardLinksList);
      // The same file was already met under another name. Unlike the skips above, this one is not
      // counted.
      if (hrc == RC_SKIPPED) return Step::next;
      if (hrc != RC_OK) {
        *rc = hrc;
        return Step::stop;
      }
    }
    // Counted before the comparison, so the member that turns out changed is included.
    ++counters_->examined;
    // Without the leader's binding a member cannot be compared: the group
    // is sent rather than re-linked on a comparison never made.
    if (leaderMissing_) return Step::changed;
    int changed = 0;
    // The ids are those of the group from the earlier backup, not those of the leader this backup
    // created.
    const int crc = CompareFile(&changed, serverList_, ctx_, spec.get(), group_->serverIdHi, group_->serverIdLo, &attrib);
    if (crc != RC_OK) {
      *rc = crc;
      return Step::stop;
    }
    return changed != 0 ? Step::changed : Step::next;
  }

  // Step 4: a member whose attributes could not be read.
  Step unreadable(fileSpec* spec, int arc, int* rc) {
    const qsChar* full = fmGetFullName(spec);
    const bool missing = arc == RC_FILE_NOT_FOUND;
    // Tested first, so for such a group missingTolerated and the skip option play no part: the
    // member is reported or logged, counted and passed over.
    if (group_->continueOnErrors != 0) {
      if (missing) baReportMissingMember(ctx_, group_, full);
      else logFailure("fioGetAttrib failed for file '" + u8(full) + "'", arc);
      ++counters_->examined;
      return Step::next;
    }
    if (missing && group_->missingTolerated != 0) {
      baReportMissingMember(ctx_, group_, full);
      // Even a tolerated absence lets the walk go on only with the skip option set; otherwise it
      // ends with 104, after the message has gone out.
      if (skipMissingSystemFiles()) return Step::next;
      *rc = RC_FILE_NOT_FOUND;
      return Step::stop;
    }
    // An absence the group does not tolerate is not reported here; the caller gets 104 and logs
    // it.
    if (missing) {
      *rc = RC_FILE_NOT_FOUND;
      return Step::stop;
    }
    // The original code survives only in this log entry, since the caller is given 920 for all
    // such failures.
    logFailure("fioGetAttrib failed for file '" + u8(full) + "'", arc);
    *rc = RC_GROUP_MEMBER_UNREADABLE;
    return Step::stop;
  }

 public:
  // The leader's record could not be had: no member was compared.
  bool leaderMissing() const { return leaderMissing_; }

  // Step 7: the server's group takes the place of this backup's leader in
  // the parent group.
  int relink() {
    Sess* sess = ctx_->sess;
    const int src = sess == nullptr ? static_cast<int>(RC_INVALID_PARM) : checkSession(sess, 0);
    if (src != RC_OK) {
      logFailure("Unable to obtain session to do reassign operation.", src);
      return src;
    }
    // The lock is held across both group verbs, and each path from here on has to free it once.
    if (const int lrc = sessLock(sess, GETLOCK); lrc != RC_OK) {
      logFailure("unable to obtain session lock to do reassign operation.", lrc);
      return lrc;
    }
    const baEnumGroup& g = *group_;
    uint64_t member = idOf(g.serverIdHi, g.serverIdLo);
    // The list is given the address of the local id, which stays valid until the list is destroyed
    // below. A list or node that cannot be had ends as RC_NO_MEMORY without a call to the server.
    qsLinkedList* members = qsListCreate(nullptr, 0);
    int rc = members != nullptr && members->addLast(members, &member) != nullptr ? RC_OK : RC_NO_MEMORY;
    // The server's group is added before this backup's leader is removed. If adding fails, the
    // parent still has the leader; the other way round a failure could leave it with neither.
    if (rc == RC_OK) rc = baAssignMembersToGroup(sess, GROUP_TYPE_PEER, idOf(g.parentIdHi, g.parentIdLo), members);
    if (members != nullptr) qsListDestroy(members);
    TRACE(TR_OBJENUM, "%s(): baAssignMembersToGroup() group %d.%d to parent group %d.%d returns rc=%d\n", kFn,
          g.serverIdHi, g.serverIdLo, g.parentIdHi, g.parentIdLo, rc);
    if (rc != RC_OK) {
      logFailure(idsText("baAssignMembersToGroup() group %d.%d to parent group %d.%d returned rc=%d", g.serverIdHi,
                         g.serverIdLo, g.parentIdHi, g.parentIdLo, rc),
                 rc);
      sessLock(sess, FREELOCK);
      return rc;
    }
    // Set as soon as the server's group is in the parent, so it stays set when the removal below
    // fails.
    group_->relinked = 1;
    rc = baRemoveMemberFromGroup(sess, GROUP_TYPE_PEER, idOf(g.parentIdHi, g.parentIdLo),
                                 idOf(g.leaderIdHi, g.leaderIdLo));
    TRACE(TR_OBJENUM, "%s(): baRemoveMemberFromGroup() group %d.%d from parent group %d.%d returns rc=%d\n", kFn,
          g.leaderIdHi, g.leaderIdLo, g.parentIdHi, g.parentIdLo, rc);
    // Freed before the logging, the fetch and the callback, so none of them runs under this lock.
    sessLock(sess, FREELOCK);
    if (rc != RC_OK) {
      logFailure(idsText("baRemoveMemberFromGroup() group %d.%d from parent group %d.%d returned rc=%d",
                         g.leaderIdHi, g.leaderIdLo, g.parentIdHi, g.parentIdLo, rc),
                 rc);
      return rc;
    }
    // The leader is reported as re-linked.
    baSpecPtr spec;
    Attrib attrib{};
    // If the leader cannot be fetched for the report, the re-link still stands and the result is
    // 0; only the callback is left out.
    if (fetchLeader(ctx_, request_, group_, &spec, &attrib) == RC_OK) {
      TBTxn item{};
      item.objName = spec.get();
      item.attrib = attrib;
      const int answer = baReport(ctx_, BCB_ASSIGN, &item);
      // Any other answer from the callback becomes the result, although the groups have already
      // been swapped.
      if (answer != RC_GO_ON && answer != RC_OK) return answer;
    }
    return RC_OK;
  }

 private:
  const hlServerList* serverList_;
  baGroupCounters* counters_;
  baRequestCtx* ctx_;
  backupSpec* request_;
  baEnumGroup* group_;
  bool first_ = true;
  bool leaderMissing_ = false;
  baSpecPtr leaderSpec_;
  // Filled at the first fetch and then read for each member that gets as far as the binding. After
  // a failed fetch its content does not matter, as no comparison follows.
  Attrib leaderAttrib_{};
};

}  // namespace

// The caller owns the spec returned.
fileSpec* baEnumMemberSpec(const std::u16string& name, const baEnumGroup* group, const backupSpec* request,
                     int* rc) {
  fileSpec* spec = parseBackOperand(name.c_str(), rc, 0);
  // *rc keeps what the parser put there.
  if (spec == nullptr) return nullptr;
  const fileSpec* req = request->fileSpecP;
  int set = fmSetSystemObjectType(spec, static_cast<int32_t>(baSysObjType(request)));
  if (set == RC_OK && req != nullptr) {
    if (req->groupFsName != nullptr) set = fmSetGroupFsName(spec, req->groupFsName);
    fmSetFsBasicType(spec, req->fsBasicType);
  }
  // The ids of this backup's leader, not of the server's group, because the member would be sent
  // under the new group.
  spec->groupIdHi = group->leaderIdHi;
  spec->groupIdLo = group->leaderIdLo;
  fmSetGroupFlag(spec, group->memberByte);
  // Looked at only after all fields are filled. The spec is deleted here since the caller gets
  // null and could not free it.
  if (set != RC_OK) {
    fmDeleteFileSpec(spec);
    *rc = set;
    return nullptr;
  }
  *rc = RC_OK;
  return spec;
}


int baRegisterHardLink(fileSpec* spec, qsLinkedList* list) {
  if (list == nullptr) return RC_OK;
  const qsChar* access = fmGetAccessFullName(spec);
  const qsChar* fs = fmGetAccessFsName(spec);
  if (access == nullptr) return RC_NO_MEMORY;
  const std::u16string full = access;
  const size_t skip = fs != nullptr ? std::char_traits<qsChar>::length(fs) : 0;
  // The name without its file space. With "C:" as file space, "C:\dir\a" becomes "\dir\a". A name
  // no longer than its file space is kept whole.
  const std::u16string own = full.size() > skip ? full.substr(skip) : full;
  // The file's own name is looked up first: the list holds the other names of files met earlier,
  // so a hit means this file has been handled. The search is linear and runs for each member
  // registered.
  for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
    const auto* seen = static_cast<const qsChar*>(list->getData(list, n));
    if (seen != nullptr && psCompareLinkName(seen, own.c_str()) == 0) return RC_SKIPPED;
  }
  return psIsHardLink(spec, list);
}

// The output gets the message even without a session; the server's log needs one, and the lock is
// held just for that call. A group without a name is shown with an empty one.
void baReportMissingMember(baRequestCtx* ctx, const baEnumGroup* group, const qsChar* member) {
  if (ctx == nullptr || group == nullptr) return;
  const qsChar* name = group->set != nullptr && group->set->name != nullptr ? group->set->name : u"";
  nlprintf(MSG_BA_GROUP_MEMBER_MISSING, name, member);
  if (ctx->sess != nullptr) {
    sessLock(ctx->sess, GETLOCK);
    cuLogEvent(EVENT_TO_SERVER, ctx->sess, static_cast<int>(MSG_BA_GROUP_MEMBER_MISSING), name, member);
    sessLock(ctx->sess, FREELOCK);
  }
}

// Look at the return code before *needed: after a failure *needed is still 0, which does not mean
// that the group was re-linked.
int DoesBackupGroupNeeded(const hlServerList* serverList, baGroupCounters* counters, baRequestCtx* ctx,
                          backupSpec* request, baEnumGroup* group, int* needed) {
  if (counters == nullptr || ctx == nullptr || request == nullptr || group == nullptr || needed == nullptr ||
      group->set == nullptr)
    return RC_INVALID_PARM;
  // 1.
  DccStatusRecord r{};
  r.head[0] = 1;
  r.subEvent = BA_GROUP_CHECK_SUBEVENT;
  r.spec = request->fileSpecP;
  baReport(ctx, BCB_STATUS, &r);
  *needed = 0;
  // Set back for each group, so the count is not a total over the request.
  counters->examined = 0;
  GroupCheck check(serverList, counters, ctx, request, group);
  // 2 to 6.
  bool changed = false;
  const int rc = check.enumerate(&changed);
  bool incomplete = false;
  // RC_FINISHED means the whole set was walked, RC_OK that the walk ended early on a change.
  // Anything else is a failure, which only a group that continues on errors turns into sending the
  // group.
  if (rc != RC_FINISHED && rc != RC_OK) {
    logFailure("objEnumGetNextObj() failed.", rc);
    if (group->continueOnErrors == 0) return rc;
    incomplete = true;
  }
  // 7. A group whose walk stopped before its end, or whose members could
  // not be compared for want of the leader's record, is sent: re-linking
  // it would keep the server's old group for members never compared.
  if (changed || incomplete || check.leaderMissing()) {
    *needed = 1;
    return RC_OK;
  }
  // Reached when the walk ran to its end without a change, which includes an empty set. *needed
  // stays 0 and the code is that of the re-link.
  return check.relink();
}
