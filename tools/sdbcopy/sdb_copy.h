// Copies a directory tree object by object through the object data
// stream: each object's attributes are read as a backup reads them, its
// stream is produced by fioRead and handed to fioWrite of a restore in
// pieces of random size (a header cut anywhere), so the copy is what a
// backup followed by a restore gives. The source and destination
// directories stand for drives S: and D: of the volume table while it runs,
// both taken as NTFS volumes with sparse files, reparse points and named
// streams. Symbolic links are copied as links (their reparse points),
// never followed; sparse files keep their holes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SdbCopyOptions {
  uint32_t readBuffer = 65536;  // fioRead's buffer
  uint32_t maxPiece = 70000;    // fioWrite pieces are 1 to maxPiece bytes
  uint32_t seed = 1;
};

struct SdbCopyResult {
  uint64_t objects = 0;
  uint64_t streamBytes = 0;
  // "path: what failed: what the code means (code)" for each object that
  // could not be copied.
  std::vector<std::string> failures;
};

// Copies the tree below src into dst (which must exist). 0 when every
// object was copied, else the first failure's code (the others go on).
int sdbCopyTree(const std::string& src, const std::string& dst, const SdbCopyOptions& options,
                SdbCopyResult* result);
