// Operands: the names users, schedules, the GUI, the journal and the backup
// cache hand to the client ("c:\dir\*.txt", "\\host\share\dir",
// "{FSNAME}\dir\file", "SYSTEMSTATE") turned into fileSpec records of file
// space, high-level name (directory) and low-level name (object), and the
// small name tools beside them.
//
// Limits: a backup operand may have 8,447 characters after completion with
// the current directory, its object name 255; restore, destination and
// fully qualified names allow a low-level part of 512; each directory of a
// destination 254 characters after its delimiter.
//
// Normalisation drops empty and "." components and lets ".." remove the
// component before it, but never the drive ("c:"), the share root
// ("\\host\share") or a braced file-space name: ".." above the root is
// dropped.
//
// Records are made in a pool of their own (fmDeleteFileSpec frees them) or
// in the caller's pool. Re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/string/qschar.h"

struct fileSpec;

constexpr size_t PARSE_MAX_PATH = 8447;
constexpr size_t PARSE_MAX_OBJECT_NAME = 255;
constexpr size_t PARSE_MAX_LL = 512;
constexpr size_t PARSE_MAX_DEST_OPERAND = 9470;
constexpr size_t PARSE_MAX_DEST_COMPONENT = 255;  // delimiter included
constexpr size_t PARSE_COMPONENT_CHARS = 8193;

// The backup operand as a record, with *rc 0, or null with *rc: 102, 106,
// 109, 114 or 128 (current directory), 128 path too long, 119 object name
// too long, 135 wildcard in the file-space name. Code 124 of the file-system
// statistics comes back in *rc with the record. bParseLite skips the case
// correction and the statistics (fsBasicType 0xFFFF).
fileSpec* parseBackOperand(const qsChar* operand, int* rc, int bParseLite);

// The correspondence table of the node's file spaces on the server, as the
// restore parse needs it (the restore engine supplies it).
struct psFsTable {
  void* context;
  // Loads the table for the filter; 0 or a client code.
  int (*load)(void* context, const qsChar* filter, void* loadArg);
  // True when the table holds entries.
  bool (*hasEntries)(void* context);
  // Finds a file space by name (as stored: case matters); fills its stored
  // name, id, group byte and drive letter. True when found.
  bool (*find)(void* context, const std::u16string& name, std::u16string* stored,
               uint32_t* fsID, uint8_t* group, qsChar* driveLetter);
  // The longest registered file-space name that is a leading part of the
  // lower-cased path and is followed by the delimiter, the end or '*'; ""
  // when none.
  std::u16string (*longestPrefix)(void* context, const std::u16string& lowerPath);
};

// The restore operand matched against the table: the record (in its own
// pool for pool -1, else in pool) or null; *rc (may be null) the failure.
// fsNameOut receives the file-space name (PARSE_COMPONENT_CHARS).
fileSpec* parseRestOperand(const qsChar* operand, const qsChar* filter, qsChar* fsNameOut,
                           psFsTable* table, void* loadArg, int pool, int loadFlag, int* rc);
fileSpec* parseRestOperandDefault(const qsChar* operand, const qsChar* filter, qsChar* fsNameOut,
                                  psFsTable* table, void* loadArg);

// What the caller of a destination parse says about it.
struct parseDestDescription {
  int32_t nameType;
  int32_t auxValue3;
};
fileSpec* parseDestOperand(const parseDestDescription* dest, const qsChar* operand, int pool);
fileSpec* parseDestOperandDefault(const parseDestDescription* dest, const qsChar* operand);

// A name from the client's own records (no current directory, no
// normalisation, no statistics).
fileSpec* parseFullQName(const qsChar* name);

// The path iterator: start with a path (null answered), then call with null
// for each component (beginning with the delimiter, the path's first
// character) until null.
struct parsePathState {
  std::u16string path;
  std::u16string component;
  size_t cursor = 0;
  qsChar delim = 0;
  qsChar escape = 0;
  bool started = false;
};
const qsChar* parsePath(parsePathState* state, const qsChar* path);

// Normalises path in place (see above); the result is never longer.
void parseNormalisePath(qsChar* path, qsChar delim);
std::u16string parseNormalisePath(const std::u16string& path, qsChar delim);

// Splits the text after a leading "\\": server (lower case) and share
// (lower case); *restPos (may be null) the position behind the share, and
// without one the share is the whole remainder.
void parseSplitUncName(const qsChar* text, std::u16string* server, std::u16string* share,
                       size_t* restPos);

// Wildcard match of counted strings; a run of many-character wildcards
// counts as one. 1 match, 0 none. Its work is bounded by the product of the
// two lengths.
int parseMatchPattern(const qsChar* name, size_t nameLen, const qsChar* pattern,
                      size_t patternLen, qsChar many, qsChar one, int ignoreCase);
