// The BackupRead form's stream of a restore (block 31 after its header
// byte): arbitrary bytes fed to the stream parser in pieces whose sizes the
// first byte seeds; every stream's data must fit what it announced and the
// input.
// Links: qel_fileio
#include <cstdint>
#include <cstdlib>

#include "fileio/stream/nt_backup.h"

namespace {

struct Checker : fioBackupStreamParser {
  uint64_t data = 0, inStream = 0;
  int onStart(const Stream&) override {
    inStream = 0;
    return 0;
  }
  int onData(const Stream& s, uint64_t at, const uint8_t*, size_t len) override {
    if (at != inStream || at + len > s.size) std::abort();
    inStream += len;
    data += len;
    return 0;
  }
  int onEnd(const Stream& s) override {
    if (inStream != s.size) std::abort();
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint32_t seed = data[0];
  ++data;
  --size;
  Checker c;
  for (size_t at = 0; at < size;) {
    seed = seed * 1103515245u + 12345u;
    size_t n = 1 + (seed >> 16) % 64;
    if (n > size - at) n = size - at;
    size_t took = 0;
    if (c.feed(data + at, n, &took) != 0) break;
    if (took != n) std::abort();
    at += n;
  }
  if (c.data > size) std::abort();
  return 0;
}
