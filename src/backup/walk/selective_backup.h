// The drivers of the requests that do not compare against the server's
// inventory: the selective backup and the archive (every object the
// request's name selects is sent), the incremental by date (the objects
// written since the file space's last incremental) and the incremental by
// image date. They reuse the incremental walk's directory read, merge and
// comparison (incr_walk.h, compare.h); the selective walk below is their
// own.
//
// Thread-safety: the producer thread of the request context only.
#pragma once

#include <cstdint>

#include "common/nls/dates.h"

struct backupSpec;
struct baRequestCtx;

// Server functions the drivers test.
enum : int {
  BA_FUNC_TEXT_UTF8 = 19,   // the server keeps descriptions in UTF-8
  BA_FUNC_V2ARCHIVE = 18,   // the server takes archives of files only
};

// The archive description of the request, when it has one: 924 when it
// holds a wildcard, 986 when the server keeps text in UTF-8 and its UTF-8
// form is too long; else 0. Nothing is read or sent before this check.
int baCheckArchDescription(baRequestCtx* ctx, const backupSpec* request);

// The incremental by date (request type 1) of the request's path: the
// objects written after lastIncrDate are sent, the server is not asked
// what it holds. 0 (also after a failure reported against the file space),
// 140 when the request ended after reporting itself, or the code that
// stops the operation.
int baIncrByDate(baRequestCtx* ctx, backupSpec* request, const qsDate* lastIncrDate);

// Selective backup (types 2, 31, 33), archive (4) and the selective run of
// a snapshot-difference request (44, whose caller begins and ends the
// transaction list). Results as baIncrByDate; 924 or 986 for an archive
// description refused.
int baSelective(baRequestCtx* ctx, backupSpec* request);

// One directory of a selective walk and, with isSubdirsIncluded, its
// subdirectories: every object the request selects goes on the list. 0 or
// the first error.
int PrivSelBack(baRequestCtx* ctx, backupSpec* request);

// The incremental by image date (type 10), by the dates the server holds
// for the file space now: 934 when it has a last-incremental date; with an
// image date the request becomes an incremental by that date (type 1; its
// end moves the image date on); without one, an image backup of the whole
// volume (type 3), after the file-level snapshot of the request, if it has
// one, has ended and the file space names the volume again. Results as
// baIncrByDate and baImgSelective.
int baIncrByImageDate(baRequestCtx* ctx, backupSpec* request);
