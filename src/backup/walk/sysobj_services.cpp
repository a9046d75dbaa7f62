#include "backup/walk/sysobj_services.h"

#include "common/util/rc.h"

namespace {

// Clears *spec so that a caller who frees it after a failure finds nothing.
int notBuiltLeader(void*, uint32_t, uint32_t, fileSpec** spec, Attrib*) {
  if (spec != nullptr) *spec = nullptr;
  return RC_NOT_BUILT;
}
int notBuiltActivation(const qsChar*) { return 0; }

baSysObjServices notBuilt() {
  baSysObjServices s;
  s.vssGroupLeader = notBuiltLeader;
  s.isActivationFile = notBuiltActivation;
  return s;
}

// Has to stay above gServices, which is initialised from it.
const baSysObjServices kNotBuilt = notBuilt();
baSysObjServices gServices = kNotBuilt;

qsChar upper(qsChar c) { return c >= u'a' && c <= u'z' ? static_cast<qsChar>(c - u'a' + u'A') : c; }

}  // namespace

void baRegisterSysObjServices(const baSysObjServices* s) {
  if (s == nullptr) gServices = kNotBuilt;
  else svcMerge(&gServices, *s);
}

const baSysObjServices& baSysObjSvc() { return gServices; }
const baSysObjServices& baNotBuiltSysObjServices() { return kNotBuilt; }

int psIsTempClientFile(const qsChar* name) {
  if (name == nullptr) return 0;
  static constexpr qsChar kPrefix[] = u"\\$QLN";
  // A shorter name stops at its own terminator, which differs from the prefix, so nothing past it
  // is read.
  for (size_t i = 0; kPrefix[i] != 0; ++i)
    if (name[i] != kPrefix[i]) return 0;
  return 1;
}

int psIsCatrootPath(const qsChar* path) {
  if (path == nullptr) return 0;
  static constexpr qsChar kPart[] = u"\\SYSTEM32\\CATROOT2\\";
  for (const qsChar* p = path; *p != 0; ++p) {
    size_t i = 0;
    while (kPart[i] != 0 && p[i] != 0 && upper(p[i]) == kPart[i]) ++i;
    // The closing backslash must match too: "C:\Windows\System32\catroot2\x" gives 1, the same
    // path ending at "catroot2" gives 0.
    if (kPart[i] == 0) return 1;
  }
  return 0;
}
