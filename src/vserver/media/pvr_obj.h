// DccPvrObj: reads one mounted backup-set volume (a file or a tape) ahead
// of its consumer, the media session. A read thread, started through the
// thread manager, fills a small pool of equal blocks from the device
// (pvr_device.h) while the consumer takes bytes out of filled blocks; two
// queues carry the blocks (free ones to the thread, filled ones to the
// consumer). The end of the volume and a device error travel inside the
// blocks.
//
// Results: 0; 121 (RC_FINISHED) at the end of the volume, with the bytes
// that were left; 4205 for a block that carries the device's error (with
// or without data); 131 when not opened for reading; 102 without memory;
// 109 a mount asking a block size of 0 or more than 0xFFFF blocks; a
// device's or a queue's code. Once the end or an error has been met, every
// further pvrRead answers it again at once (the read thread has ended; no
// read waits for a block that cannot come).
//
// One consumer thread uses an object; the read thread touches only the
// queues, the device and the block it fills. resetBuffers, the one way to
// stop the read thread, returns when it has ended, whatever the queues
// hold. No read thread outlives a dismount, a rewind's stop, pvrTerm or
// the destructor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "vserver/media/pvr_device.h"

struct fifoQueue;

// One block of the read-ahead (allocated zeroed); its data area of the
// reader's block size follows the fields.
struct PvrBlock {
  int bEndOfVolume;
  int rc;         // the device's error code
  int count;      // bytes in the data area
  int consumed;   // bytes already taken
  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

class DccPvrObj {
 public:
  DccPvrObj();
  virtual ~DccPvrObj();
  DccPvrObj(const DccPvrObj&) = delete;
  DccPvrObj& operator=(const DccPvrObj&) = delete;

  // Mounts the volume of the request (nothing to do when it is the one
  // mounted) and starts the read thread.
  virtual int pvrMountVolume(PvrMountRequest* request);
  virtual int pvrDisMountVolume();
  // Back to the first data block (for a tape after its labels), reading
  // ahead again from there.
  virtual int pvrGoToHomePosition();
  virtual int pvrTerm();
  // length bytes into destination; *count says how many came.
  virtual int pvrRead(uint8_t* destination, uint32_t length, uint32_t* count);
  virtual int pvrInit(int deviceClass);
  virtual int pvrOpen(PvrMountRequest* request);
  virtual int pvrClose();
  virtual int pvrWrite(const uint8_t* data, uint32_t length, uint32_t* count);

  int resetBuffers();
  void pvrReleaseBuffers();

  // For tests: the reader's sizes and whether its thread runs.
  uint32_t blockSize() const { return blockSize_; }
  uint32_t numBuffers() const { return numBuffers_; }
  bool readThreadActive();
  int filledBlocks();  // blocks waiting for the consumer

 private:
  static unsigned readThreadMain(void* self);
  void pvrReadThread();
  int startReadThread();
  // Stops the read thread (a death token into the free queue first, so a
  // thread waiting for a free block wakes) and waits for its end.
  void stopReadThread();
  // Every block back into freeBuffs (none running), death tokens dropped.
  int collectBlocks();

  uint32_t blockSize_ = 0;
  uint32_t numBuffers_ = 0;
  fifoQueue* freeBuffs_ = nullptr;
  fifoQueue* fullBuffs_ = nullptr;
  PvrBlock* curBlock_ = nullptr;
  int finalRc_ = 0;  // 121 or 4205 once met: every later read answers it
  int deviceClass_ = PVR_CLASS_NONE;
  int openMode_ = PVR_OPEN_READ;
  std::unique_ptr<DccPvrDeviceObj> device_;
  std::u16string volumeName_;
  uint8_t volumeNumber_ = 0;

  // The read thread's life: running_ from its start to its last touch of
  // this object; bAbort_ asks it to end after its current block.
  std::mutex threadMutex_;
  std::condition_variable threadEnded_;
  bool running_ = false;
  std::atomic<int> bAbort_{0};
};
