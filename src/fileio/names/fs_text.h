// Small text helpers the file-space name modules share: case, the forms of
// a name, copying into callers' fixed buffers, the computer and node names
// and the failure message of the file layer. Internal to the file layer.
#pragma once

#include <cstddef>
#include <string>

#include "common/string/qschar.h"

namespace fsText {

std::u16string lower(std::u16string s);
std::u16string upper(std::u16string s);
bool equalNoCase(const std::u16string& a, const std::u16string& b);
bool startsWithNoCase(const std::u16string& s, const std::u16string& prefix);

// "X:..." with a letter first.
bool isDrivePath(const std::u16string& path);
// "\\server..." (not the "\\?\" or "\\.\" forms).
bool isUncPath(const std::u16string& path);
// A letter followed by '$' ("c$").
bool isDriveShare(const std::u16string& share);

// Copies text into out (chars characters with the terminator), cut to fit.
void copyOut(qsChar* out, size_t chars, const std::u16string& text);
std::u16string of(const qsChar* s);  // null: empty

// This computer's name, lower case.
std::u16string computer();
// The ASNODENAME option, "" when unset (or no option block).
std::u16string asNodeName();
// An option text of the global block ("" without one): COMPUTERNAME, NODENAME.
std::u16string optionComputerName();
std::u16string optionNodeName();
bool optionUseUncNames();
bool optionAsrMode();
// The client type of the global block; false without one.
bool clientType(int* type);

// Message 5250 (function, text, rc, source file, line) to the error log and
// the trace.
void logFailure(const char* function, const std::string& text, int rc, const char* file,
                int line);

}  // namespace fsText

#define FS_LOG_FAILURE(function, text, rc) \
  fsText::logFailure((function), (text), (rc), __FILE__, __LINE__)
