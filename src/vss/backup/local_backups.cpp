/*
 * Ties the local policy manager to VSS and clears away backups that newer ones have superseded.
 * vssCreateLPM builds a manager on the staging root and hands it the query and delete callbacks
 * defined here, each of which opens its own VssRequestor; vssRequestLPMReconcile makes such a
 * manager for one reconcile and drops it again. The skip switch is process-wide and is read before
 * that work starts, while the mark of a finished reconcile lives in the session. Expiring backups
 * goes through server transactions and needs no manager. The provider lookup stands alone and
 * turns a provider id into a small type number.
 */
#include "vss/backup/local_backups.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <sys/stat.h>
#include <memory>
#include <new>
#include <vector>

#include "common/nls/msg_numbers.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "diskmap/lpm_manager.h"
#include "fileio/ops/dir_path.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/system_drive.h"
#include "diskmap/ps_restore_prep.h"
#include "fileio/names/file_spec.h"
#include "host/file_system.h"
#include "host/trusted_path.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "fileio/names/file_spec_names.h"
#include "operation/inventory/corr_table.h"
#include "session/core/sess.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_txn.h"
#include "vss/names/vss_queries.h"
#include "vss/query/vss_query.h"
#include "vss/requestor/vss_report.h"
#include "vss/requestor/vss_requestor.h"

namespace {

// Belongs to the process and not to a session, so one call of the setter counts for sessions on
// other threads too; being atomic it needs no lock.
std::atomic<bool> gSkipLocalPolicy{false};

// The policy manager's settings for VSS backups.
constexpr int kPolicyType = 1, kMetadataLocation = 1, kApplicationVss = 1;

// The query callback vssCreateLPM gives the policy manager. It appends to out, so entries already
// there stay, and a failed query appends nothing. A null out still runs the query and gives back
// its code.
int querySnapshots(std::vector<lpmSnapshot>* out) {
  static const char kFn[] = "vssQuerySnapshots";
  VssRequestor requestor;
  int rc = requestor.initializeForQuery();
  if (rc != RC_OK) {
    VSS_REPORT(kFn, rc, "initializeForQuery() failed");
    return rc;
  }
  // Made with the function that frees a record, so destroying the list also disposes of what the
  // query put in it. The returns up to here have no list to clean up.
  qsLinkedList* list = qsListCreate(vssFreeSnapInformation, 0);
  if (list == nullptr) return RC_NO_MEMORY;
  rc = requestor.querySnapshots(list);
  if (rc != RC_OK) {
    VSS_REPORT(kFn, rc, "%s", kFn);
  } else if (out != nullptr) {
    for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
      const auto* s = static_cast<const snapInformation_t*>(list->getData(list, n));
      lpmSnapshot snap;
      // A record may lack any of these texts; the field then stays as lpmSnapshot creates it. The
      // set id goes to name2, the share name to the source volume and the device name to the
      // target volume.
      if (s->snapshotId != nullptr) snap.id = s->snapshotId;
      if (s->snapshotSetId != nullptr) snap.name2 = s->snapshotSetId;
      if (s->shareName != nullptr) snap.sourceVolume = s->shareName;
      if (s->deviceName != nullptr) snap.targetVolume = s->deviceName;
      out->push_back(std::move(snap));
    }
  }
  // Reached after a failed query as well, which may have left records in the list.
  qsListDestroy(list);
  return rc;
}

// The delete callback of the policy manager. An empty id is reported but answered with RC_OK, so
// the manager sees no failure for it; other ids get the code of the requestor.
int deleteSnapshot(const std::u16string& id) {
  static const char kFn[] = "vssDeleteSnapshotCallback";
  if (id.empty()) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "Invalid parameter passed.");
    return RC_OK;
  }
  VssRequestor requestor;
  int rc = requestor.initializeForQuery();
  if (rc != RC_OK) {
    VSS_REPORT("vssDeleteSnapshot", rc, "initializeForQuery() failed");
    return rc;
  }
  int32_t deleted = 0;
  qsChar nonDeleted[kVssGuidTextChars] = {};
  rc = requestor.deleteSnapshot(id.c_str(), 0, &deleted, nonDeleted);
  if (rc != RC_OK) VSS_REPORT("vssDeleteSnapshot", rc, "deleteSnapshot() failed");
  return rc;
}

}  // namespace

bool vssSkipLocalPolicy() { return TF_SKIPLPM.set != 0 || gSkipLocalPolicy.load(); }
void vssSetSkipLocalPolicy(bool skip) { gSkipLocalPolicy.store(skip); }

// The session is checked but not otherwise used. With a null argument dir keeps its old value, so
// a caller should not take a changed dir for granted.
void vssGetStagingDir(Sess* sess, std::u16string* dir) {
  if (sess == nullptr || dir == nullptr) {
    TRACE(TR_VSS, "vssGetStagingDir(): Invalid Parameter passed in\n");
    return;
  }
  const optStruct* opt = optGetGlobalOptions();
  if (opt != nullptr && opt->v.vssaltstagingdir[0] != 0) {
    // With the option set to "D:\alt" the root becomes "D:\alt\qelm.sys\vss_staging". It is built
    // in a local string, so dir is written only once the directory is known to exist.
    std::u16string alt = opt->v.vssaltstagingdir;
    alt += u"\\qelm.sys\\vss_staging";
    if (fioBuildPath(alt.c_str()) == RC_OK) {
      *dir = alt;
      return;
    }
    // The failure is not passed to the caller: after the message control falls through to the
    // system drive's default, which is not created here.
    trNlLogPrintf(__FILE__, __LINE__, TR_VSS, MSG_VSS_STAGING_NOT_MADE, vssU8(alt).c_str());
  }
  *dir = std::u16string(1, psGetSystemDrive()) + u":\\qelm.sys\\vss_staging";
}

// The caller owns the manager returned and must delete it. Until the release at the end a
// unique_ptr holds it, so a failed initialisation frees it on the way out.
CLocalPolicyManager* vssCreateLPM(Sess* sess) {
  static const char kFn[] = "vssCreateLPM";
  if (sess == nullptr) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "Invalid parameter passed.");
    return nullptr;
  }
  std::unique_ptr<CLocalPolicyManager> lpm(new (std::nothrow) CLocalPolicyManager());
  if (lpm == nullptr) {
    VSS_REPORT(kFn, RC_NO_MEMORY, "Allocate memory for Local Policy Manager");
    return nullptr;
  }
  std::u16string root;
  // The session is known to be non-null here, so the root is filled either from the option or with
  // the default.
  vssGetStagingDir(sess, &root);
  const int rc = lpm->lpmInitialize(kPolicyType, kMetadataLocation, kApplicationVss, root.c_str(),
                                    vssQueryBackupsCallback, querySnapshots, deleteSnapshot);
  if (rc != RC_OK) {
    VSS_REPORT(kFn, rc, "Initializing Local Policy Manager");
    return nullptr;
  }
  return lpm.release();
}

// Tests the skip switch first, then the session's mark, and creates a manager only when both let
// it through. The manager is freed on return, whatever the reconcile gave.
int vssRequestLPMReconcile(Sess* sess, int force) {
  static const char kFn[] = "vssRequestLPMReconcile";
  TRACE(TR_VSS, "%s: Entered...\n", kFn);
  if (sess == nullptr) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "Invalid parameter passed.");
    return RC_INVALID_PARM;
  }
  // Comes before force is looked at: while local snapshot management is off, even a forced call
  // leaves the session's mark as it was.
  if (vssSkipLocalPolicy()) {
    TRACE(TR_VSS, "%s: SKIPLPM enabled, return RC_OK\n", kFn);
    return RC_OK;
  }
  // This function clears and reads the mark but does not set it; the session is passed on to
  // lpmPerformReconcile below.
  if (force) sess->reconcileDone = 0;
  if (sess->reconcileDone) {
    TRACE(TR_VSS, "%s(): Reconcile is being Skipped...\n", kFn);
    return RC_OK;
  }
  std::unique_ptr<CLocalPolicyManager> lpm(vssCreateLPM(sess));
  if (lpm == nullptr) {
    VSS_REPORT(kFn, RC_LPM_NOT_CREATED, "Could not Create/Initialize LPM");
    return RC_LPM_NOT_CREATED;
  }
  const int rc = lpm->lpmPerformReconcile(sess);
  if (rc != RC_OK) {
    TRACE(TR_VSS, "%s(): lpmPerformReconcile failed rc=<%d>\n", kFn, rc);
    VSS_REPORT(kFn, rc, "lpmPerformReconcile failed");
    return rc;
  }
  return RC_OK;
}

// Works through the expire list record by record, searching for the active leader and deleting it
// in a transaction of its own until the search yields nothing new. A failed search ends the work
// on that record without changing the result, and the next record is still tried.
int vssExpireBackup(Sess* sess, VssRequestor* requestor, ctObject* corr) {
  static const char kFn[] = "vssExpireBackup";
  if (requestor == nullptr) return RC_OK;
  TRACE(TR_VSS, "%s(): 2216 expire list is <%p>\n", kFn, static_cast<void*>(&requestor->expireList));
  TRACE(TR_VSS, "%s(): 2216 Number of FSs in expire list <%p> is <%d>\n", kFn,
        static_cast<void*>(&requestor->expireList), static_cast<int>(requestor->expireList.size()));
  if (sess == nullptr || requestor->expireList.empty()) return RC_OK;
  constexpr uint8_t kLeaderType = 20;
  constexpr int32_t kSystemObjectType = 0x4000000;
  int result = RC_OK;
  for (const fileSpec* given : requestor->expireList) {
    if (given == nullptr) continue;
    // The list's records are const and the steps below change names and ids, so they work on a
    // copy, which is deleted at the end of the round. If the copy fails the record is passed over
    // and the result stays as it is.
    fileSpec* spec = fmFileSpecDup(given);
    if (spec == nullptr) {
      TRACE(TR_VSS, "%s(): failed to allocate temFileSpec.\n", kFn);
      continue;
    }
    // A file space unknown to the table keeps the id the record came with.
    if (corr != nullptr && spec->fs != nullptr) {
      corrEntry* e = corr->ctFindItem(0, spec->fs);
      if (e != nullptr) fmSetFsID(spec, e->fsID);
    }
    fmSetGroupFlag(spec, 1);
    fmSetSystemObjectType(spec, kSystemObjectType);
    spec->bIsFSCaseSensitive = 1;
    TRACE(TR_VSS, "%s(): 2216 exire FS <%s>\n", kFn, vssU8(spec->fs).c_str());
    // Kept because the delete step may rewrite the low-level name; both names are put back before
    // the next search. A null name comes back as an empty one.
    const std::u16string hl = spec->hl != nullptr ? spec->hl : u"", ll = spec->ll != nullptr ? spec->ll : u"";
    uint64_t last = 0;
    for (;;) {
      uint32_t copyGroup = 0;
      uint64_t group = 0;
      TRACE(TR_VSS, "%s(): wi2216 call vssFindBackup() fs=<%s>, hl=<%s>, ll=<%s>\n", kFn, vssU8(spec->fs).c_str(),
            vssU8(spec->hl).c_str(), vssU8(spec->ll).c_str());
      const int rc = vssFindBackup(sess, spec, &copyGroup, &group, 0);
      // Comparing with the last group keeps the loop finite. If group 7 was found and its delete
      // did not take effect, the next search gives 7 again and the loop stops; if it gives 9, the
      // loop goes on with 9.
      if (rc != RC_OK || group == 0 || group == last) {
        if (group == 0) TRACE(TR_VSS, "%s(): wi2216 active group id not found rc=<%d> \n", kFn, rc);
        break;
      }
      last = group;
      TRACE(TR_VSS, "%s(): wi2216 try to delete this: fs=<%s>, hl=<%s>, ll=<%s>\n", kFn, vssU8(spec->fs).c_str(),
            vssU8(spec->hl).c_str(), vssU8(spec->ll).c_str());
      // The delete gets a low-level name that begins with the delimiter: "abc" becomes "\abc", and
      // a null or empty name becomes "\". This must happen before the name view is filled below.
      if (spec->ll == nullptr || spec->ll[0] != u'\\') {
        const std::u16string withDelim = u"\\" + std::u16string(spec->ll != nullptr ? spec->ll : u"");
        fmSetLl(spec, withDelim.c_str());
      }
      TRACE(TR_VSS, "%s(): wi2216 delete groupId (%u) cgNum<%d>\n", kFn, static_cast<unsigned>(group),
            static_cast<int>(copyGroup));
      // With copy group 0 nothing is deleted; the next search then either finds another group or
      // ends the loop.
      if (copyGroup != 0) {
        cuNameSpec view;
        fmGetNameSpec(spec, &view);
        int drc = cuBeginTxn(sess);
        if (drc == RC_OK) drc = cuBackDel(sess, &view, kLeaderType, copyGroup);
        if (drc != RC_OK) {
          TRACE(TR_VSS, "%s(): wi2216 cuBackDel() failed to delete rc=%d\n", kFn, drc);
          result = drc;
        } else {
          // cuEndTxn can return RC_OK although the server voted against the commit, so the vote is
          // tested as well. A vote other than commit turns into the reason code, or into
          // RC_TXN_ABORT_NO_REASON when the reason is 0, so that it cannot pass for success.
          uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
          drc = cuEndTxn(sess, &vote, &reason);
          if (drc == RC_OK && vote != TXN_VOTE_COMMIT) {
            TRACE(TR_VSS, "cuEndTxn()  error %d\n", reason);
            TRACE(TR_VSS, "%s(): wi2216 cuEndTxn() failed to commit the delete\n", kFn);
            drc = reason != 0 ? static_cast<int>(reason) : static_cast<int>(RC_TXN_ABORT_NO_REASON);
          }
          if (drc == RC_OK) TRACE(TR_VSS, "%s(): wi2216 objectId(%u) deleted.\n", kFn, static_cast<unsigned>(group));
          result = drc;
        }
      }
      // The names as they were for the next search.
      fmSetHl(spec, hl.c_str());
      fmSetLl(spec, ll.c_str());
    }
    fmDeleteFileSpec(spec);
  }
  return result;
}

namespace {

// Folds only the letters A to Z, which is enough for ids made of hexadecimal digits and
// punctuation: "{AB1}" equals "{ab1}". Other characters must match exactly.
bool sameIdNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

// The type the user's map gives the id: 0 when the file is missing, not a
// trusted one, or names no type for it.
uint8_t typeFromUserMap(const std::u16string& id) {
  static const char kFn[] = "vssGetSnapProviderType";
  const std::u16string name = std::u16string(1, psGetSystemDrive()) + u":" + kVssProviderMapFile;
  std::string path;
  struct stat st {};
  // lstat does not follow a symbolic link, so the test below judges the link itself and not the
  // file it points to.
  if (host::volumes().toLinux(name, &path) != 0 || host::fileSystem().lstat(path, &st) != 0) {
    TRACE(TR_VSS, "%s(): can't map provider id '%s' to a known type.\n", kFn, vssU8(id).c_str());
    return 0;
  }
  if (!host::trustedInstallEntry(st, false)) {
    TRACE(TR_VSS, "%s(): '%s' is not a file of this system's own: not read.\n", kFn, path.c_str());
    return 0;
  }
  std::string bytes;
  if (host::readFile(path, &bytes) != 0) return 0;
  TRACE(TR_VSS, "%s(): trying to map provider id from user input file.\n", kFn);
  const std::string wanted = host::toUtf8(id);
  uint8_t type = 0;
  size_t from = 0;
  while (from < bytes.size()) {
    size_t end = bytes.find('\n', from);
    if (end == std::string::npos) end = bytes.size();
    // Text past 255 characters is dropped, not read as a further line, because from already moves
    // beyond the line's real end. A last line without a newline is handled through end being set
    // to the size.
    std::string line = bytes.substr(from, std::min<size_t>(end - from, 255));
    from = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    const std::string after = line.substr(eq + 1);
    // Only the beginning has to match, so "5=<id> some note" counts, while a blank between "=" and
    // the id does not.
    bool begins = after.size() >= wanted.size();
    for (size_t i = 0; begins && i < wanted.size(); ++i)
      begins = std::tolower(static_cast<unsigned char>(after[i])) == std::tolower(static_cast<unsigned char>(wanted[i]));
    if (!begins) continue;
    int value = 0;
    size_t i = 0;
    // The digits must reach right up to the "=". "12 =" stops at the blank, "12345=" stops after
    // four digits because the value has passed 999, and "300=" is read whole but exceeds 255; all
    // three lines are passed over.
    for (; i < eq && line[i] >= '0' && line[i] <= '9' && value < 1000; ++i) value = value * 10 + (line[i] - '0');
    if (i == 0 || i != eq || value > 255) continue;
    // The loop goes on after a match so that a later line can replace it; a later "0=<id>" takes
    // the mapping back.
    type = static_cast<uint8_t>(value);
    TRACE(TR_VSS, "%s(): mapped provider id '%s' to type '%d' from user input file.\n", kFn, wanted.c_str(), value);
  }
  return type;
}

}  // namespace

// The return code says nothing about success: callers have to look at type, where 0 means unknown.
// The fixed ids are compared first, so the user's map is read only for ids outside them and cannot
// redefine them.
int vssGetSnapProviderType(const qsChar* volume, const qsChar* providerId, uint8_t* type) {
  static const char kFn[] = "vssGetSnapProviderType";
  if (type == nullptr) return RC_OK;
  *type = 0;
  if (providerId == nullptr) return RC_OK;
  const std::u16string id(providerId);
  if (sameIdNoCase(id, kVssSystemProviderId)) {
    *type = 3;
  } else if (sameIdNoCase(id, kVssFirstHwProviderId)) {
    *type = 8;
  } else if (sameIdNoCase(id, kVssMakerHwProviderId)) {
    // This id alone does not settle the type; the volume decides. Without a volume, or when the
    // disk mapping fails, the type is reset to 0 in case the call has written to it.
    if (volume == nullptr || getOziProviderType(volume, type) != RC_OK) {
      *type = 0;
      TRACE(TR_VSS, "%s(): can't map provider id '%s' for vol '%s' to a known type.\n", kFn, vssU8(id).c_str(),
            vssU8(volume).c_str());
    }
  } else if (sameIdNoCase(id, kVssSecondHwProviderId)) {
    *type = 12;
  } else {
    *type = typeFromUserMap(id);
  }
  if (*type == 0) TRACE(TR_VSS, "%s(): could not map provider id '%s' to a provider type.\n", kFn, vssU8(id).c_str());
  else TRACE(TR_VSS, "%s(): mapped provider id '%s' to provider type '%d'\n", kFn, vssU8(id).c_str(), *type);
  return RC_OK;
}
