// The writer of delta files (delta_format.h): the header, ADD records for
// bytes in memory, one COPY record, and END. Records go through a 64 KB
// buffer to the file; end() and flush() write it out.
//
// Every call answers 0 or 4519 (RC_DELTA_SHORT_WRITE): a write of the file
// that fails or falls short (reported by the call that writes), a COPY at
// an offset of 4 GB or more, or of a length of 0 or above 0x1FFFFFFF. One
// writer is used by one thread; it does not own the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace host {
class File;
}

class DeltaWriter {
 public:
  explicit DeltaWriter(host::File* file);
  ~DeltaWriter();
  DeltaWriter(const DeltaWriter&) = delete;
  DeltaWriter& operator=(const DeltaWriter&) = delete;

  uint32_t header();
  // ADD records of 127 bytes while more remain, then one of the rest.
  uint32_t add(const uint8_t* data, size_t length);
  // The one COPY record of offset and length, in the writer's form.
  uint32_t copy(uint64_t offset, uint64_t length);
  // END, then everything buffered is written.
  uint32_t end();
  uint32_t flush();
  // Bytes given to the writer so far (buffered or written).
  uint64_t size() const { return size_; }

 private:
  uint32_t put(const uint8_t* data, size_t length);

  host::File* file_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t used_ = 0;
  uint64_t size_ = 0;
  uint32_t failed_ = 0;
};
