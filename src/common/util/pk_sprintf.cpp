/*
 * Formats a UTF-16 printf format with mixed wide and multibyte arguments into a buffer or a
 * stream. Each entry point builds a Sink and hands it to formatMasked, which turns the argument
 * mask into "h" modifiers in a copy of the format, or uses the format itself when every bit is
 * set. formatAll then walks the text, parseSpec reads one conversion at a time, and the helpers
 * take its argument and put characters into the Sink. Text is padded and cut here, while numbers
 * go through the C library's snprintf with a rebuilt narrow format. Arguments must be read in
 * format order and with the type the caller passed, or the ones behind them are misread.
 */
#include "common/util/pk_sprintf.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/string/mb_convert.h"
#include "common/util/mem.h"
#include "common/util/text_stream.h"

namespace {

constexpr qsChar kReplacement = 0xFFFD;
constexpr const char kConversionLetters[] = "cdeEfgGinopsuxX%";

// strchr also finds the terminator, so 0 is ruled out first. The 0x80 limit keeps the cast from
// folding other characters onto letters: U+0164 would become 0x64, which is "d".
bool isConversionLetter(qsChar c) {
  return c != 0 && c < 0x80 && std::strchr(kConversionLetters, static_cast<char>(c)) != nullptr;
}

// Collects formatted text: into a caller's buffer (bounded or not) or into
// a string. n counts every character produced, written or not.
class Sink {
 public:
  // An unbounded sink ignores cap; pkVsprintf passes 0 for it.
  Sink(qsChar* buf, size_t cap, bool bounded) : buf_(buf), cap_(cap), bounded_(bounded) {}
  explicit Sink(std::u16string* out) : out_(out) {}

  // A bounded sink keeps the last place for the terminator: with cap 4, units 0 to 2 are stored
  // and the rest only counted. With cap 0 nothing is stored, so buf may then be null.
  void put(qsChar c) {
    if (out_ != nullptr) {
      out_->push_back(c);
    } else if (!bounded_ || n_ + 1 < cap_) {
      buf_[n_] = c;
    }
    ++n_;
  }
  // Must run once after the last put, since put writes no terminator. Ten characters into cap 4
  // end with the 0 at index 3, and two end with it at index 2. A string sink needs none.
  void finish() {
    if (out_ != nullptr) return;
    if (!bounded_) {
      buf_[n_] = 0;
    } else if (cap_ > 0) {
      buf_[n_ < cap_ ? n_ : cap_ - 1] = 0;
    }
  }
  size_t count() const { return n_; }

 private:
  qsChar* buf_ = nullptr;
  size_t cap_ = 0;
  bool bounded_ = false;
  std::u16string* out_ = nullptr;
  size_t n_ = 0;
};

// One parsed conversion.
struct Spec {
  // Flags stay in the order written, for narrowSpec to repeat to snprintf. putText looks only at
  // leftAlign, so a "-" has to be recorded in both.
  std::string flags;
  bool leftAlign = false;
  int width = -1;      // -1: none
  int precision = -1;  // -1: none
  int hCount = 0;
  int lCount = 0;
  bool longDouble = false, intmax = false, size = false, ptrdiff = false;
  bool i64 = false, i32 = false, wideMod = false;
  // The last length modifier read; takesMultibyte lets an "h" in this place win over earlier ones.
  qsChar lastMod = 0;
  qsChar letter = 0;
};

// Reads flags, width, precision, length and letter of the conversion after
// its "%". Returns the position after the letter, or null when the format
// ends before one.
const qsChar* parseSpec(const qsChar* p, Spec* spec, va_list* args) {
  while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
    if (*p == u'-') spec->leftAlign = true;
    spec->flags.push_back(static_cast<char>(*p));
    ++p;
  }
  if (*p == u'*') {
    int w = va_arg(*args, int);
    // As in C, a negative "*" width means left-aligned: -6 becomes the flag "-" and width 6.
    if (w < 0) {
      spec->leftAlign = true;
      spec->flags.push_back('-');
      w = -w;
    }
    spec->width = w;
    ++p;
  } else if (*p >= u'0' && *p <= u'9') {
    long w = 0;
    while (*p >= u'0' && *p <= u'9') {
      // Digits past the limit are consumed but no longer added, so the value stays at or below
      // 999999 and cannot overflow: "1234567" gives 123456.
      if (w < 100000) w = w * 10 + (*p - u'0');
      ++p;
    }
    spec->width = static_cast<int>(w);
  }
  if (*p == u'.') {
    ++p;
    if (*p == u'*') {
      int pr = va_arg(*args, int);
      // A negative "*" precision counts as none given, as in C.
      spec->precision = pr < 0 ? -1 : pr;
      ++p;
    } else {
      long pr = 0;
      while (*p >= u'0' && *p <= u'9') {
        if (pr < 100000) pr = pr * 10 + (*p - u'0');
        ++p;
      }
      // A "." without digits leaves 0 here, so "%.s" writes no text.
      spec->precision = static_cast<int>(pr);
    }
  }
  // Modifiers are taken in any number and mix, and the first other character is the letter. For
  // I64 and I32 the digits are skipped here, so that they are not taken for the letter.
  for (;;) {
    qsChar c = *p;
    if (c == u'h') {
      ++spec->hCount;
    } else if (c == u'l') {
      ++spec->lCount;
    } else if (c == u'q') {
      spec->i64 = true;
    } else if (c == u'L') {
      spec->longDouble = true;
    } else if (c == u'j') {
      spec->intmax = true;
    } else if (c == u'z') {
      spec->size = true;
    } else if (c == u't') {
      spec->ptrdiff = true;
    } else if (c == u'w') {
      spec->wideMod = true;
    } else if (c == u'I') {
      // p[2] is read only when p[1] matched, so a format ending in "I" is not read past its
      // terminator.
      if (p[1] == u'6' && p[2] == u'4') {
        spec->i64 = true;
        p += 2;
      } else if (p[1] == u'3' && p[2] == u'2') {
        spec->i32 = true;
        p += 2;
      } else {
        spec->size = true;
      }
    } else {
      break;
    }
    spec->lastMod = c;
    ++p;
  }
  if (*p == 0) return nullptr;
  spec->letter = *p;
  return p + 1;
}

void putPadding(Sink* sink, int n) {
  for (int i = 0; i < n; ++i) sink->put(u' ');
}

// Writes units with the spec's width and precision (precision counts UTF-16
// units and never splits a surrogate pair).
void putText(Sink* sink, const Spec& spec, const qsChar* text, size_t len) {
  // The cut comes before the padding is worked out, so "%5.2s" of "abc" gives three blanks and
  // "ab".
  if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < len) {
    len = static_cast<size_t>(spec.precision);
    // A cut just behind a high surrogate would leave half a character, so one unit less is
    // written: precision 3 on "ab" plus a pair gives "ab".
    if (len > 0 && text[len - 1] >= 0xD800 && text[len - 1] <= 0xDBFF) --len;
  }
  int pad = spec.width > static_cast<int>(len) ? spec.width - static_cast<int>(len) : 0;
  if (!spec.leftAlign) putPadding(sink, pad);
  for (size_t i = 0; i < len; ++i) sink->put(text[i]);
  if (spec.leftAlign) putPadding(sink, pad);
}

// Multibyte text widened; undecodable bytes become U+FFFD.
std::u16string widen(const char* s) {
  std::u16string out;
  size_t n = std::strlen(s);
  while (n > 0) {
    char32_t cp = 0;
    int len = qstr::DecodeMbChar(s, n, &cp);
    // Skipping a single byte on failure keeps the loop moving and lets decoding resume at the next
    // byte.
    if (len <= 0) {
      out.push_back(kReplacement);
      len = 1;
    } else if (cp >= 0x10000) {
      // Code points above the 16-bit range become a surrogate pair: U+1F600 gives 0xF600 after the
      // subtraction, hence D83D and DE00.
      out.push_back(static_cast<qsChar>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<qsChar>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<qsChar>(cp));
    }
    s += len;
    n -= static_cast<size_t>(len);
  }
  return out;
}

// Whether an s or c conversion takes a multibyte argument: a final "h"
// modifier says so, "l" or "w" say wide, else the letter decides (s and c
// wide, S and C multibyte).
bool takesMultibyte(const Spec& spec) {
  // This test must come first: pkRewriteFormat puts its "h" directly before the letter, so a
  // masked "%ls" arrives as "%lhs" and has to count as multibyte. In "%hls" the "l" is last and
  // the argument is wide.
  if (spec.lastMod == u'h') return true;
  if (spec.lCount > 0 || spec.wideMod) return false;
  return spec.letter == u'S' || spec.letter == u'C';
}

void formatString(Sink* sink, const Spec& spec, va_list* args) {
  static const qsChar kNull[] = u"(null)";
  if (takesMultibyte(spec)) {
    const char* s = va_arg(*args, const char*);
    if (s == nullptr) {
      putText(sink, spec, kNull, 6);
      return;
    }
    std::u16string w = widen(s);
    putText(sink, spec, w.data(), w.size());
  } else {
    const qsChar* s = va_arg(*args, const qsChar*);
    if (s == nullptr) s = kNull;
    size_t len = 0;
    while (s[len] != 0) ++len;
    putText(sink, spec, s, len);
  }
}

void formatChar(Sink* sink, const Spec& spec, va_list* args) {
  // Both char and qsChar arguments are promoted to int in a variable argument list, so int is the
  // type to read for either kind.
  int value = va_arg(*args, int);
  qsChar c;
  if (takesMultibyte(spec)) {
    unsigned char byte = static_cast<unsigned char>(value);
    // A single byte from 0x80 up is only part of a UTF-8 character and cannot be decoded alone.
    c = byte < 0x80 ? byte : kReplacement;
  } else {
    c = static_cast<qsChar>(value);
  }
  // Precision has no meaning for a character; kept, "%.0c" would drop it in putText.
  Spec noPrecision = spec;
  noPrecision.precision = -1;
  putText(sink, noPrecision, &c, 1);
}

// The narrow printf spec of a numeric conversion, with '*' resolved.
std::string narrowSpec(const Spec& spec, const char* length) {
  // Example: "%*I64d" with the width -6 gives "%-6lld". The caller's length text replaces the
  // modifiers of the format, so it must match the type of the value handed to snprintf.
  std::string s = "%" + spec.flags;
  if (spec.width >= 0) s += std::to_string(spec.width);
  if (spec.precision >= 0) s += "." + std::to_string(spec.precision);
  s += length;
  s.push_back(static_cast<char>(spec.letter));
  return s;
}

// T must be the type fmt names, since snprintf reads the value by the format alone. A negative
// result from snprintf writes nothing.
template <typename T>
void putNumber(Sink* sink, const std::string& fmt, T value) {
  char small[128];
  int n = std::snprintf(small, sizeof small, fmt.c_str(), value);
  if (n < 0) return;
  const char* text = small;
  std::vector<char> big;
  // n leaves out the terminator, so 128 already does not fit. "%.200f" of 1.0 needs 202 characters
  // and is formatted again into a block of 203.
  if (static_cast<size_t>(n) >= sizeof small) {
    big.resize(static_cast<size_t>(n) + 1);
    std::snprintf(big.data(), big.size(), fmt.c_str(), value);
    text = big.data();
  }
  for (int i = 0; i < n; ++i) sink->put(static_cast<unsigned char>(text[i]));
}

// The branches run from the widest modifier down, and each reads the argument in the type its
// length text names.
void formatInteger(Sink* sink, const Spec& spec, va_list* args) {
  bool isSigned = spec.letter == u'd' || spec.letter == u'i';
  if (spec.i64 || spec.lCount >= 2) {
    if (isSigned) putNumber(sink, narrowSpec(spec, "ll"), va_arg(*args, long long));
    else putNumber(sink, narrowSpec(spec, "ll"), va_arg(*args, unsigned long long));
  } else if (spec.lCount == 1) {
    if (isSigned) putNumber(sink, narrowSpec(spec, "l"), va_arg(*args, long));
    else putNumber(sink, narrowSpec(spec, "l"), va_arg(*args, unsigned long));
  } else if (spec.intmax) {
    if (isSigned) putNumber(sink, narrowSpec(spec, "j"), va_arg(*args, intmax_t));
    else putNumber(sink, narrowSpec(spec, "j"), va_arg(*args, uintmax_t));
  } else if (spec.size || spec.ptrdiff) {
    // ptrdiff_t is the signed type and size_t the unsigned one, so the letter picks between "t"
    // and "z", whichever of the two modifiers was written.
    if (isSigned) putNumber(sink, narrowSpec(spec, "t"), va_arg(*args, ptrdiff_t));
    else putNumber(sink, narrowSpec(spec, "z"), va_arg(*args, size_t));
  } else {
    // Short and char arguments arrive as int and are read so; snprintf does the narrowing, and
    // "%hhu" of 300 prints 44.
    const char* len = spec.i32 ? "" : spec.hCount >= 2 ? "hh" : spec.hCount == 1 ? "h" : "";
    if (isSigned) putNumber(sink, narrowSpec(spec, len), va_arg(*args, int));
    else putNumber(sink, narrowSpec(spec, len), va_arg(*args, unsigned int));
  }
}

void formatAll(Sink* sink, const qsChar* format, va_list args) {
  va_list ap;
  // Works on a copy, so the caller's list does not advance. The copy also gives a real va_list
  // whose address can go to the helpers; a parameter may have decayed to a pointer where va_list
  // is an array type.
  va_copy(ap, args);
  const qsChar* p = format;
  while (*p != 0) {
    if (*p != u'%') {
      sink->put(*p++);
      continue;
    }
    const qsChar* start = p;
    Spec spec;
    const qsChar* next = parseSpec(p + 1, &spec, &ap);
    // A conversion cut off by the end of the format is written out as it stands, from its "%".
    if (next == nullptr) {
      while (*start != 0) sink->put(*start++);
      break;
    }
    switch (spec.letter) {
      case u'%':
        sink->put(u'%');
        break;
      case u's':
      case u'S':
        formatString(sink, spec, &ap);
        break;
      case u'c':
      case u'C':
        formatChar(sink, spec, &ap);
        break;
      case u'd': case u'i': case u'u': case u'o': case u'x': case u'X':
        formatInteger(sink, spec, &ap);
        break;
      case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A':
        if (spec.longDouble) putNumber(sink, narrowSpec(spec, "L"), va_arg(ap, long double));
        else putNumber(sink, narrowSpec(spec, ""), va_arg(ap, double));
        break;
      case u'p': {
        // C leaves flags such as "0" and "#" undefined for "%p", so all are dropped; the width
        // still applies.
        Spec plain = spec;
        plain.flags.clear();
        putNumber(sink, narrowSpec(plain, ""), va_arg(ap, void*));
        break;
      }
      // The argument is still read, so that later conversions get their own.
      case u'n':
        // The count is never stored: a format from outside must not write memory.
        (void)va_arg(ap, void*);
        break;
      default:
        // Not a conversion: the text stands as written.
        for (const qsChar* q = start; q < next; ++q) sink->put(*q);
        break;
    }
    p = next;
  }
  va_end(ap);
}

// Formats with the argument mask applied. False when the rewritten format
// cannot be allocated.
bool formatMasked(Sink* sink, uint32_t mask, const qsChar* format, va_list args) {
  // Inverting makes a set bit mean multibyte, and zeros shifted in later then mean wide. A mask of
  // all ones becomes 0 and needs no rewritten copy.
  uint32_t inverted = ~mask;
  if (inverted == 0) {
    formatAll(sink, format, args);
    return true;
  }
  qsChar* rewritten = pkRewriteFormat(inverted, format);
  // Nothing has reached the sink yet, which lets the callers answer with an empty text.
  if (rewritten == nullptr) return false;
  formatAll(sink, rewritten, args);
  MEM_FREE(rewritten);
  return true;
}

}  // namespace

// Example: invertedMask 5 turns "%s=%d %s" into "%hs=%d %hs". Bits 0 and 2 mark the two strings,
// while the number uses up bit 1. A "*" takes an argument but no bit.
qsChar* pkRewriteFormat(uint32_t invertedMask, const qsChar* format) {
  if (format == nullptr) return nullptr;
  size_t len = 0;
  while (format[len] != 0) ++len;
  // Every inserted "h" follows a "%" of the format, so twice the length is room enough.
  qsChar* out = static_cast<qsChar*>(MEM_ALLOC((2 * len + 1) * sizeof(qsChar)));
  if (out == nullptr) return nullptr;
  qsChar* o = out;
  const qsChar* p = format;
  uint32_t m = invertedMask;
  while (*p != 0) {
    if (*p != u'%') {
      *o++ = *p++;
      continue;
    }
    const qsChar* letter = p + 1;
    while (*letter != 0 && !isConversionLetter(*letter)) ++letter;
    // No conversion letter up to the end: the rest is copied unchanged and uses no bit.
    if (*letter == 0) {
      while (*p != 0) *o++ = *p++;
      break;
    }
    while (p < letter) *o++ = *p++;
    if ((m & 1u) != 0 && (*letter == u's' || *letter == u'c')) *o++ = u'h';
    *o++ = *p++;
    // Every conversion uses up a bit, whether or not an "h" went in. After 32 shifts m is 0, so
    // later arguments stay wide.
    m >>= 1;
  }
  *o = 0;
  return out;
}

int pkVsprintf(uint32_t mask, qsChar* buf, const qsChar* format, va_list args) {
  if (buf == nullptr || format == nullptr) return -1;
  Sink sink(buf, 0, false);
  if (!formatMasked(&sink, mask, format, args)) {
    buf[0] = 0;
    return 0;
  }
  sink.finish();
  return static_cast<int>(sink.count());
}

int pkSprintf(uint32_t mask, qsChar* buf, const qsChar* format, ...) {
  va_list args;
  va_start(args, format);
  int n = pkVsprintf(mask, buf, format, args);
  va_end(args);
  return n;
}

int pkVsnprintf(uint32_t mask, qsChar* buf, size_t size, const qsChar* format, va_list args) {
  // A null buf with size 0 is allowed, to measure a text before allocating for it.
  if (format == nullptr || (buf == nullptr && size != 0)) return -1;
  Sink sink(buf, size, true);
  if (!formatMasked(&sink, mask, format, args)) {
    if (size > 0) buf[0] = 0;
    return 0;
  }
  sink.finish();
  // A result of size or more tells the caller of a cut: "abcdefg" with size 5 stores "abcd" and
  // returns 7.
  return static_cast<int>(sink.count());
}

int pkSnprintf(uint32_t mask, qsChar* buf, size_t size, const qsChar* format, ...) {
  va_list args;
  va_start(args, format);
  int n = pkVsnprintf(mask, buf, size, format, args);
  va_end(args);
  return n;
}

int pkVfprintf(uint32_t mask, FILE* stream, const qsChar* format, va_list args) {
  if (stream == nullptr) return -1;
  if (format == nullptr) return 0;
  // The whole text is collected first and handed to pkFputws in one call.
  std::u16string text;
  Sink sink(&text);
  if (!formatMasked(&sink, mask, format, args)) return 0;
  pkFputws(text.c_str(), stream);
  return static_cast<int>(sink.count());
}

int pkFprintf(uint32_t mask, FILE* stream, const qsChar* format, ...) {
  va_list args;
  va_start(args, format);
  int n = pkVfprintf(mask, stream, format, args);
  va_end(args);
  return n;
}

// Goes through pkVfprintf, so a null format gives 0 here, not the -1 of the buffer forms.
int pkPrintf(uint32_t mask, const qsChar* format, ...) {
  va_list args;
  va_start(args, format);
  int n = pkVfprintf(mask, stdout, format, args);
  va_end(args);
  return n;
}
