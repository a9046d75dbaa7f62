// Changes made through an open file rather than by its path: its times,
// its mode and owner, and its extended attributes. They reach the very
// object the file is, whatever its name is meanwhile renamed or swapped
// for. Files of the real file system take them; so do the test wrappers
// that forward to one.
#pragma once

#include <cstdint>
#include <string>

#include "host/file_system.h"

namespace host {

// What a File that takes these changes offers besides File.
class OpenFileChanges {
 public:
  // Last access and write times (ns since 1970; null: left as they are).
  virtual uint32_t setOpenTimes(const int64_t* accessNs, const int64_t* modifyNs) = 0;
  // Creates or replaces an extended attribute.
  virtual uint32_t setOpenXattr(const std::string& name, const std::string& value) = 0;
  // An extended attribute's value: 1168 (kErrNotFoundAttr) for a missing
  // one, 50 where none are kept.
  virtual uint32_t getOpenXattr(const std::string& name, std::string* value) = 0;
  // The permission, set-id and sticky bits.
  virtual uint32_t setOpenMode(unsigned mode) = 0;
  // Owner and group; -1 keeps one.
  virtual uint32_t setOpenOwner(int64_t uid, int64_t gid) = 0;

 protected:
  ~OpenFileChanges() = default;
};

// The changes on file; 50 (kErrNotSupported) for a File that does not take
// them, 6 (kErrInvalidHandle) for a closed one, else 0 or the system's error.
uint32_t setOpenFileTimes(File* file, const int64_t* accessNs, const int64_t* modifyNs);
uint32_t setOpenFileXattr(File* file, const std::string& name, const std::string& value);
uint32_t getOpenFileXattr(File* file, const std::string& name, std::string* value);
uint32_t setOpenFileMode(File* file, unsigned mode);
uint32_t setOpenFileOwner(File* file, int64_t uid, int64_t gid);

}  // namespace host
