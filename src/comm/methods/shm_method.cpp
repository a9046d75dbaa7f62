// The shared-memory method's session set-up and its reads and writes.
#include "comm/methods/shm_method.h"

#include <atomic>
#include <mutex>
#include <new>

#include "comm/core/buffer_pool.h"
#include "comm/core/comm_settings.h"
#include "comm/methods/shm_channel.h"
#include "comm/methods/shm_format.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/clock.h"
#include "host/named_objects.h"
#include "host/random_bytes.h"
#include "host/win_error.h"

namespace {

struct ShmState {
  std::mutex lock;  // writes
  host::NamedMutex sessionMutex;
  host::NamedEvent sessionEvent;
  ShmChannel* s2c = nullptr;  // read side
  ShmChannel* c2s = nullptr;  // write side
  uint32_t key = 0;
  uint32_t port = kShmDefaultPort;
};

ShmState* stateOf(CommObj* obj) { return static_cast<ShmState*>(obj->scratch); }

bool held(uint32_t rc) { return rc == 0 || rc == host::NamedMutex::kErrAbandoned; }

std::atomic<uint32_t> gTestWaitMs{0};

uint32_t waitMs() { return shmWaitMs(); }

std::string numbered(const char* base, uint32_t n) { return std::string(base) + "_" + std::to_string(n); }

void destroyChannels(ShmState* st) {
  DestroyShmChannel(st->s2c);
  DestroyShmChannel(st->c2s);
  st->s2c = st->c2s = nullptr;
}

void freeState(CommObj* obj) {
  ShmState* st = stateOf(obj);
  if (st == nullptr) return;
  destroyChannels(st);
  st->sessionMutex.remove();
  st->sessionEvent.remove();
  delete st;
  obj->scratch = nullptr;
}

// Chooses a key no session has and creates the session's objects and both
// channels under it: 0, or RC_SHM_FAILED.
int makeSession(ShmState* st) {
  host::NamedMutex keyMutex;
  if (keyMutex.open("Global\\SessKeyMutex", host::OpenMode::kCreateOrOpen) != 0 ||
      !held(keyMutex.lock(kShmKeyMutexWaitMs))) {
    TRACE(TR_COMM, "Failed to get session key mutex\n");
    return RC_SHM_FAILED;
  }
  int rc = RC_SHM_FAILED;
  for (int attempt = 0; attempt < kShmKeyAttempts && rc != 0; ++attempt) {
    uint32_t key = 0;
    if (host::randomBytes(&key, sizeof key) != 0) break;
    if (key == 0) continue;
    // Every object of a session is new: a name that exists means the key
    // is taken (or planted) and another key is drawn.
    if (st->sessionMutex.open(numbered("Global\\SHMBUF_SESSION_MUTEX", key), host::OpenMode::kCreateNew) != 0) {
      continue;
    }
    if (st->sessionEvent.open(numbered("Global\\SHMBUF_SESSION_EVENT", key), host::OpenMode::kCreateNew) != 0) {
      TRACE(TR_COMM, "Failed to create session mutex and/or event\n");
      st->sessionMutex.remove();
      continue;
    }
    if (CreateShmChannel(&st->s2c, shmChannelName("S2C", key), true) != 0 ||
        CreateShmChannel(&st->c2s, shmChannelName("C2S", key), true) != 0) {
      destroyChannels(st);
      st->sessionMutex.remove();
      st->sessionEvent.remove();
      continue;
    }
    st->key = key;
    rc = 0;
  }
  keyMutex.unlock();
  if (rc == 0) TRACE(TR_COMM, "Generated session key is <%u>\n", st->key);
  return rc;
}

// The announcement to the server of the port: 0, or RC_SHM_FAILED.
int announce(ShmState* st) {
  host::NamedMutex master;
  if (master.open(shmMasterMutexName(st->port), host::OpenMode::kOpenExisting) != 0) {
    TRACE(TR_COMM, "ShmOpen: no server for port %u.\n", st->port);
    return RC_SHM_FAILED;
  }
  uint32_t lr;
  do {
    lr = master.lock(host::NamedEvent::kInfinite - 1);
  } while (lr == host::NamedMutex::kWaitTimeout);
  if (!held(lr)) return RC_SHM_FAILED;
  int rc = RC_SHM_FAILED;
  host::SharedMemory memory;
  uint32_t mr = host::kErrFileNotFound;
  for (int i = 0; i < kShmOpenTries && mr == host::kErrFileNotFound; ++i) {
    if (i > 0) host::sleepMs(1000);
    mr = memory.open(shmMasterMemoryName(st->port), kShmMasterSize, host::OpenMode::kOpenExisting);
  }
  host::NamedEvent c2s, s2c;
  if (mr == 0 && c2s.open(shmMasterEventName("C2S", st->port), host::OpenMode::kOpenExisting) == 0 &&
      s2c.open(shmMasterEventName("S2C", st->port), host::OpenMode::kOpenExisting) == 0) {
    uint8_t* words = memory.data();
    shmPut(words, SHM_MASTER_STATUS, 0);
    shmPut(words, SHM_MASTER_STATUS, SHM_MASTER_PROTOCOL);
    TRACE(TR_COMM, "Set protocol to %X\n", static_cast<unsigned>(SHM_MASTER_PROTOCOL));
    // Each answer of the server is waited for as long as a read waits: a
    // server that never answers (or answered early, so that the client
    // waits for an answer already taken) fails the open instead of holding
    // it, and with it the port's master mutex, for ever.
    const uint32_t answerMs = waitMs();
    if (c2s.signal() == 0) {
      TRACE(TR_COMM, "Wait for server to put data into master memory\n");
      if (s2c.wait(answerMs) == 0) {
        shmPut(words, SHM_MASTER_STATUS, 0);
        shmPut(words, SHM_MASTER_KEY, 0);
        shmPut(words, SHM_MASTER_STATUS, SHM_MASTER_VERSION);
        shmPut(words, SHM_MASTER_KEY, st->key);
        if (c2s.signal() == 0 && s2c.wait(answerMs) == 0 &&
            shmGet(words, SHM_MASTER_STATUS) == SHM_MASTER_VERSION) {
          rc = 0;
        }
      }
    }
    if (rc != 0) TRACE(TR_COMM, "ShmOpen: the server of port %u did not accept the session.\n", st->port);
  }
  master.unlock();
  return rc;
}

int stPort(const CommObj* obj) {
  const int32_t port = commPrivGetI32(obj, COMM_SHM_PORT);
  return port > 0 ? port : kShmDefaultPort;
}

void fillTable(commOps* t) {
  t->commOpen = ShmOpen;
  t->commRead = ShmRead;
  t->commGetBuff = comGetBuff;
  t->commRetBuff = comRetBuff;
  t->commWrite = ShmWrite;
  t->commFlush = ShmFlush;
  t->commClose = ShmClose;
  t->commSetOptVal = commPrivSetOpt;
  t->commGetOptVal = commPrivGetOpt;
}

const commMethodDef kShm = {fillTable, nullptr, nullptr};

}  // namespace

const commMethodDef* shmMethodDef() { return &kShm; }

uint32_t shmWaitMs() {
  if (const uint32_t test = gTestWaitMs.load(); test != 0) return test;
  if (!TF_SHMTIMEOUT.set || TF_SHMTIMEOUT.value < 1) return kShmWaitMs;
  // Minutes beyond what a wait can count are the longest wait short of none.
  const uint64_t ms = static_cast<uint64_t>(TF_SHMTIMEOUT.value) * 60000;
  return ms < host::NamedEvent::kInfinite ? static_cast<uint32_t>(ms) : host::NamedEvent::kInfinite - 1;
}

void shmSetWaitMsForTests(uint32_t ms) { gTestWaitMs.store(ms); }

std::string shmMasterMutexName(uint32_t port) { return numbered("Global\\SHMBUF_MASTER_MUTEX", port); }
std::string shmMasterMemoryName(uint32_t port) { return numbered("Global\\SHMBUF_MASTER_MEM", port); }
std::string shmMasterEventName(const char* direction, uint32_t port) {
  return numbered((std::string("Global\\SHMBUF_MASTER_EVENT") + direction).c_str(), port);
}
std::string shmChannelName(const char* direction, uint32_t key) { return numbered(direction, key); }

int ShmOpen(CommObj* obj) {
  freeState(obj);
  obj->shmPoolFlag = 0;  // pooled buffers come from ordinary memory
  if (obj->poolBufferCount != 0 && allocateBufferPool(obj, 8) != 0) return RC_SHM_FAILED;
  auto* st = new (std::nothrow) ShmState;
  if (st == nullptr) return RC_SHM_FAILED;
  st->port = static_cast<uint32_t>(stPort(obj));
  obj->scratch = st;
  int rc = makeSession(st);
  if (rc == 0) rc = announce(st);
  if (rc != 0) {
    TRACE(TR_COMM, "Error in ShmOpen(): rc: %d\n", rc);
    freeState(obj);
    return RC_SHM_FAILED;
  }
  return 0;
}

int ShmRead(CommObj* obj, uint8_t* buffer, uint32_t count) {
  if (count == 0) return 0;
  ShmState* st = stateOf(obj);
  if (st == nullptr || st->s2c == nullptr) return RC_SHM_FAILED;
  TRACE(TR_COMM, "ShmRead: reading %u bytes.\n", count);
  const uint64_t bound = static_cast<uint64_t>(commPeerSilenceSeconds()) * 1000000;
  uint32_t done = 0;
  while (done < count) {
    const uint32_t left = count - done;
    uint32_t copied = 0;
    const uint64_t start = host::steadyMicros();
    int rc = ReadShmMapFile(st->s2c, buffer + done, left < kShmMaxMessage ? left : kShmMaxMessage,
                            waitMs(), &copied);
    while (rc == RC_SHM_WAIT_TIMEOUT) {
      // Nothing came: go on while the server is there. A server that
      // crashed leaves its objects behind, so its master mutex alone does
      // not tell; the process that made it must still run, and a server
      // silent for the bound counts as gone too.
      host::NamedMutex master;
      if (master.open(shmMasterMutexName(st->port), host::OpenMode::kOpenExisting) != 0) {
        rc = RC_SHM_FAILED;
        break;
      }
      if (master.creatorEnded()) {
        TRACE(TR_COMM, "ShmRead: the server of port %u has ended.\n", st->port);
        rc = RC_SHM_FAILED;
        break;
      }
      if (host::steadyMicros() - start >= bound) {
        TRACE(TR_COMM, "ShmRead: the server of port %u sent nothing for %lld seconds.\n", st->port,
              static_cast<long long>(commPeerSilenceSeconds()));
        rc = RC_SHM_FAILED;
        break;
      }
      rc = ReadShmMapFile(st->s2c, buffer + done, left < kShmMaxMessage ? left : kShmMaxMessage,
                          waitMs(), &copied);
    }
    if (rc != 0) {
      TRACE(TR_COMM, "ShmRead: read failed, rc %d.\n", rc);
      return RC_SHM_FAILED;
    }
    done += copied;
  }
  return 0;
}

int ShmWrite(CommObj* obj, const uint8_t* data, uint32_t length) {
  ShmState* st = stateOf(obj);
  if (st == nullptr || st->c2s == nullptr) return RC_SHM_FAILED;
  std::lock_guard<std::mutex> g(st->lock);
  TRACE(TR_COMM, "ShmWrite: writing %u bytes.\n", length);
  if (WriteShmMapFile(st->c2s, data, length, waitMs()) != 0) {
    TRACE(TR_COMM, "ShmWrite: write failed.\n");
    return RC_SHM_FAILED;
  }
  return 0;
}

int ShmFlush(CommObj* obj) {
  ShmState* st = stateOf(obj);
  if (st != nullptr) std::lock_guard<std::mutex> g(st->lock);
  return 0;
}

int ShmClose(CommObj* obj) {
  // The server's reader learns that nothing more comes.
  if (ShmState* st = stateOf(obj); st != nullptr) shmEndTransfer(st->c2s);
  freeState(obj);
  TRACE(TR_COMM, "ShmClose: shared memory session closed.\n");
  return 0;
}

uint32_t shmSessionKey(CommObj* obj) {
  ShmState* st = stateOf(obj);
  return st != nullptr ? st->key : 0;
}
