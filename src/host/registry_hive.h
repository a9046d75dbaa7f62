// Registry keys saved to a file and read back (the file: registry_hive_format.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/registry.h"

namespace host {

// Saves the key with its subtree to file, replacing it whole (a reader sees
// the old file or the new one; a new file is 0600). The key is read with
// the backup-restore open when the process holds the backup privilege;
// without it a key it may not read answers 5. No key's access is changed.
// 0, 2 for a missing key, the registry's and the file system's errors.
uint32_t regSaveKey(RegHive hive, std::u16string_view key, const std::string& file);

// The bytes of a saved key.
std::string regEncodeHive(const RegKeyImage& image);
// Parses a saved key's bytes: 0 with *out, 1009 for damaged bytes (out is
// then left as it was). Reads nothing past size.
uint32_t regDecodeHive(const void* bytes, size_t size, RegKeyImage* out);

}  // namespace host
