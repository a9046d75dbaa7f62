// The group-leader records the client's processes keep of the temporary
// leaders they have open (grpLeaderRecordText, grpReadLeaderRecord): a
// record read tells the ids and the names being opened that it holds; a
// record written for a process's leaders reads back to exactly those, so
// that no leader a live process owns is taken for a leftover.
//
// Input: byte 0 bit 0: the rest is a record's text. Otherwise the rest is a
// process's leaders, each 8 bytes of id (big-endian; 0 while it is being
// opened) and its name up to a byte 0x0A.
//
// Links: qel_backup
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "backup/txn/group_leader.h"
#include "fuzz_support.h"

namespace {

void checkText(const std::string& text) {
  std::set<uint64_t> ids;
  std::set<std::string> opening;
  grpReadLeaderRecord(text, &ids, &opening);
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  if (ids.size() + opening.size() > lines) qelfuzz::Fail("a record says more than it has lines");
  for (const std::string& n : opening)
    if (n.find('\n') != std::string::npos) qelfuzz::Fail("a name being opened holds a line end");
}

void checkLeaders(const uint8_t* data, size_t size) {
  std::vector<grpRecordLeader> leaders;
  std::set<uint64_t> ids;
  std::set<std::string> opening;
  for (size_t at = 0; at + 8 <= size;) {
    uint64_t id = 0;
    for (size_t i = 0; i < 8; ++i) id = id << 8 | data[at + i];
    at += 8;
    std::string name;
    while (at < size && data[at] != '\n') name.push_back(static_cast<char>(data[at++]));
    ++at;
    leaders.push_back({name, id});
    if (id != 0) ids.insert(id);
    else opening.insert(name);
  }
  const std::string text = grpLeaderRecordText(leaders);
  std::set<uint64_t> readIds;
  std::set<std::string> readOpening;
  grpReadLeaderRecord(text, &readIds, &readOpening);
  if (readIds != ids) qelfuzz::Fail("the ids read are not the ids written");
  if (readOpening != opening) qelfuzz::Fail("the names read are not the names being opened");
  checkText(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) checkText(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  else checkLeaders(data + 1, size - 1);
  return 0;
}
