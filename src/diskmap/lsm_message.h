// The local snapshot repository's failures: its exception and its message
// function. Every repository module reports through lsmIssueMessage.
#pragma once

#include <exception>
#include <string>

// Thrown by the repository's text layer when memory runs out while a record
// or a file is built; it carries the text of message 2053.
class CLsmException : public std::exception {
 public:
  explicit CLsmException(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Message numbers of the repository.
enum : int {
  LSM_MSG_NO_DIRECTORY = 2051,     // directory (wide); traced only
  LSM_MSG_NO_HDW_OBJECT = 2052,
  LSM_MSG_NO_MEMORY = 2053,        // source file, line
  LSM_MSG_FILE_OP = 2054,          // error number, its text
  LSM_MSG_LOCK_BUSY = 2055,
  LSM_MSG_LOCK_WAIT = 2056,        // number of one-second waits
  LSM_MSG_NOT_INITIALISED = 2057,
  LSM_MSG_SAVE_UNKNOWN = 2058,     // container id (wide)
  LSM_MSG_NO_FREE_MATCH = 2059,    // traced only
  LSM_MSG_NO_PAIR = 2060,          // target container id, source LUN id (wide)
  LSM_MSG_NO_STATE_MATCH = 2062,   // state name
  LSM_MSG_DIR_EXISTS = 2063,       // directory (wide)
  LSM_MSG_CREATING = 2064,         // directory (wide); traced only
  LSM_MSG_MKDIR_FAILED = 2065,     // directory (wide)
  LSM_MSG_VTD_UNREADABLE = 2066,   // file name (wide)
  LSM_MSG_VTD_EXCEPTION = 2067,    // exception text
  LSM_MSG_VTD_NO_TARGET = 2068,    // container id, file name (wide)
  LSM_MSG_STATE_UNREADABLE = 2069, // file name (wide); traced only
  LSM_MSG_STATE_NO_TOPIC = 2070,   // file name (wide)
  LSM_MSG_NO_RECORD = 2071,        // container id (wide)
  LSM_MSG_OP_FAILED = 2072,        // operation, text, number, source file, line
  LSM_MSG_OPEN_WRITE = 2073,       // file name (wide)
};

// Formats message msgNum with its inserts (as the message's conversions
// take them: %ls a const qsChar*, %s a const char*, %d an int) and writes it
// to the error log, or, for the traced-only numbers 2051, 2059, 2064 and
// 2069, to the trace under the LSM flag. A number the message repository
// lacks is reported as missing. Then "<text> (rc=<rc> <function>)" is traced
// under the SNAPSHOT flag. severity is carried, not acted on. Any thread.
void lsmIssueMessage(int severity, int rc, const char* function, int msgNum, ...);

// The text of message 2053 for a source file and line (the text of the
// exception thrown when memory runs out).
std::string lsmNoMemoryText(const char* file, int line);
