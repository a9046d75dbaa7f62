/*
 * Repeats the read until it yields data, the end of the stream or a lasting error.
 */
#include "host/standard_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "host/win_error.h"

namespace host {

uint32_t readStandardInput(void* buffer, uint32_t size, uint32_t* got) {
  *got = 0;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buffer, size);
    if (n >= 0) {
      *got = static_cast<uint32_t>(n);
      return kErrSuccess;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      struct pollfd p = {STDIN_FILENO, POLLIN, 0};
      // A hang-up also ends this wait, and the next read then reports the end.
      if (poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return win32FromLastErrno();
  }
}

}  // namespace host
