// The client-to-client connection, validation and transaction verbs
// against hand-worked bytes: every builder byte for byte, every parser on
// a fixture and on the hostile forms (fields beyond the verb, texts and
// messages longer than their destination, short verbs, verbs of another
// kind).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "c2c_bytes.h"
#include "common/util/rc.h"
#include "session/c2c/iccu_session_verbs.h"

namespace {

using namespace c2ctest;

// Builders of the verbs that carry only verbVersion.
struct BareCase {
  // Printed when an expectation fails, so that a mismatch inside the loop can be traced to its
  // verb.
  const char* name;
  // The four builders share one signature, which lets a single loop drive them all.
  int (*pack)(uint8_t*);
  Bytes code;  // bytes 4..7
  // The loop writes this as the low byte of the two-byte verbVersion, so it has to fit in one
  // byte.
  int version;
};

// These verbs differ only in code and version, so the expected bytes are put together by hand: 4
// header bytes, 4 code bytes, 4 for the total, 2 for the version and 16 reserved make the 30 that
// the total field states.
TEST(IccuSessionVerbs, VerbsWithOnlyAVersion) {
  const BareCase cases[] = {
      {"diRequestConnection", iccuPackConnectionRequest, B({0x00, 0x01, 0x02, 0x00}), 0},
      {"diPing", iccuPackPing, B({0x00, 0x01, 0x0A, 0x00}), 1},
      {"diBeginTxn", iccuPackBeginTxn, B({0x00, 0x01, 0x0B, 0x00}), 1},
      {"diDisconnect", iccuPackDisconnect, B({0x00, 0x01, 0x1B, 0x00}), 1},
  };
  for (const auto& c : cases) {
    // A new buffer for each case keeps bytes left by the previous verb from passing as output of
    // the next builder.
    Bytes buf = verbBuffer();
    ASSERT_EQ(c.pack(buf.data()), 0) << c.name;
    Bytes want = B({0x00, 0x00, 0x08, 0xA5});  // extended header
    want.insert(want.end(), c.code.begin(), c.code.end());
    put(want, 8, {0x00, 0x00, 0x00, 0x1E});  // total 30
    put(want, 12, {0x00, c.version});        // verbVersion
    put(want, 14, Bytes(16, 0));             // reserved
    EXPECT_EQ(first(buf, 30), want) << c.name << dump(first(buf, 30));
    EXPECT_EQ(c.pack(nullptr), 113) << c.name;
  }
}

// The texts begin at offset 45, which is the last byte of the 46-byte fixed part. The total is
// still counted as 46 plus the text bytes, so one zero byte is left at the end: 45 + 6 + 1 = 52 =
// 0x34.
TEST(IccuSessionVerbs, IdentifyCarriesBothNamesAndOneTrailingZero) {
  struct Case {
    const char16_t* node;
    const char16_t* multi;
    Bytes want;
  };
  // The total passed here is only a placeholder; each expected verb below puts its own at offset
  // 8.
  Bytes common = extVerb(0x10400, 46, 0);
  put(common, 12, {0x00, 0x01});  // verbVersion 1
  put(common, 14, {0x00, 0x15});  // charSet 21
  // isHsm, forceDES, nodeBuild, nodeMod, isStandAloneMode stay 0.

  Bytes both = common;
  put(both, 8, {0x00, 0x00, 0x00, 0x34});          // 46 + 6
  // Descriptors are (offset, length) pairs in bytes, with the offset counted from the start of the
  // text area. "AB" takes 4 bytes, so the next text starts at 4.
  put(both, 18, {0x00, 0x00, 0x00, 0x04});         // nodeName (0, 4)
  put(both, 22, {0x00, 0x04, 0x00, 0x02});         // multiNodeName (4, 2)
  put(both, 45, {0x00, 0x41, 0x00, 0x42, 0x00, 0x43, 0x00});  // "AB", "C", the zero

  Bytes noMulti = common;
  put(noMulti, 8, {0x00, 0x00, 0x00, 0x32});       // 46 + 4
  put(noMulti, 18, {0x00, 0x00, 0x00, 0x04});
  put(noMulti, 22, {0x00, 0x04, 0x00, 0x00});      // the running offset, length 0
  put(noMulti, 45, {0x00, 0x41, 0x00, 0x42, 0x00});

  // Null names are accepted and encoded as (0, 0). No text is written, so the trailing zero is
  // simply the last byte of the fixed part and the total stays 46.
  Bytes none = common;
  put(none, 8, {0x00, 0x00, 0x00, 0x2E});          // 46

  const Case cases[] = {{u"AB", u"C", both}, {u"AB", u"", noMulti}, {nullptr, nullptr, none}};
  for (const auto& c : cases) {
    Bytes buf = verbBuffer();
    ASSERT_EQ(iccuPackIdentify(buf.data(), c.node, c.multi), 0);
    EXPECT_EQ(first(buf, c.want.size()), c.want) << dump(first(buf, c.want.size()));
  }
}

// Unlike the identify verb, the text here starts directly after the fixed part, at 72, and no
// extra zero follows: 72 + 4 = 76.
TEST(IccuSessionVerbs, SignOnAlwaysWritesTheIdentity) {
  Bytes buf = verbBuffer();
  ASSERT_EQ(iccuPackSignOn(buf.data(), u"ND"), 0);
  Bytes want = extVerb(0x10600, 72, 76);
  put(want, 12, {0x00, 0x01});              // verbVersion
  put(want, 14, {0x00, 0x00, 0x00, 0x04});  // id (0, 4); every other field empty or zero
  put(want, 72, {0x00, 0x4E, 0x00, 0x44});  // "ND"
  EXPECT_EQ(first(buf, 76), want) << dump(first(buf, 76));

  buf = verbBuffer();
  ASSERT_EQ(iccuPackSignOn(buf.data(), u""), 0);
  // An empty identity is not an error: the verb shrinks to its fixed part, and the id descriptor
  // stays (0, 0).
  Bytes empty = extVerb(0x10600, 72, 72);
  put(empty, 12, {0x00, 0x01});
  EXPECT_EQ(first(buf, 72), empty);
  EXPECT_EQ(iccuPackSignOn(nullptr, u"ND"), 113);
}

// The two messages lie back to back after the 38 fixed bytes, so the offset of the second equals
// the length of the first. With 3 and 1 bytes the total is 38 + 3 + 1 = 42.
TEST(IccuSessionVerbs, SignOnAuthExNodeMessageFirst) {
  Bytes buf = verbBuffer();
  // Null pointers are valid as long as their lengths are 0.
  ASSERT_EQ(iccuPackSignOnAuthEx(buf.data(), nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(first(buf, 38), extVerb(0x14000, 38, 38));  // version 0, both (0, 0)

  const uint8_t node[] = {1, 2, 3};
  const uint8_t user[] = {9};
  buf = verbBuffer();
  ASSERT_EQ(iccuPackSignOnAuthEx(buf.data(), node, 3, user, 1), 0);
  Bytes want = extVerb(0x14000, 38, 42);
  put(want, 14, {0x00, 0x00, 0x00, 0x03});  // authMsgNode (0, 3)
  put(want, 18, {0x00, 0x03, 0x00, 0x01});  // authMsgUserid (3, 1)
  put(want, 38, {1, 2, 3, 9});
  EXPECT_EQ(first(buf, 42), want);
}

TEST(IccuSessionVerbs, EndTxnKillProcessResponse) {
  Bytes buf = verbBuffer();
  ASSERT_EQ(iccuPackEndTxn(buf.data(), 2, 4321), 0);
  Bytes end = extVerb(0x10C00, 33, 33);
  // The vote is a single byte at 14, which puts the two-byte reason at the odd offset 15. 4321 is
  // 0x10E1, sent high byte first.
  put(end, 12, {0x00, 0x01, 0x02, 0x10, 0xE1});  // version 1, vote 2, reason 4321
  EXPECT_EQ(first(buf, 33), end);

  buf = verbBuffer();
  // The two bytes of the code differ, so a builder that swapped them would fail here.
  ASSERT_EQ(iccuPackKillProcess(buf.data(), 0x0102), 0);
  Bytes kill = extVerb(0x10E00, 32, 32);
  put(kill, 12, {0x00, 0x01, 0x01, 0x02});  // version 1, abortCode
  EXPECT_EQ(first(buf, 32), kill);

  buf = verbBuffer();
  ASSERT_EQ(iccuPackResponse(buf.data(), kC2CRespStop), 0);
  Bytes resp = extVerb(0x12000, 32, 32);
  put(resp, 12, {0x00, 0x01, 0x00, 0x02});  // version 1, resp 2
  EXPECT_EQ(first(buf, 32), resp);
}

// The data verb uses the short four-byte header, whose length field counts the header itself.
// 32764 + 4 = 32768 = 0x8000 is the largest length accepted; one byte more gives RC_INVALID_PARM,
// whereas a null buffer gives 113.
TEST(IccuSessionVerbs, DataVerbHeaderAndItsLimit) {
  Bytes buf = verbBuffer();
  ASSERT_EQ(iccuPackExtData(buf.data(), 32764), 0);
  EXPECT_EQ(first(buf, 4), B({0x80, 0x00, 0x07, 0xA5}));  // 32,768 bytes, Data, magic
  // The same buffer is used again, so the new header has to replace the old one completely: 3 + 4
  // = 7.
  ASSERT_EQ(iccuPackExtData(buf.data(), 3), 0);
  EXPECT_EQ(first(buf, 4), B({0x00, 0x07, 0x07, 0xA5}));
  EXPECT_EQ(iccuPackExtData(buf.data(), 32765), RC_INVALID_PARM);
  EXPECT_EQ(iccuPackExtData(nullptr, 3), 113);
}

// The limit is 8192 characters, or 16384 bytes of text. The builder reports a longer one as
// RC_NAME_TOO_LONG, not with the 113 that the parsers use for bad input.
TEST(IccuSessionVerbs, BuilderRefusesATextNoPeerWouldTake) {
  Bytes buf = verbBuffer();
  std::u16string longest(8192, u'x');
  ASSERT_EQ(iccuPackSignOn(buf.data(), longest.c_str()), 0);
  // Offset 11 is the lowest byte of the four-byte total at 8.
  EXPECT_EQ(buf[11], 0x48);  // 72 + 16,384 = 0x4048
  std::u16string tooLong(8193, u'x');
  EXPECT_EQ(iccuPackSignOn(buf.data(), tooLong.c_str()), RC_NAME_TOO_LONG);
}

// diRequestConnectionResp with a port text of "1501".
Bytes connectionResp(int resultCode) {
  // 44 is the fixed 36 plus 8 bytes of text, so offset 0 in the connectionData descriptor means
  // byte 36 of the verb.
  Bytes v = extVerb(0x10300, 36, 44);
  put(v, 12, {0x00, 0x01});                  // verbVersion
  put(v, 14, {0x00, 0x00, 0x00, 0x08});      // connectionData (0, 8)
  put(v, 18, {0x00, resultCode});            // resultCode
  put(v, 36, {0x00, 0x31, 0x00, 0x35, 0x00, 0x30, 0x00, 0x31});
  return v;
}

// A return value of 0 means only that the reply could be parsed. The caller must also look at the
// result code, because the port is left as it was when that code is not 0.
TEST(IccuSessionVerbs, ConnectionRespPortOnlyWhenAccepted) {
  qsChar port[512];
  // 99 is in none of the replies, so reading back 0 proves that the parser stored the code.
  uint16_t code = 99;
  Bytes v = connectionResp(0);
  ASSERT_EQ(iccuUnpackConnectionResp(v.data(), &code, port, 512), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(std::u16string(port), u"1501");

  // The reply with code 7 still carries "1501". Known text in the destination therefore shows that
  // the result code alone stops the copy.
  std::u16string keep = u"unchanged";
  std::memcpy(port, keep.c_str(), (keep.size() + 1) * 2);
  v = connectionResp(7);
  ASSERT_EQ(iccuUnpackConnectionResp(v.data(), &code, port, 512), 0);
  EXPECT_EQ(code, 7);
  EXPECT_EQ(std::u16string(port), keep);

  // Starting again from a good reply leaves the verb code as the only reason for the refusal. This
  // parser reports a foreign verb as an error, while the identify and sign-on reply parsers return
  // 0 for one.
  v = connectionResp(0);
  put(v, 4, {0x00, 0x01, 0x0A, 0x00});  // a diPing instead
  EXPECT_EQ(iccuUnpackConnectionResp(v.data(), &code, port, 512), RC_UNEXPECTED_VERB);
}

// Each form must give 113 and leave the destination alone, whichever bound is broken: the end of
// the verb, the fixed part, the destination or the wire limit.
TEST(IccuSessionVerbs, ConnectionRespHostileForms) {
  struct Case {
    const char* what;
    Bytes verb;
    size_t destChars;
  };
  Bytes beyond = connectionResp(0);
  put(beyond, 14, {0x00, 0x02, 0x00, 0x08});  // 36 + 2 + 8 > 44
  Bytes hugeLength = connectionResp(0);
  put(hugeLength, 14, {0x00, 0x00, 0xFF, 0xFF});
  Bytes shortVerb = extVerb(0x10300, 20, 20);  // shorter than the fixed part
  // The vector still holds all 44 bytes; only the total in the header is too small. The parser has
  // to judge by the header, since it is not given the real size.
  Bytes headerLies = connectionResp(0);
  put(headerLies, 8, {0x00, 0x00, 0x00, 0x10});  // claims 16 bytes
  Bytes overTheWire = extVerb(0x10300, 36, 0);
  // 0x4002 is 16386 bytes, one character over the 8192 that the sign-on builder accepts. The case
  // offers 9000 characters of room, so the destination cannot be what causes the refusal.
  put(overTheWire, 14, {0x00, 0x00, 0x40, 0x02});  // 8,193 characters
  append(overTheWire, ucsAs(8193));
  const Case cases[] = {
      {"field beyond the verb", beyond, 512},
      {"length beyond the verb", hugeLength, 512},
      {"short verb", shortVerb, 512},
      {"header shorter than the fixed part", headerLies, 512},
      {"text longer than the destination", connectionResp(0), 4},  // "1501" needs 5
      {"text longer than the wire allows", overTheWire, 9000},
  };
  for (const auto& c : cases) {
    // The array is as large as the biggest destChars in the table, while the parser is told only
    // the value of the case. The marker in front reveals a write made before the refusal.
    qsChar port[9000] = {u'k', 0};
    uint16_t code = 99;
    EXPECT_EQ(iccuUnpackConnectionResp(c.verb.data(), &code, port, c.destChars), 113) << c.what;
    EXPECT_EQ(port[0], u'k') << c.what;
  }
  // Four characters and the terminator make 5, the smallest destination that can take "1501".
  qsChar port[5];
  uint16_t code = 0;
  EXPECT_EQ(iccuUnpackConnectionResp(connectionResp(0).data(), &code, port, 5), 0);  // fits
}

// A diIdentifyResp with every field of the record set to a distinct value.
Bytes identifyResp() {
  Bytes v = extVerb(0x10500, 203, 0);
  put(v, 12, {0x00, 0x01});                                  // verbVersion
  put(v, 14, {0x05});                                        // version
  put(v, 15, {0x07, 0xEA, 0x0C, 0x11, 0x06, 0x1E, 0x00});    // serverDateTime
  put(v, 22, {0x00, 0x00, 0x00, 0x06});                      // serverName (0, 6) "SRV"
  put(v, 26, {0x00, 0x06, 0x00, 0x04});                      // serverType (6, 4) "LX"
  put(v, 30, {0x00, 0x06, 0x00, 0x01, 0x00, 0x05, 0x00, 0x02});  // ver rel lev sublev
  put(v, 38, {0x00, 0x0A, 0x00, 0x0A});                      // agentPlatformName (10, 10)
  put(v, 42, {0x00, 0x00, 0x01, 0x04});                      // agentPathMax 260
  put(v, 46, {0x00, 0x00, 0x00, 0xFF});                      // agentNameMax
  put(v, 50, {0x00, 0x00, 0x00, 0x20});                      // agentVolNameMax
  put(v, 54, {0x00, 0x00, 0x00, 0x40});                      // agentFSNameMax
  put(v, 58, {0x5C, 0x3A, 0x2F, 0x40});                      // delimiters
  put(v, 62, {0x01, 0x01, 0x01, 0x00});                      // case and drive flags
  put(v, 66, Bytes(16, 0xA1));                               // agentFuncMap
  put(v, 82, Bytes(16, 0xB2));                               // funcMap
  put(v, 98, {0x2A, 0x3F});                                  // match characters
  put(v, 100, {0x00, 0x15, 0x00, 0x16});                     // agentCharSet 21, serverCharSet 22
  put(v, 104, {0x00, 0x14, 0x00, 0x02});                     // owner (20, 2) "O"
  put(v, 108, {0x00, 0x16, 0x00, 0x02});                     // machineName (22, 2) "M"
  // The wire does carry "N" for this field, so an empty authNodeName in the record means that the
  // parser passed it over, not that nothing was sent.
  put(v, 112, {0x00, 0x18, 0x00, 0x02});                     // authNodeName (not taken)
  put(v, 116, {0x01});                                       // authentication
  put(v, 117, {0x00, 0x00});                                 // resultCode
  put(v, 119, {0x00, 0x1A, 0x00, 0x02});                     // win32ComputerName "C"
  put(v, 123, {0x00, 0x1C, 0x00, 0x02});                     // win32UserName "U"
  put(v, 127, {0x01, 0x00, 0x01, 0x01});                     // four flags
  put(v, 131, {0x11, 0x22, 0x33, 0x44});                     // isSupported
  put(v, 135, {0x01, 0x03, 0x01});                           // isDotNET proxyState isLocalBackupset
  put(v, 138, {0x00, 0x1E, 0x00, 0x04});                     // SAName "SA"
  put(v, 142, {0x00, 0x22, 0x00, 0x02});                     // SAType "T"
  put(v, 146, {0x00, 0x07, 0x00, 0x08, 0x00, 0x09, 0x00, 0x0A});
  put(v, 154, {0x01, 0x03, 0x04});                           // isLanFreeMode agentBuild agentMod
  // The ten texts follow each other in the order of their descriptors and take 36 bytes. For
  // example, 6 + 4 + 10 = 20 = 0x14 is where the owner starts, and the last text starts at 0x22
  // and ends at 0x24. Changing the length of one text means moving the offsets of those after it.
  append(v, B({0x00, 0x53, 0x00, 0x52, 0x00, 0x56,                    // "SRV"
               0x00, 0x4C, 0x00, 0x58,                                // "LX"
               0x00, 0x57, 0x00, 0x69, 0x00, 0x6E, 0x00, 0x4E, 0x00, 0x54,  // "WinNT"
               0x00, 0x4F, 0x00, 0x4D, 0x00, 0x4E,                    // "O" "M" "N"
               0x00, 0x43, 0x00, 0x55,                                // "C" "U"
               0x00, 0x53, 0x00, 0x41, 0x00, 0x54}));                 // "SA" "T"
  return v;
}

TEST(IccuSessionVerbs, IdentifyRespFillsTheAgentRecord) {
  Bytes v = identifyResp();
  // The record starts zeroed, so a nonzero value below can only come from the reply, and
  // authNodeName can be checked for having stayed empty.
  C2CAgentInfo a{};
  ASSERT_EQ(iccuUnPackIdentifyResp(v.data(), &a), 0);
  EXPECT_EQ(a.verbVersion, 1);
  EXPECT_EQ(a.version, 5);
  // The date is compared as raw memory, which requires the record to keep the seven bytes in wire
  // order.
  EXPECT_EQ(0, std::memcmp(&a.serverDateTime, "\x07\xEA\x0C\x11\x06\x1E\x00", 7));
  EXPECT_EQ(std::u16string(a.serverName), u"SRV");
  EXPECT_EQ(std::u16string(a.serverType), u"LX");
  EXPECT_EQ(a.serverVer, 6);
  EXPECT_EQ(a.serverSubLev, 2);
  EXPECT_EQ(std::u16string(a.agentPlatformName), u"WinNT");
  // 260 is 0x0104, so a parser that took only the lowest byte of the field would return 4.
  EXPECT_EQ(a.agentPathMax, 260u);
  EXPECT_EQ(a.agentFSNameMax, 64u);
  EXPECT_EQ(a.agentDirDelimiter, '\\');
  EXPECT_EQ(a.agentServerDelimiter, '@');
  EXPECT_EQ(a.casePreserving, 1);
  EXPECT_EQ(a.useFsName, 0);
  EXPECT_EQ(a.agentFuncMap[15], 0xA1);
  EXPECT_EQ(a.funcMap[0], 0xB2);
  EXPECT_EQ(a.exactMatchChar, '?');
  EXPECT_EQ(a.serverCharSet, 22);
  EXPECT_EQ(std::u16string(a.owner), u"O");
  EXPECT_EQ(std::u16string(a.machineName), u"M");
  EXPECT_EQ(a.authNodeName[0], 0);  // not filled from the reply
  EXPECT_EQ(a.authentication, 1);
  EXPECT_EQ(std::u16string(a.win32UserName), u"U");
  EXPECT_EQ(a.bClusterDisksOnly, 1);
  EXPECT_EQ(a.isClusterEnabled, 0);
  EXPECT_EQ(0, std::memcmp(a.isSupported, "\x11\x22\x33\x44", 4));
  EXPECT_EQ(a.proxyState, 3);
  EXPECT_EQ(std::u16string(a.SAName), u"SA");
  EXPECT_EQ(std::u16string(a.SAType), u"T");
  EXPECT_EQ(a.SASubLev, 10);
  EXPECT_EQ(a.agentMod, 4);
}

// A refused reply must not leave a half-filled record. The case with the bad SAType shows this
// best: it is the last text of the reply, yet serverName, the first one, must still be empty.
TEST(IccuSessionVerbs, IdentifyRespRefusalsLeaveTheRecord) {
  Bytes nameTooLong = identifyResp();
  // Offset 0x24 is the end of the 36 bytes of fixture text, where the new text is appended. 0x82
  // is 130 bytes, or 65 characters, one more than the 64 accepted below.
  put(nameTooLong, 22, {0x00, 0x24, 0x00, 0x82});  // 65 characters at the end
  append(nameTooLong, ucsAs(65));
  Bytes platformTooLong = identifyResp();
  put(platformTooLong, 38, {0x00, 0x24, 0x00, 0x22});  // 17 characters for 16
  append(platformTooLong, ucsAs(17));
  Bytes beyond = identifyResp();
  // 48 + 4 = 52 reaches past the 36 bytes of text in the fixture.
  put(beyond, 142, {0x00, 0x30, 0x00, 0x04});
  // One byte short of the 203-byte fixed part.
  Bytes shortVerb = extVerb(0x10500, 202, 202);
  const Bytes cases[] = {nameTooLong, platformTooLong, beyond, shortVerb};
  for (const auto& c : cases) {
    Bytes v = c;
    C2CAgentInfo a{};
    a.resultCode = 77;
    EXPECT_EQ(iccuUnPackIdentifyResp(v.data(), &a), 113);
    EXPECT_EQ(a.resultCode, 77);
    EXPECT_EQ(a.serverName[0], 0);
  }
  // 64 characters fit.
  Bytes longest = identifyResp();
  put(longest, 22, {0x00, 0x24, 0x00, 0x80});
  append(longest, ucsAs(64));
  C2CAgentInfo a{};
  EXPECT_EQ(iccuUnPackIdentifyResp(longest.data(), &a), 0);
  EXPECT_EQ(std::u16string(a.serverName).size(), 64u);
  // Another verb: 0, nothing filled.
  Bytes other = identifyResp();
  // This turns the code into 0x10700, the sign-on reply. As the parser returns 0 without filling
  // anything, a caller cannot take 0 as proof that the record is valid.
  put(other, 4, {0x00, 0x01, 0x07, 0x00});
  C2CAgentInfo b{};
  b.resultCode = 77;
  EXPECT_EQ(iccuUnPackIdentifyResp(other.data(), &b), 0);
  EXPECT_EQ(b.resultCode, 77);
}

Bytes signOnResp(const Bytes& platform) {
  Bytes v = extVerb(0x10700, 45, 0);
  put(v, 12, {0x00, 0x01});
  // The length goes into the low byte only, so the platform must stay below 256 bytes. The longest
  // used here, 16 characters, takes 32.
  put(v, 14, {0x00, 0x00, 0x00, static_cast<int>(platform.size())});  // platform
  put(v, 18, {0x00, 0x00});                                            // resultCode
  // Six consecutive values make two swapped output parameters visible.
  put(v, 20, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});  // regMethod .. disasterBackDel
  put(v, 26, {0x01, 0x02});                          // authorityLevel
  put(v, 28, {0x01});                                // isUnicode
  append(v, platform);
  return v;
}

TEST(IccuSessionVerbs, SignOnResp) {
  // Gathers the many output parameters and presets them with values the replies do not contain.
  // Each call that must leave them alone gets an object of its own, so earlier results cannot hide
  // a write.
  struct Out {
    qsChar platform[16] = {u'k', 0};
    uint16_t resultCode = 99, authorityLevel = 0;
    uint8_t b[6] = {};
    int32_t isUnicode = 0;
    int unpack(const Bytes& v) {
      return iccuUnpackSignResp(v.data(), platform, 16, &resultCode, &b[0], &b[1], &b[2], &b[3],
                                &b[4], &b[5], &authorityLevel, &isUnicode);
    }
  };
  Out o;
  ASSERT_EQ(o.unpack(signOnResp(B({0x00, 0x4E, 0x00, 0x54}))), 0);
  EXPECT_EQ(std::u16string(o.platform), u"NT");
  EXPECT_EQ(o.resultCode, 0);
  EXPECT_EQ(o.b[0], 1);
  EXPECT_EQ(o.b[5], 6);
  // The bytes 01 02 are read high byte first.
  EXPECT_EQ(o.authorityLevel, 0x102);
  EXPECT_EQ(o.isUnicode, 1);

  Out full;
  EXPECT_EQ(full.unpack(signOnResp(ucsAs(16))), 113);  // 16 characters need 17
  EXPECT_EQ(full.resultCode, 99);
  Out fits;
  EXPECT_EQ(fits.unpack(signOnResp(ucsAs(15))), 0);

  Bytes other = signOnResp(ucsAs(2));
  // Here the code becomes that of the identify reply, 0x10500. The parser treats it as not its own
  // and returns 0, while a null verb further down gives 113.
  put(other, 4, {0x00, 0x01, 0x05, 0x00});
  Out untouched;
  EXPECT_EQ(untouched.unpack(other), 0);
  EXPECT_EQ(untouched.resultCode, 99);
  EXPECT_EQ(untouched.platform[0], u'k');
  EXPECT_EQ(iccuUnpackSignResp(nullptr, o.platform, 16, &o.resultCode, &o.b[0], &o.b[1], &o.b[2],
                               &o.b[3], &o.b[4], &o.b[5], &o.authorityLevel, &o.isUnicode),
            113);
}

// Builds a sign-on message verb with both lengths split into two bytes. The node length is also
// the offset of the user message, and the fill values 0x11 and 0x22 tell the two messages apart.
Bytes authEx(size_t nodeLen, size_t userLen) {
  Bytes v = extVerb(0x14000, 38, 0);
  put(v, 14, {0x00, 0x00, static_cast<int>(nodeLen >> 8), static_cast<int>(nodeLen & 0xFF)});
  put(v, 18, {static_cast<int>(nodeLen >> 8), static_cast<int>(nodeLen & 0xFF),
              static_cast<int>(userLen >> 8), static_cast<int>(userLen & 0xFF)});
  append(v, Bytes(nodeLen, 0x11));
  append(v, Bytes(userLen, 0x22));
  return v;
}

// The parser is not told how large the buffers are, so 64 bytes for each message is a fixed
// agreement: callers must provide that much, and 65 is refused for either message.
TEST(IccuSessionVerbs, SignOnAuthExMessagesAreBoundedByTheirBuffers) {
  struct Case {
    size_t node, user;
    int rc;
  };
  const Case cases[] = {{8, 16, 0}, {64, 64, 0}, {0, 0, 0}, {65, 0, 113}, {0, 65, 113}};
  for (const auto& c : cases) {
    uint8_t node[64], user[64];
    uint16_t nLen = 999, uLen = 999;
    Bytes v = authEx(c.node, c.user);
    EXPECT_EQ(iccuUnpackSignOnAuthEx(v.data(), node, &nLen, user, &uLen), c.rc) << c.node;
    if (c.rc == 0) {
      EXPECT_EQ(nLen, c.node);
      EXPECT_EQ(uLen, c.user);
      // With an empty message the index would wrap around, since the length is unsigned, and no
      // byte is expected anyway.
      if (c.node != 0) {
        EXPECT_EQ(node[c.node - 1], 0x11);
      }
      if (c.user != 0) {
        EXPECT_EQ(user[c.user - 1], 0x22);
      }
    } else {
      EXPECT_EQ(nLen, 999);
    }
  }
  uint8_t node[64], user[64];
  uint16_t nLen = 0, uLen = 0;
  // Both messages are short and well placed, so only the changed verb code can cause the 113.
  Bytes other = authEx(1, 1);
  put(other, 4, {0x00, 0x01, 0x41, 0x00});  // diAuthResultEx
  EXPECT_EQ(iccuUnpackSignOnAuthEx(other.data(), node, &nLen, user, &uLen), 113);
  Bytes beyond = authEx(4, 4);
  // 5 + 4 = 9 goes one byte past the 8 bytes of messages.
  put(beyond, 18, {0x00, 0x05, 0x00, 0x04});
  EXPECT_EQ(iccuUnpackSignOnAuthEx(beyond.data(), node, &nLen, user, &uLen), 113);
}

TEST(IccuSessionVerbs, AuthResultEx) {
  Bytes v = extVerb(0x14100, 46, 46);
  put(v, 14, {0x07, 0xEA, 0x01, 0x02, 0x03, 0x04, 0x05});  // lastAccessNode
  put(v, 21, {0x07, 0xE9, 0x0C, 0x1F, 0x17, 0x3B, 0x3B});  // lastAccessUserid
  put(v, 28, {0x00, 0x01});                                // resultCodeNode, resultCodeUserid
  qsDate n{}, u{};
  uint8_t rn = 9, ru = 9;
  ASSERT_EQ(iccuUnpackAuthResultEx(v.data(), &n, &u, &rn, &ru), 0);
  EXPECT_EQ(0, std::memcmp(&n, "\x07\xEA\x01\x02\x03\x04\x05", 7));
  EXPECT_EQ(0, std::memcmp(&u, "\x07\xE9\x0C\x1F\x17\x3B\x3B", 7));
  // The two codes differ, so exchanged outputs would be noticed.
  EXPECT_EQ(rn, 0);
  EXPECT_EQ(ru, 1);
  rn = ru = 9;
  // 40 bytes would still cover both dates and the result codes at 28 and 29, but a verb shorter
  // than its 46-byte fixed part is refused as a whole.
  Bytes shortVerb = extVerb(0x14100, 40, 40);
  EXPECT_EQ(iccuUnpackAuthResultEx(shortVerb.data(), &n, &u, &rn, &ru), 113);
  EXPECT_EQ(rn, 9);
}

// The two reason bytes must be sign-extended into the 32-bit result: FF CE is 65486 unsigned, and
// 65486 - 65536 = -50.
TEST(IccuSessionVerbs, EndTxnReasonIsASignedCode) {
  struct Case {
    Bytes voteReason;
    uint8_t vote;
    int32_t reason;
  };
  const Case cases[] = {
      {B({0x00, 0x00, 0x00}), 0, 0},
      {B({0x02, 0x10, 0xE1}), 2, 4321},
      {B({0x02, 0xFF, 0xCE}), 2, -50},  // a negative code sent as its low 16 bits
  };
  for (const auto& c : cases) {
    Bytes v = extVerb(0x10C00, 33, 33);
    put(v, 12, {0x00, 0x01});
    put(v, 14, c.voteReason);
    uint8_t vote = 9;
    int32_t reason = 9;
    ASSERT_EQ(iccuUnpackEndTxn(v.data(), &vote, &reason), 0);
    EXPECT_EQ(vote, c.vote);
    EXPECT_EQ(reason, c.reason);
  }
  // Another verb returns 0 and leaves the vote alone, so callers have to preset it to tell the two
  // outcomes apart.
  Bytes ping = extVerb(0x10A00, 30, 30);
  uint8_t vote = 9;
  int32_t reason = 9;
  EXPECT_EQ(iccuUnpackEndTxn(ping.data(), &vote, &reason), 0);
  EXPECT_EQ(vote, 9);
  EXPECT_EQ(iccuUnpackEndTxn(nullptr, &vote, &reason), 113);
}

// Neither an embedded zero nor an odd length is an error. In the first case the B after the zero
// is lost, and in the second the third byte has no partner and is dropped.
TEST(IccuSessionVerbs, TextEndsAtItsFirstZeroAndDropsAnOddByte) {
  struct Case {
    Bytes wire;
    std::u16string text;
  };
  const Case cases[] = {
      {B({0x00, 0x41, 0x00, 0x00, 0x00, 0x42}), u"A"},
      {B({0x00, 0x41, 0x00}), u"A"},
      {B({0x04, 0x1F, 0x00, 0x7A}), u"\u041Fz"},
      {B({}), u""},
  };
  for (const auto& c : cases) {
    // The marker matters for the empty text, where the parser must still write a terminator over
    // it.
    qsChar out[8] = {u'k', 0};
    ASSERT_EQ(c2cTextFromWire(c.wire.data(), c.wire.size(), out, 8), 0);
    EXPECT_EQ(std::u16string(out), c.text);
  }
}

}  // namespace
