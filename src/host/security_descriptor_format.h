// The self-relative security descriptor: the byte form in which the
// client stores and sends an object's security (owner, primary group,
// discretionary and system access lists). Shared by the parser, the
// builder and their tests. All integers are little-endian except the SID's
// 48-bit identifier authority, which is big-endian.
//
// Descriptor header, 20 bytes:
//
//   offset  size  field
//   0       1     revision (1)
//   1       1     resource-manager control bits (valid with SE_RM_CONTROL_VALID)
//   2       2     control word (SE_* below; SE_SELF_RELATIVE always set)
//   4       4     owner SID offset from the descriptor's first byte (0: none)
//   8       4     group SID offset (0: none)
//   12      4     SACL offset (0 with SE_SACL_PRESENT: a null SACL)
//   16      4     DACL offset (0 with SE_DACL_PRESENT: a null DACL, which
//                 grants everyone every access)
//
// The parts lie anywhere after the header; the descriptor's length is the
// end of its last part. The builder writes them in the order owner, group,
// SACL, DACL, each directly after the one before.
//
// SID, 8 + 4n bytes:
//
//   0       1     revision (1)
//   1       1     n, the count of sub-authorities (at most 15)
//   2       6     identifier authority, big-endian
//   8       4n    sub-authorities, each u32
//
// ACL, its size given in its own header:
//
//   0       1     revision (2; 4 when it holds object ACEs)
//   1       1     0
//   2       2     size of the whole ACL, header included
//   4       2     count of ACEs
//   6       2     0
//   8       ...   the ACEs, one after the other
//
// ACE, its size given in its own header:
//
//   0       1     type (ACE_* below)
//   1       1     flags (ACE_*_INHERIT..., below)
//   2       2     size of the whole ACE, header included
//   4       ...   body; for the four mask types: u32 access mask, then the SID
//
// Bodies of the other types are kept as bytes, unread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

inline constexpr size_t kSdHeaderSize = 20;
inline constexpr size_t kSidHeaderSize = 8;
inline constexpr size_t kSidMaxSubAuthorities = 15;
inline constexpr size_t kAclHeaderSize = 8;
inline constexpr size_t kAceHeaderSize = 4;
inline constexpr size_t kMaskAceFixedSize = 8;  // header and access mask

inline constexpr uint8_t kSdRevision = 1;
inline constexpr uint8_t kSidRevision = 1;
inline constexpr uint8_t kAclRevision = 2;
inline constexpr uint8_t kAclRevisionDs = 4;

// Field offsets in the descriptor header.
inline constexpr size_t kSdOffRevision = 0;
inline constexpr size_t kSdOffRmControl = 1;
inline constexpr size_t kSdOffControl = 2;
inline constexpr size_t kSdOffOwner = 4;
inline constexpr size_t kSdOffGroup = 8;
inline constexpr size_t kSdOffSacl = 12;
inline constexpr size_t kSdOffDacl = 16;

// Control word.
enum : uint16_t {
  SE_OWNER_DEFAULTED = 0x0001,
  SE_GROUP_DEFAULTED = 0x0002,
  SE_DACL_PRESENT = 0x0004,
  SE_DACL_DEFAULTED = 0x0008,
  SE_SACL_PRESENT = 0x0010,
  SE_SACL_DEFAULTED = 0x0020,
  SE_DACL_AUTO_INHERIT_REQ = 0x0100,
  SE_SACL_AUTO_INHERIT_REQ = 0x0200,
  SE_DACL_AUTO_INHERITED = 0x0400,
  SE_SACL_AUTO_INHERITED = 0x0800,
  SE_DACL_PROTECTED = 0x1000,
  SE_SACL_PROTECTED = 0x2000,
  SE_RM_CONTROL_VALID = 0x4000,
  SE_SELF_RELATIVE = 0x8000,
};

// The parts a caller asks for or sets (the "security information" bits).
enum : uint32_t {
  SECINFO_OWNER = 0x1,
  SECINFO_GROUP = 0x2,
  SECINFO_DACL = 0x4,
  SECINFO_SACL = 0x8,
};

// ACE types whose body is an access mask and a SID.
enum : uint8_t {
  ACE_ACCESS_ALLOWED = 0,
  ACE_ACCESS_DENIED = 1,
  ACE_SYSTEM_AUDIT = 2,
  ACE_SYSTEM_ALARM = 3,
};

// ACE flags.
enum : uint8_t {
  ACE_OBJECT_INHERIT = 0x01,
  ACE_CONTAINER_INHERIT = 0x02,
  ACE_NO_PROPAGATE_INHERIT = 0x04,
  ACE_INHERIT_ONLY = 0x08,
  ACE_INHERITED = 0x10,
  ACE_SUCCESSFUL_ACCESS = 0x40,
  ACE_FAILED_ACCESS = 0x80,
};

// Access-mask bits of files and directories.
enum : uint32_t {
  FILE_READ_DATA = 0x0001,  // directory: list
  FILE_WRITE_DATA = 0x0002,  // directory: add a file
  FILE_APPEND_DATA = 0x0004,  // directory: add a subdirectory
  FILE_READ_EA = 0x0008,
  FILE_WRITE_EA = 0x0010,
  FILE_EXECUTE = 0x0020,  // directory: traverse
  FILE_DELETE_CHILD = 0x0040,
  FILE_READ_ATTRIBUTES = 0x0080,
  FILE_WRITE_ATTRIBUTES = 0x0100,
  ACCESS_DELETE = 0x00010000,
  ACCESS_READ_CONTROL = 0x00020000,
  ACCESS_WRITE_DAC = 0x00040000,
  ACCESS_WRITE_OWNER = 0x00080000,
  ACCESS_SYNCHRONIZE = 0x00100000,
  ACCESS_GENERIC_ALL = 0x10000000,
  ACCESS_GENERIC_EXECUTE = 0x20000000,
  ACCESS_GENERIC_WRITE = 0x40000000,
  ACCESS_GENERIC_READ = 0x80000000,
  // The generic file rights as the system expands them.
  FILE_GENERIC_READ = 0x00120089,
  FILE_GENERIC_WRITE = 0x00120116,
  FILE_GENERIC_EXECUTE = 0x001200A0,
};

}  // namespace host
