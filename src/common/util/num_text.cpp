/*
 * Turns numbers into display text with the locale's separators, and size texts such as "10K" back
 * into byte counts. Integer fields pass through digitsOf and fieldOf to numFormatDigits, which
 * sets the separators; sizes with a unit and throughput are first scaled to hundredths and then
 * use it as well. The char versions format into a wide buffer and convert the result. The field
 * functions return a pointer to the first character after the padding inside the caller's buffer,
 * so callers must use the returned pointer to get the text without leading blanks.
 */
#include "common/util/num_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/nls/natfmt.h"
#include "common/nls/nl_message.h"
#include "common/util/rc.h"

namespace {

qsChar thousands() {
  // A separator of 0 would end the text early, so a comma stands in for it.
  qsChar c = nlsThousandsSeparator();
  return c ? c : u',';
}
qsChar decimalPoint() {
  qsChar c = nlsDecimalSeparator();
  return c ? c : u'.';
}

std::u16string digitsOf(uint64_t v, bool negative) {
  std::string s = std::to_string(v);
  std::u16string out;
  if (negative) out.push_back(u'-');
  for (char c : s) out.push_back(static_cast<qsChar>(c));
  return out;
}

size_t wlen(const qsChar* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

std::string narrow(const qsChar* s) {
  std::string out;
  for (; *s; ++s) out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
  return out;
}

// Lays a wide field into a narrow buffer of the same width (separators and
// digits are ASCII).
char* narrowField(const qsChar* field, const qsChar* start, char* buf, int width) {
  // On failure buf is left as it was; the error code stays in the wide field.
  if (!start) return nullptr;
  for (int i = 0; i < width; ++i) {
    buf[i] = field[i] < 0x80 ? static_cast<char>(field[i]) : '?';
    if (!field[i]) break;
  }
  // Both fields have the same layout, so the text starts at the same offset.
  return buf + (start - field);
}

// Formats into a field of NUM_FIELD_WIDTH and then fits its right end to the caller's width: a
// narrower buffer loses leading blanks, a wider one gains some. If numFormatDigits itself fails,
// buf is not written.
qsChar* fieldOf(const std::u16string& digits, qsChar* buf, int width, int decimals) {
  if (!buf || width < 2) return nullptr;
  qsChar field[NUM_FIELD_WIDTH];
  qsChar* start = numFormatDigits(digits.c_str(), field, NUM_FIELD_WIDTH, decimals);
  if (!start) return nullptr;
  ptrdiff_t at = start - field;
  if (width <= NUM_FIELD_WIDTH) {
    ptrdiff_t skip = NUM_FIELD_WIDTH - width;
    if (at < skip) {  // the number does not fit the narrower field
      buf[0] = NUM_ERR_NO_FIT;
      return nullptr;
    }
    // The field's last element is the terminator, so it is copied along.
    std::memcpy(buf, field + skip, static_cast<size_t>(width) * sizeof(qsChar));
    return buf + (at - skip);
  }
  size_t pad = static_cast<size_t>(width - NUM_FIELD_WIDTH);
  for (size_t i = 0; i < pad; ++i) buf[i] = u' ';
  std::memcpy(buf + pad, field, NUM_FIELD_WIDTH * sizeof(qsChar));
  return buf + pad + at;
}

// Message texts may end in a line break or blanks, which would otherwise land behind the unit.
// Without a text the unit is empty.
std::u16string unitText(unsigned msgNum) {
  qsChar* text = nullptr;
  nlMessageW(&text, msgNum);
  std::u16string out = text ? std::u16string(text) : std::u16string();
  nlFreeW(text);
  while (!out.empty() && (out.back() == u'\n' || out.back() == u'\r' || out.back() == u' ')) out.pop_back();
  return out;
}

}  // namespace

// Writes from the right end of the field to the left, since both separators are placed by counting
// digits from the right. "1234567" with 2 decimals gives 7, 6, the decimal point, 5, 4, 3, a
// separator, 2, 1: "12,345.67". On failure it returns null and leaves an error code in field[0],
// so even a field with width below 2 needs room for one character.
qsChar* numFormatDigits(const qsChar* digits, qsChar* field, int width, int decimals) {
  if (!field) return nullptr;
  int err = 0;
  if (!digits) err += NUM_ERR_NULL_TEXT;
  else if (wlen(digits) > NUM_DIGITS_MAX) err += NUM_ERR_TEXT_TOO_LONG;
  if (width < 2) err += NUM_ERR_WIDTH;
  // The codes are added up, so field[0] can report several causes at once. Returning here also
  // keeps a null pointer from the string constructor below.
  if (err) {
    field[0] = static_cast<qsChar>(err);
    return nullptr;
  }
  std::u16string text(digits);
  bool negative = !text.empty() && text[0] == u'-';
  size_t count = text.size() - (negative ? 1 : 0);
  if (decimals < 0) decimals = 0;
  // Ensures one digit before the decimal point: with 2 decimals "5" becomes "005" and shows as
  // 0.05, and "-5" becomes "-005", with the zeros behind the sign.
  if (decimals > 0 && count < static_cast<size_t>(decimals) + 1) {
    text.insert(negative ? 1 : 0, static_cast<size_t>(decimals) + 1 - count, u'0');
  }
  for (int i = 0; i < width - 1; ++i) field[i] = u' ';
  field[width - 1] = 0;
  int pos = width - 2;
  int fromRight = 0;  // digits written so far
  const qsChar sep = thousands(), dec = decimalPoint();
  for (size_t k = text.size(); k-- > 0;) {
    qsChar c = text[k];
    // The sign must not count as a digit, or "-123" would come out as "-,123".
    bool isDigit = !(negative && k == 0);
    if (isDigit && fromRight > 0) {
      // Zero or negative while the fraction is being written, which is why the grouping test also
      // asks for a value above 0.
      int intDigits = fromRight - decimals;  // integer digits already written
      qsChar mark = 0;
      if (fromRight == decimals) mark = dec;
      else if (intDigits > 0 && intDigits % 3 == 0) mark = sep;
      if (mark) {
        if (pos < 0) {
          field[0] = NUM_ERR_NO_FIT;
          return nullptr;
        }
        field[pos--] = mark;
      }
    }
    if (pos < 0) {
      field[0] = NUM_ERR_NO_FIT;
      return nullptr;
    }
    field[pos--] = c;
    if (isDigit) ++fromRight;
  }
  // pos is the free place left of the last character written. For empty digits without decimals
  // this is the terminator, an empty text.
  return field + pos + 1;
}

qsChar* numFormatIntW(int32_t value, qsChar* buf, int width, int decimals) {
  // Widened before negating, because 2147483648 does not fit in 32 signed bits.
  uint64_t mag = value < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(value)) : static_cast<uint64_t>(value);
  return fieldOf(digitsOf(mag, value < 0), buf, width, decimals);
}

qsChar* numFormatFieldW(uint32_t value, qsChar* buf, int width, int decimals) {
  return fieldOf(digitsOf(value, false), buf, width, decimals);
}

char* numFormatInt(int32_t value, char* buf, int width, int decimals) {
  if (!buf || width < 2) return nullptr;
  std::u16string wide(static_cast<size_t>(width), u'\0');
  qsChar* start = numFormatIntW(value, wide.data(), width, decimals);
  return narrowField(wide.data(), start, buf, width);
}

char* numFormatField(uint32_t value, char* buf, int width, int decimals) {
  if (!buf || width < 2) return nullptr;
  std::u16string wide(static_cast<size_t>(width), u'\0');
  qsChar* start = numFormatFieldW(value, wide.data(), width, decimals);
  return narrowField(wide.data(), start, buf, width);
}

qsChar* numFormatU64W(uint32_t low, uint32_t high, qsChar* buf, size_t bufLen) {
  if (!buf) return nullptr;
  if (bufLen > 255) bufLen = 255;
  std::string digits = std::to_string((uint64_t{high} << 32) | low);
  size_t n = digits.size();
  // Digits, separators and terminator: 7 digits need 7 + 2 + 1 = 10 for "1,234,567". A buffer that
  // is too small is refused, not filled in part.
  size_t needed = n + (n >= 4 ? (n - 1) / 3 : 0) + 1;
  if (bufLen < needed) return nullptr;
  const qsChar sep = thousands();
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    // Sets a separator wherever the number of digits still to come is a multiple of 3.
    if (i > 0 && (n - i) % 3 == 0) buf[out++] = sep;
    buf[out++] = static_cast<qsChar>(digits[i]);
  }
  buf[out] = 0;
  return buf;
}

char* numFormatU64(uint32_t low, uint32_t high, char* buf, size_t bufLen) {
  if (!buf) return nullptr;
  // Large enough for any bufLen, as numFormatU64W caps it at 255.
  qsChar wide[256];
  if (!numFormatU64W(low, high, wide, bufLen)) return nullptr;
  std::string s = narrow(wide);
  std::memcpy(buf, s.c_str(), s.size() + 1);
  return buf;
}

// Picks the largest unit that gives at least 1 and cuts to hundredths without rounding: 1536 bytes
// become 150, shown as 1.50, and 1048575 bytes show as 1,023.99 of the KB unit. Below 1024 the
// bytes appear without decimals.
qsChar* numFormatNlsU64W(uint32_t low, uint32_t high, qsChar* buf, int width) {
  if (!buf || width < 1) return nullptr;
  const uint64_t v = (uint64_t{high} << 32) | low;
  uint64_t scaled;
  int decimals = 2;
  unsigned unit;
  if (v < 1024) {
    scaled = v;
    decimals = 0;
    unit = MSG_UNIT_BYTES;
  } else if (v < 1048576) {
    scaled = v * 100 / 1024;
    unit = MSG_UNIT_KB;
  } else if (v < 1073741824) {
    scaled = v * 100 / 1048576;
    unit = MSG_UNIT_MB;
  } else if (v < (uint64_t{1} << 40)) {
    // From here on the division is done in floating point, since v * 100 could exceed 64 bits for
    // the largest values.
    scaled = static_cast<uint64_t>(static_cast<double>(v) / std::ldexp(1.0, 30) * 100);
    unit = MSG_UNIT_GB;
  } else if (v < (uint64_t{1} << 50)) {
    scaled = static_cast<uint64_t>(static_cast<double>(v) / std::ldexp(1.0, 40) * 100);
    unit = MSG_UNIT_TB;
  } else {
    scaled = static_cast<uint64_t>(static_cast<double>(v) / std::ldexp(1.0, 50) * 100);
    unit = MSG_UNIT_PB;
  }
  qsChar field[NUM_FIELD_WIDTH];
  qsChar* number = numFormatDigits(digitsOf(scaled, false).c_str(), field, NUM_FIELD_WIDTH, decimals);
  std::u16string num = number ? std::u16string(number) : std::u16string();
  std::u16string unitName = unitText(unit);
  // "%*s %s": the number right-aligned in width - len(unit) - 2 columns.
  long column = static_cast<long>(width) - static_cast<long>(unitName.size()) - 2;
  std::u16string text;
  // With width 12 and a two-letter unit the column is 8, so "1.50" gets 4 blanks and the text
  // fills 11 characters plus terminator. A number wider than the column stays whole, and the cut
  // below then shortens the unit.
  if (column > static_cast<long>(num.size())) text.assign(static_cast<size_t>(column) - num.size(), u' ');
  text += num;
  text += u' ';
  text += unitName;
  size_t n = text.size() < static_cast<size_t>(width) - 1 ? text.size() : static_cast<size_t>(width) - 1;
  std::memcpy(buf, text.data(), n * sizeof(qsChar));
  buf[n] = 0;
  qsChar* p = buf;
  while (*p == u' ') ++p;
  return p;
}

char* numFormatSize(uint32_t low, uint32_t high, char* buf, int width) {
  if (!buf || width < 1) return nullptr;
  std::u16string wide(static_cast<size_t>(width) + 1, u'\0');
  // The returned pointer is not needed: the whole padded text is converted, and the blanks are
  // skipped at the end.
  numFormatNlsU64W(low, high, wide.data(), width);
  // Unit texts may hold any character: convert, then cut to the buffer.
  std::string s;
  for (const qsChar* p = wide.data(); *p; ++p) {
    char32_t c = *p;
    if (c < 0x80) {
      s.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (c >> 6)));
      s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xE0 | (c >> 12)));
      s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  // One wide character can take up to three bytes, so the length is limited again. The loop then
  // steps back over continuation bytes so that the cut does not split a sequence.
  size_t n = s.size() < static_cast<size_t>(width) - 1 ? s.size() : static_cast<size_t>(width) - 1;
  while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buf, s.data(), n);
  buf[n] = 0;
  char* p = buf;
  while (*p == ' ') ++p;
  return p;
}

double numThroughputKBps(uint64_t bytes, double micros) {
  // Avoids a division by zero. Otherwise 1048576 bytes in 500000 microseconds give 1024 / 0.5 =
  // 2048.
  if (micros == 0) return 0;
  return (static_cast<double>(bytes) / 1024.0) / (micros / 1000000.0);
}

qsChar* numFormatThroughputW(uint32_t low, uint32_t high, double micros, qsChar* buf, size_t bufLen) {
  if (!buf || bufLen == 0) return nullptr;
  double rate = numThroughputKBps((uint64_t{high} << 32) | low, micros);
  // A negative time gives a negative rate, which is shown as 0. A rate of 2048 becomes 204800 and
  // then "2,048.00".
  uint64_t hundredths = rate > 0 ? static_cast<uint64_t>(rate * 100) : 0;
  qsChar field[36];
  qsChar* number = numFormatDigits(digitsOf(hundredths, false).c_str(), field, 36, 2);
  std::u16string text = number ? std::u16string(number) : std::u16string(u"0.00");
  size_t n = text.size() < bufLen - 1 ? text.size() : bufLen - 1;
  std::memcpy(buf, text.data(), n * sizeof(qsChar));
  buf[n] = 0;
  return buf;
}

// Takes no length, so buf must have room for NUM_THROUGHPUT_CHARS bytes.
char* numFormatThroughput(uint32_t low, uint32_t high, double micros, char* buf) {
  if (!buf) return nullptr;
  qsChar wide[NUM_THROUGHPUT_CHARS];
  numFormatThroughputW(low, high, micros, wide, NUM_THROUGHPUT_CHARS);
  std::string s = narrow(wide);
  std::memcpy(buf, s.c_str(), s.size() + 1);
  return buf;
}

// Follows a sine curve, fast at first and slow towards the end: half done gives 70. As 1.57 lies
// just below a quarter turn, the cut to an integer makes the highest result 99.
int numProgressPercent(double done, double total) {
  // Written as a negation so that a total that is not a number also gives 0.
  if (!(total > 0)) return 0;
  double d = done < 0 ? 0 : done > total ? total : done;
  return static_cast<int>(std::sin(d / total * 1.57) * 100);
}

int numParseSize(const char* text, uint64_t* out) {
  if (!text || !*text || !out) return RC_INVALID_PARM;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  // strtoull would accept a minus sign and wrap the value round to a huge one.
  if (*p == '-' || *p == '+') return RC_INVALID_PARM;
  errno = 0;
  char* end = nullptr;
  // Base 0 reads "0x10" as 16 and "010" as 8. In a hexadecimal number B and E are digits, not
  // units.
  unsigned long long value = std::strtoull(p, &end, 0);
  if (end == p || errno == ERANGE) return RC_INVALID_PARM;
  char unit = *end;
  // Only the character right after the number counts: "10K" and "10KB" both give 10240, while "10
  // K" is refused for its blank.
  if (unit >= 'a' && unit <= 'z') unit = static_cast<char>(unit - 32);
  int shift;
  switch (unit) {
    case '\0': case 'B': shift = 0; break;
    case 'K': shift = 10; break;
    case 'M': shift = 20; break;
    case 'G': shift = 30; break;
    case 'T': shift = 40; break;
    case 'P': shift = 50; break;
    case 'E': shift = 60; break;
    default: return RC_INVALID_PARM;
  }
  // Refuses a value whose top bits would be shifted out: "15E" fits, "16E" would be 2 to the 64th.
  // Shift 0 is left out because shifting by 64 is undefined.
  if (shift > 0 && (value >> (64 - shift)) != 0) {
    *out = 0;
    return RC_INVALID_PARM;
  }
  *out = static_cast<uint64_t>(value) << shift;
  return 0;
}

int numParseSizeW(const qsChar* text, uint64_t* out) {
  if (!text || !out) return RC_INVALID_PARM;
  std::string s;
  try {
    // A character outside ASCII becomes '?', which numParseSize takes neither as a digit nor as a
    // unit.
    for (; *text; ++text) s.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  } catch (const std::bad_alloc&) {
    return RC_NO_MEMORY;
  }
  return numParseSize(s.c_str(), out);
}
