// The GUI's command line: arguments "-KEYWORD[=value]", the keyword in any
// case. NOTRACE turns tracing off, OPTFILE is the core's, every other
// keyword is an option set from the command line; NOTRACE, PASSWORD and
// OPTFILE may be abbreviated to three letters.
//
// The value of a PASSWORD argument is overwritten with zero bytes where it
// stands in the process's arguments, and no secret option's value is ever
// traced.
#pragma once

#include <cstddef>

// The longest argument taken is one byte shorter.
constexpr size_t kGuiArgumentLimit = 8447;

// The core's command-line hook: the arguments after the program name in
// order. 0; -1 after message 1246 (an argument of kGuiArgumentLimit bytes
// or more) or 267 (no leading dash, or an option the options refuse) to
// standard error.
int qsGuiParseArgs(int argc, char** argv);

// Overwrites the values of the PASSWORD arguments of an argument vector
// with zero bytes (the arguments as the process was started with them).
void guiWipePasswordArguments(int argc, char** argv);

// Whether a keyword (without the dash, upper case) stands for name: at
// least three letters and a beginning of it.
bool guiKeywordIs(const char* keyword, const char* name);
