// Reading the process's standard input as a blocking stream.
#pragma once

#include <cstdint>

namespace host {

// Reads at most `size` bytes of standard input into buffer, waiting until
// some arrive, and stores their count in *got. Answers 0 with *got > 0 for
// data, 0 with *got == 0 at the end of the stream (the writer closed it),
// or the Win32 number of a failed read (6 when there is no standard input).
// Interrupted reads are resumed, and a descriptor that was made non-blocking
// is waited on as if it were blocking.
uint32_t readStandardInput(void* buffer, uint32_t size, uint32_t* got);

}  // namespace host
