// The processes and ports of a mounted directory-database snapshot: a free
// local port, the start of the mount program with pipes for its standard
// input and output, and who listens on a port.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace host::ads {

// Whether something accepts connections on 127.0.0.1:port (a connect
// answers). *err receives the socket's error number when no socket can be
// made (then false).
bool portAnswers(uint16_t port, int* err);

// Starts the program at the absolute path with argv (argv[0] the name it
// sees), its standard input the read end of a new pipe and its standard
// output and error the write end of another. *stdinWrite and *outputRead
// are the caller's ends (close-on-exec); withPipes false gives the child
// /dev/null instead and no ends. 0, 123 for a path that is not absolute, or
// the Win32 number of the failure.
uint32_t startMountProcess(const std::string& path, const std::vector<std::string>& argv, bool withPipes,
                           pid_t* pid, int* stdinWrite, int* outputRead);

// Whether the process still runs (it is reaped when it has ended).
bool processRunning(pid_t pid);
// Waits for the process to end and reaps it.
void waitProcess(pid_t pid);
// Ends the process (SIGKILL) and reaps it.
void terminateProcess(pid_t pid);
// Closes a descriptor the caller holds; -1 is ignored.
void closeHandle(int fd);

// The process that holds the socket listening on 127.0.0.1:port, or -1.
pid_t listenerOf(uint16_t port);
// Whether pid is ancestor or pid itself lies on pid's parent chain.
bool inProcessTree(pid_t pid, pid_t ancestor);

// The directory of the running program, with a trailing '/'.
std::string programDir();

}  // namespace host::ads
