/*
 * Files entries under a checksum of their joined names and settles collisions by comparing the
 * text itself.
 */
#include "backup/walk/sysstate_table.h"

#include "common/trace/trace.h"
#include "common/util/crc32.h"
#include "host/utf.h"

// With hl "a|\win" and ll "\x.dll" the text is "\win\x.dll". Only the join counts, so the same
// path split elsewhere between hl and ll is equal.
std::string baSysStateTable::keyText(const std::u16string& hl, const std::u16string& ll) {
  const size_t bar = hl.find(u'|');
  const std::u16string tail = bar == std::u16string::npos ? hl : hl.substr(bar + 1);
  return host::toUtf8(tail + ll);
}

// Empty text has key 0.
uint32_t baSysStateTable::key(const std::u16string& hl, const std::u16string& ll) {
  const std::string text = keyText(hl, ll);
  uint32_t crc = 0;
  if (!text.empty()) crc32Update(text.data(), static_cast<int64_t>(text.size()), &crc);
  return crc;
}

void baSysStateTable::insert(baSysStateEntry entry) {
  // Taken before the entry is moved into the map.
  const uint32_t k = key(entry.hl, entry.ll);
  TRACEW(TR_OBJENUM, u"PrivObjEnumBack(): Insert this %s%s, checkSum=%u>\n", entry.hl.c_str(),
         entry.ll.c_str(), k);
  entries_.emplace(k, std::move(entry));
}

// The pointer refers into the map and stays valid across later inserts; among equal texts the
// earliest inserted wins.
const baSysStateEntry* baSysStateTable::find(const std::u16string& hl, const std::u16string& ll) const {
  const std::string text = keyText(hl, ll);
  auto [first, last] = entries_.equal_range(key(hl, ll));
  for (auto it = first; it != last; ++it)
    if (keyText(it->second.hl, it->second.ll) == text) return &it->second;
  return nullptr;
}
