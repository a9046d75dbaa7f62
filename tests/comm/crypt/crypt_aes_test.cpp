// AES-128 through the crypto library: the FIPS-197 answer, padding, the
// one-shot and streamed paths, the key derivation and the start-up codes.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "comm/crypt/crypt_aes.h"
#include "comm/crypt/crypt_constants.h"
#include "comm/crypt/crypt_oracle.h"
#include "common/trace/trace.h"
#include "common/trace/trace_file.h"
#include "common/trace/trace_state.h"
#include "common/util/rc.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"

using qeltest::Bytes;
using qeltest::hexBytes;
using qeltest::toHex;

namespace {

struct Aes {
  Crypto* c = nullptr;
  Aes() {
    int rc = -1;
    c = new_Crypto(CRYPT_TYPE_AES, &rc);
    EXPECT_EQ(rc, 0);
  }
  ~Aes() { delete_Crypto(c); }
  Bytes oneShot(unsigned flags, const Bytes& key, const Bytes& in) {
    Bytes out(in.size() + 16);
    uint32_t n = 0;
    EXPECT_EQ(c->cipherData(flags, key.data(), in.data(), static_cast<uint32_t>(in.size()),
                            out.data(), &n),
              0);
    out.resize(n);
    return out;
  }
  Bytes stream(unsigned mode, const char* keyText, const Bytes& in, const std::vector<size_t>& pieces) {
    return qeltest::cipherInPieces(c, mode, keyText, in, pieces);
  }
};

}  // namespace

TEST(AesCryptTest, Fips197AnswerAndPadding) {
  Aes aes;
  const Bytes key = hexBytes("000102030405060708090A0B0C0D0E0F");
  const Bytes plain = hexBytes("00112233445566778899AABBCCDDEEFF");
  const Bytes out = aes.oneShot(CRYPT_ENCRYPT, key, plain);
  ASSERT_EQ(out.size(), 32u);  // a whole block of padding follows
  // With the all-zero vector the first block is the plain cipher's answer.
  EXPECT_EQ(toHex(Bytes(out.begin(), out.begin() + 16)), "69C4E0D86A7B0430D8CDB78070B4C55A");
  EXPECT_EQ(out, qeltest::oracleCipher("AES-128-CBC", true, key, Bytes(16, 0), plain, true));
  EXPECT_EQ(aes.oneShot(0, key, out), plain);

  for (size_t len : {1u, 15u, 17u, 100u}) {
    Bytes p(len, 0x41);
    EXPECT_EQ(aes.oneShot(CRYPT_ENCRYPT, key, p).size(), (len / 16 + 1) * 16) << len;
  }
  // Zero bytes: nothing, no error.
  Bytes none(4, 0xEE);
  uint32_t n = 5;
  EXPECT_EQ(aes.c->cipherData(CRYPT_ENCRYPT, key.data(), plain.data(), 0, none.data(), &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(none, Bytes(4, 0xEE));
  EXPECT_EQ(aes.c->cipherData(CRYPT_ENCRYPT, key.data(), plain.data(), 16, nullptr, &n),
            RC_INVALID_PARM);
  // A wrong key is caught by the padding check at the end.
  Bytes wrong = key;
  wrong[0] ^= 1;
  Bytes back(48);
  EXPECT_EQ(aes.c->cipherData(0, wrong.data(), out.data(), 32, back.data(), &n), RC_CRYPTO_FAILED);
}

TEST(AesCryptTest, KeyDerivationAndStreams) {
  Aes aes;
  uint8_t key[16];
  const char* text = "a key text";
  ASSERT_EQ(aes.c->utEncKey(text, 10, key), 0);
  const Bytes ref = qeltest::oracleCipher("AES-128-CBC", true, Bytes(16, kAesDerivationKeyByte),
                                          Bytes(16, 0), Bytes(text, text + 10), true);
  EXPECT_EQ(Bytes(key, key + 16), Bytes(ref.end() - 16, ref.end()));
  // Texts of one block and of several hundred, each derived between
  // one-shot calls with other keys on the same object: the derivation's
  // own context never takes their keys.
  for (const std::string& t : {std::string(16, 'k'), std::string(600, 'x') + "tail"}) {
    aes.oneShot(CRYPT_ENCRYPT, Bytes(16, 7), Bytes(40, 1));
    uint8_t derived[16];
    ASSERT_EQ(aes.c->utEncKey(t.c_str(), static_cast<uint32_t>(t.size()), derived), 0);
    const Bytes want = qeltest::oracleCipher("AES-128-CBC", true, Bytes(16, kAesDerivationKeyByte),
                                             Bytes(16, 0), Bytes(t.begin(), t.end()), true);
    EXPECT_EQ(Bytes(derived, derived + 16), Bytes(want.end() - 16, want.end())) << t.size();
    EXPECT_EQ(aes.oneShot(0, Bytes(16, 7), qeltest::oracleCipher("AES-128-CBC", true, Bytes(16, 7), Bytes(16, 0),
                                                                 Bytes(40, 1), true)),
              Bytes(40, 1));
  }

  std::mt19937 rng(3);
  Bytes data(1000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const Bytes whole = aes.stream(CRYPT_ENCRYPT, text, data, {1000});
  EXPECT_EQ(whole.size(), 1008u);
  EXPECT_EQ(whole, qeltest::oracleCipher("AES-128-CBC", true, Bytes(key, key + 16), Bytes(16, 0),
                                         data, true));
  EXPECT_EQ(aes.stream(CRYPT_ENCRYPT, text, data, {1, 15, 16, 500, 468, 0}), whole);
  EXPECT_EQ(aes.stream(0, text, whole, {7, 1001}), data);

  // A one-shot call in the middle of a stream leaves the stream alone.
  ASSERT_EQ(aes.c->encDataInit(CRYPT_ENCRYPT, text), 0);
  Bytes part(1100);
  uint32_t n1 = 0, n2 = 0;
  ASSERT_EQ(aes.c->encData(0, data.data(), 500, part.data(), &n1), 0);
  aes.oneShot(CRYPT_ENCRYPT, Bytes(16, 9), Bytes(40, 1));
  ASSERT_EQ(aes.c->encData(1, data.data() + 500, 500, part.data() + n1, &n2), 0);
  part.resize(n1 + n2);
  EXPECT_EQ(part, whole);
}

// One object's context started again and again, in either direction, with
// another key, and with a stream before it left with a partial block held:
// each stream ciphers as the library does from a fresh context.
TEST(AesCryptTest, AStreamStartedAgainOnTheSameContextCiphersAsAFreshOne) {
  Aes aes;
  struct Case {
    unsigned mode;
    const char* key;
    size_t len;
    size_t left;  // bytes of an unfinished stream before it (0: none)
    bool same = false;  // that stream has this one's key and direction
  };
  // Long texts that differ only far in, and texts one of which begins the
  // other: each is a key of its own.
  const std::string longA = std::string(290, 'k') + "A", longB = std::string(290, 'k') + "B";
  const std::string edgeA = std::string(254, 'e') + "A", edgeB = std::string(254, 'e') + "B";
  const Case cases[] = {
      {CRYPT_ENCRYPT, "first key", 1000, 0}, {0, "first key", 1000, 0},  {CRYPT_ENCRYPT, "second key", 33, 7},
      {0, "second key", 48, 20},            {0, "first key", 16, 5},     {CRYPT_ENCRYPT, "first key", 0, 31},
      {CRYPT_ENCRYPT, "second key", 17, 0}, {CRYPT_ENCRYPT, "second ke", 17, 0}, {0, "second key", 32, 0},
      {CRYPT_ENCRYPT, longA.c_str(), 40, 0}, {CRYPT_ENCRYPT, longB.c_str(), 40, 0}, {0, longA.c_str(), 48, 0},
      {CRYPT_ENCRYPT, edgeA.c_str(), 40, 0}, {0, edgeB.c_str(), 48, 0}, {0, edgeA.c_str(), 48, 0},
      // Started again with the key it has: the held partial block goes.
      {CRYPT_ENCRYPT, "first key", 40, 7, true}, {0, "first key", 48, 20, true}, {0, "first key", 32, 16, true},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode == CRYPT_ENCRYPT ? "encrypt " : "decrypt ") + std::to_string(&c - cases) + ", " +
                 std::to_string(c.len) + " bytes after " + std::to_string(c.left));
    uint8_t key[16];
    ASSERT_EQ(aes.c->utEncKey(c.key, static_cast<uint32_t>(std::strlen(c.key)), key), 0);
    Bytes plain(c.len);
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    const Bytes sealed = qeltest::oracleCipher("AES-128-CBC", true, Bytes(key, key + 16), Bytes(16, 0), plain, true);
    if (c.left != 0) {
      // Another stream, in the other direction and under another key, or
      // one like this one.
      const unsigned other = c.mode == CRYPT_ENCRYPT ? 0u : unsigned{CRYPT_ENCRYPT};
      ASSERT_EQ(aes.c->encDataInit(c.same ? c.mode : other, c.same ? c.key : "an unfinished one"), 0);
      Bytes junk(c.left, 0x5A), out(c.left + 16);
      uint32_t n = 0;
      ASSERT_EQ(aes.c->encData(0, junk.data(), static_cast<uint32_t>(c.left), out.data(), &n), 0);
    }
    if (c.mode == CRYPT_ENCRYPT) {
      EXPECT_EQ(aes.stream(CRYPT_ENCRYPT, c.key, plain, {c.len}), sealed);
    } else {
      EXPECT_EQ(aes.stream(0, c.key, sealed, {sealed.size()}), plain);
    }
  }
}

TEST(AesCryptTest, LastCallWithoutDataStillPads) {
  Aes aes;
  ASSERT_EQ(aes.c->encDataInit(CRYPT_ENCRYPT, "k"), 0);
  Bytes out(64);
  uint32_t n = 0;
  const Bytes in(20, 3);
  ASSERT_EQ(aes.c->encData(0, in.data(), 20, out.data(), &n), 0);
  EXPECT_EQ(n, 16u);
  ASSERT_EQ(aes.c->encData(1, nullptr, 0, out.data(), &n), 0);
  EXPECT_EQ(n, 16u);
  EXPECT_EQ(aes.c->encDataTerm(), 0);

  ASSERT_EQ(aes.c->encDataInit(CRYPT_ENCRYPT, "k"), 0);
  ASSERT_EQ(aes.c->encData(0, in.data(), 20, out.data(), &n), 0);
  EXPECT_EQ(aes.c->encDataTerm(), RC_SYSTEM_ERROR);
  EXPECT_EQ(aes.c->getEncState(), ENC_STATE_FAILED);
  EXPECT_EQ(aes.c->encDataInit(CRYPT_ENCRYPT, ""), RC_INVALID_PARM);
}

TEST(AesCryptTest, StartUpAndNoAes) {
  EXPECT_EQ(qcrGlobalInit(), 0);
  EXPECT_TRUE(qcrIsInitialised());
  qcrGlobalCleanUp();
  EXPECT_FALSE(qcrIsInitialised());
  {
    Aes aes;  // an object made before start-up starts the library itself
    EXPECT_TRUE(qcrIsInitialised());
  }
  TF_NOAES.set = 1;
  qcrGlobalCleanUp();
  EXPECT_EQ(qcrGlobalInit(), 0);
  EXPECT_EQ(cryptoGetAvailableTypes(), CRYPT_TYPE_DES);
  TF_NOAES.set = 0;
}

TEST(AesCryptTest, RandomBytes) {
  Aes aes;
  uint8_t a[16], b[16];
  ASSERT_EQ(aes.c->utRandKey(a), 0);
  ASSERT_EQ(aes.c->utRandKey(b), 0);
  EXPECT_NE(std::memcmp(a, b, 16), 0);
}

// The one-shot cipher and the key derivation take passwords and key texts:
// what they trace must not depend on how long the secret is.
TEST(CryptTraceTest, NoLengthOfAKeyTextOrPasswordIsTraced) {
  const bool started = trGetState() == nullptr;
  if (started) {
    ASSERT_EQ(0, trInit(0, 0, nullptr));
  }
  qeltest::TempDir dir;
  qeltest::TraceFile trace(dir);
  trace.open("ENCRYPT");
  // The trace of one derivation, one encipherment and its decipherment
  // of a text of n bytes, without the lines' heads (source and line).
  auto traced = [&](int type, size_t n) {
    trace.text();
    dir.write("trace.out", "");
    int rc = -1;
    Crypto* c = new_Crypto(type, &rc);
    EXPECT_NE(c, nullptr);
    if (c == nullptr) return std::string();
    const std::string text(n, 'k');
    uint8_t key[16] = {};
    EXPECT_EQ(c->utEncKey(text.c_str(), static_cast<uint32_t>(n), key), 0);
    Bytes sealed(n + 16), open(n + 16);
    uint32_t sealedLen = 0, openLen = 0;
    EXPECT_EQ(c->cipherData(CRYPT_ENCRYPT, key, reinterpret_cast<const uint8_t*>(text.data()),
                            static_cast<uint32_t>(n), sealed.data(), &sealedLen),
              0);
    EXPECT_EQ(c->cipherData(0, key, sealed.data(), sealedLen, open.data(), &openLen), 0);
    delete_Crypto(c);
    std::string bodies;
    const std::string all = trace.text();
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(at, end - at);
      const size_t head = line.find("): ");
      if (head != std::string::npos)
        bodies += line.substr(head + 3) + "\n";
      at = end + 1;
    }
    return bodies;
  };
  for (int type : {CRYPT_TYPE_AES, CRYPT_TYPE_DES}) {
    traced(type, 1);  // the first object of a kind starts its library
    const std::string shortText = traced(type, 5);
    EXPECT_NE(shortText.find("cipherData"), std::string::npos) << dir.read("trace.out");
    EXPECT_EQ(traced(type, 14), shortText) << "type " << type;
    EXPECT_EQ(traced(type, 27), shortText) << "type " << type;
  }
  trSetFlagString("-ENCRYPT", 1);
  trClose(0);
  if (started) trTerm();  // the next test names its own trace file
}
