// Working beneath a root directory: a directory reached from a root without
// following any symbolic link below the root, and the calls that create,
// open and change the objects in it through its descriptor
// (FileSystem::openBeneath).
//
// The root itself (the directory the caller names, a restore's destination)
// may be reached through links; nothing below it is. A link met on the way,
// a ".." that would climb above the root, or a link where an entry call
// would have to go through it answers 1921 (kErrCantResolveFilename), and
// nothing is created or changed behind it. Because every later call works
// on the directory's descriptor, a directory on the way that another
// process renames or swaps for a link afterwards is never followed either.
//
// Entry names are one name of the directory: no "/", not empty and not
// ".." (123, kErrInvalidName); "." is the directory itself. A symbolic link
// as the entry is never followed: the calls that change an object change
// the link itself or refuse it as said below. Every call answers 0 or a
// Win32 error number as FileSystem does. Used by one thread at a time.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

class File;

// An entry held open without following it (O_PATH), named by a path that
// reaches exactly that object whatever is renamed or swapped afterwards
// (the descriptor's /proc path): for the few calls that take nothing but a
// path (the ACL library). Valid while the pin lives.
class EntryPin {
 public:
  EntryPin() = default;
  EntryPin(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~EntryPin();
  EntryPin(const EntryPin&) = delete;
  EntryPin& operator=(const EntryPin&) = delete;
  EntryPin(EntryPin&& other) noexcept;
  EntryPin& operator=(EntryPin&& other) noexcept;

  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

class BeneathDir {
 public:
  virtual ~BeneathDir() = default;

  // The Linux path the directory was reached by (root, "/", the relative
  // path), for messages; calls never use it.
  virtual const std::string& path() const = 0;

  // The entry itself (a link is not followed).
  virtual uint32_t statEntry(const std::string& name, struct stat* st) = 0;
  // Opens or creates a file as FileSystem::open does, never through a link:
  // a link as the name answers 1921 (with kOpenCreate|kOpenExclusive it
  // answers 183, as any existing name does).
  virtual uint32_t openEntry(const std::string& name, uint32_t flags, unsigned mode,
                             std::unique_ptr<File>* out) = 0;
  // A subdirectory: 1921 for a link, 267 (kErrDirectory) for another
  // object, 3 when missing.
  virtual uint32_t openSubdir(const std::string& name, std::unique_ptr<BeneathDir>* out) = 0;
  // mkdirat; 183 when the name exists (as whatever object).
  virtual uint32_t makeDir(const std::string& name, unsigned mode) = 0;
  // Removes a file or a link (a directory answers 5) / an empty directory.
  virtual uint32_t removeEntry(const std::string& name) = 0;
  virtual uint32_t removeDirEntry(const std::string& name) = 0;
  // Within this directory; replace false: an existing target answers 183.
  virtual uint32_t renameEntry(const std::string& from, const std::string& to, bool replace) = 0;
  virtual uint32_t symlinkEntry(const std::string& target, const std::string& name) = 0;
  virtual uint32_t readEntryLink(const std::string& name, std::string* target) = 0;
  // A hard link name to the pinned object (which is no symbolic link).
  virtual uint32_t linkEntry(const EntryPin& existing, const std::string& name) = 0;
  // The mode of the object; a link answers 50 (links have no mode of their
  // own here).
  virtual uint32_t chmodEntry(const std::string& name, unsigned mode) = 0;
  // Owner and group (-1 keeps one) and the two times (ns since 1970, UTC)
  // of the entry itself, a link included.
  virtual uint32_t chownEntry(const std::string& name, int64_t uid, int64_t gid) = 0;
  virtual uint32_t setEntryTimes(const std::string& name, int64_t accessNs, int64_t modifyNs) = 0;
  // Extended attributes of the object; a link answers 5 (its attributes
  // would be its target's). 1168 for a missing one, 50 where none are kept.
  virtual uint32_t getEntryXattr(const std::string& name, const std::string& attr,
                                 std::string* value) = 0;
  virtual uint32_t setEntryXattr(const std::string& name, const std::string& attr,
                                 const std::string& value) = 0;
  virtual uint32_t removeEntryXattr(const std::string& name, const std::string& attr) = 0;
  virtual uint32_t listEntryXattr(const std::string& name, std::vector<std::string>* names) = 0;
  // Pins the entry (a link answers 5: a path call would follow it).
  virtual uint32_t pinEntry(const std::string& name, EntryPin* out) = 0;
  // Where the directory is now: the path the system gives for its
  // descriptor, which follows the directory wherever it was moved (not the
  // path it was reached by). 0, or the error when the system cannot tell.
  virtual uint32_t currentPath(std::string* where) = 0;
};

// 0 when name may name an entry (above), else 123.
uint32_t checkEntryName(const std::string& name);

// For a call on one object named by a path that must not go through the
// object when it is a link: the path's directory, opened as the root (it
// is reached as the path says, links included), and the last name ("."
// for "/"). Through fileSystem(); the errors of openBeneath.
uint32_t openParentOf(const std::string& path, std::unique_ptr<BeneathDir>* dir,
                      std::string* name);

}  // namespace host
