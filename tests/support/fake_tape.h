// A tape drive in memory, installed as host::tapeDrives() for its
// lifetime: one tape of blocks and tape marks at a device path, and
// scripted faults (the drive not ready at open, a failed rewind, a read
// that fails with a Win32 error, the tape changed). Blocks are read one
// per readBlock as the st driver reads them: a block larger than the read
// answers 234 (more data) and is passed; a tape mark answers 0 bytes.
//
// image() writes a tape as a tape-image file (host/tape_image.h), which
// the host's stand-in drives read in a program a test runs.
//
// labels() builds the standard header labels in EBCDIC: VOL1, HDR1, HDR2
// with its block length, optionally UHL1, then a tape mark.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/tape_device.h"

namespace qeltest {

class FakeTape : public host::TapeDrives {
 public:
  FakeTape();
  ~FakeTape() override;
  FakeTape(const FakeTape&) = delete;
  FakeTape& operator=(const FakeTape&) = delete;

  // The tape at path: appends a block, a tape mark, or the header labels.
  void block(const std::string& path, const std::string& bytes);
  void mark(const std::string& path);
  void labels(const std::string& path, uint32_t blockLength, bool withUhl1);
  // Splits bytes into blocks of blockSize (the last may be shorter).
  void data(const std::string& path, const std::string& bytes, size_t blockSize);

  // Faults: open answers err; the nth read from now answers err (the block
  // is not passed); rewinds answer err; maxBlockSize answers this size.
  void failOpen(uint32_t err) { openError_ = err; }
  void failRead(uint32_t nth, uint32_t err) {
    failReadAt_ = reads_ + nth;
    readError_ = err;
  }
  void failRewind(uint32_t err) { rewindError_ = err; }
  void setMaxBlockSize(uint32_t bytes) { maxBlock_ = bytes; }

  uint32_t open(const std::string& path, std::unique_ptr<host::TapeDevice>* out) override;

  // Observations: drives open now, reads asked and their sizes.
  int openDrives() const { return openDrives_; }
  std::vector<size_t> readSizes() const;

  // The tape at path as a tape image's bytes.
  std::string image(const std::string& path) const;

  // The label's 80 EBCDIC bytes of text (ASCII given).
  static std::string ebcdicLabel(const std::string& ascii);

 private:
  friend class FakeTapeDevice;
  struct Record {
    bool mark;
    std::string bytes;
  };
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Record>> tapes_;
  uint32_t openError_ = 0, readError_ = 0, rewindError_ = 0, maxBlock_ = 0x40000;
  uint64_t reads_ = 0, failReadAt_ = 0;
  int openDrives_ = 0;
  std::vector<size_t> readSizes_;
};

}  // namespace qeltest
