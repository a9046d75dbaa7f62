// The hard-link groups a restore has met.
#include "fileio/links/restored_links.h"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "host/file_system.h"

namespace {

struct Name {
  std::shared_ptr<fioRestoredLink> file;  // its made is unused: it is per name
  bool made;
};

std::mutex gMutex;
std::map<std::string, Name>* gNames = nullptr;
std::map<std::string, std::shared_ptr<fioRestoredLink>>* gFiles = nullptr;  // by the file's path
// Whether any group is noted: the look-ups of a restore without hard links
// take no lock.
std::atomic<bool> gAny{false};

bool stillThere(const fioRestoredLink& f) {
  struct stat st {};
  return host::fileSystem().lstat(f.file, &st) == 0 && static_cast<uint64_t>(st.st_dev) == f.device &&
         static_cast<uint64_t>(st.st_ino) == f.inode;
}

}  // namespace

void fioNoteRestoredLinks(const std::string& file, uint64_t device, uint64_t inode, uint64_t size,
                          uint64_t mtime, const std::vector<fioGroupName>& names) {
  auto group = std::make_shared<fioRestoredLink>(fioRestoredLink{file, device, inode, size, mtime, false});
  std::lock_guard<std::mutex> lock(gMutex);
  if (gNames == nullptr) gNames = new std::map<std::string, Name>();
  if (gFiles == nullptr) gFiles = new std::map<std::string, std::shared_ptr<fioRestoredLink>>();
  for (const fioGroupName& n : names) (*gNames)[n.path] = Name{group, n.made};
  (*gFiles)[file] = group;
  gAny.store(true);
}

void fioRestoredLinkRenamed(const std::string& from, const std::string& to) {
  if (!gAny.load()) return;
  std::lock_guard<std::mutex> lock(gMutex);
  if (gFiles == nullptr) return;
  auto it = gFiles->find(from);
  if (it == gFiles->end()) return;
  std::shared_ptr<fioRestoredLink> group = std::move(it->second);
  gFiles->erase(it);
  group->file = to;
  (*gFiles)[to] = std::move(group);
}

bool fioFindRestoredLink(const std::string& path, fioRestoredLink* out) {
  if (!gAny.load()) return false;
  fioRestoredLink found;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gNames == nullptr) return false;
    auto it = gNames->find(path);
    if (it == gNames->end()) return false;
    found = *it->second.file;
    found.made = it->second.made;
  }
  if (!stillThere(found)) return false;
  *out = found;
  return true;
}

bool fioIsRestoreMadeLink(const std::string& path) {
  fioRestoredLink f;
  if (!fioFindRestoredLink(path, &f) || !f.made) return false;
  struct stat st {};
  return host::fileSystem().lstat(path, &st) == 0 && static_cast<uint64_t>(st.st_dev) == f.device &&
         static_cast<uint64_t>(st.st_ino) == f.inode;
}

bool fioRestoredLinksNoted() { return gAny.load(); }

void fioForgetRestoredLinks() {
  std::lock_guard<std::mutex> lock(gMutex);
  delete gNames;
  delete gFiles;
  gNames = nullptr;
  gFiles = nullptr;
  gAny.store(false);
}
