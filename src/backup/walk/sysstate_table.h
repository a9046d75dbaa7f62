// The server's table of the system state's files, as a backup of the
// system state builds it before it compares the files a group enumerates:
// one entry per file the server holds in the system-writer group, keyed by
// the CRC-32 of the multibyte text of its high-level name after the first
// "|" (the whole name when it has none) followed by its low-level name.
// A look-up finds the entries of the key and takes the one whose names
// give the same text, so that two names sharing a CRC-32 never stand for
// each other (a changed group would otherwise be judged unchanged).
//
// A table belongs to one producer thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fileio/attrib/attrib.h"

// One element of an entry's group information: a type byte and an id.
struct baSysStateGroupInfo {
  uint8_t type;
  uint32_t idHi, idLo;
};

struct baSysStateEntry {
  std::u16string hl, ll;
  uint64_t objId = 0;
  Attrib attrib{};
  std::vector<baSysStateGroupInfo> groups;
};

class baSysStateTable {
 public:
  // The key of the names.
  static uint32_t key(const std::u16string& hl, const std::u16string& ll);
  // Adds the entry under its key (entries of one key are all kept).
  void insert(baSysStateEntry entry);
  // The entry whose names give the same text as hl and ll, or null.
  const baSysStateEntry* find(const std::u16string& hl, const std::u16string& ll) const;
  size_t size() const { return entries_.size(); }

 private:
  // The text the key is taken of (multibyte).
  static std::string keyText(const std::u16string& hl, const std::u16string& ll);
  std::multimap<uint32_t, baSysStateEntry> entries_;
};
