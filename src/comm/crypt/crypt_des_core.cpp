// DES after FIPS 46-3, with the initial permutation done by word swaps and
// the S-boxes merged with the permutation P into eight tables of 64 words.
//
// The rounds work on both halves rotated left by one bit: then the six
// input bits of every S-box lie in one byte of either the half or the half
// rotated right by four, and the expansion E costs no work.

#include "comm/crypt/crypt_des_core.h"

#include <cstring>

namespace {

// Implements the DES block cipher and the chaining built on it. desMakeSchedule turns 8 key bytes
// into 32 round-key words, in forward order for encryption and in reverse for decryption, so
// desRounds serves both directions unchanged. Its rounds read kSp, which is computed from the
// standard tables at program start and not changed afterwards. desCbc chains blocks through
// desRounds and handles a short tail without padding, so the output is as long as the input. The
// permutation tables count bits from 1, starting at the most significant.
const uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                          26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                          51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, a full turn of each 28-bit key half.
const uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Entry i names the input bit that becomes output bit i + 1: bit 1 of the result comes from bit
// 16.
const uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                        2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
const uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// n must be 1 to 31, here and in rotr: 0 would shift a 32-bit value by 32, which is undefined.
inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
inline uint32_t rotr(uint32_t v, int n) { return (v >> n) | (v << (32 - n)); }

// sp[j][x]: S-box j+1 of the six bits x (the standard's b1..b6 from high to
// low), placed in its nibble, through P, rotated left by one.
struct SpTables {
  uint32_t sp[8][64];
  SpTables() {
    for (int j = 0; j < 8; ++j) {
      for (int x = 0; x < 64; ++x) {
        // The outer two of the six bits select the row and the inner four the column. For x = 27
        // (011011) the row is 1 and the column 13, which in the first S-box gives 5.
        const int row = ((x >> 4) & 2) | (x & 1);
        const int col = (x >> 1) & 15;
        // S-box 1 fills the top nibble and S-box 8 the lowest, the positions that P expects.
        const uint32_t s = static_cast<uint32_t>(kS[j][row * 16 + col]) << (28 - 4 * j);
        uint32_t p = 0;
        for (int i = 0; i < 32; ++i)
          if (s & (0x80000000u >> (kP[i] - 1))) p |= 0x80000000u >> i;
        // The extra rotation matches the rotated halves in desRounds, so an entry can be combined
        // with them directly.
        sp[j][x] = rotl(p, 1);
      }
    }
  }
};
// Filled during dynamic initialisation, so a static initialiser in another source file must not
// count on DES working yet.
const SpTables kSp;

inline uint32_t load32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The whole cipher on one block held as two big-endian words.
inline void desRounds(const uint32_t* k, uint32_t& left, uint32_t& right) {
  uint32_t l = left, r = right, w;
  // Initial permutation; leaves both halves rotated left by one.
  w = ((l >> 4) ^ r) & 0x0f0f0f0fu; r ^= w; l ^= w << 4;
  // Each of these steps collects in w the bits where two groups differ and applies w to both
  // sides, which exchanges the groups. This one swaps the upper 16 bits of l with the lower 16
  // bits of r.
  w = ((l >> 16) ^ r) & 0x0000ffffu; r ^= w; l ^= w << 16;
  w = ((r >> 2) ^ l) & 0x33333333u; l ^= w; r ^= w << 2;
  w = ((r >> 8) ^ l) & 0x00ff00ffu; l ^= w; r ^= w << 8;
  // The last exchange, of single bits, works on r already rotated and on l not yet rotated;
  // rotating l afterwards brings both halves to the form the rounds need.
  r = rotl(r, 1);
  w = (l ^ r) & 0xaaaaaaaau; l ^= w; r ^= w;
  l = rotl(l, 1);

  const auto& sp = kSp.sp;
  for (int round = 0; round < 8; ++round, k += 4) {
    // Each pass does two rounds and uses four key words. The rotated half lines up S-boxes 1, 3, 5
    // and 7 with k[0], the plain half lines up 2, 4, 6 and 8 with k[1].
    w = rotr(r, 4) ^ k[0];
    // OR is enough to join the results, because after P each S-box owns four bits that no other
    // S-box sets.
    uint32_t f = sp[6][w & 63] | sp[4][(w >> 8) & 63] | sp[2][(w >> 16) & 63] | sp[0][(w >> 24) & 63];
    w = r ^ k[1];
    f |= sp[7][w & 63] | sp[5][(w >> 8) & 63] | sp[3][(w >> 16) & 63] | sp[1][(w >> 24) & 63];
    l ^= f;
    // The second round exchanges the roles of l and r instead of swapping their contents.
    w = rotr(l, 4) ^ k[2];
    f = sp[6][w & 63] | sp[4][(w >> 8) & 63] | sp[2][(w >> 16) & 63] | sp[0][(w >> 24) & 63];
    w = l ^ k[3];
    f |= sp[7][w & 63] | sp[5][(w >> 8) & 63] | sp[3][(w >> 16) & 63] | sp[1][(w >> 24) & 63];
    r ^= f;
  }

  // Final permutation of R16 L16.
  r = rotr(r, 1);
  // From here the opening exchanges are undone in reverse order; changing one sequence without the
  // other breaks the cipher.
  w = (l ^ r) & 0xaaaaaaaau; l ^= w; r ^= w;
  l = rotr(l, 1);
  w = ((l >> 8) ^ r) & 0x00ff00ffu; r ^= w; l ^= w << 8;
  w = ((l >> 2) ^ r) & 0x33333333u; r ^= w; l ^= w << 2;
  w = ((r >> 16) ^ l) & 0x0000ffffu; l ^= w; r ^= w << 16;
  w = ((r >> 4) ^ l) & 0x0f0f0f0fu; l ^= w; r ^= w << 4;
  // The halves cross over because DES leaves out the swap after its last round.
  left = r;
  right = l;
}

}  // namespace

// Either output may be null. PC-1 skips the lowest bit of each key byte, so keys that differ only
// in those bits give the same schedule.
void desMakeSchedule(const uint8_t key[8], desKeySchedule* enc, desKeySchedule* dec) {
  uint8_t cd[56];
  for (int i = 0; i < 56; ++i) {
    // The first entry, 57, becomes bit 56: byte 7 of the key, shifted right by 7, which is its top
    // bit.
    const int bit = kPc1[i] - 1;
    cd[i] = (key[bit >> 3] >> (7 - (bit & 7))) & 1;
  }
  desKeySchedule ks{};
  int shift = 0;
  for (int round = 0; round < 16; ++round) {
    // The shift is a running total, because each round rotates the original cd and not the
    // previous round's result. It ends at 28, which the modulo turns into no rotation.
    shift += kShifts[round];
    uint8_t rotated[56];
    for (int i = 0; i < 28; ++i) {
      rotated[i] = cd[(i + shift) % 28];
      rotated[28 + i] = cd[28 + (i + shift) % 28];
    }
    uint32_t chunk[8] = {};
    // Every six selected bits form one chunk, the index mask for one S-box.
    for (int i = 0; i < 48; ++i)
      chunk[i / 6] = (chunk[i / 6] << 1) | rotated[kPc2[i] - 1];
    // The odd-numbered S-boxes go into the first word and the even-numbered into the second, each
    // chunk in the low six bits of its byte. desRounds reads them from exactly these places.
    ks.k[2 * round] = (chunk[0] << 24) | (chunk[2] << 16) | (chunk[4] << 8) | chunk[6];
    ks.k[2 * round + 1] = (chunk[1] << 24) | (chunk[3] << 16) | (chunk[5] << 8) | chunk[7];
  }
  if (enc) *enc = ks;
  if (dec) {
    for (int round = 0; round < 16; ++round) {
      // Only the order of the rounds is reversed; the two words of a round keep their places.
      dec->k[2 * round] = ks.k[2 * (15 - round)];
      dec->k[2 * round + 1] = ks.k[2 * (15 - round) + 1];
    }
  }
  std::memset(cd, 0, sizeof cd);
}

// The schedule given decides the direction. Both input words are loaded before anything is stored,
// so in and out may be the same block.
void desCryptBlock(const desKeySchedule& ks, const uint8_t in[8], uint8_t out[8]) {
  uint32_t l = load32(in), r = load32(in + 4);
  desRounds(ks.k, l, r);
  store32(out, l);
  store32(out + 4, r);
}

void desCbc(unsigned flags, const desKeySchedule& enc, const desKeySchedule& dec, uint8_t chain[8],
            const uint8_t* in, uint8_t* out, size_t length) {
  uint32_t cl = load32(chain), cr = load32(chain + 4);
  // For a length of 21 this is 16, which leaves a tail of 5 bytes.
  const size_t whole = length & ~size_t{7};
  if (flags & DES_ENCRYPT) {
    for (size_t i = 0; i < whole; i += 8) {
      cl ^= load32(in + i);
      cr ^= load32(in + i + 4);
      // The cipher block stays in cl and cr, where it is the chain value for the next block.
      desRounds(enc.k, cl, cr);
      store32(out + i, cl);
      store32(out + i + 4, cr);
    }
  } else {
    for (size_t i = 0; i < whole; i += 8) {
      // The cipher block is kept before the output is stored: it becomes the next chain value, and
      // when in and out are the same buffer the store overwrites it.
      const uint32_t xl = load32(in + i), xr = load32(in + i + 4);
      uint32_t l = xl, r = xr;
      desRounds(dec.k, l, r);
      store32(out + i, l ^ cl);
      store32(out + i + 4, r ^ cr);
      cl = xl;
      cr = xr;
    }
  }
  if (const size_t tail = length - whole) {
    uint32_t l = cl, r = cr;
    // The tail is XORed with the enciphered chain value. Both directions use the encryption
    // schedule here, since decryption must produce the same pad; XORing it a second time restores
    // the text.
    desRounds(enc.k, l, r);
    uint8_t pad[8];
    store32(pad, l);
    store32(pad + 4, r);
    for (size_t i = 0; i < tail; ++i) out[whole + i] = static_cast<uint8_t>(in[whole + i] ^ pad[i]);
  }
  // The chain written back is the last whole cipher block, or the starting value if there was
  // none; a tail does not advance it. Without the flag the caller's chain is left unchanged.
  if (flags & DES_WRITE_BACK) {
    store32(chain, cl);
    store32(chain + 4, cr);
  }
}
