// What the objects database's own files share: records held as byte
// strings of the record size, and the bounds of the names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/string/qschar.h"

namespace zrmdb_obj {

std::u16string wide(const qsChar* s);
std::string mb(std::u16string_view s);
inline uint8_t* bytes(std::string& r) { return reinterpret_cast<uint8_t*>(r.data()); }
inline const uint8_t* bytes(const std::string& r) { return reinterpret_cast<const uint8_t*>(r.data()); }
// A record of the entry type with the common header, zeros elsewhere.
std::string makeRecord(uint32_t type);
// The eight u16 of an object-space key's part table into the record.
void putParts(std::string& r, const uint16_t* parts);
// True when the names fit their fields and their keys the key size.
bool fitsFields(std::u16string_view fs, std::u16string_view dir, std::u16string_view file);

}  // namespace zrmdb_obj
