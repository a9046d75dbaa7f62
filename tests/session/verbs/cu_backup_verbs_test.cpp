// The backup verbs against the socketpair peer. Every verb is compared
// with bytes laid out by hand from the verb layouts (cu_backup_verbs.h);
// each refusal is shown to send nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "comm/crypt/crypt_constants.h"
#include "comm/crypt/crypt_crypto.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/signon/sc_auth.h"
#include "inventory_verbs_fixture.h"

namespace {

using qeltest::bytes;
using qeltest::hex;
using qeltest::utf8Tag;

class BackupVerbs : public qeltest::InventoryVerbs {};

// The names of a case-ignoring file system: BackDel folds them, the insert
// keeps their case; both move the delimiter from ll to hl.
TEST_F(BackupVerbs, DeleteFoldsTheNamesAndTheBasicInsertKeepsThem) {
  functions({});
  cuNameSpec s = name(u"\\dir\\sub", u"\\file.txt");
  ASSERT_EQ(cuBackDel(sess, &s, OBJ_TYPE_FILE, 3), 0);
  EXPECT_EQ(sent(38), hex(bytes({
                          0x00, 0x26, 0x8C, 0xA5,  // 38 bytes, BackDel
                          0x00, 0x00, 0x00, 0x07,  // fsID
                          0x01,                    // objType FILE
                          0x00, 0x00, 0x00, 0x09,  // hl: offset 0, 9 bytes
                          0x00, 0x09, 0x00, 0x08,  // ll: offset 9, 8 bytes
                          0x00, 0x00, 0x00, 0x03,  // copyGroup
                          '\\', 'D', 'I', 'R', '\\', 'S', 'U', 'B', '\\',
                          'F', 'I', 'L', 'E', '.', 'T', 'X', 'T'})));

  const uint8_t info[3] = {0xAA, 0xBB, 0xCC};
  ASSERT_EQ(cuBackIns(sess, &s, OBJ_TYPE_FILE, 5, 3, nullptr, info, 3, 0x0000000100000002ull, 1,
                      nullptr, nullptr, 0, nullptr, 0),
            0);
  EXPECT_EQ(sent(63), hex(bytes({
                          0x00, 0x3F, 0x8D, 0xA5,  // 63 bytes, BackIns (no function 15)
                          0x00, 0x00, 0x00, 0x07,  // fsID
                          0x01,                    // objType
                          0x00, 0x00, 0x00, 0x09,  // hl
                          0x00, 0x09, 0x00, 0x08,  // ll
                          0x00, 0x00, 0x00, 0x03,  // copyGroup
                          0x00, 0x00, 0x00, 0x05,  // mgmtClass
                          0x00, 0x00, 0x00, 0x00,  // owner: not given
                          0x00, 0x11, 0x00, 0x03,  // objInfo: offset 17, 3 bytes
                          0x00, 0x00, 0x00, 0x01,  // sizeEstimateHi
                          0x00, 0x00, 0x00, 0x02,  // sizeEstimateLo
                          0x00, 0x01,              // spaceWait, mountWait
                          '\\', 'd', 'i', 'r', '\\', 's', 'u', 'b', '\\',
                          'f', 'i', 'l', 'e', '.', 't', 'x', 't', 0xAA, 0xBB, 0xCC})));

  s.bIsFSCaseSensitive = 1;
  ASSERT_EQ(cuBackDel(sess, &s, OBJ_TYPE_FILE, 3), 0);
  EXPECT_EQ(hex(nextVerb().substr(21)), hex("\\dir\\sub\\file.txt")) << "a case-keeping file system";
}

// The normalised enhanced insert of a file space whose names travel as
// UTF-8: the names carry the tag, node, platform, domain, classes and
// owner never do. An empty token of a DELTA object lets the server skip
// the recognition check.
TEST_F(BackupVerbs, NormalisedEnhancedInsertOfUtf8Names) {
  functions({FUNC_LOGICAL_GROUPS, FUNC_NORMALISED_VERBS, FUNC_INSERT_ENC_KEY});
  cuNameSpec s = name(u"\\d", u"\\\u00e9");
  s.groupFlag = 1;
  const uint8_t info[2] = {0x01, 0x02};
  const uint8_t hdr[2] = {0xEE, 0xFF};
  const uint8_t zeroToken[32] = {};
  ASSERT_EQ(cuBackIns(sess, &s, OBJ_TYPE_DELTA, 5, 3, u"ann", info, 2, 4096, 2, zeroToken, nullptr,
                      0, hdr, 2),
            0);
  const std::string expected =
      bytes({0x00, 0x9F, 0xC5, 0xA5,  // 159 bytes, BackInsNormEnhanced
             0x03,                    // version: the server takes the key
             0x00, 0x00, 0x00, 0x05,  // nodeName "NODE1"
             0x00, 0x05, 0x00, 0x05,  // platform "Linux"
             0x00, 0x0A, 0x00, 0x03,  // domainName "DOM"
             0x00, 0x0D, 0x00, 0x0A,  // fsName "C:" + tag
             0x09,                    // objType DELTA
             0x00, 0x17, 0x00, 0x0B,  // hl "\d\" + tag
             0x00, 0x22, 0x00, 0x0A,  // ll C3 A9 + tag
             0x00, 0x2C, 0x00, 0x02,  // copyGroupName "CG"
             0x00, 0x2E, 0x00, 0x02,  // mgmtClassName "MC"
             0x00, 0x30, 0x00, 0x03,  // owner "ann"
             0x00, 0x33, 0x00, 0x02,  // objInfo
             0x00, 0x00, 0x00, 0x00,  // sizeEstimateHi
             0x00, 0x00, 0x10, 0x00,  // sizeEstimateLo 4096
             0, 0, 0, 0, 0, 0, 0,     // backupDate
             0x00, 0x02,              // spaceWait, mountWait
             0x00,                    // groupType
             0, 0, 0, 0, 0, 0, 0, 0,  // groupObjIdHi, groupObjIdLo
             0x00,                    // objBackState
             0x01,                    // sendClientHdr
             0x00, 0x35, 0x00, 0x02,  // clientDataHdr
             0x00, 0x00, 0x00, 0x00,  // recogToken: left out
             0x00, 0x00, 0x00, 0x00,  // clientEncrKey: no key
             0x01,                    // bypassRecogToken
             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
      "NODE1" "Linux" "DOM" "C:" + utf8Tag() + "\\d\\" + utf8Tag() + bytes({0xC3, 0xA9}) +
      utf8Tag() + "CG" "MC" "ann" + bytes({0x01, 0x02, 0xEE, 0xFF});
  EXPECT_EQ(sent(159), hex(expected));
}

// The token: sent when real; left out with the bypass flag when the test
// flag says so; left out without it for a type the HSM client keeps.
TEST_F(BackupVerbs, RecognitionTokenRules) {
  functions({FUNC_LOGICAL_GROUPS, FUNC_NORMALISED_VERBS});
  cuNameSpec s = name(u"\\d", u"\\f");
  uint8_t token[32];
  for (int i = 0; i < 32; ++i) token[i] = static_cast<uint8_t>(i + 1);
  const uint8_t zero[32] = {};
  struct Case {
    const uint8_t* token;
    bool bypassFlag;
    uint8_t objType;
    uint16_t tokenLength;
    uint8_t bypass;
  } cases[] = {
      {token, false, OBJ_TYPE_FILE, 32, 0},
      {token, true, OBJ_TYPE_FILE, 0, 1},
      {zero, false, OBJ_TYPE_FILE, 0, 0},
      {nullptr, false, OBJ_TYPE_DELTA, 0, 1},
  };
  for (const Case& c : cases) {
    TF_BYPASSRECOGTOKEN.set = c.bypassFlag ? 1 : 0;
    ASSERT_EQ(cuBackIns(sess, &s, c.objType, 5, 3, nullptr, nullptr, 0, 0, 0, c.token, nullptr, 0,
                        nullptr, 0),
              0);
    const std::string v = nextVerb();
    EXPECT_EQ((static_cast<uint8_t>(v[80]) << 8) | static_cast<uint8_t>(v[81]), c.tokenLength);
    EXPECT_EQ(static_cast<uint8_t>(v[86]), c.bypass);
    if (c.tokenLength == 32) {
      EXPECT_EQ(v.substr(v.size() - 32), std::string(token, token + 32));
    }
  }
}

// Which insert goes: the enhanced forms need function 15, the normalised
// ones function 29, a file-space name and NONORMVERB off; the numeric
// enhanced insert names the file space by id.
TEST_F(BackupVerbs, InsertFormsFollowTheServersFunctions) {
  cuNameSpec s = name(u"\\d", u"\\f");
  struct Case {
    std::initializer_list<int> functions;
    bool noNorm;
    uint8_t code;
  } cases[] = {
      {{}, false, 0x8D},
      {{FUNC_NORMALISED_VERBS}, false, 0x8F},
      {{FUNC_LOGICAL_GROUPS}, false, 0xC6},
      {{FUNC_LOGICAL_GROUPS, FUNC_NORMALISED_VERBS}, false, 0xC5},
      {{FUNC_LOGICAL_GROUPS, FUNC_NORMALISED_VERBS}, true, 0xC6},
  };
  for (const Case& c : cases) {
    functions(c.functions);
    TF_NONORMVERB.set = c.noNorm ? 1 : 0;
    ASSERT_EQ(cuBackIns(sess, &s, OBJ_TYPE_FILE, 5, 3, nullptr, nullptr, 0, 0, 0, nullptr, nullptr,
                        0, nullptr, 0),
              0);
    EXPECT_EQ(static_cast<uint8_t>(nextVerb()[2]), c.code);
  }
  functions({FUNC_LOGICAL_GROUPS});
  TF_NONORMVERB.set = 0;
  ASSERT_EQ(cuBackIns(sess, &s, OBJ_TYPE_DIRECTORY, 5, 3, u"ann", nullptr, 0, 7, 1, nullptr,
                      nullptr, 0, nullptr, 0),
            0);
  EXPECT_EQ(sent(86), hex(bytes({
                          0x00, 0x56, 0xC6, 0xA5,  // 86 bytes, BackInsEnhanced
                          0x00, 0x00, 0x00, 0x07,  // fsID
                          0x02,                    // objType DIRECTORY
                          0x00, 0x00, 0x00, 0x03,  // hl "\d\"
                          0x00, 0x03, 0x00, 0x01,  // ll "f"
                          0x00, 0x00, 0x00, 0x03,  // copyGroup
                          0x00, 0x00, 0x00, 0x05,  // mgmtClass
                          0x00, 0x04, 0x00, 0x03,  // owner "ann"
                          0x00, 0x07, 0x00, 0x00,  // objInfo: empty
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07,  // sizeEstimate
                          0x00, 0x01,              // spaceWait, mountWait
                          0x00, 0x00, 0x00, 0x00,  // recogToken: none
                          0x00,                    // sendClientHdr
                          0x00, 0x00, 0x00, 0x00,  // clientDataHdr
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0, 0,              // 52 to 78
                          '\\', 'd', '\\', 'f', 'a', 'n', 'n'})));
}

// The file-space name an insert sends, and the group file space's prefix.
TEST_F(BackupVerbs, InsertFileSpaceNameAndGroupPrefix) {
  functions({FUNC_LOGICAL_GROUPS, FUNC_NORMALISED_VERBS});
  cuNameSpec s = name(u"\\d", u"\\f");
  s.auxName = u"AUX";
  cuNameSpec other = name(u"", u"");
  other.fs = u"OTHER";
  auto fsAndHl = [&](const cuNameSpec* fsSpec, int use) {
    EXPECT_EQ(cuBackIns(sess, &s, 1, 5, 3, nullptr, nullptr, 0, 0, 0, nullptr, fsSpec, use,
                        nullptr, 0),
              0);
    const std::string v = nextVerb();
    const auto field = [&](int at) {
      const size_t off = (static_cast<uint8_t>(v[at]) << 8) | static_cast<uint8_t>(v[at + 1]);
      const size_t len = (static_cast<uint8_t>(v[at + 2]) << 8) | static_cast<uint8_t>(v[at + 3]);
      return v.substr(104 + off, len);
    };
    return field(17) + "|" + field(22);
  };
  EXPECT_EQ(fsAndHl(nullptr, 0), "AUX|\\d\\");
  EXPECT_EQ(fsAndHl(&other, 0), "AUX|\\d\\") << "a separate name only when asked for";
  EXPECT_EQ(fsAndHl(&other, 1), "OTHER|\\d\\");
  s.groupFsName = u"GROUP";
  EXPECT_EQ(fsAndHl(nullptr, 0), "GROUP|\\d\\");
  s.workWord8 = 32;
  EXPECT_EQ(fsAndHl(nullptr, 0), "GROUP|C:\\d\\") << "the prefix of a group file space";
  s.bUseVolAlias = 1;
  s.aliasFsName = u"ALIAS";
  EXPECT_EQ(fsAndHl(nullptr, 0), "GROUP|ALIAS\\d\\");
  s.bNoResolve = 1;
  EXPECT_EQ(fsAndHl(nullptr, 0), "GROUP|\\d\\");
}

// Refusals send nothing: an ll over 512 bytes, a class or copy group of 0,
// a normalised insert without the policy set, a key that would go in clear.
TEST_F(BackupVerbs, InsertRefusalsSendNothing) {
  functions({FUNC_LOGICAL_GROUPS, FUNC_NORMALISED_VERBS, FUNC_INSERT_ENC_KEY});
  const std::u16string longLl = u"\\" + std::u16string(513, u'x');
  cuNameSpec s = name(u"\\d", longLl.c_str());
  EXPECT_EQ(cuBackIns(sess, &s, 1, 5, 3, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0),
            RC_NAME_TOO_LONG);
  const std::u16string ll512 = u"\\" + std::u16string(512, u'x');
  s.ll = ll512.c_str();
  EXPECT_EQ(cuBackIns(sess, &s, 1, 5, 3, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0), 0);
  nextVerb();
  s.ll = u"\\f";
  EXPECT_EQ(cuBackIns(sess, &s, 1, 0, 3, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0),
            RC_INVALID_PARM);
  EXPECT_EQ(cuBackIns(sess, &s, 1, 5, 0, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0),
            RC_INVALID_PARM);
  s.encKeyText = u"key";
  sessSetUint8(sess, sessAttrId::authEncrypted, 0);
  EXPECT_EQ(cuBackIns(sess, &s, 1, 5, 3, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0),
            RC_KEY_IN_CLEAR);
  cuResetInsertServices();
  s.encKeyText = nullptr;
  EXPECT_EQ(cuBackIns(sess, &s, 1, 5, 3, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0),
            RC_NOT_BUILT);
  EXPECT_EQ(drained(), "");
}

// With enciphered sign-on secrets the key goes enciphered: deciphered, it
// is the check bytes and the key text; no byte of the text is in the verb.
TEST_F(BackupVerbs, KeyTravelsEnciphered) {
  functions({FUNC_LOGICAL_GROUPS, FUNC_NORMALISED_VERBS, FUNC_INSERT_ENC_KEY});
  sessSetUint8(sess, sessAttrId::authEncrypted, 1);
  sessSetUint8(sess, sessAttrId::cryptoKind, 1);
  sessSetPassword(sess, "SECRET");
  cuNameSpec s = name(u"\\d", u"\\f");
  s.encKeyText = u"mykeytext";
  ASSERT_EQ(cuBackIns(sess, &s, 1, 5, 3, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0), 0);
  const std::string v = nextVerb();
  const size_t off = (static_cast<uint8_t>(v[82]) << 8) | static_cast<uint8_t>(v[83]);
  const size_t len = (static_cast<uint8_t>(v[84]) << 8) | static_cast<uint8_t>(v[85]);
  ASSERT_GE(len, 13u);
  EXPECT_EQ(v.find("mykeytext"), std::string::npos);
  uint8_t plain[64] = {};
  uint32_t plainLen = 0;
  ASSERT_EQ(sessPswdDecrypt(sess, reinterpret_cast<const uint8_t*>(v.data() + 104 + off),
                            static_cast<uint32_t>(len), plain, &plainLen),
            0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), plainLen), "KKKKmykeytext");
}

// The password cipher of a session ciphers with the key of the password,
// the cipher kind and the character set as they are at each call: after a
// change of any, the new key, not one made before.
TEST_F(BackupVerbs, ThePasswordCipherFollowsThePasswordAndItsKind) {
  struct Step {
    const char* password;
    uint8_t kind;
  };
  const Step steps[] = {{"SECRET", CRYPT_TYPE_AES}, {"SECRET", CRYPT_TYPE_AES}, {"OTHER", CRYPT_TYPE_AES},
                        {"secret", CRYPT_TYPE_AES}, {"SECRET", CRYPT_TYPE_DES}, {"SECRETS", CRYPT_TYPE_DES},
                        {"SECRET", CRYPT_TYPE_AES}};
  const std::string plain = "an object's key text";
  std::string first;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.password) + (step.kind == CRYPT_TYPE_AES ? " AES" : " DES"));
    sessSetUint8(sess, sessAttrId::cryptoKind, step.kind);
    sessSetPassword(sess, step.password);
    uint8_t out[64] = {}, back[64] = {};
    uint32_t outLen = 0, backLen = 0;
    ASSERT_EQ(sessPswdEncrypt(sess, reinterpret_cast<const uint8_t*>(plain.data()),
                              static_cast<uint32_t>(plain.size()), out, &outLen),
              0);
    // The same with a cipher of that kind and the upper-cased password's key.
    int rc = 0;
    Crypto* c = new_Crypto(step.kind, &rc);
    ASSERT_NE(c, nullptr);
    std::string text = step.password;
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    uint8_t key[16] = {}, want[64] = {};
    uint32_t wantLen = 0;
    ASSERT_EQ(c->utEncKey(text.c_str(), static_cast<uint32_t>(text.size()), key), 0);
    ASSERT_EQ(c->cipherData(CRYPT_ENCRYPT, key, reinterpret_cast<const uint8_t*>(plain.data()),
                            static_cast<uint32_t>(plain.size()), want, &wantLen),
              0);
    delete_Crypto(c);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outLen), std::string(reinterpret_cast<char*>(want), wantLen));
    ASSERT_EQ(sessPswdDecrypt(sess, out, outLen, back, &backLen), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), backLen), plain);
  }
}

TEST_F(BackupVerbs, UpdateRebindAndActiveQuery) {
  functions({});
  cuNameSpec s = name(u"\\d", u"\\f");
  const uint8_t info[1] = {0x01};
  ASSERT_EQ(cuBackUpd(sess, &s, OBJ_TYPE_FILE, 3, u"bob", info, 1, 0x0003), 0);
  EXPECT_EQ(sent(39), hex(bytes({
                          0x00, 0x27, 0x91, 0xA5,  // 39 bytes, BackUpd
                          0x00, 0x00, 0x00, 0x07,  // fsID
                          0x01,                    // objType
                          0x00, 0x00, 0x00, 0x03,  // hl "\d\" (not folded)
                          0x00, 0x03, 0x00, 0x01,  // ll "f"
                          0x00, 0x00, 0x00, 0x03,  // copyGroup
                          0x00, 0x03,              // actionVector
                          0x00, 0x04, 0x00, 0x03,  // owner "bob"
                          0x00, 0x07, 0x00, 0x01,  // objInfo
                          '\\', 'd', '\\', 'f', 'b', 'o', 'b', 0x01})));
  ASSERT_EQ(cuBackUpd(sess, &s, OBJ_TYPE_FILE, 3, nullptr, nullptr, 0, 0x0001), 0);
  EXPECT_EQ(hex(nextVerb().substr(23, 8)), "00 00 00 00 00 00 00 00") << "nothing to update";

  s.ll = u"\\e";
  ASSERT_EQ(cuBackRebind(sess, &s, OBJ_TYPE_DIRECTORY, 3, 9), 0);
  EXPECT_EQ(sent(29), hex(bytes({
                          0x00, 0x1D, 0x90, 0xA5,  // 29 bytes, BackRebind
                          0x00, 0x00, 0x00, 0x07, 0x02,
                          0x00, 0x00, 0x00, 0x03,  // hl "\D\" (folded)
                          0x00, 0x03, 0x00, 0x01,  // ll "E"
                          0x00, 0x00, 0x00, 0x03,  // copyGroup
                          0x00, 0x00, 0x00, 0x09,  // newMgmtClass
                          '\\', 'D', '\\', 'E'})));

  ASSERT_EQ(cuBackActiveQry(sess, 7, OBJ_TYPE_DIRECTORY), 0);
  EXPECT_EQ(sent(9), hex(bytes({0x00, 0x09, 0x60, 0xA5, 0x00, 0x00, 0x00, 0x07, 0x02})));
}

// BackDel of UTF-8 names: ll with its delimiter of 506 bytes is refused,
// 505 sent; hl of 8,183 bytes passes, 8,184 is refused.
TEST_F(BackupVerbs, DeleteOfUtf8NamesChecksTheirLengths) {
  functions({});
  struct Case {
    size_t hlBytes, llBytes;
    int rc;
  } cases[] = {{4, 505, 0}, {4, 506, RC_NAME_TOO_LONG}, {8183, 2, 0},
               {8184, 2, RC_NAME_TOO_LONG}};
  for (const Case& c : cases) {
    const std::u16string hl = u"\\" + std::u16string(c.hlBytes - 1, u'h');
    const std::u16string ll = u"\\" + std::u16string(c.llBytes - 1, u'l');
    cuNameSpec s = name(hl.c_str(), ll.c_str());
    s.groupFlag = 1;
    EXPECT_EQ(cuBackDel(sess, &s, OBJ_TYPE_FILE, 3), c.rc) << c.hlBytes << " " << c.llBytes;
    if (c.rc == 0) {
      const std::string v = nextVerb();
      EXPECT_EQ(v.substr(v.size() - 8), utf8Tag());
    }
  }
  EXPECT_EQ(drained(), "");
}

// BackQry: the node upper-cased, names folded and encoded, no owner sent
// as the encoded "*", and a point-in-time date forcing objState 255.
TEST_F(BackupVerbs, QueryEncodesAndFolds) {
  cuNameSpec s = name(u"\\dir", u"\\*.txt");
  const qsDate pit = qeltest::date1();
  ASSERT_EQ(cuBackQry(sess, u"nodeb", &s, OBJ_TYPE_FILE, 0, 0, nullptr, 1, 2, &pit, 0), 0);
  EXPECT_EQ(sent(59), hex(bytes({
                          0x00, 0x3B, 0x47, 0xA5,  // 59 bytes, BackQry
                          0x00, 0x00, 0x00, 0x05,  // node "NODEB"
                          0x00, 0x00, 0x00, 0x07,  // fsID
                          0x01,                    // objType
                          0x00, 0x05, 0x00, 0x05,  // hl "\DIR\"
                          0x00, 0x0A, 0x00, 0x05,  // ll 0x18 ".TXT"
                          0x00, 0x00, 0x00, 0x00,  // copyGroup
                          0x00, 0x00, 0x00, 0x00,  // mgmtClass
                          0x00, 0x0F, 0x00, 0x01,  // owner: "*" encoded
                          0xFF,                    // objState: a point in time
                          0x00, 0x02,              // defunct, ordering
                          0x07, 0xE9, 0x0C, 0x11, 0x0A, 0x1E, 0x00,  // pitRestDate
                          'N', 'O', 'D', 'E', 'B', '\\', 'D', 'I', 'R', '\\',
                          0x18, '.', 'T', 'X', 'T', 0x18})));

  // ll and owner fields of other queries (offset 17 and 29).
  struct Case {
    const char16_t* ll;
    int selective;
    const char16_t* owner;
    uint32_t proxy;
    std::string llBytes, ownerBytes;
  } cases[] = {
      {u"\\a*b", 1, u"ann", 0, "A*B", "ann"},
      {u"\\a*b", 0, u"ann", 0, "A\x18" "B", "ann"},
      {u"\\*", 1, u"", 0, "\x18", "\x18"},
      {u"\\f?", 0, u"ann", 1, "F\x19", "\x18"},
  };
  for (const Case& c : cases) {
    cuNameSpec q = name(u"\\dir", c.ll);
    sessSetUint32(sess, sessAttrId::proxyActive, c.proxy);
    ASSERT_EQ(cuBackQry(sess, nullptr, &q, 1, 0, 0, c.owner, 1, 0, nullptr, c.selective), 0);
    const std::string v = nextVerb();
    const auto field = [&](int at) {
      const size_t off = (static_cast<uint8_t>(v[at]) << 8) | static_cast<uint8_t>(v[at + 1]);
      const size_t len = (static_cast<uint8_t>(v[at + 2]) << 8) | static_cast<uint8_t>(v[at + 3]);
      return v.substr(43 + off, len);
    };
    EXPECT_EQ(hex(field(17)), hex(c.llBytes));
    EXPECT_EQ(hex(field(29)), hex(c.ownerBytes));
    EXPECT_EQ(static_cast<uint8_t>(v[33]), 1) << "no point in time: the caller's state";
  }
  sessSetUint32(sess, sessAttrId::proxyActive, 0);
}

// The high-level name of BackQry for group, alias and system-state names.
TEST_F(BackupVerbs, QueryHighLevelNameRules) {
  struct Case {
    const char16_t* fs;
    const char16_t* hl;
    const char16_t* group;
    const char16_t* alias;
    int useAlias, bar;
    std::string hlBytes;
  } cases[] = {
      {u"C:", u"\\Dir", nullptr, nullptr, 0, 0, "\\DIR\\"},
      {u"C:", u"\\Dir", u"GRP", nullptr, 0, 0, "C:\\DIR\\"},
      {u"C:", u"\\Dir", u"GRP", u"Al", 1, 0, "AL\\DIR\\"},
      {u"C:", u"\\Dir", u"GRP", u"Al", 1, 1, "Al|\\DIR\\"},
      {u"\\\\Host\\Share", u"\\Dir", nullptr, nullptr, 0, 0, "\\DIR\\"},
      {u"C:", u"\\\\Host\\Dir", nullptr, nullptr, 0, 0, "\\\\host\\dir\\"},
      {u"X\\SystemState\\NULL\\Y", u"\\Sys|Part", nullptr, nullptr, 0, 0, "\\sys|PART\\"},
  };
  for (const Case& c : cases) {
    cuNameSpec s = name(c.hl, u"\\f");
    s.fs = c.fs;
    s.groupFsName = c.group;
    s.aliasFsName = c.alias;
    s.bUseVolAlias = c.useAlias;
    s.workWords2_3 = c.bar;
    ASSERT_EQ(cuBackQry(sess, nullptr, &s, 1, 0, 0, u"o", 1, 0, nullptr, 0), 0);
    const std::string v = nextVerb();
    const size_t len = (static_cast<uint8_t>(v[15]) << 8) | static_cast<uint8_t>(v[16]);
    EXPECT_EQ(v.substr(43, len), c.hlBytes);
  }
}

TEST_F(BackupVerbs, EnhancedQueryAndItsFallback) {
  functions({FUNC_LOGICAL_GROUPS});
  cuNameSpec s = name(u"\\d", u"\\f");
  ASSERT_EQ(cuBackQryEnh(sess, nullptr, &s, OBJ_TYPE_GROUP_MEMBER, 0, 0, nullptr, 1, 2, nullptr, 1,
                         0x0000000A0000000Bull, 5),
            0);
  EXPECT_EQ(sent(85), hex(bytes({
                          0x00, 0x00, 0x08, 0xA5,  // extended header
                          0x00, 0x00, 0x3F, 0x00,  // BackQryEnhanced3
                          0x00, 0x00, 0x00, 0x55,  // 85 bytes
                          0x00, 0x00, 0x00, 0x00,  // node: none
                          0x00, 0x00, 0x00, 0x07,  // fsID
                          0x0C,                    // objType GROUP MEMBER
                          0x00, 0x00, 0x00, 0x03,  // hl "\D\"
                          0x00, 0x03, 0x00, 0x01,  // ll "F"
                          0x00, 0x00, 0x00, 0x00,  // copyGroup
                          0x00, 0x00, 0x00, 0x00,  // mgmtClass
                          0x00, 0x04, 0x00, 0x01,  // owner "*" encoded
                          0x01,                    // objState
                          0, 0, 0, 0, 0, 0, 0,     // pitRestDate
                          0x00, 0x00, 0x00, 0x0A,  // versIdHi
                          0x00, 0x00, 0x00, 0x0B,  // versIdLo
                          0x02,                    // groupType PEER for a member
                          0x00, 0x02,              // defunct, ordering
                          0x00, 0x00, 0x00, 0x05,  // tocSetToken
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          '\\', 'D', '\\', 'F', 0x18})));
  functions({});
  ASSERT_EQ(cuBackQryEnh(sess, nullptr, &s, OBJ_TYPE_FILE, 0, 0, nullptr, 1, 2, nullptr, 1, 0, 0), 0);
  EXPECT_EQ(static_cast<uint8_t>(nextVerb()[2]), 0x47) << "BackQry without function 15";
}

TEST_F(BackupVerbs, GroupAndReconciliationQueries) {
  cuNameSpec s = name(u"\\d", u"\\f");
  ASSERT_EQ(cuBackQryGroups(sess, u"nb", u"o", 7, GROUP_TYPE_PEER, 0x0000000100000002ull,
                            OBJ_TYPE_GROUP_MEMBER, 1, &s, 0x11223344),
            0);
  EXPECT_EQ(sent(49), hex(bytes({
                          0x00, 0x31, 0x4E, 0xA5,  // 49 bytes, BackQryGroups
                          0x02,                    // version
                          0x00, 0x00, 0x00, 0x02,  // node "NB"
                          0x00, 0x00, 0x00, 0x07,  // fsID
                          0x00, 0x02, 0x00, 0x01,  // owner "o"
                          0x02,                    // groupType
                          0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,  // grpLeader
                          0x0C,                    // objType
                          0x00, 0x03, 0x00, 0x03,  // hl "\D\": delimiter appended
                          0x01,                    // objState
                          0x11, 0x22, 0x33, 0x44,  // tocSetToken
                          0, 0, 0, 0, 0, 0, 0,
                          'N', 'B', 'o', '\\', 'D', '\\'})));
  const qsDate from = qeltest::date1(), to = qeltest::date2();
  ASSERT_EQ(cuPITReconQry(sess, u"nb", 7, OBJ_TYPE_FILE, 2, &from, &to), 0);
  EXPECT_EQ(sent(46), hex(bytes({
                          0x00, 0x2E, 0x4A, 0xA5,  // 46 bytes, PITReconQry
                          0x00, 0x00, 0x00, 0x02,  // node "NB"
                          0x00, 0x00, 0x00, 0x07,  // fsID
                          0x01, 0x02,              // objType, action
                          0x07, 0xE9, 0x0C, 0x11, 0x0A, 0x1E, 0x00,  // fromDate
                          0x07, 0xEA, 0x01, 0x02, 0x03, 0x04, 0x05,  // toDate
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          'N', 'B'})));
}

TEST_F(BackupVerbs, RenamesSendNothingForEqualNames) {
  functions({});
  EXPECT_EQ(cuBackRename(sess, 7, 1, u"\\a", u"\\x", u"\\a", u"\\x"), 0);
  EXPECT_EQ(cuBackRenameEnhanced(sess, 0, 7, 1, u"\\a", u"\\x", u"\\b", u"\\y", 1, u'\\'),
            RC_DOWNLEVEL_SERVER);
  EXPECT_EQ(drained(), "");
  ASSERT_EQ(cuBackRename(sess, 7, 1, u"\\a", u"\\x*", u"\\b", u"\\y"), 0);
  EXPECT_EQ(sent(34), hex(bytes({
                          0x00, 0x22, 0x96, 0xA5,  // 34 bytes, BackRename
                          0x00, 0x00, 0x00, 0x07, 0x01,
                          0x00, 0x00, 0x00, 0x03,  // hl "\A\"
                          0x00, 0x03, 0x00, 0x02,  // ll "X" 0x18: encoded
                          0x00, 0x05, 0x00, 0x03,  // newhl "\B\"
                          0x00, 0x08, 0x00, 0x01,  // newll "Y"
                          '\\', 'A', '\\', 'X', 0x18, '\\', 'B', '\\', 'Y'})));
  functions({FUNC_RENAME_ENHANCED});
  EXPECT_EQ(cuBackRenameEnhanced(sess, 0, 7, 1, u"\\a", u"\\x", u"\\a", u"\\x", 1, u'\\'), 0);
  EXPECT_EQ(drained(), "");
  ASSERT_EQ(cuBackRenameEnhanced(sess, 0, 7, 1, u"\\a", u"\\x*", u"\\b", u"\\y", 1, u'\\'), 0);
  EXPECT_EQ(sent(52), hex(bytes({
                          0x00, 0x34, 0x97, 0xA5,  // 52 bytes, BackRenameEnhanced
                          0x00,                    // version 0
                          0x00, 0x00, 0x00, 0x07, 0x01,
                          0x00, 0x00, 0x00, 0x03,  // hl "\A\"
                          0x00, 0x03, 0x00, 0x02,  // ll "X*": unencoded
                          0x00, 0x05, 0x00, 0x03,  // newhl
                          0x00, 0x08, 0x00, 0x01,  // newll
                          0x01, 0x00,              // merge, forceMerge
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          '\\', 'A', '\\', 'X', '*', '\\', 'B', '\\', 'Y'})));
  functions({FUNC_RENAME_ENHANCED, FUNC_FORCE_RENAME_MERGE});
  ASSERT_EQ(cuBackRenameEnhanced(sess, 0, 7, 1, u"\\a", u"\\x", u"\\b", u"\\y", 1, u'\\'), 0);
  const std::string v = nextVerb();
  EXPECT_EQ(hex(v.substr(4, 1) + v.substr(26, 2)), "01 00 01") << "version 1, forceMerge";
}

uint64_t gIds[3] = {0x0000000100000002ull, 3, 0xFFFFFFFF00000000ull};

TEST_F(BackupVerbs, GroupHandlerActions) {
  functions({FUNC_LOGICAL_GROUPS});
  EXPECT_EQ(cuGroupHandler(sess, 7, GROUP_TYPE_PEER, 1, nullptr), RC_INVALID_PARM);
  EXPECT_EQ(cuGroupHandler(sess, GROUP_ACTION_ADD, 5, 1, nullptr), RC_INVALID_PARM);
  EXPECT_EQ(cuGroupHandler(sess, GROUP_ACTION_ADD, GROUP_TYPE_PEER, 1, nullptr), RC_DOWNLEVEL_SERVER)
      << "ADD needs function 23";
  EXPECT_EQ(drained(), "");
  ASSERT_EQ(cuGroupHandler(sess, GROUP_ACTION_OPEN, GROUP_TYPE_PEER, 99, nullptr), 0);
  EXPECT_EQ(sent(47), hex(bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x3E, 0x00,
                                 0x00, 0x00, 0x00, 0x2F,  // 47 bytes
                                 0x00, 0x02,              // action OPEN
                                 0x02,                    // groupType PEER
                                 0x00,                    // version: no leader
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));
  functions({FUNC_LOGICAL_GROUPS, FUNC_GROUPS_51});
  qsLinkedList* list = qsListCreate(nullptr, 0);
  for (uint64_t& id : gIds) list->addLast(list, &id);
  ASSERT_EQ(cuGroupHandler(sess, GROUP_ACTION_ADD, GROUP_TYPE_PEER, 0x0000000500000006ull, list), 0);
  qsListDestroy(list);
  EXPECT_EQ(sent(71), hex(bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x3E, 0x00,
                                 0x00, 0x00, 0x00, 0x47,  // 71 bytes
                                 0x00, 0x04,              // action ADD
                                 0x02, 0x01,              // groupType, version 1
                                 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x06,  // leader
                                 0x00, 0x00, 0x00, 0x03,  // objCount
                                 0x00, 0x00, 0x00, 0x18,  // objList: offset 0, 24 bytes
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00})));
}

}  // namespace
