// File-system-aware string helpers: name compares by case rule, path
// shortening for display, and the case map that lets a name upper-cased for
// a case-insensitive server get its case back. All functions are reentrant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

// Case-insensitive compare of two names (StriCmp).
int strStrCmpFS(const qsChar* a, const qsChar* b);
int strStrCmpFS(const qsChar* a, const char* b);
// The first n characters of a (at most 8,447) compared with the whole of b,
// ignoring case.
int strStrnCmpFS(const qsChar* a, const qsChar* b, size_t n);
// StrCmp when caseSensitive is 1, otherwise StriCmp.
int strStrCmpCase(const qsChar* a, const qsChar* b, int caseSensitive);

// The file-space name to show in a message: "" when name is null, or when
// it is ":" and path is null, empty or starts with a backslash; otherwise
// name.
const qsChar* strDisplayFsName(const qsChar* name, const qsChar* path);

// Cuts s after its last non-white character; white space only keeps its
// first character. Returns the position of the new terminator (null for
// null).
qsChar* strTrimTrailing(qsChar* s);

// Shortens path in place for display to about maxLen characters: head (up
// to its drive ":" or first backslash), "..." and as many trailing
// components as fit. Returns the length when the path already fits, the new
// length when it was shortened, and 0 when it is left unchanged for want of
// separators (or is longer than 8,447 characters).
int strShortenPath(qsChar* path, int maxLen);

// Bytes a case map of a name of nameLen characters may need.
inline constexpr size_t UpperCaseMapBytes(size_t nameLen) {
  return (2 * nameLen + 2) / 8 + 1;
}

// Upper-cases name in place and writes its case map into map (mapSize
// bytes), with the map's length in *mapLen. Map layout: bits 0-1 of byte 0
// the code (0 all upper, 1 mixed, 2 all lower), letter bits from bit 2 of
// byte 0 on. With asciiOnly, characters of 128 and above are left alone.
// Returns -1 (all letters were lower case), 0 (mixed) or 1 (all upper), or
// 2 when mapSize is below UpperCaseMapBytes(length) (name unchanged).
int UpperCase(qsChar* name, uint8_t* map, size_t mapSize, int* mapLen,
              bool asciiOnly);

// Gives an upper-cased name its recorded case back in place. mapLen bounds
// the bytes read (missing bits read as clear). A version above 7 reads two
// bits for capital sigma (final or small). Null name or map is ignored.
void RestoreCase(qsChar* name, const uint8_t* map, size_t mapLen,
                 uint8_t version, bool asciiOnly);
