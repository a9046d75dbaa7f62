// The option dump: every option value of a block, grouped by topic, written
// to the trace when the CONFIG trace flag is on (the session layer calls it
// after sign-on). Secret values print masked. Not thread-safe on one block.
#pragma once

#include <cstdint>
#include <string>

#include "common/string/qschar.h"
#include "options/opt_struct.h"

// Where dump lines go; null restores the trace. For tests and the GUI.
using optDumpSink = void (*)(const char* line);
void optSetDumpSink(optDumpSink sink);

// The whole dump; nothing unless CONFIG is on. The source columns show when
// trace output is already enabled and the client is not space management.
void optDumpOptions(optStruct* opt);
// One line: "%21s %s\n" with the option's lower-cased name ("bogus" for an
// id without a name), or with showSource
// "SrvCanOvrRde(%c) Src(%s) %21s %s\n". Nothing unless CONFIG is on.
void optDumpOptionLine(optStruct* opt, int id, const char* value, int showSource);
void optDumpOptionLineW(optStruct* opt, int id, const qsChar* value,
                        int showSource);
// The domain keywords and the DOMAIN, -DOMAIN, DOMAIN.IMAGE and DOMAIN.NAS
// lists.
void optDumpDomains(optStruct* opt);

// The Src column of a source-record byte: "0x05=Multi  ", "0x00=Default".
std::string optSourceColumn(uint8_t byte);
// An option's value as the dump prints it (booleans "Yes"/"No", keywords
// by their word, secrets masked, strings as stored).
std::string optDumpValueText(optStruct* opt, int id);
