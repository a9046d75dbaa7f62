/*
 * Converts Windows security descriptors between their self-relative bytes and structs, and maps
 * Unix ids to SIDs and back. Parsing starts at the fixed header and follows its offsets to the
 * SIDs and ACLs, checking each against the end of whatever encloses it. Building runs the other
 * way: a zeroed header comes first, then each part is appended and its offset patched in. The
 * present flags and the optional ACLs together carry the difference between no ACL and a null one,
 * so code that changes one must mind the other.
 */
#include "host/security_descriptor.h"

#include <algorithm>

#include "host/byte_order.h"

namespace host {
namespace {

const unsigned char* at(const void* bytes, size_t offset) {
  return static_cast<const unsigned char*>(bytes) + offset;
}

// The SID at offset, which must end by limit. Its length into *length.
bool parseSid(const void* bytes, size_t offset, size_t limit, Sid* sid, size_t* length) {
  // The order matters: limit - offset is unsigned and would wrap to a huge value if offset were
  // past limit.
  if (offset > limit || limit - offset < kSidHeaderSize) return false;
  const unsigned char* p = at(bytes, offset);
  size_t count = p[1];
  if (p[0] != kSidRevision || count > kSidMaxSubAuthorities) return false;
  size_t total = kSidHeaderSize + 4 * count;
  if (limit - offset < total) return false;
  sid->authority = 0;
  // The authority is six bytes, high byte first, unlike the little-endian sub-authorities: 00 00
  // 00 00 00 16 (hex) gives 22.
  for (int i = 2; i < 8; ++i) sid->authority = (sid->authority << 8) | p[i];
  sid->subAuthorities.resize(count);
  for (size_t i = 0; i < count; ++i) sid->subAuthorities[i] = getU32LE(p + 8 + 4 * i);
  *length = total;
  return true;
}

// Types up to this one are handled as a mask followed by a SID. Others keep everything after their
// header as raw bytes in extra, so they survive a parse and rebuild.
bool isMaskType(uint8_t type) { return type <= ACE_SYSTEM_ALARM; }

// The ACL at offset, which must end by size. Its length into *length.
bool parseAcl(const void* bytes, size_t offset, size_t size, Acl* acl, size_t* length) {
  if (offset > size || size - offset < kAclHeaderSize) return false;
  const unsigned char* p = at(bytes, offset);
  size_t aclSize = getU16LE(p + 2);
  size_t count = getU16LE(p + 4);
  if (p[0] < kAclRevision || p[0] > kAclRevisionDs) return false;
  if (aclSize < kAclHeaderSize || size - offset < aclSize) return false;
  // Each ACE takes at least its header: a count beyond that is a lie.
  if (count > (aclSize - kAclHeaderSize) / kAceHeaderSize) return false;
  acl->revision = p[0];
  acl->aces.clear();
  acl->aces.reserve(count);
  size_t pos = offset + kAclHeaderSize;
  // The bound is the ACL's own stated end, not the buffer's, so an ACE cannot run into the part
  // behind it. pos never passes end, which keeps end - pos from wrapping.
  const size_t end = offset + aclSize;
  for (size_t i = 0; i < count; ++i) {
    if (end - pos < kAceHeaderSize) return false;
    const unsigned char* a = at(bytes, pos);
    size_t aceSize = getU16LE(a + 2);
    if (aceSize < kAceHeaderSize || end - pos < aceSize) return false;
    Ace ace;
    ace.type = a[0];
    ace.flags = a[1];
    if (isMaskType(ace.type)) {
      if (aceSize < kMaskAceFixedSize) return false;
      ace.mask = getU32LE(a + 4);
      size_t sidLength = 0;
      // The SID must end inside its own ACE, even when more bytes of the ACL follow.
      if (!parseSid(bytes, pos + kMaskAceFixedSize, pos + aceSize, &ace.sid, &sidLength)) {
        return false;
      }
      size_t used = kMaskAceFixedSize + sidLength;
      // Whatever the ACE holds after its SID is kept, so a rebuilt ACE has the same size.
      ace.extra.assign(reinterpret_cast<const char*>(a + used), aceSize - used);
    } else {
      ace.extra.assign(reinterpret_cast<const char*>(a + kAceHeaderSize),
                       aceSize - kAceHeaderSize);
    }
    acl->aces.push_back(std::move(ace));
    pos += aceSize;
  }
  *length = aclSize;
  // Bytes between the last ACE and aclSize are accepted and counted in the length but not stored,
  // so a rebuilt ACL can be shorter.
  return true;
}

// The count takes one byte; callers check it against kSidMaxSubAuthorities beforehand.
void appendSid(std::string* out, const Sid& sid) {
  out->push_back(static_cast<char>(kSidRevision));
  out->push_back(static_cast<char>(sid.subAuthorities.size()));
  for (int shift = 40; shift >= 0; shift -= 8) {
    out->push_back(static_cast<char>((sid.authority >> shift) & 0xFF));
  }
  for (uint32_t s : sid.subAuthorities) appendU32LE(out, s);
}

size_t sidSize(const Sid& sid) { return kSidHeaderSize + 4 * sid.subAuthorities.size(); }

// Must agree with what appendAcl writes for the ACE. A mask ACE with two sub-authorities and no
// extra takes 8 + 8 + 8 = 24 bytes.
size_t aceSize(const Ace& ace) {
  return (isMaskType(ace.type) ? kMaskAceFixedSize + sidSize(ace.sid) : kAceHeaderSize) +
         ace.extra.size();
}

// All sizes are checked before the first byte is written, so a false return leaves out unchanged.
// The ACE size, ACL size and ACE count are 16-bit fields, hence the 0xFFFF limits.
bool appendAcl(std::string* out, const Acl& acl) {
  size_t total = kAclHeaderSize;
  for (const Ace& ace : acl.aces) {
    if (ace.sid.subAuthorities.size() > kSidMaxSubAuthorities) return false;
    size_t s = aceSize(ace);
    if (s > 0xFFFF) return false;
    total += s;
  }
  if (total > 0xFFFF || acl.aces.size() > 0xFFFF) return false;
  out->push_back(static_cast<char>(acl.revision));
  out->push_back(0);
  appendU16LE(out, static_cast<uint32_t>(total));
  appendU16LE(out, static_cast<uint32_t>(acl.aces.size()));
  appendU16LE(out, 0);
  for (const Ace& ace : acl.aces) {
    out->push_back(static_cast<char>(ace.type));
    out->push_back(static_cast<char>(ace.flags));
    appendU16LE(out, static_cast<uint32_t>(aceSize(ace)));
    if (isMaskType(ace.type)) {
      appendU32LE(out, ace.mask);
      appendSid(out, ace.sid);
    }
    out->append(ace.extra);
  }
  return true;
}

Sid makeSid(uint64_t authority, std::initializer_list<uint32_t> subs) {
  Sid sid;
  sid.authority = authority;
  sid.subAuthorities.assign(subs);
  return sid;
}

constexpr uint64_t kUnixAuthority = 22;

}  // namespace

uint32_t parseSecurityDescriptor(const void* bytes, size_t size, SecurityDescriptor* out,
                                 size_t* length) {
  if (bytes == nullptr || out == nullptr || size < kSdHeaderSize) return kErrInvalidSecurityDescr;
  const unsigned char* p = at(bytes, 0);
  uint16_t control = getU16LE(p + kSdOffControl);
  // Only the self-relative form is accepted, since the header fields are read as offsets from its
  // start.
  if (p[kSdOffRevision] != kSdRevision || !(control & SE_SELF_RELATIVE)) {
    return kErrInvalidSecurityDescr;
  }
  SecurityDescriptor sd;
  sd.rmControl = p[kSdOffRmControl];
  // The present bits move into daclPresent and saclPresent; the builder sets them again from
  // there.
  sd.control = control & static_cast<uint16_t>(~(SE_DACL_PRESENT | SE_SACL_PRESENT));
  size_t end = kSdHeaderSize;
  // Offset 0 means the SID is absent and counts as success. An offset inside the header is
  // refused.
  auto sidAt = [&](size_t field, std::optional<Sid>* slot) {
    uint32_t offset = getU32LE(p + field);
    if (offset == 0) return true;
    if (offset < kSdHeaderSize) return false;
    Sid sid;
    size_t len = 0;
    if (!parseSid(bytes, offset, size, &sid, &len)) return false;
    *slot = std::move(sid);
    // Parts may lie in any order, so the furthest end wins: SIDs of 16 bytes at 36 and at 20 give
    // 52.
    end = std::max(end, offset + len);
    return true;
  };
  // Three outcomes: with the bit clear the offset is not even read; with the bit set and offset 0
  // the ACL is present but null; otherwise it is parsed. In Windows a null DACL grants full access
  // while an empty one grants none, so the two must stay distinct.
  auto aclAt = [&](size_t field, uint16_t presentBit, bool* present, std::optional<Acl>* slot) {
    if (!(control & presentBit)) return true;
    *present = true;
    uint32_t offset = getU32LE(p + field);
    if (offset == 0) return true;  // a null ACL
    if (offset < kSdHeaderSize) return false;
    Acl acl;
    size_t len = 0;
    if (!parseAcl(bytes, offset, size, &acl, &len)) return false;
    *slot = std::move(acl);
    end = std::max(end, offset + len);
    return true;
  };
  if (!sidAt(kSdOffOwner, &sd.owner) || !sidAt(kSdOffGroup, &sd.group) ||
      !aclAt(kSdOffSacl, SE_SACL_PRESENT, &sd.saclPresent, &sd.sacl) ||
      !aclAt(kSdOffDacl, SE_DACL_PRESENT, &sd.daclPresent, &sd.dacl)) {
    return kErrInvalidSecurityDescr;
  }
  *out = std::move(sd);
  if (length != nullptr) *length = end;
  return 0;
}

// An empty string means failure. A success holds at least the header, so the two cannot be
// confused.
std::string buildSecurityDescriptor(const SecurityDescriptor& sd) {
  for (const std::optional<Sid>* sid : {&sd.owner, &sd.group}) {
    if (*sid && (*sid)->subAuthorities.size() > kSidMaxSubAuthorities) return {};
  }
  // The zero fill matters: the offset of a part that is skipped stays 0, which the parser takes as
  // absent or null.
  std::string out(kSdHeaderSize, '\0');
  uint16_t control = static_cast<uint16_t>(
      (sd.control & ~(SE_DACL_PRESENT | SE_SACL_PRESENT)) | SE_SELF_RELATIVE);
  if (sd.daclPresent) control |= SE_DACL_PRESENT;
  if (sd.saclPresent) control |= SE_SACL_PRESENT;
  out[kSdOffRevision] = static_cast<char>(kSdRevision);
  out[kSdOffRmControl] = static_cast<char>(sd.rmControl);
  putU16LE(out.data() + kSdOffControl, control);
  if (sd.owner) {
    // The size before appending is the new part's offset. out.data() is fetched afresh for each
    // part because appending may move the buffer.
    putU32LE(out.data() + kSdOffOwner, static_cast<uint32_t>(out.size()));
    appendSid(&out, *sd.owner);
  }
  if (sd.group) {
    putU32LE(out.data() + kSdOffGroup, static_cast<uint32_t>(out.size()));
    appendSid(&out, *sd.group);
  }
  // A present but null ACL gets no bytes; its control bit is already set and its offset stays 0.
  if (sd.saclPresent && sd.sacl) {
    putU32LE(out.data() + kSdOffSacl, static_cast<uint32_t>(out.size()));
    if (!appendAcl(&out, *sd.sacl)) return {};
  }
  if (sd.daclPresent && sd.dacl) {
    putU32LE(out.data() + kSdOffDacl, static_cast<uint32_t>(out.size()));
    if (!appendAcl(&out, *sd.dacl)) return {};
  }
  return out;
}

// Works by removal from a full copy, so control bits tied to none of the four parts remain, even
// when information is 0.
SecurityDescriptor selectParts(const SecurityDescriptor& sd, uint32_t information) {
  // The control bits of a part go with it; the resource-manager bits
  // (which this client gives the Linux set-id bits) go with the DACL.
  SecurityDescriptor part = sd;
  if (!(information & SECINFO_OWNER)) {
    part.owner.reset();
    part.control &= static_cast<uint16_t>(~SE_OWNER_DEFAULTED);
  }
  if (!(information & SECINFO_GROUP)) {
    part.group.reset();
    part.control &= static_cast<uint16_t>(~SE_GROUP_DEFAULTED);
  }
  if (!(information & SECINFO_DACL)) {
    part.daclPresent = false;
    part.dacl.reset();
    part.control &= static_cast<uint16_t>(
        ~(SE_DACL_DEFAULTED | SE_DACL_AUTO_INHERIT_REQ | SE_DACL_AUTO_INHERITED |
          SE_DACL_PROTECTED | SE_RM_CONTROL_VALID));
    part.rmControl = 0;
  }
  if (!(information & SECINFO_SACL)) {
    part.saclPresent = false;
    part.sacl.reset();
    part.control &= static_cast<uint16_t>(~(SE_SACL_DEFAULTED | SE_SACL_AUTO_INHERIT_REQ |
                                            SE_SACL_AUTO_INHERITED | SE_SACL_PROTECTED));
  }
  return part;
}

// Gives the end of the furthest part, which may be less than size, or 0 when the bytes do not
// parse.
size_t securityDescriptorLength(const void* bytes, size_t size) {
  SecurityDescriptor sd;
  size_t length = 0;
  return parseSecurityDescriptor(bytes, size, &sd, &length) == 0 ? length : 0;
}

std::string sidText(const Sid& sid) {
  std::string text = "S-1-";
  // From 2^32 up the authority is written as twelve hex digits, leading zeros included: 2^32
  // itself gives 0x000100000000. Smaller ones are decimal.
  if (sid.authority >> 32) {
    static const char kHex[] = "0123456789ABCDEF";
    text += "0x";
    for (int shift = 44; shift >= 0; shift -= 4) text += kHex[(sid.authority >> shift) & 0xF];
  } else {
    text += std::to_string(sid.authority);
  }
  for (uint32_t s : sid.subAuthorities) text += "-" + std::to_string(s);
  return text;
}

// The first sub-authority tells the kinds apart, so user 1000 is S-1-22-1-1000 and group 1000 is
// S-1-22-2-1000.
Sid unixUserSid(uint32_t uid) { return makeSid(kUnixAuthority, {1, uid}); }
Sid unixGroupSid(uint32_t gid) { return makeSid(kUnixAuthority, {2, gid}); }
Sid everyoneSid() { return makeSid(1, {0}); }
Sid creatorOwnerSid() { return makeSid(3, {0}); }
Sid creatorGroupSid() { return makeSid(3, {1}); }
// The leading 3 makes both unixUserOf and unixGroupOf reject this SID.
Sid posixMaskSid() { return makeSid(kUnixAuthority, {3, 0}); }

// Reverses unixUserSid. The count must be exactly two, which also guards the indexing; on false,
// *uid is untouched.
bool unixUserOf(const Sid& sid, uint32_t* uid) {
  if (sid.authority != kUnixAuthority || sid.subAuthorities.size() != 2 ||
      sid.subAuthorities[0] != 1) {
    return false;
  }
  *uid = sid.subAuthorities[1];
  return true;
}

bool unixGroupOf(const Sid& sid, uint32_t* gid) {
  if (sid.authority != kUnixAuthority || sid.subAuthorities.size() != 2 ||
      sid.subAuthorities[0] != 2) {
    return false;
  }
  *gid = sid.subAuthorities[1];
  return true;
}

}  // namespace host
