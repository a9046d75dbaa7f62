// Methods not built yet: TCP/IP (1 and 6), named pipe (2), shared memory (3)
// and the in-process channel (5) come with the transports. Until one is
// registered with commSetMethod, commLoad answers RC_NOT_BUILT for it.
#include "comm/comm_stubs.h"

const commMethodDef* commNotBuiltMethod(uint16_t) { return nullptr; }
