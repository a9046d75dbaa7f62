// What the inventory verbs (backup, archive, file-space) read of an
// object's fileSpec record, and the name steps every one of them takes
// before a name goes on the wire.
//
// The fileSpec record belongs to the file layer above
// this one; the file layer fills a cuNameSpec from it (fmGetNameSpec,
// fileio/names/file_spec_names.h). Member names are the record's own. Every
// pointer may be null, meaning an empty text; the texts are only read.
//
// Name steps, in order:
//  1. InsertSlashHack: the delimiter that begins ll moves to the end of hl.
//  2. Folding (where a verb folds): each name is upper-cased with
//     cuUpperCaseName unless the client type is ctCLAPI or the file system
//     keeps case (bIsFSCaseSensitive).
//  3. Conversion by the verb's string kind, wildcard mode and the UTF-8 flag
//     (groupFlag) of the cuNameSpec: verb_builder.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/nls/dates.h"
#include "common/string/qschar.h"

struct Sess;

// String kinds of the renamed names (verb_strings.h has the others).
enum : int {
  FK_NEW_HL = 6,
  FK_NEW_LL = 7,
};

struct cuNameSpec {
  uint32_t fsID = 0;
  const qsChar* fs = nullptr;
  const qsChar* hl = nullptr;
  const qsChar* ll = nullptr;
  qsChar dirDelim = u'\\';
  uint8_t groupFlag = 0;           // names of the file space travel as tagged UTF-8
  int32_t bIsFSCaseSensitive = 0;  // the file system keeps case: names are not folded
  const qsChar* groupFsName = nullptr;
  const qsChar* macHfsFsName = nullptr;
  int32_t bIsMacHfsFS = 0;
  const qsChar* auxName = nullptr;
  const qsChar* aliasFsName = nullptr;
  int32_t bNoResolve = 0;
  int32_t bUseVolAlias = 0;
  int32_t bUncForm = 0;
  int32_t workWord8 = 0;
  int32_t workWords2_3 = 0;        // the fourth word of workWords2
  int32_t workWords7_1 = 0;        // the second word of workWords7
  const qsChar* encKeyText = nullptr;
};

// The text, or an empty one for null.
std::u16string cuText(const qsChar* text);
inline bool cuIsEmpty(const qsChar* text) { return text == nullptr || text[0] == 0; }

// hl and ll after InsertSlashHack with the delimiter given, and folded when
// fold is true (the case rule of step 2 with the session's client type).
// 0, or 119 when the names exceed the longest name the client keeps.
int cuWireNames(Sess* sess, const qsChar* hl, const qsChar* ll, qsChar delimiter, bool fold,
                int32_t caseSensitive, std::u16string* wireHl, std::u16string* wireLl);
// Step 2 alone on one text.
void cuFoldForServer(Sess* sess, std::u16string* text, int32_t caseSensitive);

// 64-bit values travel as their high, then their low u32.
void cuPutU64(uint8_t* at, uint64_t value);
uint64_t cuGetU64(const uint8_t* at);
// A list of 64-bit object ids as 8-byte entries.
void cuPutIdList(uint8_t* at, const uint64_t* ids, uint32_t count);

// The multibyte (UTF-8) form of a wide text.
std::string cuMbText(const qsChar* text);

// The key field of the inserts (clientEncrKey): the check byte four times
// and the key text in its multibyte form, enciphered under the session's
// key. The key never travels in clear: a session whose sign-on secrets are
// not enciphered (byte attribute 23 is not 1) gets 137 and no field. 0 or
// the cipher's code. The plain block is wiped; the caller wipes *field.
int cuMakeKeyField(Sess* sess, const qsChar* keyText, std::vector<uint8_t>* field);
// Overwrites the bytes with zeros and empties the vector.
void cuWipe(std::vector<uint8_t>* bytes);

// Dates: null or all zero is no date; a given date is copied to the wire.
bool cuAllZero(const uint8_t* bytes, size_t n);
bool cuNoDate(const qsDate* date);
void cuPutDate(uint8_t* at, const qsDate* date);
// A program invariant of a builder: false (traced with the text) when it
// does not hold.
bool cuInvariant(bool holds, const char* text);
// Sends the verb; a failure is logged as the message (with the code).
int cuSendLogged(Sess* sess, uint8_t* verb, int failMsg);
