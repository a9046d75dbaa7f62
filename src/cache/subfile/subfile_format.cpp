// Encoding and decoding of the subfile cache's records (subfile_format.h).
#include "cache/subfile/subfile_format.h"

#include <cstring>

#include "common/util/rc.h"
#include "host/byte_order.h"

namespace subfilefmt {

// Turns the database header, entry records, paths and meta files into little-endian bytes and
// back, one field at a time at fixed offsets, so neither struct padding nor the host's byte order
// reaches the disk. An encoder and its decoder must keep the same offsets. Signed fields travel as
// their unsigned bit pattern: a link of -1 is stored as FF FF FF FF and reads back as -1. Buffers
// must have the full fixed size, since no function here checks their length.
void encodeHeader(const DbHeader& h, uint8_t out[kHeaderSize]) {
  putU16LE(out, h.version);
  putU32LE(out + 2, h.entryCount);
  putU32LE(out + 6, h.tableSize);
  putU64LE(out + 10, h.cacheSize);
  putU64LE(out + 18, h.bytesUsed);
  putU32LE(out + 26, h.epoch);
  putU32LE(out + 30, static_cast<uint32_t>(h.lruTop));
  putU32LE(out + 34, static_cast<uint32_t>(h.lruBottom));
}

// The version comes back as stored, without a comparison with kVersion, and the counts and LRU
// keys are not bounded here; they need a range check before they serve as indexes.
DbHeader decodeHeader(const uint8_t in[kHeaderSize]) {
  DbHeader h;
  h.version = getU16LE(in);
  h.entryCount = getU32LE(in + 2);
  h.tableSize = getU32LE(in + 6);
  h.cacheSize = getU64LE(in + 10);
  h.bytesUsed = getU64LE(in + 18);
  h.epoch = getU32LE(in + 26);
  h.lruTop = static_cast<int32_t>(getU32LE(in + 30));
  h.lruBottom = static_cast<int32_t>(getU32LE(in + 34));
  return h;
}

void encodeRecord(const DbRecord& r, uint8_t out[kRecordSize]) {
  uint32_t ratioBits = 0;
  static_assert(sizeof(float) == 4);
  // Copies the float's bits. A cast would convert the value instead: 0.5 would be stored as 0
  // rather than 0x3F000000.
  std::memcpy(&ratioBits, &r.ratio, 4);
  putU32LE(out, static_cast<uint32_t>(r.key));
  putU32LE(out + 4, static_cast<uint32_t>(r.older));
  putU32LE(out + 8, static_cast<uint32_t>(r.newer));
  putU32LE(out + 12, ratioBits);
  putU32LE(out + 16, r.fsId);
  // One byte wide, so the fields after it start at odd offsets and need the byte-wise helpers; the
  // last one ends at 47 + 4 = 51, kRecordSize.
  out[20] = r.method;
  putU32LE(out + 21, static_cast<uint32_t>(r.dirty));
  putU32LE(out + 25, r.epoch);
  putU64LE(out + 29, r.bytesCached);
  putU64LE(out + 37, r.fileSize);
  putU16LE(out + 45, r.pathLength);
  putU32LE(out + 47, static_cast<uint32_t>(r.inUse));
}

DbRecord decodeRecord(const uint8_t in[kRecordSize]) {
  DbRecord r;
  r.key = static_cast<int32_t>(getU32LE(in));
  r.older = static_cast<int32_t>(getU32LE(in + 4));
  r.newer = static_cast<int32_t>(getU32LE(in + 8));
  uint32_t ratioBits = getU32LE(in + 12);
  std::memcpy(&r.ratio, &ratioBits, 4);
  r.fsId = getU32LE(in + 16);
  r.method = in[20];
  r.dirty = static_cast<int32_t>(getU32LE(in + 21));
  r.epoch = getU32LE(in + 25);
  r.bytesCached = getU64LE(in + 29);
  r.fileSize = getU64LE(in + 37);
  r.pathLength = getU16LE(in + 45);
  r.inUse = static_cast<int32_t>(getU32LE(in + 47));
  return r;
}

std::string pathBytes(const std::u16string& path) {
  std::string out(path.size() * 2, '\0');
  for (size_t i = 0; i < path.size(); ++i) putU16LE(&out[2 * i], path[i]);
  return out;
}

// Reads 2 x characters bytes, which the caller must have available.
std::u16string pathFromBytes(const uint8_t* bytes, size_t characters) {
  std::u16string out(characters, u'\0');
  for (size_t i = 0; i < characters; ++i) out[i] = static_cast<char16_t>(getU16LE(bytes + 2 * i));
  return out;
}

std::string encodeMeta(const uint8_t hash[kHashSize], uint32_t epoch, const std::u16string& path) {
  std::string out(kMetaFixedSize, '\0');
  std::memcpy(&out[0], kMetaMagic, 4);
  std::memcpy(&out[4], hash, kHashSize);
  putU32LE(&out[36], epoch);
  // The length counts UTF-16 units, not bytes: a path of 10 units stores 10 and gives a file of 44
  // + 20 = 64 bytes.
  putU32LE(&out[40], static_cast<uint32_t>(path.size()));
  out += pathBytes(path);
  return out;
}

uint32_t decodeMetaFixed(const uint8_t in[kMetaFixedSize], MetaFixed* out) {
  if (std::memcmp(in, kMetaMagic, 4) != 0) return RC_SUBFILE_META_MAGIC;
  std::memcpy(out->hash, in + 4, kHashSize);
  out->epoch = getU32LE(in + 36);
  out->pathLength = getU32LE(in + 40);
  // Tested after the fields are filled, so a refused length is still visible in out; 8,447 passes
  // and 8,448 is refused.
  if (out->pathLength > kMaxMetaPath) return RC_SUBFILE_META_SHORT;
  return 0;
}

}  // namespace subfilefmt
