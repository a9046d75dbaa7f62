#include "host/file_security.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "host/beneath_dir.h"
#include "host/file_system.h"
#include "host/open_file_changes.h"
#include "host/win_error.h"
#include "host/xattr_names.h"

namespace host {
namespace {

constexpr uint32_t kAllParts = SECINFO_OWNER | SECINFO_GROUP | SECINFO_DACL | SECINFO_SACL;
constexpr uint8_t kDefaultAceFlags = ACE_OBJECT_INHERIT | ACE_CONTAINER_INHERIT | ACE_INHERIT_ONLY;

uint32_t maskOf(uint8_t perms) {
  uint32_t mask = 0;
  if (perms & 4) mask |= FILE_GENERIC_READ;
  if (perms & 2) mask |= FILE_GENERIC_WRITE;
  if (perms & 1) mask |= FILE_GENERIC_EXECUTE;
  return mask;
}

uint8_t permsOf(uint32_t mask) {
  uint8_t perms = 0;
  if (mask & (FILE_READ_DATA | ACCESS_GENERIC_READ | ACCESS_GENERIC_ALL)) perms |= 4;
  if (mask & (FILE_WRITE_DATA | ACCESS_GENERIC_WRITE | ACCESS_GENERIC_ALL)) perms |= 2;
  if (mask & (FILE_EXECUTE | ACCESS_GENERIC_EXECUTE | ACCESS_GENERIC_ALL)) perms |= 1;
  return perms;
}

Ace allow(const Sid& sid, uint8_t perms, uint8_t flags) {
  Ace ace;
  ace.type = ACE_ACCESS_ALLOWED;
  ace.flags = flags;
  ace.mask = maskOf(perms);
  ace.sid = sid;
  return ace;
}

// The entries of one list (access or default) as the ACEs collect them.
struct Collected {
  bool any = false;
  uint8_t userObj = 0, groupObj = 0, other = 0, mask = 0;
  bool haveMask = false;
  std::map<uint32_t, uint8_t> users, groups;

  // The list; empty when it says no more than the three mode classes
  // (always a list for defaults, which have no mode to fall back on).
  PosixAcl list(bool forDefaults) const {
    bool extended = !users.empty() || !groups.empty() || haveMask;
    if (!extended && !forDefaults) return {};
    PosixAcl acl;
    acl.push_back({ACL_TAG_USER_OBJ, 0, userObj});
    for (auto [id, p] : users) acl.push_back({ACL_TAG_USER, id, p});
    acl.push_back({ACL_TAG_GROUP_OBJ, 0, groupObj});
    for (auto [id, p] : groups) acl.push_back({ACL_TAG_GROUP, id, p});
    if (extended) acl.push_back({ACL_TAG_MASK, 0, groupClass()});
    acl.push_back({ACL_TAG_OTHER, 0, other});
    return acl;
  }
  uint8_t groupClass() const {
    if (haveMask) return mask;
    uint8_t m = groupObj;
    for (auto [id, p] : users) m |= p;
    for (auto [id, p] : groups) m |= p;
    return m;
  }
};

PosixAcl minimalAcl(uint32_t mode) {
  return {{ACL_TAG_USER_OBJ, 0, static_cast<uint8_t>((mode >> 6) & 7)},
          {ACL_TAG_GROUP_OBJ, 0, static_cast<uint8_t>((mode >> 3) & 7)},
          {ACL_TAG_OTHER, 0, static_cast<uint8_t>(mode & 7)}};
}

// The stored descriptor when it still says what the file is.
template <typename ReadKept>
bool storedDescriptor(ReadKept readKept, const PosixSecurity& now, std::string* bytes,
                      SecurityDescriptor* sd) {
  if (now.isLink) return false;
  if (readKept(bytes) != 0) return false;
  size_t length = 0;
  if (parseSecurityDescriptor(bytes->data(), bytes->size(), sd, &length) != 0) return false;
  bytes->resize(length);
  PosixSecurity folded = now;
  foldSecurityDescriptor(*sd, kAllParts, &folded);
  return folded == now;
}

// The parts of sd that information names, over what *merged had.
void mergeDescriptorParts(const SecurityDescriptor& sd, uint32_t information, SecurityDescriptor* merged) {
  if (information & SECINFO_OWNER) merged->owner = sd.owner;
  if (information & SECINFO_GROUP) merged->group = sd.group;
  if (information & SECINFO_DACL) {
    merged->daclPresent = sd.daclPresent;
    merged->dacl = sd.dacl;
    merged->control = sd.control;
    merged->rmControl = sd.rmControl;
  }
  if (information & SECINFO_SACL) {
    merged->saclPresent = sd.saclPresent;
    merged->sacl = sd.sacl;
  }
}

// What st says, and the access lists read from aclPath where the object
// may have them.
uint32_t posixSecurityOf(const struct stat& st, const std::string& aclPath, bool mayHaveAccess,
                         bool mayHaveDefaults, PosixSecurity* out) {
  PosixSecurity s;
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  s.mode = st.st_mode & 07777;
  s.isLink = S_ISLNK(st.st_mode);
  s.isDirectory = S_ISDIR(st.st_mode);
  if (!s.isLink) {
    if (mayHaveAccess) {
      if (uint32_t rc = readPosixAcl(aclPath, AclKind::kAccess, &s.access)) return rc;
    }
    if (s.isDirectory && mayHaveDefaults) {
      if (uint32_t rc = readPosixAcl(aclPath, AclKind::kDefault, &s.defaults)) return rc;
    }
  }
  *out = std::move(s);
  return 0;
}

// The descriptor of an object whose security now holds; readKept reads the
// kept descriptor.
template <typename ReadKept>
std::string descriptorOf(const PosixSecurity& now, ReadKept readKept, uint32_t information) {
  std::string stored;
  SecurityDescriptor sd;
  if (storedDescriptor(readKept, now, &stored, &sd)) {
    SecurityDescriptor part = selectParts(sd, information);
    return part == sd ? stored : buildSecurityDescriptor(part);
  }
  return buildSecurityDescriptor(selectParts(describePosixSecurity(now), information));
}

// The facts a descriptor without access lists or a kept descriptor
// depends on.
struct PlainSecurityKey {
  uint32_t uid, gid, mode;
  bool isLink, isDirectory;
  uint32_t information;
  bool operator==(const PlainSecurityKey&) const = default;
};

// The descriptors of the last few such objects a thread described, and
// their bytes.
class PlainDescriptors {
 public:
  struct Described {
    SecurityDescriptor sd;
    std::string bytes;
  };

  // Valid until the next call.
  const Described& of(const PlainSecurityKey& key) {
    for (const Slot& slot : slots_) {
      if (slot.used && slot.key == key) return slot.described;
    }
    Slot& slot = slots_[next_];
    next_ = (next_ + 1) % kSlots;
    slot.used = false;
    PosixSecurity s;
    s.uid = key.uid;
    s.gid = key.gid;
    s.mode = key.mode;
    s.isLink = key.isLink;
    s.isDirectory = key.isDirectory;
    slot.described.sd = selectParts(describePosixSecurity(s), key.information);
    slot.described.bytes = buildSecurityDescriptor(slot.described.sd);
    slot.key = key;
    slot.used = true;
    return slot.described;
  }

 private:
  static constexpr size_t kSlots = 8;
  struct Slot {
    bool used = false;
    PlainSecurityKey key{};
    Described described;
  };
  Slot slots_[kSlots];
  size_t next_ = 0;
};

PlainDescriptors& plainDescriptors() {
  thread_local PlainDescriptors descriptors;
  return descriptors;
}

// The whole descriptor of s when it has no access lists (the files of a
// restore, before their security is set and after, mostly share one); null
// for one with lists. Valid until the next call.
const PlainDescriptors::Described* plainDescribed(const PosixSecurity& s) {
  if (!s.access.empty() || (s.isDirectory && !s.defaults.empty())) return nullptr;
  constexpr uint32_t kAllParts = SECINFO_OWNER | SECINFO_GROUP | SECINFO_DACL | SECINFO_SACL;
  return &plainDescriptors().of({s.uid, s.gid, s.mode, s.isLink, s.isDirectory, kAllParts});
}

// Whether bytes are the descriptor s says.
bool describes(const PosixSecurity& s, const std::string& bytes) {
  const PlainDescriptors::Described* plain = plainDescribed(s);
  if (plain != nullptr) return bytes == plain->bytes;
  return bytes == buildSecurityDescriptor(describePosixSecurity(s));
}

// describePosixSecurity(s), through the thread's plain descriptors.
SecurityDescriptor describedSecurity(const PosixSecurity& s) {
  const PlainDescriptors::Described* plain = plainDescribed(s);
  return plain != nullptr ? plain->sd : describePosixSecurity(s);
}

}  // namespace

uint32_t readPosixSecurity(const std::string& path, PosixSecurity* out) {
  struct stat st;
  if (uint32_t rc = fileSystem().lstat(path, &st)) return rc;
  return posixSecurityOf(st, path, true, true, out);
}

namespace {

// The entry's security as it is now; *pin holds the object (not a link)
// for the access lists, which the ACL library reaches by path only.
uint32_t readEntrySecurity(BeneathDir& dir, const std::string& name, PosixSecurity* out,
                           EntryPin* pin) {
  struct stat st;
  if (uint32_t rc = dir.statEntry(name, &st)) return rc;
  if (!S_ISLNK(st.st_mode)) {
    if (uint32_t rc = dir.pinEntry(name, pin)) return rc;
  }
  return posixSecurityOf(st, pin->path(), true, true, out);
}

uint32_t writeEntrySecurity(BeneathDir& dir, const std::string& name, const EntryPin& pin,
                            const PosixSecurity& before, const PosixSecurity& after) {
  bool owned = after.uid != before.uid || after.gid != before.gid;
  if (owned) {
    int64_t uid = after.uid != before.uid ? int64_t{after.uid} : -1;
    int64_t gid = after.gid != before.gid ? int64_t{after.gid} : -1;
    if (uint32_t rc = dir.chownEntry(name, uid, gid)) return rc;
  }
  if (after.isLink) return 0;
  // A file system without access lists keeps the mode alone.
  auto tolerate = [](uint32_t rc) { return rc == kErrNotSupported ? 0u : rc; };
  if (after.access != before.access) {
    const PosixAcl& acl = after.access.empty() ? minimalAcl(after.mode) : after.access;
    if (uint32_t rc = tolerate(writePosixAcl(pin.path(), AclKind::kAccess, acl))) return rc;
  }
  // chown clears the set-id bits, and the mode's group bits are the mask.
  if (owned || after.mode != before.mode || after.access != before.access) {
    if (uint32_t rc = dir.chmodEntry(name, after.mode)) return rc;
  }
  if (after.isDirectory && after.defaults != before.defaults) {
    if (uint32_t rc = tolerate(writePosixAcl(pin.path(), AclKind::kDefault, after.defaults))) return rc;
  }
  return 0;
}

}  // namespace

uint32_t writePosixSecurity(const std::string& path, const PosixSecurity& before,
                            const PosixSecurity& after) {
  std::unique_ptr<BeneathDir> dir;
  std::string name;
  if (uint32_t rc = openParentOf(path, &dir, &name)) return rc;
  EntryPin pin;
  if (!after.isLink) {
    if (uint32_t rc = dir->pinEntry(name, &pin)) return rc;
  }
  return writeEntrySecurity(*dir, name, pin, before, after);
}

SecurityDescriptor describePosixSecurity(const PosixSecurity& s) {
  SecurityDescriptor sd;
  sd.control = SE_SELF_RELATIVE | SE_DACL_PROTECTED;
  uint32_t special = (s.mode >> 9) & 7;
  if (special != 0) {
    sd.control |= SE_RM_CONTROL_VALID;
    sd.rmControl = static_cast<uint8_t>(special);
  }
  sd.owner = unixUserSid(s.uid);
  sd.group = unixGroupSid(s.gid);
  sd.daclPresent = true;
  Acl dacl;
  const PosixAcl access = s.access.empty() ? minimalAcl(s.mode) : s.access;
  for (const PosixAclEntry& e : access) {
    switch (e.tag) {
      case ACL_TAG_USER_OBJ: dacl.aces.push_back(allow(*sd.owner, e.perms, 0)); break;
      case ACL_TAG_USER: dacl.aces.push_back(allow(unixUserSid(e.id), e.perms, 0)); break;
      case ACL_TAG_GROUP_OBJ: dacl.aces.push_back(allow(*sd.group, e.perms, 0)); break;
      case ACL_TAG_GROUP: dacl.aces.push_back(allow(unixGroupSid(e.id), e.perms, 0)); break;
      case ACL_TAG_MASK: dacl.aces.push_back(allow(posixMaskSid(), e.perms, 0)); break;
      case ACL_TAG_OTHER: dacl.aces.push_back(allow(everyoneSid(), e.perms, 0)); break;
    }
  }
  if (s.isDirectory) {
    for (const PosixAclEntry& e : s.defaults) {
      const uint8_t f = kDefaultAceFlags;
      switch (e.tag) {
        case ACL_TAG_USER_OBJ: dacl.aces.push_back(allow(creatorOwnerSid(), e.perms, f)); break;
        case ACL_TAG_USER: dacl.aces.push_back(allow(unixUserSid(e.id), e.perms, f)); break;
        case ACL_TAG_GROUP_OBJ: dacl.aces.push_back(allow(creatorGroupSid(), e.perms, f)); break;
        case ACL_TAG_GROUP: dacl.aces.push_back(allow(unixGroupSid(e.id), e.perms, f)); break;
        case ACL_TAG_MASK: dacl.aces.push_back(allow(posixMaskSid(), e.perms, f)); break;
        case ACL_TAG_OTHER: dacl.aces.push_back(allow(everyoneSid(), e.perms, f)); break;
      }
    }
  }
  sd.dacl = std::move(dacl);
  return sd;
}

void foldSecurityDescriptor(const SecurityDescriptor& sd, uint32_t information,
                            PosixSecurity* s) {
  uint32_t id = 0;
  if ((information & SECINFO_OWNER) && sd.owner && unixUserOf(*sd.owner, &id)) s->uid = id;
  if ((information & SECINFO_GROUP) && sd.group && unixGroupOf(*sd.group, &id)) s->gid = id;
  // A null DACL would open the object to everyone: the mode stays.
  if (!(information & SECINFO_DACL) || !sd.daclPresent || !sd.dacl || s->isLink) return;
  const Sid ownerSid = sd.owner ? *sd.owner : unixUserSid(s->uid);
  const Sid groupSid = sd.group ? *sd.group : unixGroupSid(s->gid);
  Collected access, defaults;
  bool seenUserObj = false, seenGroupObj = false;
  for (const Ace& ace : sd.dacl->aces) {
    if (ace.type != ACE_ACCESS_ALLOWED) continue;
    const uint8_t perms = permsOf(ace.mask);
    if (!(ace.flags & ACE_INHERIT_ONLY)) {
      Collected& c = access;
      if (!seenUserObj && ace.sid == ownerSid) {
        c.userObj |= perms;
        seenUserObj = true;
      } else if (!seenGroupObj && ace.sid == groupSid) {
        c.groupObj |= perms;
        seenGroupObj = true;
      } else if (ace.sid == everyoneSid()) {
        c.other |= perms;
      } else if (ace.sid == posixMaskSid()) {
        c.mask |= perms;
        c.haveMask = true;
      } else if (unixUserOf(ace.sid, &id)) {
        c.users[id] |= perms;
      } else if (unixGroupOf(ace.sid, &id)) {
        c.groups[id] |= perms;
      }
    }
    if (s->isDirectory && (ace.flags & (ACE_OBJECT_INHERIT | ACE_CONTAINER_INHERIT))) {
      Collected& c = defaults;
      c.any = true;
      if (ace.sid == creatorOwnerSid()) {
        c.userObj |= perms;
      } else if (ace.sid == creatorGroupSid()) {
        c.groupObj |= perms;
      } else if (ace.sid == everyoneSid()) {
        c.other |= perms;
      } else if (ace.sid == posixMaskSid()) {
        c.mask |= perms;
        c.haveMask = true;
      } else if (unixUserOf(ace.sid, &id)) {
        c.users[id] |= perms;
      } else if (unixGroupOf(ace.sid, &id)) {
        c.groups[id] |= perms;
      }
    }
  }
  uint32_t special = (sd.control & SE_RM_CONTROL_VALID) ? (sd.rmControl & 7u) : 0u;
  s->access = access.list(false);
  uint32_t groupBits = s->access.empty() ? access.groupObj : access.groupClass();
  s->mode = (special << 9) | (uint32_t{access.userObj} << 6) | (groupBits << 3) | access.other;
  if (s->isDirectory) s->defaults = defaults.any ? defaults.list(true) : PosixAcl{};
}

uint32_t getFileSecurityDescriptor(const std::string& path, uint32_t information,
                                   std::string* bytes) {
  struct stat st;
  if (uint32_t rc = fileSystem().lstat(path, &st)) return rc;
  // The object's attribute names say which of the access lists and the
  // kept descriptor there are to read: one call instead of a read of each
  // (and the ACL library's own stat), most objects having none of them.
  // A list an object lacks reads as none, so the descriptor is the same.
  std::vector<std::string> names;
  const bool namesKnown = !S_ISLNK(st.st_mode) && fileSystem().listXattr(path, &names) == 0;
  auto listed = [&](const char* attr) {
    return !namesKnown || std::find(names.begin(), names.end(), attr) != names.end();
  };
  PosixSecurity now;
  if (uint32_t rc = posixSecurityOf(st, path, listed("system.posix_acl_access"),
                                    listed("system.posix_acl_default"), &now))
    return rc;
  *bytes = descriptorOf(
      now,
      [&](std::string* kept) -> uint32_t {
        if (!listed(kXattrSecurity)) return kErrNotFoundAttr;
        return fileSystem().getXattr(path, kXattrSecurity, kept);
      },
      information);
  return 0;
}

uint32_t getEntrySecurityDescriptor(DirHandle& dir, const std::string& name,
                                    const struct stat& st,
                                    const std::vector<std::string>& xattrNames,
                                    uint32_t information, std::string* bytes) {
  auto listed = [&](const char* attr) {
    return std::find(xattrNames.begin(), xattrNames.end(), attr) != xattrNames.end();
  };
  const bool access = listed("system.posix_acl_access");
  const bool defaults = listed("system.posix_acl_default");
  const bool isLink = S_ISLNK(st.st_mode), isDirectory = S_ISDIR(st.st_mode);
  // Without access lists or a kept descriptor to read, the descriptor
  // follows from the owner, the group and the mode alone, and most objects
  // of a tree share those: it is built once for each.
  if (isLink || (!access && !(isDirectory && defaults) && !listed(kXattrSecurity))) {
    const PlainSecurityKey key{st.st_uid, st.st_gid, static_cast<uint32_t>(st.st_mode & 07777),
                               isLink, isDirectory, information};
    *bytes = plainDescriptors().of(key).bytes;
    return 0;
  }
  PosixSecurity now;
  if (uint32_t rc = posixSecurityOf(st, dir.entryPath(name), access, defaults, &now)) return rc;
  *bytes = descriptorOf(
      now,
      [&](std::string* kept) -> uint32_t {
        if (!listed(kXattrSecurity)) return kErrNotFoundAttr;
        return dir.getEntryXattr(name, kXattrSecurity, kept);
      },
      information);
  return 0;
}

uint32_t setFileSecurityDescriptor(const std::string& path, uint32_t information,
                                   const void* bytes, size_t size) {
  std::unique_ptr<BeneathDir> dir;
  std::string name;
  if (uint32_t rc = openParentOf(path, &dir, &name)) return rc;
  return setEntrySecurityDescriptor(*dir, name, information, bytes, size);
}

uint32_t setEntrySecurityDescriptor(BeneathDir& dir, const std::string& name,
                                    uint32_t information, const void* bytes, size_t size) {
  SecurityDescriptor sd;
  size_t length = 0;
  if (uint32_t rc = parseSecurityDescriptor(bytes, size, &sd, &length)) return rc;
  PosixSecurity before;
  EntryPin pin;
  if (uint32_t rc = readEntrySecurity(dir, name, &before, &pin)) return rc;
  // What is kept: the parts set here over what the object had.
  std::string storedBytes;
  SecurityDescriptor merged;
  auto readKept = [&](std::string* kept) { return dir.getEntryXattr(name, kXattrSecurity, kept); };
  if (!storedDescriptor(readKept, before, &storedBytes, &merged)) merged = describedSecurity(before);
  mergeDescriptorParts(sd, information, &merged);
  PosixSecurity after = before;
  foldSecurityDescriptor(sd, information, &after);
  // Kept first: an object whose descriptor cannot be kept keeps the
  // narrower access it has. A link's attributes would land on its target.
  // A descriptor that says no more than the owner, group, mode and access
  // lists it gives the object is not kept (reading it back makes the same
  // bytes), and one kept before goes, once the object says it.
  bool kept = false;
  bool describing = false;
  if (!before.isLink) {
    std::string keep = merged == sd ? std::string(static_cast<const char*>(bytes), length)
                                    : buildSecurityDescriptor(merged);
    describing = describes(after, keep);
    if (!describing) {
      uint32_t rc = dir.setEntryXattr(name, kXattrSecurity, keep);
      if (rc != 0 && rc != kErrNotSupported) return rc;
      kept = rc == 0;
    }
  }
  if (uint32_t rc = writeEntrySecurity(dir, name, pin, before, after)) {
    if (kept) dir.removeEntryXattr(name, kXattrSecurity);
    return rc;
  }
  if (describing && !storedBytes.empty()) {
    const uint32_t rc = dir.removeEntryXattr(name, kXattrSecurity);
    if (rc != 0 && rc != kErrNotFoundAttr && rc != kErrNotSupported) return rc;
  }
  return 0;
}

namespace {

// The security of the regular file held open; the access list is read
// through pin, made of the entry when the file has one (checked to be the
// same object).
uint32_t readOpenSecurity(File* file, BeneathDir& dir, const std::string& name, PosixSecurity* out,
                          EntryPin* pin, const struct stat* known, bool noAccessList) {
  struct stat st;
  if (known != nullptr) {
    st = *known;
  } else if (uint32_t rc = file->stat(&st)) {
    return rc;
  }
  PosixSecurity s;
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  s.mode = st.st_mode & 07777;
  s.isDirectory = S_ISDIR(st.st_mode);
  if (!S_ISREG(st.st_mode)) return kErrInvalidParameter;
  std::string value;
  const uint32_t listed = noAccessList ? uint32_t{kErrNotFoundAttr}
                                       : getOpenFileXattr(file, "system.posix_acl_access", &value);
  if (listed == 0) {
    if (uint32_t rc = dir.pinEntry(name, pin)) return rc;
    struct stat there;
    if (dir.statEntry(name, &there) != 0 || there.st_dev != st.st_dev || there.st_ino != st.st_ino) {
      return kErrAccessDenied;
    }
    if (uint32_t rc = readPosixAcl(pin->path(), AclKind::kAccess, &s.access)) return rc;
  } else if (listed != kErrNotFoundAttr && listed != kErrNotSupported) {
    return listed;
  }
  *out = std::move(s);
  return 0;
}

}  // namespace

uint32_t setOpenFileSecurityDescriptor(File* file, BeneathDir& dir, const std::string& name,
                                       uint32_t information, const void* bytes, size_t size,
                                       bool fresh, const struct stat* known, bool noAccessList) {
  if (file == nullptr) return kErrInvalidHandle;
  SecurityDescriptor sd;
  size_t length = 0;
  if (uint32_t rc = parseSecurityDescriptor(bytes, size, &sd, &length)) return rc;
  PosixSecurity before;
  EntryPin pin;
  if (uint32_t rc = readOpenSecurity(file, dir, name, &before, &pin, known, noAccessList)) return rc;
  std::string storedBytes;
  SecurityDescriptor merged;
  auto readKept = [&](std::string* kept) -> uint32_t {
    if (fresh) return kErrNotFoundAttr;
    return getOpenFileXattr(file, kXattrSecurity, kept);
  };
  if (!storedDescriptor(readKept, before, &storedBytes, &merged)) merged = describedSecurity(before);
  mergeDescriptorParts(sd, information, &merged);
  PosixSecurity after = before;
  foldSecurityDescriptor(sd, information, &after);
  const std::string keep = merged == sd ? std::string(static_cast<const char*>(bytes), length)
                                        : buildSecurityDescriptor(merged);
  bool kept = false;
  const bool describing = describes(after, keep);
  if (!describing) {
    uint32_t rc = setOpenFileXattr(file, kXattrSecurity, keep);
    if (rc != 0 && rc != kErrNotSupported) return rc;
    kept = rc == 0;
  }
  auto undo = [&](uint32_t rc) {
    if (kept) dir.removeEntryXattr(name, kXattrSecurity);
    return rc;
  };
  const bool owned = after.uid != before.uid || after.gid != before.gid;
  if (owned) {
    const int64_t uid = after.uid != before.uid ? int64_t{after.uid} : -1;
    const int64_t gid = after.gid != before.gid ? int64_t{after.gid} : -1;
    if (uint32_t rc = setOpenFileOwner(file, uid, gid)) return undo(rc);
  }
  if (after.access != before.access) {
    if (pin.path().empty()) {
      if (uint32_t rc = dir.pinEntry(name, &pin)) return undo(rc);
      struct stat st, there;
      if (file->stat(&st) != 0 || dir.statEntry(name, &there) != 0 || there.st_dev != st.st_dev ||
          there.st_ino != st.st_ino) {
        return undo(kErrAccessDenied);
      }
    }
    const PosixAcl& acl = after.access.empty() ? minimalAcl(after.mode) : after.access;
    const uint32_t rc = writePosixAcl(pin.path(), AclKind::kAccess, acl);
    if (rc != 0 && rc != kErrNotSupported) return undo(rc);
  }
  // chown clears the set-id bits, and the mode's group bits are the mask.
  if (owned || after.mode != before.mode || after.access != before.access) {
    if (uint32_t rc = setOpenFileMode(file, after.mode)) return undo(rc);
  }
  // A descriptor kept before that the object now says goes.
  if (describing && !storedBytes.empty()) {
    const uint32_t rc = dir.removeEntryXattr(name, kXattrSecurity);
    if (rc != 0 && rc != kErrNotFoundAttr && rc != kErrNotSupported) return rc;
  }
  return 0;
}

}  // namespace host
