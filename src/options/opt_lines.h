// Options files as lists of lines: read a whole file, walk it, comment out
// or add lines and write it back, so a change leaves the other lines as they
// were (comments, blank lines and line ends included). Lists are owned by
// the caller; nothing here is thread-safe on one list.
#pragma once

#include <cstddef>
#include <cstdio>

#include "common/string/qschar.h"
#include "options/opt_file.h"

// A wide line: text (tracked copy) and the character removed from its end
// (newline or carriage return, 0 when none). A byte-order mark is a line
// of its own with terminator 0.
struct optLineNodeW {
  optLineNodeW* next;
  qsChar* text;
  qsChar terminator;
};

// Reads every line of an open multibyte file into a new list (the old one
// is freed first); cursor at the head. 1, or 0 for a null file or when
// memory fails (list freed, outputs cleared). The file stays open.
int optReadLines(FILE* file, optLineNode** head, optLineNode** tail,
                 optLineNode** cursor);
// The same for a UTF-16 little-endian file; *count receives the nodes.
int optReadLinesW(FILE* file, optLineNodeW** head, optLineNodeW** tail,
                  optLineNodeW** cursor, int* count);
// Writes every line (text, then its terminator when not 0), flushes and
// closes the file. 1, or 0 for a null file.
int setFile(FILE* file, const optLineNode* head);
int setFileW(FILE* file, const optLineNodeW* head);
// Replaces the file of a client name by the list at once: through a
// temporary file in the same directory and a rename, keeping the file's
// mode. 0 or the host's error number (3 for a name that maps nowhere).
int optWriteLinesToFile(const qsChar* name, const optLineNode* head);
int optWriteLinesToFileW(const qsChar* name, const optLineNodeW* head);

// The cursor's text, advancing the cursor; null at the end.
const char* optNextLine(optLineNode** head, optLineNode** cursor);
// The node's text becomes "*" and the old text; the new text, or null when
// memory fails (the node unchanged).
char* optCommentOutLine(optLineNode** node);
// One node with a tracked copy of text and a newline terminator; null when
// memory fails.
optLineNode* newElement(const char* text);
optLineNodeW* newElementW(const qsChar* text);
void optFreeLines(optLineNode* head);
void optFreeLinesW(optLineNodeW* head);
void optClearLines(optLineNode** head, optLineNode** tail, optLineNode** cursor,
                   int* count);
void optClearLinesW(optLineNodeW** head, optLineNodeW** tail,
                    optLineNodeW** cursor, int* count);
// Sorts the texts ignoring case and drops each entry equal (ignoring case)
// to the one after it; fewer than two entries are left alone.
void optSortUnique(optLineNode** head);
// Creates the directory of a path (the part behind the last backslash cut
// when cutLastPart or when the path ends with one). 0, or -1 when the path
// is empty, has no backslash or the directory cannot be made.
int optMakePathDir(const qsChar* path, int cutLastPart);
