// Whole-file hashes and signature files (see block_signature.h).
#include "cache/subfile/block_signature.h"

#include <memory>
#include <vector>

#include "cache/subfile/subfile_format.h"
#include "cache/subfile/subfile_hash.h"
#include "cache/subfile/subfile_io.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/byte_order.h"

// Hashes a file either as one running hash or block by block, reading it in bounded windows at
// explicit offsets. The whole-file path feeds full windows as 32-byte units into one state and
// leaves the odd tail and the total size to the finishing call. The block path starts a fresh
// state for each block and gathers the results behind a block-size header. It creates its output
// before it opens the source, so each later failure passes through one common close and removal.
uint32_t ccHashFileAt(const std::string& path, uint8_t hash[32]) {
  if (hash == nullptr) return RC_INVALID_PARM;
  std::unique_ptr<host::File> f;
  uint32_t rc = subfileio::openRead(path, &f);
  if (rc != 0) return rc;
  struct stat st;
  if (f->stat(&st) != 0) return RC_SUBFILE_MAP;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kSubfileGranularity]);
  qsHashState w;
  qsHashStart(w);
  uint64_t offset = 0;
  while (size - offset >= kSubfileGranularity) {
    if (subfileio::readAt(f.get(), offset, buf.get(), kSubfileGranularity) != 0) {
      TRACE(TR_DELTA, "ccHashFile(): Caught exception from qsHash64(); Could be due to out of disk space\n");
      return RC_SUBFILE_MAP;
    }
    qsHashBlocks(buf.get(), kSubfileGranularity / 32, w);
    offset += kSubfileGranularity;
  }
  // Less than one window is left: for a size of 65,636 rest is 100, hashed as three 32-byte units
  // and a tail of 4 bytes at buffer offset 96. An empty file skips the read and goes straight to
  // the finish.
  size_t rest = static_cast<size_t>(size - offset);
  if (rest > 0 && subfileio::readAt(f.get(), offset, buf.get(), rest) != 0) {
    TRACE(TR_DELTA, "ccHashFile(): Caught exception from qsHash64(); Could be due to out of disk space\n");
    return RC_SUBFILE_MAP;
  }
  qsHashBlocks(buf.get(), rest / 32, w);
  qsHashFinish(buf.get() + (rest & ~size_t{31}), static_cast<uint32_t>(rest % 32), size, w);
  qsHashToBytes(w, hash);
  return 0;
}

uint32_t ccBlockCacheFile(uint32_t blockSize, const std::string& source, const std::string& sigPath,
                          uint64_t size, uint64_t* bytesOut) {
  if (bytesOut == nullptr || blockSize == 0 || blockSize > kSubfileGranularity) return RC_INVALID_PARM;
  *bytesOut = 0;
  std::unique_ptr<host::File> sig;
  // An error here returns before the removal at the end, which keeps an existing file at sigPath.
  uint32_t rc = subfileio::createNew(sigPath, &sig, 0);
  if (rc != 0) {
    TRACE(TR_DELTA, "ccBlockCache: Failed to open file %s for block cache operation.", sigPath.c_str());
    return rc;
  }
  std::unique_ptr<host::File> src;
  // The code is kept, not returned: the new signature file still has to be closed and removed.
  rc = subfileio::openRead(source, &src);
  // The signatures are gathered and written in pieces of up to 64 KB.
  std::vector<uint8_t> out;
  out.reserve(kSubfileGranularity + 32);
  uint8_t head[4];
  putU32LE(head, blockSize);
  out.insert(out.end(), head, head + 4);
  uint64_t written = 0;
  auto drain = [&](bool all) -> uint32_t {
    if (out.empty() || (!all && out.size() < kSubfileGranularity)) return 0;
    if (sig->writeAll(out.data(), out.size()) != 0) {
      TRACE(TR_DELTA, "%s(): ERROR qsFileWrite() bytes '%d' != state '%d' rc=%d\n", "ccBlockCache", 0,
            int(out.size()), RC_DELTA_SHORT_WRITE);
      return RC_DELTA_SHORT_WRITE;
    }
    written += out.size();
    out.clear();
    return 0;
  };
  if (rc == 0) {
    const uint32_t window = ccMapWindowFor(blockSize, size);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[window > 0 ? window : 1]);
    uint64_t offset = 0;
    while (rc == 0 && offset < size) {
      uint32_t len = size - offset < window ? static_cast<uint32_t>(size - offset) : window;
      if (subfileio::readAt(src.get(), offset, buf.get(), len) != 0) {
        TRACE(TR_DELTA, "ccBlockCache(): Caught exception from qsHash32(); Could be due to out of disk space\n");
        rc = RC_SUBFILE_MAP;
        break;
      }
      // p restarts at 0 in each window, so block boundaries hold only while window is a multiple
      // of blockSize. With blockSize 4,096 and size 10,000 the blocks are 4,096, 4,096 and 1,808
      // bytes, and the file becomes 4 + 3 * 32 = 100 bytes long.
      for (uint32_t p = 0; p < len; p += blockSize) {
        uint32_t l = len - p < blockSize ? len - p : blockSize;
        qsHashState w;
        qsHashStart(w);
        qsHash32(buf.get() + p, l, w);
        TRACE(TR_DELTASTAT, "ccBlockCache: generated checksum: %#8.8x %#8.8x ... %#8.8x\n", w[0], w[1], w[7]);
        uint8_t h[32];
        qsHashToBytes(w, h);
        out.insert(out.end(), h, h + 32);
      }
      rc = drain(false);
      offset += len;
    }
    if (rc == 0) rc = drain(true);
  }
  // A failed close counts as a short write but does not hide an earlier code.
  if (sig->close() != 0 && rc == 0) rc = RC_DELTA_SHORT_WRITE;
  if (rc != 0) {
    host::fileSystem().remove(sigPath);
    return rc;
  }
  *bytesOut = written;
  return 0;
}
