// The records exchanged with plug-in libraries ("pi*.so" exporting
// "piQueryApp"), and the registry's copy of a plug-in's description.
//
// The records are packed, field after field, in the order below; a plug-in
// built against this header relies on each position. Records that hold a
// pointer keep their field order with the native pointer size, so on a
// 64-bit build each pointer takes 8 bytes where the 32-bit layout had 4
// (the sizes below add kPiPointerGrowth for each pointer).
//
// Host record (6 bytes with 32-bit pointers):
//   0  u16   interface version, always 1
//   2  ptr   the process's client utility facade (SharedUtil*)
//
// Application record, filled by the plug-in (2,655 bytes with 32-bit pointers):
//   0     2   not used by the host
//   2    34   plug-in name, UTF-16, terminated (16 characters)
//   36  512   library file name, UTF-16, terminated
//   548 2050  further text, UTF-16, terminated
//   2598  2   version (u16)
//   2600  2   release (u16)
//   2602  2   level (u16)
//   2604  4   capability mask (u32)
//   2608  1   plug-in type (u8)
//   2609  2   not used by the host
//   2611 ptr  provider block; the host points it at an 18-byte zeroed block
//   2615  2   modification level (u16); read only when version * 10 + release >= 53
//   2617 38   build text, UTF-16, terminated; read under the same condition
//
// Provider block (18 bytes): u16 kind; u32 stack position (1 file system,
// 2 volume manager, 3 hardware); u32 provider code; u32 snapshot function
// map; 4 bytes not used by the host.
//
// Application information, the registry's copy (4,695 bytes with 32-bit
// pointers): u32 capability mask; u8 type; u16 version, release, level;
// name (17 UTF-16 units); library file name (256); further text (1,025);
// library path (1,024, the full Windows name of the loaded file); u16
// modification level; build text (17); ptr to the copy of the provider block
// or null.
//
// Multi-byte fields hold the processor's byte order (the records never
// leave the process). Wide fields of these records may lie at odd offsets:
// read and write them with the helpers below, never through a pointer to
// the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

class SharedUtil;

inline constexpr size_t kPiPointerGrowth = sizeof(void*) - 4;

#pragma pack(push, 1)

struct piHostRecord {
  uint16_t version;
  SharedUtil* util;
};

struct piProviderBlock {
  uint16_t kind;
  uint32_t stackPosition;
  uint32_t providerCode;
  uint32_t snapFuncMap;
  uint8_t unused[4];
};

struct piAppRecord {
  uint8_t unused0[2];
  char16_t name[17];
  char16_t libraryFile[256];
  char16_t text[1025];
  uint16_t version;
  uint16_t release;
  uint16_t level;
  uint32_t capabilities;
  uint8_t type;
  uint8_t unused1[2];
  piProviderBlock* provider;
  uint16_t modLevel;
  char16_t build[19];
};

struct piAppInfo {
  uint32_t capabilities;
  uint8_t type;
  uint16_t version;
  uint16_t release;
  uint16_t level;
  char16_t name[17];
  char16_t libraryFile[256];
  char16_t text[1025];
  char16_t libraryPath[1024];
  uint16_t modLevel;
  char16_t build[17];
  piProviderBlock* provider;
};

// The initialisation block of a snapshot plug-in object (slot 0's first
// argument when the facade creates one): version 1 and the facade.
struct piInitBlock {
  uint16_t version;
  SharedUtil* util;
};

#pragma pack(pop)

static_assert(sizeof(piHostRecord) == 6 + kPiPointerGrowth);
static_assert(sizeof(piProviderBlock) == 18);
static_assert(sizeof(piAppRecord) == 2655 + kPiPointerGrowth);
static_assert(offsetof(piAppRecord, name) == 2);
static_assert(offsetof(piAppRecord, libraryFile) == 36);
static_assert(offsetof(piAppRecord, text) == 548);
static_assert(offsetof(piAppRecord, version) == 2598);
static_assert(offsetof(piAppRecord, capabilities) == 2604);
static_assert(offsetof(piAppRecord, type) == 2608);
static_assert(offsetof(piAppRecord, provider) == 2611);
static_assert(offsetof(piAppRecord, modLevel) == 2615 + kPiPointerGrowth);
static_assert(offsetof(piAppRecord, build) == 2617 + kPiPointerGrowth);
static_assert(sizeof(piAppInfo) == 4695 + kPiPointerGrowth);

// Entry points a plug-in exports. The query's result is not used.
using piQueryAppFn = int (*)(piHostRecord* host, piAppRecord* app);
// Slot 0 of every type: the plug-in's initialisation (16-bit result).
using piInitFn = int16_t (*)(void* initArg, void* secondArg);
// Slot 1 of every type: the plug-in's termination.
using piTerminateFn = int (*)(int code, void* arg);

inline constexpr int kPiFunctionSlots = 16;
inline constexpr const char* kPiQueryAppName = "piQueryApp";

// Reads a wide field of `chars` units at `field` (any alignment) up to its
// terminator or its end.
inline std::u16string piWideField(const void* field, size_t chars) {
  std::u16string out;
  const unsigned char* p = static_cast<const unsigned char*>(field);
  for (size_t i = 0; i < chars; ++i) {
    char16_t c;
    std::memcpy(&c, p + 2 * i, 2);
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

// Writes text into a wide field of `chars` units, cut to chars - 1 and
// terminated; the rest of the field is zeroed.
inline void piSetWideField(void* field, size_t chars, const std::u16string& text) {
  if (chars == 0) return;
  unsigned char* p = static_cast<unsigned char*>(field);
  std::memset(p, 0, 2 * chars);
  size_t n = text.size() < chars - 1 ? text.size() : chars - 1;
  std::memcpy(p, text.data(), 2 * n);
}

// Field addresses as untyped pointers (no pointer to a packed member).
#define PI_FIELD(record, member) \
  (static_cast<void*>(reinterpret_cast<unsigned char*>(record) + offsetof(std::remove_pointer_t<decltype(record)>, member)))
#define PI_CFIELD(record, member)                                        \
  (static_cast<const void*>(reinterpret_cast<const unsigned char*>(record) + \
                            offsetof(std::remove_cv_t<std::remove_pointer_t<decltype(record)>>, member)))
#define PI_CHARS(type, member) (sizeof(type::member) / sizeof(char16_t))
