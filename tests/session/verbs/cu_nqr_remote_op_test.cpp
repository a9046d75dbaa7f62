// The no-query restore, restartable-restore, remote-operation progress and
// table-of-contents verbs against the socketpair peer. Every request is
// compared with bytes laid out by hand from the verb layouts; every reply
// is a hand-made fixture whose fields must land where they belong, the
// malformed ones included. The send buffer is filled with 0xEE first, so
// that a byte a builder forgets to clear shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "session/core/func_map.h"
#include "session/session_fixture.h"
#include "session/verbs/cu_nqr.h"
#include "session/verbs/cu_remote_op.h"

namespace {

using qeltest::bytes;
using qeltest::hex;

// Writes bytes at an offset of a fixture, growing it when needed.
void put(std::string& v, size_t at, const std::string& b) {
  // The resize comes first because replace throws when the offset lies past the end of the string.
  // Once the string is long enough, the replace swaps equal lengths, so a verb keeps its size. A
  // write that runs past the end grows the verb without touching the length in its header, so
  // callers must size the verb for everything they put.
  if (v.size() < at + b.size()) v.resize(at + b.size(), '\0');
  v.replace(at, b.size(), b);
}
// A zeroed verb of n bytes with an extended header naming code and n.
std::string ext(uint32_t code, size_t n) {
  std::string v(n, '\0');
  // A zero in the two short length bytes and 0x08 as the type mark the extended form. The code
  // then goes to bytes 4 to 7 and the length to bytes 8 to 11, high byte first. The length counts
  // the 12 header bytes too, so n must be at least 12. For example ext(0x1600, 120) ends its
  // header with 00 00 16 00 00 00 00 78.
  put(v, 0, bytes({0x00, 0x00, 0x08, 0xA5}));
  uint8_t h[8];
  putU32BE(h, code);
  putU32BE(h + 4, static_cast<uint32_t>(n));
  put(v, 4, std::string(reinterpret_cast<char*>(h), 8));
  return v;
}
// A short-header verb of n bytes.
std::string basic(int code, size_t n) {
  std::string v(n, '\0');
  // The length is 16 bits, high byte first, and counts the four header bytes: 83 is written as 00
  // 53. So n must lie between 4 and 65535.
  put(v, 0, bytes({static_cast<int>(n >> 8), static_cast<int>(n & 0xFF), code, 0xA5}));
  return v;
}

// The year takes two bytes, high byte first (0x07E6 is 2022), and the other five parts one byte
// each. Tests copy these seven bytes straight over a qsDate, so they depend on that type having
// the same layout.
const std::string kPit = bytes({0x07, 0xE6, 0x0C, 0x11, 0x0A, 0x1E, 0x00});  // 2022-12-17 10:30:00

// Fixture for every test below: a session whose peer end the test holds, an empty function map and
// one set of restore options. Tests switch on the server functions they need, call a builder and
// compare what arrives at the peer, or queue a reply and call a reader.
class NqrVerbs : public qeltest::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The session must exist before the lines below set its attributes and fill its buffer. A
    // fatal failure here also keeps the test body from running.
    ASSERT_NE(make(), nullptr);
    sessSetUint8(sess, sessAttrId::charSet, CS_ASCII);
    std::memset(sess->sendBuffer, 0xEE, VERB_BUFFER_LEN);
    // Starting with no server function gives the plain verb forms; a test that wants another form
    // sets its function bits itself.
    functions({});
    info.objType = 1;
    info.mountWait = 2;
    info.includeTopDir = 1;
    info.confirmsRequested = 0;
    info.aclInfoRequested = 1;
    info.requestMigrInfo = 1;  // never sent: the field is always 0
    // Only the top byte is set, so a limit sent in the wrong byte order would show as 00 00 00 01
    // in the comparison.
    info.maxTxnByteLimit = 0x01000000;
    info.minFileSize = 0;
  }
  // The map is built from zero on each call, so it holds just the listed bits and none from an
  // earlier call. An empty list therefore clears it.
  void functions(std::initializer_list<int> bits) {
    uint8_t map[16] = {};
    for (int b : bits) funcMapSet(map, b);
    sessSetServerFuncMap(sess, map);
  }
  // The spec holds the pointers it is given, so the strings must outlive the request. The
  // value-initialised rest leaves caseSensitive at 0, which is why hl and ll come out upper-cased
  // unless a test changes it. The delimiter is a backslash whatever the file space name looks
  // like.
  cuNqrFileSpec restorePath(const qsChar* hl, const qsChar* ll, const qsChar* fs = u"/home") {
    cuNqrFileSpec f{};
    f.fsID = 7;
    f.fs = fs;
    f.hl = hl;
    f.ll = ll;
    f.dirDelim = u'\\';
    return f;
  }
  std::string sent(size_t n) { return hex(method->peerRecv(n)); }
  // The whole next verb the client sent.
  std::string nextVerb() {
    // Four bytes are enough to tell the two header forms apart by the type in the third. A short
    // verb has its whole length in the first two bytes, so length minus 4 is still to come. An
    // extended one needs eight more bytes to reach the length at byte 8, and then length minus 12:
    // a verb of 102 bytes is read as 4, 8 and 90.
    std::string head = method->peerRecv(4);
    const auto* h = reinterpret_cast<const uint8_t*>(head.data());
    if (h[2] != VERB_TYPE_EXTENDED) return head + method->peerRecv(getU16BE(h) - 4);
    // Appending may move the string's storage, so h must not be used after this line. The length
    // is read through a fresh data() pointer for that reason.
    head += method->peerRecv(8);
    return head + method->peerRecv(getU32BE(reinterpret_cast<const uint8_t*>(head.data()) + 8) - 12);
  }
  NqrRestoreInfo info{};
};

TEST_F(NqrVerbs, NoQueryRestoreWithoutTheStorageAgentFields) {
  // Offsets in the verb count from the data area at byte 58. The node takes 0 to 4, the hl entry
  // (two length bytes and five characters) 5 to 11, the ll entry 12 to 15 and the options 16 and
  // 17. That makes 58 + 18 = 76 bytes.
  cuNqrFileSpec f = restorePath(u"\\dir", u"\\f*");
  const uint8_t options[2] = {0xAA, 0xBB};
  // This value, the time stamp and the agent name are passed although the server lacks the
  // function for them. The twelve zeros expected at 46 to 57 show that they are dropped, and the
  // agent name takes no room in the data area.
  const uint8_t lan = 5;
  qsDate pit, stamp;
  std::memcpy(&pit, kPit.data(), 7);
  std::memcpy(&stamp, kPit.data(), 7);
  ASSERT_EQ(cuNoQryRestore(sess, &f, u"nodeA", nullptr, &info, NQR_RESTART_YES, options, 2, &pit,
                           &lan, &stamp, u"sta"),
            0);
  EXPECT_EQ(sent(76), hex(bytes({
                          0x00, 0x4C, 0x53, 0xA5,                    // 76 bytes, NoQueryRestore
                          0x00, 0x00, 0x00, 0x05,                    // node: offset 0, 5 bytes
                          0x00, 0x00, 0x00, 0x07,                    // fsID
                          0x01,                                      // objType
                          0x00, 0x05, 0x00, 0x00,                    // owner: absent, sent empty
                          0x07, 0xE6, 0x0C, 0x11, 0x0A, 0x1E, 0x00,  // pitRestDate
                          0x00,                                      // requestMigrInfo 0
                          0x00,                                      // confirmsRequested
                          0x01,                                      // aclInfoRequested
                          0x02,                                      // mountWait
                          0x00, 0x01,                                // qualifierCount
                          0x00, 0x05,                                // qualifierStart
                          0x01,                                      // includeTopDir
                          0x01,                                      // restart
                          0x01, 0x00, 0x00, 0x00,                    // maxTxnByteLimit
                          0x00, 0x00, 0x00, 0x00,                    // minFileSize
                          0x00, 0x10, 0x00, 0x02,                    // options: offset 16, 2 bytes
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,        // 46..57: function 21 off
                          'N', 'O', 'D', 'E', 'A',                   // node, upper-cased
                          0x00, 0x05, '\\', 'D', 'I', 'R', '\\',     // hl entry, delimiter added
                          0x00, 0x02, 'F', 0x18,                     // ll entry, '*' encoded
                          0xAA, 0xBB})));                            // options block
}

TEST_F(NqrVerbs, NoQueryRestoreWithTheStorageAgentFields) {
  // With the function on, the agent name goes between the owner and the qualifier, which pushes
  // the qualifier to offset 3 + 3 = 6. The two entries take 3 and 2 bytes, so the empty options
  // block stands at 11 and the verb has 58 + 11 = 69 bytes. Owner and agent keep their case,
  // unlike the node name.
  functions({FUNC_NQR_STORAGE_AGENT});
  cuNqrFileSpec f = restorePath(u"", u"");
  const uint8_t lan = 3;
  qsDate stamp;
  // The temporary string lives until the end of this full expression, so its data is still valid
  // while memcpy runs.
  std::memcpy(&stamp, bytes({0x07, 0xE6, 0x01, 0x02, 0x03, 0x04, 0x05}).data(), 7);
  ASSERT_EQ(cuNoQryRestore(sess, &f, nullptr, u"ann", &info, NQR_RESTART_NO, nullptr, 0, nullptr,
                           &lan, &stamp, u"sa*"),
            0);
  EXPECT_EQ(sent(69), hex(bytes({
                          0x00, 0x45, 0x53, 0xA5,                    // 69 bytes
                          0x00, 0x00, 0x00, 0x00,                    // node absent
                          0x00, 0x00, 0x00, 0x07,                    // fsID
                          0x01,                                      // objType
                          0x00, 0x00, 0x00, 0x03,                    // owner: offset 0, 3 bytes
                          0, 0, 0, 0, 0, 0, 0,                       // no point in time
                          0x00, 0x00, 0x01, 0x02,                    // migr, confirms, acl, mountWait
                          0x00, 0x01, 0x00, 0x06,                    // one qualifier at 6
                          0x01, 0x00,                                // includeTopDir, restart 0
                          0x01, 0x00, 0x00, 0x00,                    // maxTxnByteLimit
                          0x00, 0x00, 0x00, 0x00,                    // minFileSize
                          0x00, 0x0B, 0x00, 0x00,                    // options: empty, at 11
                          0x03,                                      // processLAN
                          0x07, 0xE6, 0x01, 0x02, 0x03, 0x04, 0x05,  // timeStamp
                          0x00, 0x03, 0x00, 0x03,                    // stAgentName: offset 3, 3 bytes
                          'a', 'n', 'n',                             // owner as given
                          's', 'a', 0x18,                            // agent, wildcard encoded
                          0x00, 0x01, '\\',                          // empty hl: the delimiter
                          0x00, 0x00})));                            // empty ll
}

TEST_F(NqrVerbs, FunctionFortyGivesTheEnhancedVerb) {
  functions({FUNC_NQR_ENHANCED});
  cuNqrFileSpec f = restorePath(u"Ab|cd", u"\\x", u"\\SystemState\\NULL\\System State");
  // The caller uses the same function as for the short verb; the function map alone makes it send
  // the enhanced one.
  ASSERT_EQ(cuNoQryRestore(sess, &f, nullptr, nullptr, &info, NQR_RESTART_DELETE, nullptr, 0,
                           nullptr, nullptr, nullptr, nullptr),
            0);
  // Every byte not put below is expected to be zero, so the gaps check absent fields and reserved
  // bytes as well. The data area holds an hl entry of 2 + 6 bytes and an ll entry of 2 + 1, which
  // gives the 11.
  std::string want = ext(0x65200, 102);  // NoQueryRestoreEnh, 91 + 11
  put(want, 12, bytes({0x01}));                          // version
  put(want, 17, bytes({0x00, 0x00, 0x00, 0x07}));        // fsID (node at 13 absent)
  put(want, 21, bytes({0x01}));                          // objType (owner at 22: 0, 0)
  put(want, 35, bytes({0x01, 0x02}));                    // aclInfoRequested, mountWait
  put(want, 37, bytes({0x00, 0x01, 0x00, 0x00}));        // one qualifier at 0
  put(want, 41, bytes({0x01, 0x02}));                    // includeTopDir, restart "delete"
  put(want, 43, bytes({0x01, 0x00, 0x00, 0x00}));        // maxTxnByteLimit
  put(want, 51, bytes({0x00, 0x0B, 0x00, 0x00}));        // options: empty at 11
  // The system-state file space: hl lower-cased before '|', upper after.
  put(want, 91, bytes({0x00, 0x06, 'a', 'b', '|', 'C', 'D', '\\', 0x00, 0x01, 'X'}));
  EXPECT_EQ(hex(nextVerb()), hex(want));
}

// The path of every restore request: what the qualifier entries hold.
TEST_F(NqrVerbs, PathPreparation) {
  struct Case {
    const char* what;
    const qsChar* fs;
    const qsChar* hl;
    const qsChar* ll;
    int caseSensitive;
    bool enhanced;
    std::string entries;
  };
  const qsChar* plainFs = u"/home";
  const qsChar* sysFs = u"\\SystemState\\NULL\\System State";
  // The table pins these rules. An hl gets a closing delimiter unless it already ends in one or in
  // '*', and an empty hl becomes the delimiter alone. A leading delimiter is taken off the ll.
  // Wildcards travel as 0x18 for '*' and 0x19 for '?', and both names are upper-cased unless the
  // file system is case-sensitive. So "\a" with "\b?" in a case-sensitive file system gives "\a\"
  // and "b" followed by 0x19.
  const Case cases[] = {
      {"empty names", plainFs, u"", u"", 0, false, bytes({0, 1, '\\', 0, 0})},
      {"hl ending in *", plainFs, u"\\a*", u"\\b", 0, false, bytes({0, 3, '\\', 'A', 0x18, 0, 1, 'B'})},
      {"hl ending in the delimiter", plainFs, u"\\a\\", u"b", 0, false,
       bytes({0, 3, '\\', 'A', '\\', 0, 1, 'B'})},
      {"case-sensitive file system", plainFs, u"\\a", u"\\b?", 1, false,
       bytes({0, 3, '\\', 'a', '\\', 0, 2, 'b', 0x19})},
      {"system state, UNC hl", sysFs, u"\\\\Srv\\X", u"\\y", 0, true,
       bytes({0, 8, '\\', '\\', 's', 'r', 'v', '\\', 'x', '\\', 0, 1, 'Y'})},
      {"system state, other hl", sysFs, u"\\Srv", u"\\y", 0, true,
       bytes({0, 5, '\\', 'S', 'R', 'V', '\\', 0, 1, 'Y'})},
      {"system state rule only in the enhanced verb", sysFs, u"\\\\Srv", u"\\y", 0, false,
       bytes({0, 6, '\\', '\\', 'S', 'R', 'V', '\\', 0, 1, 'Y'})},
  };
  for (const auto& c : cases) {
    cuNqrFileSpec f = restorePath(c.hl, c.ll, c.fs);
    f.caseSensitive = c.caseSensitive;
    // The enhanced builder is called directly because the function map is empty here, and
    // cuNoQryRestore would then send the short verb.
    const int rc = c.enhanced ? cuNoQryRestoreEnh(sess, &f, nullptr, nullptr, &info, 0, nullptr, 0,
                                                  nullptr, nullptr, nullptr, nullptr)
                              : cuNoQryRestore(sess, &f, nullptr, nullptr, &info, 0, nullptr, 0,
                                               nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(rc, 0) << c.what;
    const std::string v = nextVerb();
    const size_t fixed = c.enhanced ? 91 : 58;  // owner empty: the qualifier starts the data
    // Node, owner and options are all empty, so the entries are the whole data area. Comparing up
    // to the end of the verb also shows that nothing follows them.
    EXPECT_EQ(hex(v.substr(fixed)), hex(c.entries)) << c.what;
  }
}

TEST_F(NqrVerbs, LongLlEntryMovesTheOptionsBlock) {
  // More than 255 characters make the length need both of its bytes (300 is 01 2C), so a length or
  // offset cut to one byte would fail. The leading delimiter is not sent, which leaves 300
  // characters and an entry of 302 bytes.
  const std::u16string ll = u"\\" + std::u16string(300, u'Q');
  cuNqrFileSpec f = restorePath(u"\\d", ll.c_str());
  const uint8_t options[1] = {0x5A};
  ASSERT_EQ(cuNoQryRestore(sess, &f, nullptr, nullptr, &info, 0, options, 1, nullptr, nullptr,
                           nullptr, nullptr),
            0);
  const std::string v = nextVerb();
  const auto* b = reinterpret_cast<const uint8_t*>(v.data());
  // The parts are the fixed 58 bytes, the hl entry "\D\" with its length (5), the ll entry (302)
  // and one option byte, 366 in all.
  ASSERT_EQ(v.size(), 58u + 5 + 302 + 1);
  EXPECT_EQ(getU16BE(b + 58 + 5), 300) << "the ll entry's length field";
  EXPECT_EQ(getU16BE(b + 42), 5 + 302) << "options start 302 bytes after the ll entry's start";
  EXPECT_EQ(b[58 + 5 + 302], 0x5A);
}

TEST_F(NqrVerbs, RequestsRefuseAFileSpecWithoutFileSpace) {
  cuNqrFileSpec f = restorePath(u"\\d", u"\\f");
  // A file space id of 0 counts as no file space, even though the name is still set. Both request
  // functions must refuse it.
  f.fsID = 0;
  EXPECT_EQ(cuNoQryRestore(sess, &f, nullptr, nullptr, &info, 0, nullptr, 0, nullptr, nullptr,
                           nullptr, nullptr),
            RC_INVALID_PARM);
  EXPECT_EQ(cuObjNoQryRestore(sess, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, &f, 0, 0, 0,
                              0, 0, 0),
            RC_INVALID_PARM);
  // Nothing at the peer means the spec is checked before any byte goes out.
  EXPECT_EQ(method->peerDrain(), "");
}

TEST_F(NqrVerbs, ObjectNoQueryRestore) {
  cuNqrFileSpec f = restorePath(u"\\d", u"\\f", u"/fs");
  f.macHfsName = u"hfs";  // not the HFS file system: the name stays unused
  ASSERT_EQ(cuObjNoQryRestore(sess, u"n1", nullptr, u"set*a", 3, nullptr, u"o", 2, &f, 1, 1, 0x10,
                              0x20, 1, 0x0A0B0C0D),
            0);
  // Here hl and ll have their own offset and length fields, so the data area holds bare text
  // without length prefixes: 2 + 5 + 1 + 3 + 3 + 1 = 15 bytes. An absent setOwner still carries
  // the running offset 2 with length 0, while the absent node stays all zero.
  std::string want = ext(0x1600, 120);  // ObjectNoQueryRestore, 105 + 15
  put(want, 12, bytes({0x02}));                    // version
  put(want, 13, bytes({0x00, 0x00, 0x00, 0x02}));  // setNode "N1"
  put(want, 17, bytes({0x00, 0x02, 0x00, 0x00}));  // setOwner absent: empty
  put(want, 21, bytes({0x00, 0x02, 0x00, 0x05}));  // objectSetName, upper-cased, '*' left
  put(want, 25, bytes({0x03}));                    // objectSetType (node at 26 absent)
  put(want, 30, bytes({0x00, 0x07, 0x00, 0x01}));  // owner "o"
  put(want, 34, bytes({0x02}));                    // objType
  put(want, 35, bytes({0x00, 0x08, 0x00, 0x03}));  // fsName "/fs"
  put(want, 39, bytes({0x00, 0x0B, 0x00, 0x03}));  // hl "\D\"
  put(want, 43, bytes({0x00, 0x0E, 0x00, 0x01}));  // ll "F" (pitDate 47..53 zero)
  put(want, 54, bytes({0x01, 0x01}));              // includeTopDir, confirmsRequested
  put(want, 56, bytes({0x00, 0x00, 0x00, 0x10}));  // minFileSize
  put(want, 60, bytes({0x00, 0x00, 0x00, 0x20}));  // maxTxnByteLimit
  put(want, 64, bytes({0x01}));                    // lastRequested
  put(want, 65, bytes({0x0A, 0x0B, 0x0C, 0x0D}));  // tocSetToken (dataType 69, 70..104 zero)
  put(want, 105, bytes({'N', '1', 'S', 'E', 'T', '*', 'A', 'o', '/', 'f', 's', '\\', 'D', '\\', 'F'}));
  EXPECT_EQ(hex(nextVerb()), hex(want));

  // The flag alone decides which of the two names is sent, since the rest of the spec is
  // unchanged. With the other names absent, the file space name is first in the data area, at byte
  // 105.
  f.bIsMacHfsFS = 1;
  ASSERT_EQ(cuObjNoQryRestore(sess, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, &f, 0, 0, 0,
                              0, 0, 0),
            0);
  const std::string v = nextVerb();
  EXPECT_EQ(hex(v.substr(35, 4)), "00 00 00 03");
  EXPECT_EQ(v.substr(105, 3), "hfs") << "an HFS file space travels by its HFS name";
}

TEST_F(NqrVerbs, RestoreQry) {
  // The node is upper-cased here too. A null owner is sent as an empty field that keeps the
  // running offset 2, and the verb has 20 fixed bytes plus the two of the node.
  ASSERT_EQ(cuRestoreQry(sess, u"nd", nullptr), 0);
  EXPECT_EQ(sent(22), hex(bytes({
                          0x00, 0x16, 0x62, 0xA5,  // 22 bytes, RestoreQry
                          0x00, 0x00, 0x00, 0x02,  // node
                          0x00, 0x02, 0x00, 0x00,  // owner: empty
                          0, 0, 0, 0, 0, 0, 0, 0,  // reserved
                          'N', 'D'})));
}

// RestoreQryResp: node "NODEB", owner "bob", the qualifier of "\A" and
// "B", an options block of three bytes, session 0x11223344.
std::string restoreQryResp() {
  // Offsets count from byte 65. Node (5), owner (3), hl entry (4), ll entry (3) and options (3)
  // add up to the 18 bytes of data, so the options end exactly with the verb. The refusal test
  // relies on that tight fit.
  std::string v = basic(0x63, 83);                     // 65 + 18
  put(v, 4, bytes({0x00, 0x00, 0x00, 0x05}));          // node
  put(v, 8, bytes({0x00, 0x00, 0x00, 0x07}));          // fsID
  put(v, 12, bytes({0x01}));                           // objType
  put(v, 13, bytes({0x00, 0x05, 0x00, 0x03}));         // owner
  put(v, 17, bytes({0x07, 0xE6, 0x0C, 0x10, 0x08, 0x00, 0x01}));  // restStartTime
  put(v, 24, kPit);                                    // pitRestDate
  put(v, 31, bytes({0x01, 0x01, 0x00, 0x02}));         // migr, confirms, acl, mountWait
  put(v, 35, bytes({0x00, 0x01, 0x00, 0x08}));         // one qualifier at 8
  put(v, 39, bytes({0x01, 0x01}));                     // includeTopDir, restart
  put(v, 41, bytes({0x00, 0x00, 0x10, 0x00}));         // maxTxnByteLimit
  put(v, 45, bytes({0x00, 0x00, 0x00, 0x05}));         // minFileSize
  put(v, 49, bytes({0x00, 0x0F, 0x00, 0x03}));         // options: offset 15, 3 bytes
  put(v, 53, bytes({0x11, 0x22, 0x33, 0x44}));         // sessionNum
  put(v, 65, bytes({'N', 'O', 'D', 'E', 'B', 'b', 'o', 'b', 0x00, 0x02, '\\', 'A', 0x00, 0x01, 'B',
                    0x01, 0x02, 0x03}));
  return v;
}

// The same restore in the enhanced reply, owner the encoded wildcard.
std::string restoreQryEnhResp() {
  // Node (5), owner (1), hl entry (3) and ll entry (4) make the 13 bytes of data, counted from
  // byte 75. The qualifier start is 32 bits wide here, not 16, so the fields after it lie two
  // bytes further along than a short start would leave them.
  std::string v = ext(0x65100, 75 + 13);
  put(v, 12, bytes({0x00, 0x00, 0x00, 0x05}));         // node
  put(v, 16, bytes({0x00, 0x00, 0x00, 0x07}));         // fsID
  put(v, 20, bytes({0x04}));                           // objType
  put(v, 21, bytes({0x00, 0x05, 0x00, 0x01}));         // owner: one byte
  put(v, 25, bytes({0x07, 0xE6, 0x0C, 0x10, 0x08, 0x00, 0x01}));  // restStartTime
  put(v, 32, kPit);                                    // pitRestDate
  put(v, 39, bytes({0x00, 0x00, 0x01, 0x01}));         // migr, confirms, acl, mountWait
  put(v, 43, bytes({0x00, 0x01}));                     // qualifierCount
  put(v, 45, bytes({0x00, 0x00, 0x00, 0x06}));         // qualifierStart, 32 bits
  put(v, 49, bytes({0x00, 0x02}));                     // includeTopDir, restart
  put(v, 51, bytes({0x00, 0x00, 0x00, 0x09}));         // maxTxnByteLimit
  put(v, 55, bytes({0x00, 0x00, 0x00, 0x0A}));         // minFileSize
  put(v, 59, bytes({0x00, 0x0D, 0x00, 0x00}));         // options: empty
  put(v, 63, bytes({0x00, 0x00, 0x00, 0x2A}));         // sessionNum
  put(v, 75, bytes({'N', 'O', 'D', 'E', 'C', 0x18, 0x00, 0x01, '\\', 0x00, 0x02, 'Z', 'Z'}));
  return v;
}

TEST_F(NqrVerbs, RestartableRestoresReadUntilTheListEnds) {
  // All three verbs are queued at once, so each call must take exactly one of them and leave the
  // next whole. The last is an EndTxn with vote 1 and no reason, which ends the list.
  method->peerSend(restoreQryResp() + restoreQryEnhResp() + bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00}));
  qsChar node[SESS_NAME_CHARS], owner[SESS_NAME_CHARS];
  NqrRestoreInfo r{};
  const uint8_t* opts = nullptr;
  uint16_t optsLen = 0;
  ASSERT_EQ(cuGetRestoreQryResp(sess, node, owner, &r, &opts, &optsLen), 0);
  EXPECT_EQ(std::u16string(node), u"NODEB");
  EXPECT_EQ(std::u16string(owner), u"bob");
  EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(&r.restStartTime), 7)), "07 E6 0C 10 08 00 01");
  EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(&r.pitRestDate), 7)), hex(kPit));
  EXPECT_EQ(r.objType, 1);
  EXPECT_EQ(r.requestMigrInfo, 1);
  EXPECT_EQ(r.confirmsRequested, 1);
  EXPECT_EQ(r.aclInfoRequested, 0);
  EXPECT_EQ(r.mountWait, 2);
  EXPECT_EQ(r.includeTopDir, 1);
  EXPECT_EQ(r.maxTxnByteLimit, 0x1000u);
  EXPECT_EQ(r.minFileSize, 5u);
  EXPECT_EQ(r.sessionNum, 0x11223344u);
  ASSERT_EQ(optsLen, 3);
  EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(opts), 3)), "01 02 03");

  // The same variables are used again, so a field the reader failed to write would still show the
  // first reply's value. For example aclInfoRequested goes from 0 to 1, mountWait from 2 to 1 and
  // the options length from 3 to 0.
  ASSERT_EQ(cuGetRestoreQryResp(sess, node, owner, &r, &opts, &optsLen), 0);
  EXPECT_EQ(std::u16string(node), u"NODEC");
  EXPECT_EQ(std::u16string(owner), u"") << "the encoded wildcard owner comes back empty";
  EXPECT_EQ(r.objType, 4);
  EXPECT_EQ(r.aclInfoRequested, 1);
  EXPECT_EQ(r.mountWait, 1);
  EXPECT_EQ(r.includeTopDir, 0);
  EXPECT_EQ(r.maxTxnByteLimit, 9u);
  EXPECT_EQ(r.minFileSize, 10u);
  EXPECT_EQ(r.sessionNum, 42u);
  EXPECT_EQ(optsLen, 0);

  // The end of the list is reported even when the caller passes null for the names and the
  // options.
  EXPECT_EQ(cuGetRestoreQryResp(sess, nullptr, nullptr, &r, nullptr, nullptr), RC_FINISHED);
}

TEST_F(NqrVerbs, RestartableRestoreListRefusals) {
  std::string qualPast = restoreQryResp();
  // The entry's length field is at data offset 12, after the hl entry at 8 to 11. Only four bytes
  // of the verb follow it, one character and the three option bytes, so nine cannot fit.
  put(qualPast, 65 + 8 + 4, bytes({0x00, 0x09}));  // the ll entry claims 9 bytes
  std::string optsPast = restoreQryResp();
  put(optsPast, 49, bytes({0x00, 0x0F, 0x00, 0x04}));  // options one byte beyond the verb
  std::string qualStartPast = restoreQryEnhResp();
  // The start is 65536, whose low 16 bits are zero. A reader that kept only those bits would take
  // it for offset 0 and miss that it points outside.
  put(qualStartPast, 45, bytes({0x00, 0x01, 0x00, 0x00}));  // 32-bit start far beyond
  // The rest of this reply is consistent: the owner and options are empty, and the qualifier at
  // offset 65 has two empty entries inside the verb. Only the length of the node name is left as a
  // reason to refuse it.
  std::string longNode = basic(0x63, 65 + 70);
  put(longNode, 4, bytes({0x00, 0x00, 0x00, 0x41}));  // 65 characters: one too many
  put(longNode, 65, std::string(65, 'N'));
  put(longNode, 65 + 65, bytes({0x00, 0x00, 0x00, 0x00, 0x00}));
  put(longNode, 35, bytes({0x00, 0x01, 0x00, 0x41}));
  struct Case {
    const char* what;
    std::string verb;
    int rc;
  };
  const Case cases[] = {
      {"qualifier entry beyond the verb", qualPast, RC_UNEXPECTED_VERB},
      {"options beyond the verb", optsPast, RC_UNEXPECTED_VERB},
      {"qualifier start beyond the verb", qualStartPast, RC_UNEXPECTED_VERB},
      {"node longer than its destination", longNode, RC_UNEXPECTED_VERB},
      {"reply shorter than its fixed part", basic(0x63, 64), RC_UNEXPECTED_VERB},
      {"another verb", basic(0x09, 4), RC_UNEXPECTED_VERB},
      {"aborted, no restartable restore", bytes({0x00, 0x06, 0x13, 0xA5, 0x02, 0x02}), 2},
      {"aborted with a reason", bytes({0x00, 0x06, 0x13, 0xA5, 0x02, 0x09}), 9},
  };
  for (const auto& c : cases) {
    method->peerSend(c.verb);
    // The outputs start with known values so that the checks below can tell whether a refused
    // reply or an abort wrote to them. The owner and the restore info must stay as they were, even
    // when the bad part comes late in the verb.
    qsChar node[SESS_NAME_CHARS] = u"keep", owner[SESS_NAME_CHARS] = u"keep";
    NqrRestoreInfo r{};
    r.sessionNum = 77;
    EXPECT_EQ(cuGetRestoreQryResp(sess, node, owner, &r, nullptr, nullptr), c.rc) << c.what;
    EXPECT_EQ(r.sessionNum, 77u) << c.what;
    EXPECT_EQ(std::u16string(owner), u"keep") << c.what;
  }
  // The capture is searched after the loop, so these two checks say that some case logged each
  // message, not which one.
  EXPECT_TRUE((capture->find(20120) != nullptr)) << "an abort other than 'none' is logged";
  EXPECT_TRUE((capture->find(20732) != nullptr)) << "another verb is logged";
}

TEST_F(NqrVerbs, CancelRestoreInItsOwnTransaction) {
  NqrRestoreInfo r{};
  r.sessionNum = 0x01020304;
  std::memcpy(&r.restStartTime, kPit.data(), 7);
  // Both votes are queued before the first call, because the call waits for the server's vote and
  // the test has no second thread to send it. The first commits and gives 0; the second aborts
  // with reason 7, which the second call returns.
  method->peerSend(bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00}) + bytes({0x00, 0x06, 0x13, 0xA5, 0x02, 0x07}));
  ASSERT_EQ(cuCancelRestore(sess, &r), 0);
  EXPECT_EQ(sent(4), hex(bytes({0x00, 0x04, 0x12, 0xA5})));  // BeginTxn
  EXPECT_EQ(sent(26), hex(bytes({
                          0x00, 0x1A, 0x64, 0xA5,                    // 26 bytes, CancelRestore
                          0x01, 0x02, 0x03, 0x04,                    // sessionNum
                          0x07, 0xE6, 0x0C, 0x11, 0x0A, 0x1E, 0x00,  // restStartTime
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})));       // reserved
  EXPECT_EQ(cuCancelRestore(sess, &r), 7) << "the server's reason";
}

using RemoteOpVerbs = NqrVerbs;

TEST_F(RemoteOpVerbs, ProgressRequestCarriesTheTokenFromByteFifty) {
  // Byte 0 of the token is its length and the 16 bytes after it are the content, 0xA1 to 0xB0.
  // Only the content is sent; the length goes into the procToken field.
  uint8_t token[17] = {16};
  for (int i = 1; i <= 16; ++i) token[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_EQ(cuSendRemoteOpProgress(sess, token), 0);
  std::string want = ext(0x20800, 67);             // RemoteOpProgress, 51 + 16
  put(want, 12, bytes({0x00, 0x01}));              // verbVersion
  put(want, 14, bytes({0x00, 0x00, 0x00, 0x10}));  // procToken: offset 0, 16 bytes
  // Data offset 0 is byte 50 although the fixed part counts 51 bytes. The token therefore ends one
  // byte before the end of the verb.
  put(want, 50, std::string(reinterpret_cast<char*>(token + 1), 16));  // 50..65; 66 stays zero
  EXPECT_EQ(sent(67), hex(want));
}

TEST_F(RemoteOpVerbs, LoadTocListsEachIdFromByteFiftyFive) {
  // The high and low halves differ in both ids, so swapped halves or ids in the wrong order would
  // show.
  uint64_t ids[2] = {0x0000000100000002ull, 0xAABBCCDD00000003ull};
  qsLinkedList* list = qsListCreate(nullptr, 0);
  ASSERT_NE(list, nullptr);
  list->addLast(list, &ids[0]);
  list->addLast(list, &ids[1]);
  ASSERT_EQ(cuSendLoadToc(sess, 4, list, 0x0000ABCD, 1), 0);
  qsListDestroy(list);
  std::string want = ext(0x22200, 72);             // LoadToc, 56 + 16
  put(want, 12, bytes({0x00, 0x02}));              // verbVersion
  put(want, 14, bytes({0x04}));                    // action
  // The length counts bytes, not ids: two ids of eight bytes each give 0x10.
  put(want, 15, bytes({0x00, 0x00, 0x00, 0x10}));  // idList: offset 0, 16 bytes
  put(want, 19, bytes({0x00, 0x00, 0xAB, 0xCD}));  // tocSetToken
  put(want, 23, bytes({0x01}));                    // mergeActive
  put(want, 55, bytes({0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,    // id 1: high, low
                       0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x00, 0x00, 0x03}));  // id 2; 71 zero
  EXPECT_EQ(sent(72), hex(want));

  // Without a list the verb is just its fixed 56 bytes, with the idList field all zero. The
  // version is still 2.
  ASSERT_EQ(cuSendLoadToc(sess, 1, nullptr, 0, 0), 0);
  std::string none = ext(0x22200, 56);
  put(none, 12, bytes({0x00, 0x02, 0x01}));
  EXPECT_EQ(sent(56), hex(none));
}

// RemoteOpProgressResp of process 9: ended 2022-12-17 10:30, 300 s,
// 0x0000000500000006 bytes, status 2, abort reason 0, 40 %, delay 10.
std::string progressResp(int version) {
  // The version is a parameter so that the same layout serves as an accepted answer (1) and a
  // refused one (2).
  std::string v = ext(0x20900, 73);
  put(v, 12, bytes({0x00, version}));
  put(v, 14, bytes({0x00, 0x00, 0x00, 0x09}));
  put(v, 18, kPit);
  put(v, 25, bytes({0x00, 0x00, 0x01, 0x2C}));
  put(v, 29, bytes({0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x06}));
  put(v, 37, bytes({0x02, 0x00, 0x28, 0x00, 0x0A}));
  return v;
}

TEST_F(RemoteOpVerbs, ProgressAnswer) {
  struct Out {
    // The outputs start at 1, not 0, so that the abort reason of 0 is seen to be written, and so
    // that the refused answer can be shown to leave them alone.
    uint32_t pid = 1, elapsed = 1;
    qsDate end{};
    uint64_t moved = 1;
    uint8_t status = 1, abort = 1, pct = 1;
    uint16_t delay = 1;
  };
  auto read = [&](Out* o) {
    return cuGetRemoteOpProgressResp(sess, &o->pid, &o->end, &o->elapsed, &o->moved, &o->status,
                                     &o->abort, &o->pct, &o->delay);
  };
  method->peerSend(progressResp(1));
  Out o;
  ASSERT_EQ(read(&o), 0);
  EXPECT_EQ(o.pid, 9u);
  EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(&o.end), 7)), hex(kPit));
  EXPECT_EQ(o.elapsed, 300u);
  EXPECT_EQ(o.moved, 0x0000000500000006ull);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.abort, 0);
  EXPECT_EQ(o.pct, 40);
  EXPECT_EQ(o.delay, kRemoteOpDefaultDelay) << "without function 29 the delay is 3";

  // The same bytes are sent again, so the change of the delay from the default to 10 comes from
  // the function map alone.
  functions({FUNC_STATUS_QRY_DELAY});
  method->peerSend(progressResp(1));
  ASSERT_EQ(read(&o), 0);
  EXPECT_EQ(o.delay, 10);

  // Only the version differs from the accepted answer, and that is enough to refuse it before any
  // output is written.
  method->peerSend(progressResp(2));
  Out untouched;
  EXPECT_EQ(read(&untouched), RC_PROTOCOL_VIOLATION);
  EXPECT_EQ(untouched.pid, 1u);
  EXPECT_EQ(untouched.delay, 1);
}

TEST_F(RemoteOpVerbs, LoadTocAnswer) {
  std::string v = ext(0x22300, 56);
  put(v, 12, bytes({0x00, 0x01}));                 // verbVersion
  put(v, 14, bytes({0x00, 0x00, 0xAB, 0xCD}));     // tocSetToken
  put(v, 18, bytes({0x03}));                       // status
  // The abort reason takes two bytes here, where the progress answer has one. Two different bytes
  // show a swapped order or a cut to eight bits.
  put(v, 19, bytes({0x01, 0x02}));                 // abortReasonCode, 16 bits
  put(v, 21, bytes({0x63}));                       // percentComplete
  put(v, 22, bytes({0x00, 0x1E}));                 // statusQryDelay
  method->peerSend(v);
  uint32_t token = 0;
  uint8_t status = 0, pct = 0;
  uint16_t abort = 0, delay = 0;
  ASSERT_EQ(cuGetLoadTocResp(sess, &token, &status, &abort, &pct, &delay), 0);
  EXPECT_EQ(token, 0xABCDu);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(abort, 0x0102);
  EXPECT_EQ(pct, 99);
  // The delay is taken from the answer although no server function is set, unlike in the progress
  // answer.
  EXPECT_EQ(delay, 30);

  put(v, 12, bytes({0x00, 0x02}));
  method->peerSend(v);
  token = 5;
  EXPECT_EQ(cuGetLoadTocResp(sess, &token, &status, &abort, &pct, &delay), RC_PROTOCOL_VIOLATION);
  EXPECT_EQ(token, 5u);
  // The version is the accepted one, so only the length can cause the refusal. The verb ends after
  // byte 19, in the middle of the two-byte abort reason at 19 and 20.
  std::string shortResp = ext(0x22300, 20);
  put(shortResp, 12, bytes({0x00, 0x01}));
  method->peerSend(shortResp);
  EXPECT_EQ(cuGetLoadTocResp(sess, &token, &status, &abort, &pct, &delay), RC_PROTOCOL_VIOLATION)
      << "an answer shorter than its fixed part is refused, not read past its end";
  EXPECT_EQ(token, 5u);
}

}  // namespace
