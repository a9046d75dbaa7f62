// Writing block fixtures by hand: bytes by value, UTF-16LE of ASCII text,
// and the data of one block type in a backup stream of version 5.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace qeltest {

inline std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

inline std::string wide(const std::string& text) {
  std::string s;
  for (char c : text) {
    s.push_back(c);
    s.push_back('\0');
  }
  return s;
}

// The data of the first block of type in stream (9-byte block headers
// after the 1-byte main header); "" when there is none.
inline std::string blockOf(const std::string& stream, int type) {
  for (size_t at = 1; at + 9 <= stream.size();) {
    uint64_t size = 0;
    for (int i = 1; i <= 8; ++i) size = size << 8 | static_cast<uint8_t>(stream[at + i]);
    if (static_cast<uint8_t>(stream[at]) == type) return stream.substr(at + 9, size);
    at += 9 + size;
  }
  return "";
}

// A 9-byte block header.
inline std::string blockHeader(int type, uint64_t size) {
  std::string h(1, static_cast<char>(type));
  for (int i = 7; i >= 0; --i) h.push_back(static_cast<char>(size >> (8 * i)));
  return h;
}

// A backup stream without its check block (the last 13 bytes, type 98 of
// size 4), for fixtures that add blocks behind what a backup gave: a
// stream without a check is taken as it comes.
inline std::string withoutCheck(const std::string& stream) {
  if (stream.size() >= 1 + 13 && stream.compare(stream.size() - 13, 9, blockHeader(98, 4)) == 0)
    return stream.substr(0, stream.size() - 13);
  return stream;
}

}  // namespace qeltest
