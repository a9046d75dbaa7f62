/*
 * Translates the build byte of stored objects into version, release, level and creator, and back
 * again, by linear search of one constant table. Both searches stop at the row with build code 0,
 * which is why 0 can also serve as the "not found" answer. Nothing here is written after start-up,
 * so calls need no lock.
 */
#include "platform/build_codes.h"

#include <cstring>

#include "common/trace/trace.h"

namespace {

// The rows are filled by position, so the field order must stay as it is: {31, 6, 1, 4, 4} is
// build 31, version 6.1.4, creator 4. Codes do not rise with the version (6 is 5.2.2, 7 is 5.1.7),
// so they cannot be compared for age.
struct BuildRow {
  uint8_t build, version, release, level, creator;
};

// Ended by a row with build code 0.
constexpr BuildRow kBuilds[] = {
    {1, 5, 1, 0, 3},  {2, 5, 1, 1, 3},  {3, 5, 1, 5, 3},  {4, 5, 1, 6, 3},  {5, 5, 2, 0, 4},
    {6, 5, 2, 2, 4},  {7, 5, 1, 7, 3},  {8, 5, 2, 3, 4},  {9, 5, 3, 0, 4},  {10, 5, 2, 4, 4},
    {11, 5, 3, 2, 4}, {12, 5, 3, 3, 4}, {13, 5, 2, 5, 4}, {14, 5, 3, 4, 4}, {15, 5, 4, 0, 4},
    {16, 5, 3, 5, 4}, {17, 5, 4, 1, 4}, {18, 5, 5, 0, 4}, {19, 5, 4, 2, 4}, {20, 5, 5, 1, 4},
    {21, 6, 1, 0, 4}, {22, 5, 5, 2, 4}, {23, 6, 1, 1, 4}, {24, 5, 4, 3, 4}, {25, 6, 2, 0, 4},
    {26, 6, 1, 2, 4}, {27, 5, 5, 3, 4}, {28, 6, 1, 3, 4}, {29, 6, 2, 1, 4}, {30, 6, 2, 2, 4},
    {31, 6, 1, 4, 4}, {32, 6, 2, 3, 4}, {33, 6, 3, 0, 4}, {34, 6, 1, 5, 4}, {0, 0, 0, 0, 0},
};

}  // namespace

const qsChar* vrlmCreatorName(uint8_t creator) {
  switch (creator) {
    case 1: return u"Vorda";
    case 2: return u"QELM";
    case 3: return u"QLN";
    case 4: return u"OZI QLN";
    default: return u"INVALID";
  }
}

void vrlmSetFromCreator(uint8_t buildCode, uint8_t modByte, vrlmRecord* r) {
  if (!r) return;
  std::memset(r, 0, sizeof *r);
  for (const BuildRow* row = kBuilds; row->build != 0; ++row) {
    if (row->build != buildCode) continue;
    r->version = row->version;
    r->release = row->release;
    r->level = row->level;
    r->creator = row->creator;
    // For example, modByte 0x83 gives modLevel 3 and flags 1.
    r->modLevel = modByte & 0x7F;
    r->flags = (modByte & 0x80) ? 1 : 0;
    const qsChar* name = vrlmCreatorName(row->creator);
    // Copies at most 9 characters; the terminator is the zero left by the memset.
    for (int i = 0; i < VRLM_NAME_CHARS - 1 && name[i]; ++i) r->creatorName[i] = name[i];
    return;
  }
}

uint8_t vrlmFindBuild(uint8_t version, uint8_t release, uint8_t level, uint8_t creator) {
  for (const BuildRow* row = kBuilds; row->build != 0; ++row) {
    if (row->version == version && row->release == release && row->level == level &&
        row->creator == creator) {
      return row->build;
    }
  }
  return 0;
}

int vrlmSelfCheck() {
  // This is row 34, the last before the end mark, so the search has to pass through the whole
  // table to find it.
  uint8_t build = vrlmFindBuild(6, 1, 5, 4);
  if (build > 0) return 0;
  trLogPrintf("vrlm", __LINE__, TR_ERROR, "Assertion failed: %s\n", "build > 0");
  return -1;
}
