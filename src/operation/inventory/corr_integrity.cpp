// Whether a file space is still integral for a backup: its last
// incremental's dates against its deletion and the policy set's update.
#include "common/nls/dates.h"
#include "common/trace/trace.h"
#include "operation/inventory/corr_table.h"
#include "options/policy_set.h"
#include "session/core/sess.h"

namespace {

// The names are indexed by result code, so their order has to follow the CT_FS_ values with
// CT_FS_POLICY last; a code outside that range gives "?".
const char* resultName(int rc) {
  static const char* const kNames[] = {"is_integral", "no_fs", "incr_date", "del_date", "pol_date"};
  return rc >= 0 && rc <= CT_FS_POLICY ? kNames[rc] : "?";
}

// A date as one number for the trace (YYYYMMDD).
int dateNumber(const qsDate& d) { return qsDateYear(&d) * 10000 + d.mon * 100 + d.day; }

}  // namespace

int ctObject::ctFsCheckFSIntegrity(Sess* sess, const qsChar* fsName) {
  TRACEW(TR_JOURNAL, u"ctFsCheckFSIntegrity(fs=%s): Entry.\n", fsName != nullptr ? fsName : u"");
  // The id is passed as 0, so the name alone selects the entry.
  corrEntry* entry = ctFindItem(0, fsName);
  if (entry == nullptr) {
    TRACEW(TR_JOURNAL, u"ctFsCheckFSIntegrity(): ctFindCorrItem(fs=%s) failed.\n",
           fsName != nullptr ? fsName : u"");
    TRACE(TR_JOURNAL, "ctFsCheckFSIntegrity(): returning %d (%s) .\n", CT_FS_MISSING,
          resultName(CT_FS_MISSING));
    return CT_FS_MISSING;
  }
  const qsDate start = ctGetBackStartDate(entry);
  const qsDate complete = ctGetBackCompleteDate(entry);
  const qsDate deleted = ctGetDeletionDate(entry);
  // Stays zero without a session, a policy set or its data, and a zero date does not count as an
  // update after a start date that has a year.
  qsDate policy{};
  if (sess != nullptr && sess->policySet != nullptr) {
    if (psPolicySetData* d = sess->policySet->policySetData(sess->policySet, nullptr))
      qsDateLoad(d->activation, &policy);
  }
  TRACE(TR_JOURNAL,
        "ctFsCheckFSIntegrity(): \n  FS Backup Start Date     : %d\n  FS Backup Completed Date : "
        "%d\n  FS Delete Date           : %d\n  Policy Set Update        : %d\n\n",
        dateNumber(start), dateNumber(complete), dateNumber(deleted), dateNumber(policy));
  int rc = CT_FS_INTEGRAL;
  // Both dates must have a year before anything is compared; one missing date is enough to report
  // that no full incremental exists.
  if (qsDateYear(&start) == 0 || qsDateYear(&complete) == 0) {
    TRACE(TR_JOURNAL, "ctFsCheckFSIntegrity(): last incremental start or completed date isn't set.\n");
    rc = CT_FS_NO_INCR;
  } else {
    if (qsDateCompare(&start, &deleted) < 0) {
      TRACE(TR_JOURNAL, "ctFsCheckFSIntegrity(): File space deleted after the last backup started.\n");
      rc = CT_FS_DELETED;
    }
    // Equal dates count as a policy change here, while the deletion test needs a strictly later
    // deletion. This test also runs after a deletion was found and overwrites its code, so
    // CT_FS_POLICY wins when both apply.
    if (qsDateCompare(&start, &policy) <= 0) {
      TRACE(TR_JOURNAL,
            "ctFsCheckFSIntegrity(): File space policy set changed after the last backup started.\n");
      rc = CT_FS_POLICY;
    }
  }
  TRACE(TR_JOURNAL, "ctFsCheckFSIntegrity(): returning %d (%s) .\n", rc, resultName(rc));
  return rc;
}
