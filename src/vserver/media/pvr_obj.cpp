/*
 * Feeds a volume's bytes to one consumer through a pool of blocks that circulate between two
 * queues, so that device reads run ahead of the requests for data. A mount picks and opens the
 * device, builds or reuses the pool and starts the read thread, which moves blocks from the free
 * queue to the full one; pvrRead empties them and hands them back. The thread uses the device
 * without a lock, so closing, rewinding or freeing must wait until the thread has been stopped.
 * finalRc_ belongs to the consumer's side and holds the end or error until a rewind, a new open or
 * the release of the pool clears it.
 */
#include "vserver/media/pvr_obj.h"

#include <cstring>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "platform/anchor.h"
#include "platform/pk_thread.h"
#include "platform/ps_thread.h"
#include "platform/thread_manager.h"

namespace {

// A marker that is compared and not dereferenced: code that takes an entry off a queue must test
// for it before treating the entry as a PvrBlock.
void* const kPvrDeathToken = reinterpret_cast<void*>(static_cast<uintptr_t>(0xDEADBEEF));

std::string pvrName(const std::u16string& name) { return host::toUtf8(name); }

}  // namespace

DccPvrObj::DccPvrObj() = default;

DccPvrObj::~DccPvrObj() {
  // The dismount keeps the device and the pool for a next mount, so pvrTerm has to follow to free
  // them. It also covers an object with no volume named, where the dismount returns at once.
  pvrDisMountVolume();
  pvrTerm();
}

bool DccPvrObj::readThreadActive() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  return running_;
}

int DccPvrObj::filledBlocks() { return fullBuffs_ != nullptr ? fifoQcount(fullBuffs_) : 0; }

// ---- Mounting ------------------------------------------------------------

int DccPvrObj::pvrMountVolume(PvrMountRequest* request) {
  const std::u16string name = request->volumeName != nullptr ? request->volumeName : u"";
  TRACE(TR_ENTER, "Entering pvrMountVolume for %s volume No.: %d, Prior volume is: %s\n",
        pvrName(name).c_str(), request->volumeNumber, pvrName(volumeName_).c_str());
  // The read position stays where it is; starting over takes pvrGoToHomePosition.
  if (!volumeName_.empty() && name == volumeName_) return 0;
  if (!volumeName_.empty()) {
    const int rc = pvrDisMountVolume();
    if (rc != 0) return rc;
  }
  volumeNumber_ = request->volumeNumber;
  // A change of class drops the pool too (pvrTerm), so pvrOpen sizes a new one. From file to file
  // the device and the pool stay, and the new request's sizes are not applied: three blocks of
  // 0x8000 bytes remain so even if the next file asks for 0x10000.
  if (request->deviceClass != deviceClass_) {
    if (deviceClass_ != PVR_CLASS_NONE) pvrTerm();
    const int rc = pvrInit(request->deviceClass);
    if (rc != 0) {
      TRACE(TR_ERROR, "Rc from pvrInit() = %d\n", rc);
      return rc;
    }
  }
  int rc = pvrOpen(request);
  if (rc != 0) {
    // This also sets the class back to PVR_CLASS_NONE, so the next mount runs pvrInit again.
    pvrTerm();
    TRACE(TR_ERROR, "Rc from pvrOpen() = %d\n", rc);
    return rc;
  }
  // A name that is set means mounted. It is stored only after the open succeeded and cleared again
  // if the thread fails to start; otherwise a repeated mount of this name would be answered with 0
  // and nothing to read.
  volumeName_ = name;
  rc = startReadThread();
  if (rc != 0) {
    // Without its read thread no read could ever be answered.
    TRACE(TR_ERROR, "pvrMountVolume: the read thread could not be started, rc = %d\n", rc);
    pvrClose();
    pvrTerm();
    volumeName_.clear();
    return rc;
  }
  psThreadYield();
  return 0;
}

int DccPvrObj::pvrInit(int deviceClass) {
  deviceClass_ = deviceClass;
  if (deviceClass == PVR_CLASS_FILE) {
    device_ = std::make_unique<DccPvrFileObj>();
  } else if (deviceClass == PVR_CLASS_TAPE) {
    device_ = std::make_unique<DccPvrTapeObj>();
  } else {
    TRACE(TR_ERROR, "DccPvrObj: Internal Error: Invalid device class specified.\n");
    deviceClass_ = PVR_CLASS_NONE;
    device_.reset();
  }
  // An invalid class also ends here, having left no device.
  if (device_ == nullptr) return RC_NO_MEMORY;
  return device_->pvrDeviceInit();
}

int DccPvrObj::pvrOpen(PvrMountRequest* request) {
  if (device_ == nullptr) return RC_NO_MEMORY;
  openMode_ = request->openMode;
  int rc = device_->pvrDeviceOpen(request);
  if (rc != 0) return rc;
  // The end or error of the previous volume would otherwise answer the first pvrRead of this one.
  finalRc_ = 0;
  if (freeBuffs_ != nullptr && fullBuffs_ != nullptr) return resetBuffers();
  // The device's open has set its own class's pair and cleared the other's, so the pair that is
  // not 0 is the right one. With file sizes of 0 and tape sizes of 0x40000 and 3, the pool gets
  // three blocks of 262144 bytes.
  const uint32_t size = request->fileBlockSize != 0 ? request->fileBlockSize : request->tapeBlockSize;
  const uint32_t count = request->fileBuffers != 0 ? request->fileBuffers : request->tapeBuffers;
  TRACE(TR_PVR, "Number of input buffers: %d, buffer size: %d\n", static_cast<int>(count),
        static_cast<int>(size));
  if (size == 0 || count == 0 || count > 0xFFFF) {
    device_->pvrDeviceClose();
    return RC_INVALID_PARM;
  }
  blockSize_ = size;
  numBuffers_ = count;
  fullBuffs_ = fifoQCreate();
  freeBuffs_ = fifoQCreate();
  if (fullBuffs_ == nullptr || freeBuffs_ == nullptr) {
    pvrReleaseBuffers();
    device_->pvrDeviceClose();
    return RC_NO_MEMORY;
  }
  // Room for every block and the death tokens of a stop: no insert waits.
  fifoQchangeLimit(fullBuffs_, static_cast<int32_t>(numBuffers_) + 4);
  fifoQchangeLimit(freeBuffs_, static_cast<int32_t>(numBuffers_) + 4);
  TRACE(TR_PVRBUF, "fullBuffs queue at %p, freeBuffs queue at %p\n", static_cast<void*>(fullBuffs_),
        static_cast<void*>(freeBuffs_));
  for (uint32_t i = 0; i < numBuffers_; ++i) {
    // Fields and data area share one allocation, so one memFree releases both.
    auto* b = static_cast<PvrBlock*>(memCalloc(1, sizeof(PvrBlock) + blockSize_, __FILE__, __LINE__));
    rc = b == nullptr ? RC_NO_MEMORY : fifoQinsert(freeBuffs_, b);
    if (rc != 0) {
      // This block is in no queue, so pvrReleaseBuffers would not find it; the blocks inserted
      // before it are freed there.
      if (b != nullptr) memFree(b, __FILE__, __LINE__);
      pvrReleaseBuffers();
      device_->pvrDeviceClose();
      return rc;
    }
  }
  return 0;
}

int DccPvrObj::pvrClose() { return device_ != nullptr ? device_->pvrDeviceClose() : 0; }

int DccPvrObj::pvrWrite(const uint8_t* data, uint32_t length, uint32_t* count) {
  if (openMode_ != PVR_OPEN_WRITE || device_ == nullptr) return RC_SYSTEM_ERROR;
  return device_->pvrDeviceWrite(data, length, count);
}

int DccPvrObj::pvrDisMountVolume() {
  TRACE(TR_PVR, "===========> Entering pvrDisMountVolume %s\n", pvrName(volumeName_).c_str());
  if (volumeName_.empty()) return 0;
  // The thread may be inside a device read, so it must have ended before the device is closed. If
  // the blocks cannot be collected, the volume stays named and open.
  const int rc = resetBuffers();
  if (rc != 0) return rc;
  pvrClose();
  volumeName_.clear();
  return 0;
}

int DccPvrObj::pvrGoToHomePosition() {
  TRACE(TR_ENTER, "===> Enter pvrGoToHomePosition\n");
  // Blocks read ahead from the old position are given up unread, so the next pvrRead begins with
  // data from the home position.
  int rc = resetBuffers();
  if (rc != 0) return rc;
  if (device_ == nullptr) return RC_NO_MEMORY;
  rc = device_->pvrDeviceGoToHomePosition();
  if (rc != 0) return rc;
  finalRc_ = 0;
  rc = startReadThread();
  if (rc == 0) psThreadYield();
  return rc;
}

int DccPvrObj::pvrTerm() {
  TRACE(TR_ENTER, "====> Enter pvrTerm()\n");
  // The thread calls the device through device_, so it has to end before the pointer is reset.
  stopReadThread();
  if (device_ != nullptr) {
    device_->pvrDeviceTerm();
    device_.reset();
    deviceClass_ = PVR_CLASS_NONE;
  }
  pvrReleaseBuffers();
  return 0;
}

// ---- The read thread -----------------------------------------------------

unsigned DccPvrObj::readThreadMain(void* self) {
  static_cast<DccPvrObj*>(self)->pvrReadThread();
  return 0;
}

int DccPvrObj::startReadThread() {
  if (freeBuffs_ == nullptr || fullBuffs_ == nullptr || device_ == nullptr) return RC_NO_MEMORY;
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    // Set before the thread exists: a short-lived thread may clear running_ before the create call
    // returns, and setting it afterwards would leave stopReadThread waiting for an end already
    // past.
    running_ = true;
  }
  // Left over from the last stop, the flag would end the new thread after its first block.
  bAbort_ = 0;
  DccAnchor* anchor = dccAnchorGet();
  auto* mgr = anchor == nullptr ? nullptr : static_cast<thrdMgr*>(anchor->getData(DCC_ANCHOR_THREAD_MANAGER));
  int rc;
  if (mgr != nullptr) {
    rc = mgr->create(mgr, &DccPvrObj::readThreadMain, this, 0, u"Backup-set volume reader", 0);
  } else {
    // Without an anchor or a thread manager the same routine is started directly on the platform
    // layer.
    psThreadParms parms;
    pkThreadParmsInit(&parms);
    uint32_t id = 0;
    parms.threadId = &id;
    parms.routine = &DccPvrObj::readThreadMain;
    parms.argument = this;
    rc = psThreadCreate(&parms);
  }
  if (rc != 0) {
    std::lock_guard<std::mutex> lock(threadMutex_);
    // No thread will clear the flag now; left true, the next stop would wait without end.
    running_ = false;
  }
  return rc;
}

// Loops from a free block to a device read to the full queue. The end of the volume and a device
// error are queued as a block before the thread leaves, so a waiting consumer learns of them.
void DccPvrObj::pvrReadThread() {
  TRACE(TR_PVR, "Entering pvrReadThread() at thread start\n");
  TRACE(TR_PVRBUF, "There are %d buffers in the free queue\n", fifoQcount(freeBuffs_));
  uint32_t readSize = blockSize_;
  bool first = true;
  void* entry = nullptr;
  int rc = fifoQgetNextWait(freeBuffs_, &entry);
  while (rc == 0) {
    TRACE(TR_PVRDEV, "Read is asking for another buffer to be filled. Buffer at %p\n", entry);
    if (entry == kPvrDeathToken) {
      // Passed on so that a consumer waiting on the full queue wakes as well; pvrRead turns it
      // into RC_FINISHED.
      fifoQinsert(fullBuffs_, kPvrDeathToken);
      break;
    }
    auto* b = static_cast<PvrBlock*>(entry);
    // Blocks are reused, so the marks of their last round must go before the read.
    b->consumed = 0;
    b->bEndOfVolume = 0;
    b->rc = 0;
    b->count = 0;
    TRACE(TR_PVRDEV, "Going to device read for %d bytes\n", static_cast<int>(readSize));
    uint32_t got = 0;
    const int drc = device_->pvrDeviceRead(b->data(), readSize, &got);
    if (drc == RC_FINISHED) {
      TRACE(TR_PVRDEV, "Finished reading current volume\n");
      b->bEndOfVolume = 1;
      // pvrRead recognises the end by this count of 0, not by bEndOfVolume.
      b->count = 0;
      fifoQinsert(fullBuffs_, b);
      break;
    }
    if (drc != 0) {
      TRACE(TR_ERROR, "Error %d reading from backup set file\n", drc);
      b->rc = drc;
      b->count = static_cast<int>(got);
      fifoQinsert(fullBuffs_, b);
      break;
    }
    b->count = static_cast<int>(got);
    TRACE(TR_PVRDEV, "Just refilled buffer with %d bytes, rc = %d\n", b->count, drc);
    TRACE(TR_PVRBUF, "Putting the buffer at %p into fullBuffs (%p)\n", static_cast<void*>(b),
          static_cast<void*>(fullBuffs_));
    fifoQinsert(fullBuffs_, b);
    // The first tape block shows the size the volume was written with. If 0x40000 bytes are asked
    // and 0x8000 come, the later reads ask for 0x8000. Only the first read may lower the size, so
    // a short block further on changes nothing, and each new thread measures afresh.
    if (first && deviceClass_ == PVR_CLASS_TAPE && got > 0 && got < readSize) {
      TRACE(TR_PVRDEV, "Changing tape read size from %d bytes to %d bytes\n",
            static_cast<int>(readSize), static_cast<int>(got));
      readSize = got;
    }
    first = false;
    if (bAbort_) {
      TRACE(TR_PVR, "Read thread ending; Abort flag is set.\n");
      break;
    }
    rc = fifoQgetNextWait(freeBuffs_, &entry);
  }
  TRACE(TR_ENTER, "Terminating the pvrReadThread()\n");
  // The last touch of this object: the consumer may go on (and free it)
  // once running_ is false.
  std::lock_guard<std::mutex> lock(threadMutex_);
  running_ = false;
  // Notified under the lock, so the waiter cannot see running_ false and destroy the condition
  // variable before this call is done.
  threadEnded_.notify_all();
}

void DccPvrObj::stopReadThread() {
  std::unique_lock<std::mutex> lock(threadMutex_);
  if (!running_) return;
  // The flag and the token cover different cases. A thread busy with a read sees the flag after
  // queuing its block, even with free blocks still ahead of the token; a thread waiting for a free
  // block sees only the token.
  bAbort_ = 1;
  lock.unlock();
  // A thread that waits for a free block while every block lies filled
  // wakes on the token and ends.
  if (freeBuffs_ != nullptr) fifoQinsert(freeBuffs_, kPvrDeathToken);
  TRACE(TR_PVR, "resetBuffers(): Read thread active; Waiting for it to end.\n");
  lock.lock();
  // There is no timeout: a device read under way is finished first, so a stop can last as long as
  // that read.
  threadEnded_.wait(lock, [this] { return !running_; });
  TRACE(TR_PVR, "resetBuffers(): Read thread signaled it is terminating.\n");
}

// Must run with the read thread ended. Example: one block half read in curBlock_, one filled, and
// one free beside a token give three blocks in the free queue and none in the full one.
int DccPvrObj::collectBlocks() {
  std::vector<void*> blocks;
  // The block being consumed is in neither queue and would be lost to the pool.
  if (curBlock_ != nullptr) blocks.push_back(curBlock_);
  curBlock_ = nullptr;
  for (fifoQueue* q : {fullBuffs_, freeBuffs_}) {
    if (q == nullptr) continue;
    void* e = nullptr;
    while (fifoQcount(q) > 0 && fifoQFlushing(q, &e) == 0) {
      // Blocks are gathered before any is put back, because the free queue is drained here too and
      // would otherwise never run empty. A token left behind would end the next read thread at its
      // start.
      if (e != nullptr && e != kPvrDeathToken) blocks.push_back(e);
    }
  }
  int rc = 0;
  for (void* b : blocks) {
    TRACE(TR_PVRBUF, "Transferring buffer at %p from full to free\n", b);
    if (freeBuffs_ != nullptr) {
      const int qrc = fifoQinsert(freeBuffs_, b);
      // The first failure is reported, but the remaining blocks are still tried.
      if (qrc != 0 && rc == 0) rc = qrc;
    }
  }
  return rc;
}

int DccPvrObj::resetBuffers() {
  TRACE(TR_ENTER, "===> Enter resetBuffers()\n");
  if (fullBuffs_ != nullptr) TRACE(TR_PVRBUF, "There are %d buffers in the full queue\n", fifoQcount(fullBuffs_));
  // Returns at once if no thread runs, and the blocks are collected all the same, as after a
  // volume read to its end.
  stopReadThread();
  psThreadYield();
  const int rc = collectBlocks();
  TRACE(TR_PVRBUF, "There are %d buffers in the free queue,  and %d buffers in the full queue, rc = %d\n",
        freeBuffs_ != nullptr ? fifoQcount(freeBuffs_) : 0, fullBuffs_ != nullptr ? fifoQcount(fullBuffs_) : 0,
        rc);
  return rc;
}

void DccPvrObj::pvrReleaseBuffers() {
  TRACE(TR_PVR, "Dumping the buffers and fifo queues for volume %s\n", pvrName(volumeName_).c_str());
  if (freeBuffs_ == nullptr && fullBuffs_ == nullptr) return;
  stopReadThread();
  // Brings every block into the free queue, so draining that one queue frees the whole pool.
  collectBlocks();
  if (freeBuffs_ != nullptr) {
    void* e = nullptr;
    while (fifoQcount(freeBuffs_) > 0 && fifoQFlushing(freeBuffs_, &e) == 0) {
      if (e != nullptr && e != kPvrDeathToken) memFree(e, __FILE__, __LINE__);
    }
  }
  fifoQDestroy(freeBuffs_);
  fifoQDestroy(fullBuffs_);
  freeBuffs_ = nullptr;
  fullBuffs_ = nullptr;
  finalRc_ = 0;
}

// ---- The consumer --------------------------------------------------------

int DccPvrObj::pvrRead(uint8_t* destination, uint32_t length, uint32_t* count) {
  TRACE(TR_ENTER, "Entering pvrRead() for %d bytes\n", static_cast<int>(length));
  *count = 0;
  if (openMode_ != PVR_OPEN_READ) {
    TRACE(TR_ERROR, "Internal Error: Open mode is %d, but expected %d.\n", openMode_, PVR_OPEN_READ);
    return RC_SYSTEM_ERROR;
  }
  // Must come before any wait: after the end or an error the thread is gone and the full queue may
  // stay empty.
  if (finalRc_ != 0) return finalRc_;
  if (fullBuffs_ == nullptr || freeBuffs_ == nullptr) return RC_FINISHED;
  while (*count < length) {
    if (curBlock_ == nullptr) {
      TRACE(TR_PVRBUF, "About to get entry from fullBuffs (%p); curBlock(%p)\n",
            static_cast<void*>(fullBuffs_), static_cast<void*>(curBlock_));
      void* e = nullptr;
      const int rc = fifoQgetNextWait(fullBuffs_, &e);
      if (rc != 0 || e == kPvrDeathToken) {
        TRACE(TR_PVRBUF, "FAILED - Getting an entry from fullBuffs (%p); curBlock(%p)\n",
              static_cast<void*>(fullBuffs_), static_cast<void*>(curBlock_));
        // Put back so that a further read finds it again instead of waiting.
        if (e == kPvrDeathToken) fifoQinsert(fullBuffs_, kPvrDeathToken);
        return rc != 0 ? rc : RC_FINISHED;
      }
      curBlock_ = static_cast<PvrBlock*>(e);
      TRACE(TR_PVRBUF, "Successfully obtained an entry from fullBuffs (%p); curBlock(%p)\n",
            static_cast<void*>(fullBuffs_), static_cast<void*>(curBlock_));
    }
    PvrBlock* b = curBlock_;
    TRACE(TR_PVRBUF,
          "Current buffer block at %p, contains %ld bytes, reading from %p, bytes left in buffer: %ld\n",
          static_cast<void*>(b), static_cast<long>(b->count), static_cast<void*>(b->data() + b->consumed),
          static_cast<long>(b->count - b->consumed));
    // The device's error first: a failed read is never the volume's end.
    if (b->rc != 0) {
      // Bytes that came with the error are not delivered, though *count keeps what earlier blocks
      // gave. The block stays in curBlock_ until collectBlocks takes it.
      finalRc_ = RC_MEDIA_BLOCK_ERROR;
      return finalRc_;
    }
    // *count may already be above 0: with 100 bytes asked and 40 left, the caller gets 40 and
    // RC_FINISHED. If the last bytes exactly fill a request, that call returns 0 and the next one
    // meets the end.
    if (b->count == 0) {
      fifoQinsert(freeBuffs_, b);
      curBlock_ = nullptr;
      finalRc_ = RC_FINISHED;
      return RC_FINISHED;
    }
    const uint32_t left = static_cast<uint32_t>(b->count - b->consumed);
    const uint32_t take = left < length - *count ? left : length - *count;
    std::memcpy(destination + *count, b->data() + b->consumed, take);
    b->consumed += static_cast<int>(take);
    *count += take;
    if (b->consumed == b->count) {
      fifoQinsert(freeBuffs_, b);
      curBlock_ = nullptr;
    }
  }
  TRACE(TR_ENTER, "<===== Leaving pvrRead()\n");
  return 0;
}
