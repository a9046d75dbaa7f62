// The session's verb exchange: sending, receiving and flushing whole
// verbs (the frame is common/util/verb_format.h), with the optional CRC
// verb that protects data verbs or every verb as the server asks.
//
// Every operation passes the state machine's guard (sUninit and sTRANSERR
// refuse); none changes the state on success. A failure of the
// communication object or a malformed verb sets commFailed and closes the
// session (state sInit), so that no half-read verb is left for the next
// receive; the caller opens the session again.
//
// One thread at a time: callers that share a session hold sessLock
// (GETLOCK) around a whole request and its reply.
#pragma once

#include <cstdint>

#include "common/util/rc.h"

struct Sess;

// The CRC mode (session attribute protocol).
enum : uint8_t {
  CRC_MODE_NONE = 0,
  CRC_MODE_DATA = 1,  // Data, ExtData and RemoteDataRef only
  CRC_MODE_ALL = 2,
};

// Sends one complete verb (its length from its header, at most one send
// buffer). With pooled buffers on a connection that is not persistent the
// buffer goes back to the pool. 0, 136, 109 for a header whose length does
// not fit a send buffer, or the method's code.
int sessSendVerb(Sess* sess, uint8_t* verb);
// Receives one complete verb into the session's receive buffer, or into
// the caller's buffer *verb (of VERB_BUFFER_LEN bytes) while the session's
// recvIntoCaller attribute is set, and answers its address in *verb. The
// length must lie between the header's size and 32,768 (1,048,576 with
// large buffers). A CRC verb is checked against the verb that follows it,
// which is the one answered. 0, 136, 113, 236 or the method's code.
int sessRecvVerb(Sess* sess, uint8_t** verb);
// Receives a verb buffer handed over whole by the method (pooled,
// persistent connections), held to the same length limits. 0, 136, 113,
// 236 or the method's code.
int sessRecvBuff(Sess* sess, uint8_t** verb);
// Pushes buffered output to the peer. 0, 136 or the method's code.
int sessFlushVerb(Sess* sess);

// The CRC verb before a verb (when the server has function 23 and the CRC
// mode covers the verb), and its check after a received CRC verb in *verb.
void sessSendCrc(Sess* sess, uint8_t* verb);
int sessRecvCrc(Sess* sess, uint8_t** verb);

// The three data verbs the CRC mode 1 protects.
bool sessIsDataVerb(uint32_t code);
