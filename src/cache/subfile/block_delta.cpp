// The block delta (see block_delta.h).
#include "cache/subfile/block_delta.h"

#include <cstring>
#include <memory>

#include "cache/subfile/delta_writer.h"
#include "cache/subfile/subfile_hash.h"
#include "cache/subfile/subfile_io.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/byte_order.h"

namespace {

// The signatures, read in order through a buffer.
class SignatureStream {
 public:
  explicit SignatureStream(host::File* f) : f_(f), buf_(new uint8_t[kBuffer]) {}
  // 0 with *got 32 or 0 (no more blocks), or 4517 for a piece of one.
  uint32_t next(const uint8_t** sig, bool* got) {
    *got = false;
    // Refills once less than a whole signature is left: the tail moves to the front and the read
    // appends behind it, so a signature split between two reads comes out whole. A full buffer
    // holds 2,048 of them.
    if (len_ - pos_ < 32) {
      size_t have = len_ - pos_;
      std::memmove(buf_.get(), buf_.get() + pos_, have);
      pos_ = 0;
      len_ = have;
      size_t more = 0;
      if (!eof_) {
        if (f_->readFull(buf_.get() + len_, kBuffer - len_, &more) != 0) return RC_DELTA_SHORT_READ;
        // A read that falls short marks the end of the file, so later calls only drain the buffer.
        if (more < kBuffer - len_) eof_ = true;
        len_ += more;
      }
      if (len_ == 0) return 0;
      // 1 to 31 bytes left at the end are a torn signature, an error, while 0 bytes are a normal
      // end with *got false.
      if (len_ < 32) {
        TRACE(TR_DELTA, "dcBlock2Delta: read bad block from base file; size = %d\n", int(len_));
        return RC_DELTA_SHORT_READ;
      }
    }
    *sig = buf_.get() + pos_;
    // The caller's pointer leads into the buffer and holds only until the next call, which may
    // move or overwrite the bytes.
    pos_ += 32;
    *got = true;
    return 0;
  }

 private:
  static constexpr size_t kBuffer = 65536;
  host::File* f_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
};

uint32_t compare(host::File* sig, host::File* file, DeltaWriter& w, uint64_t size) {
  uint8_t head[4];
  size_t got = 0;
  if (sig->readFull(head, 4, &got) != 0 || got != 4) return RC_DELTA_SHORT_READ;
  const uint32_t b = getU32LE(head);
  // A block size the cache never writes: the signature file is damaged.
  if (b == 0 || b > kSubfileGranularity) return RC_DELTA_SHORT_READ;
  const uint32_t window = ccMapWindowFor(b, size);
  std::unique_ptr<uint8_t[]> buf(new uint8_t[window > 0 ? window : 1]);
  SignatureStream sigs(sig);
  bool comparing = true;
  for (uint64_t offset = 0; offset < size;) {
    uint32_t len = size - offset < window ? static_cast<uint32_t>(size - offset) : window;
    uint32_t rc = subfileio::readAt(file, offset, buf.get(), len);
    if (rc != 0) {
      TRACE(TR_DELTA, "%s(): Caught exception from qsHash64(); Could be due to out of disk space\n",
            "dcBlock2Delta");
      return rc;
    }
    // Blocks are counted from the start of the window, so they line up with the signatures only
    // while each window but the last is a multiple of b.
    for (uint32_t p = 0; p < len; p += b) {
      // The last block may be short: with b 4,096 and size 10,000 the third starts at 8,192 and
      // has 1,808 bytes.
      uint32_t l = len - p < b ? len - p : b;
      bool same = false;
      if (comparing) {
        const uint8_t* base = nullptr;
        bool have = false;
        rc = sigs.next(&base, &have);
        if (rc != 0) return rc;
        if (!have) {
          // Stays off for the rest of the file: later blocks are neither hashed nor looked up, but
          // added.
          comparing = false;
        } else {
          qsHashState h;
          qsHashStart(h);
          qsHash64(buf.get() + p, l, 0, h);
          uint8_t mine[32];
          qsHashToBytes(h, mine);
          same = std::memcmp(mine, base, 32) == 0;
        }
      }
      if (same) {
        rc = w.copy(offset + p, l);
        if (rc != 0) TRACE(TR_DELTA, "dcBlock2Delta: copy emit returned rc=%d\n", int(rc));
      } else {
        rc = w.add(buf.get() + p, l);
        if (rc != 0) TRACE(TR_DELTA, "dcBlock2Delta: block emit returned rc=%d\n", int(rc));
      }
      if (rc != 0) return rc;
    }
    offset += len;
  }
  return w.end();
}

}  // namespace

uint32_t dcBlock2DeltaFile(const std::string& sigPath, const std::string& filePath,
                           const std::string& deltaPath, uint64_t size) {
  std::unique_ptr<host::File> sig, delta, file;
  uint32_t rc = subfileio::openRead(sigPath, &sig);
  if (rc != 0) return rc;
  rc = subfileio::createDelta(deltaPath, &delta, "dcHPCPDiff");
  // Returns without closeDelta, which on a failure would remove a delta file that was already
  // there.
  if (rc != 0) return rc;
  DeltaWriter w(delta.get());
  rc = w.header();
  if (rc == 0) rc = subfileio::openRead(filePath, &file);
  if (rc == 0) rc = compare(sig.get(), file.get(), w, size);
  // From the header on, every outcome passes through here with its rc.
  return subfileio::closeDelta(deltaPath, delta.get(), rc, "dcBlock2Delta");
}
