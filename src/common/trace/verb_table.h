// The verb catalogue and the verb dump of the trace.
//
// verbTable describes every verb of the protocols for tracing: code, fixed
// length (header included), name and field list. It is generated from
// verb_table.def (tools/verbtable); the verb codes and fixed lengths the
// builders and parsers use come from the same file as VB_<name> and
// VBLEN_<name> ("trace/verb_codes.h"). The table is descriptive only: it
// never decides how a verb is built or read.
//
// Everything here is read-only and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"

// Field kinds of a field list, with their size in the fixed part.
enum : uint8_t {
  VF_END = 0,
  VF_BYTE = 1,     // 1
  VF_U16 = 2,      // 2
  VF_U32 = 3,      // 4
  VF_8BYTES = 4,   // 8: a 64-bit value as high and low halves
  VF_DATE = 5,     // 7: qsDate
  VF_TEXT = 6,     // 4: descriptor of text
  VF_BINARY = 7,   // 4: descriptor of bytes
  VF_UCS2 = 8,     // 4: descriptor of UCS-2 big-endian text (length in bytes)
  VF_16BYTES = 9,  // 16
  VF_FIXED = 10,   // length: fixed bytes
  VF_HEX = 11,     // 4: descriptor of bytes shown as a memory dump
};

struct verbField {
  uint8_t type;      // VF_*; VF_END ends a list
  const char* name;
  uint16_t length;   // VF_FIXED only
};

struct verbTableEntry {
  uint32_t code;
  uint32_t fixedLength;  // from the verb's first byte, header included
  const qsChar* name;
  const char* nameMb;    // the same name, for narrow trace lines
  const verbField* fields;
};

constexpr size_t VERB_TABLE_ROWS = 370;
extern const verbTableEntry verbTable[VERB_TABLE_ROWS];

// Size of a field in the fixed part (0 for VF_END or an unknown kind).
uint32_t trVerbFieldSize(const verbField& field);

// The first row with the code, by a linear search; null when absent.
const verbTableEntry* trFindVerb(uint32_t code);
// The verb's name, or u"Unknown" / "Unknown".
const qsChar* trVerbName(uint32_t code);
const char* trVerbNameMb(uint32_t code);

// Prints the verb field by field through the raw trace output (the caller
// tests its trace flag): with PREFIX on, first "%-20s(%4u): " with the
// source file's base name and line; then "\nContents of verb (%#x) %s,
// length: %d:\n" and one entry per field, or "Unknown verb: %#x\n".
// Nothing is read beyond the length in the verb's header; a field or a
// descriptor that lies beyond it prints as "<outside the verb>".
void trPrintVerb(const char* file, unsigned line, const void* verb);
// As trPrintVerb, reading at most `available` bytes of verb (a received
// buffer whose header may claim more than arrived).
void trPrintVerbN(const char* file, unsigned line, const void* verb, size_t available);
