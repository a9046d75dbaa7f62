// The security every staging file and directory of the system objects is
// made with: owned by the Administrators group (S-1-5-32-544), its DACL
// (revision 2) granting the access mask to Administrators and then to the
// local system (S-1-5-18), and nothing to anyone else. On Linux the staging
// files are made owner-only (root standing for both principals); this is
// the descriptor that says so where one is asked for.
#pragma once

#include <cstdint>

#include "host/security_descriptor.h"

namespace host {

// The masks the callers use.
inline constexpr uint32_t kKeyAllAccess = 0xF003F;    // keys
inline constexpr uint32_t kFileAllAccess = 0x1F01FF;  // files and directories

// S-1-5-32-544 and S-1-5-18.
Sid administratorsSid();
Sid localSystemSid();

// Fills *sd (an absolute descriptor: no self-relative bit) for the mask.
// 1 on success, 0 for a null sd.
int initSD(SecurityDescriptor* sd, uint32_t accessMask);

}  // namespace host
