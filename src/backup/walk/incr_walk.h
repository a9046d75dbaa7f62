// The incremental walk of one file space (request types 0 and 32, and the
// full scan a snapshot-difference request falls back to): the server's
// inventory is loaded into the request's directory tree (or the backup
// disk cache), the file-space root and the request's base directory are
// examined, and the local directories are walked depth first. Each
// directory's sorted local subdirectories and files are merged with the
// server's entries of that directory and each pair is decided by the
// comparison (compare.h); what the server holds below a directory that is
// gone locally is expired with it, and with the disk cache every entry no
// comparison inspected is expired at the end.
//
// Directories are read with the file layer's directory read (dir_read.h):
// both lists of a directory sorted by name, each entry bound to its
// include-exclude state and management class as it is read.
//
// Thread-safety: the producer thread of the request context only.
#pragma once

#include <cstdint>

#include "common/nls/dates.h"
#include "common/nls/msg_numbers.h"
#include "common/string/qschar.h"

struct Attrib;
struct backupSpec;
struct baRequestCtx;
struct fileSpec;
struct fioDirEntry;
struct Sess;

// Local-entry flags the merge reads (the directory read's entry flags).
enum : uint32_t {
  BA_LOCAL_NO_ATTRIBS = 0x1,   // excluded or without attributes to compare
  BA_LOCAL_UNREADABLE = 0x2,   // to be reported
};

// Comparison modes of ProcList.
enum : int {
  BA_MODE_INCREMENTAL = 0,
  BA_MODE_BY_DATE = 1,
  BA_MODE_GROUP = 32,
  BA_MODE_SELECTIVE = 2,       // any other value compares as selective
};

// The longest directory path (parent path plus the subdirectory's name)
// the walk enters, in characters.
constexpr int BA_WALK_MAX_PATH = 8192;
// baCheckSessionAlive pings on the call after this many.
constexpr int BA_ALIVE_EVERY = 500;
// Re-opens of a lost session baCheckSessionAlive tries before it gives up.
constexpr int BA_ALIVE_REOPEN_TRIES = 4;

// The incremental of the request's file space: 0 (also after a failure
// that was reported against the file space and counted), 140 when the
// request ended after reporting its failure, or the code that stops the
// operation. The request is marked processed (requestEndMark).
int baIncremental(baRequestCtx* ctx, backupSpec* request);

// One directory (the request's file spec: fs and hl; ll the file-name
// selection) and, with isSubdirsIncluded, everything below it. With a date
// the files are compared by date and the server is not consulted. 0 or the
// first error; 104 and 106 of the directory's own read end it with 0.
int PrivIncrFileSpace(baRequestCtx* ctx, backupSpec* request, const qsDate* lastIncrDate);

// The merge of one sorted local list (listing kind 1 subdirectories, 2
// files) with the server's entries of the request's directory, by
// comparison mode. 0, 701 for a disk-cache failure, a status answer other
// than 140, or the comparison's failure.
int ProcList(const qsDate* lastIncrDate, baRequestCtx* ctx, backupSpec* request, int listingKind,
             fioDirEntry* list, int mode);

// Filters of baFilterLocalList.
enum : int {
  BA_FILTER_DIRS = 1,   // keeps class-8 directories (type-word bit 0x40)
  BA_FILTER_FILES = 2,  // drops directories and objects bound as excluded
};
// Drops from *list the entries the filter refuses (an entry flagged
// BA_LOCAL_NO_ATTRIBS is kept), reporting each as examined (68) and
// running baCheckSessionAlive for each. 0, or the status answer other than
// 140 that ends the directory.
int baFilterLocalList(const qsChar* path, int filter, baRequestCtx* ctx, fioDirEntry** list,
                      const qsChar* fsName);

// Every BA_ALIVE_EVERY + 1-th call takes the session lock without waiting
// (a session another thread holds answers 0), pings the server and, while
// the ping says the link is down, re-opens the session and pings again:
// at most BA_ALIVE_REOPEN_TRIES re-opens, and none after the status
// callback answered 101 (stopped by the user). 0 when the session answers;
// the re-open's definite failure, the last ping's code, or 101. Every other
// call answers 0 at once.
int baCheckSessionAlive(baRequestCtx* ctx);

// The default attribute record of an object the walk names without
// reading it (an expiry in place, a report): a plain record of the
// fileSpec bound to the default class's backup copy group of the
// session's policy set (unbound without one).
void baDefaultAttrib(baRequestCtx* ctx, fileSpec* spec, Attrib* out);

// The pieces of the walk the other drivers share (selective, by date,
// file lists, snapshot differences).
//
// Reports the object named by ll (empty: the directory itself) in the
// request's directory with the code (66) and counts it as a failure. 0,
// or the status answer other than 140.
int baReportInDir(baRequestCtx* ctx, backupSpec* request, const qsChar* ll, int rc);
// The request's directory and each of its parents against the
// exclude-directory statements: true when one is excluded.
bool baRequestDirExcluded(baRequestCtx* ctx, backupSpec* request);
// The context's file-name pattern from the request's low-level name
// (upper-cased on a case-insensitive file space). 0 or 102.
int baSetRequestPattern(baRequestCtx* ctx, const backupSpec* request);
