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
  std::u16string held;  // fioGroupName's
};

std::mutex gMutex;
std::map<std::string, Name>* gNames = nullptr;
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
  for (const fioGroupName& n : names) (*gNames)[n.path] = Name{group, n.made, n.held};
  gAny.store(true);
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
  if (!gAny.load()) return false;
  fioRestoredLink f;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gNames == nullptr) return false;
    auto it = gNames->find(path);
    if (it == gNames->end() || !it->second.made) return false;
    f = *it->second.file;
  }
  // The file it was made a link to may have been restored again since
  // (its name taken by the new copy): the name is the restore's all the same.
  struct stat st {};
  return host::fileSystem().lstat(path, &st) == 0 && static_cast<uint64_t>(st.st_dev) == f.device &&
         static_cast<uint64_t>(st.st_ino) == f.inode;
}

void fioHeldLinkNames(std::vector<std::u16string>* out) {
  out->clear();
  if (!gAny.load()) return;
  std::vector<std::pair<std::string, Name>> held;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gNames == nullptr) return;
    for (const auto& [path, name] : *gNames)
      if (!name.held.empty()) held.emplace_back(path, name);
  }
  for (const auto& [path, name] : held) {
    struct stat st {};
    const bool isIt = host::fileSystem().lstat(path, &st) == 0 &&
                      static_cast<uint64_t>(st.st_dev) == name.file->device &&
                      static_cast<uint64_t>(st.st_ino) == name.file->inode;
    if (!isIt) out->push_back(name.held);
  }
}

bool fioRestoredLinksNoted() { return gAny.load(); }

void fioForgetRestoredLinks() {
  std::lock_guard<std::mutex> lock(gMutex);
  delete gNames;
  gNames = nullptr;
  gAny.store(false);
}
