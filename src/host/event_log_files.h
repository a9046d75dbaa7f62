// The event logs themselves, as files under the host root: the log named N
// is "<host root>/eventlog/<n>.evt", n being N with ASCII folded to lower
// case. Writing events goes to syslog (eventlog.h); these files are what a
// backup of the logs saves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

inline constexpr const char* kEventLogDir = "eventlog";

// The file of a log; "" for a name that cannot be one (empty, ".", "..",
// or holding "/", "\" or NUL).
std::string eventLogFile(std::u16string_view logName);

// Saves a copy of the log to file, replacing it whole (a reader sees the
// old file or the new one; a new file is 0600). Reading a log takes the
// backup privilege, the "Security" log (case ignored) the security
// privilege as well: without them 1314 (ERROR_PRIVILEGE_NOT_HELD) and
// nothing is written. 2 for a log that does not exist, 87 for a name that
// cannot be a log's, else the file system's errors.
uint32_t backupEventLog(std::u16string_view logName, const std::string& file);

}  // namespace host
