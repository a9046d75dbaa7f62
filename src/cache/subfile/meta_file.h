// The meta file of a cache entry (subfile_format.h): the hash of its base
// file, the epoch it was cached in and the file's path, written when the
// base is made and checked before the base is used again. Linux paths.
#pragma once

#include <cstdint>
#include <string>

struct ccMetaRecord {
  uint8_t hash[32] = {};
  uint32_t epoch = 0;
  std::u16string path;
};

// ccReadMetaFile: 0; 109 the file cannot be opened; 4546 another magic;
// 4523 the file is short, or its path length is above 8,447 (refused
// before the path is read).
uint32_t ccReadMetaFileAt(const std::string& metaPath, ccMetaRecord* out);

// ccUpdateMetaFile: hashes the base file into hash and writes the meta
// file anew. 0; the open's or the hash's code; 4519 a short write; 109 a
// path longer than 8,447 characters.
uint32_t ccUpdateMetaFileAt(const std::string& metaPath, const std::string& basePath,
                            uint32_t epoch, const std::u16string& path, uint8_t hash[32]);

// ccVerifyMetaFile: 0 when the base's hash, the epoch and the path all
// equal the meta file's; 4542 (RC_SUBFILE_INCONSISTENT) when one differs;
// the hash's or the reader's code. hash receives the base's hash.
uint32_t ccVerifyMetaFileAt(const std::string& metaPath, const std::string& basePath,
                            uint32_t epoch, const std::u16string& path, uint8_t hash[32]);
