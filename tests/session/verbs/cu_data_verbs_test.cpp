// The readers of a retrieve's answer: ids, reasons and marker types from
// verbs laid out by hand, verbs too short for their layout or whose key
// descriptor points outside them refused with 136, and the object's key
// unframed from its field (in clear and enciphered under the session's
// password), refused with 4580 when the field is longer than a key, the
// prefix is wrong or the text does not fit the key's room.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/rc.h"
#include "inventory_verbs_fixture.h"
#include "session/signon/sc_auth.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_data_verbs.h"
#include "session/verbs/cu_name_spec.h"

namespace {

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(CuDataVerbs, FieldsFromVerbsLaidOutByHand) {
  // BeginObjData (0x50, 12 bytes): id 0x00000001_00000002.
  const std::string bod = bytes({0x00, 0x0C, 0x50, 0xA5, 0, 0, 0, 1, 0, 0, 0, 2});
  // EndObjData (0x51, 13 bytes): id 0x00000000_00000007, reason 5.
  const std::string eod = bytes({0x00, 0x0D, 0x51, 0xA5, 0, 0, 0, 0, 0, 0, 0, 7, 5});
  // EndFramedData (extended 0x300, 52 bytes): reason 9 at 23, id 3:4 at 24.
  std::string efd = bytes({0x00, 0x00, 0x08, 0xA5, 0, 0, 0x03, 0x00, 0, 0, 0, 52});
  efd.resize(52, '\0');
  efd[23] = 9;
  efd[27] = 3;
  efd[31] = 4;
  // StreamMarker (extended 0x400, 13 bytes): type 2 at 12.
  const std::string marker = bytes({0, 0, 0x08, 0xA5, 0, 0, 0x04, 0x00, 0, 0, 0, 13, 2});
  // BeginObjDataEnhanced (extended 0x50100, 41 bytes + 3 key bytes at
  // offset 0 of the data area).
  std::string bode = bytes({0, 0, 0x08, 0xA5, 0, 0x05, 0x01, 0x00, 0, 0, 0, 44, 1, 0, 0, 0, 0, 0, 0, 0, 9});
  bode += bytes({0, 0, 0, 3});
  bode.resize(41, '\0');
  bode += "KEY";
  // EndTxn (0x13, 6 bytes): vote 2, reason 14.
  const std::string endTxn = bytes({0, 6, 0x13, 0xA5, 2, 14});

  cuDataVerb v{};
  ASSERT_EQ(0, cuReadDataVerb(u8(bod), static_cast<uint32_t>(bod.size()), &v));
  EXPECT_TRUE(v.hasId);
  EXPECT_EQ(0x0000000100000002ull, v.objId);
  ASSERT_EQ(0, cuReadDataVerb(u8(eod), static_cast<uint32_t>(eod.size()), &v));
  EXPECT_EQ(7u, v.objId);
  EXPECT_EQ(5, v.abortReason);
  ASSERT_EQ(0, cuReadDataVerb(u8(efd), static_cast<uint32_t>(efd.size()), &v));
  EXPECT_EQ(0x300u, v.code);
  EXPECT_EQ(12u, v.headerLen);
  EXPECT_EQ(0x0000000300000004ull, v.objId);
  EXPECT_EQ(9, v.abortReason);
  ASSERT_EQ(0, cuReadDataVerb(u8(marker), static_cast<uint32_t>(marker.size()), &v));
  EXPECT_EQ(2, v.markerType);
  ASSERT_EQ(0, cuReadDataVerb(u8(bode), static_cast<uint32_t>(bode.size()), &v));
  EXPECT_EQ(9u, v.objId);
  ASSERT_EQ(3, v.keyFieldLen);
  EXPECT_EQ("KEY", std::string(reinterpret_cast<const char*>(v.keyField), 3));
  ASSERT_EQ(0, cuReadDataVerb(u8(endTxn), static_cast<uint32_t>(endTxn.size()), &v));
  EXPECT_EQ(2, v.vote);
  EXPECT_EQ(14, v.abortReason);

  // Too short for the layout, as received, or a key past the verb.
  struct Bad {
    const char* what;
    std::string verb;
    uint32_t received;
  };
  std::string keyPast = bode;
  keyPast[21] = 0;
  keyPast[22] = 2;  // offset 2, length 3: two bytes past the end
  std::string shortEnd = bytes({0x00, 0x0C, 0x51, 0xA5, 0, 0, 0, 0, 0, 0, 0, 7});
  const Bad bad[] = {
      {"BeginObjData of 11 bytes", bod.substr(0, 11), 11},
      {"EndObjData without its reason", shortEnd, 12},
      {"EndFramedData of 40 bytes", efd.substr(0, 40), 40},
      {"a key past the verb", keyPast, static_cast<uint32_t>(keyPast.size())},
      {"received less than the header says", bod, 8},
      {"fewer bytes than a header", bytes({0, 4, 0x50}), 3},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(RC_MALFORMED_REPLY, cuReadDataVerb(u8(b.verb), b.received, &v));
  }
}

TEST(CuDataVerbs, KeysAreUnframedAndBoundedInClear) {
  struct Case {
    const char* what;
    std::string field;
    int rc;
    bool hasKey;
    std::u16string key;
  };
  const std::string prefix(4, static_cast<char>(CU_KEY_CHECK_BYTE));
  const Case cases[] = {
      {"no key", "", 0, false, u""},
      {"a key", prefix + "secret", 0, true, u"secret"},
      {"64 characters fit", prefix + std::string(64, 'k'), 0, true, std::u16string(64, u'k')},
      {"65 do not", prefix + std::string(65, 'k'), RC_KEY_NOT_FRAMED, false, u""},
      {"a field longer than any key", prefix + std::string(78, 'k'), RC_KEY_NOT_FRAMED, false, u""},
      {"a wrong prefix", std::string(3, static_cast<char>(CU_KEY_CHECK_BYTE)) + "Xsecret", RC_KEY_NOT_FRAMED, false,
       u""},
      {"shorter than the prefix", prefix.substr(0, 3), RC_KEY_NOT_FRAMED, false, u""},
      {"a NUL inside", prefix + std::string("ab\0cd", 5), RC_KEY_NOT_FRAMED, false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qsChar key[65];
    bool hasKey = true;
    EXPECT_EQ(c.rc, cuTakeObjectKey(nullptr, u8(c.field), static_cast<uint16_t>(c.field.size()), key, 65, &hasKey));
    EXPECT_EQ(c.hasKey, hasKey);
    if (c.rc == 0) {
      EXPECT_EQ(c.key, std::u16string(key));
    } else {
      EXPECT_EQ(0, key[0]) << "nothing of a refused key is kept";
    }
  }
}

class CuDataVerbKeys : public qeltest::InventoryVerbs {};

// The backup insert's key field comes back as the key text it was made of.
TEST_F(CuDataVerbKeys, AnEncipheredFieldOpensUnderTheSessionsPassword) {
  sessSetUint8(sess, sessAttrId::authEncrypted, 1);
  sessSetUint8(sess, sessAttrId::cryptoKind, 1);
  sessSetPassword(sess, "SECRET");
  std::vector<uint8_t> field;
  ASSERT_EQ(0, cuMakeKeyField(sess, u"mykeytext", &field));
  qsChar key[65];
  bool hasKey = false;
  ASSERT_EQ(0, cuTakeObjectKey(sess, field.data(), static_cast<uint16_t>(field.size()), key, 65, &hasKey));
  EXPECT_TRUE(hasKey);
  EXPECT_EQ(u"mykeytext", std::u16string(key));
  // The same field read as if in clear has no prefix.
  sessSetUint8(sess, sessAttrId::authEncrypted, 0);
  EXPECT_EQ(RC_KEY_NOT_FRAMED,
            cuTakeObjectKey(sess, field.data(), static_cast<uint16_t>(field.size()), key, 65, &hasKey));
}

}  // namespace
