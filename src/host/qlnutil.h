// The registry calls of the product's utility library (qlnutil1), over
// host::registry(): a key opened or created by its path, the values read
// (with the size query) and written through it. Errors are Win32 numbers.
//
// A key handle is the caller's until RegClosePath; it names the key by its
// path (the key itself may go while the handle is open: later calls then
// answer 2). Thread-safe as the registry is; one handle is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/registry.h"

namespace host {

struct QlnRegKey;

// Opens an existing key (for writing too with forWrite). 0 with *key set;
// 2 for a missing key, 87 for a null out, the registry's other errors.
uint32_t RegOpenPathEx(RegHive hive, std::u16string_view path, bool forWrite, QlnRegKey** key);
// Opens the key, creating it and its missing parents first.
uint32_t RegCreatePathEx(RegHive hive, std::u16string_view path, QlnRegKey** key);
// Closes a handle; null is ignored.
void RegClosePath(QlnRegKey* key);

// Reads a value: non-zero on success, 0 with *error set otherwise.
//   - without a buffer: *size gets the value's size in bytes (the size
//     query), *type its type;
//   - with a buffer of *size bytes: the value's bytes, *size their number;
//     a buffer too small answers 234 (ERROR_MORE_DATA) with *size the
//     size needed and the buffer untouched.
// A missing key or value answers 2, a null handle 6, a null size or error
// out 87 (error, when given, is always set; 0 on success). type may be null.
int getRegValue(QlnRegKey* key, std::u16string_view name, void* buffer, uint32_t* type,
                uint32_t* size, uint32_t* error);

// Writes a value of the type from size bytes (REG_SZ and REG_MULTI_SZ bytes
// as Windows keeps them). 0, 6 for a null handle, 87 for a null buffer with
// a size, 5 for a handle opened for reading, the registry's errors.
uint32_t setRegValue(QlnRegKey* key, std::u16string_view name, uint32_t type, const void* data,
                     uint32_t size);
// Removes a value: 0, 2 when there is none.
uint32_t deleteRegValue(QlnRegKey* key, std::u16string_view name);

}  // namespace host
