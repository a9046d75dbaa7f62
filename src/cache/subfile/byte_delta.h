// The byte delta: the new version of a file against a full copy of its
// base (the byte method). Runs of at least 16 bytes of the new file found
// anywhere in the base become COPY records, the rest ADD records.
// Candidates come from a table of the first base position of every window
// hash (the last 20 bits of a 16-byte window) and are confirmed and
// extended byte by byte, so a collision costs compression, never
// correctness. COPY records wait in a fix-up queue, where a copy that
// directly follows another whose bytes the base holds again just before
// the new copy's source absorbs it.
//
// dcHPCPDiffFile (basePath, filePath, deltaPath): 0, or
//   the open's code              a file cannot be opened;
//   102 (RC_NO_MEMORY)           the table or the queue cannot be had;
//   4504 (RC_DELTA_EXISTS)       a file of the delta's name exists: kept;
//   4515 (RC_SUBFILE_MAP)        a file cannot be read in full;
//   4519 (RC_DELTA_SHORT_WRITE)  a write of the delta fell short;
//   4538 (RC_SUBFILE_TOO_SMALL)  a file is shorter than the window (16);
//   4539 (RC_SUBFILE_TOO_LARGE)  a file is 4 GB or larger.
// On every failure but 4504 the delta file is removed. Both files are read
// whole into memory (the byte method keeps to small files). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class DeltaWriter;

constexpr uint32_t kHpcpWindow = 16;         // L
constexpr uint32_t kHpcpModulus = 0x100000;  // m: hash range and table slots

uint32_t dcHPCPDiffFile(const std::string& basePath, const std::string& filePath,
                        const std::string& deltaPath);

// The delta of data against base in memory, records written through w
// (the header and END included). Both at least kHpcpWindow bytes.
uint32_t dcHPCPDiffData(const uint8_t* base, size_t baseLength, const uint8_t* data,
                        size_t length, DeltaWriter& w);

// The fix-up queue: a ring of 4,096 records; oldest is the next to write,
// newest the last queued, both on one slot when it is empty.
struct dcFixupRecord {
  uint8_t kind = 255;  // 0 ADD, 1 COPY, 2 a record to drop, 255 empty
  uint32_t offset = 0;    // COPY: position in the base; ADD: of the data
  uint32_t length = 0;
  uint32_t position = 0;  // in the new file
};

struct dcFixupQueue_t {
  static constexpr size_t kSlots = 4096;
  dcFixupRecord ring[kSlots];
  size_t oldest = 0, newest = 0;
};

// Queues a record; a COPY first absorbs the pending records it can.
// newData and baseData are the two files. 0 or the writer's code (when
// the ring is full its oldest record is written).
uint32_t dcFixupQueue(uint8_t kind, uint32_t offset, uint32_t length, uint32_t position,
                      const uint8_t* newData, const uint8_t* baseData, DeltaWriter& w,
                      dcFixupQueue_t& q);
// Writes every queued record, oldest first. 0 or the writer's code.
uint32_t dcFixupFlush(dcFixupQueue_t& q, const uint8_t* newData, DeltaWriter& w);
// Writes one record (ADD from newData, COPY, others nothing) and empties
// it; a failure leaves it in place.
uint32_t dcFixupEmitOne(dcFixupRecord& r, const uint8_t* newData, DeltaWriter& w);
