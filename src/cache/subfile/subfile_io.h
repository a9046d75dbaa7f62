// File calls of the subfile cache, over host::fileSystem(), in the cache's
// return codes. Paths are Linux paths (the caller has mapped the client's
// names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/file_system.h"

namespace subfileio {

// An existing file for reading: 0 or the open's client code.
uint32_t openRead(const std::string& path, std::unique_ptr<host::File>* out);
// A new file for reading and writing; an existing one is left alone and
// answers 4504 (RC_DELTA_EXISTS) when existsRc is that code, else the
// open's client code.
uint32_t createNew(const std::string& path, std::unique_ptr<host::File>* out, uint32_t existsRc);
// Exactly n bytes at offset: 0, or 4515 (RC_SUBFILE_MAP) for a failed read
// or one that falls short (the file shrank under us).
uint32_t readAt(host::File* file, uint64_t offset, void* buffer, size_t n);
// The size of a file; 0 for one that does not exist (answering 0).
uint32_t fileSize(const std::string& path, uint64_t* size);
// A new delta file: 0; 4504 (RC_DELTA_EXISTS) when a file of the name
// exists (traced in the name of who, left alone); or the open's code.
uint32_t createDelta(const std::string& path, std::unique_ptr<host::File>* out, const char* who);
// Closes a delta file after rc; when rc or the close failed, traces
// "who: Exiting with rc" and removes the file. The result.
uint32_t closeDelta(const std::string& path, host::File* file, uint32_t rc, const char* who);
// The client code of a Win32 error of a named call.
uint32_t clientCode(uint32_t win32, const char16_t* call);

}  // namespace subfileio
