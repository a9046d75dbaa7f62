// Reading and building the verbs of the trace-control pipes (layout in
// trace_listener_format.h). The readers take bytes from another process:
// every length and offset is checked against what was received, and a
// verb's total length against the header and the 1 MB limit before any of
// its body is read. Nothing here has a side effect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/trace/trace_listener_format.h"

// Results of the readers.
enum : int {
  TL_OK = 0,
  TL_BAD_HEADER = 1,   // magic or verb type wrong: the code is still given
  TL_BAD_LENGTH = 2,   // total below the header or above TL_MAX_VERB
  TL_BAD_FIELD = 3,    // a text field outside the verb, or a verb too short
};

struct tlHeader {
  uint16_t headerLen = 0;
  uint8_t type = 0;
  uint8_t magic = 0;
  uint32_t code = 0;
  uint32_t total = 0;
};

// Reads the 12 header bytes. TL_OK; TL_BAD_HEADER (type not 8 or magic not
// 0xA5; *h filled); TL_BAD_LENGTH (total < 12 or > TL_MAX_VERB).
int tlReadHeader(const uint8_t* bytes, size_t size, tlHeader* h);

struct tlSignOn {
  uint16_t verbVersion = 0;
  uint8_t charSet = 0;
  uint8_t dateTime[7] = {};
  std::string requesterType;
  uint16_t ver = 0, rel = 0, lev = 0, subLev = 0;
  uint8_t funcMap[16] = {};
};
// A whole ClientTraceSignOn of size bytes. TL_OK or TL_BAD_FIELD (shorter
// than its fixed part). The requester type is the zero-terminated text at
// the start of the variable area, cut at the verb's end.
int tlReadSignOn(const uint8_t* verb, size_t size, tlSignOn* out);

// The strings of an ENABLE or QUERY verb (their leading "-" kept): the
// text field at 14 addresses the variable area from 50. TL_OK (possibly
// none) or TL_BAD_FIELD (the field outside the verb, or a verb too short).
int tlReadFlagStrings(const uint8_t* verb, size_t size, std::vector<std::string>* out);

// The settings of one ENABLE command.
struct tfFlags {
  std::string traceFileName;
  std::string traceFlags;
  uint32_t traceMax = 0;
  uint32_t traceSegSize = 0;
  bool hasFile = false, hasFlags = false, hasMax = false, hasSegSize = false;
};

// The option a flag name stands for (names as the options layer's name
// table knows them; abbreviations allowed there).
enum : int { TL_NAME_OTHER = 0, TL_NAME_TRACEFILE, TL_NAME_TRACEFLAGS, TL_NAME_TRACEMAX,
             TL_NAME_TRACESEGSIZE };
using tlNameLookup = int (*)(const char* upperName);
// Without a lookup the four names match exactly.
int tlLookupExact(const char* upperName);

// Splits "-NAME=VALUE" (the dash skipped, split at the first "=" after the
// first character; no "=" or nothing behind it gives no value). 0, or 400
// for an empty string.
int getFlagAndValue(const std::string& text, std::string* name, std::string* value, bool* hasValue);

// Reads the strings of an ENABLE. 0 with *out; 400 with *failing the
// string refused (no strings: *failing empty).
int tlParseEnable(const std::vector<std::string>& strings, tlNameLookup lookup, tfFlags* out,
                  std::string* failing);

// The report mode of a QUERY: 'g' ALL (default), 'e' ON, 'f' OFF, 'b'
// BASIC; the last string counts. 0, or 400 with *failing.
int tlParseQueryMode(const std::vector<std::string>& strings, int* mode, std::string* failing);

// Commas outside double quotes become blanks.
void tlCommasToBlanks(std::string* text);

// Builders. The sign-on response: type text, message text, severity, the
// date bytes (qsDate wire form).
std::vector<uint8_t> tlBuildSignOnResp(uint8_t severity, const std::string& typeText,
                                       const std::string& message, const uint8_t date[7]);
// The command response: always TL_MAX_VERB bytes, zero-filled; the text is
// cut at TL_MAX_RESPONSE_TEXT.
std::vector<uint8_t> tlBuildCmdResp(uint8_t severity, const std::string& text);
std::vector<uint8_t> tlBuildShutdown();
// A controller's verbs (tests and tools).
std::vector<uint8_t> tlBuildSignOn(const std::string& requesterType);
std::vector<uint8_t> tlBuildCommand(uint32_t code, const std::vector<std::string>& strings);
// The response text of a ClientTraceCmdResp (bounded by its fields);
// TL_BAD_FIELD when they point outside.
int tlReadCmdResp(const uint8_t* verb, size_t size, uint8_t* severity, std::string* text);
int tlReadSignOnResp(const uint8_t* verb, size_t size, uint8_t* severity, std::string* type,
                     std::string* message);
