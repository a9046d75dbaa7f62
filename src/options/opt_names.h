// Option name look-up and the run-time name index.
//
// A text names an option when it is an accepted abbreviation of the name:
// at least one character, not longer than the name, and equal to the name
// over the larger of its own length and the name's minimum abbreviation.
// Comparison is exact: callers upper-case the ASCII letters first. Rows are
// taken in table order and the first that accepts the text wins.
#pragma once

#include <cstdint>

#include "options/opt_tables.h"

struct optStruct;

// Id-to-row index over a name table; one per option block.
struct optNameIndex {
  const optNameEntry* table;
  const optNameEntry** rows;  // highestId + 1 entries, null where no name
  uint16_t highestId;
};

// Builds the index (rows of later names win when two share an id); stops
// after the row whose id equals highestId or before a row above it. Answers
// 0, or 102 with index->rows null when memory runs out.
int optNameIndexBuild(optNameIndex* index, const optNameEntry* table,
                      uint16_t highestId);
// Frees the row array; the index itself belongs to the caller.
void optNameIndexFree(optNameIndex* index);

// Option id of the first row accepting text; the negated id for a
// command-line-only operand; 999 (OPT_ID_END) when nothing matches.
int optNameIndexLookup(const optNameIndex* index, const char* text);
int optLookupName(const optStruct* opt, const char* text);
// The same scan of the static table, never negated (trace-control listener).
int optLookupNameAnyKind(const char* text);

// The name row of an id; null at or above the highest id or without a name.
const optNameEntry* optNameIndexGetRow(const optNameIndex* index, int id);
// Its name, null when none.
const char* optNameIndexGetName(const optNameIndex* index, int id);
// Whether text is an accepted abbreviation of the option with that id;
// false for ids 999 and above and for ids without a name.
bool optNameIndexMatch(const optNameIndex* index, const char* text, int id);

// The full name for an abbreviation, "ZZZLASTENTRY" when text names nothing.
const char* optGetCanonicalName(const optStruct* opt, const char* text);
const optNameIndex* optGetNameIndex(const optStruct* opt);
// The descriptor row of an id; null when none (or id out of range).
const optDescriptor* optGetDescriptor(const optStruct* opt, int id);
// Value type and address of an option's value inside the block; answers the
// option's name, or null (outputs untouched) when the id has no name or no
// value place. The preferences editor reads and writes values through it.
const char* optGetValueRef(optStruct* opt, int id, uint32_t* type,
                           void** valueAddress);
