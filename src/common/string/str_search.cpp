// Searches, spans and tokenizers of the string family.
#include <cstring>

#include "common/string/mb_convert.h"
#include "common/string/str_funcs.h"

using qstr::kMixedBufferSize;

namespace {

// The loop ends at the terminator of set before comparing it, so ch 0 is never found; callers must
// test for the end of their own text themselves.
bool inSet(qsChar ch, const qsChar* set) {
  for (const qsChar* p = set; *p != 0; ++p) {
    if (*p == ch) return true;
  }
  return false;
}

// Walks the characters of multibyte text the way its wide conversion sees
// them (at most qstr::kMixedTakePart code units), calling visit(unit, byte
// position) for every code unit. *end (when not null) gets the position
// where the walk stopped. False when the text does not convert.
template <typename Visit>
bool walkMb(const char* s, Visit visit, const char** end = nullptr) {
  // Counts UTF-16 code units, not characters: one above U+FFFF costs two, so a pair that starts
  // just below the limit takes the count one past it.
  size_t units = 0;
  const char* p = s;
  while (*p != 0 && units < qstr::kMixedTakePart) {
    char32_t cp;
    int n = qstr::DecodeMbChar(p, 4, &cp);
    // Units before the bad sequence have already been visited, so a caller must discard what visit
    // collected when the walk fails.
    if (n < 0) return false;
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      // Both halves are reported at the first byte of the character. Example: U+1F600 less 0x10000
      // is 0xF600, which gives 0xD83D and 0xDE00.
      visit(static_cast<qsChar>(0xD800 + (cp >> 10)), p);
      visit(static_cast<qsChar>(0xDC00 + (cp & 0x3FF)), p);
      units += 2;
    } else {
      visit(static_cast<qsChar>(cp), p);
      ++units;
    }
    p += n;
  }
  if (end != nullptr) *end = p;
  return true;
}

// The wide form of a multibyte search character: a byte below 0x80 or a
// code point of the basic plane.
bool mbSearchChar(int ch, qsChar* out) {
  // Surrogate values are refused because walkMb reports a pair as two units, and such a value
  // would match half a character.
  if (ch < 0 || ch > 0xFFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return false;
  *out = static_cast<qsChar>(ch);
  return true;
}

// First (or last) position of wch in s; false when s does not convert.
bool mbFind(const char* s, qsChar wch, bool last, const char** found) {
  *found = nullptr;
  const char* end = nullptr;
  bool ok = walkMb(
      s,
      [&](qsChar unit, const char* at) {
        // With last, each hit replaces the one before. Without it the first is kept, yet the walk
        // goes on, so text that fails to convert behind a hit still fails the search.
        if (unit == wch && (last || *found == nullptr)) *found = at;
      },
      &end);
  // The walk never visits the terminator, so a search for 0 is answered with the place where the
  // walk stopped.
  if (ok && wch == 0) *found = end;
  return ok;
}

}  // namespace

// Tries pat at each position of s. An empty pat gives null, where strstr would return s.
qsChar* StrStr(const qsChar* s, const qsChar* pat) {
  if (s == nullptr || pat == nullptr || *s == 0 || *pat == 0) return nullptr;
  for (const qsChar* p = s; *p != 0; ++p) {
    // Inside the loop pat[i] is not 0, so the terminator of s counts as a mismatch and the compare
    // cannot run past it.
    size_t i = 0;
    while (pat[i] != 0 && p[i] == pat[i]) ++i;
    if (pat[i] == 0) return const_cast<qsChar*>(p);
  }
  return nullptr;
}

// Compares bytes without decoding them, so the unit limit and the conversion failures of walkMb do
// not apply here.
char* StrStr(const char* s, const char* pat) {
  if (s == nullptr || pat == nullptr || *s == 0 || *pat == 0) return nullptr;
  return const_cast<char*>(std::strstr(s, pat));
}

qsChar* StrChr(const qsChar* s, qsChar ch) {
  if (s == nullptr) return nullptr;
  for (const qsChar* p = s;; ++p) {
    // The match is tested before the end, so ch 0 finds the terminator, even in an empty string.
    if (*p == ch) return const_cast<qsChar*>(p);
    if (*p == 0) return nullptr;
  }
}

char* StrChr(const char* s, int ch) {
  qsChar wch;
  // Unlike the wide form, an empty s gives null even when ch is 0.
  if (s == nullptr || *s == 0 || !mbSearchChar(ch, &wch)) return nullptr;
  const char* found;
  if (!mbFind(s, wch, false, &found)) return nullptr;
  return const_cast<char*>(found);
}

qsChar* StrRChr(const qsChar* s, qsChar ch, int* rc) {
  if (rc != nullptr) *rc = 0;
  if (s == nullptr) return nullptr;
  const qsChar* found = nullptr;
  for (const qsChar* p = s;; ++p) {
    if (*p == ch) found = p;
    if (*p == 0) break;
  }
  return const_cast<qsChar*>(found);
}

qsChar* StrRChr(const qsChar* s, qsChar ch) { return StrRChr(s, ch, nullptr); }

char* StrRChr(const char* s, int ch, int* rc) {
  if (rc != nullptr) *rc = 0;
  qsChar wch;
  if (s == nullptr || *s == 0 || !mbSearchChar(ch, &wch)) return nullptr;
  const char* found;
  if (!mbFind(s, wch, true, &found)) {
    // Only text that does not convert sets 207. A character that is absent, or one that
    // mbSearchChar refuses, gives null with *rc left at 0.
    if (rc != nullptr) *rc = 207;
    return nullptr;
  }
  return const_cast<char*>(found);
}

char* StrRChr(const char* s, int ch) { return StrRChr(s, ch, nullptr); }

qsChar* StrChrNoCase(const qsChar* s, qsChar ch) {
  if (s == nullptr || *s == 0 || ch == 0) return nullptr;
  qsChar lo = CharToLower(ch);
  qsChar up = CharToUpper(ch);
  for (const qsChar* p = s; *p != 0; ++p) {
    if (*p == lo || *p == up) return const_cast<qsChar*>(p);
  }
  return nullptr;
}

qsChar* StrPBrk(const qsChar* s, const qsChar* set) {
  if (s == nullptr || set == nullptr || *s == 0 || *set == 0) return nullptr;
  for (const qsChar* p = s; *p != 0; ++p) {
    if (inSet(*p, set)) return const_cast<qsChar*>(p);
  }
  return nullptr;
}

char* StrPBrk(const char* s, const char* set) {
  if (s == nullptr || set == nullptr || *s == 0 || *set == 0) return nullptr;
  qsChar wset[kMixedBufferSize];
  if (!qstr::MbToWideMixed(set, wset)) return nullptr;
  const char* found = nullptr;
  // The set was widened first so that both sides compare as UTF-16 units. The walk does not stop
  // at the first hit, so bad text after it still gives null.
  if (!walkMb(s, [&](qsChar unit, const char* at) {
        if (found == nullptr && inSet(unit, wset)) found = at;
      })) {
    return nullptr;
  }
  return const_cast<char*>(found);
}

size_t StrSpn(const qsChar* s, const qsChar* set) {
  if (s == nullptr || set == nullptr || *s == 0 || *set == 0) return 0;
  size_t n = 0;
  while (s[n] != 0 && inSet(s[n], set)) ++n;
  return n;
}

size_t StrCSpn(const qsChar* s, const qsChar* set) {
  // An empty set gives 0, not the length of s as strcspn would.
  if (s == nullptr || set == nullptr || *s == 0 || *set == 0) return 0;
  size_t n = 0;
  while (s[n] != 0 && !inSet(s[n], set)) ++n;
  return n;
}

// Keeps its position per thread and writes terminators into s. Example: "a,,b" with "," gives "a"
// and leaves next at the second comma; the next call skips that comma and gives "b"; the third
// gives null. The delimiters may change between calls.
qsChar* StrTok(qsChar* s, const qsChar* delims) {
  thread_local qsChar* next = nullptr;
  if (delims == nullptr || *delims == 0) return nullptr;
  if (s != nullptr) {
    if (*s == 0) {
      next = nullptr;
      return nullptr;
    }
    next = s;
  }
  if (next == nullptr) return nullptr;
  qsChar* p = next;
  while (*p != 0 && inSet(*p, delims)) ++p;
  if (*p == 0) {
    next = nullptr;
    return nullptr;
  }
  qsChar* token = p;
  while (*p != 0 && !inSet(*p, delims)) ++p;
  if (*p != 0) {
    *p = 0;
    next = p + 1;
  } else {
    next = nullptr;
  }
  return token;
}

namespace {

// The process-wide state of the multibyte tokenizer: the caller's text, the
// end of the part that takes part, and where the next token is sought.
struct MbTokState {
  char* end = nullptr;
  char* next = nullptr;
};
// Shared by all threads, unlike the position of the wide StrTok, so one text must be finished
// before another is started.
MbTokState gMbTok;

}  // namespace

char* StrTok(char* s, const char* delims) {
  if (delims == nullptr || *delims == 0) return nullptr;
  qsChar wdelims[kMixedBufferSize];
  if (!qstr::MbToWideMixed(delims, wdelims) || wdelims[0] == 0) return nullptr;
  if (s != nullptr) {
    // Clearing the state first means that empty or unconvertible text leaves nothing to continue:
    // later calls with a null s return null.
    gMbTok = MbTokState{};
    if (*s == 0) return nullptr;
    // The text as far as its conversion reaches (at most 8,959 units).
    size_t units = 0;
    char* p = s;
    while (*p != 0 && units < qstr::kMixedConvertMax) {
      char32_t cp;
      int n = qstr::DecodeMbChar(p, 4, &cp);
      if (n < 0) return nullptr;
      units += cp > 0xFFFF ? 2 : 1;
      p += n;
    }
    gMbTok.end = p;
    gMbTok.next = s;
  }
  char* p = gMbTok.next;
  if (p == nullptr) return nullptr;
  // Reports the byte length of the character at a position as well, and sets it to 1 when decoding
  // fails, so both scans below always move forward.
  auto isDelim = [&](const char* at, int* len) {
    char32_t cp;
    *len = qstr::DecodeMbChar(at, static_cast<size_t>(gMbTok.end - at), &cp);
    if (*len <= 0) {
      *len = 1;
      return false;
    }
    return cp <= 0xFFFF && inSet(static_cast<qsChar>(cp), wdelims);
  };
  int len = 0;
  while (p < gMbTok.end && isDelim(p, &len)) p += len;
  if (p >= gMbTok.end) {
    gMbTok.next = nullptr;
    return nullptr;
  }
  char* token = p;
  while (p < gMbTok.end && !isDelim(p, &len)) p += len;
  // Only the first byte of the delimiter is overwritten, but the next search starts behind all its
  // len bytes, so no trailing byte of it leaks into the next token.
  if (p < gMbTok.end) {
    *p = 0;
    gMbTok.next = p + len;
  } else {
    *gMbTok.end = 0;
    gMbTok.next = nullptr;
  }
  return token;
}
