/*
 * Converts an AttribDep to and from a packed run of bytes as a Layout describes it. encode and
 * decode walk the field table in the same order, stepping through the bytes by each field's width
 * and finding the member by its offset, so one table serves both directions. Integers pass through
 * a uint64_t, which lets the width in memory differ from the width on the bytes. No length is
 * checked here.
 */
#include "fileio/attrib/attrib_fields.h"

#include <cstring>

#include "host/byte_order.h"

namespace attribfields {

namespace {

// memcpy lets the bytes sit at any alignment. A size other than 1, 2 or 4 is handled as eight
// bytes.
uint64_t loadMember(const uint8_t* p, uint8_t size) {
  switch (size) {
    case 1: return *p;
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    default: { uint64_t v; std::memcpy(&v, p, 8); return v; }
  }
}

void storeMember(uint8_t* p, uint8_t size, uint64_t value) {
  switch (size) {
    case 1: *p = static_cast<uint8_t>(value); break;
    case 2: { auto v = static_cast<uint16_t>(value); std::memcpy(p, &v, 2); break; }
    case 4: { auto v = static_cast<uint32_t>(value); std::memcpy(p, &v, 4); break; }
    default: std::memcpy(p, &value, 8); break;
  }
}

// A value too large for the width loses its high part: 0x1FF at width 1 goes out as 0xFF.
void put(uint8_t* out, uint8_t width, Order order, uint64_t value) {
  bool big = order == Order::kBig;
  switch (width) {
    case 1: *out = static_cast<uint8_t>(value); break;
    case 2: big ? putU16BE(out, static_cast<uint32_t>(value)) : putU16LE(out, static_cast<uint32_t>(value)); break;
    case 4: big ? putU32BE(out, static_cast<uint32_t>(value)) : putU32LE(out, static_cast<uint32_t>(value)); break;
    default: big ? putU64BE(out, value) : putU64LE(out, value); break;
  }
}

uint64_t get(const uint8_t* in, uint8_t width, Order order) {
  bool big = order == Order::kBig;
  switch (width) {
    case 1: return *in;
    case 2: return big ? getU16BE(in) : getU16LE(in);
    case 4: return big ? getU32BE(in) : getU32LE(in);
    default: return big ? getU64BE(in) : getU64LE(in);
  }
}

}  // namespace

void encode(const Layout& layout, const AttribDep& dep, uint8_t* out) {
  const auto* base = reinterpret_cast<const uint8_t*>(&dep);
  for (size_t i = 0; i < layout.count; ++i) {
    const Field& f = layout.fields[i];
    const uint8_t* m = base + f.member;
    if (f.kind == Kind::kBytes) {
      std::memcpy(out, m, f.width);
    } else {
      uint64_t v = loadMember(m, f.memberSize);
      // Done before put narrows the value: a four-byte 0x100 sent in one byte becomes 1, where
      // plain narrowing would give 0.
      if (f.kind == Kind::kBool) v = v != 0;
      put(out, f.width, layout.order, v);
    }
    out += f.width;
  }
}

// Writes only the members the layout names; the others keep what dep held, so a caller that wants
// a fresh record clears it first.
void decode(const Layout& layout, const uint8_t* in, AttribDep* dep) {
  auto* base = reinterpret_cast<uint8_t*>(dep);
  for (size_t i = 0; i < layout.count; ++i) {
    const Field& f = layout.fields[i];
    uint8_t* m = base + f.member;
    if (f.kind == Kind::kBytes) {
      std::memcpy(m, in, f.width);
    } else {
      storeMember(m, f.memberSize, get(in, f.width, layout.order));
    }
    in += f.width;
  }
}

}  // namespace attribfields
