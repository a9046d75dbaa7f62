// The snapshot backup reconcile.
#include "common/nls/msg_numbers.h"
#include "diskmap/sbrm_manager.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "diskmap/lpm_props.h"
#include "diskmap/lsm_manager.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/file_spec_names.h"
#include "fileio/names/operand_parse.h"
#include "host/beneath_dir.h"
#include "host/file_system.h"
#include "host/host_root.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "options/opt_struct.h"
#include "platform/os_util.h"
#include "session/core/sess.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_query_resp.h"
#include "session/verbs/cu_txn.h"
#include "snapshot/snap_vol_list.h"

namespace {

// Compared from the second character of a member's high-level name, after its leading separator,
// so "\BACKUP_STATE" and longer names that start this way both count as the state member.
constexpr char16_t kBackupStatePrefix[] = u"BACKUP_STATE";
// A group member whose low-level name contains this text anywhere is not taken as a snapshot
// container, even if it fits the caller's pattern.
constexpr char16_t kManagedCapacityDc[] = u"ZRM_MANAGEDCAPACITY_DC";
// Passed in the state argument of the server queries so that they do not narrow by state; the
// choice among versions is made afterwards, from the attributes in the replies.
constexpr uint8_t kAnyState = 255;
constexpr uint8_t kAnyGroupType = 255;
constexpr uint8_t kOrderingByName = 2;

std::string u8(const std::u16string& s) { return host::toUtf8(s); }

using Props = std::vector<std::pair<int, std::u16string>>;

// Folds a to z and leaves other characters as they are, so accented letters that differ in case
// stay different in SearchOnString.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// The 15-byte buffer takes 14 digits and the closing NUL, for example 20240131093005. The result
// is matched as text against LM_BACKUP_DATE, so a change of format here would make the containers
// of sound versions look lost.
std::u16string dateText(const qsDate& d) {
  char text[15];
  snapInfoDateText(d, text);
  return host::toUtf16(text);
}

// Properties are held as text, so the number must be written in the same plain decimal form before
// it is compared, 2 as "2" for instance.
std::u16string number(unsigned long n) { return host::toUtf16(std::to_string(n)); }

// Null means that the container gave no value; callers test for it before they dereference. The
// text is not the caller's to free, and code that needs it past later repository calls takes a
// copy.
const LsmText* prop(const CDataContainer& dc, int id) {
  const LsmText* v = nullptr;
  dc.getProperty(id, &v);
  return v;
}

// A plain name of one directory: not empty, ".", "..", nor holding a
// separator or a NUL.
bool plainComponent(const std::u16string& c) {
  // Rejecting these names keeps a stored property value to one step of a path. With ".." or a
  // separator, the directory to remove could lie outside the staging tree.
  if (c.empty() || c == u"." || c == u"..") return false;
  for (char16_t ch : c)
    if (ch == u'\\' || ch == u'/' || ch == 0) return false;
  return true;
}

// Object ids are 64 bits wide but are shown, and given to deleteServerObj, as two halves:
// 0x0000000500000007 prints as 5.7.
uint32_t high(uint64_t id) { return static_cast<uint32_t>(id >> 32); }
uint32_t low(uint64_t id) { return static_cast<uint32_t>(id); }

const char* destText(uint8_t destType) {
  return destType == snapinfo::kDestLocal ? "LOCAL" : destType == snapinfo::kDestServer ? "QLN" : "UNKNOWN";
}

// The server's vote of a transaction of one change: 0, or its reason.
int voteOutcome(const char* fn, const char* what, uint8_t vote, uint8_t reason) {
  if (vote == TXN_VOTE_COMMIT) return 0;
  TRACE(TR_LSM, "%s(): %s aborted by server: vote %d reason %d\n", fn, what, vote, reason);
  trLogPrintf(__FILE__, __LINE__, TR_LSM, "%s(): %s aborted by server: vote %d reason %d\n", fn, what, vote,
              reason);
  // An abort with reason 0 still has to come back as an error, so it is given the general code;
  // otherwise callers would read the 0 as a commit.
  return reason != 0 ? static_cast<int>(reason) : static_cast<int>(RC_TXN_ABORT_NO_REASON);
}

// Ends a transaction of one change: the change's code, else the end's,
// else the server's reason.
int endOneChange(Sess* sess, int changeRc, const char* fn, const char* what) {
  // A failed change votes for abort, and the transaction is ended in that case too, so the session
  // is not left inside it. cuEndTxn gets the vote by address, and what it holds afterwards is
  // taken as the server's decision.
  uint8_t vote = changeRc == 0 ? TXN_VOTE_COMMIT : TXN_VOTE_ABORT;
  uint8_t reason = 0;
  const int endRc = cuEndTxn(sess, &vote, &reason);
  if (changeRc != 0) return changeRc;
  if (endRc != 0) return endRc;
  return voteOutcome(fn, what, vote, reason);
}

// One reply of a backup or group query: the names (into hl and ll), the
// file-space id, the version information read from its attributes (and
// whether it was there), its id, object type, copy group and whether it
// leads a group. utf8: the names come in UTF-8 (the query's file space
// keeps Unicode names: the file name's flag, as the query sent
// them). 0, or the reader's code (121 at the end).
struct QueryReply {
  uint32_t fsID = 0;
  snapVersionInfo info;
  bool hasInfo = false;
  uint64_t objId = 0;
  uint8_t objType = 0;
  uint32_t copyGroup = 0;
  uint8_t leader = 0;
};
// The caller must size hl and ll beforehand (CU_QRY_HL_CHARS and CU_QRY_LL_CHARS), because the
// names are written straight into their storage. Their size() stays the buffer size, so callers
// read them through c_str(), which stops at the first NUL.
int readReply(Sess* sess, int utf8, std::u16string* hl, std::u16string* ll, QueryReply* r) {
  *r = QueryReply{};
  cuQryBlocks blocks{};
  ServerAttrib sa{};
  const int rc = cuGetBackQryResp(sess, &r->fsID, hl->data(), ll->data(), &blocks, &sa, utf8, &r->leader, 0, nullptr);
  if (rc == 0) {
    // Attributes that cannot be decoded do not fail the reply; they leave hasInfo false, and the
    // group walk then keeps the provider or status it already has.
    r->hasInfo = snapInfoFromObjInfo(blocks.objInfo, blocks.objInfoLength, &r->info) == 0;
    r->objId = sa.objId;
    r->objType = sa.objType;
    r->copyGroup = blocks.copyGroup;
  }
  // Done on success and failure alike, after the id and type have been copied out, since the
  // reader may have filled the attributes before it returned its code.
  cuClearServerAttrib(&sa);
  return rc;
}

}  // namespace

// The file and line go in twice, once as the source position of the log entry and once as
// arguments of the message text, so callers must pass their own position and not this one.
void sbrmIssue(const char* call, const char* text, int rc, const char* file, int line) {
  trNlLogPrintf(file, static_cast<unsigned>(line), TR_LSM, MSG_TRACE_HANDLER_FAILED, call, text, rc, file, line);
}

// Takes the address the session really communicates with, and falls back to the configured option
// when that is null or empty. The result is one of three criteria that pick this client's
// containers, so another spelling of the same server selects a different set.
std::u16string sbrmSessionServerAddress(Sess* sess) {
  if (sess == nullptr) return u"";
  const qsChar* a = sessGetString(sess, sessAttrId::commAddress);
  if (a != nullptr && a[0] != 0) return a;
  return sess->options != nullptr ? std::u16string(sess->options->v.tcpserveraddress) : std::u16string();
}

std::u16string sbrmSessionNodeName(Sess* sess) {
  const qsChar* n = sess != nullptr ? sessGetString(sess, sessAttrId::node) : nullptr;
  return n != nullptr ? std::u16string(n) : std::u16string();
}

// The buffer holds 15 characters and a NUL, the limit of a Windows computer name. It starts
// zeroed, so the result is an empty string if nothing is written to it.
std::u16string sbrmMachineName() {
  qsChar name[16] = {};
  psGetComputerName(name);
  return name;
}

// Compares without regard to ASCII case: 0 for equal, 1 when a sorts after b, 2 when a sorts
// before it. When one text is the start of the other, the shorter sorts first, so "AB" against
// "abc" gives 2. The result is not a boolean: 0 means a match.
int SearchOnString(const std::u16string& a, const std::u16string& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = upper(a[i]), y = upper(b[i]);
    if (x != y) return x < y ? 2 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? 2 : 1;
}

// True when the container holds each listed value exactly, case included; an empty list matches
// any container. Checking stops at the first difference.
bool sbrmSearchDCOnProps(const CDataContainer& dc, const Props& props) {
  for (const auto& [id, value] : props) {
    // Known ids are LM_DC_ID, 11 to 19 and 21 to 27. An id outside them, 20 for instance, makes
    // the match fail even if the container has such a property, so a new property must be added
    // here before it can be searched on.
    const bool known = id == LM_DC_ID || (id >= 11 && id <= 19) || (id >= 21 && id <= 27);
    if (!known) {
      TRACE(TR_LSM, "%s(): Unknown property id=<%d>\n", "sbrmSearchDCOnProps", id);
      return false;
    }
    const LsmText* v = prop(dc, id);
    if (v == nullptr || *v != value) return false;
  }
  return true;
}

// Tries the whole list even after a failure and returns the first error. The container is saved
// only if no property failed, so after an error the repository keeps its old values while the
// object in memory may already hold some of the new ones.
int setDCProps(const Props& props, CDataContainer* dc, CLsmLunManager* lsmP) {
  if (dc == nullptr || lsmP == nullptr) return RC_INVALID_PARM;
  int first = 0;
  for (const auto& [id, value] : props) {
    const int rc = dc->setProperty(id, &value);
    if (rc != 0) {
      TRACE(TR_LSM, "%s(): failed to set prop=<%d>, val=<%s>for container ID=<%s>.\n", "setDCProps", id,
            u8(value).c_str(), u8(dc->getId()).c_str());
      if (first == 0) first = rc;
    }
  }
  if (first != 0) return first;
  const int rc = lsmP->lsmSaveDataContainer(dc);
  if (rc != 0)
    TRACE(TR_LSM, "%s(): lsmSaveDataContainer failedfor container ID=<%s>, rc=<%d>.\n", "setDCProps",
          u8(dc->getId()).c_str(), rc);
  return rc;
}

// Deletes one backup object in a transaction of its own, so that its outcome does not depend on
// other deletions. The two halves are joined again: 5 and 7 give 0x0000000500000007.
int deleteServerObj(uint32_t objIdHigh, uint32_t objIdLow, Sess* sess) {
  if (sess == nullptr) return RC_INVALID_PARM;
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  const uint64_t id = (static_cast<uint64_t>(objIdHigh) << 32) | objIdLow;
  const int del = cuobjectDel(sess, REPOS_BACKUP, id);
  return endOneChange(sess, del, "deleteServerObj", "cuObjectDel()");
}

int removeMemberFromGroup(uint64_t memberId, uint64_t parentId, Sess* sess) {
  // A parent of 0 means there is no group to leave and counts as success. It is tested before the
  // session, so this case works with a null session too.
  if (parentId == 0) return 0;
  if (sess == nullptr) return RC_INVALID_PARM;
  qsLinkedList* members = qsListCreate(nullptr, 0);
  if (members == nullptr) return RC_NO_MEMORY;
  // The list is given the address of this local, which lives until after qsListDestroy, so the
  // entry stays valid through the whole group call.
  uint64_t member = memberId;
  members->addLast(members, &member);
  int rc = cuBeginTxn(sess);
  if (rc == 0) {
    const int change = cuGroupHandler(sess, GROUP_ACTION_REMOVE, GROUP_TYPE_PEER, parentId, members);
    rc = endOneChange(sess, change, "removeMemberFromGroup", "removeMemberFromGroup(): GROUP_ACTION_REMOVE");
  }
  // Reached whether the begin, the change or the end failed, so the list is freed on each path
  // that created it.
  qsListDestroy(members);
  return rc;
}

// Rewrites the stored attributes of the object that spec names, which must be the backup state
// member and not the group leader. sbrmReconcile uses it to turn an in-progress version into a
// completed one.
int updateLocalAttribs(fileSpec* spec, uint32_t copyGroup, const snapVersionInfo& info, Sess* sess) {
  if (spec == nullptr || sess == nullptr) return RC_INVALID_PARM;
  uint8_t block[512];
  size_t length = 0;
  // The block is built before the transaction starts, so an encoding failure can return at once
  // with nothing to end. The buffer has 512 bytes, so the length fits the 16-bit argument below.
  int rc = snapInfoAttribBlock(info, block, sizeof block, &length);
  if (rc != 0) return rc;
  cuNameSpec view;
  fmGetNameSpec(spec, &view);
  rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  const int change = cuBackUpd(sess, &view, OBJ_TYPE_FILE, copyGroup, nullptr, block, static_cast<uint16_t>(length), 2);
  return endOneChange(sess, change, "updateLocalAttribs", "cuBackUpd()");
}

// Appends the snapshot versions of one file space to versionList in two stages: first the group
// leaders are collected, then each group is walked for its containers and its state member. With a
// nonzero objId the first stage is skipped and that one object is the only root. Existing entries
// are left alone, so several file spaces can be gathered into one list.
int sbrmReconcileGetObjs(fileSpec* spec, const qsChar* pattern, uint8_t objType, sbrmServerList* versionList,
                         Sess* sess, uint64_t objId) {
  if (spec == nullptr || pattern == nullptr || versionList == nullptr || sess == nullptr) return RC_INVALID_PARM;
  // Without a file-space id there is nothing to query, and this counts as success with the list
  // unchanged.
  if (spec->fsID == 0) {
    TRACE(TR_LSM, "%s(): NO fsID specified to search in.\n", "sbrmReconcileGetObjs");
    return 0;
  }
  // Marks where this call's entries begin, so that the final pruning does not touch versions
  // gathered from earlier file spaces.
  const size_t first = versionList->size();
  // The groups to walk: the version each belongs to, and its leader.
  std::vector<std::pair<size_t, uint64_t>> work;
  // Holds the leaders already taken up. It stops duplicate replies from adding a version twice and
  // keeps groups that refer to each other from being walked without end.
  std::set<uint64_t> walked;
  std::u16string hl(CU_QRY_HL_CHARS, u'\0'), ll(CU_QRY_LL_CHARS, u'\0');
  const qsChar* queryNode = sessGetString(sess, sessAttrId::fromNode);
  const qsChar* queryOwner = sessGetString(sess, sessAttrId::fromOwner);
  int rc = 0;
  if (objId != 0) {
    // Names come from the caller's file spec here, and info keeps its defaults until the group
    // walk supplies the provider and status.
    sbrmServerObject v;
    v.fsName = spec->fs != nullptr ? spec->fs : u"";
    v.hl = spec->hl != nullptr ? spec->hl : u"";
    v.ll = spec->ll != nullptr ? spec->ll : u"";
    v.fsID = spec->fsID;
    v.objId = objId;
    versionList->push_back(v);
    work.emplace_back(versionList->size() - 1, objId);
    walked.insert(objId);
  } else {
    // Every group base of the file space, whatever names the caller's
    // file spec holds: a group base that is no snapshot version has
    // no member of the pattern and is dropped below.
    cuNameSpec view;
    fmGetNameSpec(spec, &view);
    const qsChar delim[2] = {view.dirDelim != 0 ? view.dirDelim : u'\\', 0};
    // The view keeps bare pointers into this string, so it must stay alive until the query has
    // been sent. With a backslash as delimiter both name parts become "\*".
    const std::u16string everything = std::u16string(delim) + u"*";
    view.hl = everything.c_str();
    view.ll = everything.c_str();
    rc = cuBeginTxn(sess);
    if (rc != 0) {
      TRACE(TR_LSM, "%s(): cuBeginTxn() failed with rc=%d\n", "sbrmReconcileGetObjs", rc);
      return rc;
    }
    rc = cuBackQry(sess, queryNode, &view, OBJ_TYPE_GROUP_BASE, 0, 0, queryOwner, kAnyState, kOrderingByName,
                   nullptr, 0);
    if (rc != 0) {
      TRACE(TR_LSM, "%s(): cuBackQry() failed with rc=%d\n", "sbrmReconcileGetObjs", rc);
      return rc;
    }
    for (;;) {
      QueryReply reply;
      if ((rc = readReply(sess, spec->groupFlag, &hl, &ll, &reply)) != 0) break;
      const snapVersionInfo& info = reply.info;
      // Hides the parameter of the same name, which is 0 in this branch.
      const uint64_t objId = reply.objId;
      TRACE(TR_LSM, "Found group leader object: '%s%s' (%u.%u) leader=%s\n", u8(hl.c_str()).c_str(),
            u8(ll.c_str()).c_str(), high(objId), low(objId), reply.leader ? "yes" : "no");
      // Passes over replies that lead no group and leaders that were already collected.
      if (!reply.leader || walked.count(objId) != 0) continue;
      // A version bound for the server is taken up only if its status equals in-progress; the
      // others are dropped here, which saves a group query for each of them.
      if (info.destType == snapinfo::kDestServer && info.status != snapinfo::kStatusInProgress) continue;
      sbrmServerObject v;
      v.fsName = spec->fs != nullptr ? spec->fs : u"";
      v.hl = hl.c_str();
      v.ll = ll.c_str();
      v.objId = objId;
      v.fsID = reply.fsID != 0 ? reply.fsID : spec->fsID;
      v.info = info;
      versionList->push_back(v);
      // The version is remembered by index and not by pointer, because a later push_back may move
      // the list's elements.
      work.emplace_back(versionList->size() - 1, objId);
      walked.insert(objId);
    }
    // These two codes are the normal ends of a query, with or without results. rc is then set back
    // to 0 so that an ordinary end is not returned as an error.
    if (rc != RC_FINISHED && rc != RC_NOT_FOUND) {
      TRACE(TR_LSM, "%s(): cuBackQry() failed with rc=%d\n", "sbrmReconcileGetObjs", rc);
      return rc;
    }
    rc = 0;
  }

  // The work list can grow while it is being walked, so it is read by index and both values are
  // copied out before the loop body appends to it.
  for (size_t w = 0; w < work.size(); ++w) {
    const size_t at = work[w].first;
    const uint64_t leaderId = work[w].second;
    rc = cuBeginTxn(sess);
    if (rc != 0) {
      TRACE(TR_LSM, "%s(): cuBeginTxn() failed with rc=%d\n", "sbrmReconcileGetObjs", rc);
      return rc;
    }
    rc = cuBackQryGroups(sess, queryNode, queryOwner, (*versionList)[at].fsID, kAnyGroupType, leaderId,
                         OBJ_TYPE_ANY, kAnyState, nullptr, 0);
    if (rc != 0) return rc;
    for (;;) {
      QueryReply reply;
      if ((rc = readReply(sess, spec->groupFlag, &hl, &ll, &reply)) != 0) break;
      // This reference is good for the whole iteration because the walk no longer adds versions to
      // the list, only work items.
      sbrmServerObject& v = (*versionList)[at];
      const std::u16string mhl = hl.c_str(), mll = ll.c_str();
      TRACE(TR_LSM, "%s():   found object: '%s%s' (%u.%u) leader=%s\n", "sbrmReconcileGetObjs", u8(mhl).c_str(),
            u8(mll).c_str(), high(reply.objId), low(reply.objId), reply.leader ? "yes" : "no");
      // The pattern is matched against the low-level name with its leading separator still on it,
      // with * and ? as wildcards. The caller's pattern therefore has to allow for the separator.
      const bool container = reply.objType == objType && mll.find(kManagedCapacityDc) == std::u16string::npos &&
                             parseMatchPattern(mll.c_str(), mll.size(), pattern,
                                               std::char_traits<char16_t>::length(pattern), u'*', u'?', 1) == 1;
      if (container) {
        // The separator is cut off because the repository is searched by the bare id: "\DC1" is
        // stored as "DC1".
        v.dcList.push_back(!mll.empty() && (mll[0] == u'\\' || mll[0] == u'/') ? mll.substr(1) : mll);
        if (reply.hasInfo) v.info.provider = reply.info.provider;
      } else if (mhl.size() > 1 && mhl.compare(1, std::char_traits<char16_t>::length(kBackupStatePrefix),
                                               kBackupStatePrefix) == 0) {
        v.backupState.present = true;
        v.backupState.hl = mhl;
        v.backupState.ll = mll;
        v.backupState.objId = reply.objId;
        v.backupState.copyGroup = reply.copyGroup;
        // The state member's status replaces the one read from the leader, so a version selected
        // as in-progress can turn out to be completed once its group has been walked.
        if (reply.hasInfo) v.info.status = reply.info.status;
      }
      // A member that leads a group itself is queued under the same version index, so containers
      // found deeper down are credited to the top version. If leader 5.7 contains leader 5.9, the
      // containers of both end up in the entry for 5.7.
      if (reply.leader && walked.insert(reply.objId).second) work.emplace_back(at, reply.objId);
    }
    if (rc != RC_FINISHED && rc != RC_NOT_FOUND) return rc;
    rc = 0;
  }
  // Versions without a container are no snapshot versions and are removed. Going backwards keeps
  // the indices still to be visited correct after an erase.
  for (size_t i = versionList->size(); i > first; --i) {
    if ((*versionList)[i - 1].dcList.empty()) versionList->erase(versionList->begin() + static_cast<long>(i - 1));
  }
  return 0;
}

// Has to come before sbrmReconcile and sbrmDCCleanupForVSS, which refuse to run in the initial
// state. A null name keeps the former one. A null lsmP is accepted here but refused by those two
// methods.
int CSbrmManager::sbrmInit(const qsChar* name, CLsmLunManager* lsmP, int mode) {
  lsmP_ = lsmP;
  mode_ = mode;
  if (name != nullptr) name_ = name;
  serverObjects_.clear();
  state_ = SBRM_STATE_INITIALISED;
  return 0;
}

// Replaces the version list from the server without locking or changing the local repository.
// sbrmGetNumLocalBkupVer and sbrmQueryLB answer from this list, so they reflect the last refresh
// or reconcile.
int CSbrmManager::sbrmRefreshObjList(Sess* sess, fileSpec* spec, const qsChar* pattern, uint8_t objType) {
  if (sess == nullptr || spec == nullptr || pattern == nullptr) return RC_INVALID_PARM;
  serverObjects_.clear();
  const int rc = sbrmReconcileGetObjs(spec, pattern, objType, &serverObjects_, sess, 0);
  if (rc != 0)
    sbrmIssue("sbrmReconcileGetObjs()", "Failed to get objects to reconcile from server", rc, __FILE__, __LINE__);
  return rc;
}

uint16_t CSbrmManager::sbrmGetNumLocalBkupVer() const {
  uint16_t n = 0;
  for (const sbrmServerObject& v : serverObjects_)
    if (v.info.destType != snapinfo::kDestServer) ++n;
  return n;
}

// The returned pointer refers to an element of serverObjects_ and is valid only until that list is
// changed. Finding nothing is no error: the result is 0 and *out stays null, so callers must test
// the pointer.
int CSbrmManager::sbrmQueryLB(int queryKind, const sbrmServerObject** out) const {
  *out = nullptr;
  const sbrmServerObject* oldest = nullptr;
  const sbrmServerObject* beforeLast = nullptr;
  for (const sbrmServerObject& v : serverObjects_) {
    if (v.info.destType == snapinfo::kDestServer) continue;
    const bool incremental = (v.info.copyType & snapinfo::kCopyIncremental) != 0;
    // The first incremental version in list order ends the search; dates play no part in this
    // query.
    if (queryKind == SBRM_QUERY_INCREMENTAL) {
      if (incremental) {
        TRACE(TR_LSM, "%s(): Found incremental version, exiting...\n", "sbrmQueryLB");
        *out = &v;
        return 0;
      }
      continue;
    }
    if (queryKind == SBRM_QUERY_OLDEST_FULL && incremental) continue;
    beforeLast = oldest;
    // The strict comparison keeps the version found first when two have the same date.
    if (oldest == nullptr || qsDateCompare(&v.info.backupDate, &oldest->info.backupDate) < 0) oldest = &v;
  }
  if (queryKind == SBRM_QUERY_OLDEST || queryKind == SBRM_QUERY_OLDEST_FULL) *out = oldest;
  if (queryKind == SBRM_QUERY_OLDEST_BEFORE_LAST) *out = beforeLast;
  return 0;
}

// Tells whether the local repository was rebuilt and so may lack containers that do exist. The
// finding is kept as a mark file beside the lock file, so later runs, in which the manager no
// longer reports a rebuild, also hold back deletions for as long as the mark exists.
bool CSbrmManager::repositoryRebuilt() {
  if (lsmP_ == nullptr) return false;
  const std::string& lock = lsmP_->lockFilePath();
  const size_t slash = lock.find_last_of('/');
  // Without a directory in the lock path there is no place for a mark, so the answer covers just
  // the present manager's own report.
  if (slash == std::string::npos) return lsmP_->lsmWasReinitialised();
  const std::string mark = lock.substr(0, slash + 1) + kLsmReinitialisedMark;
  if (lsmP_->lsmWasReinitialised()) {
    struct stat st {};
    // An existing mark is not written again. lstat looks at the name itself, so a link there
    // counts as a mark even if its target is gone.
    if (host::fileSystem().lstat(mark, &st) != 0) {
      host::replaceFileContents(mark, "The repository was rebuilt from incomplete files; reconciles delete nothing.\n");
      TRACE(TR_LSM, "%s(): the repository was rebuilt; marked at '%s'\n", "sbrmReconcile", mark.c_str());
    }
    return true;
  }
  struct stat st {};
  return host::fileSystem().lstat(mark, &st) == 0;
}

// Brings the server's snapshot versions and the local repository into line, under the repository
// lock. It gathers both sides, marks versions with a lost container, frees their containers and
// deletes them on the server, then frees containers that no version named. Last, it updates
// finished in-progress versions and commits. postReconcileList receives the snapshot volume ids
// that no other in-use container of the node refers to.
int CSbrmManager::sbrmReconcile(Sess* sess, fileSpec* spec, const std::vector<fileSpec*>* specList,
                                const qsChar* pattern, uint8_t objType, int checkStatus, int cleanup,
                                std::vector<std::u16string>* postReconcileList,
                                const std::vector<std::u16string>* fsNameList) {
  const char* fn = "sbrmReconcile";
  // In VSS mode the name list is required, and this test is what allows it to be dereferenced
  // further down without another check.
  if (state_ == SBRM_STATE_NONE || mode_ == SBRM_MODE_NONE || (mode_ == SBRM_MODE_VSS && fsNameList == nullptr) ||
      lsmP_ == nullptr) {
    if (mode_ == SBRM_MODE_VSS && fsNameList == nullptr) TRACE(TR_LSM, "%s(): fsNameListP is NULL.\n", fn);
    TRACE(TR_LSM, "%s(): SBRM needs to be initialized.\n", fn);
    sbrmIssue("sbrmReconcile()", "SBRM is not initialized", RC_SBRM_NOT_INITIALISED, __FILE__, __LINE__);
    return RC_SBRM_NOT_INITIALISED;
  }
  if (sess == nullptr || pattern == nullptr) return RC_INVALID_PARM;
  state_ = SBRM_STATE_RUNNING;
  if (lsmP_->lsmLockLocalRepository(600) != 0) {
    sbrmIssue("sbrmReconcile()", "Unable to lock local repository", RC_SBRM_FAILED, __FILE__, __LINE__);
    return RC_SBRM_FAILED;
  }
  // Every return from here on must go through this, or the repository would stay locked.
  auto unlock = [&]() { return lsmP_->lsmUnlockLocalRepository(); };

  serverObjects_.clear();
  std::vector<fileSpec*> specs;
  // A list that is not empty takes the place of the single spec; the two are not combined.
  if (specList != nullptr && !specList->empty()) specs = *specList;
  else if (spec != nullptr) specs.push_back(spec);
  for (fileSpec* s : specs) {
    const int rc = sbrmReconcileGetObjs(s, pattern, objType, &serverObjects_, sess, 0);
    if (rc != 0) {
      sbrmIssue("sbrmReconcileGetObjs()", "Failed to get objects to reconcile from server", rc, __FILE__, __LINE__);
      return unlock();
    }
  }

  const std::u16string address = sbrmSessionServerAddress(sess);
  const std::u16string node = sbrmSessionNodeName(sess);
  const std::u16string machine = sbrmMachineName();
  const std::u16string serverName =
      sess->options != nullptr ? std::u16string(sess->options->v.servername) : std::u16string();
  TRACE(TR_LSM,
        "%s(): Getting in-use DCs from local repository                    for SERVER=<%s>, BACKUP_OBJ_NAME=<%s>\n",
        fn, u8(serverName).c_str(), u8(name_).c_str());
  // local holds the containers of this server address, node and machine, and these are the ones
  // that may be freed. all holds the whole repository and serves only to find out whether a
  // container missing from local is recorded under other values.
  LsmContainerCopies local, all;
  {
    const LsmCriteria criteria{{LM_TCPSERVERADDRES, &address}, {LM_NODENAME, &node}, {LM_MACHINENAME, &machine}};
    if (lsmP_->lsmInquireDataContainers(&criteria, &local) != 0 || lsmP_->lsmInquireDataContainers(nullptr, &all) != 0) {
      sbrmIssue("lsmInquireDataContainer()", "failed to get DC to reconcile from local repository", RC_SBRM_FAILED,
                __FILE__, __LINE__);
      unlock();
      return RC_SBRM_FAILED;
    }
  }
  TRACE(TR_LSM, "%s(): server objects:<%d>; DC in local:<%d>\n", fn, static_cast<int>(serverObjects_.size()),
        static_cast<int>(local.size()));
  // Both kinds of deletion below depend on this. In a rebuilt repository a missing container
  // proves nothing about the backup, so neither containers nor server versions are removed.
  const bool rebuilt = repositoryRebuilt();
  if (rebuilt) TRACE(TR_LSM, "%s(): the repository was rebuilt: nothing will be deleted\n", fn);
  bool deletionFailed = false;
  const int before = inconsistentCount_;

  for (sbrmServerObject& v : serverObjects_) {
    char date[15];
    snapInfoDateText(v.info.backupDate, date);
    TRACE(TR_LSM, "%s(): Reconciling backup '%s%s', objID=%u.%u\n", fn, u8(v.hl).c_str(), u8(v.ll).c_str(),
          high(v.objId), low(v.objId));
    TRACE(TR_LSM, "   backupDate=<%s>; number of DC %d.\n", date, static_cast<int>(v.dcList.size()));
    // The gathering step already left out server-bound versions that were not in progress, but the
    // state member may have supplied a newer status since then, so the test is still needed here.
    if (v.info.destType == snapinfo::kDestServer && (v.info.status & snapinfo::kStatusCompleted) != 0) {
      TRACE(TR_LSM, "%s(): QLN backup type, status completed skipping.\n", fn);
      continue;
    }
    const std::u16string dateValue = dateText(v.info.backupDate);
    const std::u16string copyValue = number(v.info.copyType);
    for (const std::u16string& id : v.dcList) {
      // Id, date and copy type must agree together. A container with the right id but another
      // backup date does not vouch for this version.
      const Props match = {{LM_DC_ID, id}, {LM_BACKUP_DATE, dateValue}, {LM_COPY_TYPE, copyValue}};
      bool found = false;
      for (const auto& dc : local)
        if (sbrmSearchDCOnProps(*dc, match)) found = true;
      // A container the repository holds under another server address
      // (another spelling of this server's), node or machine is not lost.
      bool elsewhere = false;
      for (const auto& dc : all)
        if (!found && sbrmSearchDCOnProps(*dc, match)) elsewhere = true;
      if (elsewhere) {
        TRACE(TR_LSM, "%s(): DataContainer <%s> is held for another address, node or machine; kept.\n", fn,
              u8(id).c_str());
        // Goes on to the next container of the same version, which may still turn out to be lost.
        continue;
      }
      if (!found) {
        TRACE(TR_LSM, "%s(): DataContainer <%s> not found in local repository.\n", fn, u8(id).c_str());
        v.inconsistent = true;
        // One lost container is enough to make the whole version inconsistent, so the rest need no
        // check.
        break;
      }
    }
    if (v.inconsistent) {
      ++inconsistentCount_;
      TRACE(TR_LSM, "%s(): objId <%u.%u> is inconsistent. Cleaning up\n", fn, high(v.objId), low(v.objId));
    } else {
      TRACE(TR_LSM, "%s(): objId=<%u.%u> is consistent.\n", fn, high(v.objId), low(v.objId));
    }
    // Takes the version's containers out of local, whether or not it is consistent, so that what
    // remains afterwards is what no version named. The search here is by id alone, so a container
    // whose date or copy type differs is also claimed by the version.
    for (const std::u16string& id : v.dcList) {
      for (auto it = local.begin(); it != local.end(); ++it) {
        if (!sbrmSearchDCOnProps(**it, {{LM_DC_ID, id}})) continue;
        const LsmText* type = prop(**it, LM_BACKUP_TYPE);
        if (type == nullptr)
          sbrmIssue("getProperty()", "failed to get LM_BACKUP_TYPE for DC", RC_SBRM_FAILED, __FILE__, __LINE__);
        // Backup type 3 is not freed with its version. It stays in local, where the later pass
        // exempts it again.
        if (type != nullptr && *type == u"3") break;
        if (cleanup != 0 && v.inconsistent && !rebuilt) {
          if (FreeDataContainer(it->get(), postReconcileList) == 0) ++releasedCount_;
          else sbrmIssue("FreeDataContainer()", "failed to release DC in local repository", RC_SBRM_FAILED, __FILE__,
                         __LINE__);
        }
        // A container is removed from local even when freeing it failed, so the later pass does
        // not try a second time. Erasing invalidates the iterator, which is why the loop ends
        // right after it.
        local.erase(it);
        break;
      }
    }
    if (cleanup != 0 && v.inconsistent) {
      bool spare = rebuilt;
      // In VSS mode a version is deleted only if its file space belongs to this machine or is in
      // the caller's list. For "HOST1\vol" the part before the first backslash, HOST1, is compared
      // with the machine name; a name without a backslash is compared whole.
      if (!spare && mode_ == SBRM_MODE_VSS) {
        const std::u16string host = v.fsName.substr(0, v.fsName.find(u'\\'));
        if (SearchOnString(host, machine) != 0) {
          TRACE(TR_LSM, "%s(): fsHostName: '%s' does not match machineName: '%s'.Will do more checking\n", fn,
                u8(host).c_str(), u8(machine).c_str());
          bool listed = false;
          for (const std::u16string& n : *fsNameList)
            if (SearchOnString(n, v.fsName) == 0) listed = true;
          if (!listed) {
            TRACE(TR_LSM, "%s(): fileSpace : '%s' does not match anything in our fs list.Will not delete srvrObject.\n",
                  fn, u8(v.fsName).c_str());
            spare = true;
          }
        }
      }
      if (spare) {
        // Takes back the count made above, since a spared version is not deleted from the server.
        --inconsistentCount_;
      } else {
        char dateOnly[11], timeOnly[9];
        // Cuts the 14 digits into a readable form: 20240131093005 becomes 2024-01-31 and 09:30:05.
        // The buffers hold exactly 10 and 8 characters plus the NUL.
        std::snprintf(dateOnly, sizeof dateOnly, "%.4s-%.2s-%.2s", date, date + 4, date + 6);
        std::snprintf(timeOnly, sizeof timeOnly, "%.2s:%.2s:%.2s", date + 8, date + 10, date + 12);
        trNlLogPrintf(__FILE__, __LINE__, TR_LSM, MSG_SBRM_DELETING_VERSION, destText(v.info.destType), dateOnly, timeOnly,
                      v.fsName.c_str(), v.hl.c_str(), v.ll.c_str(), high(v.objId), low(v.objId));
        const int rc = deleteServerObj(high(v.objId), low(v.objId), sess);
        if (rc != 0) {
          char text[96];
          std::snprintf(text, sizeof text, "failed to delete object objID=<%u.%u> on server", high(v.objId),
                        low(v.objId));
          sbrmIssue("deleteServerObj()", text, rc, __FILE__, __LINE__);
          // The loop carries on with the other versions; the failure is remembered and decides the
          // final state.
          deletionFailed = true;
        }
      }
    }
  }

  // Containers no server version named.
  for (auto& dc : local) {
    const LsmText* type = prop(*dc, LM_BACKUP_TYPE);
    TRACE(TR_LSM, "%s(): unrefrenced DC ID=<%s>,GUID=<%s>\n", fn, u8(dc->getId()).c_str(),
          dc->getGlobalUniqueID() != nullptr ? u8(*dc->getGlobalUniqueID()).c_str() : "");
    // This pass is governed by mode, backup type and the rebuilt state, not by the cleanup
    // argument. Types 2 and 3 are left alone, while a container without a type is reported and
    // then freed like the rest.
    if (mode_ != SBRM_MODE_VSS && mode_ != SBRM_MODE_FSSNAP) continue;
    if (type != nullptr && (*type == u"2" || *type == u"3")) continue;
    if (type == nullptr)
      sbrmIssue("getProperty()", "failed to get LM_BACKUP_TYPE for DC; cleaing up DC", RC_SBRM_FAILED, __FILE__,
                __LINE__);
    if (rebuilt) continue;
    if (FreeDataContainer(dc.get(), postReconcileList) == 0) ++releasedCount_;
  }

  for (auto it = serverObjects_.begin(); it != serverObjects_.end();) {
    sbrmServerObject& v = *it;
    if (cleanup != 0 && v.inconsistent) {
      // Erase returns the next element, so the loop must not advance again; the increment at the
      // bottom is for entries that stay. Spared versions leave the list here as well.
      it = serverObjects_.erase(it);
      continue;
    }
    // A status check is made only for local versions still marked in progress that have a state
    // member, because that member is the object the new status is written to.
    if (checkStatus != 0 && v.backupState.present && v.info.destType == snapinfo::kDestLocal &&
        (v.info.status & snapinfo::kStatusInProgress) != 0) {
      int complete = 0;
      if (CheckBackupStatus(v, &complete) != 0) {
        sbrmIssue("CheckBackupStatus()", "Failed to update backup status", RC_SBRM_FAILED, __FILE__, __LINE__);
      } else if (complete != 0) {
        // The spec names the state member and not the group leader, since the walk reads the
        // status from there. It is created per version and freed after the update.
        fileSpec* member = fmNewFileSpec(v.fsName.c_str(), v.backupState.hl.c_str(), v.backupState.ll.c_str());
        if (member == nullptr) {
          unlock();
          return RC_NO_MEMORY;
        }
        fmSetFsID(member, v.fsID);
        // Just the two progress bits change and the other status bits are kept. The list entry is
        // updated before the server is, and a failed update is logged without ending the
        // reconcile.
        v.info.status = static_cast<uint16_t>((v.info.status & ~snapinfo::kStatusInProgress) | snapinfo::kStatusCompleted);
        const int rc = updateLocalAttribs(member, v.backupState.copyGroup, v.info, sess);
        if (rc != 0)
          trNlLogPrintf(__FILE__, __LINE__, TR_LSM, MSG_SBRM_STATUS_UPDATE_FAILED, "LOCAL", v.fsName.c_str(),
                        v.backupState.hl.c_str(), v.backupState.ll.c_str(), high(v.backupState.objId),
                        low(v.backupState.objId), rc);
        fmDeleteFileSpec(member);
      }
    }
    ++it;
  }

  // The commit comes before the unlock, so that others who take the lock do not find the
  // repository between the two states.
  if (lsmP_->lsmCommit() != 0) {
    sbrmIssue("lsmCommit()", "failed to commit reconcile updates to local repository", RC_SBRM_FAILED, __FILE__,
              __LINE__);
    unlock();
    return RC_SBRM_FAILED;
  }
  if (unlock() != 0) {
    sbrmIssue("lsmUnlockLocalRepository()", "Unable to unlock local repository", RC_SBRM_FAILED, __FILE__, __LINE__);
    return RC_SBRM_FAILED;
  }
  // A failed server deletion does not change the return code; it shows in the state, which then
  // does not become reconciled.
  if (!deletionFailed) state_ = SBRM_STATE_RECONCILED;
  TRACE(TR_LSM,
        "%s(): Reconcile statistcs: \n    <%d> data containers were dangling.\n    <%d> data containers released to "
        "local repos.\n    <%d> inconsistent server versions\n",
        fn, static_cast<int>(local.size()), releasedCount_, inconsistentCount_ - before);
  return 0;
}

// Retires one container in a fixed order: hardware release, repository release, staging cleanup,
// volume ids, destruction. Destruction comes last, so a failure on the way leaves the container
// recorded in the repository.
int CSbrmManager::FreeDataContainer(CDataContainer* dc, std::vector<std::u16string>* postReconcileList) {
  if (dc == nullptr || lsmP_ == nullptr) return RC_INVALID_PARM;
  const LsmText* copyType = prop(*dc, LM_COPY_TYPE);
  if (copyType == nullptr || copyType->empty()) {
    sbrmIssue("getProperty()", "failed to get LM_COPY_TYPE prop value DC ", RC_SBRM_FAILED, __FILE__, __LINE__);
    return RC_SBRM_FAILED;
  }
  // Copy type 2 also needs a release through the hardware object. A failure there is logged and
  // the container is retired all the same.
  if (*copyType == u"2" && dc->release(lsmP_->getHardwareObject()) != 0)
    sbrmIssue("CDataContainer:release()", "failed to get DC from local repository", RC_SBRM_FAILED, __FILE__, __LINE__);
  // Must precede the staging cleanup, which looks for in-use containers sharing the directory and
  // does not leave this one out of its search.
  if (lsmP_->lsmReleaseDataContainer(dc) != 0) {
    sbrmIssue("lsmReleaseDataContainer()", "failed to release DC in local repository", RC_SBRM_FAILED, __FILE__,
              __LINE__);
    return RC_SBRM_FAILED;
  }
  if (snapShotStagingCleanup(dc) != 0) {
    sbrmIssue("snapShotStagingCleanup()", "failed to clean up snapShot Staging Directory", RC_SBRM_FAILED, __FILE__,
              __LINE__);
    return RC_SBRM_FAILED;
  }
  if (FillInPostReconcileSnapshotListP(dc, postReconcileList) != 0) {
    sbrmIssue("FillInPostReconcileSnapshotListP()", "failed to Fill In the postReconcileSnapshotListP", RC_SBRM_FAILED,
              __FILE__, __LINE__);
    return RC_SBRM_FAILED;
  }
  const LsmText id = dc->getId();
  if (lsmP_->lsmDestroyDataContainer(&id) != 0) {
    sbrmIssue("lsmDestroyDataContainer()", "failed to Destroy DC in local repository", RC_SBRM_FAILED, __FILE__,
              __LINE__);
    return RC_SBRM_FAILED;
  }
  return 0;
}

// Retires one in-use container chosen by id, with the same steps as FreeDataContainer but without
// the hardware release. It takes no lock and makes no commit itself, so both are up to the caller.
int CSbrmManager::sbrmDCCleanupForVSS(const std::u16string& dcId, std::vector<std::u16string>* postReconcileList) {
  if (state_ == SBRM_STATE_NONE || lsmP_ == nullptr) return RC_SBRM_NOT_INITIALISED;
  if (dcId.empty()) return RC_INVALID_PARM;
  char text[160];
  const std::string id8 = u8(dcId);
  std::unique_ptr<CDataContainer> dc;
  const LsmCriteria criteria{{LM_DC_ID, &dcId}};
  if (lsmP_->lsmGetDataContainer(&criteria, &dc, LSM_DC_IN_USE, 1) != 0 || dc == nullptr) {
    std::snprintf(text, sizeof text, "lsmGetDataContainer()failed to get DC: '%s' from local repository", id8.c_str());
    sbrmIssue("sbrmDCCleanupForVSS()", text, RC_SBRM_FAILED, __FILE__, __LINE__);
    return RC_SBRM_FAILED;
  }
  if (lsmP_->lsmReleaseDataContainer(dc.get()) != 0) {
    std::snprintf(text, sizeof text, "lsmReleaseDataContainer()failed to release DC: '%s' in local repository",
                  id8.c_str());
    sbrmIssue("sbrmDCCleanupForVSS()", text, RC_SBRM_FAILED, __FILE__, __LINE__);
    return RC_SBRM_FAILED;
  }
  TRACE(TR_LSM, "DC: '%s' has been released\n", id8.c_str());
  // Both helpers log their property errors themselves. The list is filled only after the staging
  // cleanup has succeeded, and a failure of either one keeps the container from being destroyed.
  if (snapShotStagingCleanup(dc.get()) != 0 || FillInPostReconcileSnapshotListP(dc.get(), postReconcileList) != 0)
    return RC_SBRM_FAILED;
  const LsmText own = dc->getId();
  if (lsmP_->lsmDestroyDataContainer(&own) != 0) {
    std::snprintf(text, sizeof text, "lsmDestroyDataContainer()failed to Destroy DC: '%s' in local repository",
                  id8.c_str());
    sbrmIssue("sbrmDCCleanupForVSS()", text, RC_SBRM_FAILED, __FILE__, __LINE__);
    return RC_SBRM_FAILED;
  }
  TRACE(TR_LSM, "DC: '%s' has been Destroyed\n", id8.c_str());
  return 0;
}

// Removes the container's staging directory once no in-use container shares it. The path is built
// from four properties, stage directory, node, server address and backup date, as in
// D:\stage\NODE1\server1\20240131093005. A missing or empty property is an error, because the path
// would then name a directory higher up.
int CSbrmManager::snapShotStagingCleanup(CDataContainer* dc) {
  const char* fn = "snapShotStagingCleanup";
  struct Need {
    int id;
    const char* text;
  } const needs[] = {{LM_SNAPSHOT_STAGEDIR, "failed to get LM_SNAPSHOT_STAGEDIR prop value DC "},
                     {LM_NODENAME, "failed to get LM_NODENAME prop value DC "},
                     {LM_TCPSERVERADDRES, "failed to get LM_TCPSERVERADDRES prop value DC "},
                     {LM_BACKUP_DATE, "failed to get LM_BACKUP_DATE prop value DC "}};
  std::u16string values[4];
  for (int i = 0; i < 4; ++i) {
    const LsmText* v = prop(*dc, needs[i].id);
    if (v == nullptr || v->empty()) {
      sbrmIssue("getProperty()", needs[i].text, RC_SBRM_FAILED, __FILE__, __LINE__);
      return RC_SBRM_FAILED;
    }
    values[i] = *v;
  }
  const std::u16string dir = values[0] + u"\\" + values[1] + u"\\" + values[2] + u"\\" + values[3];
  LsmContainerCopies inUse;
  const std::u16string two = u"2";
  // These are the same four values that form the path, so a hit means that another user of this
  // very directory exists, and it is kept.
  const LsmCriteria criteria{{LM_DC_STATE, &two},
                             {LM_SNAPSHOT_STAGEDIR, &values[0]},
                             {LM_NODENAME, &values[1]},
                             {LM_TCPSERVERADDRES, &values[2]},
                             {LM_BACKUP_DATE, &values[3]}};
  if (lsmP_->lsmInquireDataContainers(&criteria, &inUse) != 0) {
    sbrmIssue("lsmInquireDataContainer()", "failed to get DCs  from local repository", RC_SBRM_FAILED, __FILE__,
              __LINE__);
    return RC_SBRM_FAILED;
  }
  if (!inUse.empty()) return 0;
  TRACE(TR_LSM, "%s(): Now calling qsFileRemoveDirEx for Directory '%s'\n", fn, u8(dir).c_str());
  // Only the staging root's own tree, by plain names, without links.
  std::string root;
  // The recorded stage directory must equal the configured root, apart from ASCII case, and the
  // other three values must be plain names. If not, nothing is removed and the result is still
  // success, so the container can be retired.
  if (stagingRoot_.empty() || SearchOnString(values[0], stagingRoot_) != 0 || !plainComponent(values[1]) ||
      !plainComponent(values[2]) || !plainComponent(values[3]) || host::clientPathToLinux(stagingRoot_, &root) != 0 ||
      root.empty()) {
    TRACE(TR_LSM, "%s(): '%s' is not a staging directory below '%s'; nothing removed\n", fn, u8(dir).c_str(),
          u8(stagingRoot_).c_str());
    return 0;
  }
  const std::string parent = u8(values[1]) + "/" + u8(values[2]);
  std::unique_ptr<host::BeneathDir> below;
  // The parent is opened relative to the root and the last name is checked through that handle, so
  // the removal starts only after the entry has proved to be a directory. Anything else under that
  // name gives kErrDirectory and is left in place.
  uint32_t rc = host::fileSystem().openBeneath(root, parent, &below);
  if (rc == 0) {
    struct stat st {};
    rc = below->statEntry(u8(values[3]), &st);
    if (rc == 0 && S_ISDIR(st.st_mode)) rc = host::fileSystem().removeTree(root + "/" + parent + "/" + u8(values[3]), nullptr);
    else if (rc == 0) rc = host::kErrDirectory;
  }
  // A directory that is already gone is the wanted result and is not traced. Other failures are
  // traced but do not stop the retiring of the container.
  if (rc != 0 && rc != host::kErrFileNotFound && rc != host::kErrPathNotFound)
    TRACE(TR_LSM, "%s(): qsFileRemoveDirEx() failed with rc=<%d>, continuing process . . .\n", fn, static_cast<int>(rc));
  return 0;
}

// Adds to the list those volume ids of the container that no other in-use container of the same
// node refers to. If A and B both name V1, retiring A adds nothing while B is in use; retiring B
// later, when A no longer is, adds V1.
int CSbrmManager::FillInPostReconcileSnapshotListP(CDataContainer* dc, std::vector<std::u16string>* postReconcileList) {
  const LsmText* ids = prop(*dc, LM_SNAPSHOTVOL_ID);
  if (ids == nullptr || ids->empty()) {
    sbrmIssue("getProperty()", "failed to get LM_SNAPSHOTVOL_ID prop value DC ", RC_SBRM_FAILED, __FILE__, __LINE__);
    return RC_SBRM_FAILED;
  }
  // The text -1 adds nothing to the list and counts as success, before the node is even looked up.
  if (*ids == u"-1") return 0;
  const LsmText* node = prop(*dc, LM_NODENAME);
  if (node == nullptr || node->empty()) {
    sbrmIssue("getProperty()", "failed to get LM_NODENAME prop value DC ", RC_SBRM_FAILED, __FILE__, __LINE__);
    return RC_SBRM_FAILED;
  }
  TRACE(TR_LSM, "%s(): Querying all DCs managed by this system.\n", "FillInPostReconcileSnapshotListP");
  LsmContainerCopies inUse;
  const std::u16string two = u"2";
  const LsmText nodeName = *node;
  const LsmCriteria criteria{{LM_DC_STATE, &two}, {LM_NODENAME, &nodeName}};
  if (lsmP_->lsmInquireDataContainers(&criteria, &inUse) != 0) return RC_SBRM_FAILED;
  const std::u16string idText = *ids;
  for (const std::u16string& id : sbrmSplitBar(idText)) {
    bool used = false;
    for (const auto& other : inUse) {
      // The container itself is left out by id, otherwise it could keep its own volumes off the
      // list.
      if (other->getId() == dc->getId()) continue;
      const LsmText* v = prop(*other, LM_SNAPSHOTVOL_ID);
      // Without the other container's ids it cannot be told whether a volume is shared, so the
      // method fails instead of listing a volume that may still be in use. Ids added before that
      // point remain in the list.
      if (v == nullptr) return RC_SBRM_FAILED;
      if (v->find(id) != std::u16string::npos) used = true;
    }
    if (!used && postReconcileList != nullptr) {
      TRACE(TR_LSM, "%s(): Marking snapShotVolID=%s for deletion.\n", "FillInPostReconcileSnapshotListP",
            u8(id).c_str());
      postReconcileList->push_back(id);
    }
  }
  return 0;
}

// Joins the matching lists of the version's containers into one and asks for their status in a
// single call. *complete is set only on success, so callers must test the return code first.
int CSbrmManager::CheckBackupStatus(const sbrmServerObject& version, int* complete) {
  qlnSnapVolumeList_t* list = nullptr;
  for (const std::u16string& id : version.dcList) {
    std::unique_ptr<CDataContainer> dc;
    const LsmCriteria criteria{{LM_DC_ID, &id}};
    if (lsmP_->lsmGetDataContainer(&criteria, &dc, LSM_DC_IN_USE, 1) != 0 || dc == nullptr) {
      sbrmIssue("lsmGetDataContainer()", "failed to get DC from local repository", RC_SBRM_FAILED, __FILE__, __LINE__);
      // The joined list belongs to this method, so it is freed here on the early return and after
      // the status call on the other paths. FreeSnapList is also reached with a null list.
      FreeSnapList(list, 1);
      return RC_SBRM_FAILED;
    }
    if (dc->getMatchingList() != nullptr) CopySnapList(dc->getMatchingList(), &list, 1);
  }
  const int incremental = (version.info.copyType & snapinfo::kCopyIncremental) != 0 ? 1 : 0;
  // A software repository has no copy to wait for: its snapshots are
  // complete when they are taken.
  int status = 1;
  const int rc = list != nullptr ? lsmP_->lsmCheckSnapStatus(list, &status, 0, incremental) : 0;
  FreeSnapList(list, 1);
  if (rc != 0) {
    // A vanished incremental relation gets its own message, which tells the user what to do about
    // the version; the caller receives the same general failure as for other errors.
    if (rc == RC_HDW_INCREMENTAL_GONE && incremental)
      trNlLogPrintf(__FILE__, __LINE__, TR_LSM, MSG_FUNCTION_FAILED, "CheckBackupStatus",
                    "Previously established incremental zephrel no longer exists. Please run withdraw command to "
                    "delete this version of local backup as it is no longer valid.",
                    rc, __FILE__, __LINE__);
    else
      sbrmIssue("lsmCheckSnapStatus()", "failed to get snapshot status of DC ", rc, __FILE__, __LINE__);
    return RC_SBRM_FAILED;
  }
  *complete = status != 0 ? 1 : 0;
  TRACE(TR_LSM, "%s(): %s\n", "CheckBackupStatus", *complete ? "complete" : "in-progress");
  return 0;
}

// Splits at "|" and drops empty parts, so "a||b|" gives "a" and "b", and an empty text gives an
// empty list.
std::vector<std::u16string> sbrmSplitBar(const std::u16string& text) {
  std::vector<std::u16string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t bar = text.find(u'|', start);
    // The end of the text acts as a last bar. start then becomes size + 1, which ends the loop
    // after the final part has been stored.
    if (bar == std::u16string::npos) bar = text.size();
    if (bar > start) out.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
  return out;
}
