// Services of neighbouring modules that the option block and the set path
// call. Those not yet in the build answer from src/options/stubs.cpp.
#pragma once

#include <cstddef>

#include "options/opt_struct.h"

// The include-exclude context of a block: created empty, deleted with every
// list it holds (null deletes nothing). Null when it cannot be made.
ieListSet* mxNewIEListSet();
void mxDeleteIEListSet(ieListSet* set);

// The LANGUAGE of the default options file into languageOut (at least
// OPT_LANGUAGE_CODE_CHARS bytes): 1 when the language is known, 0 when a
// LANGUAGE line could not be mapped (or the file does not open).
int optGetLanguageFromFile(char* languageOut, const char* path);

// The calling thread's private option block under thread-specific key
// OPT_TSD_KEY of the thread manager in anchor slot 0: 0 and the block, null
// when there is no anchor, no manager or no block for the thread.
int optThreadOptionBlock(optStruct** block);
