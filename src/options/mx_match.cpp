// The include-exclude pattern matcher.
//
// mxMatch walks the compiled words against the name and backtracks over a
// stack of variable items (STAR, DIRS, DRIVE), each placed by matchto with
// first-character searches. Backtracking alone goes exponential on patterns
// such as *a*a*a*a*b against long names, so the walk remembers which
// (item, resume position) pairs have already failed whole:
//  - the rest of the pattern after item j, walked from position p, succeeds
//    or fails the same way whatever came before, so a failed pair is never
//    walked twice;
//  - an instance of a STAR or DIRS item that meets a failed pair can be
//    dropped whole: the resume positions an instance may still reach lie in
//    the same name component (for DIRS: the rest of the name) as those of
//    the earlier instance that produced the failed pair, which has tried
//    them all.
// Both prune only walks that cannot succeed, so every result is unchanged,
// and the work stays linear in the name's length per item.
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/string/char_funcs.h"
#include "common/string/mb_convert.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "options/mx_pattern.h"

namespace {

inline qsChar Fold(qsChar c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<qsChar>(c - 32) : c;
  return CharToUpper(c);
}

inline bool SameChar(qsChar a, qsChar b, bool exact) {
  if (a == b) return true;
  if (exact) return false;
  if ((a | b) < 0x80)  // ASCII: equal but for the case bit, and a letter
    return (a ^ b) == 0x20 && static_cast<unsigned>((a | 0x20) - 'a') < 26u;
  return Fold(a) == Fold(b);
}

// Length of a wide name. It reads aligned 16-byte blocks, from the one
// that holds the first character on, which never cross a page and so
// never fault beyond the terminator; they may cover bytes before the
// string's start and past its end inside the first and last block (those
// before the start are masked off), which is why the address and thread
// sanitizers are kept out of this function (another block's bytes may be
// freed or written meanwhile).
#if defined(__x86_64__)
// The same in aligned 32-byte blocks, where the processor has them (most
// names take two or three blocks instead of four or five).
__attribute__((always_inline, no_sanitize_address, no_sanitize_thread, target("avx2"))) inline size_t
WideLenWideInline(const qsChar* s) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(s);
  const uintptr_t first = at & ~uintptr_t{31};
  const __m256i zero = _mm256_setzero_si256();
  const __m256i* p = reinterpret_cast<const __m256i*>(first);
  unsigned mask =
      static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_load_si256(p), zero)));
  mask &= 0xFFFFFFFFu << (at - first);
  while (mask == 0) {
    ++p;
    mask = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_load_si256(p), zero)));
  }
  const uintptr_t end = reinterpret_cast<uintptr_t>(p) + static_cast<unsigned>(__builtin_ctz(mask));
  return static_cast<size_t>(end - at) / 2;
}

__attribute__((no_sanitize_address, no_sanitize_thread, target("avx2")))
size_t WideLenWide(const qsChar* s) {
  return WideLenWideInline(s);
}

// The 32-byte block scanners use AVX2 and the bit instructions that come
// with it on every processor known (BMI1, BMI2, LZCNT, POPCNT); a processor,
// or a virtual machine, that offers AVX2 without them gets the 16-byte forms.
// LZCNT is asked of the processor directly (CPUID 0x80000001, ECX bit 5):
// not every compiler's __builtin_cpu_supports knows a name for it.
bool HaveLzcnt() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 5)) != 0;
}

bool HaveWideBlocks() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt") && HaveLzcnt();
}

const bool kHaveWideBlocks = HaveWideBlocks();
#endif

#if defined(__SSE2__)
__attribute__((no_sanitize_address, no_sanitize_thread)) size_t WideLen(const qsChar* s) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(s);
  if ((at & 1) != 0) {  // not on a character boundary of the blocks: one at a time
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
  }
#if defined(__x86_64__)
  if (kHaveWideBlocks) return WideLenWide(s);
#endif
  const uintptr_t first = at & ~uintptr_t{15};
  const __m128i zero = _mm_setzero_si128();
  const __m128i* p = reinterpret_cast<const __m128i*>(first);
  unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(p), zero)));
  mask &= 0xFFFFu << (at - first);
  while (mask == 0) {
    ++p;
    mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(p), zero)));
  }
  const uintptr_t end = reinterpret_cast<uintptr_t>(p) + static_cast<unsigned>(__builtin_ctz(mask));
  return static_cast<size_t>(end - at) / 2;
}
#else
size_t WideLen(const qsChar* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}
#endif



// A decoded MX_OP_CLASS; `words` is the word count of the whole item.
struct ClassView {
  uint16_t count;
  uint32_t rangeBits;
  const uint16_t* members;
  size_t words;
};

// The filler word that pads a class's count to a 4-byte offset. A count
// never takes its value: a compiled pattern holds far fewer words.
constexpr uint16_t kClassFiller = 0x6F6F;

// Reads the class whose opcode is compiled[w]. The filler is recognised by
// its value, not by the parity of w: matchto gets a pointer to the opcode,
// not its offset from the start of the compiled array.
ClassView ReadClass(const uint16_t* compiled, size_t w) {
  size_t at = w + 1;
  if (compiled[at] == kClassFiller) ++at;  // at most one word pads to 4 bytes
  ClassView v;
  v.count = compiled[at];
  std::memcpy(&v.rangeBits, &compiled[at + 1], sizeof v.rangeBits);
  v.members = &compiled[at + 3];
  v.words = at + 3 + v.count - w;
  return v;
}

bool ClassHas(const ClassView& v, qsChar c, bool exact) {
  for (uint16_t k = 0; k < v.count; ++k) {
    const qsChar m = v.members[k];
    if (SameChar(c, m, exact)) return true;
    if (k > 0 && (v.rangeBits & (0x80000000u >> (k % 32))) != 0) {
      const qsChar lo = v.members[k - 1];
      if (lo < c && c < m) return true;
      if (!exact) {
        const qsChar fc = Fold(c);
        if (Fold(lo) < fc && fc < Fold(m)) return true;
      }
    }
  }
  return false;
}

// Failed (item, resume position) pairs, one bit each.
class FailMemo {
 public:
  FailMemo(const qsChar* name, int items, bool enabled)
      : name_(name), items_(enabled ? items : 0) {}
  ~FailMemo() {
    if (bits_ != nullptr && bits_ != inline_) MEM_FREE(bits_);
  }
  FailMemo(const FailMemo&) = delete;
  FailMemo& operator=(const FailMemo&) = delete;

  bool Failed(int item, int pos) const {
    if (bits_ == nullptr) return false;
    const size_t b = Index(item, pos);
    return (bits_[b / 8] >> (b % 8)) & 1;
  }
  // Names that backtrack a little are done before the memo pays for its
  // set-up, so it starts recording after kWarmUp backtracks. Failures it has
  // not recorded only prune less.
  void MarkFailed(int item, int pos) {
    if (items_ < 2) return;  // one item cannot repeat a walk
    if (bits_ == nullptr && ++backtracks_ < kWarmUp) return;
    if (!Ready()) return;
    const size_t b = Index(item, pos);
    bits_[b / 8] = static_cast<uint8_t>(bits_[b / 8] | (1u << (b % 8)));
  }

 private:
  size_t Index(int item, int pos) const {
    return static_cast<size_t>(item) * positions_ + static_cast<size_t>(pos);
  }
  // Set up on the first backtrack only: most calls never backtrack.
  bool Ready() {
    if (bits_ != nullptr) return true;
    if (unavailable_) return false;
    positions_ = WideLen(name_) + 1;
    const size_t bytes = (static_cast<size_t>(items_) * positions_ + 7) / 8;
    if (bytes <= sizeof inline_) {
      bits_ = inline_;
    } else {
      bits_ = static_cast<uint8_t*>(MEM_ALLOC(bytes));
      if (bits_ == nullptr) {
        unavailable_ = true;  // match without pruning: same results, more work
        return false;
      }
    }
    std::memset(bits_, 0, bytes);
    return true;
  }

  static constexpr int kWarmUp = 64;

  const qsChar* name_;
  int items_;
  int backtracks_ = 0;
  size_t positions_ = 0;
  uint8_t* bits_ = nullptr;
  bool unavailable_ = false;
  uint8_t inline_[512];
};

// One variable item on the backtracking stack, with the last search made
// for it: a search from any position in [from, found] ends at found again,
// so an item that is placed again and again does not scan the name again.
// Slot j always holds the j-th variable item of the pattern, so the cache
// outlives the item's instances.
struct StackEntry {
  int start;        // name position where the item starts
  int opWord;       // word index of the item's opcode
  uint16_t opcode;
  int span;         // characters it currently takes
  int from;         // the cached search: started at from ...
  int found;        // ... and ended at found (-1: none cached)
  bool hit;         // ... on a hit (true) or a stop (false)
};

// SameChar(c, ch, exact) for one fixed ch, cheap on ASCII names: the two
// ASCII spellings of ch are worked out once; only a name character beyond
// ASCII is folded (some fold onto ASCII letters).
class CharMatcher {
 public:
  CharMatcher(qsChar ch, bool exact) : ch_(ch), exact_(exact) {
    alt_ = ch;
    if (!exact && ch < 0x80) {
      const unsigned lower = static_cast<unsigned>(ch | 0x20);
      if (lower >= 'a' && lower <= 'z') alt_ = static_cast<qsChar>(ch ^ 0x20);
    }
    folded_ = exact ? ch : Fold(ch);
  }
  bool operator()(qsChar c) const {
    if (c == ch_ || c == alt_) return true;
    return !exact_ && c >= 0x80 && Fold(c) == folded_;
  }

 private:
  qsChar ch_;
  qsChar alt_;
  qsChar folded_;
  bool exact_;
};

// Places a variable item as matchto does, with the item's search cache.
class Placer {
 public:
  Placer(const qsChar* name, const mxMatchChars& mc, int caseFlag, bool cache)
      : name_(name), mc_(mc), caseFlag_(caseFlag), exact_(caseFlag == 1), cache_(cache) {}

  int Place(StackEntry& e, const uint16_t* next, int skipped) const {
    if (!cache_) return matchto(caseFlag_, mc_, skipped, name_ + e.start, next, e.opcode);
    const int s = e.start + skipped;
    if (e.opcode == MX_OP_STAR) {
      switch (*next) {
        case MX_OP_END:  // up to the end, unless a separator comes first
          return Search(e, s, [&](qsChar c) { return c == 0; },
                        [&](qsChar c) { return c == mc_.dirSep; });
        case MX_OP_LITERAL: {
          const CharMatcher m(next[2], exact_);
          return Search(e, s, m, [&](qsChar c) { return c == mc_.dirSep || c == 0; });
        }
        case MX_OP_CLASS: {
          const ClassView v = ReadClass(next, 0);
          return Search(e, s, [&](qsChar c) { return c != 0 && ClassHas(v, c, true); },
                        [&](qsChar c) { return c == mc_.dirSep || c == 0; });
        }
        default:
          break;
      }
    } else if (e.opcode == MX_OP_DIRS && *next == MX_OP_LITERAL) {
      const CharMatcher m(next[2], exact_);
      return Search(e, s, m, [&](qsChar c) { return c == 0; });
    }
    return matchto(caseFlag_, mc_, skipped, name_ + e.start, next, e.opcode);
  }

 private:
  // The first position q >= s where hit or stop holds (hit checked first);
  // the span up to q on a hit, -1 on a stop.
  template <typename Hit, typename Stop>
  int Search(StackEntry& e, int s, Hit hit, Stop stop) const {
    if (e.found < 0 || s < e.from || s > e.found) {
      int q = s;
      for (;; ++q) {
        const qsChar c = name_[q];
        if (hit(c)) {
          e.hit = true;
          break;
        }
        if (stop(c)) {
          e.hit = false;
          break;
        }
      }
      e.from = s;
      e.found = q;
    }
    return e.hit ? e.found - e.start : -1;
  }

  const qsChar* name_;
  const mxMatchChars& mc_;
  const int caseFlag_;
  const bool exact_;
  const bool cache_;
};

// A pattern that ends in a literal matches only names that end in it: most
// names fail on that before any variable item is placed. TailLiteral
// answers the word index of that literal (0: the pattern does not end in
// one), looking from w, the opcode after the part already compared.
size_t TailLiteral(const uint16_t* compiled, size_t w) {
  size_t tail = 0;
  for (;;) {
    const uint16_t op = compiled[w];
    if (op == MX_OP_END) return tail;
    if (op == MX_OP_LITERAL) {
      tail = w;
      w += 2 + compiled[w + 1];
      continue;
    }
    tail = 0;
    if (op == MX_OP_CLASS) {
      w += ReadClass(compiled, w).words;
    } else if (op == MX_OP_ONE || op == MX_OP_STAR || op == MX_OP_DIRS || op == MX_OP_DRIVE) {
      ++w;
    } else {
      return 0;  // not a compiled pattern: the walk says no
    }
  }
}

// The length pre-check against word 0 and the tail literal against the
// name's end; pos is the name position the compared part reached.
bool TailMatches(const uint16_t* compiled, size_t tail, const qsChar* name, int pos,
                 bool exact) {
  const int len = pos + static_cast<int>(WideLen(name + pos));
  if (len < compiled[0]) return false;
  const int n = compiled[tail + 1];
  if (len < n) return false;  // (a DIRS before it may reach back into the part compared)
  const uint16_t* lit = &compiled[tail + 2];
  for (int k = 0; k < n; ++k)
    if (!SameChar(name[len - n + k], lit[k], exact)) return false;
  return true;
}

// The walk over the opcodes from word w and name position pos, with the
// backtracking stack. Kept out of line: most names never get here.
__attribute__((noinline)) int Walk(const uint16_t* compiled, const qsChar* name,
                                   const mxMatchChars& mc, int caseFlag, bool prune, size_t w,
                                   int pos) {
  const bool exact = caseFlag == 1;
  if (TR_INCLEXCL_DETAIL) {
    qsChar text[1024];
    if (mxPatternToText(compiled, text, sizeof text) != 0) text[0] = 0;
    const int len = static_cast<int>(WideLen(name));
    TRACEW(TR_INCLEXCL_DETAIL, u"Matching '%ls' against '%.*ls', length %d\n", text, len, name, len);
  }
  const int items = compiled[1];
  StackEntry inlineStack[16];
  StackEntry* stack = inlineStack;
  if (items > 16) {
    stack = static_cast<StackEntry*>(MEM_ALLOC(sizeof(StackEntry) * items));
    if (stack == nullptr) return 0;  // cannot walk the variable items: no match
  }
  for (int k = 0; k < items; ++k) stack[k].found = -1;
  FailMemo memo(name, items, prune);
  const Placer placer(name, mc, caseFlag, prune);
  int depth = 0;
  int result = 0;

  for (;;) {
    bool ok = true;
    const uint16_t op = compiled[w];
    switch (op) {
      case MX_OP_LITERAL: {
        const int n = compiled[w + 1];
        const uint16_t* lit = &compiled[w + 2];
        for (int k = 0; k < n; ++k) {
          if (!SameChar(name[pos + k], lit[k], exact)) {  // stops at the terminator
            ok = false;
            break;
          }
        }
        if (ok) {
          pos += n;
          w += 2 + n;
        }
        break;
      }
      case MX_OP_ONE:
        if (name[pos] == 0 || name[pos] == mc.dirSep) {
          ok = false;
        } else {
          ++pos;
          ++w;
        }
        break;
      case MX_OP_CLASS: {
        const ClassView v = ReadClass(compiled, w);
        if (name[pos] == 0 || !ClassHas(v, name[pos], exact)) {
          ok = false;
        } else {
          ++pos;
          w += v.words;
        }
        break;
      }
      case MX_OP_STAR:
      case MX_OP_DIRS:
      case MX_OP_DRIVE: {
        if (depth >= items) goto done;  // more items than the header counts: corrupt
        const int start = (op == MX_OP_DIRS && pos > 0) ? pos - 1 : pos;
        StackEntry& e = stack[depth];  // its search cache stays: same item, same search
        e.start = start;
        e.opWord = static_cast<int>(w);
        e.opcode = op;
        e.span = 0;
        const int span = placer.Place(e, &compiled[w + 1], 0);
        if (span < 0 || (op != MX_OP_DRIVE && memo.Failed(depth, start + span))) {
          ok = false;
          break;
        }
        e.span = span;
        ++depth;
        if (op == MX_OP_DRIVE && memo.Failed(depth - 1, start + span)) {
          ok = false;
          break;
        }
        pos = start + span;
        ++w;
        break;
      }
      case MX_OP_END:
        if (name[pos] == 0) {
          TRACE(TR_INCLEXCL_DETAIL, "Matched %d bytes\n", pos);
          result = 1;
          goto done;
        }
        ok = false;
        break;
      default:  // not a compiled pattern
        TRACE(TR_INCLEXCL_DETAIL, "mxCompile: We cannot be here -- flagbyte = %.2X\n", op);
        goto done;
    }
    if (ok) continue;

    // Backtrack: give the most recent item one more character.
    bool resumed = false;
    while (depth > 0 && !resumed) {
      StackEntry& e = stack[depth - 1];
      const int end = e.start + e.span;
      memo.MarkFailed(depth - 1, end);
      if (name[end] == 0 || (e.opcode == MX_OP_STAR && name[end] == mc.dirSep)) {
        --depth;
        continue;
      }
      const int span = placer.Place(e, &compiled[e.opWord + 1], e.span + 1);
      if (span <= 0) {
        --depth;
        continue;
      }
      e.span = span;
      if (memo.Failed(depth - 1, e.start + span)) {
        if (e.opcode != MX_OP_DRIVE) --depth;  // its later positions were tried too
        continue;
      }
      pos = e.start + span;
      w = static_cast<size_t>(e.opWord) + 1;
      resumed = true;
    }
    if (!resumed) {
      TRACE(TR_INCLEXCL_DETAIL, "No match, clcount = %d\n", items);
      break;
    }
  }
done:
  if (stack != inlineStack) MEM_FREE(stack);
  return result;
}

// The checks that turn most names away cheaply, then the walk. Most
// patterns begin with a literal that most names fail on: it is compared
// first, then the length is pre-checked against word 0 (or, for a pattern
// ending in a literal, the name's end against that literal).
inline int Match(const uint16_t* compiled, const qsChar* name, const mxMatchChars& mc,
                 int caseFlag, bool prune) {
  if (compiled == nullptr || name == nullptr) return 0;
  const bool exact = caseFlag == 1;
  size_t w = 2;
  int pos = 0;
  if (compiled[w] == MX_OP_LITERAL) {
    const int n = compiled[w + 1];
    const uint16_t* lit = &compiled[w + 2];
    for (; pos < n; ++pos)
      if (!SameChar(name[pos], lit[pos], exact)) return 0;  // a terminator never matches
    w += 2 + n;
  }
  const size_t tail = prune ? TailLiteral(compiled, w) : 0;
  if (tail != 0) {
    if (!TailMatches(compiled, tail, name, pos, exact)) return 0;
  } else {
    for (int k = pos; k < compiled[0]; ++k)
      if (name[k] == 0) return 0;
  }
  return Walk(compiled, name, mc, caseFlag, prune, w, pos);
}

// What a prepared pattern has left to check once its leading literal, the
// least length and its trailing literal have passed.
enum PreparedShape : uint8_t {
  kShapeNothing = 0,   // not a compiled pattern, or never prepared: no name matches
  kShapeWalk = 1,      // the walk from the word after the leading literal
  kShapeLiteral = 2,   // nothing: the pattern is the literal (the name ends there)
  kShapeStar = 3,      // a string wildcard to the end: no separator after the literal
  kShapeStarTail = 4,  // wildcard, then the trailing literal: no separator between them
  kShapeLastPart = 5,  // the separators, then the last component alone (mxPrepared::part*)
};

// The three forms of n literal characters that mxPrepared keeps.
void KeepLiteral(const uint16_t* lit, int n, uint16_t* asWritten, uint16_t* fold,
                 uint16_t* caseBit) {
  for (int k = 0; k < n; ++k) {
    const uint16_t c = lit[k];
    const bool letter = c < 0x80 && static_cast<unsigned>((c | 0x20) - 'a') < 26u;
    asWritten[k] = c;
    fold[k] = letter ? static_cast<uint16_t>(c | 0x20) : c;
    caseBit[k] = letter ? 0x20 : 0;
  }
}

// SameChar(s[k], lit[k], exact) for every k < n; stops at the first
// difference, so a terminator in s ends it.
inline bool LiteralAt(const qsChar* s, const uint16_t* lit, int n, bool exact) {
  for (int k = 0; k < n; ++k)
    if (!SameChar(s[k], lit[k], exact)) return false;
  return true;
}

#if defined(__SSE2__)
// The lanes, two mask bits each, where the 8 characters at s differ from
// the kept literal characters (fold and caseBit, or as written when exact).
inline unsigned Differ8(__m128i name, const uint16_t* asWritten, const uint16_t* fold,
                        const uint16_t* caseBit, bool exact) {
  __m128i eq;
  if (exact) {
    eq = _mm_cmpeq_epi16(name, _mm_loadu_si128(reinterpret_cast<const __m128i*>(asWritten)));
  } else {
    const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(caseBit));
    eq = _mm_cmpeq_epi16(_mm_or_si128(name, bits),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(fold)));
  }
  return ~static_cast<unsigned>(_mm_movemask_epi8(eq)) & 0xFFFFu;
}

__attribute__((no_sanitize_address, no_sanitize_thread))
inline unsigned Differ8(const qsChar* s, const uint16_t* asWritten, const uint16_t* fold,
                        const uint16_t* caseBit, bool exact) {
  return Differ8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), asWritten, fold, caseBit,
                 exact);
}

// Whether 16 bytes from p stay inside p's page (so reading them cannot
// fault, whatever lies past the string's end).
inline bool InPage(const qsChar* p) {
  return (reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 16;
}
#endif

// The leading literal against the name's first characters, 8 at a time
// where the page allows: a block that reads past the terminator differs at
// the terminator, and no later lane counts. A difference between ASCII
// characters decides; one with a character beyond ASCII (which may fold
// onto an ASCII letter) is compared in full from there. Reads up to 15
// bytes past the terminator inside its page, which is why the address and
// thread sanitizers are kept out.
__attribute__((no_sanitize_address, no_sanitize_thread, noinline))
bool HeadMatchesFrom(const mxPrepared& p, const qsChar* name, bool exact, int k) {
  const int n = p.headLen;
  const uint16_t* lit = &p.compiled[4];
#if defined(__SSE2__)
  const int kept = n < mxPrepared::kHeadKept ? n : mxPrepared::kHeadKept;
  for (; k < kept && InPage(name + k); k += 8) {
    unsigned diff = Differ8(name + k, p.headLit + k, p.headFold + k, p.headCaseBit + k, exact);
    if (kept - k < 8) diff &= (1u << (2 * (kept - k))) - 1;
    if (diff == 0) continue;
    const int at = k + __builtin_ctz(diff) / 2;
    if (exact || (name[at] | lit[at]) < 0x80) return false;
    k = at;
    break;
  }
#endif
  return LiteralAt(name + k, lit + k, n - k, exact);
}

// The trailing literal against the name's last characters; len is the
// name's length, at least the literal's.
inline bool TailMatchesAt(const mxPrepared& p, const qsChar* name, int len, bool exact) {
  const int n = p.tailLen;
  const uint16_t* lit = &p.compiled[p.tail + 2];
#if defined(__SSE2__)
  if (n <= 8 && len >= 8) {
    const unsigned diff =
        Differ8(name + len - 8, p.tailLit, p.tailFold, p.tailCaseBit, exact) & p.tailLanes;
    if (diff == 0) return true;
    const int at = __builtin_ctz(diff) / 2 - (8 - n);
    if (exact || (name[len - n + at] | lit[at]) < 0x80) return false;
    return LiteralAt(name + len - n + at, lit + at, n - at, exact);
  }
#endif
  return LiteralAt(name + len - n, lit, n, exact);
}

// Set bits of a 16-bit mask (no population-count instruction assumed).
inline int CountBits(unsigned m) {
  m = m - ((m >> 1) & 0x5555u);
  m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
  m = (m + (m >> 4)) & 0x0F0Fu;
  return static_cast<int>((m + (m >> 8)) & 0x1Fu);
}

// Length of a wide name, as WideLen, and in *seps the number of sep
// characters it holds. Reads as WideLen does.
#if defined(__SSE2__)
__attribute__((no_sanitize_address, no_sanitize_thread))
size_t WideLenCounting(const qsChar* s, qsChar sep, int* seps) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(s);
  if ((at & 1) != 0) {
    size_t n = 0;
    int count = 0;
    for (; s[n] != 0; ++n) count += s[n] == sep;
    *seps = count;
    return n;
  }
  const uintptr_t first = at & ~uintptr_t{15};
  const __m128i zero = _mm_setzero_si128();
  const __m128i want = _mm_set1_epi16(static_cast<short>(sep));
  const __m128i* p = reinterpret_cast<const __m128i*>(first);
  const unsigned from = 0xFFFFu << (at - first);
  __m128i block = _mm_load_si128(p);
  unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(block, zero))) & from;
  unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(block, want))) & from;
  // Whole blocks count in a vector (a hit lane is -1), the first and the
  // last through their masks.
  __m128i counts = _mm_setzero_si128();
  int count = 0;
  if (ends == 0) {
    count = CountBits(hits);
    for (;;) {
      block = _mm_load_si128(++p);
      ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(block, zero)));
      if (ends != 0) break;
      counts = _mm_sub_epi16(counts, _mm_cmpeq_epi16(block, want));
    }
    hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(block, want)));
    counts = _mm_madd_epi16(counts, _mm_set1_epi16(1));
    counts = _mm_add_epi32(counts, _mm_shuffle_epi32(counts, 0x4E));
    counts = _mm_add_epi32(counts, _mm_shuffle_epi32(counts, 0xB1));
    count += 2 * _mm_cvtsi128_si32(counts);
  }
  const unsigned end = static_cast<unsigned>(__builtin_ctz(ends));
  count += CountBits(hits & ((1u << end) - 1));
  *seps = count / 2;
  return (reinterpret_cast<uintptr_t>(p) + end - at) / 2;
}
#else
size_t WideLenCounting(const qsChar* s, qsChar sep, int* seps) {
  size_t n = 0;
  int count = 0;
  for (; s[n] != 0; ++n) count += s[n] == sep;
  *seps = count;
  return n;
}
#endif

// How many of the n characters from s are c.
int CountChars(const qsChar* s, int n, qsChar c) {
  int count = 0;
  int k = 0;
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi16(static_cast<short>(c));
  for (; k + 8 <= n; k += 8) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
    count += CountBits(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(block, want))));
  }
  count /= 2;
#endif
  for (; k < n; ++k) count += s[k] == c;
  return count;
}

// Sets up kShapeLastPart (see mxPrepared) where the pattern has that form:
// w is the word after the leading literal, which must end in the
// separator; the separators must be fixed (restSeps). With them fixed, the
// n-th separator after the leading literal can only match the name's n-th
// one (no other pattern item takes a separator, and no other character
// folds onto it), so every component matches on its own, and a single
// string wildcard matches any component.
void PrepareLastPart(const uint16_t* compiled, size_t w, mxPrepared* out) {
  const qsChar sep = out->dirSep;
  if (sep == 0 || out->headLen == 0 || compiled[4 + out->headLen - 1] != sep) return;
  // The last component's items: a character, kOne or kStar.
  constexpr uint32_t kOne = 0x10000, kStar = 0x20000;
  uint32_t part[17];
  int n = 0;  // items since the last separator
  for (;; ++w) {
    const uint16_t op = compiled[w];
    uint32_t item;
    if (op == MX_OP_END) break;
    if (op == MX_OP_LITERAL) {
      for (uint16_t k = 0; k < compiled[w + 1]; ++k) {
        const uint16_t c = compiled[w + 2 + k];
        if (c == sep) {
          // The component just closed must be a single string wildcard.
          if (n != 1 || part[0] != kStar) return;
          n = 0;
          continue;
        }
        if (n == 17) return;
        part[n++] = c;
      }
      w += 1 + compiled[w + 1];
      continue;
    }
    if (op == MX_OP_ONE) {
      item = kOne;
    } else if (op == MX_OP_STAR) {
      item = kStar;
    } else {
      return;  // classes, "..." and drives do not fix the separators anyway
    }
    if (n == 17) return;
    part[n++] = item;
  }
  int star = -1;
  for (int k = 0; k < n; ++k) {
    if (part[k] != kStar) continue;
    if (star >= 0) return;  // two wildcards in one component need the walk
    star = k;
  }
  // Without a wildcard the component's length is fixed: its last 8 items
  // go to the tail, which a caller that knows the name's length compares
  // before anything else.
  const int after = star >= 0 ? n - star - 1 : (n < 8 ? n : 8);
  const int before = star >= 0 ? star : n - after;
  if (before > 8 || after > 8) return;
  auto keep = [&](const uint32_t* items, int count, uint16_t* lit, uint16_t* fold, uint16_t* caseBit,
                  uint16_t* wide, int lane0) {
    unsigned lanes = 0;
    for (int k = 0; k < count; ++k) {
      if (items[k] == kOne) continue;
      const uint16_t c = static_cast<uint16_t>(items[k]);
      KeepLiteral(&c, 1, &lit[lane0 + k], &fold[lane0 + k], &caseBit[lane0 + k]);
      lanes |= 3u << (2 * (lane0 + k));
      if (c >= 0x80) *wide = static_cast<uint16_t>(*wide | 3u << (2 * (lane0 + k)));
    }
    return static_cast<uint16_t>(lanes);
  };
  out->partHeadLanes =
      keep(part, before, out->partHeadLit, out->partHeadFold, out->partHeadCaseBit,
           &out->partHeadWide, 0);
  out->partTailLanes = keep(part + n - after, after, out->partTailLit, out->partTailFold,
                            out->partTailCaseBit, &out->partTailWide, 8 - after);
  out->partHeadLen = static_cast<uint8_t>(before);
  out->partTailLen = static_cast<uint8_t>(after);
  out->partMin = static_cast<uint16_t>(before + after);
  out->partStar = star >= 0;
  out->shape = kShapeLastPart;
}

}  // namespace

int mxPrepare(const uint16_t* compiled, const mxMatchChars& mc, mxPrepared* out) {
  if (out == nullptr) return RC_INVALID_PARM;
  *out = mxPrepared{};
  out->shape = kShapeNothing;
  out->walkFrom = 2;
  out->restSeps = -1;
  if (compiled == nullptr) return RC_INVALID_PARM;
  // Check the opcodes up to the end, as the walk would meet them, and count
  // the separators of the literals. Where only literals, ONE and STAR
  // items make up the pattern, a matching name holds exactly those: ONE
  // and STAR never take a separator, and a literal character matches a
  // separator only when it is one (no other character folds onto it).
  int seps = 0;
  int headSeps = 0;
  bool fixedSeps = mc.dirSep != 0;
  for (size_t w = 2;;) {
    const uint16_t op = compiled[w];
    if (op == MX_OP_END) break;
    if (op == MX_OP_LITERAL) {
      const int n = compiled[w + 1];
      for (int k = 0; k < n; ++k) seps += compiled[w + 2 + k] == mc.dirSep;
      if (w == 2) headSeps = seps;
      w += 2 + n;
    } else if (op == MX_OP_CLASS) {
      fixedSeps = false;  // a class may hold the separator, or a range over it
      w += ReadClass(compiled, w).words;
    } else if (op == MX_OP_ONE || op == MX_OP_STAR) {
      ++w;
    } else if (op == MX_OP_DIRS || op == MX_OP_DRIVE) {
      fixedSeps = false;
      ++w;
    } else {
      return RC_INVALID_PARM;
    }
  }
  out->dirSep = mc.dirSep;
  if (fixedSeps) out->restSeps = static_cast<int16_t>(seps - headSeps);
  out->compiled = compiled;
  out->minLength = compiled[0];
  size_t w = 2;
  if (compiled[w] == MX_OP_LITERAL) {
    out->headLen = compiled[w + 1];
    out->headLanes = out->headLen >= 8 ? 0xFFFFu : (1u << (2 * out->headLen)) - 1;
    const int kept = out->headLen < mxPrepared::kHeadKept ? out->headLen : mxPrepared::kHeadKept;
    KeepLiteral(&compiled[w + 2], kept, out->headLit, out->headFold, out->headCaseBit);
    for (int k = 0; k < 8 && k < kept; ++k)
      if (out->headLit[k] >= 0x80) out->headWide |= static_cast<uint16_t>(3u << (2 * k));
    w += 2 + out->headLen;
  }
  out->walkFrom = static_cast<uint16_t>(w);
  out->tail = static_cast<uint16_t>(TailLiteral(compiled, w));
  if (out->tail != 0) {
    out->tailLen = compiled[out->tail + 1];
    const int kept = out->tailLen < 8 ? out->tailLen : 8;
    out->tailLanes = static_cast<uint16_t>(~((1u << (2 * (8 - kept))) - 1));
    KeepLiteral(&compiled[out->tail + 2 + out->tailLen - kept], kept, out->tailLit + 8 - kept,
                out->tailFold + 8 - kept, out->tailCaseBit + 8 - kept);
  }
  const bool oneItem = compiled[1] >= 1;  // a header that counts the star
  if (compiled[w] == MX_OP_END) {
    out->shape = kShapeLiteral;
  } else if (compiled[w] == MX_OP_STAR && compiled[w + 1] == MX_OP_END && oneItem) {
    out->shape = kShapeStar;
  } else if (compiled[w] == MX_OP_STAR && out->tail == w + 1 && oneItem) {
    out->shape = kShapeStarTail;
  } else {
    out->shape = kShapeWalk;
  }
  // "c:\dir\*" and "c:\dir\*.ext" too: their names are then measured
  // and counted without a branch on the name.
  if (out->shape != kShapeLiteral && out->restSeps >= 0) PrepareLastPart(compiled, w, out);
  return RC_OK;
}

namespace {

// What is left once the length (len) is known and, for a pattern ending
// in a literal, that literal has passed: the separators (seps, when
// counted already; -1 when not), then what the shape leaves. Six
// arguments, so that the callers can jump to it.
__attribute__((noinline)) int PreparedChecked(const mxPrepared& p, const qsChar* name,
                                              const mxMatchChars& mc, int caseFlag, int len,
                                              int seps) {
  const int head = p.headLen;
  // Traced, a name refused by its separators takes the walk, as it would
  // through the compiled words.
  const bool countSeps = p.restSeps >= 0 && mc.dirSep == p.dirSep && !TR_INCLEXCL_DETAIL;
  if (countSeps) {
    if (seps < 0) seps = CountChars(name + head, len - head, p.dirSep);
    if (seps != p.restSeps) return 0;
    // With the separators counted, a star's run holds none when the name
    // has no more than the literals after it. Traced, every name takes the
    // walk.
    switch (p.shape) {
      case kShapeLiteral:
        return len == head ? 1 : 0;
      case kShapeStar:
        return 1;
      case kShapeStarTail:
        return len - p.tailLen >= head ? 1 : 0;
      default:
        break;
    }
  }
  return Walk(p.compiled, name, mc, caseFlag, true, p.walkFrom, head);
}

// The length of the name from its character `from` on, as WideLen.
inline size_t RestLength(const qsChar* name, int from) {
#if defined(__x86_64__)
  if (kHaveWideBlocks && (reinterpret_cast<uintptr_t>(name) & 1) == 0) return WideLenWide(name + from);
#endif
  return WideLen(name + from);
}

// A pattern that ends in a literal: the length and that literal turn most
// names away, the separators are counted only in those they let through.
__attribute__((noinline)) int PreparedTail(const mxPrepared& p, const qsChar* name,
                                           const mxMatchChars& mc, int caseFlag) {
  const int len = p.headLen + static_cast<int>(RestLength(name, p.headLen));
  if (len < p.minLength || len < p.tailLen || !TailMatchesAt(p, name, len, caseFlag == 1)) return 0;
  return PreparedChecked(p, name, mc, caseFlag, len, -1);
}

#if defined(__SSE2__)
// The trailing literal from its character `at` on (the ones before agree
// with the name's), then the rest.
__attribute__((noinline)) int PreparedTailFrom(const mxPrepared& p, const qsChar* name,
                                               const mxMatchChars& mc, int caseFlag, int len,
                                               int at) {
  const int n = p.tailLen;
  if (!LiteralAt(name + len - n + at, &p.compiled[p.tail + 2 + at], n - at, caseFlag == 1)) return 0;
  return PreparedChecked(p, name, mc, caseFlag, len, -1);
}

// The trailing literal against the end of a name of len characters (at
// least the least length), as TailMatchesAt compares it, then the rest,
// with every way on a jump: nothing here calls out. Reads only the
// name's own characters.
__attribute__((always_inline)) inline int TailKnown(const mxPrepared& p, const qsChar* name,
                                                   const mxMatchChars& mc, int caseFlag, int len) {
  const int n = p.tailLen;
  if (len < n) return 0;
  if (n > 8 || len < 8) return PreparedTailFrom(p, name, mc, caseFlag, len, 0);
  const bool exact = caseFlag == 1;
  const unsigned diff =
      Differ8(name + len - 8, p.tailLit, p.tailFold, p.tailCaseBit, exact) & p.tailLanes;
  if (diff == 0) return PreparedChecked(p, name, mc, caseFlag, len, -1);
  const int at = __builtin_ctz(diff) / 2 - (8 - n);
  if (exact || (name[len - n + at] | p.compiled[p.tail + 2 + at]) < 0x80) return 0;
  return PreparedTailFrom(p, name, mc, caseFlag, len, at);
}

// The same for a name on a character boundary, with the length found in
// line in aligned 16-byte blocks: the names turned away by their end then
// cost no call and no saved registers. Reads as WideLen.
__attribute__((noinline, no_sanitize_address, no_sanitize_thread))
int PreparedTailAligned(const mxPrepared& p, const qsChar* name, const mxMatchChars& mc, int caseFlag) {
  const uintptr_t from = reinterpret_cast<uintptr_t>(name + p.headLen);
  const __m128i zero = _mm_setzero_si128();
  const __m128i* b = reinterpret_cast<const __m128i*>(from & ~uintptr_t{15});
  unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(b), zero))) &
                  (0xFFFFu << (from & 15));
  while (mask == 0)
    mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(++b), zero)));
  const int len = static_cast<int>(
      (reinterpret_cast<uintptr_t>(b) + static_cast<unsigned>(__builtin_ctz(mask)) -
       reinterpret_cast<uintptr_t>(name)) / 2);
  if (len < p.minLength) return 0;
  return TailKnown(p, name, mc, caseFlag, len);
}
#endif

// Any other pattern: the length, counting the separators on the way when
// their number is fixed.
__attribute__((noinline)) int PreparedNoTail(const mxPrepared& p, const qsChar* name,
                                             const mxMatchChars& mc, int caseFlag) {
  const int head = p.headLen;
  const bool count = p.restSeps >= 0 && mc.dirSep == p.dirSep;
  int seps = -1;
  const int len = head + static_cast<int>(count ? WideLenCounting(name + head, p.dirSep, &seps)
                                                : RestLength(name, head));
  if (len < p.minLength) return 0;
  return PreparedChecked(p, name, mc, caseFlag, len, seps);
}

// kShapeLastPart: the separators after the leading literal and the last
// component alone decide (see PrepareLastPart).

// SameChar for each of the lanes given (two mask bits a lane) of the 8
// characters from name[at]; only those lanes are read.
__attribute__((noinline)) bool LanesSame(const qsChar* name, int at, const uint16_t* lit,
                                         unsigned lanes, bool exact) {
  while (lanes != 0) {
    const int k = __builtin_ctz(lanes) / 2;
    lanes &= ~(3u << (2 * k));
    if (!SameChar(name[at + k], lit[k], exact)) return false;
  }
  return true;
}

// The decision once a block compare met a character beyond ASCII, or
// no block could be read: every lane of the last component's head and
// tail compared one by one.
__attribute__((noinline)) int LastPartSlow(const mxPrepared& p, const qsChar* name, int caseFlag,
                                           int len, int start) {
  const bool exact = caseFlag == 1;
  return LanesSame(name, len - 8, p.partTailLit, p.partTailLanes, exact) &&
                 LanesSame(name, start, p.partHeadLit, p.partHeadLanes, exact)
             ? 1
             : 0;
}

#if defined(__SSE2__)
// The lanes given of a block of 8 characters (from name[at]) against kept
// characters: 1 when all agree, 0 when one does not, -1 when the first
// that differs by the block compare involves a character beyond ASCII
// (which may fold onto an ASCII letter), so that they need LanesSame.
__attribute__((always_inline)) inline int LanesVerdict(__m128i block, const qsChar* name, int at,
                                                       const uint16_t* lit, const uint16_t* fold,
                                                       const uint16_t* caseBit, unsigned lanes,
                                                       bool exact) {
  const unsigned diff = Differ8(block, lit, fold, caseBit, exact) & lanes;
  if (diff == 0) return 1;
  if (exact) return 0;
  const int k = __builtin_ctz(diff) / 2;
  return (name[at + k] | lit[k]) < 0x80 ? 0 : -1;
}
#endif

// The last component's characters after its string wildcard (without one:
// its last 8) against the name's end; len is at least partTailLen.
__attribute__((no_sanitize_address, no_sanitize_thread)) inline bool PartTailAgrees(
    const mxPrepared& p, const qsChar* name, int len, bool exact) {
  if (p.partTailLanes == 0) return true;
#if defined(__SSE2__)
  if (len >= 8) {
    const int v = LanesVerdict(_mm_loadu_si128(reinterpret_cast<const __m128i*>(name + len - 8)),
                               name, len - 8, p.partTailLit, p.partTailFold, p.partTailCaseBit,
                               p.partTailLanes, exact);
    if (v >= 0) return v == 1;
  }
#endif
  return LanesSame(name, len - 8, p.partTailLit, p.partTailLanes, exact);
}

// The whole decision once the name's length, the separators after the
// leading literal and the position of the last of them are known (last:
// -1 when there is none). kTailDone: PartTailAgrees has passed already.
// Calls nothing but the one-by-one compare, as its last step.
template <bool kTailDone>
__attribute__((always_inline, no_sanitize_address, no_sanitize_thread)) inline int LastPartDecide(
    const mxPrepared& p, const qsChar* name, int caseFlag, int len, int seps, int last) {
  if (seps != p.restSeps) return 0;
  const int start = last < 0 ? p.headLen : last + 1;
  const int m = len - start;
  if (p.partStar ? m < p.partMin : m != p.partMin) return 0;
#if defined(__SSE2__)
  const bool exact = caseFlag == 1;
  if (!kTailDone && p.partTailLanes != 0) {
    if (len < 8) return LastPartSlow(p, name, caseFlag, len, start);
    const int v = LanesVerdict(_mm_loadu_si128(reinterpret_cast<const __m128i*>(name + len - 8)),
                               name, len - 8, p.partTailLit, p.partTailFold, p.partTailCaseBit,
                               p.partTailLanes, exact);
    if (v <= 0) return v == 0 ? 0 : LastPartSlow(p, name, caseFlag, len, start);
  }
  if (p.partHeadLanes == 0) return 1;
  // Only lanes inside the component are compared: the block may reach past
  // the terminator where the page holds it.
  if (start + 8 > len && !InPage(name + start)) return LastPartSlow(p, name, caseFlag, len, start);
  const int v = LanesVerdict(_mm_loadu_si128(reinterpret_cast<const __m128i*>(name + start)), name,
                             start, p.partHeadLit, p.partHeadFold, p.partHeadCaseBit,
                             p.partHeadLanes, exact);
  if (v >= 0) return v;
#endif
  return LastPartSlow(p, name, caseFlag, len, start);
}

// What a scan of a name from the character after its leading literal
// finds: its length, the separators and the last of them (-1: none).
struct PartScan {
  int len;
  int seps;
  int last;
};

// The scan one character at a time; with kKnown, up to len.
template <bool kKnown>
PartScan ScanChars(const qsChar* name, int from, int len, qsChar sep) {
  PartScan r{0, 0, -1};
  int k = from;
  for (; kKnown ? k < len : name[k] != 0; ++k) {
    if (name[k] != sep) continue;
    ++r.seps;
    r.last = k;
  }
  r.len = k;
  return r;
}

// What a block scan found, from the block that held the end (at blockAt,
// the end's mask bits in ends), the separators' mask bits counted (two a
// character) and the address of the last one's second byte (0: none).
// Both block widths' scans are written out apart: each is compiled for its
// own instructions and keeps its loop free of calls.
template <bool kKnown>
__attribute__((always_inline)) inline PartScan ScanResult(const qsChar* name, int len, uintptr_t blockAt,
                                                          unsigned ends, int count, uintptr_t lastHigh) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(name);
  PartScan r;
  r.len = kKnown ? len : static_cast<int>((blockAt + static_cast<unsigned>(__builtin_ctz(ends)) - at) / 2);
  r.seps = count / 2;
  r.last = lastHigh == 0 ? -1 : static_cast<int>((lastHigh - at) / 2);
  return r;
}

#if defined(__SSE2__)
// The scan in aligned 16-byte blocks, read as WideLen reads them (the name
// on a character boundary); with kKnown, up to len whatever the blocks
// hold past it.
template <bool kKnown>
__attribute__((always_inline, no_sanitize_address, no_sanitize_thread)) inline PartScan ScanBlocks(
    const qsChar* name, int from, int len, qsChar sep) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(name + from);
  const uintptr_t end = reinterpret_cast<uintptr_t>(name + len);  // kKnown only
  const __m128i* b = reinterpret_cast<const __m128i*>(at & ~uintptr_t{15});
  const __m128i want = _mm_set1_epi16(static_cast<short>(sep));
  unsigned live = 0xFFFFu << (at & 15);
  int count = 0;
  uintptr_t lastHigh = 0;  // address of the last separator's second byte
  unsigned ends;
  for (;; ++b, live = 0xFFFFu) {
    const __m128i v = _mm_load_si128(b);
    unsigned seps = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, want))) & live;
    if (kKnown) {
      const uintptr_t left = end - reinterpret_cast<uintptr_t>(b);
      ends = left < 16 ? 1u << left : 0;
    } else {
      ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128()))) &
             live;
    }
    if (ends != 0) seps &= (ends & (0u - ends)) - 1;
    if (seps != 0) {
      count += CountBits(seps);
      lastHigh = reinterpret_cast<uintptr_t>(b) + 31 - static_cast<unsigned>(__builtin_clz(seps));
    }
    if (ends != 0) break;
  }
  return ScanResult<kKnown>(name, len, reinterpret_cast<uintptr_t>(b), ends, count, lastHigh);
}
#endif

#if defined(__x86_64__)
// The same in aligned 32-byte blocks, where the processor has them.
template <bool kKnown>
__attribute__((always_inline, no_sanitize_address, no_sanitize_thread, target("avx2,popcnt")))
inline PartScan ScanWideBlocks(const qsChar* name, int from, int len, qsChar sep) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(name + from);
  const uintptr_t end = reinterpret_cast<uintptr_t>(name + len);  // kKnown only
  const __m256i* b = reinterpret_cast<const __m256i*>(at & ~uintptr_t{31});
  const __m256i want = _mm256_set1_epi16(static_cast<short>(sep));
  unsigned live = 0xFFFFFFFFu << (at & 31);
  int count = 0;
  uintptr_t lastHigh = 0;
  unsigned ends;
  for (;; ++b, live = 0xFFFFFFFFu) {
    const __m256i v = _mm256_load_si256(b);
    unsigned seps = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, want))) & live;
    if (kKnown) {
      const uintptr_t left = end - reinterpret_cast<uintptr_t>(b);
      ends = left < 32 ? 1u << left : 0;
    } else {
      ends = static_cast<unsigned>(
                 _mm256_movemask_epi8(_mm256_cmpeq_epi16(v, _mm256_setzero_si256()))) &
             live;
    }
    if (ends != 0) seps &= (ends & (0u - ends)) - 1;
    if (seps != 0) {
      count += __builtin_popcount(seps);
      lastHigh = reinterpret_cast<uintptr_t>(b) + 31 - static_cast<unsigned>(__builtin_clz(seps));
    }
    if (ends != 0) break;
  }
  return ScanResult<kKnown>(name, len, reinterpret_cast<uintptr_t>(b), ends, count, lastHigh);
}

// A name whose rest takes more blocks, or lies near its page's end.
__attribute__((noinline, no_sanitize_address, no_sanitize_thread, target("avx2,popcnt")))
int PreparedLastPartWideLoop(const mxPrepared& p, const qsChar* name, int caseFlag) {
  const PartScan s = ScanWideBlocks<false>(name, p.headLen, 0, p.dirSep);
  if (s.len < p.minLength) return 0;
  return LastPartDecide<false>(p, name, caseFlag, s.len, s.seps, s.last);
}

// The lanes of a block of 8 characters that hold a character beyond
// ASCII, two mask bits each.
__attribute__((always_inline)) inline unsigned WideLanes(__m128i block) {
  const __m128i high = _mm_and_si128(block, _mm_set1_epi16(static_cast<short>(0xFF80)));
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128()))) &
         0xFFFFu;
}

// The lanes of a 32-byte block equal to w's, two mask bits each.
__attribute__((always_inline, target("avx2"))) inline uint64_t EqualBits(__m256i v, __m256i w) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, w)));
}

// The decision from the separator and terminator bits of the blocks from
// the aligned first (two mask bits a character, the first 64 bytes in lo,
// the next 64 in hi; bits before the rest of the name cleared): end is the
// terminator's byte offset from first, below 128. Every value is worked
// out without a branch on the name's characters (a zero operand counts 64
// zeros); only a name with a character beyond ASCII where the ends are
// compared takes the one-by-one compare.
__attribute__((always_inline, no_sanitize_address, no_sanitize_thread,
               target("avx2,popcnt,bmi,bmi2,lzcnt")))
inline int LastPartFromBits(const mxPrepared& p, const qsChar* name, int caseFlag,
                            uintptr_t first, unsigned end, uint64_t slo, uint64_t shi) {
  const uint64_t sepsLo = _bzhi_u64(slo, end);
  const uint64_t sepsHi = _bzhi_u64(shi, end & 63) & (uint64_t{0} - (end >> 6));
  const int seps = static_cast<int>(_mm_popcnt_u64(sepsLo) + _mm_popcnt_u64(sepsHi)) / 2;
  const uint64_t hiEmpty = uint64_t{0} - static_cast<uint64_t>(sepsHi == 0);
  const int lastHigh =  // the last separator's second byte; -1: none
      127 - static_cast<int>(_lzcnt_u64(sepsHi) + (_lzcnt_u64(sepsLo) & hiEmpty));
  const int base = static_cast<int>(first - reinterpret_cast<uintptr_t>(name));  // bytes, may be < 0
  const int len = (base + static_cast<int>(end)) / 2;
  // After the last separator; without one (every such position lies at
  // or before the leading literal's end), after the leading literal.
  const int afterLast = (base + lastHigh + 1) / 2;
  const int start = afterLast > p.headLen ? afterLast : p.headLen;
  const int m = len - start;
  const unsigned slack = (0u - static_cast<unsigned>(p.partStar)) >> 1;
  const bool counted = (len >= p.minLength) & (seps == p.restSeps) &
                       (static_cast<unsigned>(m - p.partMin) <= slack);
  if ((len < 8) | ((start + 8 > len) & !InPage(name + start)))
    return counted ? LastPartSlow(p, name, caseFlag, len, start) : 0;
  const bool exact = caseFlag == 1;
  const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name + len - 8));
  const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name + start));
  const unsigned diffT = Differ8(tail, p.partTailLit, p.partTailFold, p.partTailCaseBit, exact) &
                         p.partTailLanes;
  const unsigned diffH = Differ8(head, p.partHeadLit, p.partHeadFold, p.partHeadCaseBit, exact) &
                         p.partHeadLanes;
  const unsigned wide = (diffT & (WideLanes(tail) | p.partTailWide)) |
                        (diffH & (WideLanes(head) | p.partHeadWide));
  if (counted & !exact & (wide != 0)) return LastPartSlow(p, name, caseFlag, len, start);
  return (counted & ((diffT | diffH) == 0)) ? 1 : 0;
}

// The common case: the rest of the name after the leading literal ends
// inside four aligned 32-byte blocks of one page. They are read whole:
// like the first blocks, they cannot fault, and what lies past the
// terminator is masked off before it counts. Scanning block by block
// instead costs a mispredicted branch on most names, where the name's
// length ends the loop.
__attribute__((noinline, no_sanitize_address, no_sanitize_thread,
               target("avx2,popcnt,bmi,bmi2,lzcnt")))
int PreparedLastPartWide(const mxPrepared& p, const qsChar* name, int caseFlag) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(name + p.headLen);
  const uintptr_t first = at & ~uintptr_t{31};
  if ((first & 4095) > 4096 - 128) return PreparedLastPartWideLoop(p, name, caseFlag);
  const __m256i* b = reinterpret_cast<const __m256i*>(first);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i want = _mm256_set1_epi16(static_cast<short>(p.dirSep));
  const __m256i v0 = _mm256_load_si256(b), v1 = _mm256_load_si256(b + 1);
  const __m256i v2 = _mm256_load_si256(b + 2), v3 = _mm256_load_si256(b + 3);
  const uint64_t from = ~uint64_t{0} << (at & 31);
  const uint64_t zlo = (EqualBits(v0, zero) | EqualBits(v1, zero) << 32) & from;
  const uint64_t zhi = EqualBits(v2, zero) | EqualBits(v3, zero) << 32;
  if ((zlo | zhi) == 0) return PreparedLastPartWideLoop(p, name, caseFlag);
  const uint64_t slo = (EqualBits(v0, want) | EqualBits(v1, want) << 32) & from;
  const uint64_t shi = EqualBits(v2, want) | EqualBits(v3, want) << 32;
  const uint64_t loEnds = uint64_t{0} - static_cast<uint64_t>(zlo == 0);  // all ones: not in zlo
  const unsigned end = static_cast<unsigned>(_tzcnt_u64(zlo) + (_tzcnt_u64(zhi) & loEnds));
  return LastPartFromBits(p, name, caseFlag, first, end, slo, shi);
}

// The same for a name of len characters (at least the least length),
// whose end lies inside those blocks; otherwise only the blocks up to its
// end are read.
__attribute__((noinline, no_sanitize_address, no_sanitize_thread,
               target("avx2,popcnt,bmi,bmi2,lzcnt")))
int PreparedLastPartWideKnown(const mxPrepared& p, const qsChar* name, int caseFlag, int len) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(name + p.headLen);
  const uintptr_t first = at & ~uintptr_t{31};
  const uintptr_t end = reinterpret_cast<uintptr_t>(name + len) - first;
  if ((first & 4095) > 4096 - 128 || end >= 128) {
    const PartScan s = ScanWideBlocks<true>(name, p.headLen, len, p.dirSep);
    return LastPartDecide<true>(p, name, caseFlag, len, s.seps, s.last);
  }
  const __m256i* b = reinterpret_cast<const __m256i*>(first);
  const __m256i want = _mm256_set1_epi16(static_cast<short>(p.dirSep));
  const uint64_t from = ~uint64_t{0} << (at & 31);
  const uint64_t slo =
      (EqualBits(_mm256_load_si256(b), want) | EqualBits(_mm256_load_si256(b + 1), want) << 32) &
      from;
  const uint64_t shi =
      EqualBits(_mm256_load_si256(b + 2), want) | EqualBits(_mm256_load_si256(b + 3), want) << 32;
  return LastPartFromBits(p, name, caseFlag, first, static_cast<unsigned>(end), slo, shi);
}
#endif

// kShapeLastPart for a name whose leading literal has passed. Traced, or
// for another separator than the one prepared for, the name takes the
// checks of any other pattern and the walk.
__attribute__((noinline, no_sanitize_address, no_sanitize_thread))
int PreparedLastPartAny(const mxPrepared& p, const qsChar* name, const mxMatchChars& mc,
                        int caseFlag) {
  if (mc.dirSep != p.dirSep || TR_INCLEXCL_DETAIL)
    return p.tail == 0 ? PreparedNoTail(p, name, mc, caseFlag) : PreparedTail(p, name, mc, caseFlag);
  PartScan s;
#if defined(__SSE2__)
  if ((reinterpret_cast<uintptr_t>(name) & 1) == 0)
    s = ScanBlocks<false>(name, p.headLen, 0, p.dirSep);
  else
    s = ScanChars<false>(name, p.headLen, 0, p.dirSep);
#else
  s = ScanChars<false>(name, p.headLen, 0, p.dirSep);
#endif
  if (s.len < p.minLength) return 0;
  return LastPartDecide<false>(p, name, caseFlag, s.len, s.seps, s.last);
}

// The same, on the wide blocks where the processor has them: only a jump.
inline int PreparedLastPart(const mxPrepared& p, const qsChar* name, const mxMatchChars& mc,
                            int caseFlag) {
#if defined(__x86_64__)
  if (kHaveWideBlocks && (reinterpret_cast<uintptr_t>(name) & 1) == 0 && mc.dirSep == p.dirSep &&
      !TR_INCLEXCL_DETAIL)
    return PreparedLastPartWide(p, name, caseFlag);
#endif
  return PreparedLastPartAny(p, name, mc, caseFlag);
}

// The same for a name of len characters (at least the least length): the
// end of the last component is compared first, before any scan.
__attribute__((noinline, no_sanitize_address, no_sanitize_thread))
int PreparedLastPartKnown(const mxPrepared& p, const qsChar* name, const mxMatchChars& mc,
                          int caseFlag, int len) {
  if (mc.dirSep != p.dirSep || TR_INCLEXCL_DETAIL) {
    if (p.tail != 0 && (len < p.tailLen || !TailMatchesAt(p, name, len, caseFlag == 1))) return 0;
    return PreparedChecked(p, name, mc, caseFlag, len, -1);
  }
  if (len < p.partTailLen || !PartTailAgrees(p, name, len, caseFlag == 1)) return 0;
  PartScan s;
#if defined(__SSE2__)
  if ((reinterpret_cast<uintptr_t>(name) & 1) == 0) {
#if defined(__x86_64__)
    if (kHaveWideBlocks) return PreparedLastPartWideKnown(p, name, caseFlag, len);
#endif
    s = ScanBlocks<true>(name, p.headLen, len, p.dirSep);
  } else {
    s = ScanChars<true>(name, p.headLen, len, p.dirSep);
  }
#else
  s = ScanChars<true>(name, p.headLen, len, p.dirSep);
#endif
  return LastPartDecide<true>(p, name, caseFlag, len, s.seps, s.last);
}

// The checks after the leading literal: the length, the separators, the
// trailing literal, then what the shape leaves. Out of line, so that the
// names the leading literal turns away pay for nothing more.
inline int PreparedRest(const mxPrepared& p, const qsChar* name, const mxMatchChars& mc,
                        int caseFlag) {
  if (p.shape == kShapeLastPart) return PreparedLastPart(p, name, mc, caseFlag);
  if (p.tail == 0) return PreparedNoTail(p, name, mc, caseFlag);
#if defined(__SSE2__)
  if ((reinterpret_cast<uintptr_t>(name) & 1) == 0) return PreparedTailAligned(p, name, mc, caseFlag);
#endif
  return PreparedTail(p, name, mc, caseFlag);
}

// The leading literal from character k on (the characters before it
// agree), then the rest.
__attribute__((noinline)) int PreparedFrom(const mxPrepared& p, const qsChar* name,
                                           const mxMatchChars& mc, int caseFlag, int k) {
  if (!HeadMatchesFrom(p, name, caseFlag == 1, k)) return 0;
  return PreparedRest(p, name, mc, caseFlag);
}

// PreparedRest for a name of len characters, at least the least length:
// nothing is measured, the separators are counted only where the trailing
// literal (if any) lets the name through.
__attribute__((always_inline)) inline int RestKnown(const mxPrepared& p, const qsChar* name,
                                                   const mxMatchChars& mc, int caseFlag, int len) {
#if defined(__SSE2__)
  if (p.shape == kShapeLastPart) {
    // The end of the last component turns most names away in line (a
    // traced name takes the checks of any other pattern).
    if (TR_INCLEXCL_DETAIL || len < 8 || p.partTailLanes == 0)
      return PreparedLastPartKnown(p, name, mc, caseFlag, len);
    const bool exact = caseFlag == 1;
    const unsigned diff =
        Differ8(name + len - 8, p.partTailLit, p.partTailFold, p.partTailCaseBit, exact) &
        p.partTailLanes;
    if (diff != 0) {
      if (exact) return 0;
      const int k = __builtin_ctz(diff) / 2;
      if ((name[len - 8 + k] | p.partTailLit[k]) < 0x80) return 0;
    }
    return PreparedLastPartKnown(p, name, mc, caseFlag, len);
  }
  if (p.tail != 0) return TailKnown(p, name, mc, caseFlag, len);
#else
  if (p.shape == kShapeLastPart) return PreparedLastPartKnown(p, name, mc, caseFlag, len);
  if (p.tail != 0 && (len < p.tailLen || !TailMatchesAt(p, name, len, caseFlag == 1))) return 0;
#endif
  return PreparedChecked(p, name, mc, caseFlag, len, -1);
}

__attribute__((noinline)) int PreparedRestKnown(const mxPrepared& p, const qsChar* name,
                                                const mxMatchChars& mc, int caseFlag, int len) {
  return RestKnown(p, name, mc, caseFlag, len);
}

// PreparedFrom for a name of len characters.
__attribute__((noinline)) int PreparedFromKnown(const mxPrepared& p, const qsChar* name,
                                                const mxMatchChars& mc, int caseFlag, int len,
                                                int k) {
  if (!HeadMatchesFrom(p, name, caseFlag == 1, k)) return 0;
  return PreparedRestKnown(p, name, mc, caseFlag, len);
}

}  // namespace

// The common case inline: the first 8 characters of the leading literal by
// one block compare. Its first difference decides when both characters
// there are ASCII (lanes of a character beyond ASCII, which may fold onto
// an ASCII letter, are compared in full), and a literal of at most 8
// characters is decided by it; a longer literal whose first 8 characters
// agree goes on from there. Everything past the rejection is a tail call,
// so the names turned away here cost no more than the compare. Reads the
// name's first 16 bytes inside its page, which is why the address and
// thread sanitizers are kept out.
__attribute__((no_sanitize_address, no_sanitize_thread))
int mxMatch(const mxPrepared& p, const qsChar* name, const mxMatchChars& mc, int caseFlag) {
#if defined(__SSE2__)
  // A name 1 to 4,080 bytes into its page (so not null, and 16 bytes of
  // it readable); the form never prepared (all zero) passes the compare
  // and is refused behind it.
  if (static_cast<uintptr_t>((reinterpret_cast<uintptr_t>(name) & 4095) - 1) < 4096 - 16) {
    const bool exact = caseFlag == 1;
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name));
    const unsigned diff = Differ8(block, p.headLit, p.headFold, p.headCaseBit, exact) & p.headLanes;
    if (diff == 0) {
      if (p.shape == kShapeNothing) return 0;
      if (p.headLen <= 8) return PreparedRest(p, name, mc, caseFlag);
      return PreparedFrom(p, name, mc, caseFlag, 8);
    }
    if (exact) return 0;
    // A first difference between ASCII characters decides at once. Only
    // the characters of that difference are looked at: it lies at or
    // before the name's terminator, and what follows the terminator is
    // whatever the memory holds, so no branch may depend on it.
    const unsigned at = static_cast<unsigned>(__builtin_ctz(diff));  // its byte offset
    uint16_t have, want;
    std::memcpy(&have, reinterpret_cast<const char*>(name) + at, sizeof have);
    std::memcpy(&want, reinterpret_cast<const char*>(p.headLit) + at, sizeof want);
    if ((have | want) < 0x80) return 0;
    if (p.shape == kShapeNothing) return 0;
    return PreparedFrom(p, name, mc, caseFlag, 0);
  }
#endif
  if (p.shape == kShapeNothing || name == nullptr) return 0;
  return PreparedFrom(p, name, mc, caseFlag, 0);
}

namespace {

#if defined(__SSE2__)
// The first 8 characters of a name of len characters, read into block,
// against the leading literal in the lanes given, then the least length
// and what follows, as mxMatch below decides them.
__attribute__((always_inline)) inline int HeadBlockKnown(const mxPrepared& p, const qsChar* name,
                                                        const mxMatchChars& mc, int caseFlag,
                                                        int len, __m128i block, unsigned lanes) {
  const bool exact = caseFlag == 1;
  const unsigned diff = Differ8(block, p.headLit, p.headFold, p.headCaseBit, exact) & lanes;
  if (diff == 0) {
    if (p.shape == kShapeNothing || len < p.minLength) return 0;
    if (p.headLen <= 8) return RestKnown(p, name, mc, caseFlag, len);
    return PreparedFromKnown(p, name, mc, caseFlag, len, 8);
  }
  if (exact) return 0;
  const unsigned at = static_cast<unsigned>(__builtin_ctz(diff));  // its byte offset
  uint16_t have, want;
  std::memcpy(&have, reinterpret_cast<const char*>(name) + at, sizeof have);
  std::memcpy(&want, reinterpret_cast<const char*>(p.headLit) + at, sizeof want);
  if ((have | want) < 0x80) return 0;
  if (p.shape == kShapeNothing || len < p.minLength) return 0;
  return PreparedFromKnown(p, name, mc, caseFlag, len, 0);
}
#endif

// mxMatch with the length given, for a name of fewer than 8 characters
// (its first 8 lanes may reach past the terminator) or of more than any
// walk position can count.
__attribute__((noinline, no_sanitize_address, no_sanitize_thread))
int PreparedShortKnown(const mxPrepared& p, const qsChar* name, size_t length,
                       const mxMatchChars& mc, int caseFlag) {
  if (length < p.minLength) return 0;
  if (length > 0x7FFFFFFF) return mxMatch(p, name, mc, caseFlag);  // measured again
  const int len = static_cast<int>(length);
#if defined(__SSE2__)
  // 1 to 4,080 bytes into its page (so not null, and 16 bytes readable);
  // only the lanes up to the terminator's count.
  if (static_cast<uintptr_t>((reinterpret_cast<uintptr_t>(name) & 4095) - 1) < 4096 - 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name));
    const unsigned lanes = p.headLanes & ((1u << (2 * (len + 1))) - 1);
    return HeadBlockKnown(p, name, mc, caseFlag, len, block, lanes);
  }
#endif
  if (p.shape == kShapeNothing || name == nullptr) return 0;
  return PreparedFromKnown(p, name, mc, caseFlag, len, 0);
}

}  // namespace

// The same with the length given: the first 8 characters of a name that
// holds them are compared in one block, which then lies inside the name,
// before anything else (most names are turned away there); the least
// length follows. A shorter name has only the lanes up to its terminator
// compared, so no decision depends on what the memory holds behind it.
__attribute__((no_sanitize_address, no_sanitize_thread))
int mxMatch(const mxPrepared& p, const qsChar* name, size_t length, const mxMatchChars& mc,
            int caseFlag) {
#if defined(__SSE2__)
  if (length - 8 <= size_t{0x7FFFFFFF} - 8) {  // 8 characters up to any walk position's count
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name));
    return HeadBlockKnown(p, name, mc, caseFlag, static_cast<int>(length), block, p.headLanes);
  }
#endif
  return PreparedShortKnown(p, name, length, mc, caseFlag);
}

int mxMatch(const uint16_t* compiled, const qsChar* name, const mxMatchChars& mc,
            int caseFlag) {
  return Match(compiled, name, mc, caseFlag, true);
}

int mxMatchUnpruned(const uint16_t* compiled, const qsChar* name, const mxMatchChars& mc,
                    int caseFlag) {
  return Match(compiled, name, mc, caseFlag, false);
}

int mxMatch(const uint16_t* compiled, const char* name, const mxMatchChars& mc,
            int caseFlag) {
  if (name == nullptr) return 0;
  constexpr size_t kMaxName = 8447;
  qsChar wide[kMaxName + 1];
  const long n = qstr::MbToWide(wide, name, kMaxName + 1);
  if (n < 0 || static_cast<size_t>(n) > kMaxName) return 0;
  return mxMatch(compiled, wide, mc, caseFlag);
}

int matchto(int caseFlag, const mxMatchChars& mc, int skipped, const qsChar* start,
            const uint16_t* nextOpcode, uint16_t opcode) {
  const bool exact = caseFlag == 1;
  const qsChar sep = mc.dirSep;
  const qsChar* s = start + skipped;
  switch (opcode) {
    case MX_OP_STAR:
      switch (*nextOpcode) {
        case MX_OP_END:  // a string wildcard never crosses a separator
          for (const qsChar* q = s; *q != 0; ++q)
            if (*q == sep) return -1;
          return static_cast<int>(skipped + WideLen(s));
        case MX_OP_LITERAL: {
          const qsChar first = nextOpcode[2];
          for (const qsChar* q = s; *q != 0; ++q) {
            if (SameChar(*q, first, exact)) return static_cast<int>(q - start);
            if (*q == sep) return -1;
          }
          return -1;
        }
        case MX_OP_CLASS: {
          // The search compares exactly, whatever the case flag.
          const ClassView v = ReadClass(nextOpcode, 0);
          for (const qsChar* q = s; *q != 0; ++q) {
            if (ClassHas(v, *q, true)) return static_cast<int>(q - start);
            if (*q == sep) return -1;
          }
          return -1;
        }
        case MX_OP_ONE:
        case MX_OP_STAR:
          return skipped;
        default:
          break;
      }
      break;
    case MX_OP_DIRS: {
      if (*nextOpcode != MX_OP_LITERAL) break;
      const qsChar first = nextOpcode[2];
      for (const qsChar* q = s; *q != 0; ++q)
        if (SameChar(*q, first, exact)) return static_cast<int>(q - start);
      return -1;
    }
    case MX_OP_DRIVE: {
      if (mc.unc1 == 0 || s[0] != mc.unc1) {
        if (s[0] == 0) return -1;
        for (const qsChar* q = s + 1; *q != 0; ++q)
          if (*q == mc.driveSep) return static_cast<int>(q - start) + 1;
        return -1;
      }
      if (s[1] != mc.unc2) return -1;
      int seps = 0;
      for (const qsChar* q = s + 2; *q != 0; ++q)
        if (*q == sep && ++seps == 2) return static_cast<int>(q - start);
      return -1;
    }
    default:
      break;
  }
  TRACE(TR_INCLEXCL_DETAIL, "matchto: We cannot be here (in matchto)\n");
  TRACE(TR_INCLEXCL_DETAIL, "cl.nextinpattern = %X\n", *nextOpcode);
  return -1;
}
