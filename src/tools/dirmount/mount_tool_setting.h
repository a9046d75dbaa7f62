// Where dirmount finds the directory-database mount tool.
//
// The tool is never looked for in the current directory or along PATH,
// where a planted program of the same name would run with the client's
// rights: the installation records its absolute path in the registry, and
// an environment variable may stand in for that value (tests, manual runs).
#pragma once

#include <cstdint>
#include <string>

namespace dirmount {

// The client's own installation key, so the installer that records the
// client's paths records this one too.
inline constexpr char16_t kMountToolKey[] = u"SOFTWARE\\OZI\\QELM\\CurrentVersion\\BackupClient";
// REG_SZ value (HKEY_LOCAL_MACHINE) holding the tool's absolute path.
inline constexpr char16_t kMountToolValue[] = u"DirectoryMountTool";
// When set and not empty, used instead of the registry value.
inline constexpr char kMountToolEnv[] = "QEL_DIRMOUNT_TOOL";

// The tool's absolute path: from kMountToolEnv when set, else from the
// registry value. Answers 0; 2 when neither is set; 123 when the path is
// not absolute; or the registry's error number.
uint32_t mountToolPath(std::string* path);

}  // namespace dirmount
