// The insert verbs' services of other modules.
#include "session/cu_insert_services.h"

#include "common/trace/trace.h"
#include "common/util/rc.h"

namespace {

// Starts as a copy of the not-built set, which also fills the gaps in later registrations.
cuInsertServices gServices = cuNotBuiltInsertServices();

}  // namespace

// A null entry falls back to the not-built service and not to the one registered before, so
// registering domainName alone resets the other three.
void cuRegisterInsertServices(const cuInsertServices& s) {
  const cuInsertServices& d = cuNotBuiltInsertServices();
  gServices.domainName = s.domainName != nullptr ? s.domainName : d.domainName;
  gServices.defaultClassName = s.defaultClassName != nullptr ? s.defaultClassName : d.defaultClassName;
  gServices.classNames = s.classNames != nullptr ? s.classNames : d.classNames;
  gServices.bypassRecogCheck = s.bypassRecogCheck != nullptr ? s.bypassRecogCheck : d.bypassRecogCheck;
}

void cuResetInsertServices() { gServices = cuNotBuiltInsertServices(); }

const cuInsertServices& cuInsert() { return gServices; }

int cuGetPolicyNames(Sess* sess, uint32_t mgmtClass, int archive, cuPolicyNames* out) {
  int rc = gServices.domainName(sess, out->domain, CU_POLICY_NAME_CHARS);
  if (rc == RC_OK) rc = gServices.classNames(sess, mgmtClass, archive, &out->cls);
  // The terminators are written even after a failure, so the three names stay bounded although
  // their contents may not have been filled.
  out->domain[CU_POLICY_NAME_CHARS - 1] = 0;
  out->cls.mgmtClass[CU_POLICY_NAME_CHARS - 1] = 0;
  out->cls.copyGroup[CU_POLICY_NAME_CHARS - 1] = 0;
  if (rc != RC_OK) TRACE(TR_VERBINFO, "The policy set's names are not available (rc %d).\n", rc);
  return rc;
}
