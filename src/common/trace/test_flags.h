// Test flags: named run-time switches with an optional number or text, set
// by the TESTFLAGS option (NAME or NAME:VALUE) and read directly by the
// modules whose behaviour they change, e.g.
//   if (TF_CONTINUEWITHUNKNOWNRC.set) ...   TF_AUDITLOGRC.value
//
// Records are written while options are processed and read without a lock.
#pragma once

#include <cstdint>

#include "common/trace/test_flag_list.h"

struct testFlag {
  uint8_t set;  // 0 or 1
  int32_t value;
  char* text;   // owned copy of a quoted value, or null
};

#define QEL_DECLARE_TEST_FLAG(name) extern testFlag TF_##name;
QEL_TEST_FLAG_LIST(QEL_DECLARE_TEST_FLAG)
#undef QEL_DECLARE_TEST_FLAG

struct testFlagEntry {
  const char* name;
  testFlag* flag;
};

// The 319 test flags, null-ended.
extern testFlagEntry testFlagTable[];

// Instrumentation class bits of the INSTRUMENT value.
enum : int32_t {
  TF_INSTR_DETAIL = 1,
  TF_INSTR_API = 2,
  TF_INSTR_DBOPS = 4,
};

// The TESTFLAGS option: tokens NAME or NAME:VALUE (a decimal integer, a
// double-quoted text, or for INSTRUMENT "/"-separated class names). ALL
// sets every row. 0, or -1 at the first bad token (earlier rows stay set).
int trSetTestFlags(const char* text);
int trSetTestFlagsIn(const char* text, testFlagEntry* table);

// Traces the set test flags. Values of flags that carry credentials
// (ADLDAPLOGIN, any name containing PASSWORD or ending in PW) are masked.
void trPrintTestFlags();

// Clears every test flag (state, value; frees the text).
void trClearTestFlags();
// Frees and clears the texts only (state and value stay).
void trFreeTestFlagTexts();

// True for a test flag whose value must never be shown in clear.
bool trTestFlagIsSecret(const char* name);
