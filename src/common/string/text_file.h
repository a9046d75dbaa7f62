// Reading the lines of options and list files, multibyte or UTF-16 in
// either byte order.
#pragma once

#include <cstddef>
#include <cstdio>

#include "common/string/qschar.h"

// Opens path in binary form and reads two bytes: FF FE gives *unicode 1 and
// *swap 0, FE FF *unicode 1 and *swap 1, the file positioned behind the
// mark. Otherwise the file is reopened with mode as given and *unicode and
// *swap are 0. Null when it cannot be opened.
FILE* qsOpenTextFile(const char* path, const char* mode, int* unicode,
                     int* swap);

// Reads the next line that is neither empty nor a comment ("*" after
// leading white space) into buf (bufBytes bytes; UTF-16 units for a unicode
// file, bytes otherwise), counting every line read in *lineCount. Leading
// white space is removed; the new line (and a carriage return) is not
// kept. A line longer than the buffer is cut. Returns buf, or null at the
// end of the file.
void* qsReadTextLine(void* buf, size_t bufBytes, FILE* file, int* lineCount,
                     int unicode, int swap);
