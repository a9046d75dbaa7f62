/*
 * Builds the staging descriptor in a local and moves it to the caller only when it is complete.
 */
#include "host/staging_security.h"

namespace host {

Sid administratorsSid() { return Sid{5, {32, 544}}; }

Sid localSystemSid() { return Sid{5, {18}}; }

int initSD(SecurityDescriptor* sd, uint32_t accessMask) {
  if (sd == nullptr) return 0;
  SecurityDescriptor out;
  out.control = 0;
  out.owner = administratorsSid();
  out.daclPresent = true;
  Acl dacl;
  dacl.revision = kAclRevision;
  // Both entries allow the same mask, so their order does not affect who gets access.
  for (const Sid& sid : {administratorsSid(), localSystemSid()}) {
    Ace ace;
    ace.type = ACE_ACCESS_ALLOWED;
    ace.mask = accessMask;
    ace.sid = sid;
    dacl.aces.push_back(ace);
  }
  out.dacl = std::move(dacl);
  *sd = std::move(out);
  return 1;
}

}  // namespace host
