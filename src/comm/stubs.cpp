// The built-in methods: TCP/IP (1 and 6, tcp_method.h), the named pipe (2,
// np_method.h), shared memory (3, shm_method.h) and the in-process channel
// (5, qln_method.h). A method registered with commSetMethod replaces its
// built-in one.
//
// The embedded virtual server lives in a library above this one: until it
// registers its start and stop (qlnSetServerHooks), starting the in-process
// method answers RC_NOT_BUILT.
#include "comm/core/comm_stubs.h"

#include "comm/methods/np_method.h"
#include "comm/methods/qln_method.h"
#include "comm/methods/shm_method.h"
#include "comm/methods/tcp_method.h"
#include "common/util/rc.h"

const commMethodDef* commNotBuiltMethod(uint16_t method) {
  if (method == COMM_METHOD_INPROCESS) return qlnMethodDef();
  if (method == COMM_METHOD_NAMEDPIPE) return npMethodDef();
  if (method == COMM_METHOD_SHM) return shmMethodDef();
  return tcpMethodDef(method);
}

int vsStartServerNotBuilt() { return RC_NOT_BUILT; }
