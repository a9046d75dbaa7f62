// Signatures of files for the subfile cache: the hash of a whole file and
// the signature file of the block method (subfile_format.h), read in
// windows of at most 64 KB through pread (a file that shrinks while read
// is a read error, never a fault). Paths are Linux paths. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

// ccHashFile: the hash of the whole file into hash (32 stored bytes). 0;
// the open's code; 4515 (RC_SUBFILE_MAP) when the file cannot be read in
// full.
uint32_t ccHashFileAt(const std::string& path, uint8_t hash[32]);

// ccBlockCache: writes a new signature file at sigPath of the first size
// bytes of source with blocks of blockSize (1 to 65,536) and answers its
// length in *bytesOut. 0; the open's code (an existing signature file
// included: it is left alone); 4515 a read of source failed or fell
// short; 4519 (RC_DELTA_SHORT_WRITE) a write fell short. On any failure
// the new signature file is removed.
uint32_t ccBlockCacheFile(uint32_t blockSize, const std::string& source, const std::string& sigPath,
                          uint64_t size, uint64_t* bytesOut);
