// A backup transaction over the transaction, insert and Data verbs.
#include "session/backup_txn.h"

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_txn.h"
#include "trace/verb_codes.h"

int BackupTxn::begin() {
  if (open_ || sess_ == nullptr) return RC_UNEXPECTED_VERB;
  const int rc = cuBeginTxn(sess_);
  if (rc != RC_OK) return rc;
  open_ = true;
  broken_ = false;
  dataBytes_ = 0;
  return RC_OK;
}

int BackupTxn::insert(const BackupObject& o, BackupDataReader* data) {
  if (!open_ || broken_) return RC_UNEXPECTED_VERB;
  int rc = cuBackIns(sess_, &o.names, o.objType, o.mgmtClass, o.copyGroup, o.owner, o.objInfo,
                     o.objInfoLength, o.sizeEstimate, 0, nullptr, nullptr, 0, nullptr, 0);
  if (rc != RC_OK) {
    broken_ = true;
    return rc;
  }
  if (data == nullptr) return RC_OK;
  int emptyReads = 0;
  for (;;) {
    uint8_t* v = sessGetBuffer(sess_);
    if (v == nullptr) {
      broken_ = true;
      return RC_COMM_GONE;
    }
    uint32_t got = 0;
    rc = data->read(v + VERB_BASIC_HEADER_LEN, BACKUP_TXN_DATA_MAX, &got);
    if (rc == RC_FINISHED) return RC_OK;
    if (rc != RC_OK) {
      TRACE(TR_VERBINFO, "BackupTxn::insert: the object's data failed, rc=%d\n", rc);
      return rc;
    }
    if (got == 0) {
      if (++emptyReads < BACKUP_TXN_MAX_EMPTY_READS) continue;
      TRACE(TR_VERBINFO, "BackupTxn::insert: the object's data stopped coming\n");
      return RC_READ_FAILED;
    }
    emptyReads = 0;
    if (got > BACKUP_TXN_DATA_MAX) {
      broken_ = true;
      return RC_INVALID_PARM;
    }
    verbPutHeader(v, VB_Data, VERB_BASIC_HEADER_LEN + got);
    rc = sessSendVerb(sess_, v);
    if (rc != RC_OK) {
      broken_ = true;
      return rc;
    }
    dataBytes_ += got;
  }
}

int BackupTxn::end(uint8_t vote, BackupTxnOutcome* outcome, uint8_t reason) {
  if (!open_) return RC_UNEXPECTED_VERB;
  open_ = false;
  uint8_t v = vote, r = reason;
  const int rc = cuEndTxn(sess_, &v, &r);
  if (rc != RC_OK) return rc;
  if (outcome != nullptr) {
    outcome->vote = v;
    outcome->reason = r;
  }
  return cuTxnOutcome(v, r);
}
