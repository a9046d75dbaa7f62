// The in-process channel (method 5): a client session and the embedded
// virtual server in the same process hand each other whole verb buffers of
// the client's buffer pool through two queues, without copying.
//
// The server side registers named acceptor entries ("VS_LANFreeMode", ...)
// with QlnInitInbound on an acceptor's listening object; a client open
// (QlnOpen) names the entry in its private area (comm_settings.h) and
// queues a new shared session record there; the entry's acceptor takes it
// with QlnAcceptInbound as a new inbound connection. Writes hand a buffer
// to the other side (the buffer then belongs to it); QlnRecvBuff takes the
// next one, which the receiver gives back to the pool with commRetBuff.
// The value FIFO_DEATH_TOKEN on a queue means nothing more will come.
//
// Closing: the first side to close tells the other (a token on its queue)
// and waits up to kQlnCloseWaitMs for it to close too; the side that closes
// last, or the first when its wait ran out, frees the record. A server
// whose client gave up waiting never touches the client's buffer pool
// again: its buffers are freed instead of returned.
//
// Acceptor entries are counted references: QlnTerminateInbound removes the
// entry from the list and waits at most kQlnTerminateWaitMs for an accept
// under way to take the stop token, but the entry lives on until every
// accept and open using it has left.
// Records still queued on an entry when it ends are closed, so their
// clients' receives end with RC_COMM_GONE.
//
// Waits are measured on host::clock() (a test clock moves them on).
//
// Threads: each side's reads and writes are its own thread's; QlnAbort
// may come from any thread. The first binding of the method starts the
// virtual server through the hooks it registers (qlnSetServerHooks).
#pragma once

#include <cstdint>

#include "comm/core/comm_obj.h"
#include "common/util/rc.h"
#include "common/util/service_table.h"

struct fifoQueue;

constexpr uint32_t kQlnCloseWaitMs = 30000;     // a closing side waits for the other
constexpr uint32_t kQlnTerminateWaitMs = 1000;  // terminate waits for the acceptor
constexpr uint32_t kQlnClientPoolBuffers = 17;  // buffers a client open adds to its pool
constexpr uint32_t kQlnInboundBacklog = 64;     // opens queued before the next one waits
constexpr int32_t kQlnClosingWaitRaise = 10;    // queue wait time raised in the closing exchange
constexpr int32_t kQlnCloseWaitRaise = 100000;  // queue wait time raised at close and abort
constexpr uint32_t kQlnTokensIntoPool = 3;      // tokens an abort puts into the pool

// The virtual server's start and stop, registered by the virtual server
// (a library above this one). start answers 0 once the server runs (it may
// create its acceptors before it returns: the acceptor list exists by
// then); stop ends it. Null hooks: the method start answers RC_NOT_BUILT.
struct qlnServerHooks {
  int (*start)();
  void (*stop)();

  template <class F>
  static void forEachMember(F&& f) {
    f("start", &qlnServerHooks::start);
    f("stop", &qlnServerHooks::stop);
  }
};
// Takes the non-null hooks (copied); the other stays as it is. Null
// unregisters both (tests).
void qlnSetServerHooks(const qlnServerHooks* hooks);
// A copy of the hooks in force (null: not registered).
qlnServerHooks qlnServerHooksInForce();

// The method definition commLoad binds for method 5.
const commMethodDef* qlnMethodDef();

// Method start: creates the acceptor list and starts the virtual server:
// 0, 102, RC_NOT_BUILT without hooks, RC_COMM_GONE when the server did
// not start (the list is gone again).
int QlnStart(uint16_t method);
// Method stop: stops the virtual server and destroys the acceptor list. 0.
int QlnStop(uint16_t method);

// Client open: 0; 102; -1 no entry of the private area's name (nothing
// queued); RC_COMM_GONE when the method is not started; or the buffer
// pool's code.
int QlnOpen(CommObj* obj);
// Hands the buffer (of the client's pool; length unused) to the other
// side: 0, RC_QLN_NOT_OPEN, RC_COMM_GONE, or the queue's code.
int QlnWrite(CommObj* obj, const uint8_t* buffer, uint32_t length);
// The next buffer from the other side into *buffer: 0; RC_QLN_NOT_OPEN;
// RC_COMM_GONE (*buffer null) when the other side closed or aborted;
// or the queue's code.
int QlnRecvBuff(CommObj* obj, uint8_t** buffer);
// Closes either side (see above). 0.
int QlnClose(CommObj* obj);
// Breaks the connection at once and wakes every thread waiting on it
// (both queues and the client's pool). 0.
int QlnAbort(CommObj* obj);
// Buffers of the pool for this side: the server side of a connection
// whose client gave up gets none and frees what it gives back.
uint8_t* QlnGetBuff(CommObj* obj);
int QlnRetBuff(CommObj* obj, uint8_t* buffer);

// Server side: registers an acceptor entry named by the private area on
// the listening object. 0, or -1 (no memory, no list, or the name is in
// use).
int QlnInitInbound(CommObj* obj, int arg);
// Waits for the next client of the listening object's entry and makes
// newObj the server side of it: 0, or RC_FINISHED when the acceptor
// must stop.
int QlnAcceptInbound(CommObj* listening, CommObj* newObj, int nonBlocking, int waitSeconds,
                     int applyOptions);
// Ends the entry (see above). 0.
int QlnTerminateInbound(CommObj* obj);

// Returns every buffer left on the queue to the pool (tokens dropped). 0.
int FreeBuffersOnQueue(fifoQueue* queue, fifoQueue* pool);

// The connection's shared buffer pool (the client's) and its shared-memory
// buffer id and base, for either side of an open in-process connection:
// 1 with the values, else 0 (another method, not open, or a listening
// object).
int QlnSessionPool(CommObj* obj, fifoQueue** pool, int32_t* shmId, void** shmBase);
