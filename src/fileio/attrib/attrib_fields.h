// The fields of AttribDep as the byte layouts see them: each layout (the
// stored image of attrib_format.h, the wire versions of
// attrib_wire_format.h) is a sequence of these fields with a width on the
// bytes, read and written by one pair of functions. Internal to the
// attribute modules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileio/attrib/attrib.h"

namespace attribfields {

enum class Kind : uint8_t {
  kInt,    // an unsigned integer of the layout's width
  kBool,   // a boolean: non-zero in memory becomes 1 on the bytes
  kBytes,  // bytes copied unchanged (the short name, the version-6 extension)
};

struct Field {
  size_t member;       // offset of the member in AttribDep
  uint8_t memberSize;  // its width in memory
  uint8_t width;       // its width on the bytes
  Kind kind;
};

enum class Order : uint8_t { kLittle, kBig };

// A layout: its fields in order, without gaps; the bytes are their widths
// summed.
struct Layout {
  const Field* fields;
  size_t count;
  Order order;
  size_t bytes() const {
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) n += fields[i].width;
    return n;
  }
};

// Writes the fields of dep into out (layout.bytes() bytes).
void encode(const Layout& layout, const AttribDep& dep, uint8_t* out);
// Reads them from in, which holds at least layout.bytes() bytes. A boolean
// becomes 0 or the value of its bytes.
void decode(const Layout& layout, const uint8_t* in, AttribDep* dep);

}  // namespace attribfields

// One field, by member name and width on the bytes.
#define ATTRIB_INT(m, w) \
  attribfields::Field { offsetof(AttribDep, m), sizeof(AttribDep::m), w, attribfields::Kind::kInt }
#define ATTRIB_BOOL(m, w) \
  attribfields::Field { offsetof(AttribDep, m), sizeof(AttribDep::m), w, attribfields::Kind::kBool }
#define ATTRIB_BYTES(m) \
  attribfields::Field { \
    offsetof(AttribDep, m), sizeof(AttribDep::m), sizeof(AttribDep::m), attribfields::Kind::kBytes \
  }
