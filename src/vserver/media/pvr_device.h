// The devices a backup-set volume is read from: DccPvrFileObj for a volume
// on a file, DccPvrTapeObj for one on a tape with standard labels, behind
// the abstract DccPvrDeviceObj the volume reader (pvr_obj.h) holds.
//
// Results are the client's return codes: 0; 121 (RC_FINISHED) at the end
// of the volume, and from a device that is not open; 109 a bad open mode
// or seek origin; 112 a backup-set file missing, a directory or not
// openable; 114 a seek that failed; 4206 a failed file read; for tapes 906
// (opened for writing), 4203 (the drive cannot be opened or is not
// ready), 4204 (the rewind failed), 4206, 4207 (a label is not the one
// expected), and the mapped codes of pvrDecodeDwRc.
//
// A device is used by one thread at a time (the volume reader's read
// thread while it runs, else the consumer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {
class File;
class TapeDevice;
}  // namespace host

// Device classes of a volume.
enum : int { PVR_CLASS_NONE = 0, PVR_CLASS_FILE = 1, PVR_CLASS_TAPE = 2 };
// Open modes (only reading is used).
enum : int { PVR_OPEN_READ = 0, PVR_OPEN_WRITE = 1 };

// Defaults of a mount's sizes: the bytes asked per read and the blocks of
// the read-ahead, for files and for tapes.
constexpr uint32_t PVR_FILE_BLOCK_SIZE = 0x8000, PVR_FILE_BUFFERS = 3;
constexpr uint32_t PVR_TAPE_BLOCK_SIZE = 0x40000, PVR_TAPE_BUFFERS = 3;

// One mount: which volume, on which class of device, and the client's
// record settings (recSpecs; 0: the device's default). The device's open sets
// its own class's pair and clears the other's.
struct PvrMountRequest {
  const char16_t* volumeName = nullptr;  // a file name or a tape device's name
  int deviceClass = PVR_CLASS_NONE;
  int openMode = PVR_OPEN_READ;
  uint8_t volumeNumber = 0;
  uint32_t tapeBlockSize = 0, fileBlockSize = 0, tapeBuffers = 0, fileBuffers = 0;
};

// The client's return code of a Win32 error of a tape call (0 and 1100: 0;
// 19: 4216; 21, 1112: 4203; 232: 4217; 1101: 121; 1110, 1111: 4215;
// others 4206), traced under PSTAPE.
int pvrDecodeDwRc(uint32_t dwRc);

class DccPvrDeviceObj {
 public:
  virtual ~DccPvrDeviceObj() = default;
  virtual int pvrDeviceInit() { return 0; }
  virtual int pvrDeviceTerm() { return 0; }
  // Opens the volume; sets the request's sizes.
  virtual int pvrDeviceOpen(PvrMountRequest* request) = 0;
  virtual int pvrDeviceClose() = 0;
  // Up to length bytes (a tape: one block); *count says how many.
  virtual int pvrDeviceRead(uint8_t* buffer, uint32_t length, uint32_t* count) = 0;
  // Writing media is not supported: nothing happens.
  virtual int pvrDeviceWrite(const uint8_t*, uint32_t, uint32_t*) { return 0; }
  // Back to the first data block of the volume.
  virtual int pvrDeviceGoToHomePosition() = 0;
  // The tape labels (*blockLength the HDR2 block length); a file has none.
  virtual int pvrDeviceReadLabelBlocks(uint32_t* blockLength) = 0;
  virtual int pvrDeviceSkipLabelBlocks() = 0;
};

class DccPvrFileObj : public DccPvrDeviceObj {
 public:
  DccPvrFileObj();
  ~DccPvrFileObj() override;
  int pvrDeviceOpen(PvrMountRequest* request) override;
  int pvrDeviceClose() override;
  int pvrDeviceRead(uint8_t* buffer, uint32_t length, uint32_t* count) override;
  int pvrDeviceGoToHomePosition() override;
  int pvrDeviceReadLabelBlocks(uint32_t*) override { return 0; }
  int pvrDeviceSkipLabelBlocks() override { return 0; }

  // The platform calls. psPvrFileRead: 121 for a read of 0 bytes, 4206
  // for a read the file system failed. psPvrFileSeek: only from the start
  // (origin 0; else 109); 114 when the file system refuses.
  int psPvrFileOpen(PvrMountRequest* request);
  int psPvrFileRead(uint8_t* buffer, uint32_t length, uint32_t* count);
  int psPvrFileSeek(uint32_t loOffset, uint32_t hiOffset, int origin);
  int psPvrFileClose();

 private:
  int bOpen_ = 0;
  std::unique_ptr<host::File> file_;
};

class DccPvrTapeObj : public DccPvrDeviceObj {
 public:
  DccPvrTapeObj();
  ~DccPvrTapeObj() override;
  int pvrDeviceOpen(PvrMountRequest* request) override;
  int pvrDeviceClose() override;
  int pvrDeviceRead(uint8_t* buffer, uint32_t length, uint32_t* count) override;
  int pvrDeviceGoToHomePosition() override;
  // VOL1, HDR1, HDR2 (its block length into *blockLength), then UHL1 or
  // the tape mark; with UHL1 the tape mark after it.
  int pvrDeviceReadLabelBlocks(uint32_t* blockLength) override;
  int pvrDeviceSkipLabelBlocks() override;

  int psPvrTapeOpen(PvrMountRequest* request);
  // One block; a failure the table maps to 4206 logs message 9850 with the
  // drive's largest block and the read's length.
  int psPvrTapeRead(uint8_t* buffer, uint32_t length, uint32_t* count);
  int psPvrTapeClose();
  int psPvrGoToHomePosition();
  int GetMaxBlockSize(uint32_t* maxBlockSize);

 private:
  // One 80-byte label read, named as name (its first four bytes in
  // EBCDIC): 0, the read's code, or 4207.
  int readLabel(const char* name, uint8_t* label, uint32_t* count);

  int bOpen_ = 0;
  std::unique_ptr<host::TapeDevice> tape_;
};
