/*
 * Checks the conversion between security descriptors in memory and their self-relative byte form,
 * and the mapping of Unix ids to SIDs. One hand-made descriptor of 128 bytes is the reference: it
 * is parsed, rebuilt and compared, then altered one byte at a time or cut short to see that the
 * parser refuses it. Further tests build descriptors in memory and send them through builder and
 * parser. The parser reports failure by an error code, the builder by an empty string.
 */
#include "host/security_descriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::Ace;
using host::Acl;
using host::SecurityDescriptor;
using host::Sid;

// Takes ints because values such as 0xE8 do not fit a signed char, and a braced list of char would
// reject them as narrowing.
std::string bytesOf(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// A file owned by uid 1000, group 100, mode 0640, worked out by hand.
const std::string kFile0640 = bytesOf({
    // header
    0x01,                    // revision 1
    0x00,                    // resource-manager control
    0x04, 0x90,              // control 0x9004: self-relative, DACL protected, DACL present
    0x14, 0x00, 0x00, 0x00,  // owner at 20
    0x24, 0x00, 0x00, 0x00,  // group at 36
    0x00, 0x00, 0x00, 0x00,  // no SACL
    0x34, 0x00, 0x00, 0x00,  // DACL at 52
    // owner S-1-22-1-1000
    0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x16,  // revision, 2 subs, authority 22
    0x01, 0x00, 0x00, 0x00,                          // 1
    0xE8, 0x03, 0x00, 0x00,                          // 1000
    // group S-1-22-2-100
    0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x16,  //
    0x02, 0x00, 0x00, 0x00,                          // 2
    0x64, 0x00, 0x00, 0x00,                          // 100
    // DACL
    0x02, 0x00,  // revision 2
    0x4C, 0x00,  // size 76 = 8 + 24 + 24 + 20
    0x03, 0x00,  // three ACEs
    0x00, 0x00,  //
    // ACE 1: allow owner rw = FILE_GENERIC_READ | FILE_GENERIC_WRITE
    0x00, 0x00, 0x18, 0x00,  // allowed, no flags, size 24
    0x9F, 0x01, 0x12, 0x00,  // mask 0x0012019F
    0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x16, 0x01, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00,
    // ACE 2: allow group r = FILE_GENERIC_READ
    0x00, 0x00, 0x18, 0x00,  // allowed, size 24
    0x89, 0x00, 0x12, 0x00,  // mask 0x00120089
    0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x16, 0x02, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00,
    // ACE 3: allow everyone nothing
    0x00, 0x00, 0x14, 0x00,  // allowed, size 20
    0x00, 0x00, 0x00, 0x00,  // mask 0
    0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,  // S-1-1-0
});

Sid sid(uint64_t authority, std::vector<uint32_t> subs) {
  Sid s;
  s.authority = authority;
  s.subAuthorities = std::move(subs);
  return s;
}

// Makes an allow ACE with nothing after its SID; a test that needs another kind changes the type
// or extra of the result.
Ace allow(const Sid& who, uint32_t mask, uint8_t flags = 0) {
  Ace a;
  a.type = host::ACE_ACCESS_ALLOWED;
  a.flags = flags;
  a.mask = mask;
  a.sid = who;
  return a;
}

TEST(SecurityDescriptor, ParsesAndBuildsTheHandWorkedFileDescriptor) {
  SecurityDescriptor sd;
  size_t length = 0;
  ASSERT_EQ(0u, host::parseSecurityDescriptor(kFile0640.data(), kFile0640.size(), &sd, &length));
  // The DACL comes last, at 52 with 76 bytes, so the descriptor ends at 128.
  EXPECT_EQ(128u, length);
  ASSERT_TRUE(sd.owner);
  EXPECT_EQ("S-1-22-1-1000", host::sidText(*sd.owner));
  EXPECT_EQ("S-1-22-2-100", host::sidText(*sd.group));
  EXPECT_TRUE(sd.daclPresent);
  EXPECT_FALSE(sd.saclPresent);
  ASSERT_TRUE(sd.dacl);
  ASSERT_EQ(3u, sd.dacl->aces.size());
  EXPECT_EQ(0x0012019Fu, sd.dacl->aces[0].mask);
  EXPECT_EQ(host::everyoneSid(), sd.dacl->aces[2].sid);

  SecurityDescriptor made;
  // The present bit 0x0004 is not set here although the bytes hold 0x9004: the builder adds it
  // because daclPresent is true.
  made.control = host::SE_SELF_RELATIVE | host::SE_DACL_PROTECTED;
  made.owner = host::unixUserSid(1000);
  made.group = host::unixGroupSid(100);
  made.daclPresent = true;
  made.dacl = Acl{host::kAclRevision,
                  {allow(host::unixUserSid(1000), 0x0012019F),
                   allow(host::unixGroupSid(100), 0x00120089), allow(host::everyoneSid(), 0)}};
  EXPECT_EQ(made, sd);
  EXPECT_EQ(kFile0640, host::buildSecurityDescriptor(made));
  // Bytes after the descriptor are not part of it.
  std::string padded = kFile0640 + "trailing";
  // Of the 136 bytes given, the length covers only those reached by the header's offsets and
  // sizes.
  EXPECT_EQ(128u, host::securityDescriptorLength(padded.data(), padded.size()));
}

TEST(SecurityDescriptor, EveryLengthAndOffsetIsCheckedAgainstTheBytes) {
  struct Case {
    const char* what;
    size_t offset;  // byte of kFile0640 to change
    int value;
  };
  // The DACL starts at 52 and its first ACE at 60, with the size at 62 and the SID at 68. A DACL
  // size of 0x4D ends at 52 + 77 = 129, one past the data. Three sub-authorities need 8 + 12 = 20
  // bytes, but the first ACE has 24 - 8 = 16 left for its SID. A DACL size of 0x48 leaves 16 bytes
  // for the last ACE of 20. Sixteen sub-authorities would still fit into the bytes, so there the
  // limit of 15 decides.
  const Case cases[] = {
      {"revision 2", 0, 2},
      {"not self-relative", 3, 0x10},
      {"owner inside the header", 4, 4},
      {"owner past the end", 4, 200},
      {"owner's SID header cut by the end", 4, 124},
      {"owner with 16 sub-authorities", 21, 16},
      {"owner's SID revision 2", 20, 2},
      {"group past the end", 8, 0xF0},
      {"DACL past the end", 16, 0x90},
      {"DACL size beyond the bytes", 54, 0x4D},
      {"DACL size below its header", 54, 4},
      {"DACL revision 1", 52, 1},
      {"ACE count beyond the ACL", 56, 100},
      {"ACE count one too many", 56, 4},
      {"ACE size below its header", 62, 2},
      {"ACE size beyond the ACL", 62, 0x60},
      {"ACE too small for its mask", 62, 6},
      {"ACE's SID longer than the ACE", 69, 3},
      {"last ACE cut by the ACL size", 54, 0x48},
  };
  for (const Case& c : cases) {
    std::string bad = kFile0640;
    // Each case changes one byte of a fresh copy, so a refusal comes from that field alone.
    bad[c.offset] = static_cast<char>(c.value);
    SecurityDescriptor sd;
    EXPECT_EQ(host::kErrInvalidSecurityDescr,
              host::parseSecurityDescriptor(bad.data(), bad.size(), &sd))
        << c.what;
  }
  // The last ACE ends at the last byte, so every shorter length from 0 to 127 cuts something that
  // the header refers to.
  for (size_t cut = 0; cut < kFile0640.size(); ++cut) {
    SecurityDescriptor sd;
    EXPECT_EQ(host::kErrInvalidSecurityDescr,
              host::parseSecurityDescriptor(kFile0640.data(), cut, &sd))
        << "cut at " << cut;
  }
}

TEST(SecurityDescriptor, NullAndAbsentListsAndIgnoredOffsets) {
  // DACL present with offset 0: a null DACL.
  std::string nullDacl = kFile0640.substr(0, 52);
  // The offset 52 sits in the low byte with zeros above it, so clearing this byte makes it 0,
  // while the present flag in the control word stays set.
  nullDacl[16] = 0;
  SecurityDescriptor sd;
  ASSERT_EQ(0u, host::parseSecurityDescriptor(nullDacl.data(), nullDacl.size(), &sd));
  EXPECT_TRUE(sd.daclPresent);
  // Present but without a list differs from an empty list: on Windows a null DACL grants everyone
  // full access, an empty one grants nobody any. Rebuilding must therefore keep the difference.
  EXPECT_FALSE(sd.dacl);
  EXPECT_EQ(nullDacl, host::buildSecurityDescriptor(sd));

  // A SACL offset without SE_SACL_PRESENT is not read, even when it points
  // nowhere.
  std::string stray = kFile0640;
  // The SACL offset becomes 255, past the 128 bytes; it would be an error if the flag were set.
  stray[12] = static_cast<char>(0xFF);
  ASSERT_EQ(0u, host::parseSecurityDescriptor(stray.data(), stray.size(), &sd));
  EXPECT_FALSE(sd.saclPresent);

  // The header alone: no owner, group or lists.
  const std::string empty = bytesOf({1, 0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(0u, host::parseSecurityDescriptor(empty.data(), empty.size(), &sd));
  // sd still held the owner, group and DACL of the parse before, so equality with a new descriptor
  // shows that the parser clears its output first.
  EXPECT_EQ(SecurityDescriptor{}, sd);
  EXPECT_EQ(empty, host::buildSecurityDescriptor(SecurityDescriptor{}));
}

TEST(SecurityDescriptor, SaclAndAcesOfOtherTypesTravelUnchanged) {
  SecurityDescriptor sd;
  sd.control = host::SE_SELF_RELATIVE | host::SE_DACL_AUTO_INHERITED;
  sd.owner = sid(5, {21, 1111, 2222, 3333, 500});
  sd.group = sid(5, {32, 544});
  sd.saclPresent = true;
  Ace audit;
  audit.type = host::ACE_SYSTEM_AUDIT;
  audit.flags = host::ACE_FAILED_ACCESS;
  audit.mask = host::ACCESS_DELETE;
  audit.sid = host::everyoneSid();
  sd.sacl = Acl{host::kAclRevision, {audit}};
  Ace object;  // an object ACE: body kept as bytes
  object.type = 5;
  object.flags = host::ACE_INHERITED;
  // For this type mask and sid stay unset and extra carries the whole body, whereas in the deny
  // ACE below extra holds only what follows the SID.
  object.extra = bytesOf({0x20, 0, 0, 0, 1, 0, 0, 0, 9, 9, 9, 9});
  Ace deny = allow(sid(5, {11}), host::FILE_WRITE_DATA);
  deny.type = host::ACE_ACCESS_DENIED;
  deny.extra = bytesOf({0xAA, 0xBB, 0xCC, 0xDD});  // bytes after the SID inside the ACE
  sd.daclPresent = true;
  // The list mixes both kinds of ACE, and its order must survive because Windows evaluates ACEs in
  // sequence. Object ACEs call for the DS revision of the ACL.
  sd.dacl = Acl{host::kAclRevisionDs, {deny, object, allow(sid(5, {18}), host::ACCESS_GENERIC_ALL)}};

  const std::string bytes = host::buildSecurityDescriptor(sd);
  ASSERT_FALSE(bytes.empty());
  SecurityDescriptor back;
  size_t length = 0;
  ASSERT_EQ(0u, host::parseSecurityDescriptor(bytes.data(), bytes.size(), &back, &length));
  EXPECT_EQ(bytes.size(), length);
  EXPECT_EQ(sd, back);
  // Comparing the bytes as well as the structures shows that the second build loses nothing, not
  // even the unparsed parts.
  EXPECT_EQ(bytes, host::buildSecurityDescriptor(back));
  EXPECT_EQ("S-1-5-21-1111-2222-3333-500", host::sidText(*back.owner));

  // Only the parts asked for.
  SecurityDescriptor ownerOnly = host::selectParts(sd, host::SECINFO_OWNER);
  EXPECT_TRUE(ownerOnly.owner);
  EXPECT_FALSE(ownerOnly.group);
  EXPECT_FALSE(ownerOnly.daclPresent);
  EXPECT_FALSE(ownerOnly.saclPresent);
  // 15 has the four low bits set, one each for owner, group, DACL and SACL, so the selection
  // equals the whole.
  EXPECT_EQ(sd, host::selectParts(sd, 15));
}

TEST(SecurityDescriptor, BuilderRefusesWhatTheFormCannotHold) {
  SecurityDescriptor sd;
  // A SID holds at most 15 sub-authorities, so 16 cannot be written.
  sd.owner = sid(5, std::vector<uint32_t>(16, 1));
  EXPECT_TRUE(host::buildSecurityDescriptor(sd).empty());
  SecurityDescriptor big;
  big.daclPresent = true;
  Ace huge;
  huge.type = 9;
  // ACE and ACL sizes are 16-bit fields with a maximum of 65535, so a body of 70000 bytes has no
  // valid size. The builder returns nothing instead of a truncated number.
  huge.extra.assign(70000, 'x');
  big.dacl = Acl{host::kAclRevision, {huge}};
  EXPECT_TRUE(host::buildSecurityDescriptor(big).empty());
}

TEST(SecurityDescriptor, UnixSidsAndTheirIds) {
  uint32_t id = 0;
  EXPECT_TRUE(host::unixUserOf(host::unixUserSid(4242), &id));
  EXPECT_EQ(4242u, id);
  // User and group SIDs share authority 22 and differ in the first sub-authority, 1 or 2, so each
  // reader must check it before it takes the id.
  EXPECT_FALSE(host::unixGroupOf(host::unixUserSid(4242), &id));
  EXPECT_TRUE(host::unixGroupOf(host::unixGroupSid(7), &id));
  EXPECT_EQ(7u, id);
  EXPECT_FALSE(host::unixUserOf(host::posixMaskSid(), &id));
  // Authority 22 with the user number 1 but no id after it: there is nothing to return.
  EXPECT_FALSE(host::unixUserOf(sid(22, {1}), &id));
  // This authority needs all 48 bits and is written in hexadecimal, while small ones such as 5 and
  // 22 appear in decimal.
  EXPECT_EQ("S-1-0xFFFFFFFFFFFF-1", host::sidText(sid(0xFFFFFFFFFFFFull, {1})));
}

}  // namespace
