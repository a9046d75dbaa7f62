// An object's Windows security on Linux: the descriptor the client reads
// for a file, and what a restored descriptor does to the file.
//
// Reading: the descriptor kept in "user.qel.sd" (xattr_names.h) when it
// still says what the file is (folding it onto the file's owner, group,
// mode and POSIX access lists changes nothing), else one made from them:
//   owner  S-1-22-1-uid          group  S-1-22-2-gid
//   DACL   (protected) one allow ACE per entry of the access list, or of
//          the mode's owner, group and other bits without one: the file's
//          owner (USER_OBJ), named users S-1-22-1-uid, the file's group
//          (GROUP_OBJ), named groups S-1-22-2-gid, the mask S-1-22-3-0,
//          everyone S-1-1-0 for OTHER, in that order; a directory's default
//          list follows as inherit-only ACEs (object and container
//          inherit) with the creator owner S-1-3-0 for USER_OBJ and the
//          creator group S-1-3-1 for GROUP_OBJ
//   rwx    read FILE_GENERIC_READ, write FILE_GENERIC_WRITE, execute
//          FILE_GENERIC_EXECUTE; back from FILE_READ_DATA, FILE_WRITE_DATA
//          and FILE_EXECUTE (or the generic bits)
//   set-id and sticky bits: the resource-manager control byte
//          (mode >> 9, with SE_RM_CONTROL_VALID)
//   no SACL: Linux keeps no audit lists
//
// Writing: the descriptor is checked, what maps is applied (Unix owner and
// group SIDs, allow ACEs of the principals above; deny ACEs, other SIDs
// and the SACL change nothing; a null DACL leaves the mode alone rather
// than open the file to everyone), and the bytes are kept in "user.qel.sd"
// so that a later backup sends them back unchanged, unless they are what
// reading the object without a kept descriptor makes of its owner, group,
// mode and access lists: those are not kept (and one kept before is
// removed), so that an object gets no attribute it did not have.
//
// Every call answers 0 or a Win32 error number; 1338 for a malformed
// descriptor. File calls go through fileSystem(); access lists through
// posix_acl.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/posix_acl.h"
#include "host/security_descriptor.h"

namespace host {

class BeneathDir;
class File;

class DirHandle;

// What Linux keeps of an object's security.
struct PosixSecurity {
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t mode = 0;  // permission, set-id and sticky bits (07777)
  bool isDirectory = false;
  bool isLink = false;
  PosixAcl access;    // empty: none beyond the mode
  PosixAcl defaults;  // directories only; empty: none

  bool operator==(const PosixSecurity&) const = default;
};

uint32_t readPosixSecurity(const std::string& path, PosixSecurity* out);
// Makes the changes from before to after (owner and group, access lists,
// mode; a symbolic link only gets its owner and group).
uint32_t writePosixSecurity(const std::string& path, const PosixSecurity& before,
                            const PosixSecurity& after);

// The descriptor that says what s says.
SecurityDescriptor describePosixSecurity(const PosixSecurity& s);
// Folds the parts of sd that information selects (SECINFO_*) onto s.
void foldSecurityDescriptor(const SecurityDescriptor& sd, uint32_t information,
                            PosixSecurity* s);

// The object's descriptor with the parts information asks for.
uint32_t getFileSecurityDescriptor(const std::string& path, uint32_t information,
                                   std::string* bytes);
// The same for an entry of a directory read through its descriptor, from
// facts the reader has: st (the entry itself, a link not followed) and the
// names of its extended attributes; the access lists and the kept
// descriptor are read only when those names say they exist.
uint32_t getEntrySecurityDescriptor(DirHandle& dir, const std::string& name,
                                    const struct stat& st,
                                    const std::vector<std::string>& xattrNames,
                                    uint32_t information, std::string* bytes);
// Applies the parts information selects and keeps the descriptor where
// the object does not say it (above). The object itself is changed, never
// what it links to: a link gets only its owner and group.
uint32_t setFileSecurityDescriptor(const std::string& path, uint32_t information,
                                   const void* bytes, size_t size);
// The same for an entry of a directory opened beneath a root (no link on
// the way to it, nor as the name, is followed).
uint32_t setEntrySecurityDescriptor(BeneathDir& dir, const std::string& name,
                                    uint32_t information, const void* bytes, size_t size);
// The same for a regular file held open (file), which is the entry name of
// dir: owner, group, mode and the kept descriptor go through the file, so
// they reach that object whatever its name is meanwhile; an access list,
// which the ACL library takes by path only, through the entry pinned and
// checked to be that object (5 otherwise). fresh: the file was created by
// the open, so it keeps no descriptor yet (none is looked for). known (may
// be null): the file's status as the caller's last call on it left it,
// taken instead of looking again. noAccessList: the caller knows the file
// has no access list (it made the file in a directory without a default
// list): none is looked for.
uint32_t setOpenFileSecurityDescriptor(File* file, BeneathDir& dir, const std::string& name,
                                       uint32_t information, const void* bytes, size_t size,
                                       bool fresh, const struct stat* known = nullptr,
                                       bool noAccessList = false);

}  // namespace host
