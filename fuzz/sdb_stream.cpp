// The restore side of the object data stream: arbitrary bytes handed to
// fioWrite in pieces of varying size (the first input byte seeds the
// sizes), behind the real mechanism table with operations that only take
// the bytes, then the handle closed.
// Links: qel_fileio
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fileio/stream/fio_stream.h"
#include "fileio/names/file_spec.h"

namespace {

struct Sink {
  uint64_t bytes = 0;
};

int sinkOpen(fileSpec*, Attrib*, uint16_t, uint64_t* sizeP, void** mechP, void*) {
  if (sizeP != nullptr) *sizeP = 0;
  *mechP = new Sink;
  return 0;
}
int sinkRead(void*, uint8_t*, uint32_t, uint32_t* got) {
  *got = 0;
  return 0;
}
int sinkWrite(void* m, const uint8_t*, uint32_t len, uint32_t* done) {
  static_cast<Sink*>(m)->bytes += len;
  *done = len;
  return 0;
}
int sinkClose(void* m) {
  delete static_cast<Sink*>(m);
  return 0;
}
int objOpen(fileSpec*, Attrib*, uint16_t, int32_t, uint64_t*, void** obj) {
  *obj = nullptr;
  return 0;
}
int objClose(void*) { return 0; }
int getAttrib(fileSpec*, Attrib*) { return 0; }
int access(fileSpec*, int) { return 0; }
int none(fileSpec*) { return 0; }
int chg(fileSpec*, const Attrib*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static std::vector<sdbVectorEntry> rows = [] {
    std::vector<sdbVectorEntry> r(sdbVector, sdbVector + sdbVectorCount);
    for (auto& row : r) {
      if (row.open == nullptr) continue;
      row.open = sinkOpen;
      row.read = sinkRead;
      row.write = sinkWrite;
      row.close = sinkClose;
    }
    return r;
  }();
  const fioStreamEnv env{rows.data(), rows.size(), objOpen, objClose, nullptr,
                         getAttrib,   access,      none,    chg,      none};
  fileSpec spec{};
  Attrib file{};
  file.type = ATTRIB_TYPE_FILE;
  fioHandle* h = nullptr;
  if (fioOpenWith(&env, &spec, &file, FIO_OPEN_RESTORE_REPLACE, 0, &h) != 0) std::abort();
  uint32_t seed = data[0];
  size_t pos = 1;
  while (pos < size) {
    seed = seed * 1103515245u + 12345u;
    size_t piece = 1 + (seed >> 16) % 64;
    if (piece > size - pos) piece = size - pos;
    uint32_t took = 0;
    int rc = fioWrite(h, data + pos, static_cast<uint32_t>(piece), &took);
    if (took > piece) std::abort();
    if (rc != 0) break;
    pos += piece;
  }
  fioClose(h);
  return 0;
}
