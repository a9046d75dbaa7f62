// The message repository compiler: reads the readable message source and
// writes the binary repository laid out in common/nls/msg_repository_format.h.
//
// Source syntax, one message per line:
//   NUMBER SEVERITY [options] TEXT
// SEVERITY is a letter of "ZTRKIWESL" (severity 0-8) or a number 0-15.
// TEXT takes the escapes \n \t \\ and inserts written as printf conversions:
//   %s multibyte string, %ls wide string, %c / %lc character,
//   %d %i (type 1) and %u %x %X %o (type 2) 32-bit integers, %f %e %g double,
//   with flags, width and precision ("*" takes an extra integer argument),
//   "%N$..." when the insert is the caller's N-th argument, "%%" a percent.
// Options: [raw] stores TEXT as a printf format applied as it stands (no
// inserts parsed; %n and %ls are refused); [resp=TEXT] a response string of
// up to 7 characters. Any other text in brackets starts TEXT.
// A line starting with "+" continues the previous message's text; "#" starts
// a comment line. A line "@control KEY=VALUE ..." sets the control record:
// dateformat, timeformat, numberformat (codes), prefix (3 letters), text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace msgc {

struct Message {
  unsigned number = 0;
  unsigned severity = 0;
  std::string response;
  std::string body;  // encoded body (kind byte first)
  int line = 0;      // source line, for errors
};

struct Repository {
  uint8_t dateFormat = 1;
  uint8_t timeFormat = 1;
  uint8_t numberFormat = 1;
  std::string prefix = "ZUB";
  std::string text = "Message repository";
  std::vector<Message> messages;
};

// Encodes the text of one message (after the options) into a body.
// False with *error set when the text is not valid.
bool EncodeBody(const std::string& text, bool raw, std::string* body, std::string* error);

// Parses a whole source. False with *error ("line N: ...") on the first fault.
bool ParseSource(const std::string& source, Repository* repo, std::string* error);

// Lays out the repository file. False with *error when it does not fit
// (record numbers are 16-bit).
bool WriteRepository(const Repository& repo, std::string* bytes, std::string* error);

// ParseSource then WriteRepository.
bool CompileSource(const std::string& source, std::string* bytes, std::string* error);

}  // namespace msgc
