/*
 * Plays a recorded tape from a regular file, with scripted failures. Opening reads the faults file
 * first, then opens the image and hands the descriptor and the faults to a TapeImageDevice. The
 * device keeps its own place in pos_ and reads with pread. It moves on only for a tape mark, a
 * complete block or a block too large for the buffer; after other failures the next read meets the
 * same record.
 */
#include "host/tape_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "host/host_root.h"
#include "host/win_error.h"

namespace host {

namespace {

struct TapeImageFaults {
  uint32_t openError = 0, rewindError = 0, readError = 0;
  uint64_t readAt = 0;  // 0: no read fails
  uint32_t maxBlock = kTapeImageDefaultMaxBlock;
};

// The faults file's lines; a line it does not know is ignored.
TapeImageFaults tapeImageReadFaults(const std::string& path) {
  TapeImageFaults f;
  std::ifstream in(path);
  // A missing file runs no iteration and leaves the defaults. The line read 3 1117 makes the third
  // read answer 1117; when a keyword is repeated the last line counts.
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string what;
    words >> what;
    uint64_t a = 0, b = 0;
    if (what == "open" && words >> a) f.openError = static_cast<uint32_t>(a);
    else if (what == "rewind" && words >> a) f.rewindError = static_cast<uint32_t>(a);
    else if (what == "read" && words >> a >> b) f.readAt = a, f.readError = static_cast<uint32_t>(b);
    else if (what == "maxblock" && words >> a) f.maxBlock = static_cast<uint32_t>(a);
  }
  return f;
}

// pread of exactly n bytes at off: 0, 1117 for a short file, or the errno's.
uint32_t tapeImagePread(int fd, void* to, size_t n, uint64_t off, size_t* got) {
  *got = 0;
  auto* p = static_cast<uint8_t*>(to);
  while (*got < n) {
    const ssize_t r = ::pread(fd, p + *got, n - *got, static_cast<off_t>(off + *got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return tapeErrorFromErrno(errno);
    }
    // At the end of the file the answer is still 0 with *got below n; callers must compare the
    // count.
    if (r == 0) break;
    *got += static_cast<size_t>(r);
  }
  return 0;
}

class TapeImageDevice : public TapeDevice {
 public:
  TapeImageDevice(int fd, const TapeImageFaults& faults) : fd_(fd), faults_(faults) {}
  ~TapeImageDevice() override { close(); }

  uint32_t setVariableBlockSize() override { return fd_ < 0 ? uint32_t{kErrInvalidHandle} : 0u; }
  uint32_t rewind() override {
    if (fd_ < 0) return kErrInvalidHandle;
    if (faults_.rewindError != 0) return faults_.rewindError;
    pos_ = kTapeImageHeaderBytes;
    return 0;
  }
  uint32_t readBlock(void* buffer, size_t size, size_t* got) override {
    *got = 0;
    if (fd_ < 0) return kErrInvalidHandle;
    // Counted before the image is touched, so failed reads count too, and rewind does not start
    // the count again. The first read is number 1, so a readAt of 0 does not match.
    if (++reads_ == faults_.readAt) return faults_.readError;
    // Checked at the first read and not at open, so a file with a wrong header still opens and
    // rewinds.
    if (!headerChecked_) {
      char magic[kTapeImageHeaderBytes];
      size_t n = 0;
      const uint32_t err = tapeImagePread(fd_, magic, sizeof magic, 0, &n);
      if (err != 0) return err;
      if (n != sizeof magic || std::memcmp(magic, kTapeImageMagic, sizeof magic) != 0) return kErrIoDevice;
      headerChecked_ = true;
    }
    uint8_t h[kTapeImageRecordHeaderBytes];
    size_t n = 0;
    uint32_t err = tapeImagePread(fd_, h, sizeof h, pos_, &n);
    if (err != 0) return err;
    if (n == 0) return kErrNoData;  // past the recorded end
    if (n != sizeof h) return kErrIoDevice;
    const uint32_t length = getU32BE(h + 1);
    if (h[0] == kTapeImageMark && length == 0) {
      pos_ += sizeof h;
      return 0;
    }
    if (h[0] != kTapeImageBlock || length == 0 || length > kTapeImageMaxBlock) return kErrIoDevice;
    if (length > size) {
      // The st driver passes a block larger than the read.
      struct stat st {};
      // The block's bytes are not read here, so the file size has to show that they are all there
      // before the block is passed.
      if (::fstat(fd_, &st) != 0 || static_cast<uint64_t>(st.st_size) < pos_ + sizeof h + length) return kErrIoDevice;
      pos_ += sizeof h + length;
      return kErrMoreData;
    }
    err = tapeImagePread(fd_, buffer, length, pos_ + sizeof h, &n);
    if (err != 0) return err;
    if (n != length) return kErrIoDevice;
    // A block of 512 bytes at position 8 moves the position to 8 + 5 + 512 = 525.
    pos_ += sizeof h + length;
    *got = length;
    return 0;
  }
  uint32_t maxBlockSize(uint32_t* bytes) override {
    if (fd_ < 0) return kErrInvalidHandle;
    *bytes = faults_.maxBlock;
    return 0;
  }
  uint32_t close() override {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : tapeErrorFromErrno(errno);
  }

 private:
  int fd_;
  TapeImageFaults faults_;
  uint64_t pos_ = kTapeImageHeaderBytes;
  uint64_t reads_ = 0;
  bool headerChecked_ = false;
};

class TapeImageDrivesImpl : public TapeDrives {
 public:
  uint32_t open(const std::string& path, std::unique_ptr<TapeDevice>* out) override {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return kErrFileNotFound;
    const std::string image = tapeImageDir() + "/" + name;
    const TapeImageFaults faults = tapeImageReadFaults(image + ".faults");
    // Answered before the image is opened, so a scripted failure needs no image at all.
    if (faults.openError != 0) return faults.openError;
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tapeErrorFromErrno(errno);
    struct stat st {};
    // A directory can be opened for reading too, so the type is checked. No device owns fd yet,
    // which is why it is closed by hand.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return kErrFileNotFound;
    }
    // The whole image is read in order.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    *out = std::make_unique<TapeImageDevice>(fd, faults);
    return 0;
  }
};

}  // namespace

std::string tapeImageDir() { return hostRoot() + "/tapes"; }

bool tapeImageDrivesPresent() {
  struct stat st {};
  return ::stat(tapeImageDir().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TapeDrives& tapeImageDrives() {
  static TapeImageDrivesImpl drives;
  return drives;
}

}  // namespace host
