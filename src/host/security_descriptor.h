// Security descriptors as values: the parser and the builder of the
// self-relative byte form (security_descriptor_format.h), and the SIDs the
// client gives Linux users and groups.
//
// The parser never trusts a length or an offset: every SID, ACL and ACE
// must lie inside the bytes given, ACEs inside their ACL, SIDs inside their
// ACE, counts within what the bytes can hold. What it accepts, the builder
// writes back byte for byte when the parts lay packed in the builder's
// order (owner, group, SACL, DACL after the header) and no ACL has room
// after its last ACE; bodies of ACE types it does not read travel
// unchanged.
//
// Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/security_descriptor_format.h"

namespace host {

// The code of a malformed descriptor ("the security descriptor structure
// is invalid").
enum : uint32_t { kErrInvalidSecurityDescr = 1338 };

struct Sid {
  uint64_t authority = 0;  // 48 bits
  std::vector<uint32_t> subAuthorities;

  bool operator==(const Sid&) const = default;
};

struct Ace {
  uint8_t type = ACE_ACCESS_ALLOWED;
  uint8_t flags = 0;
  uint32_t mask = 0;  // the four mask types only
  Sid sid;            // the four mask types only
  // Types that carry no mask and SID: the body after the 4-byte header.
  // For the mask types: bytes after the SID inside the ACE's size.
  std::string extra;

  bool operator==(const Ace&) const = default;
};

struct Acl {
  uint8_t revision = kAclRevision;
  std::vector<Ace> aces;

  bool operator==(const Acl&) const = default;
};

struct SecurityDescriptor {
  uint8_t rmControl = 0;
  // SE_* bits other than the presence bits, which follow from the parts.
  uint16_t control = SE_SELF_RELATIVE;
  std::optional<Sid> owner;
  std::optional<Sid> group;
  bool daclPresent = false;
  std::optional<Acl> dacl;  // absent while present: a null DACL
  bool saclPresent = false;
  std::optional<Acl> sacl;

  bool operator==(const SecurityDescriptor&) const = default;
};

// Parses a self-relative descriptor at the start of bytes. 0 with *out
// and, when given, *length (the end of its last part, at most size), or
// kErrInvalidSecurityDescr.
uint32_t parseSecurityDescriptor(const void* bytes, size_t size, SecurityDescriptor* out,
                                 size_t* length = nullptr);

// The self-relative bytes of a descriptor (SE_SELF_RELATIVE set, the
// presence bits from the parts). Empty when a part cannot be written (a SID
// with more than 15 sub-authorities, an ACL or ACE beyond 65,535 bytes).
std::string buildSecurityDescriptor(const SecurityDescriptor& sd);

// A copy with only the parts the SECINFO_* bits ask for, each with its
// control bits.
SecurityDescriptor selectParts(const SecurityDescriptor& sd, uint32_t information);

// The length a valid descriptor's bytes take (0 for invalid bytes).
size_t securityDescriptorLength(const void* bytes, size_t size);

// The SID's text form, "S-1-22-1-1000".
std::string sidText(const Sid& sid);

// ---- The SIDs the client gives Linux's principals ----

// S-1-22-1-uid and S-1-22-2-gid: a Unix user and a Unix group.
Sid unixUserSid(uint32_t uid);
Sid unixGroupSid(uint32_t gid);
// S-1-1-0 (everyone), S-1-3-0 and S-1-3-1 (the creator owner and the
// creator group of an object made in a directory).
Sid everyoneSid();
Sid creatorOwnerSid();
Sid creatorGroupSid();
// S-1-22-3-0: the ACL mask of a POSIX access list, which Windows has no
// principal for. Chosen once for this client; stored descriptors carry it.
Sid posixMaskSid();
// The uid or gid of a Unix SID; false for any other SID.
bool unixUserOf(const Sid& sid, uint32_t* uid);
bool unixGroupOf(const Sid& sid, uint32_t* gid);

}  // namespace host
