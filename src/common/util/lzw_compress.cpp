// The LZW compressor. Format rules: lzw_format.h.

#include "common/util/lzw.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <mutex>

#include "common/util/lzw_format.h"
#include "common/util/lzw_object.h"
#include "common/util/lzw_trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"

using namespace lzw_detail;

namespace {

// ---------------------------------------------------------------------------
// Compressor

enum CompressState : int {
  CS_RUNNING = 0,
  CS_START = 1,
  CS_OUTPUT_FULL = 2,
  CS_FULL_BEFORE_CLEAR = 3,
  CS_FULL_BEFORE_END = 4,
  CS_NEED_INPUT = 5,
  CS_FINISHED = 6,
};

// The group being filled and the output it goes to. The group's codes
// are kept as they come and packed when the group ends (a group is at most
// 96 bits); a finished group is laid over the staging area, whose bytes
// past a short group's end are the padding: what earlier groups left there.
struct Emitter {
  uint8_t* out;
  uint32_t outLen;
  uint32_t outOff;
  uint32_t pending;  // bytes of staging kept for the next output buffer
  // The codes of the group so far (count of them, at most 8 between
  // calls). While compressing, the codes of up to kBatchGroups groups
  // gather here and are packed together (see runCompress).
  static constexpr uint32_t kBatchGroups = 32;
  uint16_t group[8 * kBatchGroups];
  uint32_t count;
  uint32_t nBits;
  uint32_t maxCode;
  uint32_t maxBits;
  uint8_t staging[CM_LZW_MAX_BITS];

  // Bytes the group's codes take.
  uint32_t used() const { return (count * nBits + 7) / 8; }

  // Lays the group's codes, least significant bit first, over the first
  // `bytes` bytes of the staging area and starts a new group.
  void pack(uint32_t bytes) {
    unsigned __int128 acc = 0;
    for (uint32_t j = 0; j < count; ++j) {
      acc |= static_cast<unsigned __int128>(group[j]) << (j * nBits);
    }
    uint8_t b[16];
    for (uint32_t j = 0; j < 16; ++j) b[j] = static_cast<uint8_t>(acc >> (8 * j));
    for (uint32_t j = 0; j < bytes; ++j) staging[j] = b[j];
    count = 0;
  }

  // A full group (8 codes, n = 9 to 12 bytes) as two overlapping 8-byte
  // words made in registers, bytes 0 to 7 and n - 8 to n - 1. The first five
  // codes fill the first word up to bit 5n, the other three follow. Inlined
  // with n a constant, the shifts are constants too.
  [[gnu::always_inline]] static inline void groupWordsAt(uint32_t n, const uint16_t* codes,
                                                         uint64_t* first, uint64_t* last) {
    uint64_t lo = 0;
    for (uint32_t j = 0; j < 5; ++j) lo |= static_cast<uint64_t>(codes[j]) << (j * n);
    uint64_t hi = 0;
    for (uint32_t j = 5; j < 8; ++j) hi |= static_cast<uint64_t>(codes[j]) << ((j - 5) * n);
    const uint32_t split = 5 * n;
    *first = lo | hi << split;
    const uint64_t second = hi >> (64 - split);  // bytes 8 to n - 1
    *last = (*first >> (8 * (n - 8))) | (second << (8 * (16 - n)));
  }

  // Packs a full group over the staging area and, when more than n bytes
  // are left, into the output. False when the group is kept for the next
  // output buffer.
  bool writeFullGroup(const uint16_t* codes) {
    const uint32_t n = nBits;
    uint64_t first, last;
    groupWordsAt(n, codes, &first, &last);
    storeLe64(staging, first);
    storeLe64(staging + n - 8, last);
    if (outLen - outOff > n) {
      storeLe64(out + outOff, first);
      storeLe64(out + outOff + n - 8, last);
      outOff += n;
      return true;
    }
    pending = n;
    return false;
  }

  // Packs full groups into the output alone: those of a run that the output
  // certainly takes (see groupsThatFit) but the run's last, which goes
  // through writeFullGroup. A full group covers the staging area's first n
  // bytes, so the last of the run leaves it as the whole run would.
  void writeFittingGroups(const uint16_t* codes, uint32_t groups) {
    static_assert(CM_LZW_MIN_BITS == 9 && CM_LZW_MAX_BITS == 12);
    switch (nBits) {
      case 9: return writeFittingGroupsOf<9>(codes, groups);
      case 10: return writeFittingGroupsOf<10>(codes, groups);
      case 11: return writeFittingGroupsOf<11>(codes, groups);
      default: return writeFittingGroupsOf<12>(codes, groups);
    }
  }

  template <uint32_t N>
  void writeFittingGroupsOf(const uint16_t* codes, uint32_t groups) {
    uint8_t* o = out + outOff;
    for (uint32_t g = 0; g < groups; ++g, codes += 8, o += N) {
      uint64_t first, last;
      groupWordsAt(N, codes, &first, &last);
      storeLe64(o, first);
      storeLe64(o + N - 8, last);
    }
    outOff += groups * N;
  }

  // How many groups in a row the output as it stands certainly takes: each
  // is written when more than n bytes are left after the ones before it.
  uint32_t groupsThatFit() const {
    const uint32_t room = outLen - outOff;
    return room > nBits ? (room - 1) / nBits : 0;
  }

  // Packs the group (`bytes` of it) and copies it (n bytes) out when more
  // than n bytes are left, else keeps it. False when kept.
  bool finishGroup(uint32_t bytes) {
    if (count == 8) {
      count = 0;
      return writeFullGroup(group);
    }
    pack(bytes);
    if (outLen - outOff > nBits) {
      std::memcpy(out + outOff, staging, nBits);
      outOff += nBits;
      return true;
    }
    pending = nBits;
    return false;
  }

  static void storeLe64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
  }

  // Puts a code at the current width; pads and changes the width when the
  // next free code calls for it or at a clear. False when a finished group
  // had to be kept because the output buffer is full.
  bool put(uint32_t code, uint32_t freeEnt, bool clearing) {
    group[count++] = static_cast<uint16_t>(code);
    return afterPut(freeEnt, clearing);
  }

  // What follows a code once it is in the group: the group written when it
  // holds eight codes, then padding and the width change when due.
  bool afterPut(uint32_t freeEnt, bool clearing) {
    bool written = true;
    if (count == 8) written = finishGroup(nBits);
    if (freeEnt > maxCode || clearing) {
      if (count > 0) written = finishGroup(used());
      if (clearing) {
        nBits = CM_LZW_MIN_BITS;
      } else {
        nBits++;
        CM_TRACE_DETAIL("OutputCode: increasing numBits to %u\n", nBits);
      }
      maxCode = cmLzwMaxCode(nBits, maxBits);
    }
    return written;
  }

  // The kept bytes go first into a fresh output buffer (they always fit: a
  // buffer holds at least CM_LZW_MAX_CMP_BITS bytes).
  void writePending() {
    std::memcpy(out + outOff, staging, pending);
    outOff += pending;
    pending = 0;
  }

  // The last, short group with only the bytes it uses; false when it did
  // not fit (it is then kept).
  bool finishLast() {
    if (count == 0) return true;
    const uint32_t bytes = used();
    pack(bytes);
    if (outLen - outOff >= bytes) {
      std::memcpy(out + outOff, staging, bytes);
      outOff += bytes;
      return true;
    }
    pending = bytes;
    return false;
  }
};

// The string table is a child table: the string (prefix, c) has its slot
// at columnAt[c][prefix], which holds twice the string's code less c, or 0
// when the string is not in the table (a code is at least 257, so more than
// c). So the slot's value is how many bytes past c's own slot in a column
// the slot of what follows the byte lies either way: that of the longer
// string, or that of c, which starts the next string. A look-up's next slot
// is then the value's bytes past columnAt[next byte] + c, the load alone on
// the chain from one look-up to the next. Being in bytes, the value goes
// into the address unscaled, which the processor adds a cycle sooner than
// a scaled index.
// Each byte c has a column with a slot for each prefix code (2^maxBits of
// them, 2 MB in all at 12 bits). The columns lie one 64-byte line more
// than their size apart, so that the same prefixes of different columns
// (the one-byte prefixes above all) fall into different cache sets rather
// than crowding into the few sets a power-of-two stride would give them.
// A look-up is one load, with no probing. The table holds exactly the
// strings the stream defines, so the codes, and the stream, do not depend
// on how the table is laid out.
constexpr uint32_t kColumnPad = 32;

// Bytes from one column to the next at a width.
constexpr uint32_t columnBytes(uint32_t bits) {
  return ((1u << bits) + kColumnPad) * sizeof(uint16_t);
}

// In a generation run by the branching loop the strings of two bytes (a
// one-byte prefix) are kept apart, in the first-level table: the string
// (p, c) at first[c << 8 | p], which holds the generation's stamp in its
// top bits and the string's code less c below them. A slot of an earlier
// generation has another stamp and counts as empty, so those strings need
// no clearing: the next generation takes the next stamp, and only when the
// stamps run out is the table zeroed. On data that hardly compresses nearly
// every string has two bytes, and clearing their scattered slots one by one
// cost a fifth of the time. The generations run by the branch-free loop
// keep them in the child table, whose first rows the look-up of a string's
// start reads without knowing it is one.
constexpr uint32_t kFirstSlots = 256 * 256;
constexpr uint32_t kStampShift = 12;
constexpr uint32_t kLastStamp = 15;
static_assert(CM_LZW_MAX_BITS <= kStampShift);

// In those generations each code also has a byte telling whether a longer
// string begins with the code's string: 1 once one went into the child
// table, 0 when none has. A two-byte string found in the first-level table
// then goes on into the child table only when the byte says it may continue
// there. On data that hardly compresses it rarely does, and the child
// table's slot would have been a load from far memory, most of them to find
// the slot empty. The bytes follow the first-level table's slots, in the
// same block, at a fixed offset from its start.
constexpr uint32_t kExtendedAt = kFirstSlots * sizeof(uint16_t);
inline uint8_t* extendedOf(uint16_t* first) {
  return reinterpret_cast<uint8_t*>(first) + kExtendedAt;
}

// The tables of one compressor, which the cache of ended compressors'
// tables keeps together.
struct Tables {
  uint16_t* child;    // 256 columns of 2^maxBits + kColumnPad slots
  uint32_t* slotOf;   // where each assigned code's slot is, for clearing (offsetOf)
  uint16_t* first;    // the first-level table (kFirstSlots slots), then a byte a code
  uint32_t stamp;     // the first-level table's last stamp, 1 to kLastStamp
};

struct Compressor {
  uint32_t maxBits;
  uint32_t maxMaxCode;
  uint32_t freeEnt;
  const uint8_t* in;
  uint32_t inLen;
  uint32_t inOff;
  uint32_t prefix;
  Tables t;
  uint32_t tableBits;  // width the tables were allocated for, 0 for none
  // Whether this generation's two-byte strings are in the first-level table
  // (only the branching loop runs then), and if so the end of the clearing
  // list, which then holds the slots of the longer strings only.
  bool firstLevel;
  uint32_t clearEnd;
  uint16_t* columnAt[256];  // the start of each byte's column
  Emitter em;
  int state;
  // Which look-up loop runs (see runCompress), and what the generation under
  // way has cost so far.
  LoopChooser chooser;
  uint64_t generationTicks;
  uint64_t generationBytes;
};

// The two look-up loops. Both give the same codes; which is faster depends
// on the data and the processor. The branching loop lets the processor run
// ahead past a string's end it guesses right (random data, where nearly
// every byte ends one; regular records); the branch-free one waits for each
// look-up but never pays for a wrong guess (text, whose ends come at no
// pattern the processor learns). A generation runs one of them from start
// to end, since the branching one keeps the two-byte strings apart (see
// kFirstSlots).

Compressor* compressorOf(cmObject* obj) {
  return static_cast<Compressor*>(obj->priv);
}

// A slot's place in the child table as the clearing list keeps it: its
// distance in bytes from the table's start (half the room of a pointer).
inline uint32_t offsetOf(const uint16_t* child, const uint16_t* slot) {
  return static_cast<uint32_t>(reinterpret_cast<const char*>(slot) -
                               reinterpret_cast<const char*>(child));
}

// Resets the slots of the clearing list's codes below `end`.
void emptyChildTable(uint16_t* child, const uint32_t* slotOf, uint32_t end) {
  char* const base = reinterpret_cast<char*>(child);
#pragma GCC unroll 4
  for (uint32_t k = CM_LZW_FIRST; k < end; ++k) {
    *reinterpret_cast<uint16_t*>(base + slotOf[k]) = 0;
  }
}

// Empty tables of ended compressors, kept for the next ones. A child table
// is 2 MB at 12 bits and a fresh one pays a page fault for each page it
// touches, which for a small object costs more than compressing it; a data
// path that makes an object for each small file takes a warm table from
// here instead. A few tables of each width are kept, the rest freed.
class TableCache {
 public:
  static TableCache& instance() {
    static TableCache* cache = new TableCache;  // never destroyed: used until exit
    return *cache;
  }

  bool take(uint32_t maxBits, Tables* tables) {
    std::lock_guard<std::mutex> hold(lock_);
    Shelf& shelf = shelves_[maxBits - CM_LZW_MIN_BITS];
    if (shelf.count == 0) return false;
    --shelf.count;
    *tables = shelf.tables[shelf.count];
    return true;
  }

  // False when enough tables of that width are kept already.
  bool give(uint32_t maxBits, const Tables& tables) {
    std::lock_guard<std::mutex> hold(lock_);
    Shelf& shelf = shelves_[maxBits - CM_LZW_MIN_BITS];
    if (shelf.count == kKept) return false;
    shelf.tables[shelf.count] = tables;
    ++shelf.count;
    return true;
  }

 private:
  static constexpr uint32_t kKept = 4;
  struct Shelf {
    Tables tables[kKept];
    uint32_t count = 0;
  };
  std::mutex lock_;
  Shelf shelves_[CM_LZW_MAX_BITS - CM_LZW_MIN_BITS + 1];
};

// Empties the child table: the slots of the generation's strings that went
// into it. Those in the first-level table are left for the next stamp.
void emptyGeneration(Compressor* s) {
  emptyChildTable(s->t.child, s->t.slotOf, s->firstLevel ? s->clearEnd : s->freeEnt);
  if (s->firstLevel) std::memset(extendedOf(s->t.first), 0, s->freeEnt);
  s->clearEnd = CM_LZW_FIRST;
  s->freeEnt = CM_LZW_FIRST;
}

// Gives the tables back, emptied, to the cache, or frees them.
void freeCompressTables(Compressor* s) {
  Tables& t = s->t;
  if (t.child != nullptr && t.slotOf != nullptr && t.first != nullptr && s->tableBits != 0) {
    emptyGeneration(s);
    if (TableCache::instance().give(s->tableBits, t)) t = Tables{};
  }
  release(t.child);
  release(t.slotOf);
  release(t.first);
  s->tableBits = 0;
  s->freeEnt = CM_LZW_FIRST;
  s->clearEnd = CM_LZW_FIRST;
}

// Empties the string table.
void clearStrTable(Compressor* s) {
  CM_TRACE_DETAIL("ClearStrTable: clearing string table.\n");
  emptyGeneration(s);
}

// Starts a generation with the loop chosen for it: the branching one keeps
// the two-byte strings in the first-level table under a new stamp.
void startGeneration(Compressor* s) {
  s->firstLevel = s->chooser.loop == kBranching;
  if (!s->firstLevel) return;
  Tables& t = s->t;
  if (t.stamp == kLastStamp) {
    std::memset(t.first, 0, kFirstSlots * sizeof(uint16_t));
    t.stamp = 0;
  }
  ++t.stamp;
}

inline bool putClear(Compressor* s) { return s->em.put(CM_LZW_CLEAR, s->freeEnt, true); }

// The loop tests ask for (lzw_detail::setCompressLoop).
std::atomic<int> forcedLoop{lzw_detail::kLoopMeasured};

// Processor ticks, or nanoseconds where there is no tick counter.
inline uint64_t ticksNow() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_ia32_rdtsc();
#else
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
#endif
}

// The x86 forms below keep the compiler from adding work to the chain of
// look-ups (an address computed apart from the load, a zero taken from the
// loaded value) or from turning a select back into a branch. Under the
// address sanitizer the plain forms run, so that it checks every access.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__)
#define CM_LZW_X86_FORMS 1
#endif

// The slot `bytes` bytes past row (an even count).
inline uint16_t* slotAt(uint16_t* row, uint32_t bytes) { return row + (bytes >> 1); }

// The slot `bytes` bytes past row, loaded with the address made inside the
// load.
inline uint32_t loadSlot(const uint16_t* row, uint32_t bytes) {
#ifdef CM_LZW_X86_FORMS
  uint32_t r;
  asm("movzwl (%1,%2,1), %0"
      : "=r"(r)
      : "r"(row), "r"(static_cast<uint64_t>(bytes)), "m"(row[bytes >> 1]));
  return r;
#else
  return row[bytes >> 1];
#endif
}

// A row pointer the compiler does not fold into the slot's address.
inline uint16_t* opaque(uint16_t* row) {
#ifdef __GNUC__
  asm("" : "+r"(row));
#endif
  return row;
}

// `present` when it is not 0, else `absent`, without a branch.
inline uint32_t selectPresent(uint32_t present, uint32_t absent) {
#ifdef CM_LZW_X86_FORMS
  uint32_t r = present;
  asm("testl %1, %1\n\tcmovzl %2, %0" : "+r"(r) : "r"(present), "r"(absent) : "cc");
  return r;
#else
  return present != 0 ? present : absent;
#endif
}

// A zero of its own, not the loaded value that is known to be 0.
inline uint32_t freshZero() {
#ifdef CM_LZW_X86_FORMS
  uint32_t z;
  asm volatile("xorl %k0, %k0" : "=r"(z));
  return z;
#else
  return 0;
#endif
}

// What a look-up loop carries: the next input byte, the prefix, the codes
// gathered and the next free code.
struct LoopState {
  const uint8_t* p;
  uint32_t ent;
  uint32_t count;
  uint32_t freeEnt;
};

// The loops run from st.p until `end` or until the next free code reaches
// `event` (below it on entry): no code put in them needs more than going
// into the group and the new string into the table. The prefix is carried
// as the previous byte cp and its slot's value v (ent = cp + v / 2).

// Each byte puts the prefix's code at group[count] and writes the slot back
// (its value, or the new string's) whether or not the string ends there; only
// the count and the next free code move by whether it did. slotOf[freeEnt]
// is written each time too: it counts only once freeEnt moves past it.
[[gnu::noinline]] void runBranchFreePlain(LoopState& st, const uint8_t* const end,
                                          const uint32_t event, uint16_t* const group,
                                          uint32_t* const slotOf,
                                          uint16_t* const* const columnAt) {
  const uint8_t* p = st.p;
  uint32_t cp = st.ent, v = 0, count = st.count, freeEnt = st.freeEnt;
  do {
    const uint32_t c = *p++;
    uint16_t* const row = opaque(columnAt[c] + cp);
    uint16_t* const slot = slotAt(row, v);
    const uint32_t next = loadSlot(row, v);
    const uint32_t ends = next == 0;
    group[count] = static_cast<uint16_t>(cp + (v >> 1));
    count += ends;
    *slot = static_cast<uint16_t>(selectPresent(next, 2 * (freeEnt - c)));
    slotOf[freeEnt] = offsetOf(columnAt[0], slot);
    freeEnt += ends;
    v = next;
    cp = c;
  } while (p != end && freeEnt < event);
  st = LoopState{p, cp + (v >> 1), count, freeEnt};
}

// The same loop written out in assembly, for x86: the compiler's form
// copied registers on every byte and kept the loop's bound on the stack.
// It is made for each width, whose column stride it multiplies by rather
// than load each byte's column from columnAt: a load fewer on every byte.
// The sanitizer does not see its accesses; the tests run both forms.
#if defined(__x86_64__) && defined(__GNUC__)
#define CM_LZW_ASM_LOOPS 1
template <uint32_t Bits>
[[gnu::noinline]] void runBranchFreeAsm(LoopState& st, const uint8_t* const end,
                                        const uint32_t event, uint16_t* const group,
                                        uint32_t* const slotOf,
                                        uint16_t* const* const columnAt) {
  const uint8_t* p = st.p;
  const uint64_t ev = event;
  uint64_t cp = st.ent, v = 0, count = st.count, freeEnt = st.freeEnt;
  uint64_t c, t, ends, next;
  uint16_t* row;
  asm volatile(
      "1:\n\t"
      "movzbl (%[p]), %k[c]\n\t"
      "addq $1, %[p]\n\t"
      "imull %[colBytes], %k[c], %k[row]\n\t"
      "addq %[child], %[row]\n\t"
      "leaq (%[row],%[cp],2), %[row]\n\t"
      "movzwl (%[row],%[v],1), %k[next]\n\t"
      "movl %k[v], %k[t]\n\t"
      "shrl $1, %k[t]\n\t"
      "addl %k[cp], %k[t]\n\t"
      "movw %w[t], (%[group],%[count],2)\n\t"
      "leaq (%[row],%[v],1), %[row]\n\t"
      "movq %[row], %[t]\n\t"
      "subq %[child], %[t]\n\t"
      "movl %k[t], (%[slotOf],%[freeEnt],4)\n\t"
      "movl %k[freeEnt], %k[t]\n\t"
      "subl %k[c], %k[t]\n\t"
      "addl %k[t], %k[t]\n\t"
      "cmpl $1, %k[next]\n\t"
      "sbbq %[ends], %[ends]\n\t"
      "cmovael %k[next], %k[t]\n\t"
      "movw %w[t], (%[row])\n\t"
      "subq %[ends], %[count]\n\t"
      "subq %[ends], %[freeEnt]\n\t"
      "movq %[next], %[v]\n\t"
      "movq %[c], %[cp]\n\t"
      "cmpq %[p], %[end]\n\t"
      "je 2f\n\t"
      "cmpq %[ev], %[freeEnt]\n\t"
      "jb 1b\n"
      "2:\n\t"
      : [p] "+r"(p), [cp] "+r"(cp), [v] "+r"(v), [count] "+r"(count), [freeEnt] "+r"(freeEnt),
        [c] "=&r"(c), [t] "=&r"(t), [ends] "=&r"(ends), [next] "=&r"(next), [row] "=&r"(row)
      : [end] "rm"(end), [child] "r"(columnAt[0]), [colBytes] "i"(columnBytes(Bits)),
        [group] "r"(group), [slotOf] "r"(slotOf), [ev] "rm"(ev)
      : "cc", "memory");
  st = LoopState{p, static_cast<uint32_t>(cp + (v >> 1)), static_cast<uint32_t>(count),
                 static_cast<uint32_t>(freeEnt)};
}
#endif

// A string's end is a branch; after it the next look-up does not wait for
// this one. The look-up after a string's start is the first-level table's
// (the generation's stamp decides whether its slot holds a string), the
// others the child table's; but a two-byte string that no longer string
// extends yet (its code's byte after the first-level table says so) ends
// at the next byte without a look-up. The slots of the longer strings go to
// the clearing list at `clearNext`.
[[gnu::noinline]] void runBranchingPlain(LoopState& st, const uint8_t* const end,
                                         const uint32_t event, uint16_t* const group,
                                         uint32_t*& clearNext, uint16_t* const* const columnAt,
                                         uint16_t* const first, const uint32_t stampBits) {
  const uint8_t* p = st.p;
  uint32_t cp = st.ent, v = 0, freeEnt = st.freeEnt;
  uint16_t* put = group + st.count;
  uint32_t* toClear = clearNext;
  uint8_t* const extended = extendedOf(first);
  // The string cp + v / 2 ends before c, whose slot for it is v bytes past
  // row: puts the code and the new string. True when the loop is to stop.
  auto putLonger = [&](uint16_t* row, uint32_t c) {
    uint16_t* const slot = slotAt(row, v);
    const uint32_t code = cp + (v >> 1);
    *put++ = static_cast<uint16_t>(code);
    extended[code] = 1;
    *slot = static_cast<uint16_t>(2 * (freeEnt - c));
    *toClear++ = offsetOf(columnAt[0], slot);
    ++freeEnt;
    v = freshZero();
    cp = c;
    return freeEnt == event || p == end;
  };
  if (cp >= 256) goto longer;
  for (;;) {
    // cp is a byte, the string's start.
    {
      const uint32_t c = *p++;
      uint16_t* const slot = first + (c << 8 | cp);
      const uint32_t x = *slot ^ stampBits;
      if (x < (1u << kStampShift)) {
        v = 2 * x;
        cp = c;
        if (extended[c + x] != 0) goto longer;
        if (p == end) goto done;
        const uint32_t after = *p++;
        if (putLonger(columnAt[after] + cp, after)) goto done;
        continue;
      }
      *put++ = static_cast<uint16_t>(cp);
      *slot = static_cast<uint16_t>(stampBits | (freeEnt - c));
      ++freeEnt;
      cp = c;
      if (freeEnt == event || p == end) break;
      continue;
    }
  longer:
    // The prefix cp + v / 2 is a longer string's code.
    for (;;) {
      if (p == end) goto done;
      const uint32_t c = *p++;
      uint16_t* const row = opaque(columnAt[c] + cp);
      const uint32_t next = loadSlot(row, v);
      if (__builtin_expect(next != 0, 1)) {
        v = next;
        cp = c;
        continue;
      }
      if (putLonger(row, c)) goto done;
      break;
    }
  }
done:
  clearNext = toClear;
  st = LoopState{p, cp + (v >> 1), static_cast<uint32_t>(put - group), freeEnt};
}

// The same loop written out in assembly, for x86: the compiler's form kept
// the loop's bounds and tables on the stack and copied registers on every
// byte. Made for each width, as the branch-free one is. The sanitizer does
// not see its accesses; the tests run both forms.
#ifdef CM_LZW_ASM_LOOPS
template <uint32_t Bits>
[[gnu::noinline]] void runBranchingAsm(LoopState& st, const uint8_t* const end,
                                       const uint32_t event, uint16_t* const group,
                                       uint32_t*& clearNext, uint16_t* const* const columnAt,
                                       uint16_t* const first, const uint32_t stampBits) {
  const uint8_t* p = st.p;
  uint64_t cp = st.ent, v = 0, freeEnt = st.freeEnt;
  const uint64_t ev = event, stamp = stampBits;
  uint16_t* put = group + st.count;
  uint32_t* toClear = clearNext;
  uint64_t c, x;
  uint16_t* row;
  asm volatile(
      "cmpl $256, %k[cp]\n\t"
      "jae 5f\n"
      "1:\n\t"
      "movzbl (%[p]), %k[c]\n\t"
      "addq $1, %[p]\n\t"
      "movl %k[c], %k[x]\n\t"
      "shll $8, %k[x]\n\t"
      "orl %k[cp], %k[x]\n\t"
      "leaq (%[first],%[x],2), %[row]\n\t"
      "movzwl (%[row]), %k[x]\n\t"
      "xorl %k[stamp], %k[x]\n\t"
      "cmpl %[limit], %k[x]\n\t"
      "jb 4f\n\t"
      "movw %w[cp], (%[put])\n\t"
      "addq $2, %[put]\n\t"
      "movl %k[freeEnt], %k[x]\n\t"
      "subl %k[c], %k[x]\n\t"
      "orl %k[stamp], %k[x]\n\t"
      "movw %w[x], (%[row])\n\t"
      "addl $1, %k[freeEnt]\n\t"
      "movl %k[c], %k[cp]\n\t"
      "cmpq %[freeEnt], %[ev]\n\t"
      "je 9f\n\t"
      "cmpq %[p], %[end]\n\t"
      "jne 1b\n\t"
      "jmp 9f\n"
      "4:\n\t"
      "leal (%k[x],%k[x]), %k[v]\n\t"
      "movl %k[c], %k[cp]\n\t"
      "addl %k[c], %k[x]\n\t"
      "cmpb $0, %c[extendedAt](%[first],%[x])\n\t"
      "je 8f\n"
      "5:\n\t"
      "cmpq %[p], %[end]\n\t"
      "je 9f\n"
      "6:\n\t"
      "movzbl (%[p]), %k[c]\n\t"
      "addq $1, %[p]\n\t"
      "imull %[colBytes], %k[c], %k[row]\n\t"
      "addq %[child], %[row]\n\t"
      "leaq (%[row],%[cp],2), %[row]\n\t"
      "movzwl (%[row],%[v],1), %k[x]\n\t"
      "testl %k[x], %k[x]\n\t"
      "jz 7f\n\t"
      "movl %k[x], %k[v]\n\t"
      "movl %k[c], %k[cp]\n\t"
      "cmpq %[p], %[end]\n\t"
      "jne 6b\n\t"
      "jmp 9f\n"
      "7:\n\t"
      "movl %k[v], %k[x]\n\t"
      "shrl $1, %k[x]\n\t"
      "addl %k[cp], %k[x]\n\t"
      "movw %w[x], (%[put])\n\t"
      "movb $1, %c[extendedAt](%[first],%[x])\n\t"
      "addq $2, %[put]\n\t"
      "leaq (%[row],%[v],1), %[row]\n\t"
      "movl %k[freeEnt], %k[x]\n\t"
      "subl %k[c], %k[x]\n\t"
      "addl %k[x], %k[x]\n\t"
      "movw %w[x], (%[row])\n\t"
      "movq %[row], %[x]\n\t"
      "subq %[child], %[x]\n\t"
      "movl %k[x], (%[toClear])\n\t"
      "addq $4, %[toClear]\n\t"
      "addl $1, %k[freeEnt]\n\t"
      "xorl %k[v], %k[v]\n\t"
      "movl %k[c], %k[cp]\n\t"
      "cmpq %[freeEnt], %[ev]\n\t"
      "je 9f\n\t"
      "cmpq %[p], %[end]\n\t"
      "jne 1b\n\t"
      "jmp 9f\n"
      // A two-byte string that no longer one extends ends at the next byte.
      "8:\n\t"
      "cmpq %[p], %[end]\n\t"
      "je 9f\n\t"
      "movzbl (%[p]), %k[c]\n\t"
      "addq $1, %[p]\n\t"
      "imull %[colBytes], %k[c], %k[row]\n\t"
      "addq %[child], %[row]\n\t"
      "leaq (%[row],%[cp],2), %[row]\n\t"
      "jmp 7b\n"
      "9:\n\t"
      : [p] "+r"(p), [cp] "+r"(cp), [v] "+r"(v), [put] "+r"(put), [freeEnt] "+r"(freeEnt),
        [toClear] "+r"(toClear), [c] "=&r"(c), [x] "=&r"(x), [row] "=&r"(row)
      : [end] "r"(end), [child] "r"(columnAt[0]), [colBytes] "i"(columnBytes(Bits)),
        [first] "r"(first), [ev] "r"(ev), [stamp] "r"(stamp),
        [limit] "i"(1u << kStampShift), [extendedAt] "i"(kExtendedAt)
      : "cc", "memory");
  clearNext = toClear;
  st = LoopState{p, static_cast<uint32_t>(cp + (v >> 1)), static_cast<uint32_t>(put - group),
                 static_cast<uint32_t>(freeEnt)};
}
#endif

#ifndef CM_LZW_ASM_LOOPS
// Elsewhere the portable forms are the only ones.
template <uint32_t Bits>
constexpr auto runBranchFreeAsm = runBranchFreePlain;
template <uint32_t Bits>
constexpr auto runBranchingAsm = runBranchingPlain;
#endif

// Each loop's assembly form for each width, from CM_LZW_MIN_BITS on.
static_assert(CM_LZW_MIN_BITS == 9 && CM_LZW_MAX_BITS == 12);
constexpr decltype(&runBranchFreePlain) kBranchFreeAsm[] = {
    runBranchFreeAsm<9>, runBranchFreeAsm<10>, runBranchFreeAsm<11>, runBranchFreeAsm<12>};
constexpr decltype(&runBranchingPlain) kBranchingAsm[] = {
    runBranchingAsm<9>, runBranchingAsm<10>, runBranchingAsm<11>, runBranchingAsm<12>};

// The loop the tests ask for, if any: one of the two, or the other one at
// each generation.
void chooseForced(Compressor* s, int forced) {
  if (forced == lzw_detail::kLoopBranching || forced == lzw_detail::kLoopBranchingPlain) {
    s->chooser.loop = kBranching;
  }
  if (forced == lzw_detail::kLoopBranchFree || forced == lzw_detail::kLoopBranchFreePlain) {
    s->chooser.loop = kBranchFree;
  }
  if (forced == lzw_detail::kLoopAlternating) s->chooser.loop ^= 1;
}

// Compresses the held input from inOff on. Sets the state and the status.
// A missed look-up puts the prefix's code into the group and the new string
// into the table. Everything else that can follow a code (the group's end,
// a width change, a full table) happens when the next free code reaches
// `event`; until then each code only adds one to the codes gathered and to
// the next free code. The codes of several groups gather before they are
// packed: as many as the output buffer certainly takes (at most
// kBatchGroups), so that no group among them could have been kept for the
// next buffer; the group that may not fit goes through afterPut alone.
// Up to `event` one of the look-up loops runs; from there bytes go one at a
// time until the string that ends at `event`.
void runCompress(Compressor* s, int* status) {
  const uint8_t* const in = s->in;
  const uint32_t inLen = s->inLen;
  uint32_t i = s->inOff;
  uint32_t ent = s->prefix;
  uint32_t freeEnt = s->freeEnt;
  const uint32_t maxMaxCode = s->maxMaxCode;
  uint32_t* const slotOf = s->t.slotOf;
  uint16_t* const* const columnAt = s->columnAt;
  Emitter& em = s->em;
  uint16_t* const group = em.group;
  uint32_t count = em.count;
  // The next free code (before the new string goes in) at which the code
  // just put needs more than that: the last code of the groups that may
  // gather, a code past the width's largest, or a full table.
  auto eventAt = [&] {
    uint32_t groups = em.groupsThatFit();
    if (groups > Emitter::kBatchGroups) groups = Emitter::kBatchGroups;
    if (groups == 0) groups = 1;
    uint32_t at = freeEnt + groups * 8 - 1 - count;
    if (em.maxCode + 1 < at) at = em.maxCode + 1;
    if (maxMaxCode < at) at = maxMaxCode;
    return at;
  };
  // Writes the complete groups among the first `codes` codes gathered
  // (they fit, see above) and moves the rest to the front.
  auto packGathered = [&](uint32_t codes) {
    const uint32_t full = codes / 8;
    if (full > 0) {
      em.writeFittingGroups(group, full - 1);
      em.writeFullGroup(group + 8 * (full - 1));
    }
    const uint32_t rest = count - 8 * full;
    for (uint32_t j = 0; j < rest; ++j) group[j] = group[8 * full + j];
    count = rest;
  };
  uint32_t event = eventAt();
  int next = CS_NEED_INPUT;
  const int forced = forcedLoop.load(std::memory_order_relaxed);
  uint64_t ticksFrom = ticksNow();
  uint32_t bytesFrom = i;
  uint16_t* const first = s->t.first;
  while (i < inLen) {
    const bool firstLevel = s->firstLevel;
    const uint32_t stampBits = s->t.stamp << kStampShift;
    if (freeEnt < event) {
      LoopState st{in + i, ent, count, freeEnt};
      if (firstLevel) {
        uint32_t* clearNext = slotOf + s->clearEnd;
        const auto run = forced == lzw_detail::kLoopBranchingPlain
                             ? runBranchingPlain
                             : kBranchingAsm[s->tableBits - CM_LZW_MIN_BITS];
        run(st, in + inLen, event, group, clearNext, columnAt, first, stampBits);
        s->clearEnd = static_cast<uint32_t>(clearNext - slotOf);
      } else {
        const auto run = forced == lzw_detail::kLoopBranchFreePlain
                             ? runBranchFreePlain
                             : kBranchFreeAsm[s->tableBits - CM_LZW_MIN_BITS];
        run(st, in + inLen, event, group, slotOf, columnAt);
      }
      i = static_cast<uint32_t>(st.p - in);
      ent = st.ent;
      count = st.count;
      freeEnt = st.freeEnt;
      continue;
    }
    const uint32_t c = in[i++];
    const bool inFirst = firstLevel && ent < 256;
    uint16_t* const slot = inFirst ? first + (c << 8 | ent) : columnAt[c] + ent;
    const uint32_t v = inFirst ? *slot ^ stampBits : *slot >> 1;
    if (inFirst ? v < (1u << kStampShift) : v != 0) {
      ent = v + c;
      continue;
    }
    group[count++] = static_cast<uint16_t>(ent);
    const uint32_t ended = ent;
    ent = c;
    // Everything before the group of the code just put is written; that
    // group (1 to 8 codes) is the emitter's.
    packGathered(count - 1);
    em.count = count;
    bool written = em.afterPut(freeEnt, false);
    if (freeEnt < maxMaxCode) {
      if (inFirst) {
        *slot = static_cast<uint16_t>(stampBits | (freeEnt - c));
      } else {
        *slot = static_cast<uint16_t>(2 * (freeEnt - c));
        slotOf[firstLevel ? s->clearEnd++ : freeEnt] = offsetOf(columnAt[0], slot);
        if (firstLevel) extendedOf(first)[ended] = 1;
      }
      ++freeEnt;
    } else {
      s->freeEnt = freeEnt;
      clearStrTable(s);
      freeEnt = s->freeEnt;
      const uint64_t now = ticksNow();
      s->generationTicks += now - ticksFrom;
      s->generationBytes += i - bytesFrom;
      ticksFrom = now;
      bytesFrom = i;
      if (forced == lzw_detail::kLoopMeasured) {
        s->chooser.endGeneration(s->generationBytes, s->generationTicks);
      }
      s->generationBytes = s->generationTicks = 0;
      chooseForced(s, forced);
      startGeneration(s);
      if (!written) {
        next = CS_FULL_BEFORE_CLEAR;
        count = em.count;
        break;
      }
      written = em.put(CM_LZW_CLEAR, freeEnt, true);
    }
    count = em.count;
    event = eventAt();
    if (!written) {
      next = CS_OUTPUT_FULL;
      break;
    }
  }
  if (count >= 8) packGathered(count);
  s->generationTicks += ticksNow() - ticksFrom;
  s->generationBytes += i - bytesFrom;
  em.count = count;
  s->freeEnt = freeEnt;
  s->inOff = i;
  s->prefix = ent;
  s->state = next;
  *status = next == CS_NEED_INPUT ? CM_NEED_INPUT : CM_OUTPUT_FULL;
}

}  // namespace

// The loop that ran gets its cost. A trial's cost stands alone, in place of
// what the loop cost when it last ran, which may have been on other data;
// costs of a loop that keeps running are averaged. A generation now and then
// costs much more for the machine's sake (an interrupt, another process on
// the processor), so a running loop's cost counts at most half as much again
// as its average: a lone spike would otherwise hand the data to the slower
// loop until the next trial, while a real change of data still lifts the
// average within a few generations. A trial that loses makes the trials
// rarer (down to one generation in 64), one that wins makes them frequent
// again.
void lzw_detail::LoopChooser::endGeneration(uint64_t bytes, uint64_t ticks) {
  if (bytes < 1024) return;
  if (trialEvery == 0) trialEvery = 8;
  const int ran = loop;
  const int other = ran ^ 1;
  const uint32_t cost =
      static_cast<uint32_t>(std::min<uint64_t>((ticks << 8) / bytes, uint64_t{1} << 30)) | 1;
  uint32_t& known = costOf[ran];
  if (known == 0 || onTrial) {
    known = cost;
  } else {
    const uint64_t counted = std::min<uint64_t>(cost, uint64_t{known} + known / 2);
    known = static_cast<uint32_t>((uint64_t{known} * 3 + counted) / 4);
  }
  if (costOf[other] == 0 || ++sinceTrial >= trialEvery) {
    sinceTrial = 0;
    loop = other;
    onTrial = true;
    return;
  }
  const int best = costOf[kBranching] <= costOf[kBranchFree] ? kBranching : kBranchFree;
  if (onTrial) {
    if (best != ran) {
      if (trialEvery < 64) trialEvery *= 2;
    } else {
      trialEvery = 8;
    }
    onTrial = false;
  }
  loop = best;
}

void lzw_detail::setCompressLoop(CompressLoopChoice choice) {
  forcedLoop.store(choice, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Compressor operations

cmObject* new_cmCompressObj() {
  return newObject<Compressor>(cmInitCompress, cmCompressData, cmEndCompress);
}

void cmDeleteCompressObj(cmObject* obj) { deleteObject(obj, cmEndCompress); }

int cmInitCompress(cmObject* obj, uint32_t maxBits) {
  if (obj == nullptr || obj->priv == nullptr) return RC_INVALID_PARM;
  Compressor* s = compressorOf(obj);
  maxBits = clampBits(maxBits);
  CM_TRACE_DETAIL("cmInitCompress: initializing compressor with maxBits=%u\n", maxBits);
  if (s->tableBits != maxBits) {
    freeCompressTables(s);
    Tables& t = s->t;
    if (!TableCache::instance().take(maxBits, &t)) {
      t.child = static_cast<uint16_t*>(
          allocZeroed(size_t{256} * ((size_t{1} << maxBits) + kColumnPad), sizeof(uint16_t)));
      t.slotOf = static_cast<uint32_t*>(allocZeroed(size_t{1} << maxBits, sizeof(uint32_t)));
      t.first = static_cast<uint16_t*>(
          allocZeroed(kExtendedAt + (size_t{1} << maxBits), sizeof(uint8_t)));
      t.stamp = 0;
    }
    if (t.child == nullptr || t.slotOf == nullptr || t.first == nullptr) {
      freeCompressTables(s);
      s->state = 0;
      return RC_NO_MEMORY;
    }
    s->tableBits = maxBits;
    const uint32_t stride = (1u << maxBits) + kColumnPad;
    for (uint32_t c = 0; c < 256; ++c) s->columnAt[c] = t.child + size_t{c} * stride;
  }
  s->maxBits = maxBits;
  s->maxMaxCode = 1u << maxBits;
  s->in = nullptr;
  s->inLen = s->inOff = 0;
  s->prefix = 0;
  // The staging area keeps what earlier streams left (the padding).
  Emitter& em = s->em;
  em.out = nullptr;
  em.outLen = em.outOff = em.pending = 0;
  em.count = 0;
  em.nBits = CM_LZW_MIN_BITS;
  em.maxCode = cmLzwMaxCode(CM_LZW_MIN_BITS, maxBits);
  em.maxBits = maxBits;
  clearStrTable(s);
  // What the loops cost is kept from earlier streams of the object (a data
  // path often sends like data through one); a fresh object starts with the
  // branching loop.
  s->generationTicks = s->generationBytes = 0;
  chooseForced(s, forcedLoop.load(std::memory_order_relaxed));
  startGeneration(s);
  s->state = CS_START;
  return RC_OK;
}

int cmCompressData(cmObject* obj, const uint8_t* in, uint32_t inLen,
                   uint8_t* out, uint32_t outLen, uint32_t* outUsed,
                   int* status) {
  if (badArgs(obj, outUsed, status)) return RC_INVALID_PARM;
  Compressor* s = compressorOf(obj);
  *outUsed = 0;
  const int state = s->state;
  const bool takesOutput = state == CS_START || state == CS_OUTPUT_FULL ||
                           state == CS_FULL_BEFORE_CLEAR ||
                           state == CS_FULL_BEFORE_END;
  if (takesOutput && (out == nullptr || outLen < CM_LZW_MAX_CMP_BITS)) {
    if (out != nullptr) CM_TRACE_ERROR("Assertion failed: outLen >= CM_LZW_MAX_CMP_BITS\n");
    return RC_INVALID_PARM;
  }
  if ((state == CS_START || state == CS_NEED_INPUT) && inLen > 0 && in == nullptr) {
    return RC_INVALID_PARM;
  }
  Emitter& em = s->em;
  if (takesOutput) {
    em.out = out;
    em.outLen = outLen;
    em.outOff = 0;
  }
  switch (state) {
    case CS_START:
      CM_TRACE_DETAIL("cmCompressData: starting. inLen: %u outLen: %u\n", inLen, outLen);
      if (inLen == 0) {
        CM_TRACE_DETAIL("cmCompressData: zero data. finished.\n");
        s->state = CS_FINISHED;
        *status = CM_FINISHED;
        return RC_FINISHED;
      }
      em.out[0] = CM_LZW_MAGIC0;
      em.out[1] = CM_LZW_MAGIC1;
      em.out[2] = static_cast<uint8_t>(CM_LZW_FLAG_BLOCK | CM_LZW_FLAG_CURRENT | s->maxBits);
      em.outOff = CM_LZW_HEADER_SIZE;
      s->in = in;
      s->inLen = inLen;
      s->prefix = in[0];
      s->inOff = 1;
      s->state = CS_RUNNING;
      runCompress(s, status);
      break;
    case CS_OUTPUT_FULL:
      CM_TRACE_DETAIL("cmCompressData: continuing; new output buffer. inOffset: %u outLen: %u\n",
                      s->inOff, outLen);
      em.writePending();
      s->state = CS_RUNNING;
      runCompress(s, status);
      break;
    case CS_FULL_BEFORE_CLEAR:
      CM_TRACE_DETAIL(
          "cmCompressData: continuing; new output buffer before clear. inOffset: %u outLen: %u\n",
          s->inOff, outLen);
      em.writePending();
      s->state = CS_RUNNING;
      if (putClear(s)) {
        runCompress(s, status);
      } else {
        s->state = CS_OUTPUT_FULL;
        *status = CM_OUTPUT_FULL;
      }
      break;
    case CS_FULL_BEFORE_END:
      CM_TRACE_DETAIL(
          "cmCompressData: continuing; new output buffer before finished. inOffset: %u outLen: %u\n",
          s->inOff, outLen);
      em.writePending();
      em.finishLast();
      s->state = CS_FINISHED;
      *status = CM_OUTPUT_FULL;
      CM_TRACE_DETAIL("cmCompressData: output full; _FINISHED. outActSize: %u\n", em.outOff);
      break;
    case CS_NEED_INPUT:
      if (inLen > 0) {
        CM_TRACE_DETAIL("cmCompressData: continuing; new input buffer. inLen: %u outOffset: %u\n",
                        inLen, em.outOff);
        s->in = in;
        s->inLen = inLen;
        s->inOff = 0;
        s->state = CS_RUNNING;
        runCompress(s, status);
        break;
      }
      // No more input: the pending prefix and the partial group end it.
      if (em.put(s->prefix, s->freeEnt, false) && em.finishLast()) {
        s->state = CS_FINISHED;
        CM_TRACE_DETAIL("cmCompressData: output full; _FINISHED. outActSize: %u\n", em.outOff);
      } else {
        s->state = CS_FULL_BEFORE_END;
        CM_TRACE_DETAIL("cmCompressData: CM_OUTPUT_FULL before finished. outActSize: %u\n",
                        em.outOff);
      }
      *status = CM_OUTPUT_FULL;
      break;
    case CS_FINISHED:
      CM_TRACE_DETAIL("cmCompressData: finished.\n");
      *status = CM_FINISHED;
      return RC_FINISHED;
    default:
      CM_TRACE_ERROR("cmCompressData: invalid compress state: compressState = %d\n", state);
      return RC_SYSTEM_ERROR_HIGH;
  }
  *outUsed = em.outOff;
  if (*status == CM_NEED_INPUT) {
    CM_TRACE_DETAIL("cmCompressData: CM_NEED_INPUT. outActSize: %u\n", em.outOff);
  } else if (s->state == CS_OUTPUT_FULL || s->state == CS_FULL_BEFORE_CLEAR) {
    CM_TRACE_DETAIL("cmCompressData: CM_OUTPUT_FULL. outActSize: %u\n", em.outOff);
  }
  return RC_OK;
}

int cmEndCompress(cmObject* obj) {
  if (obj == nullptr || obj->priv == nullptr) return RC_OK;
  Compressor* s = compressorOf(obj);
  if (s->tableBits != 0) {
    CM_TRACE_DETAIL("cmEndCompress: freeing compress memory buffers.\n");
  }
  freeCompressTables(s);
  s->state = 0;
  return RC_OK;
}
