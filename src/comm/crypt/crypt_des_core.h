// The DES block cipher (FIPS 46-3) and the client's CBC mode over it.
//
// Blocks are 8 bytes in big-endian bit order (bit 1 of the standard is the
// high bit of the first byte); of the 8-byte key the parity bits (the low
// bit of each byte) are ignored. The tables are built once from the
// standard's permutations and S-boxes.
#pragma once

#include <cstddef>
#include <cstdint>

// The sixteen round keys of one key, in the order they are applied, each as
// two words laid out for the combined S-box and permutation tables.
struct desKeySchedule {
  uint32_t k[32];
};

// Builds the schedules for encryption and decryption (the same round keys
// in reverse order). Either output may be null.
void desMakeSchedule(const uint8_t key[8], desKeySchedule* enc, desKeySchedule* dec);

// One block through the cipher with a schedule (encryption or decryption by
// the schedule given). in and out may be the same.
void desCryptBlock(const desKeySchedule& ks, const uint8_t in[8], uint8_t out[8]);

// desCipherData's flag bits.
enum : unsigned {
  DES_ENCRYPT = 0x01,    // else decrypt
  DES_WRITE_BACK = 0x10, // the chaining block becomes the last ciphertext block
};

// CBC over the whole blocks of length bytes from in to out (which may be
// the same), starting from *chain. A tail of length mod 8 bytes is ciphered
// without padding: XOR with the encryption of the last whole ciphertext
// block of this call (or of *chain when there is none), in both directions,
// so the output is exactly as long as the input. With DES_WRITE_BACK, *chain
// becomes the last whole ciphertext block.
void desCbc(unsigned flags, const desKeySchedule& enc, const desKeySchedule& dec, uint8_t chain[8],
            const uint8_t* in, uint8_t* out, size_t length);
