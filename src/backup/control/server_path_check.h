// The front end's questions about a path: whether the server holds backup
// or archive objects under it (asked when access rules are edited), and
// the session's operation text.
//
// Thread-safety: the caller owns the session for the call.
#pragma once

#include <cstddef>

#include "common/string/qschar.h"

struct Sess;
struct fileSpec;
struct psFsTable;

// Object kinds asked about.
enum : int { BA_CHECK_ARCHIVE = 10, BA_CHECK_BACKUP = 11 };
// Answers of baCheckServerPath.
enum : int {
  BA_PATH_FOUND = 0,
  BA_PATH_FS_NOT_REGISTERED = 1,
  BA_PATH_NOTHING_FOUND = 2,
  BA_PATH_QUERY_FAILED = 3,
  BA_PATH_NAME_NOT_USABLE = 4,
};

// Whether the server holds objects of the kind (11 backup, 10 archive)
// under name. The match-all wildcard "*" is accepted without asking the
// server: *result becomes a new fileSpec of "\*" with file-space id
// 0. Any other name is parsed against the node's file spaces in table (a
// fileSpec already in *result is used as given, as an API session
// does) and queried in a server transaction of its own, active and
// inactive versions of the session's owner; a backup path without a
// low-level name that holds no object is found when the server holds
// images of its file space (baImageQueryExists; without the image plug-in
// or the server's image function, nothing found). *result (fmDeleteFileSpec
// it) is the fileSpec asked about. 0 found, 1 file space not registered,
// 2 nothing found, 3 query failed, 4 name not usable (also for a null
// session, name or result).
int baCheckServerPath(Sess* sess, int kind, fileSpec** result, psFsTable* table, const qsChar* name);

// Whether the image plug-in finds images of spec's file space (image made
// by the operation services' imageCreate): the image opened for the query
// of every version, queried, closed. 121 when it ended after one image or
// more, 2 when it found none, 3 when the query failed, or the code of the
// image's open or of the query's start.
int baImageQueryExists(void* image, fileSpec* spec);

// Copies the session's owner text into buffer (chars characters with the
// terminator, cut to fit), or an empty text without a session.
void baGetSessionText(Sess* sess, qsChar* buffer, size_t chars);
