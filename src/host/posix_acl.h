// POSIX access lists of Linux files (the access list and a directory's
// default list), read and written through the system's ACL library.
//
// An entry is a tag, a qualifier (the uid or gid of a named entry, 0 for
// the others) and the rwx bits (4 read, 2 write, 1 execute). Lists come
// sorted by tag, then qualifier, the order the library keeps.
//
// Every call answers 0 or a Win32 error number (win_error.h); 50 where the
// file system keeps no access lists. Safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

enum : uint16_t {
  ACL_TAG_USER_OBJ = 0x01,
  ACL_TAG_USER = 0x02,
  ACL_TAG_GROUP_OBJ = 0x04,
  ACL_TAG_GROUP = 0x08,
  ACL_TAG_MASK = 0x10,
  ACL_TAG_OTHER = 0x20,
};

struct PosixAclEntry {
  uint16_t tag = 0;
  uint32_t id = 0;
  uint8_t perms = 0;

  bool operator==(const PosixAclEntry&) const = default;
};
using PosixAcl = std::vector<PosixAclEntry>;

enum class AclKind { kAccess, kDefault };

// The file's list. kAccess: empty when the file has none beyond its mode
// (or its file system keeps none); kDefault: empty when the directory has
// none. Follows a symbolic link.
uint32_t readPosixAcl(const std::string& path, AclKind kind, PosixAcl* acl);
// Sets the list. kAccess: the entries must hold USER_OBJ, GROUP_OBJ and
// OTHER once each, and a MASK when named entries are present; the mode's
// permission bits follow the list. An empty kDefault list removes the
// directory's default list; an empty kAccess list is refused (87).
uint32_t writePosixAcl(const std::string& path, AclKind kind, const PosixAcl& acl);
// Sorts entries into the library's order (tag, then qualifier).
void sortPosixAcl(PosixAcl* acl);
// How many times this process has set or removed a default list
// (writePosixAcl with kDefault), counted before each: a caller that found
// a directory without one, the count read before it looked, knows that
// nothing of this process has given it one while the count stands.
uint64_t defaultAclWrites();

}  // namespace host
