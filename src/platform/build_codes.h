// Build codes of object creators: object data stored on the server carries
// one byte naming the client build that wrote it and one byte with its
// modification level. A fixed table maps the build byte to version,
// release, level and the creating product. Re-entrant.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

// Creator codes: 1 "Vorda", 2 "QELM", 3 "QLN", 4 "OZI QLN"; others "INVALID".
constexpr int VRLM_NAME_CHARS = 10;

struct vrlmRecord {
  uint8_t version;
  uint8_t release;
  uint8_t level;
  uint8_t modLevel;
  uint8_t creator;
  qsChar creatorName[VRLM_NAME_CHARS];
  uint32_t flags;  // 1 when the modification byte's top bit is set
};

// Fills the record from the table row of buildCode (modLevel the low 7
// bits of modByte); a code not in the table leaves it all zero.
void vrlmSetFromCreator(uint8_t buildCode, uint8_t modByte, vrlmRecord* record);

// The first build code whose row matches all four, or 0.
uint8_t vrlmFindBuild(uint8_t version, uint8_t release, uint8_t level, uint8_t creator);

// The creator's name ("INVALID" for an unknown code).
const qsChar* vrlmCreatorName(uint8_t creator);

// Checks that the table holds build 6.1.5 of creator 4; 0, or -1 after
// tracing the failed assertion "build > 0" (source "vrlm").
int vrlmSelfCheck();
