// The delta writer (see delta_writer.h).
#include "cache/subfile/delta_writer.h"

#include <cstring>

#include "cache/subfile/delta_format.h"
#include "common/util/rc.h"
#include "host/file_system.h"

namespace {
// Records gather in a buffer of this size, so put() writes to the file only when it is full, and
// flush() writes what is left.
constexpr size_t kBuffer = 65536;
}

DeltaWriter::DeltaWriter(host::File* file) : file_(file), buf_(new uint8_t[kBuffer]) {}

DeltaWriter::~DeltaWriter() = default;

// The first failed write is kept in failed_, and put() and flush() answer it from then on, so
// nothing is written after a gap in the stream.
uint32_t DeltaWriter::flush() {
  if (failed_ != 0) return failed_;
  if (used_ == 0) return 0;
  if (file_ == nullptr || file_->writeAll(buf_.get(), used_) != 0) return failed_ = RC_DELTA_SHORT_WRITE;
  used_ = 0;
  return 0;
}

uint32_t DeltaWriter::put(const uint8_t* data, size_t length) {
  if (failed_ != 0) return failed_;
  size_ += length;
  while (length > 0) {
    // The full buffer is written only when more bytes follow, so a record may be split between two
    // writes.
    if (used_ == kBuffer) {
      uint32_t rc = flush();
      if (rc != 0) return rc;
    }
    size_t n = kBuffer - used_ < length ? kBuffer - used_ : length;
    std::memcpy(buf_.get() + used_, data, n);
    used_ += n;
    data += n;
    length -= n;
  }
  return 0;
}

uint32_t DeltaWriter::header() {
  const uint8_t h[deltafmt::kHeaderSize] = {deltafmt::kMagic, deltafmt::kVersion};
  return put(h, sizeof h);
}

uint32_t DeltaWriter::add(const uint8_t* data, size_t length) {
  while (length > 0) {
    // Each record is a count byte and its data: 300 bytes become records of 127, 127 and 46. A
    // length of 0 writes nothing.
    uint8_t count = static_cast<uint8_t>(length > deltafmt::kMaxAdd ? deltafmt::kMaxAdd : length);
    uint32_t rc = put(&count, 1);
    if (rc == 0) rc = put(data, count);
    if (rc != 0) return rc;
    data += count;
    length -= count;
  }
  return 0;
}

uint32_t DeltaWriter::copy(uint64_t offset, uint64_t length) {
  // Checked before the casts to 32 bits. A refusal puts nothing in the buffer and leaves failed_
  // alone.
  if (offset > 0xFFFFFFFFu || length == 0 || length > deltafmt::kMaxCopyLength)
    return RC_DELTA_SHORT_WRITE;
  uint8_t rec[deltafmt::kMaxCopyRecord];
  size_t n = deltafmt::encodeCopy(static_cast<uint32_t>(offset), static_cast<uint32_t>(length), rec);
  return put(rec, n);
}

uint32_t DeltaWriter::end() {
  const uint8_t e = deltafmt::kEnd;
  uint32_t rc = put(&e, 1);
  return rc != 0 ? rc : flush();
}
