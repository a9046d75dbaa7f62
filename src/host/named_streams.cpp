/*
 * Keeps named streams as extended attributes of a file or directory and translates names both
 * ways. A plain name gets the stream prefix; a name ending in ":$XATTR" stands for one of the
 * file's own attributes. xattrOf maps a stream name to its attribute, and listing maps back.
 * Reading, writing and removing check the name before they use the attribute, since xattrOf itself
 * accepts anything. Reading and removing also refuse links through checkObject, while writing goes
 * through the opened parent directory.
 */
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

const std::string kType = kXattrStreamType;

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// An attribute of the file's own that travels as a stream.
bool isCarriedXattr(const std::string& attr) {
  if (attr.empty() || attr.size() > kXattrStreamNameMax) return false;
  // The size tests ask for at least one byte after the namespace: 5, 8 and 9 are the lengths of
  // "user.", "trusted." and "security.".
  if (startsWith(attr, "user.")) return !startsWith(attr, "user.qel.") && attr.size() > 5;
  return (startsWith(attr, "trusted.") && attr.size() > 8) ||
         (startsWith(attr, "security.") && attr.size() > 9);
}

bool typedAsXattr(const std::string& name) {
  // The name must be longer than the type itself; a bare ":$XATTR" counts as a plain name and is
  // later refused for its colon.
  return name.size() > kType.size() && name.compare(name.size() - kType.size(), kType.size(), kType) == 0;
}

// The attribute a stream's name stands for: "user.note:$XATTR" is the
// attribute "user.note", any other (valid) name the stream's own.
std::string xattrOf(const std::string& name) {
  if (typedAsXattr(name)) return name.substr(0, name.size() - kType.size());
  return kPrefix + name;
}

}  // namespace

bool isXattrStreamName(const std::string& name) {
  return typedAsXattr(name) && checkNamedStreamName(name) == kErrSuccess;
}

bool isStreamXattr(const std::string& attr) {
  return (startsWith(attr, kXattrStreamPrefix) && attr.size() > kPrefix.size()) || isCarriedXattr(attr);
}

uint32_t checkNamedStreamName(const std::string& name) {
  if (name.empty()) return kErrInvalidName;
  const std::string attr = xattrOf(name);
  // "user.qel.stream.a:$XATTR" maps to a prefixed attribute, so it skips this branch and is
  // refused below for its colon; a stream's own attribute thus cannot be reached under a second
  // name.
  if (attr.compare(0, kPrefix.size(), kPrefix) != 0) {
    if (attr.find('\0') != std::string::npos) return kErrInvalidName;
    // Tested before isCarriedXattr, which says false for a long name as well and would turn 206
    // into 123.
    if (attr.size() > kXattrStreamNameMax) return kErrFilenameExceedRange;
    return isCarriedXattr(attr) ? kErrSuccess : kErrInvalidName;
  }
  if (name.size() > kNamedStreamNameMax) return kErrFilenameExceedRange;
  for (char c : name) {
    if (c == '\0' || c == '/' || c == '\\' || c == ':') return kErrInvalidName;
  }
  return kErrSuccess;
}

uint32_t listNamedStreams(const std::string& path, std::vector<NamedStreamInfo>* out) {
  out->clear();
  if (uint32_t rc = checkObject(path)) return rc;
  return listObjectNamedStreams(path, out);
}

uint32_t listObjectNamedStreams(const std::string& path, std::vector<NamedStreamInfo>* out) {
  out->clear();
  std::vector<std::string> names;
  if (uint32_t rc = fileSystem().listXattr(path, &names)) return rc;
  for (const std::string& attr : names) {
    if (!isStreamXattr(attr)) continue;
    std::string value;
    uint32_t rc = fileSystem().getXattr(path, attr, &value);
    if (rc == kErrNotFoundAttr) continue;  // removed meanwhile
    if (rc != 0) return rc;
    const bool own = attr.compare(0, kPrefix.size(), kPrefix) == 0;
    // The inverse of xattrOf: "user.qel.stream.note" is listed as "note", "user.note" as
    // "user.note:$XATTR".
    out->push_back({own ? attr.substr(kPrefix.size()) : attr + kType, value.size()});
  }
  return kErrSuccess;
}

uint32_t readNamedStream(const std::string& path, const std::string& name, std::string* bytes) {
  bytes->clear();
  if (uint32_t rc = checkNamedStreamName(name)) return rc;
  if (uint32_t rc = checkObject(path)) return rc;
  uint32_t rc = fileSystem().getXattr(path, xattrOf(name), bytes);
  return rc == kErrNotFoundAttr ? kErrFileNotFound : rc;
}

uint32_t writeNamedStream(const std::string& path, const std::string& name,
                          const std::string& bytes) {
  std::unique_ptr<BeneathDir> dir;
  std::string entry;
  // Opens the parent directory so that the write names the entry inside it; the name and size
  // checks follow in writeEntryNamedStream.
  if (uint32_t rc = openParentOf(path, &dir, &entry)) return rc;
  return writeEntryNamedStream(*dir, entry, name, bytes);
}

uint32_t writeEntryNamedStream(BeneathDir& dir, const std::string& entry, const std::string& name,
                               const std::string& bytes) {
  if (uint32_t rc = checkNamedStreamName(name)) return rc;
  // 65536 bytes pass and 65537 do not; the test comes before the call, so nothing is stored.
  if (bytes.size() > kNamedStreamMax) return kErrFileTooLarge;
  // The entry call refuses a link (5) before it could follow it.
  uint32_t rc = dir.setEntryXattr(entry, xattrOf(name), bytes);
  // A file system that keeps all attributes of a file in one block says
  // "no space" for a value it cannot take.
  return rc == kErrDiskFull ? kErrFileTooLarge : rc;
}

uint32_t removeNamedStream(const std::string& path, const std::string& name) {
  if (uint32_t rc = checkNamedStreamName(name)) return rc;
  if (uint32_t rc = checkObject(path)) return rc;
  uint32_t rc = fileSystem().removeXattr(path, xattrOf(name));
  return rc == kErrNotFoundAttr ? kErrSuccess : rc;
}

}  // namespace host
