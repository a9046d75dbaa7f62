// Runs a command line the way a user types it (through sh -c) and collects
// what it prints: tests of the programs as a user runs them.
#pragma once

#include <string>

namespace qeltest {

struct ShellRun {
  int exitStatus = -1;  // -1 when it could not run or did not exit
  std::string out;      // standard output (and what the command sends there)
  bool has(const std::string& text) const { return out.find(text) != std::string::npos; }
};

// Runs `command`, reads its standard output to the end and waits for it.
ShellRun runShell(const std::string& command);

}  // namespace qeltest
