// Console key polling for the console helpers.
#pragma once

namespace host {

// True when a key is waiting on standard input (a terminal); the key is
// then read without echo into *key. False when none waits or standard input
// is no terminal.
bool consoleKeyWaiting(char* key);

}  // namespace host
