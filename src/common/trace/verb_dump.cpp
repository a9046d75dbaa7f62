// trPrintVerb: a verb field by field, as the catalogue describes it.
#include <algorithm>
#include <cstring>

#include "common/nls/dates.h"
#include "common/string/mb_convert.h"
#include "common/trace/trace_flags.h"
#include "common/trace/trace_print.h"
#include "common/trace/verb_table.h"
#include "host/byte_order.h"
#include "common/util/mem.h"
#include "common/util/verb_format.h"

namespace {

// Prints a verb by walking the field list of its catalogue entry in step with the bytes after the
// header. Simple fields are printed from the fixed part; descriptor fields hold an offset and a
// length that lead into the variable area behind it. Both the walk and the descriptors are checked
// against one limit, the smaller of what the header claims and what the caller says is there. Text
// passes through heap buffers that are released on every return.
constexpr size_t kTextBytes = 25854;
constexpr size_t kWideBytes = 51708;
constexpr size_t kWideChars = kWideBytes / sizeof(qsChar);

const char* baseName(const char* file) {
  if (file == nullptr) return "";
  const char* b = file;
  for (const char* p = file; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') b = p + 1;
  return b;
}

// Owns the work buffers; the destructor frees whichever were obtained, so a partly failed
// allocation can simply return.
struct Buffers {
  char* text = nullptr;
  qsChar* wide = nullptr;
  qsChar* wide2 = nullptr;
  bool ok() const { return text && wide && wide2; }
  ~Buffers() {
    if (text) memFree(text, __FILE__, __LINE__);
    if (wide) memFree(wide, __FILE__, __LINE__);
    if (wide2) memFree(wide2, __FILE__, __LINE__);
  }
};

// Shows bytes under their name, either as an annotated dump in rows of 16 or as plain hex in
// groups of four bytes.
void dumpLine(const char* name, const uint8_t* p, size_t n, bool memoryDump) {
  trPrintfRaw("%-20s: ", name);
  trPrintfRaw("\n");
  if (memoryDump) {
    trDumpMemory(p, n, 16);
  } else {
    trDumpData(p, n, 3);
  }
  trPrintfRaw("\n");
}

// The bytes of a descriptor field, or null when they lie outside the verb.
const uint8_t* fieldBytes(const uint8_t* verb, size_t avail, uint32_t varArea, const uint8_t* desc,
                          uint32_t* len) {
  // A descriptor is two 16-bit big-endian values, offset then length: 00 04 00 0A means 10 bytes
  // starting 4 into the variable area. With that area at 20 the data ends at 34, so 34 available
  // bytes suffice and 33 give null.
  const uint32_t off = getU16BE(desc);
  *len = getU16BE(desc + 2);
  const uint64_t end = static_cast<uint64_t>(varArea) + off + *len;
  if (end > avail) return nullptr;
  return verb + varArea + off;
}

}  // namespace

void trPrintVerb(const char* file, unsigned line, const void* verb) {
  if (verb == nullptr) return;
  const auto* v = static_cast<const uint8_t*>(verb);
  // The header itself is the caller's promise; its length bounds the rest.
  const size_t hdr = verbHeaderLen(v);
  // A length field smaller than the header is raised to the header length, which trPrintVerbN
  // would otherwise reject.
  trPrintVerbN(file, line, verb, std::max<size_t>(verbLength(v), hdr));
}

void trPrintVerbN(const char* file, unsigned line, const void* verb, size_t available) {
  // The basic header must be present before verbHeaderLen looks at the bytes; the next test then
  // covers the verb's actual header.
  if (verb == nullptr || available < VERB_BASIC_HEADER_LEN) return;
  const auto* v = static_cast<const uint8_t*>(verb);
  if (verbHeaderLen(v) > available) return;
  Buffers b;
  b.text = static_cast<char*>(memAlloc(kTextBytes, __FILE__, __LINE__));
  b.wide = static_cast<qsChar*>(memAlloc(kWideBytes, __FILE__, __LINE__));
  b.wide2 = static_cast<qsChar*>(memAlloc(kWideBytes, __FILE__, __LINE__));
  if (!b.ok()) return;

  if (TR_ON(TR_PREFIX)) trPrintfRaw("%-20s(%4u): ", baseName(file), line);
  const uint32_t code = verbCode(v);
  const uint32_t length = verbLength(v);
  const verbTableEntry* e = trFindVerb(code);
  if (e == nullptr) {
    trPrintfRaw("Unknown verb: %#x\n", code);
    return;
  }
  trPrintfRaw("\nContents of verb (%#x) %s, length: %d:\n", code, e->nameMb,
              static_cast<int>(length));
  // Nothing past the header's length is read, nor past what is there.
  const size_t avail = std::min<size_t>(available, std::max<size_t>(length, verbHeaderLen(v)));
  // Descriptor offsets count from the end of the fixed part, not from the start of the verb.
  const uint32_t varArea = e->fixedLength;
  size_t pos = verbHeaderLen(v);
  for (const verbField* f = e->fields; f != nullptr && f->type != VF_END; ++f) {
    const uint32_t size = trVerbFieldSize(*f);
    if (pos + size > avail) {
      trPrintfRaw("%-20s: <outside the verb>\n", f->name);
      // Ends the whole walk, since the fields that follow would start even further out.
      break;
    }
    const uint8_t* p = v + pos;
    switch (f->type) {
      case VF_BYTE:
        trPrintfRaw("%-20s: %#02x\n", f->name, p[0]);
        break;
      case VF_U16:
        trPrintfRaw("%-20s: %d\n", f->name, static_cast<int>(getU16BE(p)));
        break;
      case VF_U32:
        trPrintfRaw("%-20s: %d\n", f->name, static_cast<int>(getU32BE(p)));
        break;
      case VF_DATE: {
        qsDate d;
        std::memcpy(&d, p, sizeof d);
        char when[kQsDateStringMax];
        qsDateToString(&d, when);
        trPrintfRaw("%-20s: %s\n", f->name, when);
        break;
      }
      case VF_TEXT:
      case VF_UCS2: {
        uint32_t n = 0;
        const uint8_t* s = fieldBytes(v, avail, varArea, p, &n);
        if (s == nullptr) {
          trPrintfRaw("%-20s: <outside the verb>\n", f->name);
          // Leaves just the switch: a bad descriptor costs its own field, and the walk goes on
          // with the next one.
          break;
        }
        if (f->type == VF_TEXT) {
          // A descriptor can claim up to 65,535 bytes, more than the buffer holds, so longer text
          // is cut.
          const size_t take = std::min<size_t>(n, kTextBytes - 1);
          std::memcpy(b.text, s, take);
          b.text[take] = '\0';
        } else {
          // The length is in bytes, so 7 bytes give 3 units and the odd byte is dropped. Each unit
          // is then put into the processor's order for the conversion.
          const size_t units = std::min<size_t>(n / 2, kWideChars - 1);
          for (size_t i = 0; i < units; ++i) b.wide[i] = static_cast<qsChar>(getU16BE(s + 2 * i));
          b.wide[units] = 0;
          // A failed conversion prints as empty text, not as what an earlier field left in the
          // buffer.
          if (qstr::WideToMb(b.text, b.wide, kTextBytes - 1) < 0) b.text[0] = '\0';
          b.text[kTextBytes - 1] = '\0';
        }
        trPrintfRaw("%-20s: %s\n", f->name, b.text);
        break;
      }
      case VF_BINARY:
      case VF_HEX: {
        uint32_t n = 0;
        const uint8_t* s = fieldBytes(v, avail, varArea, p, &n);
        if (s == nullptr) {
          trPrintfRaw("%-20s: <outside the verb>\n", f->name);
          break;
        }
        dumpLine(f->name, s, n, f->type == VF_HEX);
        break;
      }
      case VF_8BYTES:
      case VF_16BYTES:
      case VF_FIXED:
        dumpLine(f->name, p, size, false);
        break;
      default:
        break;
    }
    pos += size;
  }
}
