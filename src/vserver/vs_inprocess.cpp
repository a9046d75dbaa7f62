// The frame's acceptor port over the communication layer's acceptor on the
// in-process method, the channel block of an accepted connection, and the
// channel's start and stop hooks.
#include <cstddef>
#include <cstring>

#include "comm/core/acceptor.h"
#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "comm/methods/qln_method.h"
#include "vserver/vs_acceptor_port.h"
#include "vserver/vs_channel.h"
#include "vserver/vs_inprocess.h"

static_assert(sizeof(vsConnection) == sizeof(acceptorSessionInfo));
static_assert(offsetof(vsConnection, commObj) == offsetof(acceptorSessionInfo, commObj));
static_assert(offsetof(vsConnection, pool) == offsetof(acceptorSessionInfo, pool));
static_assert(offsetof(vsConnection, context) == offsetof(acceptorSessionInfo, context));

namespace {

// The in-process settings record: the private area's image with the mode
// name (64 wide characters) at its start.
void settingsOf(const qsChar* modeName, uint8_t* image) {
  std::memset(image, 0, commPrivDataSize);
  qsChar name[COMM_VS_MODE_CHARS] = {};
  for (size_t i = 0; i + 1 < COMM_VS_MODE_CHARS && modeName[i] != 0; ++i) name[i] = modeName[i];
  std::memcpy(image + COMM_VS_MODE, name, sizeof name);
}

void* create(vsSessionProc proc) {
  return new_AcceptorObj(proc, nullptr, COMM_METHOD_INPROCESS, 0, 1, 0, nullptr);
}
int init(void* a, const qsChar* modeName) {
  uint8_t image[commPrivDataSize];
  settingsOf(modeName, image);
  return acceptorInit(static_cast<AcceptorObj*>(a), image);
}
int loop(void* a, thrdMgr* mgr, const qsChar* modeName) {
  uint8_t image[commPrivDataSize];
  settingsOf(modeName, image);
  return acceptor(static_cast<AcceptorObj*>(a), mgr, image);
}
int term(void* a) { return acceptorTerm(static_cast<AcceptorObj*>(a)); }
void destroy(void* a) { delete_AcceptorObj(static_cast<AcceptorObj*>(a)); }
void endConnection(vsConnection* c) {
  acceptorEndSession(reinterpret_cast<acceptorSessionInfo*>(c));
}
const vsAcceptorPort kPort = {create, init, loop, term, destroy, endConnection};

}  // namespace

const vsAcceptorPort* vsBuiltInAcceptorPort() { return &kPort; }

// An object of the in-process method that has been opened or accepted
// carries the channel's state and the client's buffer pool.
int vsInprocChannelBlock(CommObj* comm, vsChannelBlock* block) {
  if (comm->method != COMM_METHOD_INPROCESS || comm->scratch == nullptr ||
      comm->freeBufQueue == nullptr)
    return 0;
  block->bufferPool = comm->freeBufQueue;
  block->shmPoolId = comm->shmSegmentId;
  block->shmPoolAddr = comm->shmSegment;
  return 1;
}
