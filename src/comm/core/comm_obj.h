// CommObj: one connection endpoint, whatever the transport.
//
// Users call the generic operations below (commOpen, commRead, ...). Binding
// the object to a communication method (commLoad: 1 TCP/IP, 2 named pipe,
// 3 shared memory, 5 in-process channel to the embedded virtual server,
// 6 TCP/IP v6) fills its method table; each generic operation forwards to
// the method's entry when there is one and otherwise answers the fixed
// result named beside it. Method results pass back unchanged.
//
// A method is made known to commLoad by commSetMethod (the transports
// register theirs at start-up; tests register stand-ins). A known method
// number that nothing has registered answers RC_NOT_BUILT.
//
// Opening connections and starting and stopping methods are serialised by
// one process-wide dispatch mutex; everything else runs without it. The
// reads and writes of one object are serialised by its owner (the session's
// lock).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/util/rc.h"

struct CommObj;
struct fifoQueue;

// The method numbers.
enum : uint16_t {
  COMM_METHOD_TCPIP = 1,
  COMM_METHOD_NAMEDPIPE = 2,
  COMM_METHOD_SHM = 3,
  COMM_METHOD_INPROCESS = 5,
  COMM_METHOD_TCPIP6 = 6,
};
constexpr int COMM_HOOK_METHODS = 6;  // hook table rows 1 to 6

constexpr size_t commPrivDataSize = 516;

// A table of operations: the object's generic table and its method table
// share this layout (22 entries, in this order). In a method table the
// first two entries and commTerm are not used; a method's start and stop
// are its hooks (commMethodDef).
struct commOps {
  int (*commLoad)(CommObj* obj, uint16_t method);
  int (*commInit)(CommObj* obj, uint16_t method);
  int (*commOpen)(CommObj* obj);
  int (*commRead)(CommObj* obj, uint8_t* buffer, uint32_t length);
  int (*commReadAvailable)(CommObj* obj, uint8_t* buffer, uint32_t length, int32_t* count);
  int (*commRecvBuff)(CommObj* obj, uint8_t** buffer);
  uint8_t* (*commGetBuff)(CommObj* obj);
  int (*commRetBuff)(CommObj* obj, uint8_t* buffer);
  int (*commWrite)(CommObj* obj, const uint8_t* buffer, uint32_t length);
  int (*commWriteLocked)(CommObj* obj, const uint8_t* buffer, uint32_t length);
  int (*commFlush)(CommObj* obj);
  int (*commClose)(CommObj* obj);
  int (*commAbort)(CommObj* obj);
  int (*commTerm)(CommObj* obj, uint16_t method);
  int (*commInitInbound)(CommObj* obj, int arg);
  int (*commAcceptInbound)(CommObj* listening, CommObj* newObj, int nonBlocking, int waitSeconds,
                           int applyOptions);
  int (*commTerminateInbound)(CommObj* obj);
  int (*commGetValue)(CommObj* obj, int kind, void* buffer);
  void (*commSetInfo)(CommObj* obj);
  int (*commSetOptVal)(CommObj* obj, int kind, void* value);
  int (*commGetOptVal)(CommObj* obj, int kind, void* value);
  int (*commStatus)(CommObj* obj);
};

struct CommObj {
  void* scratch;                     // owned by the methods
  commOps genFunc;                   // the generic operations
  commOps commFunc;                  // the bound method's operations
  uint8_t privData[commPrivDataSize];  // method settings (comm_settings.h)
  uint16_t method;                   // set by commLoad
  int32_t tlsFlag;
  int32_t largeBuffers;              // verbs up to 1 MB (set by sessInit)
  int32_t shmPoolFlag;
  int32_t shmSegmentId;
  void* shmSegment;
  int32_t poolNotOwned;              // another object owns the buffer pool
  int32_t closing;                   // the SignOff verb is going out
  uint8_t poolBufferCount;
  uint8_t** heldBufferSlot;          // the session's held receive buffer
  int32_t* persistentFlag;           // the session's persistent-connection flag (shared memory)
  fifoQueue* freeBufQueue;           // the buffer pool (buffer_pool.h)
  uint8_t commFailed;                // copied from the session before load and close
  int pool;                          // the owner's memory pool
  int32_t lastError;                 // the method's last system error (a socket error number)
};

// ---- Creation and process-wide functions ----------------------------------

// A zeroed object from the pool with its generic table filled; null when
// the pool has no room.
CommObj* new_CommObj(int pool);
uint8_t* commGetPrivData(CommObj* obj);

// A method: fill writes the method's operations into a cleared table; start
// and stop run once per process around the method's use (either may be
// null).
struct commMethodDef {
  void (*fill)(commOps* table);
  int (*start)(uint16_t method);
  int (*stop)(uint16_t method);
};
// Makes `def` the binding of the method number (1, 2, 3, 5 or 6) and
// answers the one it replaces (through *previous when not null); null
// restores "not built". 0, or 156 for another number. Register before the
// first commLoad of the method; not synchronised with it.
int commSetMethod(uint16_t method, const commMethodDef* def, const commMethodDef** previous);

// Clears the hook table (client initialisation; tests between cases).
void commMethodTableInit();
// Create and destroy the dispatch mutex (client initialisation and
// termination). Without it the dispatch runs unserialised.
int commDispatchMutexInit();
void commDispatchMutexTerm();
// Stores fn in the hook entry (0 start, 1 stop) of the method when the
// entry is empty and answers 1; an occupied entry is kept and 0 answered
// (also for a method or entry out of range).
using commHookFn = int (*)(uint16_t method);
int commRegisterMethodHook(uint16_t method, int entry, commHookFn fn);
// commTerm for methods 1 to 6 (client termination).
void commTermAll();

// ---- Generic operations (each result as the table row says) ---------------

// Binds the object: clears the method table, fills it, records the method,
// registers the stop and start hooks and, when the start hook was newly
// registered, runs commInit and answers its code. A method's start runs
// once per process, on its first binding: when it fails, that binding gets
// the code and later bindings answer 0 without running it again. 0; 156
// for an unknown method number (table left empty); RC_NOT_BUILT for a
// method not registered.
int commLoad(CommObj* obj, uint16_t method);
// The method's start hook under the dispatch mutex when registered; 0
// without one.
int commInit(CommObj* obj, uint16_t method);
int commOpen(CommObj* obj);                                    // under the mutex; 0
int commRead(CommObj* obj, uint8_t* buffer, uint32_t length);  // exactly length bytes; 0
// What is available; *count is preset to -1. -1 without the operation.
int commReadAvailable(CommObj* obj, uint8_t* buffer, uint32_t length, int32_t* count);
int commRecvBuff(CommObj* obj, uint8_t** buffer);              // a whole verb buffer; 0
uint8_t* commGetBuff(CommObj* obj);                            // null
int commRetBuff(CommObj* obj, uint8_t* buffer);                // 0
int commWrite(CommObj* obj, const uint8_t* buffer, uint32_t length);        // 0
int commWriteLocked(CommObj* obj, const uint8_t* buffer, uint32_t length);  // 0
int commFlush(CommObj* obj);                                   // 0
int commClose(CommObj* obj);                                   // 0
int commAbort(CommObj* obj);                                   // 0
// The stop hook under the dispatch mutex when registered; 0 without. The
// object may be null.
int commTerm(CommObj* obj, uint16_t method);
// Prepares the object to receive connections; arg is the method's (TCP/IP:
// apply the socket options).
int commInitInbound(CommObj* obj, int arg);                    // 0
// Waits for one inbound connection on the listening object and makes
// newObj its end: 0, RC_FINISHED when the listening side was
// terminated, or the method's code.
int commAcceptInbound(CommObj* listening, CommObj* newObj, int nonBlocking, int waitSeconds,
                      int applyOptions);                       // 0
int commTerminateInbound(CommObj* obj);                        // 0
int commGetValue(CommObj* obj, int kind, void* buffer);        // 0
void commSetInfo(CommObj* obj);                                // nothing
int commSetOptVal(CommObj* obj, int kind, void* value);        // 1
int commGetOptVal(CommObj* obj, int kind, void* value);        // 1
int commStatus(CommObj* obj);                                  // 0

// Value kinds of commGetValue.
enum : int {
  COMM_ADDR_STRING = 3,  // the peer's address as text
  COMM_TLS_CIPHER = 6,   // the name of the TLS cipher in use
  COMM_PEER_PID = 7,     // the peer process's id (int64_t; named pipes)
  COMM_PEER_UID = 8,     // the peer process's user id (int64_t; named pipes)
};
