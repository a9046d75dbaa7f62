#include "common/util/lzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "common/util/lzw_format.h"
#include "common/util/lzw_object.h"
#include "common/trace/test_flags.h"
#include "common/util/rc.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct CompressDeleter {
  void operator()(cmObject* o) const { cmDeleteCompressObj(o); }
};
struct ExpandDeleter {
  void operator()(cmObject* o) const { cmDeleteExpandObj(o); }
};
using CompressObj = std::unique_ptr<cmObject, CompressDeleter>;
using ExpandObj = std::unique_ptr<cmObject, ExpandDeleter>;

// Compresses data given in input pieces of inChunk bytes (0: one piece)
// into output buffers whose sizes come from nextOut. Each output buffer is a
// heap block of exactly its size, so an overrun shows under ASan. The sizes
// of the buffers handed back go to bufferSizes when given.
template <typename NextOut>
Bytes compressWith(const Bytes& data, uint32_t maxBits, size_t inChunk, NextOut nextOut,
                   std::vector<uint32_t>* bufferSizes = nullptr) {
  CompressObj c(new_cmCompressObj());
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(c->init(c.get(), maxBits), RC_OK);
  Bytes stream;
  size_t inPos = 0;
  auto piece = [&](const uint8_t** p) -> uint32_t {
    size_t n = data.size() - inPos;
    if (inChunk != 0 && n > inChunk) n = inChunk;
    *p = data.data() + inPos;
    inPos += n;
    return static_cast<uint32_t>(n);
  };
  const uint8_t* in;
  uint32_t inLen = piece(&in);
  uint32_t outLen = nextOut();
  auto out = std::make_unique<uint8_t[]>(outLen);
  for (int guard = 0;; ++guard) {
    uint32_t used = 99;
    int status = 0;
    const int rc = c->process(c.get(), in, inLen, out.get(), outLen, &used, &status);
    if (rc == RC_FINISHED) {
      EXPECT_EQ(status, CM_FINISHED);
      break;
    }
    EXPECT_EQ(rc, RC_OK);
    if (rc != RC_OK) break;
    if (status == CM_NEED_INPUT) {
      inLen = piece(&in);
    } else {
      EXPECT_EQ(status, CM_OUTPUT_FULL);
      EXPECT_LE(used, outLen);
      stream.insert(stream.end(), out.get(), out.get() + used);
      if (bufferSizes) bufferSizes->push_back(used);
      outLen = nextOut();
      out = std::make_unique<uint8_t[]>(outLen);
      in = nullptr;  // ignored on a new output buffer
      inLen = 0;
    }
    if (guard > 100000000) {
      ADD_FAILURE() << "compressor does not end";
      break;
    }
  }
  return stream;
}

Bytes compress(const Bytes& data, uint32_t maxBits = 12, uint32_t outSize = 1 << 16) {
  return compressWith(data, maxBits, 0, [&] { return outSize; });
}

struct ExpandResult {
  int rc = 0;  // RC_FINISHED or the error
  Bytes data;
};

// Expands the stream given in input pieces from nextIn (0 for all the rest)
// into output buffers from nextOut; each input piece is its own heap copy of
// exactly its size, so an overread shows under ASan.
template <typename NextIn, typename NextOut>
ExpandResult expandWith(const Bytes& stream, uint32_t maxBits, NextIn nextIn, NextOut nextOut) {
  ExpandObj e(new_cmExpandObj());
  EXPECT_NE(e, nullptr);
  EXPECT_EQ(e->init(e.get(), maxBits), RC_OK);
  ExpandResult r;
  size_t inPos = 0;
  std::unique_ptr<uint8_t[]> inCopy;
  auto piece = [&]() -> uint32_t {
    size_t n = stream.size() - inPos;
    const size_t want = nextIn();
    if (want != 0 && n > want) n = want;
    inCopy = std::make_unique<uint8_t[]>(n ? n : 1);
    if (n) std::memcpy(inCopy.get(), stream.data() + inPos, n);
    inPos += n;
    return static_cast<uint32_t>(n);
  };
  uint32_t inLen = piece();
  uint32_t outLen = nextOut();
  auto out = std::make_unique<uint8_t[]>(outLen);
  for (uint64_t guard = 0;; ++guard) {
    uint32_t used = 0;
    int status = 0;
    const int rc = e->process(e.get(), inCopy.get(), inLen, out.get(), outLen, &used, &status);
    if (rc != RC_OK) {
      if (rc == RC_FINISHED) {
        EXPECT_EQ(status, CM_FINISHED);
      }
      r.rc = rc;
      break;
    }
    if (status == CM_NEED_INPUT) {
      inLen = piece();
    } else {
      EXPECT_EQ(status, CM_OUTPUT_FULL);
      EXPECT_LE(used, outLen);
      r.data.insert(r.data.end(), out.get(), out.get() + used);
      outLen = nextOut();
      out = std::make_unique<uint8_t[]>(outLen);
    }
    if (guard > 200000000) {
      ADD_FAILURE() << "expander does not end";
      break;
    }
  }
  return r;
}

ExpandResult expand(const Bytes& stream, uint32_t maxBits = 12, uint32_t outSize = 1 << 16) {
  return expandWith(stream, maxBits, [] { return size_t{0}; }, [&] { return outSize; });
}

Bytes bytesOf(const char* s) { return Bytes(s, s + std::strlen(s)); }

Bytes randomBytes(size_t n, uint32_t seed) {
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  Bytes b(n);
  for (size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(b.data() + i, &x, std::min<size_t>(8, n - i));
  }
  return b;
}

// Text-like data: words from a small vocabulary with random runs of bytes,
// so that the table fills through long strings as well as short ones.
Bytes mixedBytes(size_t n, uint32_t seed) {
  static const char* words[] = {"backup ", "archive ", "restore ", "node ", "the ",
                                "server ", "\r\n", "file ", "0000", "space "};
  std::mt19937 rng(seed);
  Bytes b;
  b.reserve(n);
  while (b.size() < n) {
    if (rng() % 4 == 0) {
      const size_t run = rng() % 64;
      for (size_t i = 0; i < run; ++i) b.push_back(static_cast<uint8_t>(rng()));
    } else {
      const char* w = words[rng() % 10];
      b.insert(b.end(), w, w + std::strlen(w));
    }
  }
  b.resize(n);
  return b;
}

// Packs codes of one width least significant bit first, as the stream does,
// into the bytes they use (no padding). Used only to write the expected
// bytes of long runs of single-byte codes.
Bytes packCodes(const std::vector<uint32_t>& codes, uint32_t width) {
  Bytes out((codes.size() * width + 7) / 8, 0);
  size_t bit = 0;
  for (uint32_t code : codes) {
    for (uint32_t k = 0; k < width; ++k, ++bit) {
      if (code & (1u << k)) out[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  }
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// ---------------------------------------------------------------------------
// Fixtures derived from the stream rules.

TEST(LzwCompress, OneByteIsHeaderAndOneShortGroup) {
  // Header F1 D9, flags 0x80|0x40|12 = 0xCC. The one code 'X' = 0x058 at 9
  // bits: byte 0 = 0x58, byte 1 = bit 8 = 0. The last group keeps only the
  // 2 bytes it uses.
  EXPECT_EQ(compress(bytesOf("X")), (Bytes{0xF1, 0xD9, 0xCC, 0x58, 0x00}));
}

TEST(LzwCompress, EmptyInputFinishesAtOnceWithoutBytes) {
  CompressObj c(new_cmCompressObj());
  ASSERT_EQ(c->init(c.get(), 12), RC_OK);
  uint8_t out[16];
  uint32_t used = 7;
  int status = 0;
  EXPECT_EQ(c->process(c.get(), nullptr, 0, out, sizeof out, &used, &status), RC_FINISHED);
  EXPECT_EQ(status, CM_FINISHED);
  EXPECT_EQ(used, 0u);
  EXPECT_TRUE(compress(Bytes{}).empty());
  ExpandResult r = expand(Bytes{});
  EXPECT_EQ(r.rc, RC_FINISHED);
  EXPECT_TRUE(r.data.empty());
}

TEST(LzwCompress, AbababaUsesTheCodeNotYetInTheTable) {
  // A B A B A B A: A, B, then AB (257) is found and ABA is added as 259
  // (258 is BA); the last ABA is 259 itself. Codes 0x41 0x42 0x101 0x103 at
  // 9 bits, bit k of the stream = bit (k mod 9) of code k/9:
  //   byte 0 = 0x41
  //   byte 1 = bit 8 of 0x41 (0) | low 7 bits of 0x42 << 1   = 0x84
  //   byte 2 = bits 7-8 of 0x42 (0) | low 6 bits of 0x101 << 2 = 0x04
  //   byte 3 = bits 6-8 of 0x101 (4) | low 5 bits of 0x103 << 3 = 0x1C
  //   byte 4 = bits 5-8 of 0x103 = 0x08                  (36 bits, 5 bytes)
  const Bytes stream = compress(bytesOf("ABABABA"));
  EXPECT_EQ(stream, (Bytes{0xF1, 0xD9, 0xCC, 0x41, 0x84, 0x04, 0x1C, 0x08}));
  ExpandResult r = expand(stream);
  EXPECT_EQ(r.rc, RC_FINISHED);
  EXPECT_EQ(r.data, bytesOf("ABABABA"));
}

TEST(LzwCompress, TwelveByteFirstBufferHoldsOnlyTheHeader) {
  // A..J are ten codes 0x41..0x4A. The eighth completes a 9-byte group, but
  // only 9 bytes are left after the header, and a group is copied only when
  // more bytes than its size are left: the first buffer holds F1 D9 CC.
  // Group 1 (codes 0x41..0x48):
  //   0x41, 0x42<<1 = 0x84, 0x43<<2 = 0x0C, 0x43>>6 | 0x44<<3 = 0x21,
  //   0x44>>5 | 0x45<<4 = 0x52, 0x45>>4 | 0x46<<5 = 0xC4,
  //   0x46>>3 | 0x47<<6 = 0xC8, 0x47>>2 | 0x48<<7 = 0x11, 0x48>>1 = 0x24.
  // Last group (0x49, 0x4A, 18 bits): 0x49, 0x4A<<1 = 0x94, 0x00.
  const Bytes data = bytesOf("ABCDEFGHIJ");
  std::vector<uint32_t> sizes;
  const Bytes stream = compressWith(data, 12, 0, [] { return 12u; }, &sizes);
  const Bytes expected{0xF1, 0xD9, 0xCC, 0x41, 0x84, 0x0C, 0x21, 0x52, 0xC4,
                       0xC8, 0x11, 0x24, 0x49, 0x94, 0x00};
  EXPECT_EQ(stream, expected);
  EXPECT_EQ(sizes, (std::vector<uint32_t>{3, 12}));
  EXPECT_EQ(compress(data), expected);
}

TEST(LzwCompress, NineBitTableFillsClearsAndStartsOver) {
  // Input 0, 1, ..., 255, 0, 0, 0, 0 at maximum width 9. Every pair of the
  // first 257 bytes is new, so the codes are the bytes 0..255 and each adds
  // an entry; the code 255 is written with next free code 512 = 2^9, the
  // table is full and the clear code 256 follows at 9 bits (the width never
  // grows past the maximum). 256 codes are 32 full groups; the clear opens
  // group 33, which is padded out to 9 bytes with what the staging group
  // still holds from group 32 (codes 248..255: bytes 2..8 are E9 DB C7 AF 9F
  // BF 7F). After the clear, at 9 bits with next free code 257: 0 (adds
  // 00 = 257), 257, 0 -> last group of 27 bits: 00 02 02 00.
  Bytes data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<uint8_t>(i));
  for (int i = 0; i < 4; ++i) data.push_back(0);
  std::vector<uint32_t> codes;
  for (uint32_t i = 0; i < 256; ++i) codes.push_back(i);
  const Bytes groups = packCodes(codes, 9);
  ASSERT_EQ(groups.size(), 288u);
  const Bytes clearGroup{0x00, 0x01, 0xE9, 0xDB, 0xC7, 0xAF, 0x9F, 0xBF, 0x7F};
  EXPECT_TRUE(std::equal(clearGroup.begin() + 2, clearGroup.end(), groups.end() - 7));
  const Bytes expected = cat({{0xF1, 0xD9, 0xC9}, groups, clearGroup, {0x00, 0x02, 0x02, 0x00}});
  const Bytes stream = compress(data, 9);
  EXPECT_EQ(stream, expected);
  for (uint32_t bits : {9u, 12u}) {
    ExpandResult r = expand(stream, bits);
    EXPECT_EQ(r.rc, RC_FINISHED) << bits;
    EXPECT_EQ(r.data, data) << bits;
  }
}

// At 12 bits every table generation has the same shape whatever the data:
// codes written with next free code 257..512 are 256 9-bit codes (32
// groups, the last one full just as the width grows, so no padding), then 64
// groups of 10 bits, 128 of 11 and 256 of 12; the clear code opens the next
// 12-bit group, padded with bytes 2..11 of the group before it.
constexpr size_t kGeneration = 32 * 9 + 64 * 10 + 128 * 11 + 256 * 12 + 12;

TEST(LzwCompress, TwelveBitTableClearsAtFixedPlaces) {
  const Bytes data = randomBytes(40000, 7);  // about ten generations
  const Bytes stream = compress(data, 12);
  ASSERT_GT(stream.size(), 3 + 3 * kGeneration);
  size_t gens = 0;
  for (size_t at = 3 + kGeneration - 12; at + 12 <= stream.size(); at += kGeneration, ++gens) {
    EXPECT_EQ(stream[at], 0x00) << at;  // 256 at bit 0: 00, then 1 and zeros
    EXPECT_EQ(stream[at + 1], 0x01) << at;
    EXPECT_TRUE(std::equal(stream.begin() + at + 2, stream.begin() + at + 12,
                           stream.begin() + at + 2 - 12))
        << at;
  }
  EXPECT_GE(gens, 8u);
  ExpandResult r = expand(stream);
  EXPECT_EQ(r.rc, RC_FINISHED);
  EXPECT_EQ(r.data, data);
}

TEST(LzwExpand, WidthOfTheStreamAgainstTheExpander) {
  const Bytes data = mixedBytes(300000, 3);
  const Bytes s12 = compress(data, 12);
  const Bytes s9 = compress(data, 9);
  EXPECT_EQ(s12[2], 0xCC);
  EXPECT_EQ(s9[2], 0xC9);
  EXPECT_EQ(expand(s12, 12).data, data);
  EXPECT_EQ(expand(s12, 9).rc, RC_COMPRESS_TOO_WIDE);
  EXPECT_EQ(expand(s12, 11).rc, RC_COMPRESS_TOO_WIDE);
  ExpandResult r9 = expand(s9, 12);
  EXPECT_EQ(r9.rc, RC_FINISHED);
  EXPECT_EQ(r9.data, data);
  for (uint32_t bits : {10u, 11u}) {
    EXPECT_EQ(expand(compress(data, bits), 12).data, data) << bits;
  }
  // Widths outside 9..12 are clamped.
  EXPECT_EQ(compress(data, 16), s12);
  EXPECT_EQ(compress(data, 1), s9);
}

TEST(LzwExpand, ForeignAndCorruptHeaders) {
  struct Case {
    Bytes stream;
    int rc;
  } cases[] = {
      {{0x1F, 0x9D, 0x8C, 0x41, 0x00}, RC_NOT_COMPRESSED},  // another tool's magic
      {{0xF1, 0x00, 0xCC, 0x41, 0x00}, RC_NOT_COMPRESSED},
      {{0x50, 0x4B, 0x03, 0x04}, RC_NOT_COMPRESSED},
      {{0xF1}, RC_COMPRESS_CORRUPT},              // header cut short
      {{0xF1, 0xD9}, RC_COMPRESS_CORRUPT},
      {{0xF1, 0xD9, 0xCD, 0x41, 0x00}, RC_COMPRESS_TOO_WIDE},  // 13 bits
      {{0xF1, 0xD9, 0xDF, 0x41, 0x00}, RC_COMPRESS_TOO_WIDE},  // 31 bits
      {{0xF1, 0xD9, 0xC8, 0x41, 0x00}, RC_COMPRESS_CORRUPT},   // 8 bits
      {{0xF1, 0xD9, 0xCC, 0x00, 0x01}, RC_COMPRESS_CORRUPT},   // first code 256
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expand(c.stream).rc, c.rc) << testing::PrintToString(c.stream);
    // The same, one byte per input buffer.
    ExpandResult r = expandWith(c.stream, 12, [] { return size_t{1}; }, [] { return 5u; });
    EXPECT_EQ(r.rc, c.rc) << testing::PrintToString(c.stream);
  }
  // After an error the object keeps answering it.
  ExpandObj e(new_cmExpandObj());
  ASSERT_EQ(e->init(e.get(), 12), RC_OK);
  const uint8_t bad[] = {0x1F, 0x9D, 0x8C, 0x41};
  uint8_t out[8];
  uint32_t used;
  int status;
  EXPECT_EQ(e->process(e.get(), bad, 4, out, 8, &used, &status), RC_NOT_COMPRESSED);
  EXPECT_EQ(e->process(e.get(), bad, 4, out, 8, &used, &status), RC_NOT_COMPRESSED);
  // init starts a new stream.
  ASSERT_EQ(e->init(e.get(), 12), RC_OK);
  const Bytes good = compress(bytesOf("ABABABA"));
  EXPECT_EQ(e->process(e.get(), good.data(), static_cast<uint32_t>(good.size()), out, 8, &used,
                       &status),
            RC_OK);
  EXPECT_EQ(status, CM_NEED_INPUT);
}

TEST(LzwExpand, OlderFormatReplaysAClearGroupThatWasNotPadded) {
  // Older clients ended the group of a clear code after its 2 bytes. Their
  // streams say so with flag 0x40 clear; the reader sees that bytes 2.. of
  // the clear group are not the padding (which would repeat the group saved
  // at the last group of the widest width) and reads them again as the next
  // groups. Build such streams from current ones by cutting each clear group
  // to 2 bytes.
  {
    // The 9-bit stream of NineBitTableFillsClearsAndStartsOver.
    Bytes data;
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<uint8_t>(i));
    for (int i = 0; i < 4; ++i) data.push_back(0);
    Bytes stream = compress(data, 9);
    ASSERT_EQ(stream.size(), 3u + 288 + 9 + 4);
    stream[2] = 0x89;
    stream.erase(stream.begin() + 3 + 288 + 2, stream.begin() + 3 + 288 + 9);
    ExpandResult r = expand(stream, 12);
    EXPECT_EQ(r.rc, RC_FINISHED);
    EXPECT_EQ(r.data, data);
  }
  {
    const Bytes data = mixedBytes(200000, 11);
    const Bytes current = compress(data, 12);
    Bytes old(current.begin(), current.begin() + 3);
    old[2] = 0x8C;
    size_t at = 3;
    int cut = 0;
    while (at + kGeneration <= current.size()) {
      old.insert(old.end(), current.begin() + at, current.begin() + at + kGeneration - 10);
      at += kGeneration;
      ++cut;
    }
    old.insert(old.end(), current.begin() + at, current.end());
    ASSERT_GE(cut, 3);
    for (size_t piece : {size_t{0}, size_t{7}, size_t{4096}}) {
      ExpandResult r = expandWith(old, 12, [&] { return piece; }, [] { return 1000u; });
      EXPECT_EQ(r.rc, RC_FINISHED) << piece;
      EXPECT_TRUE(r.data == data) << piece;
    }
    // A current stream marked old has its padding equal to the saved group:
    // nothing is replayed.
    Bytes marked = current;
    marked[2] = 0x8C;
    EXPECT_TRUE(expand(marked).data == data);
  }
}

// ---------------------------------------------------------------------------
// Streaming

TEST(LzwStream, BufferSizesDoNotChangeTheStream) {
  const Bytes data = mixedBytes(120000, 5);
  for (uint32_t bits : {9u, 12u}) {
    const Bytes ref = compress(data, bits, 1 << 20);
    std::mt19937 rng(bits);
    for (uint32_t outSize : {12u, 13u, 21u, 24u, 25u}) {
      EXPECT_TRUE(compressWith(data, bits, 0, [&] { return outSize; }) == ref) << outSize;
    }
    for (size_t inChunk : {size_t{1}, size_t{3}, size_t{1000}}) {
      EXPECT_TRUE(compressWith(data, bits, inChunk, [&] { return 12 + rng() % 40; }) == ref)
          << inChunk;
    }
    for (size_t inPiece : {size_t{1}, size_t{5}, size_t{12}, size_t{777}}) {
      ExpandResult r = expandWith(ref, 12, [&] { return inPiece; }, [&] { return 1 + rng() % 50; });
      EXPECT_EQ(r.rc, RC_FINISHED);
      EXPECT_TRUE(r.data == data) << inPiece;
    }
  }
}

// The compressor as the stream's rules describe it, written plainly: the
// classic open-addressing table (631, 1,277, 2,503 or 5,003 entries, index
// (c << (maxBits - 8)) ^ prefix, probing downwards by the table size minus
// the index) and a group of codes laid bit by bit over a staging area. The
// compressor keeps its strings in a different table; the strings, and so
// the stream, must come out the same.
Bytes referenceCompress(const Bytes& in, uint32_t maxBits) {
  if (in.empty()) return {};
  const int32_t hsize = maxBits == 9 ? 631 : maxBits == 10 ? 1277 : maxBits == 11 ? 2503 : 5003;
  std::vector<int32_t> htab(hsize, -1);
  std::vector<uint16_t> codetab(hsize);
  const uint32_t limit = 1u << maxBits;
  auto largest = [&](uint32_t n) { return n >= maxBits ? limit : (1u << n) - 1; };
  Bytes out = {0xF1, 0xD9, static_cast<uint8_t>(0xC0 | maxBits)};
  uint8_t staging[12] = {};
  uint32_t nBits = 9, maxCode = largest(9), freeEnt = 257;
  std::vector<uint32_t> group;
  auto flush = [&](uint32_t used, uint32_t written) {
    uint8_t bytes[16] = {};
    uint32_t bit = 0;
    for (uint32_t code : group) {
      for (uint32_t k = 0; k < nBits; ++k, ++bit) {
        if (code & (1u << k)) bytes[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
      }
    }
    std::memcpy(staging, bytes, used);
    out.insert(out.end(), staging, staging + written);
    group.clear();
  };
  auto output = [&](uint32_t code, bool clearing) {
    group.push_back(code);
    if (group.size() == 8) flush(nBits, nBits);
    if (freeEnt > maxCode || clearing) {
      if (!group.empty()) flush((static_cast<uint32_t>(group.size()) * nBits + 7) / 8, nBits);
      nBits = clearing ? 9 : nBits + 1;
      maxCode = largest(nBits);
    }
  };
  uint32_t ent = in[0];
  for (size_t i = 1; i < in.size(); ++i) {
    const uint32_t c = in[i];
    const int32_t fcode = static_cast<int32_t>((c << 16) | ent);
    int32_t h = static_cast<int32_t>((c << (maxBits - 8)) ^ ent);
    const int32_t disp = h == 0 ? 1 : hsize - h;
    while (htab[h] != -1 && htab[h] != fcode) {
      h -= disp;
      if (h < 0) h += hsize;
    }
    if (htab[h] == fcode) {
      ent = codetab[h];
      continue;
    }
    output(ent, false);
    ent = c;
    if (freeEnt < limit) {
      codetab[h] = static_cast<uint16_t>(freeEnt++);
      htab[h] = fcode;
    } else {
      std::fill(htab.begin(), htab.end(), -1);
      freeEnt = 257;
      output(256, true);
    }
  }
  output(ent, false);
  if (!group.empty()) {
    const uint32_t used = (static_cast<uint32_t>(group.size()) * nBits + 7) / 8;
    flush(used, used);
  }
  return out;
}

TEST(LzwStream, StreamIsTheOneTheClassicHashTableGives) {
  Bytes run(70000, 'a');
  Bytes cycle;
  for (int i = 0; i < 300000; ++i) cycle.push_back(static_cast<uint8_t>(i % 251));
  const std::vector<Bytes> inputs = {mixedBytes(400000, 8), randomBytes(150000, 9), run, cycle,
                                     bytesOf("ABABABA"), Bytes(1, 0), Bytes(2, 0xFF)};
  std::mt19937 rng(31);
  for (uint32_t bits = 9; bits <= 12; ++bits) {
    for (size_t k = 0; k < inputs.size(); ++k) {
      const Bytes expected = referenceCompress(inputs[k], bits);
      EXPECT_TRUE(compress(inputs[k], bits, 1 << 20) == expected) << bits << " bits, input " << k;
      EXPECT_TRUE(compressWith(inputs[k], bits, 1 + rng() % 9000,
                               [&] { return 12 + rng() % 100; }) == expected)
          << bits << " bits, input " << k << " in small buffers";
    }
  }
  // Many short ones, through pieces and buffers of random sizes: the ends
  // of input and output fall at every point of a group and of a table.
  for (int i = 0; i < 60; ++i) {
    const size_t n = rng() % 30000;
    const Bytes data = (i % 3 == 0) ? randomBytes(n, 100 + i) : mixedBytes(n, 100 + i);
    const uint32_t bits = 9 + rng() % 4;
    EXPECT_TRUE(compressWith(data, bits, 1 + rng() % 4000, [&] { return 12 + rng() % 200; }) ==
                referenceCompress(data, bits))
        << "case " << i << ", " << n << " bytes at " << bits << " bits";
  }
  // One object through streams of every width in turn: what an earlier
  // stream left in the table and the staging area changes nothing.
  CompressObj c(new_cmCompressObj());
  ASSERT_NE(c, nullptr);
  for (uint32_t bits : {12u, 9u, 11u, 12u, 10u}) {
    ASSERT_EQ(c->init(c.get(), bits), RC_OK);
    const Bytes data = mixedBytes(60000, bits);
    Bytes got(200000);
    uint32_t used = 0;
    int status = 0;
    ASSERT_EQ(c->process(c.get(), data.data(), static_cast<uint32_t>(data.size()), got.data(),
                         static_cast<uint32_t>(got.size()), &used, &status),
              RC_OK);
    ASSERT_EQ(status, CM_NEED_INPUT);
    ASSERT_EQ(c->process(c.get(), nullptr, 0, got.data(), static_cast<uint32_t>(got.size()),
                         &used, &status),
              RC_OK);
    ASSERT_EQ(status, CM_OUTPUT_FULL);
    got.resize(used);
    EXPECT_TRUE(got == referenceCompress(data, bits)) << bits;
  }
}

// Gives the compressors back the measured loop choice when a test that
// forces one ends, however it ends.
struct MeasuredLoopAfterwards {
  ~MeasuredLoopAfterwards() { lzw_detail::setCompressLoop(lzw_detail::kLoopMeasured); }
};

// The compressor has two look-up loops and picks one for each table
// generation (the input from one clear to the next) by what each costs on
// the data; the branching one keeps the two-byte strings in a table of
// their own, under a stamp of the generation. Each loop alone, and the two
// taking turns at every generation (so that each finds the tables as the
// other left them), must give the stream the reference gives. At 9 bits
// the random input runs through many more generations than there are
// stamps.
TEST(LzwStream, EveryLookUpLoopGivesTheSameStream) {
  const MeasuredLoopAfterwards restore;
  Bytes highBytes;  // long strings of the largest byte, so codes less 255
  for (int i = 0; i < 90000; ++i) highBytes.push_back(i % 97 < 60 ? 0xFF : static_cast<uint8_t>(i));
  Bytes records;
  for (uint32_t k = 0; k < 6000; ++k) {
    uint8_t rec[24] = {};
    std::memcpy(rec, &k, 4);
    rec[9] = static_cast<uint8_t>(k * 7 % 5);
    std::memcpy(rec + 12, "REC", 3);
    records.insert(records.end(), rec, rec + sizeof rec);
  }
  const struct {
    const char* name;
    Bytes data;
  } inputs[] = {
      {"text-like", mixedBytes(300000, 21)}, {"random", randomBytes(100000, 22)},
      {"one byte repeated", Bytes(70000, 'a')}, {"zeros", Bytes(40000, 0)},
      {"high bytes", highBytes},             {"records", records},
      {"ABABABA", bytesOf("ABABABA")},       {"one byte", Bytes(1, 0xFF)},
  };
  const struct {
    const char* name;
    lzw_detail::CompressLoopChoice choice;
  } loops[] = {{"branching", lzw_detail::kLoopBranching},
               {"branching, portable form", lzw_detail::kLoopBranchingPlain},
               {"branch-free", lzw_detail::kLoopBranchFree},
               {"branch-free, portable form", lzw_detail::kLoopBranchFreePlain},
               {"alternating", lzw_detail::kLoopAlternating}};
  std::mt19937 rng(57);
  for (const auto& input : inputs) {
    for (uint32_t bits = 9; bits <= 12; ++bits) {
      const Bytes expected = referenceCompress(input.data, bits);
      for (const auto& loop : loops) {
        lzw_detail::setCompressLoop(loop.choice);
        EXPECT_TRUE(compress(input.data, bits, 1 << 20) == expected)
            << input.name << ", " << bits << " bits, " << loop.name;
        EXPECT_TRUE(compressWith(input.data, bits, 1 + rng() % 5000,
                                 [&] { return 12 + rng() % 300; }) == expected)
            << input.name << ", " << bits << " bits, " << loop.name << ", small buffers";
      }
    }
  }
  // Measured: text and random data in turns, long enough for the choice to
  // be measured, tried and changed within the stream.
  lzw_detail::setCompressLoop(lzw_detail::kLoopMeasured);
  Bytes turns;
  for (uint32_t k = 0; k < 6; ++k) {
    const Bytes part = k % 2 == 0 ? mixedBytes(400000, 30 + k) : randomBytes(200000, 30 + k);
    turns.insert(turns.end(), part.begin(), part.end());
  }
  EXPECT_TRUE(compress(turns, 12, 1 << 20) == referenceCompress(turns, 12));
}

// The compressor runs the look-up loop measured cheaper on the data and
// tries the other now and then, to notice a change in the data. In each
// phase below each loop has a cost of its own; once a phase has run past
// the longest interval between trials (64 generations), the cheaper loop
// must run every generation but the trials, however long the other loop
// was the cheaper one before.
TEST(LzwLoopChooser, FollowsTheCheaperLoopThroughChangesInTheData) {
  lzw_detail::LoopChooser chooser{};
  const struct {
    const char* name;
    uint64_t ticksPerByte[2];  // branching, branch-free
  } phases[] = {
      {"text, the branch-free loop cheaper", {12, 9}},
      {"random, the branching loop far cheaper", {9, 32}},
      {"text again", {12, 9}},
      {"records, the branching loop cheaper", {7, 13}},
      {"random after records", {9, 32}},
      {"nearly even, the branch-free loop cheaper", {10, 9}},
  };
  for (const auto& phase : phases) {
    const int cheaper = phase.ticksPerByte[0] < phase.ticksPerByte[1] ? 0 : 1;
    int settled = 0, onTheOther = 0;
    for (int g = 0; g < 1000; ++g) {
      const int ran = chooser.loop;
      if (g > 64) {
        ++settled;
        onTheOther += ran != cheaper;
      }
      chooser.endGeneration(20000, 20000 * phase.ticksPerByte[ran]);
    }
    EXPECT_LE(onTheOther, settled / 64 + 2) << phase.name;  // trials, one in 64 at the least
  }
  // A lone generation that cost four times as much (the machine was busy)
  // does not hand text to the slower loop: at most a generation or two.
  for (int spike = 0; spike < 5; ++spike) {
    for (int g = 0; g < 70; ++g) chooser.endGeneration(20000, 20000 * (chooser.loop == 0 ? 12 : 9));
    while (chooser.onTrial || chooser.loop != 1) {
      chooser.endGeneration(20000, 20000 * (chooser.loop == 0 ? 12 : 9));
    }
    chooser.endGeneration(20000, 20000 * 36);
    int onTheSlower = 0;
    for (int g = 0; g < 40; ++g) {
      onTheSlower += chooser.loop == 0 && !chooser.onTrial;
      chooser.endGeneration(20000, 20000 * (chooser.loop == 0 ? 12 : 9));
    }
    EXPECT_LE(onTheSlower, 2) << "spike " << spike;
  }
  // A generation too short to measure changes nothing.
  const lzw_detail::LoopChooser before = chooser;
  chooser.endGeneration(500, 500 * 1000);
  EXPECT_EQ(chooser.loop, before.loop);
  EXPECT_EQ(chooser.costOf[0], before.costOf[0]);
  EXPECT_EQ(chooser.costOf[1], before.costOf[1]);
}

TEST(LzwStream, RandomRoundTripsThroughRandomBuffers) {
  std::mt19937 rng(2024);
  // Many small ones through small buffers.
  for (int i = 0; i < 150; ++i) {
    const size_t n = rng() % 20000;
    const Bytes data = (i % 2) ? randomBytes(n, i) : mixedBytes(n, i);
    const uint32_t bits = 9 + rng() % 4;
    const Bytes stream =
        compressWith(data, bits, 1 + rng() % 5000, [&] { return 12 + rng() % 300; });
    ExpandResult r = expandWith(stream, 12, [&] { return 1 + rng() % 3000; },
                                [&] { return 1 + rng() % 3000; });
    ASSERT_EQ(r.rc, RC_FINISHED) << i;
    ASSERT_TRUE(r.data == data) << i << " size " << n;
  }
}

TEST(LzwStream, FiftyMegabyteRoundTrip) {
  std::mt19937 rng(77);
  // One large one through large buffers.
  const size_t big = 50u << 20;
  // Text-like half from a 1 MB block, each copy changed a little.
  const Bytes block = mixedBytes(1 << 20, 99);
  Bytes data;
  data.reserve(big);
  for (uint8_t copy = 0; data.size() < big / 2; ++copy) {
    data.insert(data.end(), block.begin(), block.end());
    data[data.size() - 1 - copy * 997u] ^= copy;
  }
  const Bytes noise = randomBytes(big - data.size(), 98);
  data.insert(data.end(), noise.begin(), noise.end());
  const Bytes stream =
      compressWith(data, 12, 8u << 20, [&] { return (1u << 20) + rng() % (1u << 20); });
  ExpandResult r = expandWith(stream, 12, [&] { return (1u << 20) + rng() % (1u << 20); },
                              [&] { return (1u << 20) + rng() % (1u << 20); });
  ASSERT_EQ(r.rc, RC_FINISHED);
  ASSERT_EQ(r.data.size(), data.size());
  EXPECT_TRUE(r.data == data);
}

TEST(LzwStream, CorruptAndTruncatedStreamsEndCleanly) {
  const Bytes data = mixedBytes(30000, 17);
  const Bytes stream = compress(data, 12);
  std::mt19937 rng(31);
  auto endsCleanly = [](const ExpandResult& r) {
    return r.rc == RC_FINISHED || r.rc == RC_COMPRESS_CORRUPT;
  };
  // Every cut of the first bytes, and random cuts later on.
  for (size_t len = 0; len < 600; ++len) {
    const Bytes cut(stream.begin(), stream.begin() + len);
    ExpandResult r = expandWith(cut, 12, [&] { return size_t{1} + rng() % 64; },
                                [] { return 333u; });
    ASSERT_TRUE(endsCleanly(r)) << len << " rc " << r.rc;
    if (len >= 3 && r.rc == RC_FINISHED) {
      ASSERT_LE(r.data.size(), data.size());
      EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), data.begin())) << len;
    }
  }
  for (int i = 0; i < 100; ++i) {
    const size_t len = 3 + rng() % (stream.size() - 3);
    const Bytes cut(stream.begin(), stream.begin() + len);
    ExpandResult r = expand(cut, 12, 1 + rng() % 4000);
    ASSERT_TRUE(endsCleanly(r)) << len;
  }
  // Flipped bytes and garbage after a valid header.
  for (int i = 0; i < 300; ++i) {
    Bytes bad = stream;
    const int flips = 1 + rng() % 8;
    for (int f = 0; f < flips; ++f) bad[3 + rng() % (bad.size() - 3)] ^= 1 + rng() % 255;
    ExpandResult r = expandWith(bad, 12, [&] { return size_t{1} + rng() % 5000; },
                                [&] { return (rng() % 2) ? 1 + rng() % 5000 : 8192 + rng() % 8192; });
    ASSERT_TRUE(endsCleanly(r)) << i << " rc " << r.rc;
  }
  for (int i = 0; i < 200; ++i) {
    Bytes junk = randomBytes(1 + rng() % 20000, 1000 + i);
    const uint8_t flags[] = {0xCC, 0xC9, 0x8C, 0x89, 0x4A, 0x0B};
    junk.insert(junk.begin(), {0xF1, 0xD9, flags[i % 6]});
    ExpandResult r = expand(junk, 12, (i % 2) ? 1 + rng() % 1000 : 1 << 16);
    ASSERT_TRUE(endsCleanly(r)) << i << " rc " << r.rc;
  }
}

TEST(LzwStream, ExpanderDecodesAConstructedClearAndRepeatedClears) {
  // Codes at 9 bits: 'a', 256 (clear) | 'b', 256 | 256, 'c'. A clear ends
  // its group (the padding is skipped); the code read at once after the
  // second clear is 256 again, now the code equal to the next free code 256:
  // the previous string "b" and its first byte.
  auto padded = [](Bytes b) {
    b.resize(9, 0xEE);
    return b;
  };
  const Bytes stream = cat({{0xF1, 0xD9, 0xCC}, padded(packCodes({'a', 256}, 9)),
                            padded(packCodes({'b', 256}, 9)), packCodes({256, 'c'}, 9)});
  ExpandResult r = expand(stream);
  EXPECT_EQ(r.rc, RC_FINISHED);
  EXPECT_EQ(r.data, bytesOf("abbbc"));
}

// Short repeats make the expander copy a string that ends only a few bytes
// before it is written again (0x00 0xBA repeated makes strings two, four,
// ... bytes back). The copy must not depend on how overlapping pieces
// behave: under the sanitizer build the expander's copies are real library
// calls, which report an overlapping memcpy.
TEST(LzwExpand, ShortRepeatsCopyCorrectlyAtEveryWidth) {
  Bytes pair, run(20000, 0x41), mixed;
  for (int i = 0; i < 8000; ++i) {
    pair.push_back(0x00);
    pair.push_back(0xBA);
  }
  for (int i = 0; i < 700; ++i) {
    for (int k = 0; k <= i % 19; ++k) mixed.push_back(static_cast<uint8_t>('a' + k % 3));
  }
  for (uint32_t bits = 9; bits <= 16; ++bits) {
    for (const Bytes* data : {&pair, &run, &mixed}) {
      const Bytes stream = compress(*data, bits);
      ExpandResult r = expand(stream, 16, 1 << 20);
      ASSERT_EQ(r.rc, RC_FINISHED) << bits;
      ASSERT_TRUE(r.data == *data) << bits << " size " << data->size();
    }
  }
}

TEST(LzwObject, InitClampsAndReusesTheObject) {
  CompressObj c(new_cmCompressObj());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->init, &cmInitCompress);
  EXPECT_EQ(c->process, &cmCompressData);
  EXPECT_EQ(c->end, &cmEndCompress);
  ExpandObj e(new_cmExpandObj());
  EXPECT_EQ(e->process, &cmExpandData);
  // Two streams from one object, with end and init between them.
  const Bytes a = bytesOf("ABABABA");
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(c->init(c.get(), 12), RC_OK);
    uint8_t out[64];
    uint32_t used;
    int status;
    ASSERT_EQ(c->process(c.get(), a.data(), 7, out, sizeof out, &used, &status), RC_OK);
    EXPECT_EQ(status, CM_NEED_INPUT);
    EXPECT_EQ(used, 3u);
    ASSERT_EQ(c->process(c.get(), nullptr, 0, nullptr, 0, &used, &status), RC_OK);
    EXPECT_EQ(status, CM_OUTPUT_FULL);
    EXPECT_EQ(Bytes(out, out + used), (Bytes{0xF1, 0xD9, 0xCC, 0x41, 0x84, 0x04, 0x1C, 0x08}));
    EXPECT_EQ(c->process(c.get(), nullptr, 0, out, sizeof out, &used, &status), RC_FINISHED);
    EXPECT_EQ(status, CM_FINISHED);
    EXPECT_EQ(c->end(c.get()), RC_OK);
  }
  // A buffer below 12 bytes is refused; so is a call before init.
  ASSERT_EQ(c->init(c.get(), 12), RC_OK);
  uint8_t small[11];
  uint32_t used;
  int status;
  EXPECT_EQ(c->process(c.get(), a.data(), 7, small, sizeof small, &used, &status),
            RC_INVALID_PARM);
  CompressObj fresh(new_cmCompressObj());
  uint8_t out[64];
  EXPECT_EQ(fresh->process(fresh.get(), a.data(), 7, out, sizeof out, &used, &status),
            RC_SYSTEM_ERROR_HIGH);
  cmDeleteCompressObj(nullptr);
  cmDeleteExpandObj(nullptr);
}

// Ended compressors hand their string tables on to later ones. A table left
// with strings in it (a stream dropped half way) must come back empty, in
// whichever thread the next compressor runs.
TEST(LzwObject, TablesOfEndedCompressorsComeBackEmpty) {
  const Bytes data = mixedBytes(50000, 12);
  Bytes expected[13];
  for (uint32_t bits = 9; bits <= 12; ++bits) expected[bits] = referenceCompress(data, bits);
  auto dropHalfWay = [&](uint32_t bits) {
    CompressObj c(new_cmCompressObj());
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->init(c.get(), bits), RC_OK);
    Bytes out(100000);
    uint32_t used = 0;
    int status = 0;
    ASSERT_EQ(c->process(c.get(), data.data(), static_cast<uint32_t>(data.size() / 2), out.data(),
                         static_cast<uint32_t>(out.size()), &used, &status),
              RC_OK);
    ASSERT_EQ(status, CM_NEED_INPUT);
  };
  // With each loop: the branching one leaves strings of its stamp in the
  // first-level table, which the next compressor must not take for its own.
  const MeasuredLoopAfterwards restore;
  for (const auto loop : {lzw_detail::kLoopBranching, lzw_detail::kLoopBranchingPlain,
                          lzw_detail::kLoopBranchFree, lzw_detail::kLoopBranchFreePlain,
                          lzw_detail::kLoopAlternating, lzw_detail::kLoopMeasured}) {
    lzw_detail::setCompressLoop(loop);
    for (uint32_t bits = 9; bits <= 12; ++bits) {
      dropHalfWay(bits);
      EXPECT_TRUE(compress(data, bits, 1 << 20) == expected[bits]) << bits << ", loop " << loop;
    }
  }
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 12; ++k) {
        const uint32_t bits = 9 + static_cast<uint32_t>(t + k) % 4;
        if (k % 3 == 0) {
          dropHalfWay(bits);
        } else if (compress(data, bits, 1 << 20) != expected[bits]) {
          ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

namespace {

TEST(LzwExpand, OutOfSequenceCodeIsTheNextFreeCodeUnlessTheTestLimitSaysCorrupt) {
  // 'a', 'b' (adds 257 = "ab"), then 300, above the next free code 258: it
  // is taken as 258, the previous string "b" and its first byte.
  const Bytes stream = cat({{0xF1, 0xD9, 0xCC}, packCodes({'a', 'b', 300}, 9)});
  ExpandResult r = expand(stream);
  EXPECT_EQ(r.rc, RC_FINISHED);
  EXPECT_EQ(r.data, bytesOf("abbb"));
  TF_EXPANSIONRETRYLIMIT.set = 1;
  TF_EXPANSIONRETRYLIMIT.value = 0;
  EXPECT_EQ(expand(stream).rc, RC_COMPRESS_CORRUPT);
  TF_EXPANSIONRETRYLIMIT.value = 1;
  EXPECT_EQ(expand(stream).rc, RC_FINISHED);
  TF_EXPANSIONRETRYLIMIT.set = 0;
  TF_EXPANSIONRETRYLIMIT.value = 0;
}


// Streams an expander meets besides well-formed ones: random codes after a
// header of each width and of both formats, and compressed data with bytes
// changed, each read through random buffers. The digest of what comes out
// (its bytes, its length and the return code) is what the expander gave
// before its table was reworked.
uint64_t hostileDigest(uint32_t seed) {
  std::mt19937 rng(1000 + seed);
  const uint32_t bits = 9 + rng() % 4;
  Bytes stream;
  switch (seed % 4) {
    case 0:
    case 1:
      stream = randomBytes(1 + rng() % 30000, seed);
      stream.insert(stream.begin(), {CM_LZW_MAGIC0, CM_LZW_MAGIC1,
                                     static_cast<uint8_t>((seed % 4 == 0 ? 0xC0 : 0x80) | bits)});
      stream[4] &= 0xFE;  // the first code is a byte
      break;
    default: {
      const Bytes data = seed % 4 == 2 ? mixedBytes(rng() % 60000, seed) : randomBytes(rng() % 60000, seed);
      stream = compress(data, bits);
      const int flips = 1 + static_cast<int>(rng() % 8);
      for (int k = 0; k < flips && stream.size() > 3; ++k) {
        stream[3 + rng() % (stream.size() - 3)] ^= static_cast<uint8_t>(1 + rng() % 255);
      }
      break;
    }
  }
  const bool small = rng() % 2 == 0;
  ExpandResult r = expandWith(stream, 12, [&] { return 1 + rng() % (small ? 40 : 5000); },
                              [&] { return 1 + rng() % (small ? 40 : 70000); });
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  for (uint8_t b : r.data) mix(b);
  mix(r.data.size());
  mix(static_cast<uint32_t>(r.rc));
  return h;
}

TEST(LzwExpand, HostileStreamsComeOutAsBefore) {
  const uint64_t before[] = {
      0x4055523f9d2c1bcfull, 0x547790363a5d2705ull, 0x6e9a23d911c0b768ull,
      0xa3afe052f0f8c16bull, 0x6b42f55be45e1b69ull, 0xfd0ee4ecf45526b2ull,
      0xe8ccc005a756c8c4ull, 0xa45bf78b5a4232e6ull, 0x8a91673ed1e3eb38ull,
      0x6c2114d853498363ull, 0x9007a0760cc0885dull, 0xc15f56cd674a4843ull,
      0x2bd94100c07bcf6bull, 0xa6db0ba8556caa60ull, 0x93f82711d1876d11ull,
      0x5c5bc3d7ca43850eull, 0x9a68a300c547faabull, 0x574abd9fb46c65ebull,
      0x969f7806c9df4cb3ull, 0xa1462ccc3e46c6e1ull, 0xd0f10c7681dea2bfull,
      0x47b2a5eb5771d966ull, 0x1dea7bd6b722945dull, 0x230a60fbb74e8503ull,
      0x4f2d1e7ee764f9a5ull, 0x9a68a300c547faabull, 0xc6a953db738a6313ull,
      0xb3e14480e925708full, 0x0b16d5377093dcaeull, 0xb8b605dc26a53427ull,
      0x8419f1d8cddb3270ull, 0x2e50e03b9064a7f0ull, 0x01df00049382dc00ull,
      0x3b71b56e24baa57bull, 0x2fecbf189a5a92d5ull, 0xd63f9501b9d6968cull,
      0xb941cd6889ac6919ull, 0xe33e27d1d3eb5315ull, 0xacc9657e516991a8ull,
      0x0dc2c8bff43ca390ull
  };
  for (uint32_t seed = 0; seed < sizeof before / sizeof before[0]; ++seed) {
    EXPECT_EQ(before[seed], hostileDigest(seed)) << "seed " << seed;
  }
}

}  // namespace
