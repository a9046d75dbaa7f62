// The end of each sent (or given-up) txnSpec and, after the last of its
// request, the end of the request. All txnSpecs of one request share its
// FuncSpecInfo (txn_list.h): the post-processing counts the outstanding
// ones down under the record's mutex and keeps the request's first
// failure; the one call that finds the count at 0 with the last flag set
// completes the request (outside the mutex) and frees the record, exactly
// once, whichever consumer thread it runs on.
#pragma once

#include <cstdint>

class DccBackupController;
struct fileSpec;
struct txnConCtx;
struct txnSpec;

// Callback code of a request's end, and its record.
constexpr int BA_CB_FS_DONE = 83;
enum : int32_t { BA_FS_DONE_EVENT = 8, BA_FS_DONE_STOPPED = 32 };
struct baFsDoneRecord {
  int32_t one;            // 1
  int32_t zero;
  int32_t subEvent;       // BA_FS_DONE_EVENT, or BA_FS_DONE_STOPPED when the operation stops
  int32_t argument;       // 0
  int32_t firstNumber;
  int32_t journalNames;   // 1 when the texts follow
  const void* texts[2];
  int32_t rc;             // the request's result
  fileSpec* fileSpace;
  int32_t errorCount;
  int32_t finalValue;
};

// ctx: the consumer's (null: no session work, no report); controller may
// be null. Frees the txnSpec's items and pool. Always 0; a txnSpec without
// a valid record is logged and nothing of the record is touched.
int tlPostProcessTxnSpec(txnConCtx* ctx, txnSpec* spec, int rc, DccBackupController* controller);
