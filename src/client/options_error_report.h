// What a user is told about an options file the client could not take: the
// file that cannot be read, or the file, line and option of a refused line.
#pragma once

#include <cstddef>

struct optErrObj;
struct optStruct;

// Issues the message for the failure `rc` that `err` records (console, and
// the error log once it is open) and copies its text into `out` (`size`
// bytes, terminated; nothing copied when size is 0):
//   406: message 1112 with the file;
//   a line with an option name that `opt` does not know: 1110 with the file,
//   the name and the line number;
//   a line whose value its option refused: 1111 with the file, the name,
//   the line number and the line;
//   anything else: 1113 with the code and the file.
// Names and lines are shown cut to a readable length with characters that
// cannot be shown replaced by '?'. Does nothing for a null err or rc 0.
void qsIssueOptionsError(const optErrObj* err, int rc, const optStruct* opt, char* out,
                         size_t size);
