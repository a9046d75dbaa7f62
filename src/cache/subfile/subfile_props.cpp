// The subfile object's properties and its verification check
// (subfile_cache.h).
#include "cache/subfile/subfile_cache.h"

#include "common/trace/trace.h"
#include "common/util/rc.h"

namespace {

// Property ids.
enum : uint8_t {
  // Reads and changes the cache database's header fields by numeric id, directly in the header
  // that db_ holds in memory. Reads are split by width: ccGetProperty serves the 32-bit values and
  // ccGetProperty64 the two byte totals, and each refuses the other's ids with RC_INVALID_PARM.
  // Fewer ids can be set than read, and fewer still adjusted. New values are not compared with the
  // entry table or the LRU links, so the caller has to keep them consistent.
  kPropHandle = 2,
  kPropBytesUsed = 8,
  kPropTableSize = 9,
  kPropEpoch = 10,
  kPropEntryCount = 11,
  kPropCacheSize = 12,
  kPropLruBottom = 13,
  kPropLruTop = 14,
  kPropVersion = 15,
  kPropHeaderLength = 17,
  kPropWindow = 18,
  kPropModulus = 19,
};
constexpr uint32_t kHeaderLength = 38;
constexpr uint32_t kWindow = 16;
constexpr uint32_t kModulus = 0x100000;
constexpr uint32_t kInvalidHandle = 0xFFFFFFFFu;

}  // namespace

uint32_t dcObj_t::ccGetProperty(uint8_t id, uint32_t* value) {
  if (value == nullptr) return RC_INVALID_PARM;
  const subfilefmt::DbHeader& h = db_.header();
  switch (id) {
    // Tells only whether the database is open, 0 or all ones; it is not a usable descriptor.
    case kPropHandle: *value = db_.isOpen() ? 0 : kInvalidHandle; return 0;
    case kPropTableSize: *value = h.tableSize; return 0;
    case kPropEpoch: *value = h.epoch; return 0;
    case kPropEntryCount: *value = h.entryCount; return 0;
    // An empty stack's -1 reads as 0xFFFFFFFF, so the caller must cast back to a signed value.
    case kPropLruBottom: *value = static_cast<uint32_t>(h.lruBottom); return 0;
    case kPropLruTop: *value = static_cast<uint32_t>(h.lruTop); return 0;
    case kPropVersion: *value = h.version; return 0;
    case kPropHeaderLength: *value = kHeaderLength; return 0;
    case kPropWindow: *value = kWindow; return 0;
    case kPropModulus: *value = kModulus; return 0;
  }
  return RC_INVALID_PARM;
}

uint32_t dcObj_t::ccGetProperty64(uint8_t id, uint64_t* value) {
  if (value == nullptr) return RC_INVALID_PARM;
  if (id == kPropBytesUsed) *value = db_.header().bytesUsed;
  else if (id == kPropCacheSize) *value = db_.header().cacheSize;
  else return RC_INVALID_PARM;
  return 0;
}

uint32_t dcObj_t::ccSetProperty(uint8_t id, uint64_t value) {
  subfilefmt::DbHeader& h = db_.header();
  switch (id) {
    case kPropBytesUsed: h.bytesUsed = value; return 0;
    // Keeps the low 32 bits of value, as do the other 32-bit fields here.
    case kPropEpoch: h.epoch = static_cast<uint32_t>(value); return 0;
    case kPropEntryCount: h.entryCount = static_cast<uint32_t>(value); return 0;
    case kPropCacheSize: h.cacheSize = value; return 0;
    case kPropLruBottom: h.lruBottom = static_cast<int32_t>(value); return 0;
    case kPropLruTop: h.lruTop = static_cast<int32_t>(value); return 0;
  }
  return RC_INVALID_PARM;
}

uint32_t dcObj_t::ccAdjustProperty(int op, uint8_t id, uint64_t amount) {
  if (op != 0 && op != 1) return RC_INVALID_PARM;
  subfilefmt::DbHeader& h = db_.header();
  auto adjust = [&](auto& field) {
    using T = std::remove_reference_t<decltype(field)>;
    // The sum is cast back to the field's own width and wraps without a check: taking 1 from an
    // entry count of 0 leaves 4,294,967,295. The caller must not subtract more than the field
    // holds.
    field = op == 0 ? static_cast<T>(field + amount) : static_cast<T>(field - amount);
  };
  switch (id) {
    case kPropBytesUsed: adjust(h.bytesUsed); return 0;
    case kPropEpoch: adjust(h.epoch); return 0;
    case kPropEntryCount: adjust(h.entryCount); return 0;
  }
  return RC_INVALID_PARM;
}

uint32_t dcObj_t::ccDbVerify(int, uint32_t) {
  TRACE(TR_DELTA, "ccDbVerify: verification file info not initialized.\n");
  return RC_SUBFILE_RESIZE;
}
