/*
 * Keeps a request's error count and return code in the record attached to its transaction list.
 * The record is looked up and checked first, then read or changed under its mutex.
 */
#include "backup/walk/request_rc.h"

#include "backup/txn/txn_list.h"
#include "platform/pk_thread.h"

namespace {

FuncSpecInfo* record(txnList* list) {
  FuncSpecInfo* f = list != nullptr ? tlGetFuncSpecInfo(list) : nullptr;
  // A wrong magic counts as no record, so its mutex is not touched.
  return f != nullptr && f->magic == FSI_MAGIC ? f : nullptr;
}

}  // namespace

void tlCountError(txnList* list) {
  FuncSpecInfo* f = record(list);
  if (f == nullptr) return;
  pkAcquireMutex(f->mutex);
  ++f->errorCount;
  pkReleaseMutex(f->mutex);
}

void tlSetFuncSpecRC(txnList* list, int32_t rc) {
  FuncSpecInfo* f = record(list);
  if (f == nullptr) return;
  pkAcquireMutex(f->mutex);
  f->result = rc;
  // A count of 0 becomes 1; a count of 3 stays 3.
  if (f->errorCount == 0) f->errorCount = 1;
  pkReleaseMutex(f->mutex);
}

int32_t tlGetFuncSpecRC(txnList* list) {
  FuncSpecInfo* f = record(list);
  if (f == nullptr) return 0;
  pkAcquireMutex(f->mutex);
  const int32_t rc = f->result;
  pkReleaseMutex(f->mutex);
  return rc;
}
