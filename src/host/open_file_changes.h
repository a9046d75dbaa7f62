// Changes made through an open file rather than by its path: its times and
// its extended attributes. Files of the real file system take them; so do
// the test wrappers that forward to one.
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

 protected:
  ~OpenFileChanges() = default;
};

// The changes on file; 50 (kErrNotSupported) for a File that does not take
// them, 6 (kErrInvalidHandle) for a closed one, else 0 or the system's error.
uint32_t setOpenFileTimes(File* file, const int64_t* accessNs, const int64_t* modifyNs);
uint32_t setOpenFileXattr(File* file, const std::string& name, const std::string& value);

}  // namespace host
