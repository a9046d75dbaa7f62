// Console key polling for the console helpers.
#pragma once

#include <cstddef>
#include <string>

namespace host {

// True when a key is waiting on standard input (a terminal); the key is
// then read without echo into *key. False when none waits or standard input
// is no terminal.
bool consoleKeyWaiting(char* key);

// Reads one line from standard input into *line (without its line end).
// On a terminal the typed characters are not echoed (a password), and a
// line end is written to standard output after the read. False at the end
// of the input.
bool consoleReadSecretLine(std::string* line);
// The same into the caller's buffer (size bytes, at least one), so that no
// copy of a secret is made elsewhere: the line's first size - 1 bytes and
// a terminator; *length is the whole line's length (above size - 1: the
// rest was read and dropped).
bool consoleReadSecretLine(char* buffer, size_t size, size_t* length);

// Reads one line from standard input into *line (without its line end),
// echoed as typed on a terminal. It reads no further than the line end, so
// that a later read of either kind goes on where this one stopped. False at
// the end of the input.
bool consoleReadLine(std::string* line);

}  // namespace host
