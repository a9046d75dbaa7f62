// The LZW expander. Format rules: lzw_format.h.

#include "common/util/lzw.h"

#include <atomic>
#include <cstring>

#include "common/util/lzw_format.h"
#include "common/util/lzw_object.h"
#include "common/util/lzw_trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"

using namespace lzw_detail;

namespace {

// ---------------------------------------------------------------------------
// Expander

enum ExpandState : int {
  ES_RUNNING = 0,
  ES_START = 1,
  ES_FIRST_CODE = 2,
  ES_NEED_INPUT = 3,
  ES_OUTPUT_FULL = 4,
  ES_FINISHED = 5,
  ES_FAILED = 6,
};

enum ReadResult { RD_CODE, RD_NEED_INPUT, RD_END };

// A table entry's place: its length in the low bits, its position in the
// whole output above them. Output past kPlacedAtLimit is decoded through
// the table alone (never reached in practice: 256 TB).
constexpr uint32_t kPlaceLengthBits = 16;
constexpr uint64_t kPlaceLengthMask = (uint64_t{1} << kPlaceLengthBits) - 1;
constexpr uint64_t kPlacedAtLimit = uint64_t{1} << (64 - kPlaceLengthBits);
static_assert((uint64_t{1} << CM_LZW_MAX_BITS) <= kPlaceLengthMask, "a string's length fits");

struct Expander {
  uint32_t maxBits;      // lowered to the stream's
  uint32_t initBits;     // the width given to init
  uint32_t tableBits;    // width the tables were allocated for, 0 for none
  uint32_t nBits;
  uint32_t maxCode;
  uint32_t maxMaxCode;
  uint32_t freeEnt;
  uint16_t* prefix;
  uint8_t* suffix;
  uint8_t* stack;
  // Where each string of the table was last written, in one word: its
  // position in the whole output above its length (kPlaceLengthBits), the
  // length 0 where that does not hold (the entry made from a code of
  // before a clear, and every entry made from such a one). Only entries
  // below the next free code count: every one of them was made since the
  // last clear or start. A string still in the current output buffer is
  // copied from there instead of being walked through the table.
  uint64_t* place;
  uint64_t outBase;  // output position of out[0]
  uint64_t prevPos;  // output position of the previous code's string
  uint32_t stackSize;
  uint32_t stackPos;  // decoded bytes wait in stack[stackPos, stackSize)
  const uint8_t* in;
  uint32_t inLen;
  uint32_t inOff;
  bool inputEnded;
  uint8_t* out;
  uint32_t outLen;
  uint32_t outOff;
  uint8_t header[CM_LZW_HEADER_SIZE];
  uint32_t headerHave;
  bool oldFormat;
  // The staging group; 4 spare bytes so that a code is read with one
  // unaligned 32-bit load.
  uint8_t group[CM_LZW_MAX_BITS + 4];
  uint32_t groupHave;  // bytes of the group being filled
  bool filling;
  uint32_t bitOff;
  uint32_t bitLimit;
  bool clearFlag;
  bool afterClear;  // the code just read follows a clear code
  bool haveFirst;
  uint32_t oldCode;
  uint32_t finChar;
  uint64_t codesRead;
  // Older format.
  uint8_t savedGroup[CM_LZW_MAX_BITS];
  uint8_t replay[CM_LZW_MAX_BITS];
  uint32_t replayLen;
  uint32_t replayPos;
  uint32_t groupsAtWidth;
  int state;
  int failRc;
};

// Out-of-sequence codes seen since the last stream started, process-wide.
std::atomic<int32_t> g_outOfSequence{0};

Expander* expanderOf(cmObject* obj) {
  return static_cast<Expander*>(obj->priv);
}

void freeExpandTables(Expander* s) {
  release(s->prefix);
  release(s->suffix);
  release(s->stack);
  release(s->place);
  s->tableBits = 0;
}

// Starts a new group when the table or the bit position calls for one.
inline void beginGroupIfDue(Expander* s) {
  if (s->filling) return;
  if (!(s->clearFlag || s->bitOff + s->nBits > s->bitLimit ||
        s->freeEnt > s->maxCode)) {
    return;
  }
  if (s->freeEnt > s->maxCode) {
    s->nBits++;
    s->maxCode = cmLzwMaxCode(s->nBits, s->maxBits);
    s->groupsAtWidth = 0;
  }
  if (s->clearFlag) {
    s->nBits = CM_LZW_MIN_BITS;
    s->maxCode = cmLzwMaxCode(s->nBits, s->maxBits);
    s->clearFlag = false;
    s->groupsAtWidth = 0;
  }
  s->filling = true;
  s->groupHave = 0;
}

ReadResult readCode(Expander* s, uint32_t* code) {
  beginGroupIfDue(s);
  if (s->filling) {
    const uint32_t need = s->nBits;
    while (s->groupHave < need && s->replayPos < s->replayLen) {
      s->group[s->groupHave++] = s->replay[s->replayPos++];
    }
    if (s->groupHave < need) {
      uint32_t take = need - s->groupHave;
      const uint32_t avail = s->inLen - s->inOff;
      if (take > avail) take = avail;
      if (take > 0) std::memcpy(s->group + s->groupHave, s->in + s->inOff, take);
      s->groupHave += take;
      s->inOff += take;
    }
    if (s->groupHave < need) {
      if (!s->inputEnded) return RD_NEED_INPUT;
      if (s->groupHave == 0) return RD_END;
    }
    s->bitLimit = s->groupHave * 8;
    s->bitOff = 0;
    s->filling = false;
    s->groupsAtWidth++;
    if (s->oldFormat && s->groupsAtWidth == cmLzwOldSaveGroups(s->maxBits)) {
      std::memcpy(s->savedGroup, s->group, s->maxBits);
    }
    if (s->nBits > s->bitLimit) return RD_END;
  }
  uint32_t word;
  std::memcpy(&word, s->group + (s->bitOff >> 3), sizeof word);
  *code = (word >> (s->bitOff & 7)) & ((1u << s->nBits) - 1);
  s->bitOff += s->nBits;
  return RD_CODE;
}

int fail(Expander* s, int rc) {
  s->state = ES_FAILED;
  s->failRc = rc;
  return rc;
}

void clearTable(Expander* s) {
  for (uint32_t i = 0; i < 256; ++i) s->prefix[i] = 0;
  s->clearFlag = true;
  s->freeEnt = CM_LZW_CLEAR;
  if (s->oldFormat) {
    // Only bytes the group really holds (a last group may be short).
    const uint32_t from = 2;
    const uint32_t to = s->groupHave < s->maxBits ? s->groupHave : s->maxBits;
    if (to > from && std::memcmp(s->group + from, s->savedGroup + from, to - from) != 0) {
      std::memcpy(s->replay, s->group + from, to - from);
      s->replayLen = to - from;
      s->replayPos = 0;
    }
  }
}

// Handles a code above the next free code: logged, counted, and treated as
// the next free code. False when the test limit is exceeded.
bool outOfSequence(Expander* s, uint32_t code) {
  const int32_t count = ++g_outOfSequence;
  CM_LOG("The %ldth code was found to be out of sequence.\nThe code (%d) was "
         "greater than (%d), the next available slot in the string table.\n",
         static_cast<long>(s->codesRead), static_cast<int>(code),
         static_cast<int>(s->freeEnt));
  return !(cmExpansionRetryLimitSet() && count > cmExpansionRetryLimit());
}

inline uint32_t placedLength(uint64_t place) { return static_cast<uint32_t>(place & kPlaceLengthMask); }
inline uint64_t placedAt(uint64_t place) { return place >> kPlaceLengthBits; }
inline uint64_t placeOf(uint64_t at, uint32_t length) { return at << kPlaceLengthBits | length; }

inline bool stringKnown(const Expander* s, uint32_t code) {
  return code < 256 || (code < s->freeEnt && placedLength(s->place[code]) != 0);
}

inline uint32_t lengthOf(const Expander* s, uint32_t code) {
  return code < 256 ? 1 : placedLength(s->place[code]);
}

// Adds the entry (previous code, first byte) at the next free code.
inline void addEntry(Expander* s, uint32_t oldCode, uint32_t finChar) {
  const uint32_t e = s->freeEnt;
  if (e >= s->maxMaxCode) return;
  s->prefix[e] = static_cast<uint16_t>(oldCode);
  s->suffix[e] = static_cast<uint8_t>(finChar);
  s->place[e] = placeOf(s->prevPos, e != CM_LZW_CLEAR && stringKnown(s, oldCode)
                                        ? lengthOf(s, oldCode) + 1
                                        : 0);
  s->freeEnt = e + 1;
}

// Slack behind the decode stack, so that decoded strings are copied out in
// 16-byte pieces.
constexpr uint32_t kStackSlack = 16;

// Copies a string of len bytes that lies wholly before dst in the output,
// in 16-byte pieces. A piece reads up to 15 bytes past the string, which
// are dst's own first bytes when the string ends less than 16 bytes before
// dst (a short repeat such as 00 BA 00 BA): each piece is one 16-byte
// memmove, defined for such an overlap, which compiles to the same single
// load and store as a memcpy. The bytes past len that land in dst are
// overwritten by what follows.
inline void copyEarlierString(uint8_t* dst, const uint8_t* src, uint32_t len) {
  for (uint32_t k = 0; k < len; k += 16) std::memmove(dst + k, src + k, 16);
}

// A group of n bytes copied with moves of a known size (a call for each
// group otherwise).
inline void copyGroup(uint8_t* to, const uint8_t* from, uint32_t n) {
  switch (n) {
    case 9: std::memcpy(to, from, 9); break;
    case 10: std::memcpy(to, from, 10); break;
    case 11: std::memcpy(to, from, 11); break;
    case 12: std::memcpy(to, from, 12); break;
    default: std::memcpy(to, from, n); break;
  }
}

// Writes the string of a code that expandFastAt does not copy from its
// place in this output buffer: the code not yet in the table (the
// previous code's string and its first byte), a string from an earlier
// buffer, or one whose place is not known (walked through the table).
// Answers its length, 0 for corrupt data (a string longer than any).
__attribute__((noinline)) uint32_t writeOtherString(Expander* s, uint8_t* dst, uint32_t code,
                                                    uint32_t oldCode, uint32_t freeEnt,
                                                    uint64_t prevPos) {
  uint8_t* const out = s->out;
  const uint64_t outBase = s->outBase;
  const bool pending = code == freeEnt;
  const uint64_t oldPlace = s->place[oldCode];
  if (pending && oldCode >= 256 && oldCode < freeEnt && placedLength(oldPlace) != 0 &&
      prevPos >= outBase) {
    const uint8_t* const src = out + (prevPos - outBase);
    const uint32_t len = placedLength(oldPlace);
    copyEarlierString(dst, src, len);
    dst[len] = src[0];
    return len + 1;
  }
  if (pending && oldCode < 256) {
    dst[0] = static_cast<uint8_t>(oldCode);
    dst[1] = static_cast<uint8_t>(oldCode);
    return 2;
  }
  // Walk the table.
  uint8_t* const stack = s->stack;
  const uint32_t stackSize = s->stackSize;
  uint32_t c = code;
  uint32_t sp = stackSize;
  if (pending) {
    // The previous code's first byte: in this output, or the state's when
    // that code's string began in an earlier one.
    stack[--sp] = prevPos >= outBase ? out[prevPos - outBase] : static_cast<uint8_t>(s->finChar);
    c = oldCode;
  }
  while (c > 255) {
    if (sp == 0) return 0;
    stack[--sp] = s->suffix[c];
    c = s->prefix[c];
  }
  if (sp == 0) return 0;
  stack[--sp] = static_cast<uint8_t>(c);
  const uint32_t n = stackSize - sp;
  for (uint32_t k = 0; k < n; k += 16) std::memcpy(dst + k, stack + sp + k, 16);
  return n;
}

// The common case in local variables: no clear or width change due, and
// room in the output for any string. A used-up group is followed by the
// next one straight from the input when all of it is there (as readCode
// would take it). Stops before a code it cannot take that way (clear, out
// of sequence) and at a group it cannot take whole. Everything the loop
// keeps is in locals, not in the state: the output is written through a
// byte pointer, which the compiler must assume may change any of the
// state's fields. Answers the number of codes decoded, or -1 for corrupt
// data. Built for each code width (kBits; 0: the state's), so that the
// width and the code mask are constants and the loop's other values keep
// their registers.
template <uint32_t kBits>
__attribute__((noinline)) long expandFastAt(Expander* s) {
  const uint32_t nBits = kBits != 0 ? kBits : s->nBits;
  const uint32_t mask = (1u << nBits) - 1;
  const uint32_t maxCode = s->maxCode;
  const uint32_t maxMaxCode = s->maxMaxCode;
  const uint32_t stackSize = s->stackSize;
  uint8_t* const group = s->group;
  uint16_t* const prefix = s->prefix;
  uint8_t* const suffix = s->suffix;
  uint64_t* const place = s->place;
  uint8_t* const out = s->out;
  const uint32_t outLen = s->outLen;
  const uint64_t outBase = s->outBase;
  const uint8_t* const in = s->in;
  const uint32_t inLen = s->inLen;
  const bool refill = s->replayPos >= s->replayLen;  // no replayed bytes come first
  const bool oldFormat = s->oldFormat;
  const uint32_t saveAt = cmLzwOldSaveGroups(s->maxBits);
  uint32_t inOff = s->inOff;
  uint32_t groupsAtWidth = s->groupsAtWidth;
  uint32_t outOff = s->outOff;
  uint32_t bitOff = s->bitOff;
  uint32_t bitLimit = s->bitLimit;
  uint32_t freeEnt = s->freeEnt;
  uint32_t oldCode = s->oldCode;
  uint64_t prevPos = s->prevPos;
  long done = 0;
  long rc = 0;
  if (outLen < stackSize + kStackSlack || freeEnt <= CM_LZW_CLEAR) return 0;
  // The previous code's placed length (1 for a byte, 0 when its place is
  // not known): the next entry's is one more, or 0 after a 0. Kept here
  // from the string just written, so that an entry costs no look-up.
  uint32_t oldLen = stringKnown(s, oldCode) ? lengthOf(s, oldCode) : 0;
  const uint32_t outStop = outLen - (stackSize + kStackSlack);  // the last offset with room
  // The codes of the group, taken out together: codes[next, 8) are still
  // to go. The rest of the group at hand goes at the end of the array,
  // from codes[start], which began at bit startBit of the group.
  uint32_t codes[8];
  uint32_t rest = 0;
  for (uint32_t b = bitOff; rest < 8 && b + nBits <= bitLimit; ++rest, b += nBits) {}
  uint32_t start = 8 - rest;
  uint32_t startBit = bitOff;
  for (uint32_t k = start, b = bitOff; k < 8; ++k, b += nBits) {
    uint32_t word;
    std::memcpy(&word, group + (b >> 3), sizeof word);
    codes[k] = (word >> (b & 7)) & mask;
  }
  uint32_t next = start;
  // Codes that make an entry, at this width: a full table (the next free
  // code at 2^maxBits, until the clear) is left to the general path.
  const uint32_t freeEnd = maxCode < maxMaxCode ? maxCode + 1 : maxMaxCode;
  while (freeEnt < freeEnd && outOff <= outStop) {
    if (next == 8) {
      if (!refill || inLen - inOff < nBits) break;
      copyGroup(group, in + inOff, nBits);
      inOff += nBits;
      bitLimit = nBits * 8;
      if (++groupsAtWidth == saveAt && oldFormat) std::memcpy(s->savedGroup, group, s->maxBits);
      // A full group is 8 codes in nBits bytes, in two 8-byte words (the
      // staging group has room for the second).
      uint64_t lo, hi;
      std::memcpy(&lo, group, 8);
      std::memcpy(&hi, group + 8, 8);
#pragma GCC unroll 8
      for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t b = k * nBits;
        const uint64_t v = b + nBits <= 64 ? lo >> b : b >= 64 ? hi >> (b - 64) : (lo >> b | hi << (64 - b));
        codes[k] = static_cast<uint32_t>(v) & mask;
      }
      done += 8 - start;
      start = 0;
      startBit = 0;
      next = 0;
      // A group of eight bytes (random data is mostly such groups) whose
      // entries all fall in this width and whose bytes fit: the bytes are
      // written and the eight entries made together, each byte's entry
      // being (the code before it, the byte) at the byte's place.
      uint32_t any = 0;
      for (uint32_t k = 0; k < 8; ++k) any |= codes[k];
      if (any < 256 && freeEnt + 8 <= freeEnd && outOff + 8 <= outStop) {
        uint8_t bytes[8];
        for (uint32_t k = 0; k < 8; ++k) bytes[k] = static_cast<uint8_t>(codes[k]);
        std::memcpy(out + outOff, bytes, 8);
        std::memcpy(suffix + freeEnt, bytes, 8);
        prefix[freeEnt] = static_cast<uint16_t>(oldCode);
        place[freeEnt] = placeOf(prevPos, oldLen + (oldLen != 0));
        const uint64_t at = outBase + outOff;
        for (uint32_t k = 1; k < 8; ++k) {
          prefix[freeEnt + k] = static_cast<uint16_t>(codes[k - 1]);
          place[freeEnt + k] = placeOf(at + k - 1, 2);
        }
        freeEnt += 8;
        outOff += 8;
        prevPos = at + 7;
        oldCode = codes[7];
        oldLen = 1;
        next = 8;
        continue;
      }
    }
    const uint32_t code = codes[next];
    if (code == CM_LZW_CLEAR || code > freeEnt) break;
    uint8_t* const dst = out + outOff;
    // The entry this code makes: (previous code, first byte) at freeEnt.
    const uint32_t newLen = oldLen + (oldLen != 0);
    uint32_t n;
    uint32_t first;
    if (code < 256) {
      *dst = static_cast<uint8_t>(code);
      first = code;
      n = 1;
      oldLen = 1;
    } else {
      // The common case: a code in the table whose string is still in
      // this output buffer, copied from there.
      const uint64_t codePlace = place[code];
      const uint32_t len = placedLength(codePlace);
      const uint64_t at = placedAt(codePlace);
      if (__builtin_expect(code < freeEnt && len != 0 && at >= outBase, 1)) {
        const uint8_t* const src = out + (at - outBase);
        first = src[0];
        copyEarlierString(dst, src, len);
        n = len;
        oldLen = len;
      } else {
        // The code not yet in the table (the previous code's string and
        // its first byte), a string from an earlier buffer, or one whose
        // place is not known.
        const bool pending = code == freeEnt;
        oldLen = pending ? newLen : len;
        n = writeOtherString(s, dst, code, oldCode, freeEnt, prevPos);
        if (n == 0) [[unlikely]] {
          rc = -1;
          break;
        }
        first = dst[0];
      }
    }
    ++next;
    // The entry (previous code, first byte) at the next free code.
    prefix[freeEnt] = static_cast<uint16_t>(oldCode);
    suffix[freeEnt] = static_cast<uint8_t>(first);
    place[freeEnt] = placeOf(prevPos, newLen);
    ++freeEnt;
    prevPos = outBase + outOff;
    oldCode = code;
    outOff += n;
  }
  done += next - start;
  s->inOff = inOff;
  s->groupsAtWidth = groupsAtWidth;
  s->outOff = outOff;
  s->bitOff = startBit + (next - start) * nBits;
  s->bitLimit = bitLimit;
  s->freeEnt = freeEnt;
  s->oldCode = oldCode;
  if (prevPos >= outBase) s->finChar = out[prevPos - outBase];
  s->prevPos = prevPos;
  s->codesRead += static_cast<uint64_t>(done);
  return rc < 0 ? -1 : done;
}

long expandFast(Expander* s) {
  static_assert(CM_LZW_MIN_BITS == 9 && CM_LZW_MAX_BITS == 12, "a loop for each width");
  static_assert(sizeof s->group >= 16, "a full group is read as two 8-byte words");
  switch (s->nBits) {
    case 9: return expandFastAt<9>(s);
    case 10: return expandFastAt<10>(s);
    case 11: return expandFastAt<11>(s);
    case 12: return expandFastAt<12>(s);
    default: return expandFastAt<0>(s);
  }
}

// Decodes and writes codes until the output is full, the input runs out or
// the data ends. Answers 0 or an error; sets the state and the status.
int runExpand(Expander* s, int* status) {
  for (;;) {
    if (s->stackPos < s->stackSize) {
      uint32_t n = s->stackSize - s->stackPos;
      const uint32_t room = s->outLen - s->outOff;
      if (n > room) n = room;
      std::memcpy(s->out + s->outOff, s->stack + s->stackPos, n);
      s->outOff += n;
      s->stackPos += n;
    }
    if (s->haveFirst && !s->afterClear && !s->filling && !s->clearFlag &&
        s->outBase + s->outLen < kPlacedAtLimit && expandFast(s) < 0) {
      return fail(s, RC_COMPRESS_CORRUPT);
    }
    if (s->outOff == s->outLen) {
      s->state = ES_OUTPUT_FULL;
      *status = CM_OUTPUT_FULL;
      return RC_OK;
    }
    uint32_t code;
    const ReadResult r = readCode(s, &code);
    if (r == RD_NEED_INPUT) {
      s->state = ES_NEED_INPUT;
      *status = CM_NEED_INPUT;
      return RC_OK;
    }
    if (r == RD_END) {
      s->state = ES_FINISHED;
      *status = CM_OUTPUT_FULL;
      return RC_OK;
    }
    s->codesRead++;
    if (!s->haveFirst) {
      if (code > 255) return fail(s, RC_COMPRESS_CORRUPT);
      s->prevPos = s->outBase + s->outOff;
      s->out[s->outOff++] = static_cast<uint8_t>(code);
      s->oldCode = s->finChar = code;
      s->haveFirst = true;
      continue;
    }
    if (code == CM_LZW_CLEAR && !s->afterClear) {
      clearTable(s);
      s->afterClear = true;
      continue;
    }
    s->afterClear = false;
    if (code > s->freeEnt) {
      if (!outOfSequence(s, code)) return fail(s, RC_COMPRESS_CORRUPT);
      code = s->freeEnt;
    }
    const uint32_t inCode = code;
    uint8_t* const stack = s->stack;
    uint32_t sp = s->stackSize;
    if (code == s->freeEnt) {
      stack[--sp] = static_cast<uint8_t>(s->finChar);
      code = s->oldCode;
    }
    const uint16_t* const prefix = s->prefix;
    const uint8_t* const suffix = s->suffix;
    while (code > 255) {
      if (sp == 0) return fail(s, RC_COMPRESS_CORRUPT);
      stack[--sp] = suffix[code];
      code = prefix[code];
    }
    if (sp == 0) return fail(s, RC_COMPRESS_CORRUPT);
    s->finChar = suffix[code];
    stack[--sp] = static_cast<uint8_t>(s->finChar);
    addEntry(s, s->oldCode, s->finChar);
    s->prevPos = s->outBase + s->outOff;  // where the stack goes next
    s->oldCode = inCode;
    s->stackPos = sp;
  }
}

// Collects and checks the three header bytes. RC_OK with *ready set once
// the header is complete.
int readHeader(Expander* s, bool* ready) {
  *ready = false;
  while (s->headerHave < CM_LZW_HEADER_SIZE && s->inOff < s->inLen) {
    const uint8_t b = s->in[s->inOff++];
    const uint32_t at = s->headerHave++;
    s->header[at] = b;
    if ((at == 0 && b != CM_LZW_MAGIC0) || (at == 1 && b != CM_LZW_MAGIC1)) {
      return fail(s, RC_NOT_COMPRESSED);
    }
  }
  if (s->headerHave < CM_LZW_HEADER_SIZE) return RC_OK;
  const uint8_t flags = s->header[2];
  const uint32_t width = flags & CM_LZW_WIDTH_MASK;
  if (width > s->initBits) {
    CM_TRACE_DETAIL("cmExpandData: ERROR: %u bit expander unable to expand %u bit data.\n",
                    s->initBits, width);
    return fail(s, RC_COMPRESS_TOO_WIDE);
  }
  if (width < CM_LZW_MIN_BITS) return fail(s, RC_COMPRESS_CORRUPT);
  CM_TRACE_DETAIL("cmExpandData: starting expansion of %u bit data.\n", width);
  s->maxBits = width;
  s->maxMaxCode = 1u << width;
  s->maxCode = cmLzwMaxCode(CM_LZW_MIN_BITS, width);
  s->stackSize = 1u << width;
  s->stackPos = s->stackSize;
  s->oldFormat = (flags & CM_LZW_FLAG_CURRENT) == 0;
  for (uint32_t i = 0; i < 256; ++i) {
    s->prefix[i] = 0;
    s->suffix[i] = static_cast<uint8_t>(i);
  }
  s->freeEnt = CM_LZW_FIRST;
  g_outOfSequence = 0;
  *ready = true;
  return RC_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Expander operations

cmObject* new_cmExpandObj() {
  return newObject<Expander>(cmInitExpand, cmExpandData, cmEndExpand);
}

void cmDeleteExpandObj(cmObject* obj) { deleteObject(obj, cmEndExpand); }

int cmInitExpand(cmObject* obj, uint32_t maxBits) {
  if (obj == nullptr || obj->priv == nullptr) return RC_INVALID_PARM;
  Expander* s = expanderOf(obj);
  maxBits = clampBits(maxBits);
  CM_TRACE_DETAIL("cmInitExpand: initializing expander with maxBits: %u\n", maxBits);
  if (s->tableBits != maxBits) {
    freeExpandTables(s);
    const size_t codes = size_t{1} << maxBits;
    s->prefix = static_cast<uint16_t*>(allocZeroed(codes, sizeof(uint16_t)));
    s->suffix = static_cast<uint8_t*>(allocZeroed(codes, 1));
    s->stack = static_cast<uint8_t*>(allocZeroed(codes + kStackSlack, 1));
    s->place = static_cast<uint64_t*>(allocZeroed(codes, sizeof(uint64_t)));
    if (s->prefix == nullptr || s->suffix == nullptr || s->stack == nullptr ||
        s->place == nullptr) {
      freeExpandTables(s);
      s->state = 0;
      return RC_NO_MEMORY;
    }
    s->tableBits = maxBits;
  }
  uint16_t* prefix = s->prefix;
  uint8_t* suffix = s->suffix;
  uint8_t* stack = s->stack;
  uint64_t* place = s->place;
  const uint32_t tableBits = s->tableBits;
  std::memset(s, 0, sizeof(Expander));
  s->prefix = prefix;
  s->suffix = suffix;
  s->stack = stack;
  s->place = place;
  s->tableBits = tableBits;
  s->initBits = s->maxBits = maxBits;
  s->nBits = CM_LZW_MIN_BITS;
  s->maxCode = cmLzwMaxCode(CM_LZW_MIN_BITS, maxBits);
  s->maxMaxCode = 1u << maxBits;
  s->freeEnt = CM_LZW_FIRST;
  s->stackSize = s->stackPos = 1u << maxBits;
  s->state = ES_START;
  return RC_OK;
}

int cmExpandData(cmObject* obj, const uint8_t* in, uint32_t inLen,
                 uint8_t* out, uint32_t outLen, uint32_t* outUsed,
                 int* status) {
  if (badArgs(obj, outUsed, status)) return RC_INVALID_PARM;
  Expander* s = expanderOf(obj);
  *outUsed = 0;
  const int state = s->state;
  const bool firstCall = state == ES_START && s->headerHave == 0;
  const bool takesOutput = firstCall || state == ES_OUTPUT_FULL;
  const bool takesInput = state == ES_START || state == ES_NEED_INPUT;
  if (takesOutput && (out == nullptr || outLen == 0)) return RC_INVALID_PARM;
  if (takesInput && inLen > 0 && in == nullptr) return RC_INVALID_PARM;
  if (takesOutput) {
    s->outBase += s->outOff;
    s->out = out;
    s->outLen = outLen;
    s->outOff = 0;
  }
  if (takesInput) {
    s->in = in;
    s->inLen = inLen;
    s->inOff = 0;
  }
  int rc = RC_OK;
  switch (state) {
    case ES_START: {
      if (firstCall) {
        CM_TRACE_DETAIL("cmExpandData: starting; inLen: %u outLen: %u\n", inLen, outLen);
      }
      if (inLen == 0) {
        if (firstCall) {
          s->state = ES_FINISHED;
          *status = CM_FINISHED;
          return RC_FINISHED;
        }
        return fail(s, RC_COMPRESS_CORRUPT);
      }
      bool ready;
      rc = readHeader(s, &ready);
      if (rc != RC_OK) return rc;
      if (!ready) {
        *status = CM_NEED_INPUT;
        break;
      }
      s->state = ES_FIRST_CODE;
      rc = runExpand(s, status);
      break;
    }
    case ES_NEED_INPUT:
      CM_TRACE_DETAIL("cmExpandData: continuing; inLen: %u outOffset: %u\n", inLen, s->outOff);
      if (inLen == 0) s->inputEnded = true;
      s->state = ES_RUNNING;
      rc = runExpand(s, status);
      break;
    case ES_OUTPUT_FULL:
      CM_TRACE_DETAIL("cmExpandData: continuing; inOffset: %u outLen: %u\n", s->inOff, outLen);
      s->state = ES_RUNNING;
      rc = runExpand(s, status);
      break;
    case ES_FINISHED:
      CM_TRACE_DETAIL("cmExpandData: finished.\n");
      *status = CM_FINISHED;
      return RC_FINISHED;
    case ES_FAILED:
      return s->failRc;
    default:
      CM_TRACE_ERROR("cmExpandData: invalid compress state: compressState = %d\n", state);
      return RC_SYSTEM_ERROR_HIGH;
  }
  if (rc != RC_OK) return rc;
  *outUsed = s->outOff;
  return RC_OK;
}

int cmEndExpand(cmObject* obj) {
  if (obj == nullptr || obj->priv == nullptr) return RC_OK;
  Expander* s = expanderOf(obj);
  if (s->tableBits != 0) {
    CM_TRACE_DETAIL("cmEndExpand: freeing expand memory buffers.\n");
  }
  freeExpandTables(s);
  s->state = 0;
  return RC_OK;
}
