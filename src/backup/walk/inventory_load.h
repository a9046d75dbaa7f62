// The server's inventory of a file space as an incremental walk needs it:
// its active backup versions, directories first and then files, loaded
// either into the request's directory tree (the context's dirTree) or,
// with the disk-cache method, into the request's backup disk cache
// (baCache, one entry per object keyed by hl followed by ll). Also the
// decision whether the disk cache is used at all, its rebuild when a key
// outgrows it, and the expiry of the cache entries the walk never met.
//
// Tree entries: a directory is added under the path hl + ll with the
// server's attribute record; a file under its directory hl with its
// attribute record and the object id as value1 (high half) and value2
// (low half). Cache entries carry the attribute record and the same two
// halves, not inspected.
//
// Status callback codes (the context's callback): 67 every 100 answers
// (a DccTimerRecord of kind 18; any answer other than 140 stops the load
// with that answer once the server's remaining replies are read), 97 for
// each entry put into the cache, 99 when a load with the cache ends, 66
// for a failure reported against the request's file space, 68 for each
// cache entry expired.
//
// Threads: the request's producer thread only; a load holds the session's
// lock for the whole query.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct Attrib;
struct backupSpec;
struct baRequestCtx;

// Load kinds.
enum : int {
  BA_LOAD_FILES = 1,
  BA_LOAD_DIRS = 2,
};

// The disk cache's record size, and its key sizes: the one taken when no
// longest path is recorded for the file space (and after a rebuild), and
// the least one chosen from a recorded longest path.
constexpr uint16_t BA_CACHE_RECORD_SIZE = 265;
constexpr uint16_t BA_CACHE_DEFAULT_KEY_SIZE = 1280;
constexpr uint16_t BA_CACHE_MIN_KEY_SIZE = 128;

// Times the session is re-opened and the load tried again after the
// connection was lost during a load.
constexpr int BA_LOAD_REOPEN_TRIES = 4;

// One load of the kind for the request. The whole file space is asked for
// with one active-version query when the session has no owner, the request
// covers the entire file space and either the files are loaded whole
// (files-in-tree state 1), the disk cache is in use, or directories are
// loaded; otherwise the request's path is queried (and the request's
// files-in-tree state becomes 2). 0 (also when the server holds nothing);
// 102 when the tree cannot take an entry (the replies are read to their
// end first); a status answer other than 140; the cache's codes 700 to
// 702; a negative code when the connection was lost; another code of the
// transaction or the query.
int FillDirTree(baRequestCtx* ctx, int kind, backupSpec* request);

// FillDirTree as the walk calls it: a load that lost its connection is
// tried again after the session is re-opened, BA_LOAD_REOPEN_TRIES times
// at most, and not after the re-open or the user stopped (the re-open's
// progress goes to the callback as codes 72, 73, 80, 81, 82; its answer
// other than 140 ends the load with it); a re-open that gives up (500)
// returns the first load's code. A key longer than the cache's (702)
// rebuilds the cache once. With the cache in use, its failures 700 to 702
// are reported against the file space, counted, made the request's return
// code, the transaction list is thrown away and 140 returned.
int baLoadInventory(baRequestCtx* ctx, int kind, backupSpec* request);

// baLoadInventory of a directory's files in two halves, so that the server
// answers while the walk reads the directory: baAskFiles sends the one
// query of the request's path (as FillDirTree makes it for files) and
// keeps the session's lock; baTakeFiles takes the answers into the tree,
// gives the lock back, frees the query and answers as baLoadInventory (a
// lost connection tried again after a re-open, the whole load then).
// Null from baAskFiles when the load is no such query (the disk cache in
// use, the whole file space asked for at once, files-in-tree state other
// than 2): baLoadInventory then. Nothing but the directory's own reading
// may come between the two on the session's thread: the session is the
// query's until its answers are in.
struct baFilesQuery;
baFilesQuery* baAskFiles(baRequestCtx* ctx, backupSpec* request);
int baTakeFiles(baFilesQuery* query);

// Replaces the request's disk cache by an empty one of key size
// BA_CACHE_DEFAULT_KEY_SIZE (702 reported against the file space first),
// re-checks the session and loads the directories again and, with
// loadFiles, then the files. The last load's result; 102 when no cache can
// be made; the new cache's failure.
int baRebuildDiskCache(baRequestCtx* ctx, backupSpec* request, int loadFiles);

// Runs for a request that asks for the disk-cache method: a request that
// is not an incremental of an entire file space, or a session signed on
// with an owner name (703 reported against the file space), goes on
// without the cache (its disk-cache flag cleared); otherwise the cache is
// made with the key size of the recorded longest path and opened at the
// request's disk-cache location, and the request's cache state becomes 1.
// 0 when the request goes on (with or without the cache); 140 when the
// cache could not be made or opened (reported against the file space,
// counted and made the request's return code).
int BaInitDiskCache(baRequestCtx* ctx, backupSpec* request);

// The key size of a cache for a file space whose recorded longest paths
// are these (0: none recorded): the larger plus one, at least
// BA_CACHE_MIN_KEY_SIZE, or BA_CACHE_DEFAULT_KEY_SIZE when neither is
// recorded; a DBKEYSIZE test setting overrides it.
uint16_t baDiskCacheKeySize(uint32_t serverLongestPath, uint32_t statsLongestPath);

// The callback of the query for uninspected cache entries. walkData is the
// baCacheQueryData record baExpireUninspected builds. Expires the entry's
// object (its key split at the last delimiter into hl and ll of a copy of
// the request's file spec) unless the request is files-only and the entry
// a directory, or directories-only and not a directory; reports it as
// examined (68). 0 goes on; the list's failure or the status answer ends
// the query.
int baExpireCacheEntry(const qsChar* key, const uint8_t* entry, void* walkData);
// Expires every entry of the request's cache that the walk did not
// inspect, in key order, and reports the end of the query (100). 0, the
// first failure of an expiry, or the cache's code.
int baExpireUninspected(baRequestCtx* ctx, backupSpec* request);

// The attribute image a cache entry keeps of the server's record: the
// stored form with the class and copy-group numbers and the backup date
// (ba_cache_format.h). image holds bafmt::kAttribSize bytes.
void baCacheEntryImage(const Attrib& attrib, uint8_t* image);
// A cache entry's attribute record (with the class record of its number
// from the session's policy set) and object id halves; each output may be
// null.
void baCacheEntryAttrib(baRequestCtx* ctx, const uint8_t* entry, Attrib* attrib, uint32_t* idHi,
                        uint32_t* idLo);

// Reports rc against the request's file space (code 66 with the file
// space's spec and default attributes) and, with count, counts it as a
// failure of the request.
void baReportFsFailure(baRequestCtx* ctx, backupSpec* request, int rc, bool count);

// Closes the request's disk cache and frees it (the database file is kept
// under the PRESERVECACHEDB test setting, else deleted) and clears the
// request's cache state. Nothing without a cache.
void baDestroyDiskCache(backupSpec* request);
