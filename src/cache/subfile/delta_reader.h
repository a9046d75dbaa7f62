// The checking reader of a delta file (delta_format.h): the one way any
// delta, ours or one from the server, is read. Before a record is taken
// its bytes are checked against the bytes the delta has left, and before
// a COPY is handed out its range is checked against the base's size, so a
// damaged or hostile delta can make the caller read nothing outside the
// delta or the base.
//
//   begin()  0, or 4508 (RC_DELTA_BAD_HEADER) for fewer than 2 bytes or a
//            first byte other than 0xC5 (the version byte is not judged).
//   next()   0 with the next record, or:
//            4517 (RC_DELTA_SHORT_READ) the delta ends inside a record or
//                 before its END record, or a read of the file failed;
//            4531 (RC_DELTA_BAD_COPY) a COPY of length 0, or one whose
//                 range does not lie wholly inside the base.
//            After END, next() answers END again. After an error it
//            answers the same error again.
//
// An ADD's data pointer is valid until the next call. One reader is used
// by one thread; it does not own the file or the memory it reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cache/subfile/delta_format.h"

namespace host {
class File;
}

struct DeltaRecord {
  enum Kind { kEnd, kAdd, kCopy } kind = kEnd;
  uint32_t offset = 0;          // COPY: position in the base
  uint32_t length = 0;          // ADD: 1 to 127; COPY: 1 to 0x1FFFFFFF
  const uint8_t* data = nullptr;  // ADD: the literal bytes
};

class DeltaReader {
 public:
  // A delta in memory.
  DeltaReader(const uint8_t* delta, size_t size, uint64_t baseSize);
  // A delta file of size bytes read from its current position (the
  // start), through a buffer of 64 KB.
  DeltaReader(host::File* file, uint64_t size, uint64_t baseSize);
  ~DeltaReader();
  DeltaReader(const DeltaReader&) = delete;
  DeltaReader& operator=(const DeltaReader&) = delete;

  uint32_t begin();
  uint32_t next(DeltaRecord* record);

  // Bytes of the delta after its END record (0 for a sound delta).
  uint64_t bytesAfterEnd() const { return ended_ ? left_ : 0; }

 private:
  // Makes n bytes (n <= left_) available at *p; 0 or 4517.
  uint32_t take(size_t n, const uint8_t** p);

  const uint8_t* mem_ = nullptr;
  host::File* file_ = nullptr;
  uint64_t left_;       // bytes of the delta not yet taken
  uint64_t baseSize_;
  uint32_t failed_ = 0;
  bool ended_ = false;
  // File input: a window of the delta and what of it is unread.
  static constexpr size_t kBuffer = 65536;
  uint8_t* buf_ = nullptr;
  size_t bufPos_ = 0, bufLen_ = 0;
  uint8_t scratch_[deltafmt::kMaxAdd + 1];
};
