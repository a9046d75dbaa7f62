// A backup transaction over the transaction, insert and Data verbs.
#include "session/backup_txn.h"

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "session/verbs/cu_archive_verbs.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_txn.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "trace/verb_codes.h"

// Keeps one server transaction open on a session and sends inserts, object data, changes and group
// verbs inside it. A successful begin sets open_, the other verbs go out while it is set, and end
// or endEnhanced sends the vote and clears it. The second state, broken_, records that the
// exchange can no longer be relied on: inserts, data and changes are then refused, while the
// ending and the group calls look at open_ alone. Data travels either through the reader given to
// insert or through verbs the caller fills and passes to sendData, and both paths add to
// dataBytes_.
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
  // The archive flag picks the verb: the description goes only with cuArchIns and the recogToken
  // only with cuBackIns. The first null and zero pair at the end is what closeGroup fills with the
  // leader's names and 1.
  int rc = o.archive ? cuArchIns(sess_, &o.names, o.objType, o.mgmtClass, o.copyGroup, o.owner,
                                 o.description, o.objInfo, o.objInfoLength, o.sizeEstimate,
                                 o.mountWait)
                     : cuBackIns(sess_, &o.names, o.objType, o.mgmtClass, o.copyGroup, o.owner,
                                 o.objInfo, o.objInfoLength, o.sizeEstimate, o.mountWait, o.recogToken,
                                 nullptr, 0, nullptr, 0);
  if (rc != RC_OK) {
    broken_ = true;
    return rc;
  }
  // Without a reader the call ends after the insert verb, and whatever data the object has must
  // follow through sendData.
  if (data == nullptr) return RC_OK;
  int emptyReads = 0;
  for (;;) {
    uint8_t* v = sessGetBuffer(sess_);
    if (v == nullptr) {
      broken_ = true;
      return RC_COMM_GONE;
    }
    uint32_t got = 0;
    // The reader writes directly behind the space kept for the header, so nothing is copied and
    // the header can be filled in once got is known.
    rc = data->read(v + VERB_BASIC_HEADER_LEN, BACKUP_TXN_DATA_MAX, &got);
    if (rc == RC_FINISHED) return RC_OK;
    if (rc != RC_OK) {
      TRACE(TR_VERBINFO, "BackupTxn::insert: the object's data failed, rc=%d\n", rc);
      return rc;
    }
    // Zero bytes with RC_OK does not mean the end of the data. Only an unbroken run counts: 999
    // empty reads followed by one byte start the count again, while the 1000th in a row fails the
    // insert.
    if (got == 0) {
      if (++emptyReads < BACKUP_TXN_MAX_EMPTY_READS) continue;
      TRACE(TR_VERBINFO, "BackupTxn::insert: the object's data stopped coming\n");
      return RC_READ_FAILED;
    }
    emptyReads = 0;
    // The count becomes the verb's length, so one above the room offered is refused before a
    // header is built from it. This reader error, unlike the others, breaks the transaction.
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
    // Counted after the send, so a verb that failed is not part of dataBytes().
    dataBytes_ += got;
  }
}

int BackupTxn::end(uint8_t vote, BackupTxnOutcome* outcome, uint8_t reason) {
  if (!open_) return RC_UNEXPECTED_VERB;
  // Cleared before the verb goes out: whatever cuEndTxn answers, the transaction is over for this
  // object and a second end is refused.
  open_ = false;
  // cuEndTxn takes the vote and reason by address and leaves the server's in their place, so
  // copies go in and the answers are read from the same variables.
  uint8_t v = vote, r = reason;
  const int rc = cuEndTxn(sess_, &v, &r);
  if (rc != RC_OK) return rc;
  if (outcome != nullptr) {
    outcome->vote = v;
    outcome->reason = r;
  }
  return cuTxnOutcome(v, r);
}

int BackupTxn::beginEnhanced(uint64_t txnBytes, uint8_t filesOnly) {
  if (open_ || sess_ == nullptr) return RC_UNEXPECTED_VERB;
  const int rc = cuBeginTxnEnhanced(sess_, txnBytes, filesOnly);
  if (rc != RC_OK) return rc;
  open_ = true;
  broken_ = false;
  dataBytes_ = 0;
  return RC_OK;
}

// Clears open_ after the exchange, not before it as end() does, because a server without this verb
// leaves a transaction that the caller can still finish with end().
int BackupTxn::endEnhanced(uint8_t vote, uint16_t reason, BackupTxnOutcome* outcome) {
  if (!open_) return RC_UNEXPECTED_VERB;
  uint8_t v = vote, dv = 0;
  uint16_t r = reason, dr = 0;
  const int rc = cuEndTxnEnhanced(sess_, &v, &r, &dv, &dr, nullptr);
  if (rc == RC_DOWNLEVEL_SERVER) return rc;  // nothing went out: still open
  open_ = false;
  if (rc != RC_OK) return rc;
  if (outcome != nullptr) {
    outcome->vote = v;
    outcome->reason = r;
    outcome->deferredVote = dv;
    outcome->deferredReason = dr;
  }
  return RC_OK;
}

// The header length, dataMax() and the verb code in sendData all follow from this one test, so a
// verb built in dataVerb() is framed as it was laid out as long as the session attribute stays the
// same.
bool BackupTxn::extendedData() const {
  return sess_ != nullptr && sessGetUint32(sess_, sessAttrId::largeBuffers) == 1;
}

uint32_t BackupTxn::dataMax() const {
  return extendedData() ? VERB_MAX_LEN_LARGE - VERB_EXT_HEADER_LEN : BACKUP_TXN_DATA_MAX;
}

uint8_t* BackupTxn::dataVerb() { return sess_ != nullptr ? sessGetBuffer(sess_) : nullptr; }

void BackupTxn::dropDataVerb(uint8_t* verb) {
  if (sess_ != nullptr && verb != nullptr) sessReturnBuffer(sess_, verb);
}

int BackupTxn::sendData(uint8_t* verb, uint32_t length) {
  if (!open_ || broken_) return RC_UNEXPECTED_VERB;
  if (verb == nullptr || length > dataMax()) return RC_INVALID_PARM;
  // The length in the header counts the header too: 100 data bytes give 112 for ExtData and 104
  // for Data.
  const uint32_t total = dataHeaderLength() + length;
  if (extendedData()) verbPutHeader(verb, VB_ExtData, total);
  else verbPutHeader(verb, VB_Data, total);
  const int rc = sessSendVerb(sess_, verb);
  if (rc != RC_OK) {
    broken_ = true;
    return rc;
  }
  dataBytes_ += length;
  return RC_OK;
}

int BackupTxn::sendMarker(uint8_t kind) {
  if (!open_ || broken_) return RC_UNEXPECTED_VERB;
  // Never in the send buffer: it may hold the data verb being built.
  uint8_t own[VBLEN_StreamMarker] = {};
  uint8_t* v = own;
  // The array on the stack serves only when pooledBuffers is 0. Otherwise the marker is built in a
  // buffer taken from the session, and getting none means that the connection is gone.
  if (sessGetUint32(sess_, sessAttrId::pooledBuffers) != 0 && (v = sessGetBuffer(sess_)) == nullptr) {
    broken_ = true;
    return RC_COMM_GONE;
  }
  verbPutHeader(v, VB_StreamMarker, VBLEN_StreamMarker);
  v[VBLEN_StreamMarker - 1] = kind;
  const int rc = sessSendVerb(sess_, v);
  if (rc != RC_OK) broken_ = true;
  return rc;
}

int BackupTxn::confirm() {
  if (!open_ || broken_) return RC_UNEXPECTED_VERB;
  const int rc = cuConfirm(sess_);
  // An abort reported by the server is a proper answer on a working session, so broken_ stays
  // clear for it.
  if (rc != RC_OK && rc != RC_TXN_ABORTED) broken_ = true;
  return rc;
}

namespace {
// A verb's code is the transaction's: a negative one (the connection)
// breaks it.
int changeResult(int rc, bool* broken) {
  // Sets the flag but never clears it. A code of -50 breaks the transaction; a positive one is
  // passed on and further changes may follow.
  if (rc < 0) *broken = true;
  return rc;
}
}  // namespace

int BackupTxn::update(const cuNameSpec& names, uint8_t objType, uint32_t copyGroup,
                      const qsChar* owner, const uint8_t* objInfo, uint16_t objInfoLength,
                      uint16_t actionVector) {
  if (!open_ || broken_) return RC_UNEXPECTED_VERB;
  return changeResult(cuBackUpd(sess_, &names, objType, copyGroup, owner, objInfo, objInfoLength,
                                actionVector),
                      &broken_);
}

int BackupTxn::rebind(const cuNameSpec& names, uint8_t objType, uint32_t copyGroup,
                      uint32_t newMgmtClass) {
  if (!open_ || broken_) return RC_UNEXPECTED_VERB;
  return changeResult(cuBackRebind(sess_, &names, objType, copyGroup, newMgmtClass), &broken_);
}

int BackupTxn::expire(const cuNameSpec& names, uint8_t objType, uint32_t copyGroup) {
  if (!open_ || broken_) return RC_UNEXPECTED_VERB;
  return changeResult(cuBackDel(sess_, &names, objType, copyGroup), &broken_);
}

int BackupTxn::archiveDelete(uint64_t objectId) {
  if (!open_ || broken_) return RC_UNEXPECTED_VERB;
  return changeResult(cuArchDel(sess_, objectId), &broken_);
}

int BackupTxn::archiveUpdate(uint64_t objectId, const uint8_t* objInfo, uint16_t objInfoLength) {
  if (!open_ || broken_) return RC_UNEXPECTED_VERB;
  return changeResult(cuArchUpd(sess_, 0, objectId, nullptr, objInfo, objInfoLength, nullptr, ARCH_UPD_OBJINFO),
                      &broken_);
}

int BackupTxn::openGroup() {
  if (!open_) return RC_UNEXPECTED_VERB;
  return changeResult(cuGroupHandler(sess_, GROUP_ACTION_OPEN, GROUP_TYPE_PEER, 0, nullptr), &broken_);
}

// The order matters: the leader is inserted only after the close succeeded, and it passes its own
// names a second time as the group's reference.
int BackupTxn::closeGroup(const BackupObject& leader) {
  if (!open_) return RC_UNEXPECTED_VERB;
  int rc = changeResult(cuGroupHandler(sess_, GROUP_ACTION_CLOSE, GROUP_TYPE_PEER, 0, nullptr), &broken_);
  if (rc != RC_OK) return rc;
  rc = cuBackIns(sess_, &leader.names, leader.objType, leader.mgmtClass, leader.copyGroup, leader.owner,
                 leader.objInfo, leader.objInfoLength, leader.sizeEstimate, leader.mountWait, leader.recogToken,
                 &leader.names, 1, nullptr, 0);
  // As in insert(), a positive code breaks the transaction here too, whereas changeResult lets it
  // pass for the close above.
  if (rc != RC_OK) broken_ = true;
  return rc;
}

int BackupTxn::addToGroup(uint64_t leaderId) {
  if (!open_) return RC_UNEXPECTED_VERB;
  return changeResult(cuGroupHandler(sess_, GROUP_ACTION_ADD, GROUP_TYPE_PEER, leaderId, nullptr), &broken_);
}

int BackupTxn::assignToGroup(uint64_t leaderId, qsLinkedList* members) {
  if (!open_) return RC_UNEXPECTED_VERB;
  return changeResult(cuGroupHandler(sess_, GROUP_ACTION_ASSIGNTO, GROUP_TYPE_PEER, leaderId, members), &broken_);
}
