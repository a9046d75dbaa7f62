// What the frame needs of the acceptor (one listening object per mode on
// the in-process channel, a "Session Function" thread per connection):
// create, listen under a mode name, run the accept loop, end it, delete
// it, and end one connection. The frame calls only these.
//
// The built-in port is the communication layer's acceptor; tests install
// a port of their own to drive the frame without a channel.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct CommObj;
struct thrdMgr;

// One accepted connection as the acceptor hands it to a session
// procedure: the connection's object, the handle of the pool that holds it
// (-1 for none), the acceptor's user value (0 here).
struct vsConnection {
  CommObj* commObj;
  int pool;
  void* context;
};

using vsSessionProc = unsigned (*)(void* connection);

struct vsAcceptorPort {
  // A new acceptor on the in-process method whose connections run proc;
  // null on failure.
  void* (*create)(vsSessionProc proc);
  // Loads the method and registers a listener of the mode name: 0 or a code.
  int (*init)(void* acceptor, const qsChar* modeName);
  // The accept loop (the acceptor thread's body): 0 once told to stop.
  int (*loop)(void* acceptor, thrdMgr* mgr, const qsChar* modeName);
  // Ends the listener: a pending accept returns and the loop ends.
  int (*term)(void* acceptor);
  // Waits for a loop still running, then frees the acceptor. Null ignored.
  void (*destroy)(void* acceptor);
  // The end of a connection: closes its object, destroys its pool, frees
  // the record.
  void (*endConnection)(vsConnection* connection);
};

// Installs a port (null restores the built-in one). Install while no
// server runs.
void vsSetAcceptorPort(const vsAcceptorPort* port);
const vsAcceptorPort* vsGetAcceptorPort();
