// Include-exclude statement processing: the handler of every include and
// exclude option, the INCLEXCL file reader and the names of statement
// sources.
//
// Statement syntax after the option name:  pattern [class] [option=value ...]
// Tokens are separated by blanks and may be quoted ("..." or '...'). The
// class token is read for includes only and is a class when it holds no "=".
//
// The option layer reaches these through the descriptor rows of the include
// and exclude options (handler mxIECallBack, options/opt_handlers.h) and of
// INCLEXCL (mxInclExclFileCallBack). Nothing here is thread-safe on one block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "options/opt_handlers.h"

struct ieListSet;

// Size of the raw statement text kept for display.
constexpr size_t IE_RAW_TEXT_BYTES = 16896;
// Longest pattern a statement may carry (bytes; characters in the wide form).
constexpr size_t IE_PATTERN_MAX = 8192;
// Longest line of an include-exclude file, in bytes.
constexpr size_t IE_FILE_LINE_BYTES = 21506;


// mxIECallBack (declared in options/opt_handlers.h): value is the statement
// after the option name (UTF-8), name the option name, descr its row (id,
// MODE_IE in minLow, FUNC_IE in maxLow), recordFlag 0 to check the statement
// without adding it, sourceByte the option-source bits. Returns 0; 400 bad
// statement; 402 unmatched quote; 102 memory; the list codes (109, 135, 148,
// 149, 411, 412).
//
// The same on a wide statement: no quote removal, no "=" test on the
// pattern, double quotes in the raw text, a class and a missing option=value
// on INCLUDE.FS accepted, pattern limit in characters.
int mxIECallBackW(optStruct* opt, const qsChar* value, const char* name, int line,
                  const optDescriptor* descr, int recordFlag, uint8_t sourceByte);

// mxInclExclFileCallBack (options/opt_handlers.h): reads the file named by
// value once per set; 109 without a name, 402 bad token, 400 when it cannot
// be opened (message 21302, 420 in the error record), or the first failing
// statement's code.
//
// Reads the include-exclude file at path, one statement a line, through
// optSetOptionByName with current source 8. Returns 0 or the first rc. The
// first failing line goes into the block's error record (when it has one)
// with this file's name and the line's number; a file that cannot be opened
// is named there with message 420, and 400 is returned.
int mxReadInclExclFile(optStruct* opt, const char* path);

// The name of statement source sourceIndex (0 the options file, 1 server,
// 2 system excludes, 3 generated, 4 + n include-exclude file n), written into
// the set's buffer and returned; "" when there is no such file.
const char* mxGetIESourceName(ieListSet* set, uint32_t sourceIndex);
// The same name for the option block's statements (0 names the block's own
// options file); null when the block has no such source, or no name for it.
const char* mxGetSourceName(optStruct* opt, uint32_t sourceIndex);
