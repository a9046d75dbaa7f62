// The byte delta (see byte_delta.h).
#include "cache/subfile/byte_delta.h"

#include <memory>
#include <new>
#include <vector>

#include "cache/subfile/delta_format.h"
#include "cache/subfile/delta_writer.h"
#include "cache/subfile/subfile_io.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"

namespace {

// Turns a new file and its base into COPY and ADD records in one forward pass over the new data.
// Base windows are indexed by hash first; each candidate is then compared byte by byte and
// extended. Matches wait in a ring, where a later copy can still swallow the ones before it, while
// unmatched gaps go straight to the writer once the ring is flushed. That order matters, because a
// delta record carries no position in the new file.
constexpr size_t kEmpty = 255;

size_t back(size_t i) { return i == 0 ? dcFixupQueue_t::kSlots - 1 : i - 1; }
size_t forward(size_t i) { return i + 1 == dcFixupQueue_t::kSlots ? 0 : i + 1; }

// The window hash of the 16 bytes at p: since m divides 256^3, only the
// low four bits of byte 13 and bytes 14 and 15 count.
inline uint32_t windowHash(const uint8_t* p) {
  // Bytes 0xAB, 0xCD, 0xEF at 13 to 15 give 0xBCDEF, so the result stays below kHpcpModulus and
  // can index the table directly.
  return (uint32_t{p[13] & 15u} << 16) | (uint32_t{p[14]} << 8) | p[15];
}

// Empties the newest record and steps back over it unless it was also the
// oldest.
void dropNewest(dcFixupQueue_t& q) {
  q.ring[q.newest].kind = kEmpty;
  // Stepping back from the only record would put newest behind oldest; both stay on the emptied
  // slot instead.
  if (q.newest != q.oldest) q.newest = back(q.newest);
}

uint32_t readWhole(const std::string& path, std::vector<uint8_t>* out) {
  std::unique_ptr<host::File> f;
  uint32_t rc = subfileio::openRead(path, &f);
  if (rc != 0) return rc;
  struct stat st;
  if (f->stat(&st) != 0) return RC_SUBFILE_MAP;
  if (static_cast<uint64_t>(st.st_size) >= 0x100000000ull) return RC_SUBFILE_TOO_LARGE;
  try {
    out->resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    return RC_NO_MEMORY;
  }
  return out->empty() ? 0 : subfileio::readAt(f.get(), 0, out->data(), out->size());
}

}  // namespace

uint32_t dcFixupEmitOne(dcFixupRecord& r, const uint8_t* newData, DeltaWriter& w) {
  uint32_t rc = 0;
  if (r.kind == 0) rc = w.add(newData + r.offset, r.length);
  if (r.kind == 1) rc = w.copy(r.offset, r.length);
  if (rc == 0) r.kind = kEmpty;
  return rc;
}

uint32_t dcFixupFlush(dcFixupQueue_t& q, const uint8_t* newData, DeltaWriter& w) {
  // Records lie without gaps from oldest to newest, so the first empty slot ends the walk, also
  // after a full turn of the ring. On an error oldest stays on the unwritten record.
  while (q.ring[q.oldest].kind != kEmpty) {
    uint32_t rc = dcFixupEmitOne(q.ring[q.oldest], newData, w);
    if (rc != 0) return rc;
    q.oldest = forward(q.oldest);
  }
  q.newest = q.oldest;
  return 0;
}

uint32_t dcFixupQueue(uint8_t kind, uint32_t offset, uint32_t length, uint32_t position,
                      const uint8_t* newData, const uint8_t* baseData, DeltaWriter& w,
                      dcFixupQueue_t& q) {
  if (newData == nullptr || baseData == nullptr) return RC_INVALID_PARM;
  // Works backwards from the newest record until one cannot be absorbed. This relies on the new
  // record directly following the newest one in the new file; position is not checked.
  while (kind == 1) {
    dcFixupRecord& p = q.ring[q.newest];
    if (p.kind == 2) {
      dropNewest(q);
      continue;
    }
    // A merged COPY must stay writable.
    if (p.kind == kEmpty || uint64_t{length} + p.length > deltafmt::kMaxCopyLength) break;
    if (p.kind == 1) {
      // A pending COPY is absorbed whole or not at all. Pending offset 100, length 20, then a new
      // offset 520, length 30: if base bytes 500 to 519 equal 100 to 119, one COPY of offset 500,
      // length 50 replaces both.
      if (offset < p.length) break;
      uint32_t k = 0;
      while (k < p.length && baseData[offset - 1 - k] == baseData[p.offset + p.length - 1 - k]) ++k;
      if (k < p.length) break;
      offset -= p.length;
      position -= p.length;
      length += p.length;
      dropNewest(q);
      continue;
    }
    if (p.kind == 0) {
      uint32_t k = 0;
      while (k < p.length && k < offset &&
             baseData[offset - 1 - k] == newData[p.offset + p.length - 1 - k])
        ++k;
      // The COPY takes matching bytes off the ADD's tail: with 4 of 10 matching, the ADD keeps 6
      // and the COPY starts 4 bytes earlier.
      offset -= k;
      position -= k;
      length += k;
      if (k == p.length) {
        dropNewest(q);
        continue;
      }
      p.length -= k;
      break;
    }
    break;
  }
  // An empty newest slot means an empty ring, and the record goes into that slot without
  // advancing.
  if (q.ring[q.newest].kind != kEmpty) {
    q.newest = forward(q.newest);
    if (q.ring[q.newest].kind != kEmpty) {
      // The ring is full: its oldest record goes out first.
      uint32_t rc = dcFixupEmitOne(q.ring[q.oldest], newData, w);
      if (rc != 0) return rc;
      q.oldest = forward(q.oldest);
    }
  }
  q.ring[q.newest] = dcFixupRecord{kind, offset, length, position};
  return 0;
}

uint32_t dcHPCPDiffData(const uint8_t* base, size_t baseLength, const uint8_t* data,
                        size_t length, DeltaWriter& w) {
  const uint32_t L = kHpcpWindow;
  if (baseLength < L || length < L) return RC_SUBFILE_TOO_SMALL;
  if (baseLength >= 0x100000000ull || length >= 0x100000000ull) return RC_SUBFILE_TOO_LARGE;
  std::unique_ptr<int32_t[]> table(new (std::nothrow) int32_t[kHpcpModulus]);
  std::unique_ptr<dcFixupQueue_t> q(new (std::nothrow) dcFixupQueue_t);
  if (!table || !q) return RC_NO_MEMORY;
  for (uint32_t i = 0; i < kHpcpModulus; ++i) table[i] = -1;
  for (size_t i = 0; i + L < baseLength; ++i) {
    int32_t& slot = table[windowHash(base + i)];
    if (slot == -1) slot = static_cast<int32_t>(i);
  }
  uint32_t rc = w.header();
  // Everything before emitted has been written or queued; the bytes from emitted to pos are a
  // pending ADD.
  size_t pos = 0, emitted = 0;
  while (rc == 0 && pos + L < length) {
    int32_t b = table[windowHash(data + pos)];
    size_t match = 0;
    if (b != -1) {
      size_t most = length - pos;
      if (baseLength - b < most) most = baseLength - b;
      if (most > deltafmt::kMaxCopyLength) most = deltafmt::kMaxCopyLength;
      const uint8_t* x = data + pos;
      const uint8_t* y = base + b;
      while (match < most && x[match] == y[match]) ++match;
    }
    // No candidate, a hash collision or too short a match: the byte joins the pending ADD.
    if (match < L) {
      ++pos;
      continue;
    }
    if (emitted < pos) {
      // Queued copies cover earlier bytes of the new file and must be written before this ADD.
      rc = dcFixupFlush(*q, data, w);
      if (rc == 0) rc = w.add(data + emitted, pos - emitted);
    }
    if (rc == 0)
      rc = dcFixupQueue(1, static_cast<uint32_t>(b), static_cast<uint32_t>(match),
                        static_cast<uint32_t>(pos), data, base, w, *q);
    pos += match;
    emitted = pos;
  }
  if (rc == 0) rc = dcFixupFlush(*q, data, w);
  // The scan stops with up to 16 bytes unexamined, so a tail can remain even after a match.
  if (rc == 0 && emitted < length) rc = w.add(data + emitted, length - emitted);
  if (rc == 0) rc = w.end();
  return rc;
}

uint32_t dcHPCPDiffFile(const std::string& basePath, const std::string& filePath,
                        const std::string& deltaPath) {
  std::vector<uint8_t> base, data;
  uint32_t rc = readWhole(basePath, &base);
  if (rc == 0) rc = readWhole(filePath, &data);
  // Both inputs are loaded before the delta is created, so a failed read leaves no delta behind.
  if (rc != 0) return rc;
  std::unique_ptr<host::File> delta;
  rc = subfileio::createDelta(deltaPath, &delta, "dcHPCPDiff");
  if (rc != 0) return rc;
  DeltaWriter w(delta.get());
  rc = dcHPCPDiffData(base.data(), base.size(), data.data(), data.size(), w);
  return subfileio::closeDelta(deltaPath, delta.get(), rc, "dcHPCPDiff");
}
