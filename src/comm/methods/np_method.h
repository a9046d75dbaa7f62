// The named-pipe method (method 2): a byte stream over a named pipe of the
// host layer (host/named_pipe.h). The client side opens a server's pipe
// (the private area's pipe name, default "\\.\pipe\Server1"); the inbound
// side creates a pipe and waits for one client at a time.
//
// Writes go straight to the pipe in pieces of at most kNpMaxWrite bytes
// (each piece traced under NAMEDPIPES); the send buffer exists for a
// buffered mode this method does not use, so flushes have nothing to send.
// Reads wait for exactly the bytes asked; a peek waits (JNLINBNPTIMEOUT,
// 60 seconds) for the bytes asked without taking them.
//
// A busy pipe is tried kNpOpenAttempts times; between tries the open
// pauses kNpBusyPauseMs (PIPEOPENWAIT seconds) and then waits up to
// kNpBusyWaitMs (JNLOUTBNPTIMEOUT seconds, 0 without limit) for the pipe to
// become free. Waits and pauses are on host::clock().
//
// Return codes beside 0: RC_NP_FAILED (-190), RC_NP_BROKEN (-192, the peer
// closed under a write), RC_NP_PEEK_TIMEOUT (222), 102 no send buffer.
// Threads: the write operations take the object's recursive lock; reads
// and peeks take none (one reader per pipe).
#pragma once

#include <cstdint>

#include "comm/core/comm_obj.h"
#include "common/util/rc.h"

constexpr int kNpOpenAttempts = 3;
constexpr uint64_t kNpBusyPauseMs = 3000;
constexpr uint64_t kNpBusyWaitMs = 120000;
constexpr uint64_t kNpBusyPollMs = 100;   // how often a busy pipe is tried while waiting
constexpr uint32_t kNpPeekWaitSeconds = 60;
constexpr uint32_t kNpPeekDefaultBytes = 4;
constexpr uint32_t kNpMaxWrite = 8192;
constexpr uint32_t kNpSendBufferSize = 8192;

// The method definition commLoad binds for method 2.
const commMethodDef* npMethodDef();

int psNpInit(uint16_t method);
int psNpEnd(uint16_t method);
// Client open of the pipe named by the private area: 0, 102 or RC_NP_FAILED.
int NpOpen(CommObj* obj);
// Creates the pipe named by the private area (arg: default security; this
// platform's pipes are always the owner's only): 0, 102 or RC_NP_FAILED.
int NpCreate(CommObj* obj, int defaultSecurity);
// Waits for the next client of the created pipe and makes it the object's
// connection (newObj and the other arguments are not used: a pipe serves
// its clients one at a time on its own object): without limit, or at most
// waitSeconds when that is above 0. 0 or the Win32 error (258 when the
// wait ran out). A client that connected and closed without sending is
// skipped.
int psNpConnect(CommObj* obj, CommObj* newObj, int nonBlocking, int waitSeconds, int applyOptions);
// Drops the current client of the created pipe; 1 (done) or 0 (no pipe).
// The owner's thread only.
int psNpDisconnect(CommObj* obj);
// Ends a read, peek or write blocked on the connection, and every later
// one (they fail). Any thread; the object stays until NpClose. 0.
int NpAbort(CommObj* obj);
// The connected peer's process id (COMM_PEER_PID) or user id
// (COMM_PEER_UID) into the int64_t at buffer: 0; RC_NP_FAILED while not
// connected; 109 for another kind.
int NpGetValue(CommObj* obj, int kind, void* buffer);
// Waits for length bytes (kNpPeekDefaultBytes when 0) and copies them
// into buffer without taking them: 0 and *count; RC_NP_PEEK_TIMEOUT;
// RC_NP_FAILED.
int NpPeek(CommObj* obj, uint8_t* buffer, uint32_t length, int32_t* count);
// Reads exactly length bytes: 0 or RC_NP_FAILED.
int NpRead(CommObj* obj, uint8_t* buffer, uint32_t length);
// Writes length bytes: 0, RC_NP_BROKEN or RC_NP_FAILED. The asynchronous
// form completes before it returns too (never RC_NP_ASYNC_PENDING).
int NpWrite(CommObj* obj, const uint8_t* data, uint32_t length);
int NpWriteAsync(CommObj* obj, const uint8_t* data, uint32_t length);
// 0; RC_NP_FAILED on a closed object.
int NpFlush(CommObj* obj);
// Closes the pipe (a created one loses its name). 0.
int NpClose(CommObj* obj);
