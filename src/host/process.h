// Running programs and making private temporary files.
//
// Programs start with posix_spawn and an argument vector; the shell is
// used only by runShell and startShell, whose very job is to run a user's
// command line. All functions are thread-safe and answer 0 or a Win32
// error number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Runs argv (argv[0] searched in PATH when it holds no "/"), waits for it
// and stores its exit status (128 + the signal for a killed program). When
// errText is not null the program's standard error is captured into it
// (through a private temporary file); otherwise it is inherited.
uint32_t runProcess(const std::vector<std::string>& argv, int* exitStatus, std::string* errText);

// Runs argv (as runProcess) with its standard output and standard error
// appended to the file logPath, which is opened (created with mode 0600
// when missing) by this process and never through a shell, so no part of
// argv is ever read as redirection. 0 with the exit status, or the error
// of the open or the start.
uint32_t runProcessToLog(const std::vector<std::string>& argv, const std::string& logPath,
                         int* exitStatus);

// The full name of one of the system's own tools (mount, mount.cifs, ...):
// the first executable of that name in the system's folders /usr/sbin,
// /usr/bin, /sbin and /bin, looked for once per name and never on the
// caller's PATH, so that a program of that name elsewhere is never run in
// its place; "" when none has it.
std::string systemToolPath(const std::string& name);

// Runs a command line through /bin/sh -c, as runProcess.
uint32_t runShell(const std::string& commandLine, int* exitStatus, std::string* errText);

// Starts a command line through /bin/sh -c without waiting; the child is
// reaped in the background.
uint32_t startShell(const std::string& commandLine);

// Starts argv (as runProcess) without waiting; the child is reaped in the
// background.
uint32_t startProcess(const std::vector<std::string>& argv);

// The process's private temporary directory (hostRoot()/tmp, mode 0700),
// created when missing.
uint32_t privateTempDir(std::string* dir);

// Creates a new, empty file (mode 0600) in the private temporary directory
// from prefix + a unique suffix (mkstemp). *fd is open for reading and
// writing; the caller closes and removes it.
uint32_t makeTempFile(const std::string& prefix, std::string* path, int* fd);

}  // namespace host
