// The system's text of a Win32 error number, as the Windows message tables
// would answer it.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// The text without a trailing line feed, or "" for a number without one.
std::u16string win32ErrorText(uint32_t code);

}  // namespace host
