// Setting options: the single set path, its dispatcher and the all-sources
// entry points. Every way of giving an option a value ends here.
//
// Arguments shared by the functions below:
//   value      multibyte value text (UTF-8); may be null
//   name       option name, already upper-case (look-up is exact)
//   line       line number for messages (0 when none)
//   recordFlag 1 store and record; 0 check only, store nothing
//   sourceByte record source of the set (OPT_SRC_FILE ... OPT_SRC_UPD_SYS)
// Answers: 0 success or silently ignored; 102 out of memory; 109 missing
// argument; 400 invalid option or value; 402 unbalanced quote; codes of the
// dedicated handlers (407, 408, 959, ...). None is thread-safe on one block.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "options/opt_struct.h"

// Longest option name a text may carry.
constexpr size_t OPT_MAX_NAME_CHARS = 8446;

// Looks the name up, applies the skips of options fixed by the program,
// dispatches, reports an option refused by its allowed sources with message
// 1691 (answering 0: the statement is skipped), records the source byte of a
// successful stored set and runs the option's side effects.
int optSetOptionByName(optStruct* opt, const char* value, const char* name,
                       int line, int recordFlag, uint8_t sourceByte);
// Platform, source (429) and client checks, then the option's handler on a
// blank-stripped copy of the value. `id` must be a valid option id.
int optDispatchValue(optStruct* opt, const char* value, const char* name,
                     int line, int recordFlag, uint8_t sourceByte, int id);
// Splits text at its first blank into name and value; line 0.
int optProcessOptionText(optStruct* opt, const char* text, int recordFlag,
                         uint8_t sourceByte);
// All-sources entry points: current source 255 and every client class for
// the duration (server option sets, generated statements, the editor).
int optProcessOptionString(optStruct* opt, const char* text, int recordFlag,
                           uint8_t sourceByte);
int optProcessOptionStringW(optStruct* opt, const qsChar* text,
                            int recordFlag, uint8_t sourceByte);
// Current source 255 around optSetOptionByName; the client class stays
// (command-line options).
int optSetOptionAllSources(optStruct* opt, const char* value,
                           const char* name, int line, int recordFlag,
                           uint8_t sourceByte);

// Called, when set, with the number and option name of each message the set
// path issues (1691, 9999), before the message goes out. For the preferences
// editor's status line and for tests; null clears it.
using optMessageObserver = void (*)(unsigned msgNum, const char* optionName);
void optSetMessageObserver(optMessageObserver observer);
// Tells the observer of a message another option module issues.
void optObserveMessage(unsigned msgNum, const char* optionName);
