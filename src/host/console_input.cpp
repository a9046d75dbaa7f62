// Console key polling: poll(2) on standard input with echo and line
// buffering switched off for the read.

#include "host/console_input.h"

#include <poll.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

namespace host {

bool consoleKeyWaiting(char* key) {
  if (!isatty(STDIN_FILENO)) return false;
  termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return false;
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  pollfd p{STDIN_FILENO, POLLIN, 0};
  bool got = false;
  if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
    char c;
    if (read(STDIN_FILENO, &c, 1) == 1) {
      *key = c;
      got = true;
    }
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return got;
}

namespace {

// The bytes up to the next line end, one read at a time.
bool readLine(std::string* line) {
  bool got = false;
  for (char c; read(STDIN_FILENO, &c, 1) == 1;) {
    got = true;
    if (c == '\n') break;
    line->push_back(c);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return got;
}

}  // namespace

bool consoleReadLine(std::string* line) {
  line->clear();
  return readLine(line);
}

namespace {

// Runs read with the terminal's echo off (when standard input is one).
template <class Read>
bool withoutEcho(Read&& read) {
  const bool terminal = isatty(STDIN_FILENO) != 0;
  termios saved{};
  const bool quiet = terminal && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quiet) {
    termios noEcho = saved;
    noEcho.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &noEcho);
  }
  const bool got = read();
  if (quiet) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    fputs("\n", stdout);
  }
  return got;
}

}  // namespace

bool consoleReadSecretLine(std::string* line) {
  line->clear();
  return withoutEcho([&] { return readLine(line); });
}

bool consoleReadSecretLine(char* buffer, size_t size, size_t* length) {
  size_t n = 0;
  const bool got = withoutEcho([&] {
    bool any = false;
    for (char c; read(STDIN_FILENO, &c, 1) == 1;) {
      any = true;
      if (c == '\n') break;
      if (n + 1 < size) buffer[n] = c;
      ++n;
      c = 0;
    }
    return any;
  });
  if (n > 0 && n < size && buffer[n - 1] == '\r') --n;
  if (size > 0) buffer[n < size ? n : size - 1] = 0;
  if (length != nullptr) *length = n;
  return got;
}

}  // namespace host
