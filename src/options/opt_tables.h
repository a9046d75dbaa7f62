// The option name table and the option descriptor table.
//
// Every client option is known by its option id (1 to 998; OPT_ID_END, 999,
// ends the tables and answers an unknown name). The tables are constant data
// generated at build time from options/option_table.def; option ids never
// change once given, because server option sets carry them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "options/option_ids.h"

struct optStruct;
struct optDescriptor;

// Value types of a descriptor (field `type`).
enum : uint32_t {
  OPT_TYPE_BYTE = 0,
  OPT_TYPE_INT16 = 1,
  OPT_TYPE_UINT16 = 2,
  OPT_TYPE_INT32 = 3,
  OPT_TYPE_UINT32 = 4,
  OPT_TYPE_UINT64 = 5,
  OPT_TYPE_BOOL = 6,       // 32-bit 0 or 1
  OPT_TYPE_FIXED_STR = 7,  // qsChar[size], terminated
  OPT_TYPE_ALLOC_STR = 8,  // qsChar*, tracked allocator, null when unset
  OPT_TYPE_DATE = 9,       // seven-byte date
  OPT_TYPE_LIST = 10,      // optListNode* chain
  OPT_TYPE_BLOCK = 11,     // byte block of `size` bytes
  OPT_TYPE_KEYWORD = 12,   // 32-bit keyword number
};

// Parse kinds (field `parseKind`): the rule that checks and converts a text.
enum : uint32_t {
  OPT_PARSE_WHOLE = 0,
  OPT_PARSE_YESNO = 1,
  OPT_PARSE_FLAG = 2,  // flag with an optional yes/no word
  OPT_PARSE_WORD = 3,
  OPT_PARSE_TEXT = 4,
  OPT_PARSE_INT = 5,
  OPT_PARSE_RANGE = 6,
  OPT_PARSE_PROGRAM = 7,
  OPT_PARSE_DIRECTORY = 8,
  OPT_PARSE_STATEMENT = 9,  // include-exclude statement
  OPT_PARSE_SIZED = 10,
  OPT_PARSE_HANDLER = 11,
  OPT_PARSE_KEYWORD = 12,
  OPT_PARSE_RESET = 13,
  OPT_PARSE_END = 14,
};

// Modifiers (field `modifier`).
enum : uint32_t {
  OPT_MOD_NO_VALUE = 0,  // statements: no value of its own, no default
  OPT_MOD_PLAIN = 1,
  OPT_MOD_KB = 2,  // stored times 1,024
  OPT_MOD_MB = 3,  // stored times 1,048,576
  OPT_MOD_KEEP_CASE = 4,
  OPT_MOD_DIRECTORY = 8,
};

// Name-table flags: low half.
enum : uint32_t {
  OPT_FLAG_ORDINARY = 0,
  OPT_FLAG_SERVER_OVERRIDES = 1,  // a server set may override a local value
  OPT_FLAG_CMDLINE_ONLY = 2,      // look-up answers the negated id
  OPT_FLAG_NOT_FROM_SERVER = 0x10000,  // high half 1: never from a server set
};

constexpr uint32_t OPT_ALL_PLATFORMS = 0xFFFFFFFF;
constexpr uint16_t OPT_ALL_CLIENTS = 0xFFFF;
constexpr uint8_t OPT_ALL_SOURCES = 0xFF;
// Value place of rows without a value of their own (statements, TESTFLAGS).
constexpr uint32_t OPT_NO_PLACE = 0xFFFFFFFF;

// One row of the option name table.
struct optNameEntry {
  const char* name;     // upper-case
  uint16_t minAbbrev;   // fewest leading characters a user may write
  uint16_t id;
  uint32_t flags;       // OPT_FLAG_*
};

// One row of a keyword table; a table ends with a null word.
struct optKeyword {
  const char* word;
  int32_t minAbbrev;
  int32_t value;
};

// Parse routine of a descriptor. `value` is the writable, blank-stripped copy
// of the value text (null for kinds 2 and 13 when no value was given); `name`
// the option name as looked up; `recordFlag` 1 stores, 0 only checks;
// `sourceByte` the record source of the set (1 File ... 64 Upd Sys).
// Answers 0 or a return code (400, 402, 102, ...).
using optHandler = int (*)(optStruct* opt, char* value, const char* name,
                           int line, const optDescriptor* descr,
                           int recordFlag, uint8_t sourceByte);

// One row of the option descriptor table.
struct optDescriptor {
  uint16_t id;
  uint32_t place;       // byte offset of the value inside optStruct
  uint32_t type;        // OPT_TYPE_*
  uint32_t size;        // characters of a fixed string, bytes of a block
  uint32_t platformMask;
  uint16_t classMask;   // client classes the option applies to
  uint8_t sources;      // allowed current sources
  uint32_t parseKind;   // OPT_PARSE_*
  uint32_t minLow, minHigh;
  uint32_t maxLow, maxHigh;
  uint32_t modifier;    // OPT_MOD_*
  optHandler handler;
  uint32_t prescan;     // 1: set by the prescan, skipped by the full pass
  const optKeyword* keywords;  // null when none
  uint32_t defLow, defHigh;
  const qsChar* defString;     // default of a fixed string, or null
  uint32_t secret;      // 1: never traced or dumped in clear; wiped on delete
};

// The static tables. The name table ends with "ZZZLASTENTRY" (id 999), the
// descriptor table with a row of id 999.
extern const optNameEntry optNameTable[];
extern const optDescriptor optDescrTable[];

// The word of the first keyword row with that value; "Unknown" when none or
// when the table is null.
const char* optKeywordName(const optKeyword* keywordTable, int32_t value);

// Masked text for traces and dumps: "********" for a secret option's value,
// else the value itself (which may be null).
const char* optPrintableValue(const optDescriptor* descr, const char* value);
const qsChar* optPrintableValue(const optDescriptor* descr,
                                const qsChar* value);
