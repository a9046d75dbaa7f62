// The built-in methods: TCP/IP (1 and 6, tcp_method.h), the named pipe (2,
// np_method.h) and the in-process channel (5, qln_method.h) are built.
// Shared memory (3) comes with its transport; until it is registered with
// commSetMethod, commLoad answers RC_NOT_BUILT for it.
//
// The embedded virtual server lives in a library above this one: until it
// registers its start and stop (qlnSetServerHooks), starting the in-process
// method answers RC_NOT_BUILT.
#include "comm/comm_stubs.h"

#include "comm/np_method.h"
#include "comm/qln_method.h"
#include "comm/tcp_method.h"
#include "common/util/rc.h"

const commMethodDef* commNotBuiltMethod(uint16_t method) {
  if (method == COMM_METHOD_INPROCESS) return qlnMethodDef();
  if (method == COMM_METHOD_NAMEDPIPE) return npMethodDef();
  return tcpMethodDef(method);
}

int vsStartServerNotBuilt() { return RC_NOT_BUILT; }
