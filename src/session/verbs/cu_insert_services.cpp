// The insert verbs' services of other modules.
#include "session/verbs/cu_insert_services.h"

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "session/core/sess.h"
#include "session/wire/verb_builder.h"
#include "session/wire/verb_strings.h"

namespace {

// Keeps one table of services that other modules fill in, fetches through it the policy names a
// normalised insert needs, and writes the name fields such inserts share. The table starts with
// the not-built answers, and registration replaces entries one by one. Names must be fetched
// successfully before they are handed to the field writer.
cuInsertServices gServices = cuNotBuiltInsertServices();

}  // namespace

void cuRegisterInsertServices(const cuInsertServices& s) { svcMerge(&gServices, s); }

void cuResetInsertServices() { gServices = cuNotBuiltInsertServices(); }

const cuInsertServices& cuInsert() { return gServices; }

int cuGetPolicyNames(Sess* sess, uint32_t mgmtClass, int archive, cuPolicyNames* out) {
  int rc = gServices.domainName(sess, out->domain, CU_POLICY_NAME_CHARS);
  if (rc == RC_OK) rc = gServices.classNames(sess, mgmtClass, archive, &out->cls);
  // Terminators are set even after a failure, so all three arrays hold ended texts whatever a
  // service wrote.
  out->domain[CU_POLICY_NAME_CHARS - 1] = 0;
  out->cls.mgmtClass[CU_POLICY_NAME_CHARS - 1] = 0;
  out->cls.copyGroup[CU_POLICY_NAME_CHARS - 1] = 0;
  if (rc != RC_OK) TRACE(TR_VERBINFO, "The policy set's names are not available (rc %d).\n", rc);
  return rc;
}

int cuPutNormalisedNames(VerbBuilder* b, Sess* sess, const cuPolicyNames& names,
                         const std::u16string& fsName, uint8_t objType, const std::u16string& hl,
                         const std::u16string& ll, int utf8) {
  // Each text is appended to the data area as it is written, so the order of these calls is the
  // order on the wire.
  int rc = b->text(5, FK_NODE, sessGetString(sess, sessAttrId::node));
  if (rc == RC_OK) rc = b->text(9, FK_NODE, sessGetString(sess, sessAttrId::platform));
  if (rc == RC_OK) rc = b->text(13, FK_NODE, names.domain);
  if (rc == RC_OK) rc = b->text(17, FK_ARCH_FSNAME, fsName.c_str(), CU_WILDCARDS_LITERAL, utf8);
  b->fixed()[21] = objType;
  if (rc == RC_OK) rc = b->text(22, FK_HL, hl.c_str(), CU_WILDCARDS_LITERAL, utf8);
  if (rc == RC_OK) rc = b->text(26, FK_LL, ll.c_str(), CU_WILDCARDS_LITERAL, utf8);
  if (rc == RC_OK) rc = b->text(30, FK_NODE, names.cls.copyGroup);
  if (rc == RC_OK) rc = b->text(34, FK_NODE, names.cls.mgmtClass);
  return rc;
}
