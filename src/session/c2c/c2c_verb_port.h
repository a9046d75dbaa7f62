// What the client-to-client reply collection and operations use of the
// client-to-client session object (C2C), which owns the sessions to remote
// agents, their verb buffers and their worker threads. C2C implements this
// interface; tests put a scripted one in its place.
//
// Sessions are addressed by their handle (1 and up; 0 is none). A verb is
// built in a session's buffer and handed to its worker to send; a received
// verb is read from the same buffer after its completion was delivered.
#pragma once

#include <cstdint>

#include "common/util/rc.h"

class C2CVerbPort {
 public:
  virtual ~C2CVerbPort() = default;

  // The session's verb buffer (room for the longest verb); null for a
  // handle that is not an open session.
  virtual uint8_t* C2CGetVerbBuffer(uint16_t handle) = 0;
  // Hands the verb in the session's buffer to its worker, waits until it
  // was sent; 0, the send's code, or 5851 for a handle that is not open.
  virtual int C2CSendVerbBuffer(uint16_t handle) = 0;
  // Waits for the next verb received by any session of the object: its
  // handle and that session's receive code; -1 when the object has no
  // shared receive queue.
  virtual int C2CRecvVerbBuffer(uint16_t* handle, int* recvRc) = 0;
  // Asks the session's worker to receive the next verb into its buffer;
  // 0, or 5851 for a handle that is not open.
  virtual int C2CPutSessInRecvState(uint16_t handle) = 0;
};

// Ends the session's client-to-client transaction: builds diEndTxn with
// the vote and reason in the session's buffer and sends it. 0, or the
// build's or the send's code.
int icEndTxnC2C(C2CVerbPort* c2c, uint16_t handle, uint8_t vote, uint16_t reason);
