/*
 * Drives a tape through the Linux st driver and turns each failure into a Win32 number. tapeDrives
 * picks the source at each call: a replacement, then tape images, then the real drives. Opening
 * yields an StTape that owns the descriptor, and its methods go straight to the kernel with no
 * state but fd_. tapeErrorFromErrno translates the errors here and serves the tape images too.
 */
#include "host/tape_device.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "host/tape_image.h"
#include "host/win_error.h"

namespace host {

namespace {

// READ BLOCK LIMITS: the largest block in bytes 1 to 3 of its six.
constexpr uint8_t kStReadBlockLimits = 0x05;
constexpr unsigned kStScsiTimeoutMs = 60000;

uint32_t stTapeOp(int fd, short op, int count) {
  struct mtop m {};
  m.mt_op = op;
  m.mt_count = count;
  return ::ioctl(fd, MTIOCTOP, &m) == 0 ? 0 : tapeErrorFromErrno(errno);
}

class StTape : public TapeDevice {
 public:
  explicit StTape(int fd) : fd_(fd) {}
  ~StTape() override { close(); }

  // To MTSETBLK a size of 0 means variable blocks, so that each read returns one block.
  uint32_t setVariableBlockSize() override { return stTapeOp(fd_, MTSETBLK, 0); }
  uint32_t rewind() override { return stTapeOp(fd_, MTREW, 1); }
  uint32_t readBlock(void* buffer, size_t size, size_t* got) override {
    *got = 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) {
        *got = static_cast<size_t>(n);
        return 0;
      }
      if (errno != EINTR) return tapeErrorFromErrno(errno);
    }
  }
  uint32_t maxBlockSize(uint32_t* bytes) override {
    uint8_t cdb[6] = {kStReadBlockLimits, 0, 0, 0, 0, 0};
    // Filled by the drive; bytes 1 to 3 are big-endian, so 04 00 00 gives 262,144.
    uint8_t data[6] = {};
    uint8_t sense[32] = {};
    sg_io_hdr_t io {};
    io.interface_id = 'S';
    io.dxfer_direction = SG_DXFER_FROM_DEV;
    io.cmd_len = sizeof cdb;
    io.cmdp = cdb;
    io.dxfer_len = sizeof data;
    io.dxferp = data;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.timeout = kStScsiTimeoutMs;
    // A zero from the ioctl only says that the command was carried; how it ended is in info,
    // checked next.
    if (::ioctl(fd_, SG_IO, &io) != 0) return tapeErrorFromErrno(errno);
    if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK) return kErrIoDevice;
    *bytes = (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
    return 0;
  }
  uint32_t close() override {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    // Forgotten even when close fails, because Linux has released the number by then and another
    // open may already have it; a second close, such as the destructor's, then does nothing.
    fd_ = -1;
    return rc == 0 ? 0 : tapeErrorFromErrno(errno);
  }

 private:
  int fd_;
};

class StDrives : public TapeDrives {
 public:
  uint32_t open(const std::string& path, std::unique_ptr<TapeDevice>* out) override {
    // For reading only: the reader never writes, and the st driver refuses a
    // write-protected tape opened for writing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tapeErrorFromErrno(errno);
    *out = std::make_unique<StTape>(fd);
    return 0;
  }
};

StDrives& stDrives() {
  static StDrives drives;
  return drives;
}

std::atomic<TapeDrives*> gTapeDrivesReplacement{nullptr};

}  // namespace

TapeDrives& tapeDrives() {
  TapeDrives* r = gTapeDrivesReplacement.load();
  if (r != nullptr) return *r;
  if (tapeImageDrivesPresent()) return tapeImageDrives();
  return stDrives();
}

void setTapeDrives(TapeDrives* replacement) { gTapeDrivesReplacement.store(replacement); }

uint32_t tapeErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EIO: return kErrIoDevice;
    case ENOMEDIUM: return kErrNoMediaInDrive;
    case ENOSPC: return kErrEndOfMedia;
    // The st driver reports a block larger than the read as ENOMEM, hence more data and not a
    // memory error.
    case ENOMEM:
    case EOVERFLOW: return kErrMoreData;
    case EROFS:
    case EACCES: return kErrWriteProtect;
    case EBUSY:
    case ENXIO: return kErrNotReady;
    default: return win32FromErrno(err);
  }
}

}  // namespace host
