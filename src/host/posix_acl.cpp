/*
 * Reads and writes a path's POSIX access or default list through libacl, translating between acl_t
 * and plain entries of tag, id and permission bits. An empty PosixAcl means there is no list:
 * reading gives one when the mode says it all or the file system keeps none, and writing one
 * deletes the default list. AclHolder frees the library's list on each way out.
 */
#include "host/posix_acl.h"

#include <acl/libacl.h>
#include <sys/acl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "host/win_error.h"

namespace host {
namespace {

// Frees a list or a qualifier of the library when it goes out of scope.
struct AclHolder {
  acl_t acl = nullptr;
  ~AclHolder() {
    if (acl != nullptr) acl_free(acl);
  }
};

bool named(uint16_t tag) { return tag == ACL_TAG_USER || tag == ACL_TAG_GROUP; }

std::atomic<uint64_t> gDefaultAclWrites{0};

acl_type_t typeOf(AclKind kind) { return kind == AclKind::kAccess ? ACL_TYPE_ACCESS : ACL_TYPE_DEFAULT; }

uint32_t readEntries(acl_t acl, PosixAcl* out) {
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    PosixAclEntry e;
    acl_tag_t tag;
    acl_permset_t perms;
    if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0) {
      return win32FromLastErrno();
    }
    // Tags cross by plain cast here and in writePosixAcl, so the ACL_TAG_ values must equal the
    // library's.
    e.tag = static_cast<uint16_t>(tag);
    // The qualifier is a copy the library allocated, so the id is taken out before it is freed.
    // Other tags keep the entry's default id.
    if (named(e.tag)) {
      void* qualifier = acl_get_qualifier(entry);
      if (qualifier == nullptr) return win32FromLastErrno();
      e.id = *static_cast<uint32_t*>(qualifier);
      acl_free(qualifier);
    }
    // Read is 4, write 2 and execute 1, as in a mode digit: read and execute give 5.
    e.perms = static_cast<uint8_t>((acl_get_perm(perms, ACL_READ) == 1 ? 4 : 0) |
                                   (acl_get_perm(perms, ACL_WRITE) == 1 ? 2 : 0) |
                                   (acl_get_perm(perms, ACL_EXECUTE) == 1 ? 1 : 0));
    out->push_back(e);
  }
  sortPosixAcl(out);
  return 0;
}

}  // namespace

void sortPosixAcl(PosixAcl* acl) {
  std::sort(acl->begin(), acl->end(), [](const PosixAclEntry& a, const PosixAclEntry& b) {
    return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
  });
}

uint32_t readPosixAcl(const std::string& path, AclKind kind, PosixAcl* acl) {
  acl->clear();
  AclHolder h;
  h.acl = acl_get_file(path.c_str(), typeOf(kind));
  if (h.acl == nullptr) {
    if (errno == ENOTSUP || errno == EOPNOTSUPP) return 0;
    return win32FromLastErrno();
  }
  // A list that says no more than the mode is no list.
  if (kind == AclKind::kAccess && acl_equiv_mode(h.acl, nullptr) == 0) return 0;
  return readEntries(h.acl, acl);
}

uint64_t defaultAclWrites() { return gDefaultAclWrites.load(); }

uint32_t writePosixAcl(const std::string& path, AclKind kind, const PosixAcl& acl) {
  // Counted before the outcome is known, so failed writes count too.
  if (kind == AclKind::kDefault) gDefaultAclWrites.fetch_add(1);
  if (kind == AclKind::kDefault && acl.empty()) {
    if (acl_delete_def_file(path.c_str()) == 0) return 0;
    if (errno == ENOTSUP || errno == EOPNOTSUPP) return kErrNotSupported;
    return win32FromLastErrno();
  }
  // An access list needs at least owner, group and other entries, so an empty one is an error.
  if (acl.empty()) return kErrInvalidParameter;
  AclHolder h;
  h.acl = acl_init(static_cast<int>(acl.size()));
  if (h.acl == nullptr) return win32FromLastErrno();
  for (const PosixAclEntry& e : acl) {
    acl_entry_t entry;
    acl_permset_t perms;
    // acl_create_entry may move the list and update the pointer; passing h.acl itself lets the
    // holder free the current one.
    if (acl_create_entry(&h.acl, &entry) != 0 ||
        acl_set_tag_type(entry, static_cast<acl_tag_t>(e.tag)) != 0 ||
        acl_get_permset(entry, &perms) != 0 || acl_clear_perms(perms) != 0) {
      return win32FromLastErrno();
    }
    if ((e.perms & 4) != 0) acl_add_perm(perms, ACL_READ);
    if ((e.perms & 2) != 0) acl_add_perm(perms, ACL_WRITE);
    if ((e.perms & 1) != 0) acl_add_perm(perms, ACL_EXECUTE);
    if (acl_set_permset(entry, perms) != 0) return win32FromLastErrno();
    if (named(e.tag)) {
      id_t id = e.id;
      if (acl_set_qualifier(entry, &id) != 0) return win32FromLastErrno();
    }
  }
  // Catches duplicate entries or a missing mask before the file is touched.
  if (acl_valid(h.acl) != 0) return kErrInvalidParameter;
  if (acl_set_file(path.c_str(), typeOf(kind), h.acl) == 0) return 0;
  if (errno == ENOTSUP || errno == EOPNOTSUPP) return kErrNotSupported;
  return win32FromLastErrno();
}

}  // namespace host
