// The shared-memory ring over the host's named objects.
#include "comm/methods/shm_channel.h"

#include <cstring>
#include <new>

#include "comm/methods/shm_format.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/clock.h"
#include "host/named_objects.h"
#include "host/win_error.h"

// Carries messages one way between two processes through a ring of three buffers in a named
// mapping. The shared state lives in the mapping's header; this struct holds one process's handles
// to it. WriteShmMapFile fills the tail buffer and ReadShmMapFile drains the head buffer. Both
// take the ring mutex, then the buffer's, drop the ring for the copy and retake it to publish the
// result. The events only wake a waiter, which then reads the header again. A side that fails or
// ends sets its status word, which the other side checks before going on.
struct ShmChannel {
  host::SharedMemory map;
  host::NamedMutex ringMutex;
  host::NamedEvent notFull;
  host::NamedEvent notEmpty;
  host::NamedMutex bufferMutex[kShmBuffers];
  // Decides whether DestroyShmChannel removes the names or only closes the handles.
  bool creator = false;
};

namespace {

// An abandoned mutex still belongs to the caller now: its last owner ended without unlocking, so
// it must be unlocked like any other.
bool held(uint32_t rc) { return rc == 0 || rc == host::NamedMutex::kErrAbandoned; }

uint8_t* bytes(ShmChannel* ch) { return ch->map.data(); }

// The negative code is stored as its unsigned 32-bit pattern; status() casts it back. Some callers
// hold the ring mutex here and some do not.
void setStatus(ShmChannel* ch, size_t field) {
  shmPut(bytes(ch), field, static_cast<uint32_t>(RC_SHM_STOP));
}

int32_t status(ShmChannel* ch, size_t field) {
  return static_cast<int32_t>(shmGet(bytes(ch), field));
}

// Both sides must build identical names. For name "S2C_7", buffer 0 gets "Global\BUFMUTEXS2C_70".
// After a failure the handles opened so far stay in ch, for the caller to destroy.
int createSyncObjects(ShmChannel* ch, const std::string& name, host::OpenMode mode) {
  for (uint32_t i = 0; i < kShmBuffers; ++i) {
    const uint32_t rc = ch->bufferMutex[i].open("Global\\BUFMUTEX" + name + std::to_string(i), mode);
    if (rc != 0) {
      TRACE(TR_COMM, "CreateShmSynHandles: shr buff handles creation error <%d>\n", static_cast<int>(rc));
      return RC_SHM_SYNC_OBJECTS;
    }
  }
  uint32_t rc = ch->ringMutex.open("Global\\RNGMUTEX" + name, mode);
  if (rc == 0) rc = ch->notFull.open("Global\\RNGEVENTNOTFULL" + name, mode);
  if (rc == 0) rc = ch->notEmpty.open("Global\\RNGEVENTNOTEMPTY" + name, mode);
  if (rc != 0) {
    TRACE(TR_COMM, "CreateShmSynHandles: handles creation error <%d>\n", static_cast<int>(rc));
    return RC_SHM_SYNC_OBJECTS;
  }
  return 0;
}

}  // namespace

int CreateShmChannel(ShmChannel** out, const std::string& name, bool create) {
  *out = nullptr;
  auto* ch = new (std::nothrow) ShmChannel;
  if (ch == nullptr) {
    TRACE(TR_COMM, "CreateShmChannel: Handles block allocation failed\n");
    return RC_NO_MEMORY;
  }
  const std::string mapName = "Global\\SHMEM" + name;
  if (create) {
    const uint32_t rc = ch->map.open(mapName, kShmMapSize, host::OpenMode::kCreateNew);
    if (rc != 0) {
      // Nothing but the struct exists yet, so a plain delete is enough. A name that is taken, or
      // denied, is told apart from other mapping errors.
      delete ch;
      return rc == host::kErrAlreadyExists || rc == host::kErrAccessDenied ? RC_SHM_CREATE_FAILED
                                                                            : RC_SHM_MAP_FAILED;
    }
    // Set before the later steps can fail, so that their clean-up removes the mapping's name too.
    ch->creator = true;
    uint8_t* m = bytes(ch);
    shmPut(m, SHM_BUFFER_COUNT, kShmBuffers);
    for (uint32_t i = 0; i < kShmBuffers; ++i) {
      shmPut(m, shmBufferOffset(i), 0);
      m[shmBufferOffset(i) + 4] = 0;  // an empty string
    }
    shmPut(m, SHM_CANCELLED, 0);
    shmPut(m, SHM_PRODUCER_STATUS, 0);
    shmPut(m, SHM_CONSUMER_STATUS, 0);
    shmPut(m, kShmTrailerOffset, kShmTrailer);
    shmPut(m, SHM_TOTAL_SIZE, kShmMapSize);
    ResetShmChannel(ch);
    const int src = createSyncObjects(ch, name, host::OpenMode::kCreateNew);
    if (src != 0) {
      DestroyShmChannel(ch);
      return src;
    }
    *out = ch;
    return 0;
  }
  uint32_t rc = host::kErrFileNotFound;
  // Only a missing name is tried again: five tries with four one-second sleeps between them. Any
  // other error ends the open at once.
  for (int i = 0; i < kShmOpenTries && rc == host::kErrFileNotFound; ++i) {
    if (i > 0) host::sleepMs(1000);
    rc = ch->map.open(mapName, kShmMapSize, host::OpenMode::kOpenExisting);
  }
  if (rc != 0) {
    delete ch;
    return RC_SHM_OPEN_FAILED;
  }
  // A mapping that does not say what it is is not used.
  if (shmGet(bytes(ch), SHM_TOTAL_SIZE) != kShmMapSize ||
      shmGet(bytes(ch), kShmTrailerOffset) != kShmTrailer ||
      shmGet(bytes(ch), SHM_BUFFER_COUNT) != kShmBuffers) {
    delete ch;
    return RC_SHM_OPEN_FAILED;
  }
  const int src = createSyncObjects(ch, name, host::OpenMode::kOpenExisting);
  if (src != 0) {
    DestroyShmChannel(ch);
    return src;
  }
  *out = ch;
  return 0;
}

void DestroyShmChannel(ShmChannel* ch) {
  if (ch == nullptr) return;
  if (ch->creator) {
    for (host::NamedMutex& m : ch->bufferMutex) m.remove();
    ch->ringMutex.remove();
    ch->notFull.remove();
    ch->notEmpty.remove();
    ch->map.remove();
  }
  delete ch;  // the members close what is left
}

// Takes no mutex, since creation calls it before the ring mutex is open; neither side may be using
// the ring. The cancelled flag and both status words keep their values.
void ResetShmChannel(ShmChannel* ch) {
  if (ch == nullptr || bytes(ch) == nullptr) return;
  uint8_t* m = bytes(ch);
  for (size_t f : {SHM_HEAD, SHM_READ_OFFSET, SHM_TAIL, SHM_FULL_COUNT, SHM_END_TRANSFER,
                   SHM_RESERVED1, SHM_RESERVED2}) {
    shmPut(m, f, 0);
  }
}

int ReadShmMapFile(ShmChannel* ch, uint8_t* buffer, uint32_t count, uint32_t timeoutMs,
                   uint32_t* copied) {
  *copied = 0;
  if (count > kShmMaxMessage) {
    TRACE(TR_COMM, "ReadShmMapFile: Exit. Attempt to read <%ld>, but buffer size is <%ld>\n",
          static_cast<long>(count), static_cast<long>(kShmMaxMessage));
    return RC_SHM_FAILED;
  }
  if (ch == nullptr || bytes(ch) == nullptr || (buffer == nullptr && count != 0)) return RC_SHM_FAILED;
  uint8_t* m = bytes(ch);
  // A failed writer stops the reader even when full buffers remain. Setting the consumer status in
  // turn makes later writes fail.
  if (const int32_t p = status(ch, SHM_PRODUCER_STATUS); p != 0) {
    setStatus(ch, SHM_CONSUMER_STATUS);
    TRACE(TR_COMM, "ReadShmMapFile: producer rc %d\n", p);
    return RC_SHM_FAILED;
  }
  for (;;) {
    if (!held(ch->ringMutex.lock(timeoutMs))) {
      setStatus(ch, SHM_CONSUMER_STATUS);
      return RC_SHM_FAILED;
    }
    const uint32_t full = shmGet(m, SHM_FULL_COUNT);
    // The flags count only once the ring is empty, so messages already queued are still delivered.
    if (full == 0 && (shmGet(m, SHM_END_TRANSFER) == 1 || shmGet(m, SHM_CANCELLED) == 1)) {
      const bool cancelled = shmGet(m, SHM_CANCELLED) == 1;
      setStatus(ch, SHM_CONSUMER_STATUS);
      ch->ringMutex.unlock();
      TRACE(TR_COMM, cancelled ? "ReadShmMapFile: session cancelled\n" : "ReadShmMapFile: end transfer\n");
      return RC_SHM_END;
    }
    if (full == 0) {
      // The writer needs the ring mutex to add a message, so it must be free during the wait. A
      // timeout leaves the consumer status alone, which lets the caller simply read again, as
      // ShmRead does.
      ch->ringMutex.unlock();
      if (ch->notEmpty.wait(timeoutMs) != 0) {
        TRACE(TR_COMM, "ReadShmMapFile: wait for notEmptyEvent failed\n");
        return RC_SHM_WAIT_TIMEOUT;
      }
      if (const int32_t p = status(ch, SHM_PRODUCER_STATUS); p != 0) {
        setStatus(ch, SHM_CONSUMER_STATUS);
        TRACE(TR_COMM, "ReadShmMapFile: producer rc %d\n", p);
        return RC_SHM_FAILED;
      }
      continue;
    }
    const uint32_t head = shmGet(m, SHM_HEAD);
    // Both values come from shared memory, and head indexes the mutex array and the mapping.
    if (head >= kShmBuffers || full > kShmBuffers) {
      ch->ringMutex.unlock();
      setStatus(ch, SHM_CONSUMER_STATUS);
      return RC_SHM_FAILED;  // a damaged header is not followed
    }
    host::NamedMutex& bm = ch->bufferMutex[head];
    if (!held(bm.lock(timeoutMs))) {
      ch->ringMutex.unlock();
      setStatus(ch, SHM_CONSUMER_STATUS);
      return RC_SHM_FAILED;
    }
    const size_t at = shmBufferOffset(head);
    const uint32_t inBuffer = shmGet(m, at);
    const uint32_t offset = shmGet(m, SHM_READ_OFFSET);
    // Checking inBuffer first keeps the subtraction from wrapping below zero.
    if (inBuffer > kShmMaxMessage || offset > kShmMaxMessage - inBuffer) {
      bm.unlock();
      ch->ringMutex.unlock();
      setStatus(ch, SHM_CONSUMER_STATUS);
      return RC_SHM_FAILED;
    }
    const uint32_t n = count < inBuffer ? count : inBuffer;
    // The copy runs under the buffer's mutex alone: the writer fills another
    // buffer meanwhile (the head buffer is never the one it writes).
    ch->ringMutex.unlock();
    if (n != 0) std::memcpy(buffer, m + at + 4 + offset, n);
    // Waiting for the ring with the buffer still held cannot deadlock with the writer: head and
    // tail are equal only when the ring is empty or full, and then one side takes no buffer.
    if (!held(ch->ringMutex.lock(timeoutMs))) {
      bm.unlock();
      setStatus(ch, SHM_CONSUMER_STATUS);
      return RC_SHM_FAILED;
    }
    // Reading a 10-byte message 4 bytes at a time leaves 6 at offset 4, then 2 at offset 8, then 0
    // with the offset back at 0. The count must reach 0 before reuse, because the writer adds its
    // length to it.
    shmPut(m, at, inBuffer - n);
    shmPut(m, SHM_READ_OFFSET, inBuffer - n > 0 ? offset + n : 0);
    // Used up when the count asked for covered what the buffer held before
    // this read took its part.
    const bool consumed = count >= inBuffer;
    if (consumed) {
      shmPut(m, SHM_HEAD, (head + 1) % kShmBuffers);
      // Read again rather than taken from full: the writer may have added a message during the
      // copy, and a stale value would lose it.
      shmPut(m, SHM_FULL_COUNT, shmGet(m, SHM_FULL_COUNT) - 1);
    }
    bm.unlock();
    ch->ringMutex.unlock();
    // A partial read frees no buffer, so the writer is not woken.
    if (consumed) ch->notFull.signal();
    *copied = n;
    return 0;
  }
}

int WriteShmMapFile(ShmChannel* ch, const uint8_t* data, uint32_t length, uint32_t timeoutMs) {
  if (length > kShmMaxMessage) {
    TRACE(TR_COMM, "WriteShmMapFile: Exit. Attempt to write <%ld>, but buffer size is <%ld>\n",
          static_cast<long>(length), static_cast<long>(kShmMaxMessage));
    return RC_SHM_FAILED;
  }
  if (ch == nullptr || bytes(ch) == nullptr || (data == nullptr && length != 0)) return RC_SHM_FAILED;
  uint8_t* m = bytes(ch);
  // True when the reader has ended or the transfer is marked ended; it then also records the
  // producer's failure for the reader.
  auto stopped = [&] {
    const int32_t consumer = status(ch, SHM_CONSUMER_STATUS);
    const uint32_t end = shmGet(m, SHM_END_TRANSFER);
    if (consumer == 0 && end != 1) return false;
    setStatus(ch, SHM_PRODUCER_STATUS);
    TRACE(TR_COMM, "WriteShmMapFile: ConsumerRC = %d, ringEndTransfer = %d\n", consumer,
          static_cast<int>(end));
    return true;
  };
  if (stopped()) return RC_SHM_FAILED;
  for (;;) {
    if (!held(ch->ringMutex.lock(timeoutMs))) {
      setStatus(ch, SHM_PRODUCER_STATUS);
      return RC_SHM_FAILED;
    }
    const uint32_t full = shmGet(m, SHM_FULL_COUNT);
    if (full >= kShmBuffers) {
      // The reader needs the ring mutex to free a buffer. Running out of time here leaves the
      // producer status unchanged, unlike a failed lock.
      ch->ringMutex.unlock();
      // No room within the time: the reader is not reading.
      if (ch->notFull.wait(timeoutMs) != 0) return RC_SHM_FAILED;
      // The reader may have ended while this side waited.
      if (stopped()) return RC_SHM_FAILED;
      continue;
    }
    const uint32_t tail = shmGet(m, SHM_TAIL);
    if (tail >= kShmBuffers) {
      ch->ringMutex.unlock();
      setStatus(ch, SHM_PRODUCER_STATUS);
      return RC_SHM_FAILED;
    }
    host::NamedMutex& bm = ch->bufferMutex[tail];
    if (!held(bm.lock(timeoutMs))) {
      ch->ringMutex.unlock();
      setStatus(ch, SHM_PRODUCER_STATUS);
      return RC_SHM_FAILED;
    }
    const size_t at = shmBufferOffset(tail);
    // As for reads: the copy needs only the buffer's mutex (the reader never
    // takes the tail buffer before it counts as full).
    ch->ringMutex.unlock();
    if (length != 0) std::memcpy(m + at + 4, data, length);  // an empty message may come without data
    if (!held(ch->ringMutex.lock(timeoutMs))) {
      bm.unlock();
      setStatus(ch, SHM_PRODUCER_STATUS);
      return RC_SHM_FAILED;
    }
    shmPut(m, at, shmGet(m, at) + length);
    // A write that succeeds clears the failure an earlier one left behind.
    shmPut(m, SHM_PRODUCER_STATUS, 0);
    shmPut(m, SHM_TAIL, (tail + 1) % kShmBuffers);
    // This makes the message visible to the reader, so it must follow the copy and the byte count.
    shmPut(m, SHM_FULL_COUNT, shmGet(m, SHM_FULL_COUNT) + 1);
    shmPut(m, SHM_RESERVED1, 0);
    shmPut(m, SHM_RESERVED2, 0);
    bm.unlock();
    ch->ringMutex.unlock();
    // Signalled after the unlocks, so the woken reader does not run straight into a held ring
    // mutex.
    ch->notEmpty.signal();
    return 0;
  }
}

// Must follow the last write: a later one fails and sets the producer status, and the reader then
// fails instead of draining what is left.
void shmEndTransfer(ShmChannel* ch) {
  if (ch == nullptr || bytes(ch) == nullptr) return;
  if (held(ch->ringMutex.lock(30000))) {
    shmPut(bytes(ch), SHM_END_TRANSFER, 1);
    ch->ringMutex.unlock();
  }
  ch->notEmpty.signal();
}

void shmCancel(ShmChannel* ch) {
  if (ch == nullptr || bytes(ch) == nullptr) return;
  if (held(ch->ringMutex.lock(30000))) {
    shmPut(bytes(ch), SHM_CANCELLED, 1);
    ch->ringMutex.unlock();
  }
  // Either side may be waiting, so both events are signalled.
  ch->notEmpty.signal();
  ch->notFull.signal();
}

// The pointer is good only until DestroyShmChannel, and reading through it takes no mutex.
uint8_t* shmChannelBytes(ShmChannel* ch) { return ch != nullptr ? bytes(ch) : nullptr; }
