// Backups of the objects a file list names: one request whose file spec
// names a text file, each line of which names one object. The objects are
// backed up one by one, incrementally (request types 0, 1 and 32) or
// selectively (2, 4, 31 and 33); the objects of one run of lines on the same
// file space go on one transaction list, which is ended when the file space
// changes and at the end of the file.
//
// The file list: a line that is empty or whose first character past the
// blanks is '*' is a comment; any other line holds the object's name as its
// first token ("..." or '...' for names with blanks). A file that begins
// with a byte-order mark is read as UTF-16 (either order), any other as
// UTF-8 (a UTF-8 byte-order mark is skipped).
//
// Thread-safety: the producer thread of the request context only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/nls/dates.h"
#include "common/string/qschar.h"

struct backupSpec;
struct baRequestCtx;
struct fileSpec;

// The file-list marks of a file spec (in its engine word, kept by copies).
enum : int32_t {
  BA_FILELIST_NAMES_LIST = 1,  // the spec's full name is a file list
  BA_FILELIST_FROM_LIST = 2,   // the spec was parsed from a file list's line
};
void baSetFileListMark(fileSpec* spec, int32_t mark);
int32_t baFileListMark(const fileSpec* spec);
// True when the request's file spec names a file list.
bool baIsFileListRequest(const backupSpec* request);

// The longest name a line may give, in characters.
constexpr int BA_FILELIST_MAX_NAME = 8447;

// The names a file list gives, one for each line that is not a comment, in
// the list's order (quotes taken off, names too long kept as they are).
// False when the list cannot be read.
bool baReadFileListNames(const qsChar* listName, std::vector<std::u16string>* names);

// The incremental (lastIncrDate null) or incremental by date of every
// object the request's file list names. 104 (recorded as the request's
// return code) when the list cannot be opened; 0 when the run went through
// (lines that could not be processed are reported with 104, 119, 128 and
// counted); 140 after an exclusion ended it; else the code that stopped it.
int baFileListIncremental(baRequestCtx* ctx, backupSpec* request, const qsDate* lastIncrDate);
// The selective backup or archive of every object the file list names;
// results as baFileListIncremental, and 924 or 986 for an archive
// description refused (before the list is opened).
int baFileListSelective(baRequestCtx* ctx, backupSpec* request);

// The object's access check: 0 when it exists and can be read, else the
// file layer's code.
int baCheckAccess(fileSpec* spec);
