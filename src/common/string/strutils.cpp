/*
 * Compares names, shortens paths for display, and folds names to upper case with a bit map that
 * can undo the folding. UpperCase writes the map through MapWriter, and RestoreCase reads it
 * through MapReader over the upper-cased name. The two stay in step only while both agree on which
 * characters own a bit, so isLowerForMap, takesBit and the branches of UpperCase have to change
 * together. The same asciiOnly value must be given to both calls.
 */
#include "common/string/strutils.h"

#include "common/string/char_funcs.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"

namespace {

constexpr qsChar kSmallSigma = 0x03C3;
constexpr qsChar kFinalSigma = 0x03C2;
constexpr qsChar kCapitalSigma = 0x03A3;

// Lower case for the case map: the lower-case test, or for characters of
// 128 and above an upper-case mapping that differs.
bool isLowerForMap(qsChar ch) {
  if (WCharIsLower(ch)) return true;
  return ch >= 128 && CharToUpper(ch) != ch;
}

// Decides for RestoreCase whether a character of the upper-cased name owns a bit. One wrong answer
// would shift the bits of all letters after it.
bool takesBit(qsChar ch, bool asciiOnly) {
  if (asciiOnly && ch >= 128) return false;
  return WCharIsAlpha(ch) || CharToLower(ch) != ch || CharToUpper(ch) != ch;
}

// Bit writer over a case map; bit positions start at 2 of byte 0.
struct MapWriter {
  uint8_t* map;
  size_t byte = 0;
  int bit = 2;

  // Clears the next byte as soon as the current one is full, so map needs room for one byte more
  // than the bits fill. Three sigmas take six bits, fill byte 0 from bit 2 to bit 7 and still
  // cause byte 1 to be written; UpperCaseMapBytes(3) is 2.
  void put(bool set) {
    if (set) map[byte] = static_cast<uint8_t>(map[byte] | (1u << bit));
    if (++bit == 8) {
      bit = 0;
      map[++byte] = 0;
    }
  }
  // Bytes holding at least one used bit position.
  int length() const { return static_cast<int>(bit == 0 ? byte : byte + 1); }
};

struct MapReader {
  const uint8_t* map;
  size_t len;
  size_t byte = 0;
  int bit = 2;

  bool get() {
    // Past len the bit reads as clear, which leaves the letter in upper case.
    bool set = byte < len && (map[byte] >> bit) & 1u;
    if (++bit == 8) {
      bit = 0;
      ++byte;
    }
    return set;
  }
};

}  // namespace

int strStrCmpFS(const qsChar* a, const qsChar* b) {
  TRACEW(TR_MAC_DETAIL,
         u"strStrCmpFS called with %s and %s. Make sure these are not hl or ll\n", a, b);
  return StriCmp(a, b);
}

int strStrCmpFS(const qsChar* a, const char* b) {
  TRACEW(TR_MAC_DETAIL,
         u"strStrCmpFS called with %s and %hs. Make sure these are not hl or ll\n", a, b);
  return StriCmp(a, b);
}

int strStrnCmpFS(const qsChar* a, const qsChar* b, size_t n) {
  TRACEW(TR_FS, u"strStrnCmpFS called with %s and %s. Make sure these are not hl or ll\n", a, b);
  if (a == nullptr || b == nullptr) return StriCmp(a, b);
  qsChar head[qstr::kMaxPathChars];
  // Bounds the copy into head, which relies on kMaxPathChars being larger than kMaxTokenChars to
  // leave room for the terminator.
  if (n > qstr::kMaxTokenChars) n = qstr::kMaxTokenChars;
  size_t i = 0;
  for (; i < n && a[i] != 0; ++i) head[i] = a[i];
  head[i] = 0;
  // Only a is cut: with n 3, "abcdef" equals "ABC" but not "ABCDEF".
  return StriCmp(head, b);
}

int strStrCmpCase(const qsChar* a, const qsChar* b, int caseSensitive) {
  return caseSensitive == 1 ? StrCmp(a, b) : StriCmp(a, b);
}

const qsChar* strDisplayFsName(const qsChar* name, const qsChar* path) {
  static const qsChar kEmpty[1] = {0};
  if (name == nullptr) return kEmpty;
  if (name[0] == u':' && name[1] == 0 &&
      (path == nullptr || path[0] == 0 || path[0] == u'\\')) {
    return kEmpty;
  }
  return name;
}

qsChar* strTrimTrailing(qsChar* s) {
  if (s == nullptr) return nullptr;
  size_t len = StrLen(s);
  if (len == 0) return s;
  size_t end = len;
  while (end > 0 && WCharIsSpace(s[end - 1])) --end;
  if (end == 0) end = 1;  // white space only keeps its first character
  s[end] = 0;
  return s + end;
}

int strShortenPath(qsChar* path, int maxLen) {
  if (path == nullptr) return 0;
  size_t len = StrLen(path);
  if (maxLen < 0) maxLen = 0;
  if (len <= static_cast<size_t>(maxLen)) return static_cast<int>(len);
  if (len > qstr::kMaxTokenChars) return 0;

  // The head ends at the first ':' (not at the start), else at the first
  // backslash after the first character.
  long headEnd = -1;
  for (size_t i = 1; i < len; ++i) {
    if (path[i] == u':') {
      headEnd = static_cast<long>(i);
      break;
    }
  }
  if (headEnd < 0) {
    for (size_t i = 1; i < len; ++i) {
      if (path[i] == u'\\') {
        headEnd = static_cast<long>(i);
        break;
      }
    }
  }
  long lastSlash = -1;
  for (size_t i = 0; i < len; ++i) {
    if (path[i] == u'\\') lastSlash = static_cast<long>(i);
  }
  if (headEnd < 0 || lastSlash < 0) return 0;

  // Length of the result if the kept part starts at tail: the head including its separator, three
  // dots, and the rest of the path.
  auto fits = [&](long tail) {
    return static_cast<size_t>(headEnd + 1) + 3 + (len - static_cast<size_t>(tail)) <=
           static_cast<size_t>(maxLen);
  };
  // Starts at the last component and moves left while whole components still fit. Example:
  // C:\dir\sub\file.txt has 19 characters; with maxLen 18 the tail moves from index 10 to 6 and
  // gives C:...\sub\file.txt, 2 + 3 + 13 = 18. With 16 it stays at 10.
  long tail = lastSlash;
  if (fits(tail)) {
    for (long i = tail - 1; i > headEnd; --i) {
      if (path[i] != u'\\') continue;
      if (!fits(i)) break;
      tail = i;
    }
  }
  // Nothing lies between head and tail to leave out, as in dir\file, where both are the same
  // backslash.
  if (tail <= headEnd) return 0;

  qsChar out[qstr::kMaxPathChars];
  size_t n = 0;
  for (long i = 0; i <= headEnd; ++i) out[n++] = path[i];
  out[n++] = u'.';
  out[n++] = u'.';
  out[n++] = u'.';
  for (size_t i = static_cast<size_t>(tail); i < len; ++i) out[n++] = path[i];
  out[n] = 0;
  StrCpy(path, out);
  return static_cast<int>(n);
}

int UpperCase(qsChar* name, uint8_t* map, size_t mapSize, int* mapLen,
              bool asciiOnly) {
  if (name == nullptr || map == nullptr) return 2;
  size_t len = StrLen(name);
  // Checked before anything is written, so a refusal leaves name and map untouched. The bound
  // allows two bits per character, the cost of a sigma.
  if (mapSize < UpperCaseMapBytes(len)) return 2;

  MapWriter w{map};
  map[0] = 0;
  // Both flags stay true for a name without letters, which therefore ends in the mixed branch with
  // code 1 and result 0.
  bool noLowerSeen = true;
  bool everyLower = true;
  for (qsChar* p = name; *p != 0; ++p) {
    qsChar ch = *p;
    if (asciiOnly && ch >= 128) continue;
    if (isLowerForMap(ch)) {
      noLowerSeen = false;
      if (ch == kSmallSigma || ch == kFinalSigma) {
        TRACE(TR_DEBUG, "UpperCase(): got sigma %0hX, 2 bits will be used\n",
              static_cast<unsigned short>(ch));
        w.put(true);
        w.put(ch == kFinalSigma);
        // Code 2 stores no letter bits and could not tell a final sigma from a small one, so a
        // final sigma rules out the short form.
        if (ch == kFinalSigma) everyLower = false;
        *p = kCapitalSigma;
      } else if (CharToLower(CharToUpper(ch)) != ch) {
        // The upper-case form would not map back to ch, so the character stays as it is and its
        // clear bit tells RestoreCase to leave it alone.
        w.put(false);
        everyLower = false;
      } else {
        *p = CharToUpper(ch);
        w.put(true);
      }
    } else if (WCharIsAlpha(ch) || CharToLower(ch) != ch) {
      w.put(false);
      everyLower = false;
    }
  }
  int length = w.length();
  int result;
  if (!noLowerSeen && everyLower) {
    length = 1;
    map[0] = 2;
    result = -1;
  } else if (noLowerSeen && !everyLower) {
    length = 1;
    map[0] = 0;
    result = 1;
  } else {
    // Puts code 1 into the two low bits and keeps the letter bits. Example: "abC1" sets bits 2 and
    // 3 and leaves bit 4 clear for C; the digit takes none, so map[0] is 12 + 1 = 13.
    map[0] = static_cast<uint8_t>((map[0] & ~3u) | 1u);
    result = 0;
  }
  if (mapLen != nullptr) *mapLen = length;
  return result;
}

void RestoreCase(qsChar* name, const uint8_t* map, size_t mapLen, uint8_t version,
                 bool asciiOnly) {
  if (name == nullptr || map == nullptr || mapLen == 0) return;
  int code = map[0] & 3;
  if (code == 2) {
    for (qsChar* p = name; *p != 0; ++p) {
      if (!asciiOnly || *p <= 127) *p = CharToLower(*p);
    }
    return;
  }
  // Code 0 means the name was already in upper case, so there is nothing to change.
  if (code != 1) return;
  MapReader r{map, mapLen};
  for (qsChar* p = name; *p != 0; ++p) {
    if (!takesBit(*p, asciiOnly)) continue;
    if (!r.get()) continue;
    if (*p == kCapitalSigma) {
      // The second bit exists only behind a set first bit. For versions up to 7 the short circuit
      // leaves it unread, so just one bit is consumed for each sigma.
      bool final = version > 7 && r.get();
      *p = final ? kFinalSigma : kSmallSigma;
    } else {
      *p = CharToLower(*p);
    }
  }
}
