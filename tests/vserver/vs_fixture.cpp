/*
 * Stands in for the in-process channel with two queues, one of free buffers and one of buffers
 * waiting for the server. Constructing a FakeChannel fills the free queue, makes itself the
 * channel the callbacks reach through gChannel, and replaces the in-process method and the channel
 * probe. A verb then travels from give() through the inbound queue to chRecvBuff, and an answer
 * from chWrite to sentBuffers. Destruction puts the earlier method back.
 */
#include "vs_fixture.h"

#include <cstring>

#include "comm/core/buffer_pool.h"
#include "common/util/mem.h"

namespace qeltest {

namespace {

FakeChannel* gChannel = nullptr;

int chOpen(CommObj*) { return gChannel ? (++gChannel->opens, 0) : -72; }
int chRead(CommObj*, uint8_t*, uint32_t) { return -1; }
int chWrite(CommObj*, const uint8_t* b, uint32_t) {
  if (gChannel == nullptr) return -72;
  if (gChannel->writeRc != 0) return gChannel->writeRc;
  // Only the pointer is kept, so a sent buffer stays out of the pool until the test puts it back.
  gChannel->sentBuffers.push_back(const_cast<uint8_t*>(b));
  return 0;
}
int chRecvBuff(CommObj* obj, uint8_t** b) {
  if (gChannel == nullptr) return -72;
  void* e = nullptr;
  // A failed wait and the death token end the same way: a null buffer and -72.
  if (fifoQgetNextWait(gChannel->inbound, &e) != 0 || e == FIFO_DEATH_TOKEN) {
    *b = nullptr;
    return -72;
  }
  *b = static_cast<uint8_t*>(e);
  if (obj->heldBufferSlot != nullptr) *obj->heldBufferSlot = *b;
  return 0;
}
int chFlush(CommObj*) { return gChannel ? (++gChannel->flushes, 0) : 0; }
int chClose(CommObj*) { return gChannel ? (++gChannel->closes, 0) : 0; }
int chAbort(CommObj*) { return gChannel ? (++gChannel->aborts, 0) : 0; }
void chFill(commOps* t) {
  t->commOpen = chOpen;
  t->commRead = chRead;
  t->commWrite = chWrite;
  t->commRecvBuff = chRecvBuff;
  t->commGetBuff = comGetBuff;
  t->commRetBuff = comRetBuff;
  t->commFlush = chFlush;
  t->commClose = chClose;
  t->commAbort = chAbort;
}
const commMethodDef kChannel = {chFill, nullptr, nullptr};

int probe(CommObj* comm, vsChannelBlock* block) {
  if (gChannel == nullptr || comm->method != COMM_METHOD_INPROCESS) return 0;
  block->bufferPool = gChannel->pool;
  return 1;
}

}  // namespace

FakeChannel* FakeChannel::active() { return gChannel; }

FakeChannel::FakeChannel(uint32_t buffers) {
  pool = fifoQCreate();
  inbound = fifoQCreate();
  fifoQchangeLimit(pool, 0x7FFFFFFF);
  fifoQchangeLimit(inbound, 0x7FFFFFFF);
  for (uint32_t i = 0; i < buffers; ++i) {
    auto* b = static_cast<uint8_t*>(memAlloc(VERB_BUFFER_LEN, __FILE__, __LINE__));
    all_.push_back(b);
    fifoQinsert(pool, b);
  }
  gChannel = this;
  commSetMethod(COMM_METHOD_INPROCESS, &kChannel, &previous_);
  vsSetChannelProbe(probe);
}

FakeChannel::~FakeChannel() {
  vsSetChannelProbe(nullptr);
  commSetMethod(COMM_METHOD_INPROCESS, previous_, nullptr);
  gChannel = nullptr;
  fifoQDestroy(pool);
  fifoQDestroy(inbound);
  // Freed from all_ rather than from the queues, so buffers still inbound, sent or held are
  // released too.
  for (uint8_t* b : all_) memFree(b, __FILE__, __LINE__);
}

uint8_t* FakeChannel::give(const std::string& verb) {
  void* e = nullptr;
  // Null tells the test that no free buffer could be taken; nothing is queued then.
  if (fifoQFlushing(pool, &e) != 0 || e == nullptr) return nullptr;
  auto* b = static_cast<uint8_t*>(e);
  std::memcpy(b, verb.data(), verb.size());
  fifoQinsert(inbound, b);
  return b;
}

void FakeChannel::giveDeathToken() { fifoQinsert(inbound, FIFO_DEATH_TOKEN); }

}  // namespace qeltest
