// String fields in ASCII, EBCDIC and tagged UTF-8, wildcard bytes, the
// slash rule, upper-casing and the name helpers. EBCDIC bytes are looked
// up by hand in the wire tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "session/core/sess.h"
#include "session/session_fixture.h"
#include "session/wire/verb_strings.h"
#include "session/wire/wire_charset.h"

namespace qeltest {
namespace {

class StringFieldTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    make(false);
  }
  // Inserts text as a field of the kind; answers the bytes.
  std::string insert(int kind, const char16_t* text, int mode = CU_WILDCARDS_LITERAL, int utf8 = 0,
                     int* rcOut = nullptr, size_t cap = 256) {
    std::u16string src(text);
    uint8_t dest[512] = {};
    uint16_t len = 0xFFFF;
    const int rc = cuInsertSessStringField(kind, mode, src.data(), dest, cap, &len, sess, utf8, 0);
    if (rcOut != nullptr) *rcOut = rc;
    return std::string(reinterpret_cast<char*>(dest), len == 0xFFFF ? 0 : len);
  }
  std::u16string extract(int kind, std::string field, int utf8 = 0, int* rcOut = nullptr,
                         size_t chars = 256) {
    qsChar out[512];
    const int rc = cuExtractSessStringField(kind, out, chars, reinterpret_cast<uint8_t*>(field.data()),
                                            static_cast<uint16_t>(field.size()), sess, utf8, 0);
    if (rcOut != nullptr) *rcOut = rc;
    return rc == 0 ? std::u16string(out) : u"<refused>";
  }
};

TEST_F(StringFieldTest, FieldClassesAndTargetSets) {
  sessSetUint8(sess, sessAttrId::charSet, EBCDIC);
  struct Case {
    int kind, klass, target;
  } cases[] = {{0, 22, 22}, {1, 21, 21}, {2, 21, 21}, {3, 21, 21}, {4, 22, 22}, {5, 21, 21},
               {8, 22, 22}, {9, 22, 22}, {10, 21, 21}, {11, 21, 21}, {12, 0, 0}, {-1, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(cuFieldCharSet(c.kind, sess), c.klass) << c.kind;
    EXPECT_EQ(cuTargetCharSet(c.kind, sess), c.target) << c.kind;
  }
  // Kind 10 follows kind 9 while idType is 1.
  sessSetUint8(sess, sessAttrId::idType, 1);
  EXPECT_EQ(cuTargetCharSet(10, sess), 22);
}

TEST_F(StringFieldTest, AsciiAndEbcdicFields) {
  sessSetUint8(sess, sessAttrId::charSet, CS_ASCII);
  EXPECT_EQ(hex(insert(FK_NODE, u"Node1")), "4E 6F 64 65 31");
  sessSetUint8(sess, sessAttrId::charSet, EBCDIC);
  // N=D5 o=96 d=84 e=85 1=F1; '?' would be 6F, but the wildcard byte stays.
  EXPECT_EQ(hex(insert(FK_NODE, u"Node1")), "D5 96 84 85 F1");
  EXPECT_EQ(hex(insert(FK_NODE, u"a?", CU_WILDCARDS_ENCODE)), "81 19");
  EXPECT_EQ(hex(insert(FK_NODE, u"a?", CU_WILDCARDS_LITERAL)), "81 6F");
  // hl and ll travel in ASCII whatever the server's set.
  EXPECT_EQ(hex(insert(FK_HL, u"\\Dir")), "5C 44 69 72");
  // Reading an EBCDIC field back converts in place in the received verb.
  std::string field = "\xD5\x96\x84\x85\xF1";
  qsChar out[16];
  ASSERT_EQ(0, cuExtractSessStringField(FK_NODE, out, 16, reinterpret_cast<uint8_t*>(field.data()), 5,
                                        sess, 0, 0));
  EXPECT_EQ(std::u16string(out), u"Node1");
  EXPECT_EQ(field, "Node1");
  // The session-less reader leaves the received bytes alone.
  std::string again = "\xD5\x96\x84\x85\xF1";
  ASSERT_EQ(0, cuExtractStringField(FK_NODE, out, 16, reinterpret_cast<const uint8_t*>(again.data()), 5,
                                    0, EBCDIC, 0));
  EXPECT_EQ(std::u16string(out), u"Node1");
  EXPECT_EQ(again, "\xD5\x96\x84\x85\xF1");
}

TEST_F(StringFieldTest, TaggedUtf8Fields) {
  // "ü" is C3 BC in UTF-8; the tag follows and counts in the length.
  const std::string f = insert(FK_LL, u"\\f\u00fc", CU_WILDCARDS_LITERAL, 1);
  EXPECT_EQ(hex(f), "5C 66 C3 BC 01 FF FE 11 FF FF FF FE");
  EXPECT_EQ(extract(FK_LL, f, 1), u"\\f\u00fc");
  // A kind that may not be tagged goes in the client's code page, untagged.
  EXPECT_EQ(hex(insert(FK_OWNER, u"ab", CU_WILDCARDS_LITERAL, 1)), "61 62");
  // A field shorter than the tag is decoded whole (after a trace).
  EXPECT_EQ(extract(FK_LL, "abcde", 1), u"abcde");
  EXPECT_EQ(extract(FK_LL, std::string(reinterpret_cast<const char*>(UTF8_FIELD_TAG), 8), 1), u"");
  EXPECT_EQ(extract(FK_LL, "", 1), u"");
}

TEST_F(StringFieldTest, OverLongFieldsAreRefused) {
  int rc = 0;
  EXPECT_EQ(insert(FK_LL, u"abcdef", CU_WILDCARDS_LITERAL, 0, &rc, 5), "");
  EXPECT_EQ(rc, 119);
  EXPECT_EQ(insert(FK_LL, u"abcde", CU_WILDCARDS_LITERAL, 1, &rc, 12), "");  // 5 + 8 > 12
  EXPECT_EQ(rc, 119);
  EXPECT_EQ(hex(insert(FK_LL, u"abcd", CU_WILDCARDS_LITERAL, 1, &rc, 12)),
            "61 62 63 64 01 FF FE 11 FF FF FF FE");
  EXPECT_EQ(rc, 0);
  std::u16string huge(CU_MAX_FIELD_BYTES + 1, u'x');
  std::vector<uint8_t> dest(70000);
  uint16_t len = 7;
  EXPECT_EQ(119, cuInsertSessStringField(FK_LL, 1, huge.data(), dest.data(), dest.size(), &len, sess, 0, 0));
  EXPECT_EQ(len, 0);
  // A received text that does not fit the caller's buffer is refused.
  EXPECT_EQ(extract(FK_NODE, "abcdef", 0, &rc, 6), u"<refused>");
  EXPECT_EQ(rc, 136);
  EXPECT_EQ(extract(FK_NODE, "abcde", 0, &rc, 6), u"abcde");
  char mb[4];
  std::string f = "abcd";
  EXPECT_EQ(136, cuExtractSessMBStringField(FK_NODE, mb, 4, reinterpret_cast<uint8_t*>(f.data()), 4, sess));
  EXPECT_EQ(0, cuExtractMBStringField(FK_NODE, mb, 4, reinterpret_cast<const uint8_t*>("abc"), 3, 0, 21));
  EXPECT_STREQ(mb, "abc");
}

TEST_F(StringFieldTest, OwnerOfAProxySessionTravelsEmpty) {
  EXPECT_EQ(insert(FK_OWNER, u"joe"), "joe");
  sessSetUint32(sess, sessAttrId::proxyActive, 1);
  EXPECT_EQ(insert(FK_OWNER, u"joe"), "");
  EXPECT_EQ(insert(FK_NODE, u"joe"), "joe");
  char own[] = "joe";
  uint8_t dest[8];
  uint16_t len = 9;
  EXPECT_EQ(0, cuInsertSessMBStringField(FK_OWNER, 1, own, dest, sizeof dest, &len, sess));
  EXPECT_EQ(len, 0);
}

TEST(WireCharset, TablesAndWildcardBytes) {
  uint8_t b[] = {0x3F, 0x18, 0x19, 0x41, 0x15};
  cuConvertCharSet(21, 22, b, sizeof b);
  EXPECT_EQ(b[0], 0x6F);  // '?'
  EXPECT_EQ(b[1], 0x18);
  EXPECT_EQ(b[2], 0x19);
  EXPECT_EQ(b[3], 0xC1);  // 'A'
  EXPECT_EQ(b[4], 0x3D);
  // Not inverses: both 0x15 and 0x25 read back as LF.
  EXPECT_EQ(kEbcdicToAscii[0x15], 0x0A);
  EXPECT_EQ(kEbcdicToAscii[0x25], 0x0A);
  EXPECT_EQ(kAsciiToEbcdic[0x0A], 0x15);
  uint8_t same[] = {0x41};
  cuConvertCharSet(21, 21, same, 1);
  cuConvertCharSet(21, 30, same, 1);
  cuConvertCharSet(30, 21, same, 1);
  EXPECT_EQ(same[0], 0x41);
  // Every ASCII letter and digit survives the round trip.
  for (int c = 0x20; c < 0x7F; ++c) EXPECT_EQ(kEbcdicToAscii[kAsciiToEbcdic[c]], c) << c;
}

TEST(Wildcards, EncodeDecodeAndSelective) {
  std::u16string t = u"a*b?c";
  cuEncodeWildcards(t.data());
  EXPECT_EQ(t, u"a\x18" u"b\x19" u"c");
  cuDecodeWildcards(t.data());
  EXPECT_EQ(t, u"a*b?c");
  char mb[] = "*?";
  cuEncodeWildcardsMB(mb);
  EXPECT_EQ(std::string(mb), "\x18\x19");
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"\\*", u"\\\x18"},
      {u"*", u"\x18"},
      {u"a*", u"a*"},
      {u"\\*\\", u"\\\x18\\"},
      {u"\\d*\\", u"\\d*\\"},
      {u"\\?", u"\\?"},
      {u"\\a*\\b*", u"\\a*\\b*"},
      {u"", u""},
  };
  for (Case c : cases) {
    cuSelectiveEncodePattern(c.in.data(), static_cast<int>(c.in.size()));
    EXPECT_EQ(c.in, c.out);
  }
  char sel[] = "\\dir\\*";
  cuSelectiveEncodePattern(sel, 6);
  EXPECT_EQ(std::string(sel), "\\dir\\\x18");
}

TEST(SlashRule, InsertAndExtract) {
  qsChar hl[16] = u"\\dir";
  qsChar llBuf[16] = u"\\file";
  qsChar* ll = llBuf;
  ASSERT_EQ(0, InsertSlashHack(hl, 16, &ll, u'\\', 2));
  EXPECT_EQ(std::u16string(hl), u"\\dir\\");
  EXPECT_EQ(std::u16string(ll), u"file");
  // hl already ends with the delimiter: only client type 4 appends again.
  qsChar hl2[16] = u"\\";
  qsChar ll2[16] = u"\\f";
  qsChar* p = ll2;
  ASSERT_EQ(0, InsertSlashHack(hl2, 16, &p, u'\\', 2));
  EXPECT_EQ(std::u16string(hl2), u"\\");
  p = ll2;
  ASSERT_EQ(0, InsertSlashHack(hl2, 16, &p, u'\\', 4));
  EXPECT_EQ(std::u16string(hl2), u"\\\\");
  // No room for the delimiter: refused, names unchanged.
  qsChar full[4] = u"abc";
  p = ll2;
  EXPECT_EQ(119, InsertSlashHack(full, 4, &p, u'\\', 2));
  EXPECT_EQ(p, ll2);

  qsChar xhl[16] = u"\\dir\\";
  qsChar xll[16] = u"file";
  ASSERT_EQ(0, ExtractSlashHack(xhl, xll, 16, u'\\', 2));
  EXPECT_EQ(std::u16string(xhl), u"\\dir");
  EXPECT_EQ(std::u16string(xll), u"\\file");
  qsChar yhl[16] = u"\\dir\\";
  qsChar yll[16] = u"\\file";
  ASSERT_EQ(0, ExtractSlashHack(yhl, yll, 16, u'\\', 2));
  EXPECT_EQ(std::u16string(yll), u"\\file");
  qsChar zhl[16] = u"\\dir\\";
  qsChar zll[16] = u"\\file";
  ASSERT_EQ(0, ExtractSlashHack(zhl, zll, 16, u'\\', 4));
  EXPECT_EQ(std::u16string(zll), u"\\\\file");
  qsChar empty[4] = u"";
  EXPECT_EQ(0, ExtractSlashHack(empty, zll, 16, u'\\', 2));
  qsChar tight[6] = u"file";
  qsChar thl[8] = u"\\d\\";
  EXPECT_EQ(119, ExtractSlashHack(thl, tight, 5, u'\\', 2));
  EXPECT_EQ(std::u16string(thl), u"\\d\\");
}

TEST(UpperCase, ForTheServer) {
  std::u16string n = u"ab\u00e9\u03c2\u03c3\u00df1";
  cuUpperCaseName(n.data());
  // é -> É; both sigmas -> Σ; ß (whose upper case does not round-trip) stays.
  EXPECT_EQ(n, u"AB\u00c9\u03a3\u03a3\u00df1");
  std::u16string api = u"abc";
  cuUpperCaseForServer(api.data(), 4, nullptr);
  EXPECT_EQ(api, u"abc");
  int sensitive = 1, insensitive = 0;
  cuUpperCaseForServer(api.data(), 2, &sensitive);
  EXPECT_EQ(api, u"abc");
  cuUpperCaseForServer(api.data(), 2, &insensitive);
  EXPECT_EQ(api, u"ABC");
}

TEST(NameHelpers, ObjectAndRepositoryNames) {
  qsChar buf[32];
  struct Case {
    int type;
    std::u16string name;
  } cases[] = {{1, u"FILE"},           {2, u"DIRECTORY"},      {3, u"UNKNOWN"},
               {0, u"UNKNOWN"},        {19, u"UNKNOWN"},       {23, u"LOCAL DATA CONT"},
               {24, u"UNKNOWN"},       {252, u"IMAGE MULTIPART"}, {253, u"UNKNOWN"},
               {254, u"WILDCARD"},     {255, u"QRY FILES+DIRS"}};
  for (const Case& c : cases) {
    cuObjectTypeName(buf, 32, c.type);
    EXPECT_EQ(std::u16string(buf), c.name) << c.type;
  }
  cuObjectTypeName(buf, 4, 2);
  EXPECT_EQ(std::u16string(buf), u"DIR");
  EXPECT_STREQ(cuCopyTypeName(1), "ALL");
  EXPECT_STREQ(cuCopyTypeName(10), "ARCHIVE");
  EXPECT_STREQ(cuCopyTypeName(11), "BACKUP");
  EXPECT_STREQ(cuCopyTypeName(12), "ANYMATCH");
  EXPECT_STREQ(cuCopyTypeName(13), "DISASTERBACKUP");
  EXPECT_STREQ(cuCopyTypeName(2), "???");
  EXPECT_STREQ(cuObjectDelReposName(11), "REPOS_BACKUP");
  EXPECT_STREQ(cuObjectDelReposName(10), "REPOS_ARCHIVE");
  EXPECT_STREQ(cuAccessRuleReposName(10), "Archive");
  EXPECT_STREQ(cuAccessRuleReposName(11), "Backup");
}

}  // namespace
}  // namespace qeltest
