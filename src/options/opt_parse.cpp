// The generic parser of option values, by the descriptor's parse kind.
#include <cstring>

#include "common/string/str_funcs.h"
#include "common/string/str_limits.h"
#include "common/string/text_parse.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "options/opt_handlers.h"
#include "options/opt_struct.h"
#include "options/opt_text.h"
#include "options/opt_value.h"
#include "options/opt_wipe.h"

namespace {

constexpr size_t kTokenBytes = qstr::kMaxTokenChars + 1;
// 4194303 times 1024 is 4294966272, which still fits 32 bits; 4194304 would give 4294967296, one
// past UINT32_MAX.
constexpr uint64_t kSizedStepLimit = 0x3FFFFF;  // largest number before x1024

uint64_t minOf(const optDescriptor* d) {
  return (static_cast<uint64_t>(d->minHigh) << 32) | d->minLow;
}
uint64_t maxOf(const optDescriptor* d) {
  return (static_cast<uint64_t>(d->maxHigh) << 32) | d->maxLow;
}

void* placeOf(optStruct* opt, const optDescriptor* d) {
  return optValueAddress(opt, d->place);
}

// Copies exactly sizeof(T) bytes to an untyped address, so T has to match the width of the field
// behind d->place; a wider T would overwrite the neighbouring field. Callers pick T from d->type
// for that reason.
template <typename T>
void storeAs(optStruct* opt, const optDescriptor* d, T v) {
  std::memcpy(placeOf(opt, d), &v, sizeof v);
}

// One blank-delimited token of `value`; false when it does not fit.
bool plainToken(const char* value, char* dst) {
  const char* cursor = value;
  qsGetToken(&cursor, dst, kTokenBytes);
  // A cursor resting on neither a blank nor the end means the token was longer than the buffer.
  // Text after the first blank isn't looked at.
  return *cursor == '\0' || optIsBlank(*cursor);
}

// 1 yes word, 0 no word, -1 neither.
int yesNo(const char* word) {
  int v = qsYesNoValue(word, 1, 0);
  return v == 1 ? 1 : v == 0 ? 0 : -1;
}

// Stores multibyte text into the option's string: a fixed string (type 7
// with a size) or an allocated one (type 8 with size 0). 400 for any other
// type, 102 when memory runs out.
int storeString(optStruct* opt, const optDescriptor* d, const char* text,
                size_t maxChars) {
  if (d->type == OPT_TYPE_FIXED_STR && d->size > 0) {
    qsChar* field = static_cast<qsChar*>(placeOf(opt, d));
    // A shorter secret must not leave the old one's tail behind it.
    if (d->secret) optWipe(field, d->size * sizeof(qsChar));
    return optStoreFixedMb(field, d->size, text, maxChars);
  }
  if (d->type == OPT_TYPE_ALLOC_STR && d->size == 0) {
    int rc = RC_OK;
    // The copy is made before the old string is freed, so a failed allocation returns its code and
    // leaves the option's former value in place. After the swap the option owns the copy.
    qsChar* copy = optDupWide(text, &rc);
    if (copy == nullptr) return rc;
    qsChar** at = static_cast<qsChar**>(placeOf(opt, d));
    optFreeAllocString(at);
    *at = copy;
    return RC_OK;
  }
  return RC_OPT_INVALID;
}

// Accepts the same two type and size pairs as storeString, so a call with recordFlag 0 refuses the
// descriptors that a recording call would refuse.
bool isStringType(const optDescriptor* d) {
  return (d->type == OPT_TYPE_FIXED_STR && d->size > 0) ||
         (d->type == OPT_TYPE_ALLOC_STR && d->size == 0);
}

// Takes the entire value, blanks included, with no token split. The upper-casing is done in the
// caller's buffer and happens even when recordFlag is 0.
int parseWhole(optStruct* opt, char* value, const optDescriptor* d,
               int recordFlag) {
  if (d->type == OPT_TYPE_ALLOC_STR && d->size != 0) return RC_OPT_INVALID;
  if (d->type != OPT_TYPE_ALLOC_STR && d->type != OPT_TYPE_FIXED_STR)
    return RC_OPT_INVALID;
  // The extra one is the terminator: a field of size 9 takes 8 characters, and a size of 0 refuses
  // even empty text.
  if (d->type == OPT_TYPE_FIXED_STR && StrCharCount(value) + 1 > d->size)
    return RC_OPT_INVALID;
  if (d->modifier != OPT_MOD_KEEP_CASE) StrUpr(value);
  if (!recordFlag) return RC_OK;
  return storeString(opt, d, value, d->size);
}

int parseYesNo(optStruct* opt, char* value, const optDescriptor* d,
               int recordFlag) {
  char token[kTokenBytes];
  if (!plainToken(value, token)) return RC_OPT_INVALID;
  int yn = yesNo(token);
  if (yn < 0) return RC_OPT_INVALID;
  // Yes selects the descriptor's minimum and no its maximum, so with a minimum of 1 and a maximum
  // of 0 a no stores 0. The bounds are values to store here, not a range to check.
  uint64_t number = yn ? minOf(d) : maxOf(d);
  if (d->type == OPT_TYPE_INT32) {
    if (recordFlag) storeAs<int32_t>(opt, d, static_cast<int32_t>(number));
  } else if (d->type == OPT_TYPE_BOOL) {
    if (recordFlag) storeAs<int32_t>(opt, d, number == minOf(d) ? 1 : 0);
  } else {
    return RC_OPT_INVALID;
  }
  return RC_OK;
}

// The option's mere presence, a null value, stores the minimum. A yes or no word is accepted only
// from the two server sources; from elsewhere any value is refused, even an empty one.
int parseFlag(optStruct* opt, char* value, const optDescriptor* d,
              int recordFlag, uint8_t sourceByte) {
  if (d->type != OPT_TYPE_INT32) return RC_OPT_INVALID;
  uint64_t number = minOf(d);
  if (value != nullptr) {
    if (sourceByte != OPT_SRC_SERVER && sourceByte != OPT_SRC_SERVER_FORCED)
      return RC_OPT_INVALID;
    char token[kTokenBytes];
    if (!plainToken(value, token)) return RC_OPT_INVALID;
    int yn = yesNo(token);
    if (yn < 0) return RC_OPT_INVALID;
    number = yn ? minOf(d) : maxOf(d);
  }
  if (recordFlag) storeAs<int32_t>(opt, d, static_cast<int32_t>(number));
  return RC_OK;
}

// Kinds 3 (word), 4 (text) and 8 (directory path), with a token buffer.
int wordOrText(optStruct* opt, char* value, const optDescriptor* d,
               int recordFlag, bool upper, bool directory, char* token) {
  if (directory && d->modifier != OPT_MOD_DIRECTORY) return RC_OPT_INVALID;
  const char* cursor = value;
  if (qsGetQuotedToken(&cursor, token) != RC_OK) return RC_OPT_UNMATCHED_QUOTE;
  size_t chars = StrCharCount(token);
  // A nonzero high half switches that length limit off; otherwise the low half is the limit in
  // characters. With maxLow 8 a token of 9 characters is refused, not cut. The count is taken
  // before a directory loses its trailing delimiters, so those count too.
  if (d->minHigh == 0 && chars < d->minLow) return RC_OPT_INVALID;
  if (d->maxHigh == 0 && chars > d->maxLow) return RC_OPT_INVALID;
  if (!isStringType(d)) return RC_OPT_INVALID;
  if (directory) {
    if (token[0] == '\0' || optIsBlank(token[0])) return RC_OPT_INVALID;
    size_t n = std::strlen(token);
    while (n > 0 && (token[n - 1] == '\\' || optIsBlank(token[n - 1]))) --n;
    token[n] = '\0';
    if (n == 0) return RC_OPT_INVALID;
  }
  if (upper && d->modifier != OPT_MOD_KEEP_CASE) StrUprAscii(token);
  if (!recordFlag) return RC_OK;
  return storeString(opt, d, token, d->maxHigh == 0 ? d->maxLow : d->size);
}

// Owns the token buffer so that a secret is wiped in one place, after every return path of
// wordOrText, failures included.
int parseWordOrText(optStruct* opt, char* value, const optDescriptor* d,
                    int recordFlag, bool upper, bool directory) {
  char token[kTokenBytes];
  int rc = wordOrText(opt, value, d, recordFlag, upper, directory, token);
  if (d->secret) optWipe(token, sizeof token);
  return rc;
}

// The limits come from the field's type alone; the descriptor's minimum and maximum are not
// consulted, unlike in parseRange.
int parseInt(optStruct* opt, char* value, const optDescriptor* d,
             int recordFlag) {
  char token[kTokenBytes];
  if (!plainToken(value, token) || token[0] == '\0') return RC_OPT_INVALID;
  int64_t n = 0;
  if (!optParseSigned(token, &n)) return RC_OPT_INVALID;
  switch (d->type) {
    case OPT_TYPE_UINT16:
      if (n < 0 || n > UINT16_MAX) return RC_OPT_INVALID;
      if (recordFlag) storeAs<uint16_t>(opt, d, static_cast<uint16_t>(n));
      return RC_OK;
    case OPT_TYPE_UINT32:
      if (n < 0 || n > UINT32_MAX) return RC_OPT_INVALID;
      if (recordFlag) storeAs<uint32_t>(opt, d, static_cast<uint32_t>(n));
      return RC_OK;
    case OPT_TYPE_INT32: {
      // The first check keeps the product within 64 bits, the second tests the scaled number:
      // 2097151 becomes 2147482624 and fits, 2097152 becomes 2147483648 and is refused.
      if (n < INT32_MIN || n > INT32_MAX) return RC_OPT_INVALID;
      if (d->modifier == OPT_MOD_KB) n *= 1024;
      if (n < INT32_MIN || n > INT32_MAX) return RC_OPT_INVALID;
      if (recordFlag) storeAs<int32_t>(opt, d, static_cast<int32_t>(n));
      return RC_OK;
    }
    default: return RC_OPT_INVALID;
  }
}

int parseRange(optStruct* opt, char* value, const optDescriptor* d,
               int recordFlag) {
  char token[kTokenBytes];
  if (!plainToken(value, token)) return RC_OPT_INVALID;
  bool isSigned = d->type == OPT_TYPE_INT16 || d->type == OPT_TYPE_INT32;
  int64_t s = 0;
  uint64_t u = 0;
  if (isSigned ? !optParseSigned(token, &s) : !optParseUnsigned(token, &u))
    return RC_OPT_INVALID;
  switch (d->type) {
    case OPT_TYPE_INT16: {
      int16_t lo = static_cast<int16_t>(d->minLow);
      int16_t hi = static_cast<int16_t>(d->maxLow);
      if (s < lo || s > hi) return RC_OPT_INVALID;
      if (recordFlag) storeAs<int16_t>(opt, d, static_cast<int16_t>(s));
      return RC_OK;
    }
    case OPT_TYPE_UINT16: {
      if (u < uint16_t(d->minLow) || u > uint16_t(d->maxLow))
        return RC_OPT_INVALID;
      if (recordFlag) storeAs<uint16_t>(opt, d, static_cast<uint16_t>(u));
      return RC_OK;
    }
    case OPT_TYPE_INT32: {
      int32_t lo = static_cast<int32_t>(d->minLow);
      int32_t hi = static_cast<int32_t>(d->maxLow);
      if (s < lo || s > hi) return RC_OPT_INVALID;
      if (d->modifier == OPT_MOD_KB) s *= 1024;
      if (s < INT32_MIN || s > INT32_MAX) return RC_OPT_INVALID;
      if (recordFlag) storeAs<int32_t>(opt, d, static_cast<int32_t>(s));
      return RC_OK;
    }
    case OPT_TYPE_UINT32: {
      uint64_t lo = d->minLow, hi = d->maxLow, mult = 1;
      if (d->modifier == OPT_MOD_KB) mult = 1024;
      // Typed numbers are in units of 1048576. A maximum of 2147483648 becomes 2048, so 2048 is
      // stored as 2147483648 and 2049 is refused. A maximum up to 1048576 is taken as already in
      // those units, and the minimum always is.
      if (d->modifier == OPT_MOD_MB) {
        mult = 1048576;
        if (hi > 1048576) hi /= 1048576;  // the maximum is a byte count
      }
      if (u < lo || u > hi || u * mult > UINT32_MAX) return RC_OPT_INVALID;
      if (recordFlag) storeAs<uint32_t>(opt, d, static_cast<uint32_t>(u * mult));
      return RC_OK;
    }
    case OPT_TYPE_UINT64: {
      uint64_t lo = minOf(d), hi = maxOf(d), mult = 1;
      if (d->modifier == OPT_MOD_MB) {
        mult = 1048576;
        if (hi > 1048576) hi /= 1048576;
      }
      // Checked by division, because the product itself could wrap in 64 bits before any
      // comparison.
      if (u < lo || u > hi || u > UINT64_MAX / mult) return RC_OPT_INVALID;
      if (recordFlag) storeAs<uint64_t>(opt, d, u * mult);
      return RC_OK;
    }
    default: return RC_OPT_INVALID;
  }
}

int parseProgram(optStruct* opt, char* value, const optDescriptor* d,
                 int recordFlag) {
  // An empty value succeeds without storing, so the option keeps what it had.
  if (value[0] == '\0') return RC_OK;
  if (value[0] != '/') return RC_OPT_INVALID;
  // A program path cut to the maximum would name another program: refused.
  if (StrCharCount(value) > d->maxLow) return RC_OPT_INVALID;
  if (!isStringType(d)) return RC_OPT_INVALID;
  if (!recordFlag) return RC_OK;
  return storeString(opt, d, value, d->maxLow);
}

// Reads digits with an optional K, M or G. The suffix is relative to K: no suffix and K leave the
// number alone, M multiplies once by 1024 and G twice. With the KB modifier the result is scaled
// once more, so 2M goes 2, 2048, 2097152, and a plain 10 becomes 10240.
int parseSized(optStruct* opt, char* value, const optDescriptor* d,
               int recordFlag) {
  char token[kTokenBytes];
  if (!plainToken(value, token)) return RC_OPT_INVALID;
  const char* p = token;
  if (*p < '0' || *p > '9') return RC_OPT_INVALID;
  uint64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    // Tested on every digit, so n can't wrap however many digits follow.
    if (n > UINT32_MAX) return RC_OPT_INVALID;
  }
  int steps = 0;
  if (*p == 'K' || *p == 'k') {
    ++p;
  } else if (*p == 'M' || *p == 'm') {
    steps = 1;
    ++p;
  } else if (*p == 'G' || *p == 'g') {
    steps = 2;
    ++p;
  }
  if (*p != '\0') return RC_OPT_INVALID;
  for (int i = 0; i < steps; ++i) {
    if (n > kSizedStepLimit) return RC_OPT_INVALID;
    n *= 1024;
  }
  if (d->modifier == OPT_MOD_KB) n *= 1024;
  // The bounds apply to the fully scaled number, whereas parseRange compares before scaling. With
  // the KB modifier 4G reaches 4294967296 and fails the 32-bit test.
  if (n < minOf(d) || n > maxOf(d) || n > UINT32_MAX) return RC_OPT_INVALID;
  if (d->type != OPT_TYPE_UINT32) return RC_OPT_INVALID;
  if (recordFlag) storeAs<uint32_t>(opt, d, static_cast<uint32_t>(n));
  return RC_OK;
}

int parseKeyword(optStruct* opt, char* value, const optDescriptor* d,
                 int recordFlag) {
  char token[kTokenBytes];
  const char* cursor = value;
  if (qsGetQuotedToken(&cursor, token) != RC_OK) return RC_OPT_UNMATCHED_QUOTE;
  StrUprAscii(token);
  // A null table and a closing row with a null word both end in refusal. The first row that
  // matches wins, so where abbreviations overlap the order of the rows decides.
  const optKeyword* row = d->keywords;
  for (; row != nullptr && row->word != nullptr; ++row)
    if (qsAbbrevMatch(token, row->word, static_cast<size_t>(row->minAbbrev)))
      break;
  if (row == nullptr || row->word == nullptr) return RC_OPT_INVALID;
  switch (d->type) {
    case OPT_TYPE_BYTE:
      if (recordFlag) storeAs<uint8_t>(opt, d, static_cast<uint8_t>(row->value));
      return RC_OK;
    case OPT_TYPE_INT16:
    case OPT_TYPE_UINT16:
      if (recordFlag)
        storeAs<uint16_t>(opt, d, static_cast<uint16_t>(row->value));
      return RC_OK;
    case OPT_TYPE_INT32:
    case OPT_TYPE_UINT32:
    case OPT_TYPE_KEYWORD:
      if (recordFlag) storeAs<int32_t>(opt, d, row->value);
      return RC_OK;
    default: return RC_OPT_INVALID;
  }
}

// Puts back the descriptor's default and takes no value: minLow for the numeric types, defString
// or empty text for a fixed string.
int parseReset(optStruct* opt, const optDescriptor* d, int recordFlag) {
  switch (d->type) {
    case OPT_TYPE_BYTE:
      if (recordFlag) storeAs<uint8_t>(opt, d, static_cast<uint8_t>(d->minLow));
      return RC_OK;
    case OPT_TYPE_BOOL:
      if (recordFlag) storeAs<int32_t>(opt, d, static_cast<int32_t>(d->minLow));
      return RC_OK;
    case OPT_TYPE_FIXED_STR:
      if (recordFlag)
        optStoreFixed(static_cast<qsChar*>(placeOf(opt, d)), d->size,
                      d->defString ? d->defString : u"");
      return RC_OK;
    default: return RC_OPT_INVALID;
  }
}

}  // namespace

OPT_HANDLER(optIgnoreCallback) {
  (void)opt, (void)value, (void)name, (void)line;
  (void)descr, (void)recordFlag, (void)sourceByte;
  return RC_OK;
}

// The common checks come first, so the functions for each kind can use opt, descr and place
// without testing them. With recordFlag 0 the value is checked but nothing is stored.
OPT_HANDLER(optParseValue) {
  (void)name, (void)line;
  if (opt == nullptr || descr == nullptr) return RC_INVALID_PARM;
  if (descr->place == OPT_NO_PLACE) return RC_OPT_INVALID;
  if (value == nullptr && descr->parseKind != OPT_PARSE_FLAG &&
      descr->parseKind != OPT_PARSE_RESET)
    return RC_OPT_INVALID;
  switch (descr->parseKind) {
    case OPT_PARSE_WHOLE: return parseWhole(opt, value, descr, recordFlag);
    case OPT_PARSE_YESNO: return parseYesNo(opt, value, descr, recordFlag);
    case OPT_PARSE_FLAG:
      return parseFlag(opt, value, descr, recordFlag, sourceByte);
    case OPT_PARSE_WORD:
      return parseWordOrText(opt, value, descr, recordFlag, true, false);
    case OPT_PARSE_TEXT:
      return parseWordOrText(opt, value, descr, recordFlag, false, false);
    case OPT_PARSE_INT: return parseInt(opt, value, descr, recordFlag);
    case OPT_PARSE_RANGE: return parseRange(opt, value, descr, recordFlag);
    case OPT_PARSE_PROGRAM: return parseProgram(opt, value, descr, recordFlag);
    case OPT_PARSE_DIRECTORY:
      return parseWordOrText(opt, value, descr, recordFlag, false, true);
    case OPT_PARSE_SIZED: return parseSized(opt, value, descr, recordFlag);
    case OPT_PARSE_KEYWORD: return parseKeyword(opt, value, descr, recordFlag);
    case OPT_PARSE_RESET: return parseReset(opt, descr, recordFlag);
    default: return RC_OPT_INVALID;  // statements and handlers have their own
  }
}
