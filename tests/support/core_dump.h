// Core files of a program a test makes crash: where the kernel writes them
// (the core pattern when it names a file in the crashing program's working
// directory), or, where the pattern hands cores to another program, a core
// taken by gcore (gdb) from the live process; and searching one for texts.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qeltest {

// "" when the kernel writes a crashing program's core into its working
// directory (the core pattern is a plain file name); else why it does not.
std::string corePatternUnusable();

// The core file the kernel left in dir (a regular file holding an ELF core
// image), or "".
std::string findCoreIn(const std::string& dir);

// Whether gcore can be run here; "" when it can, else why not (not for a
// sanitized program, whose reserved memory gdb would write whole).
std::string gcoreUnavailable();
// Writes a core of the live process pid into dir with gcore: its path, or
// "" (with the tool's output in *why).
std::string takeGcore(pid_t pid, const std::string& dir, std::string* why);

// The texts of needles that the file holds anywhere (read in pieces, so
// that a core of any size can be searched).
std::vector<std::string> textsIn(const std::string& path, const std::vector<std::string>& needles);

// A text as UTF-16LE bytes (ASCII texts only).
std::string utf16le(const std::string& ascii);

// While it lives, programs this process starts may write cores of any
// size (RLIMIT_CORE raised as far as the hard limit allows).
class UnlimitedCores {
 public:
  UnlimitedCores();
  ~UnlimitedCores();
  UnlimitedCores(const UnlimitedCores&) = delete;
  UnlimitedCores& operator=(const UnlimitedCores&) = delete;

 private:
  struct rlimit saved_ {};
};

}  // namespace qeltest
