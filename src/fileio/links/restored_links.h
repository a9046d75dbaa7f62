// The hard-link groups a restore has met: for every name a restored file's
// hard-link block gave (placed beneath the destination as the links of
// that file are, hard_links.h), the file it was restored as. An object
// restored later under one of those names becomes one more name of that
// file instead of a copy (object_sink.h), when it is the same version of
// the file: same size and modification time.
//
// Names are Linux paths. The file is known by its path and its (device,
// inode): an entry whose path no longer holds that inode is not used. A
// file is noted once it is whole under its real name.
//
// Process-wide and locked: a restore forgets the groups when it begins and
// when it ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The restored file one name of a group is to share.
struct fioRestoredLink {
  std::string file;   // where the restored file is
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;   // of the restored version
  uint64_t mtime = 0;  // its modification time as the attribute record holds it
  bool made = false;   // the name was made a link to the file by this restore
};

// One name of the group and whether this restore made it a link. held:
// the client name of a name that another object held when the file was
// noted (the user's old file, mostly): the name's own object, restored
// later, may make it a link still, so its report waits for the end of the
// restore (fioHeldLinkNames).
struct fioGroupName {
  std::string path;
  bool made;
  std::u16string held;
};

// Notes the names of the file restored at file (device, inode; the
// version's size and modification time).
void fioNoteRestoredLinks(const std::string& file, uint64_t device, uint64_t inode, uint64_t size,
                          uint64_t mtime, const std::vector<fioGroupName>& names);
// The restored file that the name path is to share: true with *out while
// the file is still at its path.
bool fioFindRestoredLink(const std::string& path, fioRestoredLink* out);
// Whether path is a link this restore made and still that file (whatever
// has become of the file's own name since): the object there is the
// restore's own, not the user's.
bool fioIsRestoreMadeLink(const std::string& path);
// The client names of the names noted held (fioGroupName) that still are
// not the file they were to share: a link this restore could not make.
void fioHeldLinkNames(std::vector<std::u16string>* out);
// Whether any group is noted (no lock taken).
bool fioRestoredLinksNoted();
// Forgets every group.
void fioForgetRestoredLinks();
