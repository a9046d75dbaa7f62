// Single characters: case mapping and classification.
//
// Wide characters map one code unit at a time through ICU's simple case
// mappings (a surrogate maps to itself). Byte characters follow the
// classification of the low 8 bits in the "C" locale. All functions are
// reentrant.
#pragma once

#include "common/string/qschar.h"

qsChar CharToUpper(qsChar ch);
qsChar CharToLower(qsChar ch);
// The byte upper-cased through the wide upper-case mapping
// (psCharUpperByte).
char CharToUpper(char ch);

bool CharIsSpace(char ch);
bool CharIsDigit(char ch);
bool CharIsPrint(char ch);
bool CharIsGraph(char ch);
// The wide alphabetic test on the byte widened with its sign (so bytes of
// 0x80 and above are tested as U+FF80 to U+FFFF).
bool CharIsAlpha(char ch);

// Converts one multibyte character at mb into *out. Returns its byte length,
// 0 for the terminator (and *out 0), -1 when it does not convert (or is a
// character beyond one code unit). Null mb gives 0.
int CharFromMb(qsChar* out, const char* mb);

// Wide classification used across the family.
bool WCharIsSpace(qsChar ch);
bool WCharIsAlpha(qsChar ch);
bool WCharIsLower(qsChar ch);
bool WCharIsUpper(qsChar ch);
bool WCharIsDigit(qsChar ch);

// psCharUpperByte of the file-system layer: puts the byte into a
// one-character multibyte string, upper-cases its wide form and answers the
// first byte of the result.
char psCharUpperByte(char ch);
