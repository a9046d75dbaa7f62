// The checking delta reader (see delta_reader.h).
#include "cache/subfile/delta_reader.h"

#include <cstring>

#include "common/util/rc.h"
#include "host/file_system.h"

// Decodes a delta one record at a time, from memory or through a refillable file buffer. Both
// sources meet in take(), which charges each byte against left_ before handing it out. begin() has
// to run first to consume the header; next() then follows until END. The first error and the END
// state are remembered and repeated.
DeltaReader::DeltaReader(const uint8_t* delta, size_t size, uint64_t baseSize)
    : mem_(delta), left_(delta ? size : 0), baseSize_(baseSize) {}

DeltaReader::DeltaReader(host::File* file, uint64_t size, uint64_t baseSize)
    : file_(file), left_(file ? size : 0), baseSize_(baseSize), buf_(new uint8_t[kBuffer]) {}

DeltaReader::~DeltaReader() { delete[] buf_; }

uint32_t DeltaReader::take(size_t n, const uint8_t** p) {
  if (n > left_) return RC_DELTA_SHORT_READ;
  if (mem_ != nullptr) {
    *p = mem_;
    mem_ += n;
    left_ -= n;
    return 0;
  }
  // n is at most 128: a record or the data of one ADD.
  size_t have = bufLen_ - bufPos_;
  // With 3 unread bytes and 100 needed, the 3 move to the front and up to 65,533 are read behind
  // them. left_ still counts those 3, hence the subtraction for want.
  if (have < n) {
    std::memmove(buf_, buf_ + bufPos_, have);
    bufPos_ = 0;
    bufLen_ = have;
    uint64_t want = left_ - have;
    size_t room = kBuffer - have;
    size_t ask = want < room ? static_cast<size_t>(want) : room;
    size_t got = 0;
    if (file_->readFull(buf_ + bufLen_, ask, &got) != 0 || got != ask) return RC_DELTA_SHORT_READ;
    bufLen_ += got;
  }
  *p = buf_ + bufPos_;
  bufPos_ += n;
  left_ -= n;
  return 0;
}

uint32_t DeltaReader::begin() {
  const uint8_t* h = nullptr;
  // Checked before take(), which would report a short read instead of a bad header.
  if (left_ < deltafmt::kHeaderSize) return failed_ = RC_DELTA_BAD_HEADER;
  uint32_t rc = take(deltafmt::kHeaderSize, &h);
  if (rc != 0) return failed_ = rc;
  if (h[0] != deltafmt::kMagic) return failed_ = RC_DELTA_BAD_HEADER;
  return 0;
}

uint32_t DeltaReader::next(DeltaRecord* record) {
  if (failed_ != 0) return failed_;
  *record = DeltaRecord{};
  // The record was just reset, and its default kind is END.
  if (ended_) return 0;
  const uint8_t* p = nullptr;
  if (take(1, &p) != 0) return failed_ = RC_DELTA_SHORT_READ;
  uint8_t first = p[0];
  if (first == deltafmt::kEnd) {
    ended_ = true;
    return 0;
  }
  if ((first & deltafmt::kCopyBit) == 0) {
    if (take(first, &p) != 0) return failed_ = RC_DELTA_SHORT_READ;
    if (file_ != nullptr) {  // the buffer may move on the next refill
      std::memcpy(scratch_, p, first);
      p = scratch_;
    }
    record->kind = DeltaRecord::kAdd;
    record->length = first;
    record->data = p;
    return 0;
  }
  size_t size = deltafmt::copyRecordSize(deltafmt::copyFormOf(first));
  uint8_t rec[deltafmt::kMaxCopyRecord];
  rec[0] = first;
  if (take(size - 1, &p) != 0) return failed_ = RC_DELTA_SHORT_READ;
  std::memcpy(rec + 1, p, size - 1);
  uint32_t offset = 0, length = 0;
  deltafmt::decodeCopy(rec, &offset, &length);
  // The sum is 64-bit, so it cannot wrap. For a base of 1,000 bytes, offset 990 with length 10
  // passes and length 11 is refused.
  if (length == 0 || uint64_t{offset} + length > baseSize_) return failed_ = RC_DELTA_BAD_COPY;
  record->kind = DeltaRecord::kCopy;
  record->offset = offset;
  record->length = length;
  return 0;
}
