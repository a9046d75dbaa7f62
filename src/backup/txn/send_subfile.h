// The subfile branch of an object's insert: whether a file goes as a
// delta against the base the subfile cache holds for it, goes whole and
// becomes the new base, or goes whole as it is (the cache's decision,
// cache/subfile/subfile_cache.h), and what the consumer tells the cache
// once the object's transaction is over.
//
// A delta is written into the cache directory and read in place of the
// file (the file spec's substitute data file); the caller removes it once
// the data went (sdSubfileFinish). Runs on the consumer's thread.
#pragma once

#include <cstdint>
#include <string>

struct txnConCtx;
struct TBTxn;

// Item subfile states (TBTxn::subfileState).
enum : int32_t {
  SD_SUBFILE_NONE = 0,
  SD_SUBFILE_DELTA = 1,  // sent as a delta against the entry at subfileKey
  SD_SUBFILE_BASE = 2,   // sent whole and cached at subfileKey
};

// What the branch decided for the insert.
struct sdSubfilePlan {
  uint8_t objType = 0;          // OBJ_TYPE_FILE, or OBJ_TYPE_DELTA
  uint8_t token[32] = {};       // the base's hash for a base or a delta
  bool hasToken = false;
  std::string deltaPath;        // the delta file (Linux path) to remove afterwards
};

// Decides for a file item (its object type is OBJ_TYPE_FILE otherwise).
// Subfile backup applies when the SUBFILEBACKUP option is yes, the
// context has the subfile object and the session leaves the choice to
// the client; an item sent three times or more goes whole. 0, or
// RC_DELTA_FAILED (642) when the delta cannot be made, RC_DELTA_CACHE_UPDATE
// (643) when the cache cannot record it, or the raw copy's code of an
// encrypted file; the item then fails.
int sdSubfilePrepare(txnConCtx* ctx, TBTxn* item, sdSubfilePlan* plan);
// After the object's data: the delta file removed (unless the test
// setting SAVEDELTAFILE is on) and the file spec reads the file again.
void sdSubfileFinish(TBTxn* item, sdSubfilePlan* plan);

// The end of the object's transaction for the cache entry of an item with
// a subfile state: committed (dirty cleared), aborted by the client (a
// delta's entry clean again) or by the server (likewise, its ratio reset
// so that the next try may send a delta again), each then no longer in
// use. The server's refusal of the token (reason 44) marks the entry
// dirty instead, so that the file goes whole and is cached anew.
enum : int {
  SD_TXN_COMMITTED = 1,
  SD_TXN_CLIENT_ABORT = 2,
  SD_TXN_SERVER_ABORT = 3,
  SD_TXN_BAD_TOKEN = 4,
};
void sdSubfileTxnEnded(txnConCtx* ctx, TBTxn* item, int how);
