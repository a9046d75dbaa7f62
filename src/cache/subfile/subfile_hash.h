// The subfile cache's 256-bit hash and the sizes it is taken over.
//
// The hash: eight 32-bit words, each starting at 0x9E3779B9 (qsHashStart);
// every 32 bytes are added word by word (little-endian) and mixed four
// times; then the low 32 bits of the length go into W7, the 0 to 31 bytes
// left into W0 to W7 by position (bytes 28 to 30 into bits 8 to 31 of W7)
// and the state is mixed four times more. The final state is the hash,
// stored as the eight words little-endian (32 bytes). "abc" gives
// 317155d9 4d1391e6 8f57055f f3210d3a 9fdbf7ce e1e1d909 4d68dc89 7d95ada1.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kQsHashStart = 0x9E3779B9u;

using qsHashState = uint32_t[8];

void qsHashStart(qsHashState state);
// Hashes length bytes of data into state in place (the caller starts it).
// qsHash64 takes the length as two 32-bit halves; both give one result for
// every length below 4 GB. The result carries no meaning (0).
int qsHash32(const void* data, uint32_t length, qsHashState state);
int qsHash64(const void* data, uint32_t lengthLow, uint32_t lengthHigh, qsHashState state);
// The hash taken in pieces: qsHashBlocks adds count whole 32-byte blocks;
// qsHashFinish adds the total length (its low 32 bits) and the 0 to 31
// bytes left, and mixes. Blocks then a finish give qsHash64's result.
void qsHashBlocks(const void* data, size_t count, qsHashState state);
void qsHashFinish(const void* tail, uint32_t tailLength, uint64_t total, qsHashState state);
// The hash of a whole buffer, started afresh.
void qsHashBuffer(const void* data, uint64_t length, qsHashState out);

// The state as its 32 stored bytes and back.
void qsHashToBytes(const qsHashState state, uint8_t out[32]);
void qsHashFromBytes(const uint8_t in[32], qsHashState state);

// The block size of the signature of a file of size bytes: 4,096 up to
// 8,388,735 bytes, then 32 x size / 65,536 + 1 raised to the next power of
// two, at most 65,536. deltaBlockSize is the DELTABLOCKSIZE test flag's
// value (0: not set): the smallest block and a signature limit of 1 MB; a
// value above 65,536 is refused (not used), since a window must hold
// whole blocks. Above 65,536 bytes of file the size is aligned to the
// mapping granularity of 65,536 (a divisor of it, or 65,536).
uint32_t ccBlockSizeFor(uint64_t size, uint32_t deltaBlockSize);
// The same with the test flag as the process has it.
uint32_t ccBlockSizeOf(uint64_t size);

// The bytes read at a time for blocks of blockSize (1 to 65,536) of a file
// of size bytes: the whole file up to 65,536 bytes; else 65,536 when the
// block divides it, else the largest multiple of the block below it.
uint32_t ccMapWindowFor(uint32_t blockSize, uint64_t size);

// The mapping granularity the block sizes and windows keep to. It enters
// the signature format: a cache made with another granularity would read
// its signatures with other block sizes.
constexpr uint32_t kSubfileGranularity = 65536;
