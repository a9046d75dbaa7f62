// Windows command lines: joining an argument vector into one line and
// splitting a line back into arguments, by the rules of the Windows C
// run-time, so that a line built here reaches a Windows-style program as
// the arguments it was built from.
//
// The texts are bytes (UTF-8 on this system); the rules only look at
// space, tab, double quote and backslash, which never occur inside a
// multibyte character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dirmount {

// Quotes one argument when it needs it: an empty argument, or one holding a
// space, a tab, a line end or a double quote, is put between double quotes,
// with a backslash before each quote of its own and every backslash doubled
// that comes before such a quote or before the closing one. Any other
// argument comes back as it is.
std::string quoteArgument(std::string_view arg);

// The arguments quoted and joined with single spaces.
std::string joinCommandLine(const std::vector<std::string>& args);

// Splits a command line into its arguments. The first one is the program
// name: double quotes only open and close a quoted part of it, and it ends
// at the first space or tab outside one. The others are separated by runs
// of spaces and tabs; inside them 2n backslashes before a double quote give
// n backslashes and the quote opens or closes a quoted part, 2n+1 give n
// backslashes and a literal quote, two double quotes inside a quoted part
// give one literal quote, and other backslashes are literal. An empty line
// has no arguments.
std::vector<std::string> splitCommandLine(std::string_view line);

}  // namespace dirmount
