// The journal service's connections: the session through the service's
// session-manager pipe, the response pipes the client creates for the
// answers, and the two primitives jnlWrite and jnlRead with their
// time-out, ping and re-sign-on rules (verbs in jnl_format.h).
//
// A connection is a named-pipe communication object in a memory pool of
// its own; destroying the pool (jnlClose, jnlClosePipe, a failed
// jnlInitComm) frees it. Outbound: the client end of the service's pipe;
// the client writes. Inbound (a response pipe): the server end of a pipe
// the client created, named "\\.\pipe\<base>_<pid>_<tid>"; the service
// connects and writes the answer.
//
// A response pipe serves only the process that serves the session: when
// the service connects, its process and user id must be those of the
// session's peer, else the connection is dropped and the pipe waits for
// the next one (jnlAccept). Pipes live in the host layer's private pipe
// directory, which also checks the peer's user.
//
// Return codes: 0; 113 protocol violation (unknown verb, bad length,
// failed check, wrong sign-on or ping reply); -1 no answer from the
// service (ping failed, ten waits, wait error) or its session pipe
// unreachable after sign-on; -191 write or re-sign-on failed; -192 pipe
// still severed after three re-sign-ons; the pipe layer's codes pass
// through from reads.
//
// Threads: writers that share a session are serialised by the session's
// lock, which also covers a re-sign-on in place; each response pipe has
// one reader.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "common/string/qschar.h"
#include "operation/journal/jnl_verbs.h"

struct CommObj;

struct jnlConn {
  CommObj* comm = nullptr;
  int pool = 0;
  std::u16string pipeName;
  int32_t sessionMgr = 0;  // 1: the pipe is the service's session-manager pipe
  int32_t inbound = 0;
  // The service's process and user (the session's peer), -1 unknown.
  int64_t peerPid = -1;
  int64_t peerUid = -1;
  std::recursive_mutex lock;  // writes and re-sign-ons of a session
};

enum : int { JNL_OUTBOUND = 0, JNL_INBOUND = 1 };
enum : int { JNL_WRITE_SYNC = 0, JNL_WRITE_ASYNC = 1 };

// Waits of jnlRead: the pipe layer's wait (60 s, JNLINBNPTIMEOUT) at most
// this many times, each followed by a ping.
constexpr int kJnlReadWaits = 10;
// Re-sign-ons of one jnlWrite before it gives up.
constexpr int kJnlWriteReconnects = 3;
// Services that connect to a response pipe and are not the session's
// peer, dropped before an accept gives up.
constexpr int kJnlAcceptRefusals = 16;

// The session-manager pipe (default "\\.\pipe\jnlSessionMgr"); a setter
// for the options layer and tests (empty: the default). Not synchronised
// with running sessions.
std::u16string jnlSessionMgrPipe();
void jnlSetSessionMgrPipe(std::u16string_view name);

// A connection: with conn null a new one (pool and object), else conn
// reused. Inbound creates the pipe; outbound opens it. Null on failure (a
// pool made by this call is destroyed; a reused object stays the caller's).
jnlConn* jnlInitComm(jnlConn* conn, std::u16string_view pipeName, int direction);
// A response pipe named after the base name ("" for a producer's
// long-lived pipe), the process and the calling thread.
jnlConn* jnlInitInbound(std::u16string_view baseName);
std::u16string jnlResponsePipeName(std::u16string_view baseName);

// Writes the verb on the session (mode 1 asynchronous), signing on again
// in place when the pipe was severed: 0, -191 or -192.
int jnlWrite(jnlConn* session, const jnlVerb& verb, int mode);
int jnlWrite(jnlConn* session, const uint8_t* verb, int mode);
// Reads and checks one answer from the response pipe into buffer (at
// least jnlfmt::kReadBuffer bytes), pinging the service on the session
// while it waits: 0 and *count the verb's length, or a code.
int jnlRead(jnlConn* session, jnlConn* pipe, uint8_t* buffer, uint32_t bufferSize, uint32_t* count);
// Waits for the service to connect to the response pipe, dropping any
// other process: 0 or a code.
int jnlAccept(jnlConn* session, jnlConn* pipe);

// Signs on through the session-manager pipe: the session, or null (*rc the
// reason when rc is given). With conn given the object is reused.
jnlConn* jnlSignon(jnlConn* conn, int* rc = nullptr);
// Ends a session: CloseSession, close, pool destroyed. Null: 0.
int jnlClose(jnlConn* session);
// Ends a response pipe: disconnect, PipeClose on the session, close, pool
// destroyed. Null pipe: 0.
int jnlClosePipe(jnlConn* session, jnlConn* pipe);
// Ping with an answer: true when the service answered with code 9.
bool jnlPing(jnlConn* session);
// Ping that waits for nothing.
void jnlShortPing(jnlConn* session);
