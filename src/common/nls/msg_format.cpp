// Body formatting: slot preparation, insert formatting and assembly.
#include "common/nls/msg_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/nls/msg_repository_format.h"
#include "common/string/mb_convert.h"
#include "host/byte_order.h"

namespace {

// Scratch limits of the formatter: one multibyte insert, and the multibyte
// text of a wide-form kind-1 body.
constexpr size_t kInsertScratch = 25853;
// The wide form also cuts each multibyte typed insert to this size less one, 8958 bytes, before
// widening it.
constexpr size_t kWideScratch = 8959;

// A printf conversion spec split into its parts, so that Rebuild can put it together again with
// another length modifier. stars counts the "*" in width and precision (0 to 2) and has to equal
// the slot's extra integers before anything is formatted.
struct Spec {
  std::string flags;
  std::string width;      // digits or "*"
  bool hasPrecision = false;
  std::string precision;  // digits or "*"
  std::string length;
  char conv = 0;
  int stars = 0;
  bool leftAlign() const { return flags.find('-') != std::string::npos; }
};

// Accepts exactly one conversion that fills the whole string. "%-*.5ls" gives flags "-", width
// "*", precision "5", length "l", conv 's' and stars 1; "%d " fails because of the character after
// the conversion.
bool ParseSpec(const char* s, Spec* spec) {
  if (*s++ != '%') return false;
  while (*s != '\0' && std::strchr("-+ #0", *s) != nullptr) spec->flags += *s++;
  if (*s == '*') {
    spec->width = "*";
    ++spec->stars;
    ++s;
  } else {
    while (*s >= '0' && *s <= '9') spec->width += *s++;
  }
  if (*s == '.') {
    spec->hasPrecision = true;
    ++s;
    if (*s == '*') {
      spec->precision = "*";
      ++spec->stars;
      ++s;
    } else {
      while (*s >= '0' && *s <= '9') spec->precision += *s++;
    }
  }
  while (*s != '\0' && std::strchr("hlLqjzt", *s) != nullptr) spec->length += *s++;
  if (spec->length.size() > 2) return false;
  spec->conv = *s++;
  // The test of conv comes first: when the spec ended early, s already stands past the terminator
  // and must not be read.
  return spec->conv != 0 && *s == '\0';
}

// Keeps printf from reading a value as another type than the one passed. conv must not be 0, since
// strchr would find it at the terminator; ParseSpec has refused that before.
bool ConvFitsType(char conv, uint8_t type) {
  switch (type) {
    case msgrepo::kTypeString:
      return conv == 's';
    case msgrepo::kTypeInt:
    case msgrepo::kTypeInt2:
      return std::strchr("diuoxXc", conv) != nullptr;
    case msgrepo::kTypeDouble:
      return std::strchr("fFeEgGaA", conv) != nullptr;
    default:
      return false;
  }
}

// The conversion spec rebuilt for this platform's printf with the given
// length modifier and conversion.
std::string Rebuild(const Spec& spec, const char* length, char conv) {
  // The spec's own length modifier is dropped, because the length has to match the C++ type handed
  // to Format: "" for a char string or double, "ll" for a long long.
  std::string out = "%" + spec.flags + spec.width;
  if (spec.hasPrecision) out += "." + spec.precision;
  out += length;
  out += conv;
  return out;
}

// fmt must take exactly nExtra ints and then one value of type T. FormatSlotMb ensures this by
// comparing stars with the slot's extras before it calls.
template <typename T>
std::string Format(const std::string& fmt, int nExtra, const int* extra, T value) {
  char buf[kInsertScratch];
  int n;
  switch (nExtra) {
    case 0: n = std::snprintf(buf, sizeof buf, fmt.c_str(), value); break;
    case 1: n = std::snprintf(buf, sizeof buf, fmt.c_str(), extra[0], value); break;
    default: n = std::snprintf(buf, sizeof buf, fmt.c_str(), extra[0], extra[1], value); break;
  }
  if (n < 0) return std::string();
  // snprintf returns the length the full text would have had, so a longer insert is cut to the
  // 25852 bytes that buf really holds.
  return std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// A unit of 0 gives an empty string, and half of a surrogate pair gives "_".
std::string Utf8OfUnit(int unit) {
  qsChar w[2] = {static_cast<qsChar>(unit), 0};
  return nlReplaceUnconvertible(w);
}

// One parsed kind-0 body.
struct TypedBody {
  // Bit i marks slot i as wide; SlotIsWide decides whether the mark counts.
  uint32_t wideMask = 0;
  unsigned n = 0;
  // order[k] is the slot that the caller's k-th value belongs to, so a translated text can use the
  // inserts in another sequence than the arguments.
  unsigned char order[msgrepo::kMaxSlots] = {};
  unsigned char extras[msgrepo::kMaxSlots] = {};
  unsigned char types[msgrepo::kMaxSlots] = {};
  std::string specs[msgrepo::kMaxSlots];
  // The fixed text around the inserts: pieces[0] stands before slot 0 and pieces[i + 1] after slot
  // i, hence one more than there are slots.
  std::string pieces[msgrepo::kMaxSlots + 1];
};

// Reads a NUL-terminated string at *pos; false when no terminator remains.
bool TakeString(const std::string& b, size_t* pos, std::string* out) {
  size_t end = b.find('\0', *pos);
  if (end == std::string::npos) return false;
  *out = b.substr(*pos, end - *pos);
  *pos = end + 1;
  return true;
}

// Reads the mask from bytes 2 to 4 and the slot count n from byte 5, then n order bytes, then for
// each slot its extras, type and NUL-terminated spec, and last n + 1 NUL-terminated pieces. Mask
// bytes 00 00 05 mark slots 0 and 2. Every read is checked against the body's size; on false, *t
// may be partly filled.
bool ParseTyped(const std::string& b, TypedBody* t) {
  if (b.size() < 6) return false;
  const auto* u = reinterpret_cast<const unsigned char*>(b.data());
  t->wideMask = (uint32_t{u[2]} << 16) | (uint32_t{u[3]} << 8) | u[4];
  t->n = u[5];
  // Has to precede the loops, which index the fixed arrays of TypedBody by slot.
  if (t->n > msgrepo::kMaxSlots) return false;
  size_t pos = 6;
  if (b.size() < pos + t->n) return false;
  for (unsigned k = 0; k < t->n; ++k) {
    t->order[k] = u[pos + k];
    if (t->order[k] >= t->n) return false;
  }
  pos += t->n;
  for (unsigned i = 0; i < t->n; ++i) {
    if (b.size() < pos + 2) return false;
    t->extras[i] = u[pos];
    t->types[i] = u[pos + 1];
    pos += 2;
    // SlotValue holds two extra integers and Format passes at most two.
    if (t->extras[i] > 2) return false;
    if (!TakeString(b, &pos, &t->specs[i]) || t->specs[i].size() > msgrepo::kMaxSpecLength) {
      return false;
    }
  }
  for (unsigned i = 0; i <= t->n; ++i) {
    if (!TakeString(b, &pos, &t->pieces[i])) return false;
  }
  return true;
}

// The mask bit alone is not enough: on a numeric conversion it is ignored, and the slot takes the
// multibyte path.
bool SlotIsWide(const TypedBody& t, unsigned slot) {
  const std::string& s = t.specs[slot];
  return ((t.wideMask >> slot) & 1) != 0 && !s.empty() && (s.back() == 's' || s.back() == 'c');
}

// The caller's value of one slot, taken from the list in its type.
struct SlotValue {
  int extra[2] = {0, 0};
  const void* ptr = nullptr;
  int32_t i = 0;
  double d = 0;
};

// Moves *ap on by one slot: first the integers for "*", then the value, as printf orders them.
// Call it once for each entry of order, in that sequence and even for a slot whose spec is bad, or
// later slots read the wrong arguments.
SlotValue TakeValue(const TypedBody& t, unsigned slot, va_list* ap) {
  SlotValue v;
  for (unsigned e = 0; e < t.extras[slot]; ++e) v.extra[e] = va_arg(*ap, int);
  switch (t.types[slot]) {
    case msgrepo::kTypeString: v.ptr = va_arg(*ap, const void*); break;
    case msgrepo::kTypeDouble: v.d = va_arg(*ap, double); break;
    default: v.i = va_arg(*ap, int32_t); break;
  }
  return v;
}

// Formats one slot as multibyte text. A conversion spec that does not fit
// the slot's type or its extra integers yields no text.
std::string FormatSlotMb(const TypedBody& t, unsigned slot, const SlotValue& v) {
  Spec spec;
  if (!ParseSpec(t.specs[slot].c_str(), &spec) || !ConvFitsType(spec.conv, t.types[slot]) ||
      spec.stars != t.extras[slot]) {
    return std::string();
  }
  int nx = t.extras[slot];
  bool wide = SlotIsWide(t, slot);
  switch (t.types[slot]) {
    case msgrepo::kTypeString: {
      std::string s;
      // A wide string becomes UTF-8 before printf sees it, so width and precision count bytes
      // here. A null pointer of either form prints as empty text.
      if (wide) {
        s = nlReplaceUnconvertible(static_cast<const qsChar*>(v.ptr));
      } else if (v.ptr != nullptr) {
        s = static_cast<const char*>(v.ptr);
      }
      return Format(Rebuild(spec, "", 's'), nx, v.extra, s.c_str());
    }
    case msgrepo::kTypeDouble:
      return Format(Rebuild(spec, "", spec.conv), nx, v.extra, v.d);
    default:
      break;
  }
  // One UTF-16 unit can take several bytes in UTF-8, so a character is formatted as a short string
  // with %s.
  if (spec.conv == 'c') {
    std::string c = wide ? Utf8OfUnit(v.i & 0xFFFF) : std::string(1, static_cast<char>(v.i));
    return Format(Rebuild(spec, "", 's'), nx, v.extra, c.c_str());
  }
  // The value is first cut to the size its length modifier names, then widened to long long. 70000
  // prints as 4464 with "%hd"; -1 prints as 65535 with "%hu" and as 4294967295 with "%u". Going
  // through uint32_t stops the sign from filling the upper 32 bits.
  bool isSigned = spec.conv == 'd' || spec.conv == 'i';
  long long value;
  if (spec.length == "h") {
    value = isSigned ? static_cast<long long>(static_cast<int16_t>(v.i))
                     : static_cast<long long>(static_cast<uint16_t>(v.i));
  } else if (spec.length == "hh") {
    value = isSigned ? static_cast<long long>(static_cast<int8_t>(v.i))
                     : static_cast<long long>(static_cast<uint8_t>(v.i));
  } else {
    value = isSigned ? static_cast<long long>(v.i)
                     : static_cast<long long>(static_cast<uint32_t>(v.i));
  }
  return Format(Rebuild(spec, "ll", spec.conv), nx, v.extra, value);
}

// Copies a wide string or character slot: the field is as wide as the first
// extra integer, the string cut to the second when that is non-zero and
// shorter; right-aligned unless the conversion spec starts "%-".
std::u16string PadWideInsert(const TypedBody& t, unsigned slot, const SlotValue& v) {
  // The spec must not be empty; nlOrderInsertW calls this only after ParseSpec has accepted it.
  const std::string& s = t.specs[slot];
  std::u16string text;
  if (s.back() == 'c') {
    text.assign(1, static_cast<qsChar>(v.i & 0xFFFF));
  } else if (v.ptr != nullptr) {
    text = static_cast<const qsChar*>(v.ptr);
    size_t limit = t.extras[slot] >= 2 ? static_cast<size_t>(v.extra[1] > 0 ? v.extra[1] : 0) : 0;
    if (limit != 0 && limit < text.size()) text.resize(limit);
  }
  // Width counts UTF-16 units, and a negative one counts as 0. With "%-*ls", width 5 and "ab" the
  // result is "ab" and three blanks; a text longer than the width stays whole.
  size_t width = t.extras[slot] >= 1 && v.extra[0] > 0 ? static_cast<size_t>(v.extra[0]) : 0;
  if (text.size() >= width) return text;
  std::u16string pad(width - text.size(), u' ');
  bool left = s.size() > 1 && s[1] == '-';
  return left ? text + pad : pad + text;
}

std::string FormatPrintf(const std::string& body, va_list* ap, size_t scratch) {
  std::string f = body.substr(1);
  // Ends the string at its first NUL, so that its size agrees with what the C functions read.
  f.resize(std::strlen(f.c_str()));
  if (!msgrepo::RawFormatIsSafe(f.c_str())) return std::string();
  std::string buf(scratch, '\0');
  va_list copy;
  // vsnprintf leaves the list it is given unusable, so it works on a copy and the caller's *ap
  // does not move.
  va_copy(copy, *ap);
  int n = std::vsnprintf(buf.data(), buf.size(), f.c_str(), copy);
  va_end(copy);
  if (n < 0) return std::string();
  buf.resize(std::min<size_t>(static_cast<size_t>(n), scratch - 1));
  return buf;
}

}  // namespace

std::string nlReplaceUnconvertible(const qsChar* s) {
  std::string out;
  if (s == nullptr) return out;
  for (size_t i = 0; s[i] != 0; ++i) {
    char32_t cp = s[i];
    // Reading s[i + 1] stays inside the string, because s[i] is not the terminator. The units D83D
    // DE00 combine to U+1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      out += '_';
      continue;
    }
    char buf[4];
    out.append(buf, static_cast<size_t>(qstr::EncodeMbChar(cp, buf)));
  }
  return out;
}

std::u16string nlWiden(const char* s, size_t len) {
  std::u16string out;
  size_t i = 0;
  while (i < len) {
    char32_t cp;
    int n = qstr::DecodeMbChar(s + i, len - i, &cp);
    if (n == 0) break;
    // Skipping a single byte lets decoding pick up again at the next valid character.
    if (n < 0) {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    // Splits a code point beyond 16 bits into a surrogate pair: U+1F600 less 0x10000 is 0xF600,
    // which gives D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<qsChar>(0xD800 + (cp >> 10));
      out += static_cast<qsChar>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<qsChar>(cp);
    }
    i += static_cast<size_t>(n);
  }
  return out;
}

// Works in two passes, since arguments and text can differ in sequence: values are taken in
// argument order and stored by slot, then joined with the pieces in slot order. With order {1, 0}
// the caller's first value appears second. A typed body that ParseTyped refuses adds nothing.
void nlOrderInsert(const std::string& body, va_list* ap, std::string* out) {
  if (body.empty()) return;
  if (static_cast<uint8_t>(body[0]) == msgrepo::kBodyPrintf) {
    *out += FormatPrintf(body, ap, kInsertScratch);
    return;
  }
  TypedBody t;
  if (static_cast<uint8_t>(body[0]) != msgrepo::kBodyTyped || !ParseTyped(body, &t)) return;
  std::string inserts[msgrepo::kMaxSlots];
  for (unsigned k = 0; k < t.n; ++k) {
    unsigned h = t.order[k];
    inserts[h] = FormatSlotMb(t, h, TakeValue(t, h, ap));
  }
  *out += t.pieces[0];
  for (unsigned i = 0; i < t.n; ++i) {
    *out += inserts[i];
    *out += t.pieces[i + 1];
  }
}

void nlOrderInsertW(const std::string& body, va_list* ap, std::u16string* out) {
  if (body.empty()) return;
  if (static_cast<uint8_t>(body[0]) == msgrepo::kBodyPrintf) {
    std::string mb = FormatPrintf(body, ap, kWideScratch);
    *out += nlWiden(mb.data(), mb.size());
    return;
  }
  TypedBody t;
  if (static_cast<uint8_t>(body[0]) != msgrepo::kBodyTyped || !ParseTyped(body, &t)) return;
  std::u16string inserts[msgrepo::kMaxSlots];
  for (unsigned k = 0; k < t.n; ++k) {
    unsigned h = t.order[k];
    // Taken before the spec is checked, so that a bad slot still uses up its arguments.
    SlotValue v = TakeValue(t, h, ap);
    Spec spec;
    bool valid = ParseSpec(t.specs[h].c_str(), &spec) && ConvFitsType(spec.conv, t.types[h]) &&
                 spec.stars == t.extras[h];
    // Wide slots are copied unit by unit without a detour through UTF-8, so an unpaired surrogate
    // survives here, while the multibyte form shows "_".
    if (valid && SlotIsWide(t, h)) {
      inserts[h] = PadWideInsert(t, h, v);
    } else {
      // Also reached by an invalid slot, for which FormatSlotMb returns empty text.
      std::string mb = FormatSlotMb(t, h, v);
      inserts[h] = nlWiden(mb.data(), std::min(mb.size(), kWideScratch - 1));
    }
  }
  *out += nlWiden(t.pieces[0].data(), t.pieces[0].size());
  for (unsigned i = 0; i < t.n; ++i) {
    *out += inserts[i];
    *out += nlWiden(t.pieces[i + 1].data(), t.pieces[i + 1].size());
  }
}

namespace {

// Appends one item: its total length with the 4-byte header, its type, both big-endian, then the
// data. "abc" as type 5 becomes 00 07 00 05 61 62 63. On false nothing is written and *pos stays.
bool PutItem(unsigned char* buf, size_t space, size_t* pos, uint16_t type, const void* data,
             size_t len) {
  // The first test keeps len + 4 within the 16-bit length field.
  if (len > 0xFFFF - 4 || *pos + 4 + len > space) return false;
  unsigned char* p = buf + *pos;
  uint16_t total = static_cast<uint16_t>(len + 4);
  putU16BE(p, total);
  putU16BE(p + 2, type);
  // An empty item may come with a null pointer, which memcpy must not get.
  if (len > 0) std::memcpy(p + 4, data, len);
  *pos += 4 + len;
  return true;
}

// Type 2 carries two data bytes, other types four. A value of -1 as type 3 is sent as 00 00 FF FF.
bool PutInt(unsigned char* buf, size_t space, size_t* pos, uint16_t type, uint32_t value) {
  unsigned char data[4];
  size_t len = type == 2 ? 2 : 4;
  if (type == 2) {
    putU16BE(data, value);
  } else {
    putU32BE(data, value & 0xFFFF);  // the item keeps the insert's low 16 bits
  }
  return PutItem(buf, space, pos, type, data, len);
}

}  // namespace

// Uses up *ap itself, unlike FormatPrintf, so a caller that also formats the message needs a
// separate copy of the list. Items follow the order of the arguments, not of the text. After -1,
// buf may already hold the earlier items.
int nlEncodeInsertItems(const std::string& body, va_list* ap, unsigned char* buf, size_t space,
                        unsigned* insertCount) {
  *insertCount = 0;
  size_t pos = 0;
  if (body.empty()) return 0;
  if (static_cast<uint8_t>(body[0]) == msgrepo::kBodyTyped) {
    TypedBody t;
    if (!ParseTyped(body, &t)) return 0;
    *insertCount = t.n;
    for (unsigned k = 0; k < t.n; ++k) {
      unsigned h = t.order[k];
      SlotValue v = TakeValue(t, h, ap);
      bool ok = true;
      // Strings go in whole, without the width or precision of their spec. A double is taken from
      // the list and counted in *insertCount but adds no item.
      if (t.types[h] == msgrepo::kTypeString) {
        std::string s = SlotIsWide(t, h) ? nlReplaceUnconvertible(static_cast<const qsChar*>(v.ptr))
                        : v.ptr != nullptr ? std::string(static_cast<const char*>(v.ptr))
                                           : std::string();
        ok = PutItem(buf, space, &pos, 5, s.data(), s.size());
      } else if (t.types[h] != msgrepo::kTypeDouble) {
        ok = PutInt(buf, space, &pos, 3, static_cast<uint32_t>(v.i));
      }
      if (!ok) return -1;
    }
    return static_cast<int>(pos);
  }
  if (static_cast<uint8_t>(body[0]) != msgrepo::kBodyPrintf) return 0;
  std::string f = body.substr(1);
  f.resize(std::strlen(f.c_str()));
  if (!msgrepo::RawFormatIsSafe(f.c_str())) return 0;
  // Walks the format as printf would, because each conversion must take its own argument for the
  // next one to be read correctly.
  for (const char* p = f.c_str(); *p != '\0'; ++p) {
    if (*p != '%') continue;
    // "%%" prints a percent sign and takes no argument.
    if (*++p == '%') continue;
    while (*p != '\0' && std::strchr("cdeEfFgGaAiopsuxX", *p) == nullptr) {
      // A "*" takes an int of its own ahead of the value.
      if (*p == '*') (void)va_arg(*ap, int);
      ++p;
    }
    // The format ended inside a conversion; going on would step p past the terminator.
    if (*p == '\0') break;
    ++*insertCount;
    bool ok = true;
    switch (*p) {
      case 'd': case 'i': case 'o': case 'x': case 'X':
        ok = PutInt(buf, space, &pos, 3, va_arg(*ap, uint32_t));
        break;
      case 'u':
        ok = PutInt(buf, space, &pos, 2, va_arg(*ap, uint32_t));
        break;
      case 'p':
        // The item stays empty: neither the address nor bytes behind an
        // unknown pointer go to the server.
        (void)va_arg(*ap, const void*);
        ok = PutItem(buf, space, &pos, 5, nullptr, 0);
        break;
      // Counted and taken from the list, but no item is written.
      case 's':
        (void)va_arg(*ap, const char*);
        break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        (void)va_arg(*ap, double);
        break;
      // Only 'c' arrives here; a char is passed as int in a variable argument list.
      default:
        (void)va_arg(*ap, int);
        break;
    }
    if (!ok) return -1;
  }
  return static_cast<int>(pos);
}
