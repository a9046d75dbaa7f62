// The wide formatted print of the string family.
#include <cstdio>
#include <cstring>

#include "common/string/mb_convert.h"
#include "common/string/str_funcs.h"

namespace {

// Output into a bounded wide buffer that remembers whether it was cut.
struct Out {
  qsChar* buf;
  size_t cap;
  size_t n = 0;
  bool cut = false;

  void put(qsChar ch) {
    // One element stays free for the terminator, so cap = 4 takes three characters. Writing n + 1
    // < cap avoids the wrap that cap - 1 would have at zero.
    if (n + 1 < cap) {
      buf[n++] = ch;
    } else {
      // Once set, the flag stays set; later characters are dropped and StrVPrintf returns -1.
      cut = true;
    }
  }
  void pad(size_t count) {
    for (size_t i = 0; i < count; ++i) put(u' ');
  }
};

struct Spec {
  bool left = false;
  int width = 0;
  // -1 means no precision was given, which differs from 0, a precision that prints no characters
  // of a string.
  int precision = -1;
  // The order of these values must match the kMods table in StrVPrintf, which is indexed by them.
  enum { kNone, kH, kHH, kL, kLL, kJ, kZ, kT, kBigL } length = kNone;
};

// Every string and character conversion ends here, so width, precision and the left flag are
// handled in one place. The length is measured before the precision is applied, so s needs a
// terminator even when a precision is given.
void putWide(Out& out, const Spec& spec, const qsChar* s) {
  if (s == nullptr) s = u"(null)";
  size_t len = StrLen(s);
  if (spec.precision >= 0 && len > static_cast<size_t>(spec.precision)) {
    len = static_cast<size_t>(spec.precision);
  }
  // The comparison comes before the subtraction because len is unsigned and would wrap. Width 5
  // with "ab" gives 3 spaces.
  size_t padding = spec.width > 0 && static_cast<size_t>(spec.width) > len
                       ? static_cast<size_t>(spec.width) - len
                       : 0;
  if (!spec.left) out.pad(padding);
  for (size_t i = 0; i < len; ++i) out.put(s[i]);
  if (spec.left) out.pad(padding);
}

// Width and precision count converted characters, not bytes, since they are applied after the
// conversion. A null goes on unconverted so that putWide prints its "(null)".
void putNarrow(Out& out, const Spec& spec, const char* s) {
  if (s == nullptr) {
    putWide(out, spec, nullptr);
    return;
  }
  qsChar wide[qstr::kMixedBufferSize];
  qstr::MbToWideMixed(s, wide);
  putWide(out, spec, wide);
}

// Formats one numeric conversion through the C library into out.
void putAscii(Out& out, const char* text) {
  // Without the cast, a byte above 0x7F would be sign-extended into a different wide character
  // where char is signed.
  for (const char* p = text; *p != 0; ++p) out.put(static_cast<unsigned char>(*p));
}

}  // namespace

// Strings and characters are written directly, while numbers go through snprintf: each spec is
// rebuilt as narrow text in cspec, printed into text and copied to out. For "%-5d" and 42, cspec
// is "%-5d" and the C library does the padding. The arguments are taken in format order: a *
// width, a * precision, then the value.
int StrVPrintf(qsChar* buf, size_t cap, const qsChar* fmt, va_list args) {
  if (buf == nullptr || cap == 0) return -1;
  Out out{buf, cap};
  if (fmt == nullptr) {
    buf[0] = 0;
    return 0;
  }
  for (const qsChar* p = fmt; *p != 0; ++p) {
    if (*p != u'%') {
      out.put(*p);
      continue;
    }
    // start stays on the percent sign so that an unknown spec can be copied out whole.
    const qsChar* start = p++;
    if (*p == u'%') {
      out.put(u'%');
      continue;
    }
    // The narrow form of the spec, for the C library's numeric conversions.
    char cspec[48];
    size_t cn = 0;
    cspec[cn++] = '%';
    Spec spec;
    for (; *p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0'; ++p) {
      if (*p == u'-') spec.left = true;
      // At most seven flags are copied, though all are skipped. With the percent sign, an added
      // minus, ten digits each for width and precision, the point, a two-letter modifier, the
      // conversion and the terminator, cspec then needs at most 34 of its 48 bytes.
      if (cn < 8) cspec[cn++] = static_cast<char>(*p);
    }
    if (*p == u'*') {
      spec.width = va_arg(args, int);
      if (spec.width < 0) {
        spec.left = true;
        // A negative * width means left alignment, so it is split into a flag and a positive
        // width, for putWide as well as for cspec.
        spec.width = -spec.width;
        cspec[cn++] = '-';
      }
      ++p;
    } else {
      for (; *p >= u'0' && *p <= u'9'; ++p) {
        // Further digits are read but ignored once the value reaches 100,000, so the width stays
        // below 1,000,000 and cannot overflow.
        if (spec.width < 100000) spec.width = spec.width * 10 + (*p - u'0');
      }
    }
    if (spec.width > 0) {
      cn += static_cast<size_t>(std::snprintf(cspec + cn, sizeof cspec - cn, "%d", spec.width));
    }
    if (*p == u'.') {
      ++p;
      // A point without digits means precision 0.
      spec.precision = 0;
      if (*p == u'*') {
        spec.precision = va_arg(args, int);
        ++p;
      } else {
        for (; *p >= u'0' && *p <= u'9'; ++p) {
          if (spec.precision < 100000) spec.precision = spec.precision * 10 + (*p - u'0');
        }
      }
      // A negative * precision counts as none and is left out of cspec.
      if (spec.precision >= 0) {
        cn += static_cast<size_t>(
            std::snprintf(cspec + cn, sizeof cspec - cn, ".%d", spec.precision));
      }
    }
    bool narrowString = false;
    if (*p == u'h') {
      ++p;
      spec.length = Spec::kH;
      // The h prefix selects a multibyte string for %hs and a byte for %hc; for integers only the
      // length matters.
      narrowString = true;
      if (*p == u'h') {
        ++p;
        spec.length = Spec::kHH;
      }
    } else if (*p == u'l') {
      ++p;
      spec.length = Spec::kL;
      if (*p == u'l') {
        ++p;
        spec.length = Spec::kLL;
      }
    } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
      p += 3;
      spec.length = Spec::kLL;
    } else if (*p == u'I' && p[1] == u'3' && p[2] == u'2') {
      // I32 leaves the length at kNone, so the argument is read as a plain int or unsigned.
      p += 3;
    } else if (*p == u'j') {
      ++p;
      spec.length = Spec::kJ;
    } else if (*p == u'z') {
      ++p;
      spec.length = Spec::kZ;
    } else if (*p == u't') {
      ++p;
      spec.length = Spec::kT;
    } else if (*p == u'L') {
      ++p;
      spec.length = Spec::kBigL;
    }
    char text[512];
    text[0] = 0;
    qsChar conv = *p;
    switch (conv) {
      case u's':
        if (narrowString) {
          putNarrow(out, spec, va_arg(args, const char*));
        } else {
          putWide(out, spec, va_arg(args, const qsChar*));
        }
        // This continues the outer loop, whose ++p steps past the conversion character; the other
        // cases end the same way.
        continue;
      case u'S':
        putNarrow(out, spec, va_arg(args, const char*));
        continue;
      case u'c': {
        // A character passed through variable arguments arrives as an int.
        int v = va_arg(args, int);
        qsChar one[2] = {static_cast<qsChar>(narrowString ? static_cast<unsigned char>(v) : v), 0};
        Spec s1 = spec;
        // Precision is dropped for a single character, so "%.0c" still prints it.
        s1.precision = -1;
        putWide(out, s1, one);
        continue;
      }
      case u'd': case u'i': case u'u': case u'o': case u'x': case u'X': {
        static const char* const kMods[] = {"", "h", "hh", "l", "ll", "j", "z", "t", "ll"};
        // The modifier is written from the parsed length, not copied from the format, so I64
        // reaches the C library as the standard "ll".
        std::strcpy(cspec + cn, kMods[spec.length]);
        cn += std::strlen(kMods[spec.length]);
        cspec[cn++] = static_cast<char>(conv);
        cspec[cn] = 0;
        bool isSigned = conv == u'd' || conv == u'i';
        switch (spec.length) {
          case Spec::kL:
            if (isSigned) std::snprintf(text, sizeof text, cspec, va_arg(args, long));
            else std::snprintf(text, sizeof text, cspec, va_arg(args, unsigned long));
            break;
          case Spec::kLL: case Spec::kBigL:
            if (isSigned) std::snprintf(text, sizeof text, cspec, va_arg(args, long long));
            else std::snprintf(text, sizeof text, cspec, va_arg(args, unsigned long long));
            break;
          case Spec::kJ: case Spec::kZ: case Spec::kT:
            std::snprintf(text, sizeof text, cspec, va_arg(args, size_t));
            break;
          // The h and hh lengths are read as int too, because shorter integers are promoted in
          // variable arguments; the modifier in cspec narrows the value.
          default:
            if (isSigned) std::snprintf(text, sizeof text, cspec, va_arg(args, int));
            else std::snprintf(text, sizeof text, cspec, va_arg(args, unsigned));
            break;
        }
        putAscii(out, text);
        continue;
      }
      case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': case u'a': case u'A':
        // The L must stand after the width and precision and directly before the conversion
        // letter.
        if (spec.length == Spec::kBigL) cspec[cn++] = 'L';
        cspec[cn++] = static_cast<char>(conv);
        cspec[cn] = 0;
        if (spec.length == Spec::kBigL) {
          std::snprintf(text, sizeof text, cspec, va_arg(args, long double));
        } else {
          std::snprintf(text, sizeof text, cspec, va_arg(args, double));
        }
        putAscii(out, text);
        continue;
      case u'p':
        std::snprintf(text, sizeof text, "%p", va_arg(args, void*));
        putAscii(out, text);
        continue;
      default:
        // Unknown or unsupported (%n): written as it stands.
        for (const qsChar* q = start; q <= p && *q != 0; ++q) out.put(*q);
        // When the format ends inside a spec, as in "100%", p is on the terminator. Stepping back
        // lets the loop's ++p land on it again and stop, instead of reading past the end.
        if (*p == 0) --p;
        continue;
    }
  }
  // put keeps n at cap - 1 or less, so the terminator fits even after a cut.
  out.buf[out.n] = 0;
  return out.cut ? -1 : static_cast<int>(out.n);
}

int StrPrintf(qsChar* buf, size_t cap, const qsChar* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = StrVPrintf(buf, cap, fmt, args);
  va_end(args);
  return n;
}
