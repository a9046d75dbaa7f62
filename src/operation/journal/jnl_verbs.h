// The client's codec of the journal service's verbs (layout in
// jnl_format.h): builders of every request and the checks of every answer.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/string/qschar.h"
#include "operation/journal/jnl_format.h"

using jnlVerb = std::vector<uint8_t>;

// The printed names of a verb code (its low byte; "unknown" for others)
// and of a client journal code ("unknown" for others).
const char* jnlVerbName(int code);
const char* jnlEventName(int code);

// Header fields of a verb of at least 5 bytes.
uint32_t jnlVerbLength(const uint8_t* verb);
uint8_t jnlVerbCode(const uint8_t* verb);

// Requests. Names longer than a field holds are cut to it: a pipe name to
// 255 characters, the server name to 255; the caller keeps every text
// within the verb limit.
jnlVerb jnlBuildPipeVerb(uint8_t code, std::u16string_view pipe);  // Signon, Ping, PipeClose
jnlVerb jnlBuildCloseSession();
// FileSpaceID (scope 4 or 5) and QueryObj (mode 15 or 16): the name is the
// file space or the object.
jnlVerb jnlBuildNamed(uint8_t code, std::u16string_view pipe, uint32_t scopeOrMode,
                      std::u16string_view name, std::u16string_view server, std::u16string_view node);
jnlVerb jnlBuildQueryIncNeeded(std::u16string_view pipe, std::u16string_view fs, std::u16string_view server,
                               std::u16string_view node, uint32_t want);
jnlVerb jnlBuildNotify(uint32_t action, uint32_t objType, int64_t insertTime, int64_t objTime,
                       std::u16string_view object, std::u16string_view server, std::u16string_view node);
jnlVerb jnlBuildLockJournal(std::u16string_view pipe, int64_t stamp, uint16_t duration, std::u16string_view fs);

// Checks of an answer. isValidVerb: true for the six answer codes, with
// their printed name (or "???Unknown???") in *name when given.
bool isValidVerb(uint8_t code, const char** name);
// True when a NUL stands among the first count characters; *position the
// first one.
bool checkField(const qsChar* text, uint32_t count, uint32_t* position);
bool checkFieldBytes(const uint8_t* bytes, uint32_t count, uint32_t* position);
// True for wire actions 0 to 23, with the action's name in *name.
bool isValidEventType(const char** name, uint32_t action);
// The whole answer; its length field must already be within the bytes
// that verb holds (jnlRead checks that before reading the body).
bool validateResponseVerb(const uint8_t* verb);

// A name of an answer (QueryObjResp from offset 33, QueryIncNeededResp
// from 9), read within the verb's length; a trailing odd byte is ignored.
std::u16string jnlAnswerName(const uint8_t* verb, uint32_t nameAt);
