#include "host/named_streams.h"

#include <sys/stat.h>

#include <memory>

#include "host/beneath_dir.h"
#include "host/file_system.h"
#include "host/win_error.h"
#include "host/xattr_names.h"

namespace host {

namespace {

const std::string kPrefix = kXattrStreamPrefix;

// Streams live on files and directories only: a link is refused before
// any attribute call could follow it.
uint32_t checkObject(const std::string& path) {
  struct stat st;
  if (uint32_t rc = fileSystem().lstat(path, &st)) return rc;
  return S_ISLNK(st.st_mode) ? kErrAccessDenied : kErrSuccess;
}

}  // namespace

uint32_t checkNamedStreamName(const std::string& name) {
  if (name.empty()) return kErrInvalidName;
  if (name.size() > kNamedStreamNameMax) return kErrFilenameExceedRange;
  for (char c : name) {
    if (c == '\0' || c == '/' || c == '\\' || c == ':') return kErrInvalidName;
  }
  return kErrSuccess;
}

uint32_t listNamedStreams(const std::string& path, std::vector<NamedStreamInfo>* out) {
  out->clear();
  if (uint32_t rc = checkObject(path)) return rc;
  std::vector<std::string> names;
  if (uint32_t rc = fileSystem().listXattr(path, &names)) return rc;
  for (const std::string& attr : names) {
    if (attr.compare(0, kPrefix.size(), kPrefix) != 0 || attr.size() == kPrefix.size()) continue;
    std::string value;
    uint32_t rc = fileSystem().getXattr(path, attr, &value);
    if (rc == kErrNotFoundAttr) continue;  // removed meanwhile
    if (rc != 0) return rc;
    out->push_back({attr.substr(kPrefix.size()), value.size()});
  }
  return kErrSuccess;
}

uint32_t readNamedStream(const std::string& path, const std::string& name, std::string* bytes) {
  bytes->clear();
  if (uint32_t rc = checkNamedStreamName(name)) return rc;
  if (uint32_t rc = checkObject(path)) return rc;
  uint32_t rc = fileSystem().getXattr(path, kPrefix + name, bytes);
  return rc == kErrNotFoundAttr ? kErrFileNotFound : rc;
}

uint32_t writeNamedStream(const std::string& path, const std::string& name,
                          const std::string& bytes) {
  std::unique_ptr<BeneathDir> dir;
  std::string entry;
  if (uint32_t rc = openParentOf(path, &dir, &entry)) return rc;
  return writeEntryNamedStream(*dir, entry, name, bytes);
}

uint32_t writeEntryNamedStream(BeneathDir& dir, const std::string& entry, const std::string& name,
                               const std::string& bytes) {
  if (uint32_t rc = checkNamedStreamName(name)) return rc;
  if (bytes.size() > kNamedStreamMax) return kErrFileTooLarge;
  // The entry call refuses a link (5) before it could follow it.
  uint32_t rc = dir.setEntryXattr(entry, kPrefix + name, bytes);
  // A file system that keeps all attributes of a file in one block says
  // "no space" for a value it cannot take.
  return rc == kErrDiskFull ? kErrFileTooLarge : rc;
}

uint32_t removeNamedStream(const std::string& path, const std::string& name) {
  if (uint32_t rc = checkNamedStreamName(name)) return rc;
  if (uint32_t rc = checkObject(path)) return rc;
  uint32_t rc = fileSystem().removeXattr(path, kPrefix + name);
  return rc == kErrNotFoundAttr ? kErrSuccess : rc;
}

}  // namespace host
