// Environment variables in Windows texts: "%NAME%" replaced by the
// variable's value, as ExpandEnvironmentStrings does. The values are the
// process environment's; the variables every Windows process has and Linux
// lacks answer this host's Windows names when the environment does not set
// them: SystemRoot and windir the Windows directory ("C:\Windows"),
// SystemDrive its drive ("C:"). A name without a value, and a "%" without
// its pair, stay as written. Thread-safe as getenv is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// The longest expansion, in characters with the terminator (the system's
// limit).
inline constexpr size_t kExpandEnvironmentMaxChars = 32767;

// 0 with the expansion in *out; kErrInsufficientBuffer (122) when it would
// be longer than maxChars - 1 characters (*out untouched).
uint32_t expandEnvironmentStrings(std::u16string_view text, std::u16string* out,
                                  size_t maxChars = kExpandEnvironmentMaxChars);

}  // namespace host
