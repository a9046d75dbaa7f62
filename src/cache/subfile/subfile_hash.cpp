// The subfile hash, block sizes and windows (see subfile_hash.h).
#include "cache/subfile/subfile_hash.h"

#include "common/trace/trace.h"
#include "host/byte_order.h"

namespace {

// Computes the cache's 256-bit hash and chooses the block size and read window for signatures.
// Data passes through blocks in 32-byte steps and ends in finish, which adds the length and the
// tail; the one-shot and the piecewise functions share these two helpers and so agree. The state
// belongs to the caller and changes in place, so it needs qsHashStart first, except with
// qsHashBuffer. The statement order in mix is part of the hash, as each line works on words the
// previous one changed.
inline void mix(uint32_t* w) {
  w[0] ^= w[1] << 11; w[3] += w[0]; w[1] += w[2];
  w[1] ^= w[2] >> 2;  w[4] += w[1]; w[2] += w[3];
  w[2] ^= w[3] << 8;  w[5] += w[2]; w[3] += w[4];
  w[3] ^= w[4] >> 16; w[6] += w[3]; w[4] += w[5];
  w[4] ^= w[5] << 10; w[7] += w[4]; w[5] += w[6];
  w[5] ^= w[6] >> 4;  w[0] += w[5]; w[6] += w[7];
  w[6] ^= w[7] << 8;  w[1] += w[6]; w[7] += w[0];
  w[7] ^= w[0] >> 9;  w[2] += w[7]; w[0] += w[1];
}

inline void mix4(uint32_t* w) {
  mix(w);
  mix(w);
  mix(w);
  mix(w);
}

void blocks(const uint8_t* p, uint64_t count, uint32_t* w) {
  for (; count > 0; --count, p += 32) {
    for (int j = 0; j < 8; ++j) w[j] += getU32LE(p + 4 * j);
    mix4(w);
  }
}

void finish(const uint8_t* p, uint32_t left, uint64_t n, uint32_t* w) {
  // Zero bytes in the tail add nothing to the words, so the length is what separates "a" from "a"
  // followed by a zero byte.
  w[7] += static_cast<uint32_t>(n);
  for (uint32_t i = 0; i < left; ++i) {
    // The low byte of W7 gets no tail byte, so byte 28 is shifted by 8 and byte 30 by 24.
    if (i < 28)
      w[i / 4] += uint32_t{p[i]} << (8 * (i % 4));
    else
      w[7] += uint32_t{p[i]} << (8 * (i - 27));
  }
  mix4(w);
}

void hashBytes(const uint8_t* p, uint64_t n, uint32_t* w) {
  blocks(p, n / 32, w);
  // The mask rounds n down to whole blocks: 70 bytes give 2 blocks and a tail of 6 bytes at offset
  // 64.
  finish(p + (n & ~uint64_t{31}), static_cast<uint32_t>(n % 32), n, w);
}

}  // namespace

void qsHashBlocks(const void* data, size_t count, qsHashState state) {
  blocks(static_cast<const uint8_t*>(data), count, state);
}

void qsHashFinish(const void* tail, uint32_t tailLength, uint64_t total, qsHashState state) {
  finish(static_cast<const uint8_t*>(tail), tailLength, total, state);
}

void qsHashStart(qsHashState state) {
  for (int j = 0; j < 8; ++j) state[j] = kQsHashStart;
}

int qsHash32(const void* data, uint32_t length, qsHashState state) {
  hashBytes(static_cast<const uint8_t*>(data), length, state);
  return 0;
}

int qsHash64(const void* data, uint32_t lengthLow, uint32_t lengthHigh, qsHashState state) {
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  hashBytes(static_cast<const uint8_t*>(data), (uint64_t{lengthHigh} << 32) | lengthLow, state);
  return 0;
}

void qsHashBuffer(const void* data, uint64_t length, qsHashState out) {
  qsHashStart(out);
  hashBytes(static_cast<const uint8_t*>(data), length, out);
}

void qsHashToBytes(const qsHashState state, uint8_t out[32]) {
  for (int j = 0; j < 8; ++j) putU32LE(out + 4 * j, state[j]);
}

void qsHashFromBytes(const uint8_t in[32], qsHashState state) {
  for (int j = 0; j < 8; ++j) state[j] = getU32LE(in + 4 * j);
}

uint32_t ccBlockSizeFor(uint64_t size, uint32_t deltaBlockSize) {
  uint64_t m = 4096, s = 65536;
  if (deltaBlockSize != 0 && deltaBlockSize <= kSubfileGranularity) {
    m = deltaBlockSize;
    s = 1048576;
  }
  uint64_t block = m;
  // Compares the signature's size with the limit s. By default 8,388,736 bytes give 65,537, over
  // the limit, so block becomes 4,097, which the loop below raises to 8,192.
  if (32 * size / m > s) {
    block = 32 * size / s + 1;
    if (block > 65536) block = 65536;
  }
  // Files up to 65,536 bytes are read in one window, so their block need not divide the
  // granularity. For larger ones the search ends at g at the latest.
  if (size > 65536) {
    const uint64_t g = kSubfileGranularity;
    if (block > g) {
      block -= block % g;
    } else {
      while (g % block != 0) ++block;
    }
  }
  return static_cast<uint32_t>(block);
}

uint32_t ccBlockSizeOf(uint64_t size) {
  uint32_t flag = 0;
  if (TF_DELTABLOCKSIZE.set) {
    if (TF_DELTABLOCKSIZE.value > 0 && TF_DELTABLOCKSIZE.value <= int32_t(kSubfileGranularity))
      flag = static_cast<uint32_t>(TF_DELTABLOCKSIZE.value);
    else
      TRACE(TR_DELTA, "ccBlockSize: DELTABLOCKSIZE %d refused; using the default.\n",
            TF_DELTABLOCKSIZE.value);
  }
  // A refused flag is still 0 here, which selects the defaults.
  return ccBlockSizeFor(size, flag);
}

uint32_t ccMapWindowFor(uint32_t blockSize, uint64_t size) {
  if (size <= 65536) return static_cast<uint32_t>(size);
  if (65536 % blockSize == 0) return 65536;
  // For a block of 3,000 the window is 65,536 - 2,536 = 63,000 bytes, or 21 whole blocks.
  return 65536 - 65536 % blockSize;
}
