// The normalised inserts' names from the session's active policy set.
#include "session/verbs/cu_policy_names.h"

#include <cstring>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "options/policy_set.h"
#include "session/core/sess.h"
#include "session/verbs/cu_insert_services.h"
#include "session/verbs/cu_psqry.h"

namespace {

// The session's active set (not the second one of another node).
psPolicySetData* activeSet(Sess* sess) {
  // A null session, a session without a policy object and an object without data all give null,
  // which the look-ups report as RC_PSQRY_NO_POLICY_SET.
  PolicySetObj* ps = sess != nullptr ? sess->policySet : nullptr;
  return ps != nullptr ? ps->policySetData(ps, nullptr) : nullptr;
}

int copyName(const qsChar* name, qsChar* out, size_t chars) {
  if (out != nullptr && chars != 0) out[0] = 0;
  if (name == nullptr) return RC_PS_NO_SUCH_CLASS;
  const size_t n = StrLen(name);
  // The terminator must fit too: with chars 31, a name of 30 characters passes and one of 31 is
  // refused. With chars 0 every name is refused.
  if (out == nullptr || n >= chars) return RC_NAME_TOO_LONG;
  std::memcpy(out, name, (n + 1) * sizeof(qsChar));
  return RC_OK;
}

// One name of the set itself (its domain, its default class's).
int setName(Sess* sess, qsChar* psPolicySetData::*name, qsChar* out, size_t chars) {
  const psPolicySetData* d = activeSet(sess);
  if (d != nullptr) return copyName(d->*name, out, chars);
  // This path does not reach copyName, so it empties the output itself.
  if (out != nullptr && chars != 0) out[0] = 0;
  return RC_PSQRY_NO_POLICY_SET;
}

}  // namespace

int cuPolicyDomainName(Sess* sess, qsChar* out, size_t chars) {
  return setName(sess, &psPolicySetData::domainName, out, chars);
}

int cuPolicyDefaultClassName(Sess* sess, qsChar* out, size_t chars) {
  return setName(sess, &psPolicySetData::defaultClassName, out, chars);
}

int cuPolicyClassNames(Sess* sess, uint32_t mgmtClass, int archive, cuMgmtClassNames* out) {
  out->mgmtClass[0] = out->copyGroup[0] = 0;
  psPolicySetData* d = activeSet(sess);
  if (d == nullptr) return RC_PSQRY_NO_POLICY_SET;
  // activeSet returned data, so sess and its policySet are known to be non-null here.
  PolicySetObj* ps = sess->policySet;
  const psMgmtClass* mc = ps->findByNumber(ps, mgmtClass, nullptr);
  // The set's unknownClass counts as not found. Only a missing class falls back to the default: a
  // class that exists without the wanted copy group gives RC_PS_NO_SUCH_CLASS.
  if (mc == nullptr || mc == d->unknownClass) mc = d->defaultClass;
  const qsChar* group = nullptr;
  if (mc != nullptr) group = archive ? (mc->archiveCG != nullptr ? mc->archiveCG->name : nullptr)
                                     : (mc->backupCG != nullptr ? mc->backupCG->name : nullptr);
  if (mc == nullptr || group == nullptr) {
    TRACE(TR_POLICY, "Class %u has no %s copy group in the active policy set.\n",
          static_cast<unsigned>(mgmtClass), archive ? "archive" : "backup");
    return RC_PS_NO_SUCH_CLASS;
  }
  int rc = copyName(mc->name, out->mgmtClass, CU_POLICY_NAME_CHARS);
  if (rc == RC_OK) rc = copyName(group, out->copyGroup, CU_POLICY_NAME_CHARS);
  // The class name may already be copied when the group's name fails, so both are emptied and the
  // caller never gets half a pair.
  if (rc != RC_OK) out->mgmtClass[0] = out->copyGroup[0] = 0;
  return rc;
}

const cuInsertServices& cuPolicySetNameServices() {
  // Built once, on the first call; the returned reference stays valid until the program exits.
  static const cuInsertServices s = [] {
    cuInsertServices t;
    t.domainName = cuPolicyDomainName;
    t.defaultClassName = cuPolicyDefaultClassName;
    t.classNames = cuPolicyClassNames;
    return t;
  }();
  return s;
}
