// DFccSession: the server side of one conversation over one communication
// object: a five-state machine with the client session's states and
// transition tables, and the rules by which verb buffers change hands.
//
// Over an in-process channel (the object carries a channel block, see
// vs_channel.h) nothing is copied: a received verb is the channel's buffer
// itself, it stays the "current receive buffer" in the receive cell until
// it is handed back (returnSessionBuffer), kept (clearCurRecvBufferP) or
// sent (a send hands the buffer to the peer). Over any other method the
// owner gives the session a buffer pool (setBufferPool); a send copies the
// bytes to the network and the buffer goes back to the pool.
//
// Every buffer has exactly one owner: the pool, the receive cell, a session
// manager that cleared it from the cell, or the peer after a send. On the
// channel buffers are taken and given back through the communication
// object (commGetBuff, commRetBuff), so that a channel whose client gave
// up frees them instead of touching the client's pool; a verb still current
// at close or destruction goes back to the pool.
//
// Results: 0, 136 (refused by the state machine; the state becomes
// sTRANSERR), -1 (the session is broken), or the communication object's
// code. A negative communication result marks the session broken; a
// positive one leaves it usable. One session-manager thread drives a
// session; init, term, open, close, flush and abort hold the session lock.
#pragma once

#include <cstdint>

#include "vserver/fcc_buffer.h"

struct CommObj;
struct fifoQueue;
struct pkMutex;

// Session states (as traced).
enum : int {
  FCC_S_UNINIT = 0,   // "sUninit"
  FCC_S_INIT = 1,     // "sInit"
  FCC_S_OPENED = 2,   // "sOpened"
  FCC_S_SIGNEDON = 3, // "sSignedOn"
  FCC_S_TRANSERR = 4, // "sTRANSERR"
};

const char* fccStateName(int state);

class DFccSession {
 public:
  // The communication object stays the caller's.
  explicit DFccSession(CommObj* comm);
  virtual ~DFccSession();
  DFccSession(const DFccSession&) = delete;
  DFccSession& operator=(const DFccSession&) = delete;

  virtual int sessInit();
  virtual int sessTerm();
  // Opens the communication object; on success the state goes to sOpened
  // and at once to sSignedOn (a server side needs no sign-on of its own).
  virtual int sessOpen();
  // Flushes and closes the communication object when opened or signed on.
  virtual int sessClose();
  // Sends length bytes of buffer; the buffer leaves the caller (to the
  // peer on the channel, to the pool otherwise; also on the failure paths
  // but a state refusal on the channel, which leaves it with the caller).
  virtual int sessSend(uint8_t* buffer, uint32_t length);
  // Reads exactly length bytes (not on the channel, whose reads fail).
  virtual int sessRecv(uint8_t* buffer, uint32_t length);
  // The next whole buffer: on the channel the previous current receive
  // buffer goes back to the pool first, and the new one becomes current.
  virtual int sessGetData(uint8_t** buffer);
  virtual int sessFlush();
  // Marks the session broken and aborts the communication object.
  virtual int sessAbort();
  // State sOpened without any check (connections the acceptor opened).
  virtual int sessSetOpened();
  virtual DFccBuffer* getBufferObject() { return bufferObj_; }
  // A free verb buffer, waiting while all are in use; null on a queue
  // failure, the death token, or without a pool.
  virtual uint8_t* getSessionBuffer();
  // Clears the receive cell when buffer is the current receive buffer, then
  // puts the buffer back in the pool (unless keepBuffers). Null: nothing.
  virtual void returnSessionBuffer(uint8_t* buffer);
  // Clears the receive cell when buffer is the current receive buffer: the
  // caller keeps it and hands it back later.
  virtual void clearCurRecvBufferP(uint8_t* buffer);

  int isSignedOn() const { return state_ == FCC_S_SIGNEDON ? 1 : 0; }

  int state() const { return state_; }
  int isShared() const { return bShared_; }
  int isBroken() const { return bBroken_; }
  CommObj* commObj() const { return commObj_; }
  fifoQueue* bufferPool() const { return bufferPool_; }
  // The pool of a session without a channel block (not owned).
  void setBufferPool(fifoQueue* pool);
  void setKeepBuffers(int keep) { bKeepBuffers_ = keep; }
  // The current receive buffer, or null.
  uint8_t* curRecvBuffer() const { return curRecvCell_ ? *curRecvCell_ : nullptr; }
  // Points the session at another receive cell (several sessions of one
  // owner may share one).
  void setCurRecvCell(uint8_t** cell) { curRecvCell_ = cell; }

 protected:
  // The state machine: 0 when the operation may run (next state in *next),
  // else 136 with the state set to sTRANSERR and the texts traced.
  int transition(const char* op, const int table[5], int* next);
  void setState(const char* op, int next);

  int bShared_ = 0;
  fifoQueue* bufferPool_ = nullptr;
  int32_t shmPoolId_ = 0;
  void* shmPoolAddr_ = nullptr;
  uint8_t** curRecvCell_ = nullptr;
  int bBroken_ = 0;
  int bKeepBuffers_ = 0;
  CommObj* commObj_ = nullptr;
  DFccBuffer* bufferObj_ = nullptr;
  int state_ = FCC_S_UNINIT;
  pkMutex* lock_ = nullptr;
  uint8_t* curRecvBuffer_ = nullptr;
};
