// The built-in methods: TCP/IP (1 and 6) is built (tcp_method.h). The named
// pipe (2), shared memory (3) and the in-process channel (5) come with their
// transports; until one is registered with commSetMethod, commLoad answers
// RC_NOT_BUILT for it.
#include "comm/comm_stubs.h"

#include "comm/tcp_method.h"

const commMethodDef* commNotBuiltMethod(uint16_t method) { return tcpMethodDef(method); }
