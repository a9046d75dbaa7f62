// Services of neighbouring modules that are not built yet (see
// cu_insert_services.h). Each answers RC_NOT_BUILT or null, never success.
#include "common/util/rc.h"
#include "session/verbs/cu_insert_services.h"

// The insert verbs' names of the active policy set and the HSM client's
// recognition-check decision (cu_insert_services.h).
namespace {
int noPolicyName(Sess*, qsChar* out, size_t chars) {
  if (out != nullptr && chars != 0) out[0] = 0;
  return RC_NOT_BUILT;
}
int noClassNames(Sess*, uint32_t, int, cuMgmtClassNames* out) {
  if (out != nullptr) out->mgmtClass[0] = out->copyGroup[0] = 0;
  return RC_NOT_BUILT;
}
int noRecogBypass(int) { return 0; }
}  // namespace

const cuInsertServices& cuNotBuiltInsertServices() {
  static const cuInsertServices s = [] {
    cuInsertServices t;
    t.domainName = noPolicyName;
    t.defaultClassName = noPolicyName;
    t.classNames = noClassNames;
    t.bypassRecogCheck = noRecogBypass;
    return t;
  }();
  return s;
}
