// setCommInfo's private-area layouts (offsets as the layout table gives
// them) and the setting kinds over them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "common/util/mem_pool.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"

namespace {

// Fills an options block, passes it to setCommInfo for one communication method at a time, and
// reads the raw bytes of the object's privData to check where each value landed. A second route
// sets and reads single values through commPrivSetOpt and commPrivGetOpt, which take their method
// from obj->method. The fixture gives each test a new object from its own pool, but calls within
// one test share that object, so bytes from an earlier call stay until something overwrites them.
class CommSettingsTest : public ::testing::Test {
 protected:
  // The pool must exist before the object, which is created from it. A failed assertion here also
  // keeps the test body from running on a null object.
  void SetUp() override {
    mpInit();
    block_ = std::make_unique<optStruct>();
    opt = optInitClient(block_.get(), ctGUIBackup);
    pool = MP_CREATE(16);
    obj = new_CommObj(pool);
    ASSERT_NE(obj, nullptr);
  }
  // No separate delete of the object is needed here, because it came from the pool. The options
  // are released while block_ still owns their storage, since members are destroyed only after
  // TearDown.
  void TearDown() override {
    MP_DESTROY(pool);
    optDeleteOptions(opt);
  }
  // Copies the terminator too. Nothing checks the field's size, so the text plus one unit must
  // fit.
  static void setWide(qsChar* field, const char16_t* text) {
    std::u16string t(text);
    std::memcpy(field, t.c_str(), (t.size() + 1) * sizeof(qsChar));
  }
  std::string mbAt(size_t off, size_t n) {
    return std::string(reinterpret_cast<const char*>(obj->privData + off), n);
  }
  // Copied rather than read through a cast pointer, because offsets such as 146 are not multiples
  // of four.
  int32_t i32At(size_t off) {
    int32_t v;
    std::memcpy(&v, obj->privData + off, 4);
    return v;
  }
  // Stops at a zero unit or at the end of the area, so an unterminated text cannot lead it past
  // privData.
  std::u16string wideAt(size_t off) {
    std::u16string s;
    for (size_t i = off; i + 1 < commPrivDataSize; i += 2) {
      char16_t c;
      std::memcpy(&c, obj->privData + i, 2);
      if (c == 0) break;
      s.push_back(c);
    }
    return s;
  }

  optStruct* opt = nullptr;
  CommObj* obj = nullptr;
  int pool = 0;

 private:
  std::unique_ptr<optStruct> block_;
};

TEST_F(CommSettingsTest, TcpLayout) {
  opt->v.tcpport = 1600;
  opt->v.tcpclientport = 1601;
  setWide(opt->v.tcpclientaddress, u"client.example");
  setWide(opt->v.icssname, u"ICSS1234");
  setWide(opt->v.tcpserveraddress, u"server.example");
  opt->v.tcpwindowsize = 63;
  opt->v.tcpbuffsize = 32768;
  opt->v.tcpdebug = 1;
  opt->v.tcpnodelay = 0;
  uint8_t* held = nullptr;
  ASSERT_EQ(0, setCommInfo(obj, opt, COMM_METHOD_TCPIP, 1, nullptr, 0, 3, 0, &held, nullptr, nullptr));
  EXPECT_EQ(i32At(0), 1600);
  EXPECT_EQ(i32At(4), 1601);
  // The explicit length 15 keeps the terminator in the comparison: 14 characters and one zero. The
  // wide option text is stored as single bytes.
  EXPECT_EQ(mbAt(8, 15), std::string("client.example\0", 15));
  // This field has no room for a terminator: bytes 73 to 80 are followed directly by the address
  // at 81.
  EXPECT_EQ(mbAt(73, 8), "ICSS1234");
  EXPECT_EQ(mbAt(81, 15), std::string("server.example\0", 15));
  EXPECT_EQ(i32At(146), 63);
  EXPECT_EQ(i32At(154), 32768);
  EXPECT_EQ(i32At(158), 1);
  EXPECT_EQ(i32At(162), 0);
  EXPECT_EQ(obj->tlsFlag, 1);
  EXPECT_EQ(obj->poolBufferCount, 3);
  EXPECT_EQ(obj->heldBufferSlot, &held);

  // A storage agent's address and port stand in for the server's (v6 too).
  ASSERT_EQ(0, setCommInfo(obj, opt, COMM_METHOD_TCPIP6, 0, u"agent.example", 1700, 0, 0, nullptr,
                           nullptr, nullptr));
  EXPECT_EQ(i32At(0), 1700);
  // The 14th byte held the last letter of "server.example", so this also shows that the shorter
  // text is terminated.
  EXPECT_EQ(mbAt(81, 14), std::string("agent.example\0", 14));
  // An address of 64 characters fills the field; the terminator stays.
  setWide(opt->v.tcpserveraddress,
          u"a123456789b123456789c123456789d123456789e123456789f123456789g123");
  ASSERT_EQ(0, setCommInfo(obj, opt, COMM_METHOD_TCPIP, 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(obj->privData[81 + 63], '3');
  EXPECT_EQ(obj->privData[81 + 64], 0);
}

TEST_F(CommSettingsTest, PipeSharedMemoryAndInProcessLayouts) {
  setWide(opt->v.namedpipename, u"\\\\.\\pipe\\Server9");
  ASSERT_EQ(0, setCommInfo(obj, opt, COMM_METHOD_NAMEDPIPE, 0, nullptr, 0, 0, 0, nullptr, nullptr,
                           nullptr));
  EXPECT_EQ(wideAt(4), u"\\\\.\\pipe\\Server9");

  // Clears what the pipe layout left, so that the loop below can show that nothing is written past
  // the port, which ends at 64 + 4 = 68.
  std::memset(obj->privData, 0, commPrivDataSize);
  opt->v.shmport = 77;
  int32_t persistent = 0;
  ASSERT_EQ(0, setCommInfo(obj, opt, COMM_METHOD_SHM, 0, nullptr, 0, 0, 0, nullptr, &persistent,
                           nullptr));
  EXPECT_EQ(wideAt(0), u"\\QUEUES\\QELM\\QELSERV");
  EXPECT_EQ(i32At(64), 77);
  // The flag's address is kept in the object, not as bytes of the area.
  EXPECT_EQ(obj->persistentFlag, &persistent);
  for (size_t i = 68; i < commPrivDataSize; ++i) ASSERT_EQ(obj->privData[i], 0) << i;

  ASSERT_EQ(0, setCommInfo(obj, opt, COMM_METHOD_INPROCESS, 0, nullptr, 0, 0, 0, nullptr, nullptr,
                           nullptr));
  EXPECT_EQ(wideAt(0), u"VS_LANFreeMode");
  ASSERT_EQ(0, setCommInfo(obj, opt, COMM_METHOD_INPROCESS, 0, nullptr, 0, 0, 0, nullptr, nullptr,
                           kVsZrmMode));
  EXPECT_EQ(wideAt(0), u"VS_ZRMMode");
}

TEST_F(CommSettingsTest, UnknownMethodStoresOnlyTheFourValues) {
  // A nonzero fill makes any write to the area visible, including a write of zeros.
  std::memset(obj->privData, 0xAB, commPrivDataSize);
  uint8_t* held = nullptr;
  EXPECT_EQ(156, setCommInfo(obj, opt, 4, 1, nullptr, 0, 5, 1, &held, nullptr, nullptr));
  EXPECT_EQ(obj->tlsFlag, 1);
  EXPECT_EQ(obj->poolBufferCount, 5);
  EXPECT_EQ(obj->shmPoolFlag, 1);
  EXPECT_EQ(obj->heldBufferSlot, &held);
  for (size_t i = 0; i < commPrivDataSize; ++i) ASSERT_EQ(obj->privData[i], 0xAB) << i;
}

// A return of 1 means the setting was accepted, 0 that its number is not known for the current
// method. Text goes in and comes back as single bytes even where the area holds it wide, as with
// the pipe name.
TEST_F(CommSettingsTest, SettingKinds) {
  obj->method = COMM_METHOD_TCPIP;
  int32_t port = 2222;
  EXPECT_EQ(1, commPrivSetOpt(obj, COMM_TCP_OPT_SERVER_PORT, &port));
  EXPECT_EQ(i32At(0), 2222);
  char addr[65] = "10.1.2.3";
  EXPECT_EQ(1, commPrivSetOpt(obj, COMM_TCP_OPT_SERVER_ADDR, addr));
  char icss[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  EXPECT_EQ(1, commPrivSetOpt(obj, COMM_TCP_OPT_ICSS_NAME, icss));
  EXPECT_EQ(mbAt(73, 8), "ABCDEFGH");
  char back[65] = {};
  EXPECT_EQ(1, commPrivGetOpt(obj, COMM_TCP_OPT_SERVER_ADDR, back));
  EXPECT_STREQ(back, "10.1.2.3");
  EXPECT_EQ(0, commPrivSetOpt(obj, 9, &port));
  EXPECT_EQ(0, commPrivGetOpt(obj, 9, &port));

  obj->method = COMM_METHOD_NAMEDPIPE;
  char pipe[256] = "\\\\.\\pipe\\x";
  EXPECT_EQ(1, commPrivSetOpt(obj, COMM_NP_OPT_NAME, pipe));
  EXPECT_EQ(wideAt(4), u"\\\\.\\pipe\\x");
  char pipeBack[256] = {};
  EXPECT_EQ(1, commPrivGetOpt(obj, COMM_NP_OPT_NAME, pipeBack));
  EXPECT_STREQ(pipeBack, pipe);
  EXPECT_EQ(0, commPrivSetOpt(obj, 1, pipe));

  obj->method = COMM_METHOD_SHM;
  int32_t shmPort = 12;
  EXPECT_EQ(1, commPrivSetOpt(obj, COMM_SHM_OPT_PORT, &shmPort));
  EXPECT_EQ(i32At(64), 12);
  obj->method = COMM_METHOD_INPROCESS;
  char mode[64] = "VS_ObjectSetMode";
  EXPECT_EQ(1, commPrivSetOpt(obj, COMM_VS_OPT_MODE, mode));
  EXPECT_EQ(wideAt(0), u"VS_ObjectSetMode");
}

}  // namespace
