// Sizes shared by the string family, the buffer classes and the parsers.
#pragma once

#include <cstddef>

namespace qstr {

// Elements of the stack buffer a mixed-width call converts into. At most
// kMixedConvertMax elements are converted and a terminator is written at
// kMixedTakePart, so at most kMixedTakePart characters of such an argument
// take part in the call.
inline constexpr size_t kMixedBufferSize = 8960;
inline constexpr size_t kMixedConvertMax = kMixedBufferSize - 1;   // 8,959
inline constexpr size_t kMixedTakePart = kMixedBufferSize - 2;     // 8,958

// Bytes of the stack buffer the multibyte append converts a wide source into
// (room for 8,959 wide characters of two bytes each).
inline constexpr size_t kMixedAppendBytes = 2 * kMixedBufferSize;  // 17,920

// The client's long-name limit in characters, and the longest token or
// working copy that fits a buffer of that size with its terminator.
inline constexpr size_t kMaxPathChars = 8448;
inline constexpr size_t kMaxTokenChars = kMaxPathChars - 1;        // 8,447

}  // namespace qstr
