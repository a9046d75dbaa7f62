// Function maps: bit order, the client's own map, capability tests against
// a server's (and a storage agent's) map, and the down-level reports.
#include <gtest/gtest.h>

#include <cstring>

#include "common/trace/test_flags.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/sess_msgs.h"
#include "session/session_fixture.h"

namespace qeltest {
namespace {

using FuncMapTest = SessionTest;

// Bit b is in byte b / 8 under the mask 0x80 >> (b % 8). For 23 that is byte 2 and a shift of 7,
// which gives 0x01.
TEST(FuncMapBits, BitZeroIsTheTopBitOfByteZero) {
  uint8_t map[16] = {0x80};
  EXPECT_EQ(funcMapTest(map, 0), 1);
  for (int b = 1; b < 128; ++b) ASSERT_EQ(funcMapTest(map, b), 0) << b;
  uint8_t m2[16] = {};
  funcMapSet(m2, 23);   // byte 2, mask 0x01
  funcMapSet(m2, 127);  // byte 15, mask 0x01
  funcMapSet(m2, 9);    // byte 1, mask 0x40
  const uint8_t want[16] = {0, 0x40, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
  EXPECT_EQ(0, std::memcmp(m2, want, 16));
  funcMapClear(m2, 9);
  EXPECT_EQ(m2[1], 0);
  // Numbers outside 0 to 127 have no place in the 16 bytes and count as not set.
  EXPECT_EQ(funcMapTest(m2, 128), 0);
  EXPECT_EQ(funcMapTest(m2, -1), 0);
}

// The 29 bits at construction: 0 1 3 4 5 7 | 8 9 10 11 13 14 15 | 16-22 |
// 24 26 27 28-31 | 32 33, with 26 and 27 clear until sessInit:
// DD F7 FE 8F C0 (with ENABLEARCHIVERETENTIONPROTECTION on to keep bit 21).
TEST_F(FuncMapTest, ClientMapAtConstructionAndAfterInit) {
  opt->v.enablearchiveretentionprotection = 1;
  make(false);
  const uint8_t* m = reinterpret_cast<const uint8_t*>(sessGetString(sess, sessAttrId::clientFuncMap));
  // The getter hands out the session's own map, not a copy, so the pointer must not be used after
  // the release below.
  ASSERT_EQ(m, sess->clientFuncMap);
  EXPECT_EQ(hex(verbBytes(m, 16)), "DD F7 FE 8F C0 00 00 00 00 00 00 00 00 00 00 00");
  sessRelease(&sess);

  // The map is built at construction, so the options and the flag have to be set before make.
  // Together they leave bits 14, 21 and 33 clear.
  opt->v.enablearchiveretentionprotection = 0;
  opt->v.enablespmretentionprotection = 0;
  TF_DISABLEUNICODEFLAG.set = 1;
  make(false);
  TF_DISABLEUNICODEFLAG = testFlag{};
  EXPECT_EQ(sessTestClientFuncMap(sess, 14), 0);
  EXPECT_EQ(sessTestClientFuncMap(sess, 21), 0);
  EXPECT_EQ(sessTestClientFuncMap(sess, 33), 0);
  EXPECT_EQ(sessTestClientFuncMap(sess, 26), 0);
  EXPECT_EQ(sessTestClientFuncMap(sess, 27), 0);
  // sessInit: both with NIMBRACHECKOVERRIDE.
  TF_NIMBRACHECKOVERRIDE.set = 1;
  // The override flag has to be on only during this call; bits 26 and 27 stay set after it is
  // reset.
  ASSERT_EQ(0, sessInit(sess));
  TF_NIMBRACHECKOVERRIDE = testFlag{};
  EXPECT_EQ(sessTestClientFuncMap(sess, 26), 1);
  EXPECT_EQ(sessTestClientFuncMap(sess, 27), 1);
  sessClearClientFuncBit(sess, 27);
  EXPECT_EQ(sessTestClientFuncMap(sess, 27), 0);
}

TEST_F(FuncMapTest, NimbraClientViewSetsOnlyBit26ForNimbraClients) {
  opt->v.clientview = 1;
  make(false);  // a GUI client (type 2): not a Nimbra client
  ASSERT_EQ(0, sessInit(sess));
  EXPECT_EQ(sessTestClientFuncMap(sess, 26), 0);
  sessRelease(&sess);
  // The client type has to change before the next session is made, which is why the first one is
  // released and built anew.
  optSetClientType(opt, ctDICAD);
  make(false);
  EXPECT_EQ(sessGetUint32(sess, sessAttrId::nimbraClient), 1u);
  ASSERT_EQ(0, sessInit(sess));
  EXPECT_EQ(sessTestClientFuncMap(sess, 26), 1);
  // The client view turns on bit 26 alone, whereas the override flag in the previous test turns on
  // 27 as well.
  EXPECT_EQ(sessTestClientFuncMap(sess, 27), 0);
}

// In direct mode the server's map decides. In LAN-free mode both maps normally need the bit, and
// the kind tells who lacks it: 2 the server, 3 the agent, 4 both. Bit 19 is only in the server's
// map, so it is available directly but gives kind 3 in LAN-free mode.
TEST_F(FuncMapTest, CapabilitiesAgainstServerAndAgentMaps) {
  make(false);
  uint8_t server[16] = {}, agent[16] = {};
  funcMapSet(server, 19);
  funcMapSet(server, 23);
  funcMapSet(agent, 23);
  funcMapSet(agent, 40);
  sessSetServerFuncMap(sess, server);
  sessSetAgentFuncMap(sess, agent);
  struct Case {
    int32_t mode;
    int bit;
    int available;
    // Set as a side effect of the capability test, also on success: 0 when the server alone
    // decided, 1 when both maps had the bit. It has to be read before the next test overwrites it.
    uint8_t kind;
  } cases[] = {
      {SESS_MODE_DIRECT, 19, 1, 0},  {SESS_MODE_DIRECT, 40, 0, 2},
      {SESS_MODE_LANFREE, 23, 1, 1}, {SESS_MODE_LANFREE, 19, 0, 3},
      {SESS_MODE_LANFREE, 40, 0, 2}, {SESS_MODE_LANFREE, 5, 0, 4},
      {SESS_MODE_LANFREE, 31, 0, 2}, {SESS_MODE_LANFREE, 11, 0, 2},
      {SESS_MODE_AGENT, 40, 0, 2},
  };
  for (const Case& c : cases) {
    sessSetUint8(sess, sessAttrId::sessMode, static_cast<uint8_t>(c.mode));
    EXPECT_EQ(sessTestFuncMap(sess, c.bit), c.available) << c.mode << "/" << c.bit;
    EXPECT_EQ(sessGetUint8(sess, sessAttrId::downlevelKind), c.kind) << c.mode << "/" << c.bit;
  }
  sessSetUint8(sess, sessAttrId::sessMode, SESS_MODE_DIRECT);
  EXPECT_EQ(sessIsUtf8Tagged(sess), 1);
  // Bits 31 and 11 ignore the agent in LAN-free mode: the server's answer.
  funcMapSet(server, 31);
  sessSetServerFuncMap(sess, server);
  sessSetUint8(sess, sessAttrId::sessMode, SESS_MODE_LANFREE);
  // The agent's map lacks bit 31, so this answer can come only from the server. Kind 0 instead of
  // 1 confirms that the agent was not asked.
  EXPECT_EQ(sessTestFuncMap(sess, 31), 1);
  EXPECT_EQ(sessGetUint8(sess, sessAttrId::downlevelKind), 0);
}

// The kinds are those left by the capability test. 0 and 1 only return a code, 2 to 4 also issue
// messages, and an unknown kind returns 0.
TEST_F(FuncMapTest, DownlevelReports) {
  make(false);
  sessSetServerLevel(sess, 5, 3, 2, 0);
  sessSetAgentLevel(sess, 5, 2, 0, 1);
  EXPECT_EQ(sessReportDownlevel(sess, 0, 5), 994);
  EXPECT_EQ(sessReportDownlevel(sess, 1, 5), 995);
  // This has to be checked before the loop, which clears the capture and then fills it.
  EXPECT_TRUE(capture->errorLog().empty());
  struct Case {
    int kind, msg, rc;
  } cases[] = {{2, MSG_SESS_DOWNLEVEL_SERVER, 996}, {3, MSG_SESS_DOWNLEVEL_AGENT, 997},
               {4, MSG_SESS_DOWNLEVEL_BOTH, 998}};
  for (const Case& c : cases) {
    // Without this, a message from the previous kind could satisfy the checks.
    capture->clear();
    EXPECT_EQ(sessReportDownlevel(sess, c.kind, 23), c.rc);
    EXPECT_TRUE(capture->logged(c.msg));
    EXPECT_TRUE(capture->loggedText("FUNCTION : server version 5.1"));
    const IssuedMessage* levels = capture->find(MSG_SESS_DOWNLEVEL_LEVELS);
    ASSERT_NE(levels, nullptr);
    EXPECT_EQ(levels->text, "Server level 5.3.2.0, storage agent level 5.2.0.1.\n");
  }
  EXPECT_EQ(sessReportDownlevel(sess, 9, 23), 0);
}

// A bit can be in use and still have no name: 24 is set in the client's own map but reads as
// unknown. The blank at the end of the name for 31 is part of the expected text.
TEST_F(FuncMapTest, BitNames) {
  make(false);
  qsChar name[FUNC_NAME_BUFFER_CHARS];
  struct Case {
    int bit;
    std::u16string name;
  } cases[] = {{0, u"dynamic node types"},
               {23, u"server version 5.1"},
               {24, u"<unknown>"},
               {31, u"Archive Retention Protection "},
               {126, u"proxy enable"},
               {127, u"rbs"},
               {45, u"<unknown>"}};
  for (const Case& c : cases) {
    sessFuncMapName(sess, c.bit, name, FUNC_NAME_BUFFER_CHARS);
    EXPECT_EQ(std::u16string(name), c.name) << c.bit;
  }
  // A short buffer cuts the name instead of failing: 5 characters hold four letters and the
  // terminator.
  qsChar small[5];
  sessFuncMapName(sess, 0, small, 5);
  EXPECT_EQ(std::u16string(small), u"dyna");
}

}  // namespace
}  // namespace qeltest
