// The block delta: the new version of a file against the signature file of
// its base (the block method), block by block at the same positions. A
// block whose hash equals the base's block at its position becomes a COPY
// of that block (offset = its position); every other block, and every
// block beyond the base's last signature, is ADD data. Blocks never move.
//
// dcBlock2DeltaFile (sigPath, filePath, deltaPath, size): 0, or
//   the open's code   the signature or the new file cannot be opened;
//   4504 (RC_DELTA_EXISTS)      a file of the delta's name exists: kept;
//   4515 (RC_SUBFILE_MAP)       the new file cannot be read in full;
//   4517 (RC_DELTA_SHORT_READ)  the signature file is damaged or short;
//   4519 (RC_DELTA_SHORT_WRITE) a write of the delta fell short.
// On every failure but 4504 the delta file is removed. Paths are Linux
// paths; the new file is read in windows of at most 64 KB (pread), the
// signatures in pieces of 64 KB. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

uint32_t dcBlock2DeltaFile(const std::string& sigPath, const std::string& filePath,
                           const std::string& deltaPath, uint64_t size);
