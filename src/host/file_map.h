// Read-only views of files mapped into memory (mmap), as the client's file
// mapping calls use them. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// Maps length bytes of the file at path (a Linux path) from offset (a
// multiple of the page size) read-only into *view. 0, or the Win32 error
// (87 for a zero length or an offset that is not page-aligned).
uint32_t mapFileRead(const std::string& path, uint64_t offset, size_t length, const void** view);
// Releases a view of mapFileRead (others and null are ignored).
void unmapFileView(const void* view);

}  // namespace host
