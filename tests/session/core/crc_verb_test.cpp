// The CRC verb on both sides, in both CRC modes, and the CRC test flag.
// CRC values are CRC-32 (polynomial 0x04C11DB7, MSB first, start 0, no
// inversion) worked out with a bitwise reference, independent of the
// client's table:
//   00 08 07 A5 DE AD BE EF (Data)    -> 13 37 7D F0
//   00 06 13 A5 01 00       (EndTxn)  -> 26 6D DF 73
#include <gtest/gtest.h>

#include <cstring>

#include "common/trace/test_flags.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/sess_msgs.h"
#include "session/core/verb_exchange.h"
#include "session/session_fixture.h"

namespace qeltest {
namespace {

const std::string kData = bytes({0x00, 0x08, 0x07, 0xA5, 0xDE, 0xAD, 0xBE, 0xEF});
const std::string kEndTxn = bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00});
const char* kCrcForData = "00 00 08 A5 00 03 00 00 00 00 00 15 00 13 37 7D F0 00 00 00 07";
const char* kCrcForEndTxn = "00 00 08 A5 00 03 00 00 00 00 00 15 00 26 6D DF 73 00 00 00 13";

class CrcTest : public SessionTest {
 protected:
  void TearDown() override {
    TF_CRC = testFlag{};
    SessionTest::TearDown();
  }
  // An open session whose server offers function 23, in CRC mode `mode`.
  void open(uint8_t mode, bool serverHasCrc = true) {
    make();
    uint8_t map[16] = {};
    if (serverHasCrc) funcMapSet(map, FUNC_CRC);
    sessSetServerFuncMap(sess, map);
    sessSetUint8(sess, sessAttrId::protocol, mode);
  }
  void send(const std::string& verb) {
    uint8_t* b = sessGetBuffer(sess);
    std::memcpy(b, verb.data(), verb.size());
    ASSERT_EQ(0, sessSendVerb(sess, b));
  }
};

TEST_F(CrcTest, ModeOneProtectsOnlyDataVerbs) {
  open(CRC_MODE_DATA);
  send(kEndTxn);
  EXPECT_EQ(hex(method->peerDrain()), hex(kEndTxn));
  send(kData);
  EXPECT_EQ(hex(method->peerDrain()), std::string(kCrcForData) + " " + hex(kData));
}

TEST_F(CrcTest, ModeTwoProtectsEveryVerb) {
  open(CRC_MODE_ALL);
  send(kEndTxn);
  EXPECT_EQ(hex(method->peerDrain()), std::string(kCrcForEndTxn) + " " + hex(kEndTxn));
}

TEST_F(CrcTest, NoCrcWithoutTheServersFunctionOrInOtherModes) {
  const std::pair<uint8_t, bool> cases[] = {{CRC_MODE_ALL, false}, {0, true}, {3, true}};
  for (auto [mode, has] : cases) {
    open(mode, has);
    send(kData);
    EXPECT_EQ(hex(method->peerDrain()), hex(kData));
    sessRelease(&sess);
  }
}

TEST_F(CrcTest, ReceivedCrcChecksTheVerbThatFollows) {
  open(CRC_MODE_DATA);
  auto crcVerb = [](const char* text) {
    std::string out;
    for (const char* p = text; *p;) {
      out.push_back(static_cast<char>(std::strtoul(p, const_cast<char**>(&p), 16)));
    }
    return out;
  };
  uint8_t* v = nullptr;
  // Intact: the answer is the protected verb.
  method->peerSend(crcVerb(kCrcForData) + kData);
  ASSERT_EQ(0, sessRecvVerb(sess, &v));
  EXPECT_EQ(hex(verbBytes(v, 8)), hex(kData));

  // One changed byte of the protected verb: 236, and the error-log line.
  std::string changed = kData;
  changed[7] = static_cast<char>(0xEE);
  method->peerSend(crcVerb(kCrcForData) + changed);
  EXPECT_EQ(236, sessRecvVerb(sess, &v));
  EXPECT_TRUE(capture->loggedText("Server CRC: 13377df0, Client CRC: "));
  EXPECT_TRUE(capture->loggedText("Verb type: Data"));

  // The CRC verb announces EndTxn but Data follows: 113 and message 1867.
  method->peerSend(crcVerb(kCrcForEndTxn) + kData);
  EXPECT_EQ(113, sessRecvVerb(sess, &v));
  const IssuedMessage* m = capture->find(MSG_SESS_CRC_VERB_MISMATCH);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->text.find("the verb EndTxn, but the verb Data"), std::string::npos) << m->text;
  EXPECT_EQ(sess->state, sSignedOn);  // the stream is still in step
}

TEST_F(CrcTest, UnknownCrcVersionSwitchesCrcOff) {
  open(CRC_MODE_DATA);
  std::string crc = bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x15,
                           0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07});
  method->peerSend(crc + kData);
  uint8_t* v = nullptr;
  ASSERT_EQ(0, sessRecvVerb(sess, &v));
  EXPECT_EQ(hex(verbBytes(v, 8)), hex(kData));
  EXPECT_EQ(sessGetUint8(sess, sessAttrId::protocol), CRC_MODE_NONE);
  const IssuedMessage* m = capture->find(MSG_SESS_CRC_VERSION);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->text.find("version 1"), std::string::npos);
  // And no CRC goes out any more.
  send(kData);
  EXPECT_EQ(hex(method->peerDrain()), hex(kData));
}

TEST_F(CrcTest, ShortCrcVerbIsRefused) {
  open(CRC_MODE_DATA);
  method->peerSend(bytes({0x00, 0x00, 0x08, 0xA5, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C}));
  uint8_t* v = nullptr;
  EXPECT_EQ(136, sessRecvVerb(sess, &v));
  EXPECT_EQ(sess->state, sInit);
}

// The CRC test flag: n in bits 0-15, XOR mask in 16-23, "when" in 24-27,
// "what" in 28-31. Every corrupted stream is caught by the receiving side.
TEST_F(CrcTest, TestFlagCorruptsTheChosenByte) {
  struct Case {
    const char* what;
    uint32_t value;
    const char* wire;  // CRC verb and Data as sent
  } cases[] = {
      {"every nth (1), CRC value, mask FF", 0x14FF0001u,
       "00 00 08 A5 00 03 00 00 00 00 00 15 00 EC 37 7D F0 00 00 00 07 00 08 07 A5 DE AD BE EF"},
      {"verb type 7, following verb, mask 0 (1)", 0x01000007u,
       "00 00 08 A5 00 03 00 00 00 00 00 15 00 13 37 7D F0 00 00 00 07 00 08 07 A5 DE AD BE EE"},
      {"verb type 7, vbFollowing, mask 10", 0x21100007u,
       "00 00 08 A5 00 03 00 00 00 00 00 15 00 13 37 7D F0 10 00 00 07 00 08 07 A5 DE AD BE EF"},
      {"every data, CRC version", 0x40030000u,
       "00 00 08 A5 00 03 00 00 00 00 00 15 03 13 37 7D F0 00 00 00 07 00 08 07 A5 DE AD BE EF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open(CRC_MODE_DATA);
    TF_CRC.set = 1;
    TF_CRC.value = static_cast<int32_t>(c.value);
    send(kData);
    const std::string wire = method->peerDrain();
    EXPECT_EQ(hex(wire), c.wire);
    TF_CRC = testFlag{};
    sessRelease(&sess);
  }
}

TEST_F(CrcTest, TestFlagWithoutSelectorCountsDataVerbsOnly) {
  open(CRC_MODE_ALL);
  TF_CRC.set = 1;
  TF_CRC.value = 0x00FF0002;  // when 0, n 2: every second data verb, mask FF
  send(kEndTxn);              // not counted: only data verbs are
  send(kData);                // count 1
  send(kEndTxn);
  send(kData);                // count 2: corrupted
  const std::string wire = method->peerDrain();
  const std::string intact = std::string(kCrcForData) + " " + hex(kData);
  const std::string hit = std::string(kCrcForData) + " 00 08 07 A5 DE AD BE 10";
  const std::string endTxn = std::string(kCrcForEndTxn) + " " + hex(kEndTxn);
  EXPECT_EQ(hex(wire), endTxn + " " + intact + " " + endTxn + " " + hit);
}

}  // namespace
}  // namespace qeltest
