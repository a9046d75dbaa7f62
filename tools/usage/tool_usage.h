// The usage text of a developer tool: on --help it goes to standard output
// and the tool ends with 0; on arguments it cannot take, to standard error
// with 2.
#pragma once

#include <cstdio>
#include <cstring>

// Whether the command line asks for the usage (any argument "--help").
inline bool toolHelpAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0) return true;
  return false;
}

// Prints `usage` and answers the tool's exit code: 0 when asked for, else 2.
inline int toolUsage(const char* usage, bool asked) {
  std::fputs(usage, asked ? stdout : stderr);
  return asked ? 0 : 2;
}
