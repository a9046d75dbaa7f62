// A viewer program fed through a pipe: the separate console window that
// shows trace output. The viewer reads what arrives on its standard input.
//
// The write end is a stream socket, so a viewer that went away makes the
// writes fail instead of raising SIGPIPE. Not thread-safe: callers
// serialise (the trace does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// Starts program (an absolute path, never searched for) with its standard
// input on a new pipe, and stores the write end in *fd (close-on-exec) and
// the child in *pid. 0, kErrFileNotFound (2) for a relative or missing
// program, or the system error.
uint32_t startViewer(const std::string& program, int* fd, int* pid);

// Writes all bytes to the viewer. 0, or the system error (kErrBrokenPipe
// when the viewer has gone).
uint32_t writeViewer(int fd, const void* data, size_t size);

// Closes the write end; the viewer ends at end of input and is reaped in
// the background.
void closeViewer(int fd, int pid);

}  // namespace host
