// DES: published known answers, the oracle over random data, the client's
// tail rule, the streaming rules and the factory's codes.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "comm/crypt/crypt_constants.h"
#include "comm/crypt/crypt_crypto.h"
#include "comm/crypt/crypt_des_core.h"
#include "comm/crypt/crypt_oracle.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"

using qeltest::Bytes;
using qeltest::hexBytes;
using qeltest::toHex;

namespace {

// Checks the DES code from the bottom up: single blocks, chained data with its tail rule, then the
// Crypto object's one-shot calls, key derivation and streams, and last the factory and helper
// functions. Expected values come from published answers, from the rule worked out by hand with
// desCryptBlock, or from the crypto library where it offers DES. Streams must be started with
// encDataInit, fed through encData with the last call flagged, and closed with encDataTerm. The
// factory test changes the global TF_NOAES flag and has to put it back.
Bytes ecb(const std::string& keyHex, const std::string& plainHex, bool encrypt = true) {
  desKeySchedule enc, dec;
  desMakeSchedule(hexBytes(keyHex).data(), &enc, &dec);
  Bytes in = hexBytes(plainHex), out(8);
  // Both directions run the same block function; only the schedule differs.
  desCryptBlock(encrypt ? enc : dec, in.data(), out.data());
  return out;
}

// The caller's generator has a fixed seed, so a failing case comes back with the same bytes on the
// next run.
Bytes randomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

// Owns one Crypto object for the length of a test. Several streams can be run on it in turn, each
// started afresh.
struct Stream {
  Crypto* c;
  explicit Stream(uint8_t type) {
    int rc = -1;
    c = new_Crypto(type, &rc);
    EXPECT_EQ(rc, 0);
  }
  ~Stream() { delete_Crypto(c); }
  // Ciphers the pieces in turn (the last flagged) and returns all output.
  Bytes run(unsigned mode, const char* keyText, const Bytes& data, std::vector<size_t> pieces) {
    return qeltest::cipherInPieces(c, mode, keyText, data, pieces);
  }
};

}  // namespace

// FIPS 46-3 / SP 500-20 known answers for the block cipher.
TEST(DesBlockTest, PublishedKnownAnswers) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
      {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
      {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
      {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
      // The parity bits are ignored: the same key with them cleared.
      {"0022446688AACCEE", "4E6F772069732074", "3FA40E8A984D4815"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toHex(ecb(c.key, c.plain)), c.cipher) << c.key << " " << c.plain;
    EXPECT_EQ(toHex(ecb(c.key, c.cipher, false)), c.plain) << c.key << " " << c.cipher;
  }
}

// The CBC example of FIPS 81 (whole blocks, so no tail).
TEST(DesBlockTest, Fips81CbcExample) {
  desKeySchedule enc, dec;
  desMakeSchedule(hexBytes("0123456789ABCDEF").data(), &enc, &dec);
  Bytes chain = hexBytes("1234567890ABCDEF");
  Bytes plain(reinterpret_cast<const uint8_t*>("Now is the time for all "),
              reinterpret_cast<const uint8_t*>("Now is the time for all ") + 24);
  Bytes out(24);
  // The write-back flag leaves the last ciphertext block in chain, ready to continue with further
  // data. That is why chain is later compared with the final eight bytes of the output.
  desCbc(DES_ENCRYPT | DES_WRITE_BACK, enc, dec, chain.data(), plain.data(), out.data(), 24);
  EXPECT_EQ(toHex(out), "E5C7CDDE872BF27C43E934008C389C0F683788499A7C05F6");
  EXPECT_EQ(toHex(chain), "683788499A7C05F6");
}

TEST(DesBlockTest, MatchesTheLibraryOnRandomKeysAndData) {
  // Without the library's DES there is nothing to compare with, so the test is skipped rather than
  // failed.
  if (!qeltest::oracleHasDes()) GTEST_SKIP() << "no legacy provider for DES";
  std::mt19937 rng(46);
  for (int round = 0; round < 50; ++round) {
    Bytes key = randomBytes(rng, 8), iv = randomBytes(rng, 8);
    // Gives 1 to 40 whole blocks, 8 to 320 bytes. A partial block would bring in the tail rule,
    // which plain CBC in the library does not have.
    Bytes plain = randomBytes(rng, 8 * (1 + rng() % 40));
    desKeySchedule enc, dec;
    desMakeSchedule(key.data(), &enc, &dec);
    Bytes chain = iv, out(plain.size());
    desCbc(DES_ENCRYPT, enc, dec, chain.data(), plain.data(), out.data(), plain.size());
    ASSERT_EQ(out, qeltest::oracleCipher("DES-CBC", true, key, iv, plain));
    Bytes back(plain.size());
    // chain still holds iv, because the enciphering call above did not ask for write-back.
    desCbc(0, enc, dec, chain.data(), out.data(), back.data(), out.size());
    ASSERT_EQ(back, plain);
  }
}

// The tail of a call is XORed with the encryption of the last whole
// ciphertext block (or of the chaining block), in both directions.
TEST(DesBlockTest, TailRuleKeepsTheLength) {
  const Bytes key = hexBytes("0123456789ABCDEF");
  desKeySchedule enc, dec;
  desMakeSchedule(key.data(), &enc, &dec);
  const Bytes plain = hexBytes("00112233445566778899AABBCC");  // 13 bytes
  const Bytes iv = hexBytes("1234567890ABCDEF");

  Bytes chain = iv, out(13);
  desCbc(DES_ENCRYPT | DES_WRITE_BACK, enc, dec, chain.data(), plain.data(), out.data(), 13);
  // First block: E(p1 ^ iv); tail: p2 ^ E(c1).
  Bytes x(8), c1(8), pad(8);
  // Rebuilds the expected result by hand. The 13 bytes split into one block of 8 and a tail of 5,
  // so only the first 5 bytes of pad are used.
  for (int i = 0; i < 8; ++i) x[i] = plain[i] ^ iv[i];
  desCryptBlock(enc, x.data(), c1.data());
  desCryptBlock(enc, c1.data(), pad.data());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), c1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[8 + i], plain[8 + i] ^ pad[i]);
  // The tail is not a ciphertext block, so the value written back is c1 and not the last bytes of
  // the output.
  EXPECT_EQ(chain, c1);

  // Only a tail: the chaining block is enciphered.
  Bytes chain2 = iv, shortOut(3), ivPad(8);
  desCbc(DES_ENCRYPT, enc, dec, chain2.data(), plain.data(), shortOut.data(), 3);
  desCryptBlock(enc, iv.data(), ivPad.data());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shortOut[i], plain[i] ^ ivPad[i]);
  EXPECT_EQ(chain2, iv);

  Bytes back(13);
  // Write-back replaced the vector with c1, so it must be restored before deciphering. The tail's
  // mask is an encryption in this direction too, which is why desCbc needs both schedules.
  chain = iv;
  desCbc(0, enc, dec, chain.data(), out.data(), back.data(), 13);
  EXPECT_EQ(back, plain);
}

TEST(DesCryptTest, OneShotCipherUsesTheFixedVector) {
  Stream s(CRYPT_TYPE_DES);
  const Bytes key = hexBytes("0123456789ABCDEF");
  const Bytes plain = hexBytes("4E6F772069732074 68652074696D6520");
  // The fill and the odd start value of n keep an untouched output from passing as a result.
  Bytes out(16, 0xEE);
  uint32_t n = 99;
  ASSERT_EQ(s.c->cipherData(CRYPT_ENCRYPT, key.data(), plain.data(), 16, out.data(), &n), 0);
  EXPECT_EQ(n, 16u);
  if (qeltest::oracleHasDes()) {
    EXPECT_EQ(out, qeltest::oracleCipher("DES-CBC", true, key,
                                         Bytes(kDesOneShotIv, kDesOneShotIv + 8), plain));
  }
  Bytes back(16);
  ASSERT_EQ(s.c->cipherData(0, key.data(), out.data(), 16, back.data(), &n), 0);
  EXPECT_EQ(back, plain);

  // Length 0 leaves the output alone; null outputs are refused.
  Bytes untouched(4, 0xEE);
  // Set to a nonzero value so that the zero below proves that the call stored a length.
  n = 7;
  EXPECT_EQ(s.c->cipherData(CRYPT_ENCRYPT, key.data(), plain.data(), 0, untouched.data(), &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(untouched, Bytes(4, 0xEE));
  EXPECT_EQ(s.c->cipherData(CRYPT_ENCRYPT, key.data(), plain.data(), 8, nullptr, &n),
            RC_INVALID_PARM);
  EXPECT_EQ(s.c->cipherData(CRYPT_ENCRYPT, key.data(), plain.data(), 8, out.data(), nullptr),
            RC_INVALID_PARM);
}

TEST(DesCryptTest, KeyDerivationIsTheLastBlockOfTheEncipheredText) {
  Stream s(CRYPT_TYPE_DES);
  uint8_t key[8];
  EXPECT_EQ(s.c->utEncKey("x", 0, key), RC_INVALID_PARM);
  const char* text = "my secret key text";  // 18 bytes, padded with zeros to 24
  ASSERT_EQ(s.c->utEncKey(text, 18, key), 0);
  // Placed after the checks that need no library, so those still run where DES is not offered.
  if (!qeltest::oracleHasDes()) GTEST_SKIP() << "no legacy provider for DES";
  Bytes padded(24, 0);
  std::memcpy(padded.data(), text, 18);
  const Bytes c = qeltest::oracleCipher("DES-CBC", true,
                                        Bytes(kDesDerivationKey, kDesDerivationKey + 8),
                                        Bytes(kDesOneShotIv, kDesOneShotIv + 8), padded);
  // Chaining makes the last block depend on all the text before it, so the whole text counts
  // towards the 8-byte key.
  EXPECT_EQ(Bytes(key, key + 8), Bytes(c.end() - 8, c.end()));
}

// 19 bytes are two blocks and a tail of 3, and the output keeps that length. The tail rule must be
// applied once at the end of the stream, not at the end of each call, or the split runs would
// differ from the single one.
TEST(DesCryptTest, StreamingPiecesMatchOneCall) {
  std::mt19937 rng(7);
  const Bytes data = randomBytes(rng, 19);
  Stream s(CRYPT_TYPE_DES);
  const Bytes whole = s.run(CRYPT_ENCRYPT, "key text", data, {19});
  EXPECT_EQ(whole.size(), 19u);
  // The splits end inside a block (after 3 and 10 bytes), on a block boundary (after 8), and
  // include an empty last call and an empty first one.
  for (auto pieces : std::vector<std::vector<size_t>>{{3, 7, 9}, {8, 11}, {1, 1, 17}, {19, 0}, {0, 19}})
    EXPECT_EQ(s.run(CRYPT_ENCRYPT, "key text", data, pieces), whole);
  EXPECT_EQ(s.run(0, "key text", whole, {5, 5, 9}), data);
  // Another key text gives other bytes (and no error: DES never detects a wrong key).
  EXPECT_NE(s.run(0, "other key", whole, {19}), data);

  // The stream from the fixed stream vector under the derived key, checked
  // against the library for the whole-block part.
  if (qeltest::oracleHasDes()) {
    uint8_t key[8];
    ASSERT_EQ(s.c->utEncKey("key text", 8, key), 0);
    // Only the first 16 bytes can be compared, because the library has no counterpart to the rule
    // used for the last 3.
    const Bytes head(data.begin(), data.begin() + 16);
    const Bytes ref = qeltest::oracleCipher("DES-CBC", true, Bytes(key, key + 8),
                                            Bytes(kDesStreamIv, kDesStreamIv + 8), head);
    EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 16), ref);
  }
}

TEST(DesCryptTest, ResidualBytesAreHeldUntilAWholeBlockOrTheEnd) {
  Stream s(CRYPT_TYPE_DES);
  ASSERT_EQ(s.c->encDataInit(CRYPT_ENCRYPT, "k"), 0);
  const Bytes in = hexBytes("0102030405060708");
  Bytes out(16);
  uint32_t n = 99;
  // Five bytes make no block, so they are held and the output length is 0. The next call brings 3
  // more, and 5 + 3 = 8 comes out as one block.
  ASSERT_EQ(s.c->encData(0, in.data(), 5, out.data(), &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(s.c->getEncState(), ENC_STATE_IN_PROGRESS);
  ASSERT_EQ(s.c->encData(1, in.data() + 5, 3, out.data(), &n), 0);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(s.c->getEncState(), ENC_STATE_DONE);
  EXPECT_EQ(s.c->encDataTerm(), 0);
  // Termination is a state of its own, and a stream in that state needs encDataInit before it
  // takes data.
  EXPECT_EQ(s.c->getEncState(), ENC_STATE_TERMINATED);
  // A finished stream refuses more data until it is started again.
  EXPECT_EQ(s.c->encData(1, in.data(), 8, out.data(), &n), RC_SYSTEM_ERROR);
}

TEST(DesCryptTest, StreamOrderErrors) {
  Stream s(CRYPT_TYPE_DES);
  Bytes out(16);
  uint32_t n = 0;
  const Bytes in(8, 1);
  // Not started.
  EXPECT_EQ(s.c->encData(1, in.data(), 8, out.data(), &n), RC_SYSTEM_ERROR);
  EXPECT_EQ(s.c->encDataInit(CRYPT_ENCRYPT, ""), RC_INVALID_PARM);
  EXPECT_EQ(s.c->encDataInit(CRYPT_ENCRYPT, nullptr), RC_INVALID_PARM);
  ASSERT_EQ(s.c->encDataInit(CRYPT_ENCRYPT, "k"), 0);
  // A refused call with null input does not end the stream: the next call with real data still
  // succeeds.
  EXPECT_EQ(s.c->encData(0, nullptr, 8, out.data(), &n), RC_SYSTEM_ERROR);
  ASSERT_EQ(s.c->encData(0, in.data(), 8, out.data(), &n), 0);
  // No last call: the stream is not done.
  EXPECT_EQ(s.c->encDataTerm(), RC_SYSTEM_ERROR);
  EXPECT_EQ(s.c->getEncState(), ENC_STATE_FAILED);
  EXPECT_EQ(s.c->encData(1, in.data(), 8, out.data(), &n), RC_SYSTEM_ERROR);
}

TEST(DesCryptTest, RandomBytesAndKeys) {
  Stream s(CRYPT_TYPE_DES);
  Bytes a(64), b(64);
  ASSERT_EQ(s.c->utRand(a.data(), 64), 0);
  ASSERT_EQ(s.c->utRand(b.data(), 64), 0);
  EXPECT_NE(a, b);
  uint8_t k1[8], k2[8];
  ASSERT_EQ(s.c->utRandKey(k1), 0);
  ASSERT_EQ(s.c->utRandKey(k2), 0);
  EXPECT_NE(std::memcmp(k1, k2, 8), 0);
}

// Type 0 leaves the choice to the factory: AES normally, DES when TF_NOAES is set. Type 3 also
// gives DES, while 4 and 8 are refused with a null object. A made value of 0 marks the refused
// rows.
TEST(CryptoFactoryTest, CreationCodes) {
  struct Case {
    uint8_t type;
    bool noAes;
    int rc;
    uint8_t made;
  } cases[] = {
      {0, false, 0, CRYPT_TYPE_AES}, {0, true, 0, CRYPT_TYPE_DES}, {1, false, 0, CRYPT_TYPE_DES},
      {2, false, 0, CRYPT_TYPE_AES}, {3, false, 0, CRYPT_TYPE_DES}, {4, false, RC_INVALID_PARM, 0},
      {8, false, RC_INVALID_PARM, 0},
  };
  for (const auto& c : cases) {
    // Set for each row, since the flag is global and would otherwise carry over from the row
    // before.
    TF_NOAES.set = c.noAes;
    int rc = -1;
    Crypto* crypto = new_Crypto(c.type, &rc);
    // The cast prints the type as a number; a uint8_t would be printed as a character.
    EXPECT_EQ(rc, c.rc) << int(c.type);
    if (c.made) {
      ASSERT_NE(crypto, nullptr);
      EXPECT_EQ(crypto->getCryptType(), c.made);
      EXPECT_EQ(crypto->getKeyLen(), c.made == CRYPT_TYPE_DES ? 8 : 16);
      EXPECT_EQ(crypto->getAlgId(), c.made == CRYPT_TYPE_DES ? 129 : 130);
      EXPECT_EQ(crypto->getBlockSize(), c.made == CRYPT_TYPE_DES ? 8 : 16);
    } else {
      EXPECT_EQ(crypto, nullptr);
    }
    // Also reached with null for the refused types.
    delete_Crypto(crypto);
  }
  TF_NOAES.set = 1;
  EXPECT_EQ(cryptoGetAvailableTypes(), 1);
  // Returns the global flag to its normal value, so that tests run later in the same process can
  // create AES objects again.
  TF_NOAES.set = 0;
  EXPECT_EQ(cryptoGetAvailableTypes(), 3);
}

TEST(CryptoHelpersTest, KeyCheckValue) {
  // A zero byte counts as the factor 423, otherwise it would turn the whole product into zero.
  // Here 2 * 423 = 846, and 846 * 3 = 2538.
  const uint8_t a[] = {2, 0, 3};  // 2, then 2 * 423, then * 3
  EXPECT_EQ(cryptoKeyCheckValue(a, 3), 2538u);
  // The product keeps its low 32 bits before the remainder:
  // 255^4 = 4228250625 -> 67502266; * 255 = 17213077830 -> low 32 bits 33208646.
  const uint8_t b[] = {255, 255, 255, 255, 255};
  EXPECT_EQ(cryptoKeyCheckValue(b, 5), 33208646u);
  // With no bytes the product keeps its starting value of 1.
  EXPECT_EQ(cryptoKeyCheckValue(b, 0), 1u);
}

TEST(CryptoHelpersTest, DumpLayout) {
  char text[4096];
  const uint8_t small[] = {'A', 'B', 0x01};
  // The fourth argument chooses the word encrypt or decrypt, and the third chooses before (1) or
  // after (2). The byte 0x01 is not printable and appears as a dot in the text column.
  cryptoFormatDump(small, 3, 1, CRYPT_ENCRYPT, text, sizeof text);
  EXPECT_STREQ(text, "\n     Buffer (3 bytes) before encrypt\n\n     414201       AB.\n\n");

  uint8_t big[100];
  // Each byte equals its own position, so the hex digits in the dump show which part of the buffer
  // a row came from.
  for (int i = 0; i < 100; ++i) big[i] = static_cast<uint8_t>(i);
  cryptoFormatDump(big, 100, 2, 0, text, sizeof text);
  std::string s = text;
  // A backward search limited to position 0 matches only at the start of the text, so this is a
  // prefix test.
  EXPECT_EQ(s.rfind("\n     Buffer (100 bytes) after decrypt\n", 0), 0u);
  EXPECT_NE(s.find("\n     000102030405060708090A0B0C0D0E0F       "), std::string::npos);
  // Three dotted rows stand for the omitted middle. The dump resumes at 0x44 = 68, which leaves
  // the last 32 bytes, two rows of 16.
  EXPECT_NE(s.find("\n     .\n     .\n     .\n     4445"), std::string::npos);
  EXPECT_NE(s.find("\n     5455565758595A5B5C5D5E5F60616263       TUVWXYZ[\\]^_`abc\n\n"),
            std::string::npos);
  EXPECT_EQ(s.find("202122"), std::string::npos);  // the middle is left out
}
