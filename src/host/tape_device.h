// Tape drives as the backup-set reader needs them: open a drive by name,
// switch it to variable block size, rewind, read one block, and ask the
// largest block the drive takes. Every call answers a Win32 error number
// (0 for success) so that the reader's table of tape errors applies as it
// stands.
//
// The real drives are the Linux st driver's non-rewinding devices
// ("/dev/nst0"): MTIOCTOP for the block size and the rewind, read(2) for a
// block, and the SCSI command READ BLOCK LIMITS through the SG_IO
// pass-through for the largest block. A read at a tape mark answers 0 with
// no bytes; a block larger than the read answers 234 (more data).
//
// A host whose root holds the directory "tapes" reads tape images instead
// (tape_image.h): programs run by tests read tapes so. Tests in one process
// swap the drives (setTapeDrives) for a fake that keeps its blocks in
// memory (tests/support/fake_tape.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

// Win32 numbers of the tape calls beyond win_error.h's.
enum : uint32_t {
  kErrEndOfMedia = 1100,
  kErrFileMarkDetected = 1101,
  kErrMediaChanged = 1110,
  kErrBusReset = 1111,
  kErrNoMediaInDrive = 1112,
};

// One open drive. Closed by the destructor when close() was not called.
class TapeDevice {
 public:
  virtual ~TapeDevice() = default;
  // Blocks of any length from now on.
  virtual uint32_t setVariableBlockSize() = 0;
  virtual uint32_t rewind() = 0;
  // Reads the next block into buffer (size bytes of room); *got is its
  // length, 0 at a tape mark (the mark is passed).
  virtual uint32_t readBlock(void* buffer, size_t size, size_t* got) = 0;
  // The largest block the drive reads.
  virtual uint32_t maxBlockSize(uint32_t* bytes) = 0;
  virtual uint32_t close() = 0;
};

class TapeDrives {
 public:
  virtual ~TapeDrives() = default;
  // Opens the drive at path (a Linux device path) for reading.
  virtual uint32_t open(const std::string& path, std::unique_ptr<TapeDevice>* out) = 0;
};

// The drives the process uses: a replacement, else the tape-image
// stand-in when the host root holds it, else the st driver's.
// setTapeDrives(nullptr) returns to them; the caller keeps ownership of a
// replacement and keeps it alive while in use. Swapped by tests while no
// other thread uses it.
TapeDrives& tapeDrives();
void setTapeDrives(TapeDrives* replacement);

// The Win32 number of an errno met on a tape drive (EIO a device error,
// ENOMEDIUM no tape, ENOSPC the end of the media, ENOMEM a block larger
// than the read, ...); others as win32FromErrno.
uint32_t tapeErrorFromErrno(int err);

}  // namespace host
