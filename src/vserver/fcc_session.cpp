/*
 * Runs one conversation over a communication object: an operation asks its table for the next
 * state, calls the communication layer and then stores that state. A refused operation leads to
 * sTRANSERR, from which sessInit leads back. Buffers move between the pool, the receive cell and
 * the caller, through the channel's own calls when the session is shared and through the fifo
 * queue otherwise. The order needed is init, open, transfers, close, term; a negative
 * communication result marks the session broken until the next open.
 */
#include "vserver/fcc_session.h"

#include <cstdint>

#include "comm/core/buffer_pool.h"
#include "comm/core/comm_obj.h"
#include "common/trace/trace.h"
#include "common/util/fifo_queue.h"
#include "common/util/rc.h"
#include "platform/pk_thread.h"
#include "vserver/vs_channel.h"

namespace {

// Next-state tables, one entry per current state; 4 refuses.
constexpr int kInit[5] = {1, 4, 4, 4, 1};
// One sessOpen makes two steps: sInit (1) to sOpened (2) by this table, then 2 to sSignedOn (3) by
// the next.
constexpr int kOpenFirst[5] = {4, 2, 4, 4, 4};
constexpr int kOpenSecond[5] = {4, 4, 3, 4, 4};
constexpr int kTransfer[5] = {4, 1, 2, 3, 4};
// Closing from sInit, sOpened or sSignedOn ends in sInit, so a closed session can be opened again
// without another sessInit.
constexpr int kClose[5] = {0, 1, 1, 1, 4};
constexpr int kTerm[5] = {0, 0, 4, 4, 4};
constexpr int kAbort[5] = {0, 1, 2, 3, 4};

unsigned hexOf(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

class Guard {
 public:
  // A null mutex, as a failed creation would leave it, turns the locking off.
  explicit Guard(pkMutex* m) : m_(m) {
    if (m_) pkAcquireMutex(m_);
  }
  ~Guard() {
    if (m_) pkReleaseMutex(m_);
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  pkMutex* m_;
};

}  // namespace

const char* fccStateName(int state) {
  switch (state) {
    case FCC_S_UNINIT: return "sUninit";
    case FCC_S_INIT: return "sInit";
    case FCC_S_OPENED: return "sOpened";
    case FCC_S_SIGNEDON: return "sSignedOn";
    case FCC_S_TRANSERR: return "sTRANSERR";
    default: return "sUnknown";
  }
}

DFccSession::DFccSession(CommObj* comm) : commObj_(comm) {
  vsChannelBlock block;
  if (comm != nullptr && vsGetChannelBlock(comm, &block) == 1) {
    bShared_ = 1;
    bufferPool_ = block.bufferPool;
    shmPoolId_ = block.shmPoolId;
    shmPoolAddr_ = block.shmPoolAddr;
    comm->freeBufQueue = bufferPool_;
    comm->shmSegmentId = shmPoolId_;
    comm->shmSegment = shmPoolAddr_;
    if (shmPoolId_ != 0) comm->shmPoolFlag = 1;
    curRecvBuffer_ = nullptr;
    // Hands out the address of a member, which is why the destructor clears heldBufferSlot before
    // the session goes.
    comm->heldBufferSlot = &curRecvBuffer_;
  }
  // The pool is the peer's (the channel's) or the owner's, never the
  // communication object's to free.
  if (comm != nullptr) comm->poolNotOwned = 1;
  curRecvCell_ = &curRecvBuffer_;
  bufferObj_ = new_BufferObj(0);
  bBroken_ = bufferObj_ == nullptr ? 1 : 0;
  lock_ = pkCreateMutex();
}

DFccSession::~DFccSession() {
  // A verb still current goes back while the channel is there.
  if (bShared_ && curRecvBuffer_ != nullptr) returnSessionBuffer(curRecvBuffer_);
  if (lock_ != nullptr) pkDestroyMutex(lock_);
  lock_ = nullptr;
  if (commObj_ != nullptr && commObj_->heldBufferSlot == &curRecvBuffer_)
    commObj_->heldBufferSlot = nullptr;
  if (bufferObj_ != nullptr) {
    bufferObj_->data = nullptr;  // it never owns memory
    delete bufferObj_;
  }
  bufferObj_ = nullptr;
}

void DFccSession::setBufferPool(fifoQueue* pool) {
  bufferPool_ = pool;
  if (commObj_ != nullptr && !bShared_) commObj_->poolNotOwned = 1;
}

int DFccSession::transition(const char* op, const int table[5], int* next) {
  // A state outside 0 to 4 is treated as sTRANSERR, so the table is not read out of bounds.
  const int from = (state_ >= 0 && state_ <= 4) ? state_ : FCC_S_TRANSERR;
  const int to = table[from];
  if (to != FCC_S_TRANSERR) {
    *next = to;
    return 0;
  }
  // Logged at the change only: further refused calls in sTRANSERR return 136 without another
  // message.
  if (state_ != FCC_S_TRANSERR) {
    TRLOG(TR_SESSION, "%s: Session state transition error, sessState: %s.\n", op,
          fccStateName(state_));
    TRLOG(TR_SESSION, "%s(%p): Transitioning: %s state ===> %s state.\n", op,
          static_cast<void*>(this), fccStateName(state_), fccStateName(FCC_S_TRANSERR));
    state_ = FCC_S_TRANSERR;
  }
  return RC_UNEXPECTED_VERB;
}

void DFccSession::setState(const char* op, int next) {
  if (next != state_) {
    TRACE(TR_SESSION, "%s(%p): Transitioning: %s state ===> %s state.\n", op,
          static_cast<void*>(this), fccStateName(state_), fccStateName(next));
  }
  state_ = next;
}

int DFccSession::sessInit() {
  Guard g(lock_);
  int next = 0;
  if (transition("sessInit", kInit, &next) != 0) return RC_UNEXPECTED_VERB;
  setState("sessInit", next);
  return 0;
}

int DFccSession::sessTerm() {
  Guard g(lock_);
  int next = 0;
  if (transition("sessTerm", kTerm, &next) != 0) return RC_UNEXPECTED_VERB;
  setState("sessTerm", next);
  return 0;
}

int DFccSession::sessOpen() {
  Guard g(lock_);
  int next = 0;
  if (transition("sessOpen", kOpenFirst, &next) != 0) return RC_UNEXPECTED_VERB;
  // An open removes the broken mark of an earlier connection, unless the buffer object is missing.
  bBroken_ = bufferObj_ == nullptr ? 1 : 0;
  const int rc = commOpen(commObj_);
  if (rc != 0) {
    TRACE(TR_SESSION, "Error %d opening session\n", rc);
    bBroken_ = 1;
    return rc;
  }
  setState("sessOpen", next);
  // Reads state_, so sOpened has to be stored before: from sInit this table would refuse.
  if (transition("sessOpen", kOpenSecond, &next) != 0) return RC_UNEXPECTED_VERB;
  setState("sessOpen", next);
  return 0;
}

int DFccSession::sessClose() {
  Guard g(lock_);
  int next = 0;
  if (transition("sessClose", kClose, &next) != 0) return RC_UNEXPECTED_VERB;
  TRACE(TR_SESSION, "DFccSession::sessClose,  sessState: %s.\n", fccStateName(state_));
  int rc = 0;
  if (state_ == FCC_S_OPENED || state_ == FCC_S_SIGNEDON) {
    // The channel's close leaves the server side's current verb to it.
    if (bShared_ && curRecvBuffer_ != nullptr) returnSessionBuffer(curRecvBuffer_);
    // sessFlush enters the same lock again on this thread, so the code relies on a mutex that
    // allows nested acquisition. Its result is not used, and the close goes on.
    sessFlush();
    rc = commClose(commObj_);
    if (rc != 0) {
      TRLOG(TR_SESSION, "Error %d closing session\n", rc);
      if (rc < 0) bBroken_ = 1;
    }
  }
  // Stored even when commClose failed, so the session can still be reopened.
  setState("sessClose", next);
  return rc;
}

int DFccSession::sessSend(uint8_t* buffer, uint32_t length) {
  if (bBroken_) {
    TRACE(TR_SESSION, "DFccSession::sessSend returning buffer %x\n", hexOf(buffer));
    returnSessionBuffer(buffer);
    return -1;
  }
  int next = 0;
  if (transition("sessSend", kTransfer, &next) != 0) {
    if (!bShared_) returnSessionBuffer(buffer);
    return RC_UNEXPECTED_VERB;
  }
  const int rc = commWrite(commObj_, buffer, length);
  // Only a successful write on the shared channel leaves the buffer to the peer; in the other
  // three combinations of channel and result it is returned here.
  if (bShared_ && rc == 0) {
    // The buffer now belongs to the peer.
    if (curRecvCell_ != nullptr && *curRecvCell_ == buffer) {
      TRACE(TR_SESSION, "DFccSession::sessSend clearing BUFFER addr %x\n", hexOf(buffer));
      *curRecvCell_ = nullptr;
    }
  } else {
    // Copied to the network, or not handed over: back to the pool.
    returnSessionBuffer(buffer);
  }
  if (rc != 0) {
    TRACE(TR_SESSION, "Error %d sending request\n", rc);
    if (rc < 0) bBroken_ = 1;
  }
  setState("sessSend", next);
  return rc;
}

int DFccSession::sessRecv(uint8_t* buffer, uint32_t length) {
  if (bBroken_) return -1;
  int next = 0;
  if (transition("sessRecv", kTransfer, &next) != 0) return RC_UNEXPECTED_VERB;
  int rc = 0;
  // A zero length succeeds without touching the communication object.
  if (length != 0) {
    rc = commRead(commObj_, buffer, length);
    if (rc != 0) {
      TRACE(TR_SESSION, "Error %d receiving request\n", rc);
      if (rc < 0) bBroken_ = 1;
    }
  }
  setState("sessRecv", next);
  return rc;
}

int DFccSession::sessGetData(uint8_t** buffer) {
  if (bBroken_) return -1;
  // Only the session's own cell is emptied here; a buffer in a cell set by setCurRecvCell is left
  // to that cell's owner.
  if (curRecvCell_ == &curRecvBuffer_ && curRecvBuffer_ != nullptr)
    returnSessionBuffer(curRecvBuffer_);
  int next = 0;
  if (transition("sessGetData", kTransfer, &next) != 0) return RC_UNEXPECTED_VERB;
  uint8_t* got = nullptr;
  const int rc = commRecvBuff(commObj_, &got);
  if (rc != 0) {
    TRACE(TR_SESSION, "Error %d receiving request\n", rc);
    if (rc < 0) bBroken_ = 1;
    // A failed receive leaves null both in the cell and for the caller, so neither holds a buffer
    // to return.
    got = nullptr;
  }
  if (curRecvCell_ != nullptr) *curRecvCell_ = got;
  if (buffer != nullptr) *buffer = got;
  setState("sessGetData", next);
  return rc;
}

int DFccSession::sessFlush() {
  Guard g(lock_);
  if (bBroken_) return -1;
  int next = 0;
  if (transition("sessFlush", kTransfer, &next) != 0) return RC_UNEXPECTED_VERB;
  const int rc = commFlush(commObj_);
  if (rc != 0) {
    TRLOG(TR_SESSION, "Error %d flushing response\n", rc);
    if (rc < 0) bBroken_ = 1;
  }
  setState("sessFlush", next);
  return rc;
}

int DFccSession::sessAbort() {
  Guard g(lock_);
  int next = 0;
  if (transition("sessAbort", kAbort, &next) != 0) return RC_UNEXPECTED_VERB;
  // Set before the abort, so later transfers return -1 whatever commAbort gives; the state itself
  // does not change.
  bBroken_ = 1;
  const int rc = commAbort(commObj_);
  setState("sessAbort", next);
  return rc;
}

int DFccSession::sessSetOpened() {
  state_ = FCC_S_OPENED;
  return 0;
}

uint8_t* DFccSession::getSessionBuffer() {
  if (bufferPool_ == nullptr) return nullptr;
  void* e = nullptr;
  if (bShared_) {
    // Through the channel, which knows when the peer has gone for good.
    e = commGetBuff(commObj_);
  } else if (fifoQgetNextWait(bufferPool_, &e) != 0 || e == FIFO_DEATH_TOKEN) {
    // The death token is a queue marker, not a buffer, so the caller gets null as for a queue
    // failure.
    e = nullptr;
  }
  TRACE(TR_SESSION, "DFccSession::getSessionBuffer giving BUFFER %x\n", hexOf(e));
  return static_cast<uint8_t*>(e);
}

void DFccSession::returnSessionBuffer(uint8_t* buffer) {
  // The cell is cleared even when bKeepBuffers_ or a missing pool ends the return early, so the
  // cell cannot offer the same buffer for a second return.
  if (curRecvCell_ != nullptr && buffer != nullptr && *curRecvCell_ == buffer)
    *curRecvCell_ = nullptr;
  if (buffer == nullptr) return;
  TRACE(TR_SESSION, "DFccSession::returnSessionBuffer returning BUFFER %x\n", hexOf(buffer));
  if (bKeepBuffers_ || bufferPool_ == nullptr) return;
  if (bShared_)
    commRetBuff(commObj_, buffer);
  else
    fifoQpush(bufferPool_, buffer, 1);
}

void DFccSession::clearCurRecvBufferP(uint8_t* buffer) {
  TRACE(TR_SESSION, "DFccSession::clearCurRecvBufferP BUFFER %x\n", hexOf(buffer));
  if (curRecvCell_ != nullptr && buffer != nullptr && *curRecvCell_ == buffer)
    *curRecvCell_ = nullptr;
}
