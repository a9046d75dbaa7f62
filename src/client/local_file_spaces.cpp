// The machine's local file spaces for DOMAIN ALL-LOCAL (local_file_spaces.h).
#include "client/local_file_spaces.h"

#include <cstddef>
#include <map>
#include <string>
#include <tuple>

#include "common/trace/trace.h"
#include "fileio/volume/fs_enum.h"
#include "host/mount_table.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "operation/inventory/corr_client_table.h"

namespace {

// A file system mounted again where it already is (a bind mount of the
// same directory of the same device) is one file space: the mount the
// table names first. Its key, and its place in the table (none: the
// local name is no mount point the table knows).
using MountKey = std::tuple<unsigned, unsigned, std::string>;

bool mountOf(const std::vector<host::MountEntry>& table, const qsChar* localName, MountKey* key, size_t* at) {
  std::string path;
  if (localName == nullptr || host::clientPathToLinux(localName, &path) != 0) return false;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  bool found = false;
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].point != path) continue;
    *key = MountKey(table[i].major, table[i].minor, table[i].root);
    *at = i;
    found = true;  // the later of two at one point hides the earlier
  }
  return found;
}

}  // namespace

bool qsLocalFileSpaces(std::vector<optLocalFileSpace>* out) {
  ctClientObject* table = new_CorrCTable();
  if (table == nullptr) return false;
  const int rc = table->ctLoadTable(FS_ENUM_LOCAL, nullptr, nullptr, nullptr, 0);
  if (rc != 0) {
    TRACE(TR_GENERAL, "qsLocalFileSpaces: the local file systems could not be listed, rc=%d\n", rc);
    delete_CorrCTable(table);
    return false;
  }
  std::vector<host::MountEntry> mounts;
  if (host::currentMounts(&mounts) != 0) mounts.clear();
  struct Candidate {
    clientCorrEntry* entry;
    bool mounted;
    MountKey key;
    size_t at;
  };
  std::vector<Candidate> found;
  std::map<MountKey, size_t> first;  // the earliest mount of each key
  for (clientCorrEntry* e = table->ctGetNextEntry(nullptr, CT_SEL_LOCAL); e != nullptr;
       e = table->ctGetNextEntry(e, CT_SEL_LOCAL)) {
    // A file system that did not answer has no name to back up under.
    if (e->available == 0 || e->fsName == nullptr || e->fsName[0] == 0) continue;
    Candidate c{e, false, MountKey(), 0};
    c.mounted = mountOf(mounts, e->localName, &c.key, &c.at);
    if (c.mounted) {
      auto [it, added] = first.emplace(c.key, c.at);
      if (!added && c.at < it->second) it->second = c.at;
    }
    found.push_back(c);
  }
  for (const Candidate& c : found) {
    if (c.mounted && first[c.key] != c.at) {
      TRACEW(TR_GENERAL, u"qsLocalFileSpaces: '%s' is a file system mounted again; left out\n", c.entry->fsName);
      continue;
    }
    out->push_back({c.entry->fsName, c.entry->fsType != nullptr ? c.entry->fsType : u""});
  }
  delete_CorrCTable(table);
  return true;
}
