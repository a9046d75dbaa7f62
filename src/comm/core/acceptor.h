// The acceptor: a server loop over a communication method's inbound
// operations. It owns a listening communication object, waits for
// connections, gives each its own communication object and memory pool,
// and starts one "Session Function" thread per connection, which runs the
// creator's session function on a hand-off record.
//
// Use: new_AcceptorObj, acceptorInit, then acceptor() on a thread of its
// own; to stop, acceptorTerm (the pending accept then answers 121 and the
// loop returns 0), then delete_AcceptorObj once the loop's thread has
// returned (delete also waits for a loop still running).
//
// The session thread owns its hand-off record from its start: when the
// session ends it calls acceptorEndSession, which closes the connection,
// destroys its pool and frees the record. After a hand-off the loop never
// touches the connection again.
//
// Methods: TCP/IP (1 and 6) and the in-process channel (5). Failures of a
// single connection are logged and the loop goes on (after a pause that
// grows while accepts keep failing); only a failing creation of the next
// connection's object ends it.
#pragma once

#include <cstdint>

#include "comm/core/comm_obj.h"
#include "common/nls/msg_numbers.h"
#include "common/string/qschar.h"

struct optStruct;
struct thrdMgr;
struct AcceptorObj;

// What a session thread receives (allocated by the loop, freed by
// acceptorEndSession).
struct acceptorSessionInfo {
  CommObj* commObj;
  int pool;       // the memory pool that holds commObj
  void* context;  // the acceptor's session context
};
using acceptorSessionFn = unsigned (*)(void* sessionInfo);

// A settings record: an image of a method-private area (commPrivDataSize
// bytes, comm_settings.h) copied into the listening object, or null to take
// the settings from the option block.
using acceptorSettings = const uint8_t*;

constexpr int32_t kAcceptorPoolKb = 3;              // one communication object per pool
constexpr uint32_t kAcceptorRetryFirstMs = 10;      // pause after a failed accept
constexpr uint32_t kAcceptorRetryMaxMs = 1000;      // the pause doubles up to this

struct AcceptorObj {
  // The operations, in this order.
  int (*acceptorInit)(AcceptorObj* a, acceptorSettings settings);
  int (*acceptOne)(AcceptorObj* a, CommObj* newObj, int waitSeconds, int applyOptions);
  int (*acceptor)(AcceptorObj* a, thrdMgr* mgr, acceptorSettings settings);
  int (*acceptorTerm)(AcceptorObj* a);
  int (*acceptorGetValue)(AcceptorObj* a, int type, qsChar* text);
  struct AcceptorPrivate* priv;
};

// A new acceptor, or null (logged). The virtual server passes method 5,
// accept argument 0, new-object flag 1, inbound argument 0 and no options.
AcceptorObj* new_AcceptorObj(acceptorSessionFn sessionFn, void* context, uint16_t method,
                             int acceptArg, int newObjFlag, int inboundArg,
                             const optStruct* options);
// Binds the listening object, fills its settings and makes it listen: 0,
// 156 for a method without inbound side, or the failing step's code.
int acceptorInit(AcceptorObj* a, acceptorSettings settings);
// The accept loop (see above): 0 when told to stop, else the code that
// ended it. mgr null: threads are started with psThreadCreate.
int acceptor(AcceptorObj* a, thrdMgr* mgr, acceptorSettings settings);
// One accept on the listening object into newObj: the method's result.
int acceptOne(AcceptorObj* a, CommObj* newObj, int waitSeconds, int applyOptions);
// Ends the inbound side: the method's result.
int acceptorTerm(AcceptorObj* a);
// Types 1 and 2: the listening object's commGetValue; others 0.
int acceptorGetValue(AcceptorObj* a, int type, qsChar* text);
// Waits for a running loop, closes the listening object, destroys the
// pool, frees the acceptor. Null is accepted.
void delete_AcceptorObj(AcceptorObj* a);
// The settings record of an in-process acceptor: the private-area image
// (commPrivDataSize bytes at record) naming the mode ("VS_LANFreeMode", ...).
void acceptorInProcessSettings(const qsChar* mode, uint8_t* record);
// A connection's own object in a new pool: 0 and both, or 102, 156 or the
// binding's code (logged).
int createInboundCommObject(AcceptorObj* a, CommObj** obj, int* pool, acceptorSettings settings);
// The end of a session: closes its object, destroys its pool, frees the
// record. Null is accepted.
void acceptorEndSession(acceptorSessionInfo* info);
