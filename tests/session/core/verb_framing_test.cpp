// Verb framing over the stand-in method: byte-exact sends and receives, the
// length limits with and without large buffers, bad magic, lengths below
// the header, the extended header, and the field descriptors. Fixtures are
// written out from the frame layout by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "comm/core/comm_obj.h"
#include "common/util/verb_format.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/session_fixture.h"
#include "session/wire/verb_fields.h"

namespace qeltest {
namespace {

using FramingTest = SessionTest;

// A Data verb (basic header, code 7) of `total` bytes, or an ExtData verb
// (extended header, code 0x100) when extended; the data bytes count up.
std::string dataVerb(uint32_t total, bool extended) {
  std::string v(total, '\0');
  for (uint32_t i = 0; i < total; ++i) v[i] = static_cast<char>(i * 7);
  if (extended) {
    const uint8_t h[12] = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x01, 0x00,
                           static_cast<uint8_t>(total >> 24), static_cast<uint8_t>(total >> 16),
                           static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)};
    std::memcpy(v.data(), h, 12);
  } else {
    const uint8_t h[4] = {static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total), 0x07, 0xA5};
    std::memcpy(v.data(), h, 4);
  }
  return v;
}

TEST_F(FramingTest, SendWritesExactlyTheVerbsBytes) {
  make();
  // EndTxn (0x13, 6 bytes: vote 1, reason 0) and an ExtData verb with four
  // data bytes, extended: 16-bit length 0, type 8, code and 32-bit length.
  uint8_t* b = sessGetBuffer(sess);
  const uint8_t endTxn[] = {0x00, 0x06, 0x13, 0xA5, 0x01, 0x00};
  std::memcpy(b, endTxn, sizeof endTxn);
  ASSERT_EQ(0, sessSendVerb(sess, b));
  EXPECT_EQ(hex(method->peerRecv(6)), "00 06 13 A5 01 00");

  b = sessGetBuffer(sess);
  std::memset(b, 0, 16);
  b[12] = 0xCA;
  b[13] = 0xFE;
  b[14] = 0xBA;
  b[15] = 0xBE;
  verbPutHeader(b, 0x100, 16);
  ASSERT_EQ(0, sessSendVerb(sess, b));
  EXPECT_EQ(hex(method->peerRecv(16)), "00 00 08 A5 00 00 01 00 00 00 00 10 CA FE BA BE");
  EXPECT_EQ(sess->state, sSignedOn);
}

TEST_F(FramingTest, ReceiveBasicAndExtendedVerbs) {
  make();
  method->peerSend(bytes({0x00, 0x06, 0x13, 0xA5, 0x02, 0x09}));
  uint8_t* v = nullptr;
  ASSERT_EQ(0, sessRecvVerb(sess, &v));
  EXPECT_EQ(verbCode(v), 0x13u);
  EXPECT_EQ(hex(verbBytes(v, 6)), "00 06 13 A5 02 09");

  // ClientTraceShutdown-sized extended verb: code 0x60600, 46 bytes.
  std::string ext(46, '\0');
  const std::string h = bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x06, 0x06, 0x00, 0x00, 0x00, 0x00, 0x2E,
                               0x00, 0x01});
  ext.replace(0, h.size(), h);
  method->peerSend(ext);
  ASSERT_EQ(0, sessRecvVerb(sess, &v));
  EXPECT_EQ(verbCode(v), 0x60600u);
  EXPECT_EQ(verbLength(v), 46u);
  EXPECT_EQ(verbBytes(v, 46), ext);
}

// The limit is 32,768 bytes, or 1,048,576 with large buffers; a refused
// verb closes the session and is not read on.
TEST_F(FramingTest, LengthLimitsWithAndWithoutLargeBuffers) {
  struct Case {
    bool large;
    uint32_t length;
    bool extended;
    int rc;
  } cases[] = {
      {false, 32768, false, 0},     {false, 32769, false, 136}, {false, 32769, true, 136},
      {true, 32769, false, 0},      {true, 1048576, true, 0},   {true, 1048577, true, 136},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.large ? " large" : ""));
    sess = new_Session(opt, 1);
    ASSERT_NE(sess, nullptr);
    sessSetUint16(sess, sessAttrId::commMethod, COMM_METHOD_TCPIP);
    sessSetUint32(sess, sessAttrId::largeBuffers, c.large ? 1 : 0);
    ASSERT_EQ(0, sessInit(sess));
    ASSERT_EQ(0, sessOpen(sess));
    EXPECT_EQ(sess->commObj->largeBuffers, c.large ? 1 : 0);
    const std::string verb = dataVerb(c.length, c.extended);
    // A refused verb is never read past its header: send only that much.
    method->peerSend(c.rc == 0 ? verb : verb.substr(0, c.extended ? 12 : 4));
    uint8_t* v = nullptr;
    EXPECT_EQ(c.rc, sessRecvVerb(sess, &v));
    if (c.rc == 0) {
      EXPECT_EQ(verbLength(v), c.length);
      EXPECT_EQ(verbBytes(v, c.length), verb);
    } else {
      EXPECT_EQ(sess->state, sInit);
      EXPECT_TRUE(capture->loggedText("sessRecvVerb(): Verb exceeds allowed length."));
    }
    sessRelease(&sess);
    capture->clear();
  }
}

TEST_F(FramingTest, MalformedHeadersAreRefusedAndCloseTheSession) {
  struct Case {
    const char* what;
    std::string header;
    const char* logged;
  } cases[] = {
      {"bad magic", bytes({0x00, 0x06, 0x13, 0xA4}), "sessRecvVerb(): Invalid verb received."},
      {"below the basic header", bytes({0x00, 0x03, 0x13, 0xA5}), "Verb exceeds allowed length"},
      {"zero length", bytes({0x00, 0x00, 0x13, 0xA5}), "Verb exceeds allowed length"},
      {"extended below its header",
       bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0B}),
       "Verb exceeds allowed length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make();
    method->peerSend(c.header);
    uint8_t* v = nullptr;
    EXPECT_EQ(136, sessRecvVerb(sess, &v));
    EXPECT_EQ(sess->state, sInit);
    EXPECT_EQ(sess->commFailed, 1);
    EXPECT_TRUE(capture->loggedText(c.logged));
    sessRelease(&sess);
    capture->clear();
  }
}

TEST_F(FramingTest, PeerClosingMidVerbGivesTheMethodsCode) {
  make();
  method->peerSend(bytes({0x00, 0x10, 0x13, 0xA5, 0x01}));
  method->closePeer();
  uint8_t* v = nullptr;
  EXPECT_EQ(kSockClosed, sessRecvVerb(sess, &v));
  EXPECT_EQ(sess->state, sInit);
  EXPECT_EQ(sess->commFailed, 1);
}

TEST_F(FramingTest, WriteFailureIsLoggedAndClosesTheSession) {
  make();
  method->failWrite(1, -60);
  uint8_t* b = sessGetBuffer(sess);
  verbPutHeader(b, 0x18, 4);  // Ping
  EXPECT_EQ(-60, sessSendVerb(sess, b));
  EXPECT_EQ(sess->state, sInit);
  EXPECT_TRUE(capture->logged(20028));
  // -72 is the method's own report: not logged again.
  ASSERT_EQ(0, sessOpen(sess));
  capture->clear();
  method->failWrite(1, -72);
  b = sessGetBuffer(sess);
  verbPutHeader(b, 0x18, 4);
  EXPECT_EQ(-72, sessSendVerb(sess, b));
  EXPECT_FALSE(capture->logged(20028));
}

TEST_F(FramingTest, ReceiveIntoTheCallersBuffer) {
  make();
  std::vector<uint8_t> mine(VERB_BUFFER_LEN);
  sessSetUint32(sess, sessAttrId::recvIntoCaller, 1);
  method->peerSend(bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00}));
  uint8_t* v = mine.data();
  ASSERT_EQ(0, sessRecvVerb(sess, &v));
  EXPECT_EQ(v, mine.data());
  EXPECT_EQ(mine[2], 0x13);
}

TEST(VerbFields, DescriptorsAreBigEndianAndAdvanceTheRunningOffset) {
  uint8_t d[8] = {};
  uint16_t running = 0x0102;
  cuSetVerbFieldDesc(d, &running, 0x0304);
  EXPECT_EQ(running, 0x0406);
  cuSetVerbFieldDesc(d + 4, &running, 0);  // empty: the running offset, unchanged
  EXPECT_EQ(running, 0x0406);
  const uint8_t want[8] = {0x01, 0x02, 0x03, 0x04, 0x04, 0x06, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(d, want, 8));
  uint16_t len = 0, off = 0;
  EXPECT_EQ(cuGetVerbFieldDesc(d, &len, &off), 0x0102);
  EXPECT_EQ(len, 0x0304);
}

// A descriptor is checked against the bytes received, not only against the
// field's capacity.
TEST(VerbFields, CheckedFieldStaysInsideTheReceivedVerb) {
  // A verb of fixed length 12 (header 4, two descriptors) and 6 data bytes.
  uint8_t v[18] = {0x00, 0x12, 0x99, 0xA5, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00, 0x02,
                   'a',  'b',  'c',  'd',  'e',  'f'};
  const uint8_t* f = nullptr;
  uint16_t n = 0;
  ASSERT_EQ(0, cuGetCheckedField(v, 18, 12, 4, 64, &f, &n, "test"));
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f), n), "abcd");
  ASSERT_EQ(0, cuGetCheckedField(v, 18, 12, 8, 64, &f, &n, "test"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f), n), "ef");
  struct Case {
    uint32_t verbLen, fixedLen, descOff, capacity;
  } bad[] = {
      {17, 12, 8, 64},  // the second field ends one byte past the verb
      {18, 12, 10, 64}, // the descriptor reaches past the fixed part
      {18, 12, 4, 3},   // longer than the field's capacity
      {11, 12, 4, 64},  // the fixed part is longer than the verb
  };
  for (const Case& c : bad) {
    EXPECT_EQ(136, cuGetCheckedField(v, c.verbLen, c.fixedLen, c.descOff, c.capacity, &f, &n, "test"));
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(n, 0);
  }
}

}  // namespace
}  // namespace qeltest
