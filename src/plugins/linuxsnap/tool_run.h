// Running the system's storage tools (btrfs, lvcreate, mount, ...) from the
// snapshot plug-in: by posix_spawn with an argument vector, never through a
// shell, so no name or option text can change what runs.
//
// Tools are looked for only in the system folders (/usr/sbin, /usr/bin,
// /sbin, /bin), never on the caller's PATH. A tool runs with standard input
// from /dev/null, its output and errors collected, no descriptor of the
// process but those three, and an environment of its own: the system folders
// as PATH and LC_ALL=C (its messages are read by this code).
//
// Thread-safe: nothing is shared between runs.
#pragma once

#include <string>
#include <vector>

namespace linuxsnap {

struct ToolRun {
  bool started = false;   // false: the program could not be started
  bool timedOut = false;  // killed after the time limit
  int exitStatus = -1;    // the exit status; -1 when it did not exit by itself
  std::string out;        // standard output (the first 1 MiB)
  std::string err;        // standard error (the first 64 KiB)
  bool ok() const { return started && !timedOut && exitStatus == 0; }
  // A line for an error text: the tool's last error line, else its status.
  std::string reason() const;
};

// The full name of an installed tool, or "" when none of the system folders
// has an executable of that name.
std::string findTool(const std::string& name);

// Runs argv[0] (a full name) with argv and waits for it, at most timeoutMs
// milliseconds; then the tool is killed.
ToolRun runTool(const std::vector<std::string>& argv, int timeoutMs);

// Splits a command text into its words for runTool: blanks separate words,
// double quotes hold a word with blanks (the quotes are dropped); nothing
// else is special. Empty text gives no words.
std::vector<std::string> splitCommand(const std::string& text);

}  // namespace linuxsnap
