// The text form of security identifiers (SIDs).
//
// A SID in its binary form (as stored in security descriptor bytes):
//   byte 0      revision (1)
//   byte 1      count of sub-authorities (at most 15)
//   bytes 2-7   identifier authority, most significant byte first
//   then        count sub-authorities, 32 bits each, least significant
//               byte first
// Linux users and groups are "S-1-22-1-<uid>" and "S-1-22-2-<gid>".
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

inline constexpr int kSidMaxSubAuthorities = 15;
// Longest SID text, terminator included.
inline constexpr size_t kSidTextMax = 4 + 14 + kSidMaxSubAuthorities * 11 + 1;

// Writes the text of the SID in sid (sidBytes bytes) into dest (destChars
// units): "S-1-", the authority (as "0x" and twelve lower-case hex digits
// when either of its first two bytes is not 0, else the decimal value of its
// last four bytes), then "-<n>" per sub-authority. 1 with the text; 0 (dest
// untouched) for an invalid or truncated SID, or a dest too small.
int psSidToText(const void* sid, size_t sidBytes, qsChar* dest,
                size_t destChars);

// Stores in *text a new string (free it with memFree) holding the SID text
// of the process's user. 0, else the system error (8 when memory is
// exhausted; *text null).
int psGetUserSidText(qsChar** text);
