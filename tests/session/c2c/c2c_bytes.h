// Byte helpers of the client-to-client verb tests: fixtures are written by
// hand, field by field, as plain byte lists poked at the offsets of the
// layouts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "session/c2c/ic_reply_records.h"

namespace c2ctest {

using Bytes = std::vector<uint8_t>;

// A verb buffer as the session hands it over: room for the longest verb,
// filled with 0xEE so that a byte a builder forgets to clear shows.
inline Bytes verbBuffer() { return Bytes(1048584, 0xEE); }

inline Bytes B(std::initializer_list<int> list) {
  Bytes out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// Writes the bytes at the offset, growing the verb when needed.
inline void put(Bytes& v, size_t at, const Bytes& bytes) {
  if (v.size() < at + bytes.size()) v.resize(at + bytes.size(), 0);
  for (size_t i = 0; i < bytes.size(); ++i) v[at + i] = bytes[i];
}
inline void put(Bytes& v, size_t at, std::initializer_list<int> list) { put(v, at, B(list)); }

// A zeroed verb of `length` bytes whose extended header names the code and
// the total length `total` (bytes 8..11).
inline Bytes extVerb(uint32_t code, size_t length, size_t total) {
  Bytes v(length, 0);
  put(v, 0, {0x00, 0x00, 0x08, 0xA5, static_cast<int>(code >> 24), static_cast<int>((code >> 16) & 0xFF),
             static_cast<int>((code >> 8) & 0xFF), static_cast<int>(code & 0xFF),
             static_cast<int>(total >> 24), static_cast<int>((total >> 16) & 0xFF),
             static_cast<int>((total >> 8) & 0xFF), static_cast<int>(total & 0xFF)});
  return v;
}
// Appends bytes and rewrites the total length in the header.
inline void append(Bytes& v, const Bytes& bytes) {
  v.insert(v.end(), bytes.begin(), bytes.end());
  const size_t n = v.size();
  put(v, 8, {static_cast<int>(n >> 24), static_cast<int>((n >> 16) & 0xFF),
             static_cast<int>((n >> 8) & 0xFF), static_cast<int>(n & 0xFF)});
}
// n characters 'A' in UCS-2 big-endian (for the length limits).
inline Bytes ucsAs(size_t n) {
  Bytes out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(0x00);
    out.push_back(0x41);
  }
  return out;
}
inline Bytes first(const Bytes& v, size_t n) { return Bytes(v.begin(), v.begin() + n); }

inline std::string dump(const Bytes& v) {
  std::ostringstream o;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i % 16 == 0) o << "\n" << i << ":";
    o << " " << std::hex << static_cast<int>(v[i]) << std::dec;
  }
  return o.str();
}

// A text item: u16 byte length, then the bytes.
inline Bytes item(const Bytes& text) {
  Bytes out = B({static_cast<int>(text.size() >> 8), static_cast<int>(text.size() & 0xFF)});
  out.insert(out.end(), text.begin(), text.end());
  return out;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes desc(size_t offset, size_t length) {
  return B({static_cast<int>(offset >> 8), static_cast<int>(offset & 0xFF),
            static_cast<int>(length >> 8), static_cast<int>(length & 0xFF)});
}

// The entries of a list, in order.
template <typename T>
std::vector<T*> entries(qsLinkedList* list) {
  std::vector<T*> out;
  for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n))
    out.push_back(static_cast<T*>(list->getData(list, n)));
  return out;
}

struct ListOwner {
  qsLinkedList* list = icNewEntryList();
  ~ListOwner() { icFreeEntryList(list); }
};

}  // namespace c2ctest
